#pragma once

// The tick on its real loop against the simulated device and the local web API, for the tests of whole syncs.
//
// Timing is virtual: the engine's clock only moves when it waits or sleeps. A hook in the clock runs on the worker
// between two ticks (and at each sleep inside one), so a test can act at an exact point of the sync.

#include "EngineHarness.h"

#include "engine/DeviceProtocol.h"
#include "engine/JsonValues.h"
#include "sim/webapi/LocalWebApi.h"

#include <map>
#include <mutex>
#include <optional>

namespace olvo::test::withserver
{
    using sim::LocalWebApi;
    using sim::ReplyMode;
    using sim::SimDevice;
    using Block = std::array<uint8_t, 1024>;
    using Kind = ReplyMode::Kind;

    //==============================================================================
    /** The virtual clock with hooks: one runs before each wait between ticks, one before each sleep. Both run on
        the worker thread, where they may read the engine's worker-only members. */
    class HookedClock final : public Clock
    {
    public:
        explicit HookedClock (test::VirtualClock& virtualClock) : inner (virtualClock) {}

        int64_t nowMs() override { return inner.nowMs(); }
        int64_t steadyMs() override { return inner.steadyMs(); }

        void sleepMs (int ms) override
        {
            run (false);
            inner.sleepMs (ms);
        }

        bool waitOnThread (juce::Thread& thread, int ms) override
        {
            run (true);
            return inner.waitOnThread (thread, ms);
        }

        void onTick (std::function<void()> f)  { std::lock_guard<std::mutex> l (lock); tickHook = std::move (f); }
        void onSleep (std::function<void()> f) { std::lock_guard<std::mutex> l (lock); sleepHook = std::move (f); }

    private:
        void run (bool betweenTicks)
        {
            std::function<void()> f;
            {
                std::lock_guard<std::mutex> l (lock);
                f = betweenTicks ? tickHook : sleepHook;
            }
            if (f)
                f();
        }

        test::VirtualClock& inner;
        std::mutex lock;
        std::function<void()> tickHook, sleepHook;
    };

    /** A request as the server saw it, with the engine's (virtual) time when it arrived. */
    struct Seen
    {
        int64_t atMs = 0;
        juce::var json;

        bool timed() const { return json["allow_nochange"].isBool() && (bool) json["allow_nochange"]; }
    };

    inline juce::String uidText (std::array<uint32_t, 4> uid)
    {
        juce::StringArray words;
        for (auto w : uid)
            words.add (juce::String::toHexString ((juce::int64) w).paddedLeft ('0', 8));
        return words.joinIntoString (":");
    }

    inline std::vector<sim::SimCommand> featureCommands()
    {
        std::vector<sim::SimCommand> result;
        for (auto& c : SimDevice::commandLog())
            if (! c.isOutputReport)
                result.push_back (c);
        return result;
    }

    inline bool isZeroBlockAddress (const sim::SimCommand& c, int block)
    {
        return c.code == wire::cmdSetBlockAddress && c.bytes[1] == block
               && c.bytes[2] == 0 && c.bytes[3] == 0 && c.bytes[4] == 0 && c.bytes[5] == 0;
    }

    inline Block fileBlock (const std::vector<uint8_t>& file, int k)
    {
        Block b;
        std::copy (file.begin() + k * 1024, file.begin() + (k + 1) * 1024, b.begin());
        return b;
    }

    inline std::string entryName (const sim::SimSlotEntry& e)
    {
        return std::string (reinterpret_cast<const char*> (e.name.data()), strnlen (reinterpret_cast<const char*> (e.name.data()), 32));
    }

    //==============================================================================
    class TickWithServer : public test::EngineTest
    {
    protected:
        void SetUp() override
        {
            test::EngineTest::SetUp();
            hooked = std::make_unique<HookedClock> (time->clock);
            setClock (hooked.get());

            api = std::make_unique<LocalWebApi>();
            api->setRequestLogger ([this] (const juce::String&)
            {
                std::lock_guard<std::mutex> l (timesLock);
                requestTimes.push_back (olvo::nowMs());
            });
            ASSERT_GT (api->start(), 0);

            scenario = LocalWebApi::defaultScenario();
            scenario.polling = { 0, 0, 0, 0, 0 };   // no timed polls unless a test asks for them
        }

        void TearDown() override
        {
            stopEngine();
            hooked->onTick ({});
            hooked->onSleep ({});
            setClock (&time->clock);
            api->stop();
            test::EngineTest::TearDown();
        }

        /** Serves the scenario, plugs the device in and waits until the engine has brought it up to date. */
        void arrive (int major = 1, int minor = 2, int tertiary = 0)
        {
            scenario.wantedFirmware = { major, minor, tertiary };   // no firmware update in these tests
            api->setScenario (scenario);
            SimDevice::setFirmwareVersion (major, minor, tertiary);
            SimDevice::plug();
            if (engine == nullptr)
                startEngine (api->url());
            waitUpToDate();
        }

        void waitUpToDate()
        {
            ASSERT_TRUE (test::waitUntil ([this] { return engine->status == SyncStatus::upToDate && engine->syncStep == 0; },
                                          60000)) << "status " << engine->status << " step " << engine->syncStep;
        }

        void waitVirtual (int64_t untilMs)
        {
            ASSERT_TRUE (test::waitUntil ([untilMs] { return olvo::nowMs() >= untilMs; }));
        }

        void waitTicks (int n)
        {
            const int target = engine->tickCount + n;
            ASSERT_TRUE (test::waitUntil ([&] { return engine->tickCount >= target; }));
        }

        std::vector<Seen> seen() const
        {
            const auto requests = api->requests();
            std::lock_guard<std::mutex> l (timesLock);
            std::vector<Seen> result;
            for (size_t i = 0; i < std::min (requests.size(), requestTimes.size()); ++i)
                result.push_back ({ requestTimes[i], requests[i].json });
            return result;
        }

        /** The device's slots hold what the server wanted: flash and entries. */
        void expectSlotsAsServed (const std::array<int, 6>& codes)
        {
            for (int s = 0; s < 6; ++s)
            {
                SCOPED_TRACE ("slot " + std::to_string (s));
                const auto entry = SimDevice::slotEntry (s);
                EXPECT_EQ ((int) entry.code, codes[(size_t) s]);

                if (codes[(size_t) s] == 0)
                    continue;

                const auto file = LocalWebApi::programFile (codes[(size_t) s]);
                for (int k = 0; k < 32; ++k)
                    ASSERT_EQ (SimDevice::block (64 + 32 * s + k), fileBlock (file, k)) << "block " << k;

                for (auto& p : scenario.programs)
                {
                    if (p.code != codes[(size_t) s])
                        continue;
                    EXPECT_EQ (entryName (entry), p.name.toStdString());
                    EXPECT_EQ (entry.major, p.versionMajor);
                    EXPECT_EQ (entry.minor, p.versionMinor);
                }
            }
        }

        std::unique_ptr<HookedClock> hooked;
        std::unique_ptr<LocalWebApi> api;
        sim::Scenario scenario;

        mutable std::mutex timesLock;
        std::vector<int64_t> requestTimes;
    };
}
