// Polls over real HTTP: against the local web API, and against a few raw servers that fail in ways it does not.

#include "EngineHarness.h"

#include "engine/WebApiTransport.h"
#include "sim/webapi/LocalWebApi.h"

#include <httplib.h>

#include <atomic>
#include <future>
#include <thread>

using namespace olvo;
using olvo::sim::LocalWebApi;
using olvo::sim::ReplyMode;
using olvo::sim::SimDevice;

namespace
{
    constexpr const char* deviceUid = "000012ab:00000000:ffffffff:00000001";
    // Above the longest a poll may take here (the slow link's 75 s, within the 330 s its transfer is allowed), below
    // CTest's own limit: only a hang ends here.
    constexpr int generousWaitMs = 480000;


    /** Short limits for the tests that wait for a time-out: the servers below that drip do so well under the
        slowest rate waited for here, and the allowance for starting is short. */
    webapi::TransportLimits shortLimits()
    {
        webapi::TransportLimits l;
        l.connectTimeoutMs = 1000;
        l.stallTimeoutMs = 1000;
        l.startAllowanceMs = 2000;
        l.minBytesPerSecond = 1024 * 1024;
        return l;
    }

    //==============================================================================
    /** A bare HTTP server on 127.0.0.1 for replies the local web API does not make; handlers are added before
        start(). Content providers should watch `stopping` so that the server can end. */
    class RawServer
    {
    public:
        ~RawServer() { stop(); }

        httplib::Server server;
        std::atomic<bool> stopping { false };

        void start()
        {
            port = server.bind_to_any_port ("127.0.0.1");
            thread = std::thread ([this] { server.listen_after_bind(); });
            ASSERT_TRUE (test::waitUntil ([this] { return server.is_running(); }, generousWaitMs));
        }

        void stop()
        {
            stopping = true;
            if (thread.joinable())
            {
                server.stop();
                thread.join();
            }
        }

        juce::String url (const juce::String& path = "/device/") const
        {
            return "http://127.0.0.1:" + juce::String (port) + path;
        }

        /** A reply at this path that drips in for ever: a few bytes every few milliseconds, well above the slowest
            rate curl lets pass even on a loaded machine, and never an end. Counts the POSTs when given a counter. */
        void dripForever (const char* path, std::atomic<int>* posts = nullptr)
        {
            server.Post (path, [this, posts] (const httplib::Request&, httplib::Response& res)
            {
                if (posts != nullptr)
                    ++*posts;

                res.set_chunked_content_provider ("application/json", [this] (size_t offset, httplib::DataSink& sink)
                {
                    if (stopping)
                        return false;
                    std::this_thread::sleep_for (std::chrono::milliseconds (2));
                    return sink.write (offset == 0 ? "{               " : "                ", 16);
                });
            });
        }

        /** A reply at this path that arrives at a steady pace: `bytes` every `everyMs` on average, then its end. The
            pace follows the clock, not the sleeps: a loaded machine's late wake-ups do not make the link slower. */
        void paced (const char* path, std::string body, size_t bytes, int everyMs)
        {
            server.Post (path, [this, body, bytes, everyMs] (const httplib::Request&, httplib::Response& res)
            {
                const auto start = std::chrono::steady_clock::now();
                res.set_chunked_content_provider ("application/json",
                                                  [this, body, bytes, everyMs, start] (size_t offset, httplib::DataSink& sink)
                {
                    if (stopping)
                        return false;

                    if (offset >= body.size())
                    {
                        sink.done();
                        return true;
                    }

                    std::this_thread::sleep_for (std::chrono::milliseconds (everyMs));
                    const auto elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds> (
                                               std::chrono::steady_clock::now() - start).count();
                    const auto due = std::min (body.size(), (size_t) (elapsedMs / everyMs) * bytes);
                    return due <= offset || sink.write (body.data() + offset, due - offset);
                });
            });
        }

        /** A full reply that passes the UID check of the simulated device. */
        static std::string validReply (const std::string& extra = {})
        {
            return std::string ("{ \"UID\": \"") + deviceUid + "\"" + extra + " }";
        }

    private:
        int port = 0;
        std::thread thread;
    };

    //==============================================================================
    class Transport : public test::EngineTest
    {
    protected:
        void SetUp() override
        {
            EngineTest::SetUp();
            ASSERT_GT (api.start(), 0);
            webapi::setTransportLimits ({});
        }

        void TearDown() override
        {
            api.stop();
            webapi::setTransportLimits ({});
            EngineTest::TearDown();
        }

        /** An engine on the given default URL (the local web API's when empty) with an identified device. */
        OlvoThread& engineWithDevice (const juce::String& url = {})
        {
            SimDevice::plug();
            auto& e = makeEngine (url.isEmpty() ? api.url() : url);
            EXPECT_EQ (e.checkDevice(), 1);
            EXPECT_TRUE (e.readStatus());
            e.deviceOpen = true;
            return e;
        }

        /** Polls on another thread and waits for it, boundedly: a poll that hangs fails the test instead. */
        static int pollBounded (OlvoThread& e, bool process = true, bool allowNochange = false)
        {
            auto poll = std::async (std::launch::async, [&] { return e.pollServer (process, allowNochange); });
            if (poll.wait_for (std::chrono::milliseconds (generousWaitMs)) != std::future_status::ready)
            {
                ADD_FAILURE() << "the poll did not end";
                poll.wait();
            }
            return poll.get();
        }

        LocalWebApi api;
    };
}

//==============================================================================
TEST_F (Transport, TheRequestArrivesAsAJsonPostInEachCallShape)
{
    auto& e = engineWithDevice();

    struct Case { bool process, allowNochange; juce::StringArray keys; };
    const Case cases[] {
        { true, false, { "UID", "slots", "firmware", "app", "regimen_advancement_delay" } },
        { true, true, { "UID", "allow_nochange", "slots", "firmware", "app", "regimen_advancement_delay" } },
        { false, false, { "UID", "slots", "firmware", "app", "logs", "regimen_advancement_delay" } },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (juce::String ((int) c.process) + juce::String ((int) c.allowNochange));
        api.clearRequests();
        e.logWords[0] = 0xEE000000u;
        e.logWords[1] = 0x70000000u | 100u;
        e.logCount = 2;
        e.lastRtc = 0;
        e.sendSlotValues = 0;

        pollBounded (e, c.process, c.allowNochange);

        const auto request = api.lastRequest();
        ASSERT_TRUE (request.has_value());
        EXPECT_EQ (request->method, "POST");
        EXPECT_EQ (request->path, "/device/");
        EXPECT_EQ (request->contentType, "application/json");
        ASSERT_FALSE (request->rawBody.empty());
        EXPECT_EQ (request->rawBody.front(), '{') << "nothing in front of the JSON";
        EXPECT_TRUE (request->body.containsChar ('\n')) << "the default, indented layout";
        EXPECT_EQ (test::keysOf (request->json), c.keys);
        EXPECT_EQ (request->json["UID"].toString(), deviceUid);
    }
}

TEST_F (Transport, ValuesKeepTheirJsonTypesOnTheWire)
{
    SimDevice::setSettings ({ 0, 0, 0x40, 0, 0, 0, 0, 0, 0, 0, 0, 0, 20, 0, 14, 1, 0, 7, 3, 5, 2 });
    auto& e = engineWithDevice();
    e.packages.set ({ PackageInfo { 41, 0, {}, {}, {}, {} } });
    e.chosenConfigId[1] = 202;
    e.updateProgramChoice[1] = true;
    e.packageChoicePending = true;
    e.regimenAdvancementDelay = 14;
    e.sendSlotValues = 1;

    pollBounded (e, true, true);
    const auto request = api.lastRequest();
    ASSERT_TRUE (request.has_value());
    const auto& json = request->json;

    EXPECT_TRUE (json["allow_nochange"].isBool());
    EXPECT_TRUE (json["slots"]["1"]["program_code"].isString());
    EXPECT_TRUE (json["firmware"]["version_major"].isString());
    EXPECT_TRUE (json["update_program_choices"]["bright"].isInt());
    EXPECT_EQ ((int) json["update_program_choices"]["bright"], 202);
    EXPECT_TRUE (json["update_package_choice"].isInt());
    EXPECT_EQ (json["regimen_advancement_delay"], juce::var ("14"));

    const auto values = json["app_slot_program_values"];
    EXPECT_TRUE (values["purple"]["brightness"].isInt());
    EXPECT_EQ ((int) values["purple"]["brightness"], 7);
    EXPECT_EQ ((int) values["blue"]["brightness"], 2);
    EXPECT_EQ ((int) values["orange"]["brightness"], 3);
    EXPECT_EQ ((int) values["purple"]["duration"], 74);
    EXPECT_EQ ((int) values["blue"]["duration"], 20);
    EXPECT_EQ ((int) values["orange"]["duration"], 125);
}

TEST_F (Transport, ResultCodesAndTheServerMessage)
{
    struct Case
    {
        const char* name;
        ReplyMode mode;
        int result;
        const char* message;
    };

    const Case cases[] {
        { "full reply", ReplyMode(), 1, "" },
        { "error", ReplyMode::error ("Not registered"), -2, "Not registered" },
        { "HTTP 500 with an error body: the body decides", [] { auto m = ReplyMode::of (ReplyMode::Kind::serverError);
                                                                 m.text = "Down"; return m; }(), -2, "Down" },
        { "warn", ReplyMode::warn ("Subscription ends"), -42, "Subscription ends" },
        { "warn without UID", ReplyMode::warn ("Subscription ends", false), -42, "Subscription ends" },
        { "UID mismatch", ReplyMode::of (ReplyMode::Kind::uidMismatch), -3, "UUID Mismatch" },
        { "HTML page", ReplyMode::of (ReplyMode::Kind::htmlBody), -3, "UUID Mismatch" },
        { "junk before the JSON", ReplyMode::of (ReplyMode::Kind::junkBeforeJson), 1, "" },
        { "a full reply with HTTP 404", [] { auto m = ReplyMode(); m.httpStatus = 404; return m; }(), 1, "" },
        { "deep nesting", ReplyMode::of (ReplyMode::Kind::deepNesting), -3, "UUID Mismatch" },
        { "empty body", ReplyMode::of (ReplyMode::Kind::emptyBody), -1, "left" },
        { "oversized", ReplyMode::of (ReplyMode::Kind::oversized), -1, "left" },
    };

    auto& e = engineWithDevice();

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        api.setMode (c.mode);
        e.serverMessage.set ("left");
        EXPECT_EQ (pollBounded (e), c.result);
        EXPECT_EQ (e.serverMessage.get(), c.message);
    }

    // nochange needs a device the server is up to date with: here, one whose empty slots are what it wants.
    auto scenario = LocalWebApi::defaultScenario();
    scenario.wantedSlotCodes = {};
    api.setScenario (scenario);
    api.setMode (ReplyMode());
    ASSERT_EQ (pollBounded (e), 1);
    EXPECT_EQ (pollBounded (e, true, true), -4);
    EXPECT_TRUE (e.serverMessage.get().isEmpty());

    EXPECT_EQ (pollBounded (e, false), 0) << "a confirmation poll";
}

TEST_F (Transport, NoServerGivesNoReplyAndTheRequestsStayConsumed)
{
    auto& e = engineWithDevice();
    api.stop();

    e.packages.set ({ PackageInfo { 41, 0, {}, {}, {}, {} } });
    e.updateProgramChoice[0] = true;
    e.packageChoicePending = true;
    e.regimenAdvancementDelay = 7;
    e.sendSlotValues = 1;
    e.serverMessage.set ("kept");

    EXPECT_EQ (pollBounded (e), -1);
    EXPECT_EQ (e.serverMessage.get(), "kept");
    EXPECT_FALSE (e.updateProgramChoice[0]);
    EXPECT_FALSE (e.packageChoicePending);
    EXPECT_EQ (e.regimenAdvancementDelay, 0);
    EXPECT_EQ (e.sendSlotValues, 0);
}

TEST_F (Transport, DiagnosticLines)
{
    auto& e = engineWithDevice();
    api.setMode (ReplyMode::redirectChain (1));

    testing::internal::CaptureStdout();
    ASSERT_EQ (pollBounded (e), 1);
    const auto out = juce::String (testing::internal::GetCapturedStdout());

    const auto requests = api.requests();
    ASSERT_EQ (requests.size(), 2u);
    const auto bodySize = requests[0].body.length();
    const auto hop = api.urlForPath ("/device/r1/");

    EXPECT_TRUE (out.contains ("JSON body size: " + juce::String (bodySize) + "\n")) << out;
    EXPECT_TRUE (out.contains ("\n\nJSON Received bytes:")) << out;
    EXPECT_TRUE (out.contains (" iLoop 0\n")) << out;
    EXPECT_TRUE (out.contains ("Redirected to API: " + hop + "\n")) << out;
    EXPECT_TRUE (out.contains (" iLoop 1\n")) << out;

    api.stop();
    testing::internal::CaptureStdout();
    EXPECT_EQ (pollBounded (e), -1);
    const auto failed = juce::String (testing::internal::GetCapturedStdout());
    EXPECT_TRUE (failed.contains ("Error retrieving URL: " + hop + "\n")) << failed;
}

//==============================================================================
TEST_F (Transport, AServerThatAlwaysRedirectsIsPostedThreeTimes)
{
    auto& e = engineWithDevice();
    api.setMode (ReplyMode::redirectChain (10));

    EXPECT_EQ (pollBounded (e), 1) << "the third reply is processed";

    const auto requests = api.requests();
    ASSERT_EQ (requests.size(), 3u);
    EXPECT_EQ (requests[0].path, "/device/");
    EXPECT_EQ (requests[1].path, "/device/r1/");
    EXPECT_EQ (requests[2].path, "/device/r2/");
    EXPECT_EQ (requests[1].rawBody, requests[0].rawBody) << "the same request text again";
    EXPECT_EQ (e.apiUrl.get(), api.urlForPath ("/device/r3/"));

    api.clearRequests();
    api.setMode (ReplyMode());
    EXPECT_EQ (pollBounded (e), 1);
    ASSERT_EQ (api.requests().size(), 1u);
    EXPECT_EQ (api.requests()[0].path, "/device/r3/") << "the next poll starts where the last one was sent";
}

TEST_F (Transport, ApiUrlIsFollowedOnlyWhereItIsSafe)
{
    struct Case
    {
        const char* name;
        juce::String target;
        int posts;
    };

    const Case cases[] {
        { "same as the current URL", api.url(), 1 },
        { "a hop on the default's host and port", api.urlForPath ("/device/r1/"), 2 },
        { "a local file", "file:///etc/passwd", 1 },
        { "plain http elsewhere", "http://127.0.0.2:" + juce::String (api.port()) + "/device/", 1 },
        { "another port", "http://127.0.0.1:1/device/", 1 },
        { "relative", "/device/r1/", 1 },
        { "credentials trick", "http://127.0.0.1:" + juce::String (api.port()) + "@evil.example/device/", 1 },
        { "shell characters", api.urlForPath ("/device/r1/$(reboot)"), 1 },
    };

    auto& e = engineWithDevice();

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        e.apiUrl.set ({});
        api.clearRequests();
        api.pushMode (ReplyMode::redirectTo (c.target), 1);

        EXPECT_EQ (pollBounded (e), 1);
        EXPECT_EQ ((int) api.requests().size(), c.posts);
        EXPECT_EQ (e.apiUrl.get(), c.posts == 1 ? api.url() : c.target);
    }
}

TEST_F (Transport, AQueryInTheApiUrlStaysInTheUrl)
{
    auto& e = engineWithDevice();
    const auto target = api.urlForPath ("/device/r1/?session=a%20b&x=1");
    api.pushMode (ReplyMode::redirectTo (target), 1);

    EXPECT_EQ (pollBounded (e), 1);
    const auto requests = api.requests();
    ASSERT_EQ (requests.size(), 2u);
    EXPECT_EQ (requests[1].path, "/device/r1/");
    EXPECT_EQ (requests[1].rawBody, requests[0].rawBody) << "no parameters in front of the JSON";
    EXPECT_EQ (test::keysOf (requests[1].json)[0], "UID");
}

TEST_F (Transport, ARedirectTargetThatDoesNotAnswerSendsTheNextPollBackToTheDefault)
{
    // No short limits: the target refuses at once, and the local web API's full reply may be slow to build under a
    // sanitizer.
    auto& e = engineWithDevice();

    // An https target is accepted anywhere; this one refuses the connection.
    api.pushMode (ReplyMode::redirectTo ("https://127.0.0.1:1/device/"), 1);
    EXPECT_EQ (pollBounded (e), -1);
    EXPECT_TRUE (e.apiUrl.get().isEmpty());

    api.clearRequests();
    EXPECT_EQ (pollBounded (e), 1);
    ASSERT_EQ (api.requests().size(), 1u);
    EXPECT_EQ (e.apiUrl.get(), api.url());
}

TEST_F (Transport, HttpRedirectsAreFollowedByTheHttpLayer)
{
    RawServer raw;
    raw.server.Post ("/device/", [] (const httplib::Request&, httplib::Response& res) { res.set_redirect ("/next/"); });
    raw.server.Get ("/next/", [] (const httplib::Request&, httplib::Response& res)
    {
        res.set_content (RawServer::validReply (", \"help_url\": \"https://help.example/\""), "application/json");
    });
    raw.start();

    auto& e = engineWithDevice (raw.url());
    EXPECT_EQ (pollBounded (e), 1);
    EXPECT_EQ (e.helpUrl.get(), "https://help.example/");
}

//==============================================================================
TEST_F (Transport, HostileServersEndInNoReply)
{
    RawServer raw;
    auto& stopping = raw.stopping;

    // Headers and the start of a body, then nothing.
    raw.server.Post ("/stall-in-body/", [&] (const httplib::Request&, httplib::Response& res)
    {
        res.set_chunked_content_provider ("application/json", [&] (size_t offset, httplib::DataSink& sink)
        {
            if (offset == 0)
                return sink.write ("{ \"UID\": ", 9);
            while (! stopping && sink.is_writable())
                std::this_thread::sleep_for (std::chrono::milliseconds (10));
            return false;
        });
    });

    raw.dripForever ("/drip/");

    // Promises more than it sends, then closes.
    raw.server.Post ("/short/", [] (const httplib::Request&, httplib::Response& res)
    {
        const auto body = RawServer::validReply();
        res.set_content_provider (body.size() + 100, "application/json",
                                  [body] (size_t offset, size_t, httplib::DataSink& sink)
                                  {
                                      if (offset > 0)
                                          return false;
                                      sink.write (body.data(), body.size());
                                      return true;
                                  });
    });

    // Larger than the limit, without saying so up front.
    raw.server.Post ("/endless/", [&] (const httplib::Request&, httplib::Response& res)
    {
        res.set_chunked_content_provider ("application/json", [&] (size_t, httplib::DataSink& sink)
        {
            static const std::string block (64 * 1024, ' ');
            return ! stopping && sink.write (block.data(), block.size());
        });
    });

    raw.start();
    webapi::setTransportLimits (shortLimits());

    auto& e = engineWithDevice();

    for (auto* path : { "/stall-in-body/", "/drip/", "/short/", "/endless/" })
    {
        SCOPED_TRACE (path);
        e.defaultApiUrl.set (raw.url (path));
        e.apiUrl.set ({});
        EXPECT_EQ (pollBounded (e), -1);
    }
}

TEST_F (Transport, ASlowSteadyLinkCompletesAndADripIsCut)
{
    // The largest reply a poll gets in practice, at 4 KB a second: some 75 s, far beyond a fixed limit of 30 s.
    const auto slowReply = RawServer::validReply (", \"help_button_tooltip\": \"" + std::string (300 * 1024, 'x') + "\"");

    RawServer raw;
    raw.paced ("/slow/", slowReply, 410, 100);
    raw.paced ("/drip/", RawServer::validReply (", \"filler\": \"" + std::string (64 * 1024, 'x') + "\""), 16, 20);
    raw.start();

    auto& e = engineWithDevice (raw.url ("/slow/"));
    EXPECT_EQ (pollBounded (e), 1);
    EXPECT_EQ (e.helpButtonTooltip.get().length(), 300 * 1024);

    // 800 bytes a second passes curl's own cut but not the slowest average rate; with a short allowance for the start
    // it is cut within seconds. Not cut, it would end after 80 s or more as a valid reply.
    auto limits = webapi::TransportLimits();
    limits.startAllowanceMs = 2000;
    webapi::setTransportLimits (limits);
    e.defaultApiUrl.set (raw.url ("/drip/"));
    e.apiUrl.set ({});

    EXPECT_EQ (pollBounded (e), -1);
}

TEST_F (Transport, AServerThatNeverAnswersIsGivenUpOn)
{
    webapi::setTransportLimits (shortLimits());
    auto& e = engineWithDevice();
    api.setMode (ReplyMode::stall (60000));

    EXPECT_EQ (pollBounded (e), -1);
}

TEST_F (Transport, AStoppingEngineDoesNotWaitForTheNetwork)
{
    // A reply that drips in fast enough for curl and for the slowest rate waited for, and never ends: only the reply
    // size cap would end the poll (minutes away), and the engine would not stop before it.
    RawServer raw;
    std::atomic<int> posts { 0 };
    raw.dripForever ("/drip/", &posts);
    raw.start();

    SimDevice::plug();
    startEngine (raw.url ("/drip/"));
    ASSERT_TRUE (test::waitUntil ([&] { return posts > 0; }, generousWaitMs));

    engine->signalThreadShouldExit();
    engine->notify();
    EXPECT_TRUE (engine->waitForThreadToExit (15000)) << "the engine stopped in the middle of its poll";
}

TEST_F (Transport, AStoppingEngineStopsWithinItsBoundWhileAReplyIsRead)
{
    // The costliest reply the JSON gate lets through (4 MB), and one of 160,000 member names that JUCE's reader
    // once took 42 s over: the engine is asked to stop once the reply has arrived, while it reads it.
    std::string manyNames = "{\"UID\":\"" + std::string (deviceUid) + "\"";
    for (int i = 0; i < 160000; ++i)
        manyNames += ",\"key" + std::to_string (i) + "\":1";
    manyNames += "}";

    const std::string replies[] { test::costliestAcceptedReply (deviceUid, 4 * 1024 * 1024 - 1024), manyNames };

    for (auto& reply : replies)
    {
        SCOPED_TRACE (reply.size());
        TearDown();
        SetUp();

        RawServer raw;
        std::atomic<bool> sent { false };
        raw.server.Post ("/device/", [&] (const httplib::Request&, httplib::Response& res)
        {
            res.set_content_provider (reply.size(), "application/json",
                                      [&] (size_t offset, size_t length, httplib::DataSink& sink)
                                      {
                                          sink.write (reply.data() + offset, length);
                                          if (offset + length >= reply.size())
                                              sent = true;
                                          return true;
                                      });
        });
        raw.start();

        SimDevice::plug();
        startEngine (raw.url());
        ASSERT_TRUE (test::waitUntil ([&] { return sent.load(); }, generousWaitMs));

        engine->signalThreadShouldExit();
        engine->notify();
        EXPECT_TRUE (engine->waitForThreadToExit (OlvoThread::stopTimeoutMs)) << "stopped without being killed";
    }
}

TEST_F (Transport, BytesThatAreNotTextDoNotBreakTheReplyPath)
{
    RawServer raw;
    raw.server.Post ("/device/", [] (const httplib::Request&, httplib::Response& res)
    {
        std::string body = RawServer::validReply (", \"help_button_tooltip\": \"a\xff\xfe\x80 b\"");
        body.insert (3, 1, '\0');
        res.set_content (body, "application/json");
    });
    raw.start();

    auto& e = engineWithDevice (raw.url());
    const int result = pollBounded (e);
    EXPECT_TRUE (result == 1 || result == -3) << result;
}

TEST_F (Transport, OnlyWebUrlsArePosted)
{
    auto& e = engineWithDevice ("file:///etc/hostname");
    EXPECT_EQ (pollBounded (e), -1);

    juce::String reply;
    EXPECT_FALSE (webapi::postJson ("ftp://127.0.0.1/", "{}", reply));
    EXPECT_TRUE (reply.isEmpty());
}

TEST (ApiUrlRule, AcceptsHttpsAnywhereAndHttpOnlyOnTheDefaultsOrigin)
{
    struct Case { const char* candidate; bool accepted; };
    const Case cases[] {
        { "https://api.example/device/", true },
        { "HTTPS://api.example/device/", true },
        { "http://127.0.0.1:8080/device/r1/", true },
        { "HTTP://127.0.0.1:8080/other", true },
        { "http://127.0.0.1:8080", true },
        { "http://127.0.0.1:8081/device/", false },
        { "http://127.0.0.1/device/", false },
        { "http://localhost:8080/device/", false },
        { "http://127.0.0.1:8080@evil.example/", false },
        { "file:///etc/passwd", false },
        { "/device/r1/", false },
        { "https://api.example/a b", false },
        { "https://api.example/`x`", false },
        { "", false },
    };

    for (auto& c : cases)
        EXPECT_EQ (webapi::isAcceptableApiUrl (c.candidate, "http://127.0.0.1:8080/device/"), c.accepted) << c.candidate;

    EXPECT_FALSE (webapi::isAcceptableApiUrl ("http://api.example/device/", "https://api.example/device/"))
        << "no downgrade from https";
}
