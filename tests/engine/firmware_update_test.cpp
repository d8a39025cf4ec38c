// The firmware update against the simulated device: what ends up in its flash and which firmware it runs after.

#include "EngineHarness.h"

#include "engine/DeviceProtocol.h"
#include "sim/FirmwareImage.h"

#include <vector>

using namespace olvo;
using olvo::sim::SimDevice;

namespace
{
    // The tests treat the 32 blocks starting at block 32 (blocks 32 to 63) as the firmware's place
    // in flash. Both the flash check and the write-retry test count from this first block, so
    // block 40 shows up in the engine's output as "block 8".
    constexpr int firstFirmwareBlock = 32, firmwareBlocks = 32;
    // Compared exactly with what the engine stores after the eleventh failure, so it must match
    // the engine's text character for character, including the double space.
    const char* const gaveUpMessage = "Firmware download has failed after 10 attempts.  "
                                      "Please disconnect and reconnect your device to try again.";

    /** A test image: our header with the version the device reports once it runs it, then a pattern. */
    std::vector<uint8_t> makeImage (int major, int minor, int tertiary, size_t size = 32768, bool withHeader = true)
    {
        // Bytes that are not the header keep the pattern, so flashHolds can compare the whole
        // image.
        std::vector<uint8_t> image (size);
        for (size_t i = 0; i < size; ++i)
            image[i] = (uint8_t) ((i * 31 + 7) ^ (i >> 10));
        // The header goes over the start of the pattern. The size check keeps write from running
        // on images under 8 bytes. Passing withHeader false gives an image the boot loader
        // refuses, as the code-swap test needs.
        if (withHeader && size >= 8)
            sim::FirmwareImageHeader::write (image.data(), major, minor, tertiary);
        return image;
    }

    juce::String base64Of (const std::vector<uint8_t>& data)
    {
        return juce::Base64::toBase64 (data.data(), data.size());
    }

    juce::var descriptorWith (const juce::var& fileData)
    {
        // The var takes reference-counted ownership of the object.
        auto* o = new juce::DynamicObject();
        // A void value leaves "file_data" out entirely, which is how the "missing" case is built.
        // Any other value, even an empty string, is stored as is.
        if (! fileData.isVoid())
            o->setProperty ("file_data", fileData);
        return juce::var (o);
    }

    bool firmwareBlocksUntouched()
    {
        // Passes only if every byte of all 32 firmware blocks still reads 0xFF, the simulator's
        // blank flash. Any write, even a partial one, makes it return false.
        for (int k = 0; k < firmwareBlocks; ++k)
            for (auto b : SimDevice::block (firstFirmwareBlock + k))
                if (b != 0xFF)
                    return false;
        return true;
    }

    int commandsWithCode (uint8_t code)
    {
        int n = 0;
        for (auto& c : SimDevice::commandLog())
            if (c.code == code && ! c.isOutputReport)
                ++n;
        return n;
    }

    bool contains (const std::string& text, const std::string& part) { return text.find (part) != std::string::npos; }

    //==============================================================================
    class FirmwareUpdate : public test::EngineTest
    {
    protected:
        /** An engine at sync step 7 with the simulated device open, as the tick leaves it. */
        OlvoThread& engineAtFirmwareStep (const juce::var& descriptor)
        {
            // The device starts on 1.2.0, so after a successful write the version it reports shows
            // which firmware now runs.
            SimDevice::setFirmwareVersion (1, 2, 0);
            SimDevice::plug();

            auto& e = makeEngine ("http://127.0.0.1:9/device/");
            // checkDevice must find the device (state 1) before notePlugIn. notePlugIn opens the
            // plug-in whose failure counts the tests later read.
            const int state = e.checkDevice();
            EXPECT_EQ (state, 1);
            e.notePlugIn (state);
            // These fields are set by hand to the values the tick leaves before it runs step 7.
            // Because of this, firmwareStep can be called directly.
            e.deviceOpen = true;
            e.status = SyncStatus::updating;
            e.syncStep = 7;
            e.firmwareUpdate = descriptor;
            // Clearing the log here means the command counts cover only what the step itself
            // sends, not the plug-in above.
            SimDevice::clearCommandLog();
            return e;
        }

        /** How often this image has failed during the device's plug-in. */
        int failuresOf (const juce::var& descriptor) const
        {
            // Failures are kept per place and per descriptor fingerprint within the current
            // plug-in. A new plug-in starts them again from zero.
            return engine->writeAttempts.failures (WriteAttempts::firmware, WriteAttempts::fingerprintOf (descriptor));
        }

        /** Runs the firmware step and returns what it printed on standard output. */
        std::string runStep()
        {
            // Capture must start before the step runs. GetCapturedStdout ends the capture, so each
            // call of runStep captures just one step.
            testing::internal::CaptureStdout();
            engine->firmwareStep();
            return testing::internal::GetCapturedStdout();
        }
    };

    /** Asks the engine to stop once the clock has passed a given time, as the owner does from its own thread. */
    class StopRequestingClock final : public Clock
    {
    public:
        StopRequestingClock (test::VirtualClock& innerClock, int64_t stopAtMs)
            : inner (innerClock), stopAt (stopAtMs)
        {
            // Installs itself as the clock every caller uses until the destructor puts the inner
            // clock back. The object must therefore live only in a scope that ends before the test
            // goes on.
            setClock (this);
        }

        ~StopRequestingClock() override { setClock (&inner); }

        int64_t nowMs() override       { return inner.nowMs(); }
        int64_t steadyMs() override    { return inner.steadyMs(); }
        void sleepMs (int ms) override { inner.sleepMs (ms); }

        bool waitOnThread (juce::Thread& thread, int ms) override
        {
            // Exit is signalled only when a wait is asked for at or after stopAt. The wait is
            // still handed to the inner clock, so virtual time advances as usual.
            if (inner.nowMs() >= stopAt)
                thread.signalThreadShouldExit();
            return inner.waitOnThread (thread, ms);
        }

    private:
        test::VirtualClock& inner;
        const int64_t stopAt;
    };
}

//==============================================================================
TEST_F (FirmwareUpdate, ImageIsWrittenThroughTheBootLoaderAndThenRuns)
{
    const auto image = makeImage (1, 3, 7);

    // Servers may wrap Base64 in lines.
    auto text = base64Of (image);
    juce::String wrapped;
    // The text is wrapped as MIME does: 76 characters and CRLF per line. The 32768-byte image
    // gives 43692 characters, which makes 575 lines, the last one 68 characters long. The engine
    // has to drop the line breaks before decoding.
    for (int i = 0; i < text.length(); i += 76)
        wrapped << text.substring (i, i + 76) << "\r\n";

    const auto descriptor = descriptorWith (wrapped);
    auto& e = engineAtFirmwareStep (descriptor);
    // One failure recorded in advance. A success must neither clear it nor add to it.
    e.noteWriteFailed (WriteAttempts::firmware, descriptor);   // an earlier attempt of this plug-in
    // Gives slot 0 a name, so the line the engine prints after the restart has a known value.
    SimDevice::setSlotEntry (0, { { 'P', 'R', 'O', 'G' }, 5, 1, 0 });

    testing::internal::CaptureStdout();
    e.tick();   // step 7 runs from the tick
    const auto out = testing::internal::GetCapturedStdout();

    EXPECT_TRUE (test::flashHolds (firstFirmwareBlock, image));
    EXPECT_EQ (SimDevice::firmwareVersion(), (std::array<int, 3> { 1, 3, 7 }));
    EXPECT_FALSE (SimDevice::inBootLoader());
    EXPECT_EQ (SimDevice::violationCount(), 0) << (SimDevice::violations().empty() ? "" : SimDevice::violations()[0]);

    EXPECT_EQ (e.syncStep, 8);
    EXPECT_TRUE (e.firmwareUpdate.isVoid());
    // The per-plug-in count survives success. Unlike it, firmwareFailureCount goes back to 0 after
    // a success, as the block-retry test checks.
    EXPECT_EQ (failuresOf (descriptor), 1) << "the plug-in's count goes on";
    EXPECT_EQ (e.status, SyncStatus::updating);
    EXPECT_TRUE (e.deviceOpen);
    // Two code-bank switches per image written. Eleven passes in a later test make 22.
    EXPECT_EQ (commandsWithCode (wire::cmdSetCodeBank), 2);
    EXPECT_TRUE (contains (out, "Waiting on SBL...\n"));
    EXPECT_TRUE (contains (out, "Wait loops: 0 PROG\n")) << out;
    EXPECT_FALSE (contains (out, "fail"));

    // Asking the device again shows that it now reports the version from the new image's header.
    ASSERT_EQ (e.checkDevice(), 1);
    EXPECT_EQ (e.getFirmwareVersionString(), "1.3.7");
}

TEST_F (FirmwareUpdate, ImageTextIsCheckedBeforeTheDeviceIsTouched)
{
    struct Case
    {
        const char* what;
        juce::var fileData;
        bool countsAsDone;
        const char* line;
    };

    // Under 1024 characters counts as "nothing to write": the step moves on and no failure is
    // added. From 1024 characters on, a bad image is a failure. For example, 1024 'A's decode to
    // 1024 / 4 × 3 = 768 bytes, not 32768. The 8000-character text contains '-' and '_', which are
    // outside the standard Base64 alphabet.
    const Case cases[] {
        { "1023 characters", juce::String::repeatedString ("A", 1023), true, "firmware base64 too short/missing: 1023\n" },
        { "missing", juce::var(), true, "firmware base64 too short/missing: 0\n" },
        { "1024 characters", juce::String::repeatedString ("A", 1024), false,
          "firmware data length invalid, must be 32k: 768\n" },
        { "32767 bytes", base64Of (makeImage (1, 3, 0, 32767)), false, "firmware data length invalid, must be 32k: 32767\n" },
        { "32769 bytes", base64Of (makeImage (1, 3, 0, 32769)), false, "firmware data length invalid, must be 32k: 32769\n" },
        { "not Base64", juce::String::repeatedString ("AB-_", 2000), false, "firmware base64 malformed: 8000\n" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Each case starts from a fresh simulator with the device closed, so the next
        // engineAtFirmwareStep can plug it in and open it again.
        SimDevice::reset();
        device_close();

        const auto descriptor = descriptorWith (c.fileData);
        auto& e = engineAtFirmwareStep (descriptor);
        // With two earlier failures the failure here is the third. The printed number is the count
        // before it, hence "#2".
        for (int i = 0; i < 2; ++i)
            e.noteWriteFailed (WriteAttempts::firmware, descriptor);
        const auto out = runStep();

        EXPECT_TRUE (contains (out, c.line)) << out;
        EXPECT_EQ (commandsWithCode (wire::cmdSetCodeBank), 0);
        EXPECT_TRUE (firmwareBlocksUntouched());
        // The attempt time is recorded even when the text is refused before the device is touched.
        EXPECT_EQ (e.lastFirmwareAttempt.load(), nowMs());

        if (c.countsAsDone)
        {
            EXPECT_EQ (e.syncStep, 8);
            EXPECT_TRUE (e.firmwareUpdate.isVoid());
            EXPECT_EQ (failuresOf (descriptor), 2) << "nothing was tried: nothing failed";
        }
        else
        {
            EXPECT_EQ (e.syncStep, 7);
            EXPECT_TRUE (e.firmwareUpdate.isObject());
            EXPECT_EQ (e.firmwareFailureCount(), 3);
            EXPECT_TRUE (contains (out, "loadFW fail #2 retrying\n")) << out;
        }
    }
}

TEST_F (FirmwareUpdate, TenFailuresAreRetriedAndTheEleventhGivesUp)
{
    const auto descriptor = descriptorWith (base64Of (makeImage (1, 3, 0, 32767)));
    auto& e = engineAtFirmwareStep (descriptor);

    // The 32767-byte image fails its length check on every pass. Pass n prints "#n-1" and leaves
    // step 7 with the update still pending.
    for (int failure = 1; failure <= 10; ++failure)
    {
        const auto out = runStep();
        EXPECT_TRUE (contains (out, "loadFW fail #" + std::to_string (failure - 1) + " retrying\n")) << out;
        EXPECT_EQ (e.firmwareFailureCount(), failure);
        EXPECT_EQ (e.syncStep, 7);
        EXPECT_EQ (e.status, SyncStatus::updating);
        EXPECT_TRUE (e.firmwareUpdate.isObject());
    }

    // The eleventh failure still prints "retrying", yet the step ends the sync: error status, step
    // 0, and the update dropped.
    const auto out = runStep();
    EXPECT_TRUE (contains (out, "loadFW fail #10 retrying\n")) << out;
    EXPECT_EQ (e.serverMessage.get(), gaveUpMessage);
    EXPECT_EQ (e.writeFailureMessage.get(), gaveUpMessage) << "for the window to tell, also once a reply clears "
                                                               "the server's message";
    EXPECT_EQ (e.status, SyncStatus::error);
    EXPECT_EQ (e.syncStep, 0);
    EXPECT_TRUE (e.firmwareUpdate.isVoid());
    EXPECT_EQ (commandsWithCode (wire::cmdSetCodeBank), 0);

    // For the rest of the plug-in the image is not tried again, however often it comes back; another image is.
    EXPECT_TRUE (e.leavesOut (WriteAttempts::firmware, descriptor));
    // Offering the same descriptor again gets no write. The step only reports the count and moves
    // on to step 8.
    e.firmwareUpdate = descriptor;
    e.syncStep = 7;
    EXPECT_TRUE (contains (runStep(), "Firmware not written: it failed 11 times\n"));
    EXPECT_EQ (e.syncStep, 8);
    EXPECT_TRUE (e.firmwareUpdate.isVoid());
    // A different image (1.3.1) has a different fingerprint, so it is not left out.
    EXPECT_FALSE (e.leavesOut (WriteAttempts::firmware, descriptorWith (base64Of (makeImage (1, 3, 1, 32767)))));
}

TEST_F (FirmwareUpdate, AnotherDeviceAfterTheBankSwitchReceivesNothing)
{
    auto& e = engineAtFirmwareStep (descriptorWith (base64Of (makeImage (1, 3, 0))));
    // A pending frequency update as well, so the test can show that a device change drops every
    // pending update, not only the firmware.
    e.frequencyUpdates[2] = descriptorWith ("AAAA");
    e.updatesPending = true;
    for (int i = 0; i < 3; ++i)
        e.noteWriteFailed (WriteAttempts::firmware, e.firmwareUpdate);

    // While the first device restarts, another one takes its place.
    std::string error;
    // At 100 ms the device reports another serial and UID, as if a different device had come back
    // after the bank switch. A result of zero or less fails with the parser's error text.
    ASSERT_GT (SimDevice::loadScenario ("at 100 identity serial=OTHER uid=9,9,9,9\n", error), 0) << error;

    const auto out = runStep();

    EXPECT_TRUE (firmwareBlocksUntouched());
    EXPECT_EQ (commandsWithCode (wire::cmdSetBlockAddress), 0);
    EXPECT_TRUE (e.firmwareUpdate.isVoid());
    for (auto& d : e.frequencyUpdates)
        EXPECT_TRUE (d.isVoid());
    EXPECT_EQ (e.syncStep, 0);
    EXPECT_FALSE (e.updatesPending);
    EXPECT_EQ (e.status, SyncStatus::connecting);
    EXPECT_FALSE (contains (out, "loadFW fail")) << "not a failure of the update";
    EXPECT_EQ (e.deviceIds.get().uidWord (0), 9u);

    // The other device is a plug-in of its own: nothing that failed in the first counts for it.
    const auto image = descriptorWith (base64Of (makeImage (1, 3, 0)));
    // A new plug-in for the other device starts its failure counts at zero, even for an image that
    // failed before.
    e.notePlugIn (1);
    EXPECT_EQ (failuresOf (image), 0);
}

TEST_F (FirmwareUpdate, ABlockIsTriedFourTimes)
{
    struct Case
    {
        int failingAttempts;
        bool written;
    };

    // Three failed checksums on one block are still written on the fourth try. Four failures end
    // the attempt, so each block gets four tries.
    for (const auto& c : { Case { 3, true }, Case { 4, false } })
    {
        SCOPED_TRACE (c.failingAttempts);
        SimDevice::reset();
        device_close();

        const auto image = makeImage (1, 4, 2);
        auto& e = engineAtFirmwareStep (descriptorWith (base64Of (image)));
        for (int attempt = 1; attempt <= c.failingAttempts; ++attempt)
            SimDevice::failChecksumOn (firstFirmwareBlock + 8, attempt);

        auto out = runStep();

        for (int attempt = 1; attempt <= std::min (c.failingAttempts, 4); ++attempt)
            EXPECT_TRUE (contains (out, "Write DFU block 8 failed (-92), retry #" + std::to_string (attempt) + "\n"))
                << out;

        if (c.written)
        {
            EXPECT_TRUE (test::flashHolds (firstFirmwareBlock, image));
            EXPECT_EQ (SimDevice::firmwareVersion(), (std::array<int, 3> { 1, 4, 2 }));
            EXPECT_EQ (e.syncStep, 8);
            continue;
        }

        EXPECT_TRUE (contains (out, "Write DFU failed (-92) on block 8\n")) << out;
        EXPECT_TRUE (contains (out, "loadFW fail #0 retrying\n")) << out;
        EXPECT_EQ (e.firmwareFailureCount(), 1);
        EXPECT_EQ (e.syncStep, 7);
        EXPECT_TRUE (SimDevice::inBootLoader()) << "a failed block leaves the device on its boot loader";

        // The next attempt starts again from the bank switch and finds the boot loader already running.
        e.checkDevice();
        out = runStep();
        EXPECT_TRUE (test::flashHolds (firstFirmwareBlock, image));
        EXPECT_EQ (SimDevice::firmwareVersion(), (std::array<int, 3> { 1, 4, 2 }));
        EXPECT_EQ (e.syncStep, 8);
        EXPECT_EQ (e.firmwareFailureCount(), 0);
        EXPECT_EQ (SimDevice::violationCount(), 0);
    }
}

// The switch reports the new code running, yet the server sends the very image again: the device does not report
// it (a boot loader that went back to the old firmware, say). Each time counts as a try that did not take, and
// after eleven the image is left out, as one that fails.
TEST_F (FirmwareUpdate, AnImageThatWentInButIsSentAgainHasNotTakenAndIsTriedElevenTimes)
{
    const auto descriptor = descriptorWith (base64Of (makeImage (1, 3, 7)));
    auto& e = engineAtFirmwareStep (descriptor);

    for (int attempt = 1; attempt <= 11; ++attempt)
    {
        SCOPED_TRACE (attempt);
        // From the second pass on, the descriptor is offered again as a server reply would. The
        // check first confirms it has not been left out yet.
        if (attempt > 1)
        {
            ASSERT_FALSE (e.leavesOut (WriteAttempts::firmware, descriptor));
            e.firmwareUpdate = descriptor;
            e.syncStep = 7;
        }
        runStep();
        EXPECT_EQ (e.syncStep, 8);
        // The first pass adds nothing to the count. Each later pass of the same image adds one, so
        // after eleven passes the image is left out.
        EXPECT_EQ (failuresOf (descriptor), attempt - 1);
    }

    EXPECT_EQ (commandsWithCode (wire::cmdSetCodeBank), 22);
    EXPECT_TRUE (e.leavesOut (WriteAttempts::firmware, descriptor));
    // givenUpPlaces is a bit mask with one bit per place. Only the firmware bit is set here.
    EXPECT_EQ (e.givenUpPlaces, 1 << WriteAttempts::firmware);
}

TEST_F (FirmwareUpdate, CodeSwapThatDoesNotTakeFailsAtOnce)
{
    // The boot loader refuses to start an image without a valid header and comes back on itself.
    auto& e = engineAtFirmwareStep (descriptorWith (base64Of (makeImage (0, 0, 0, 32768, false))));
    const auto start = nowMs();

    const auto out = runStep();

    // Target 1 against current 0 means the switch asked for the new code but the device stayed on
    // its boot loader.
    EXPECT_TRUE (contains (out, "Code swap failed, target 1, current 0\n")) << out;
    EXPECT_TRUE (contains (out, "loadFW fail #0 retrying\n")) << out;
    EXPECT_EQ (e.firmwareFailureCount(), 1);
    EXPECT_EQ (e.syncStep, 7);
    EXPECT_TRUE (SimDevice::inBootLoader());
    EXPECT_LT (nowMs() - start, 20000) << "decided on the first report, not after 200 passes";
}

TEST_F (FirmwareUpdate, BootLoaderThatNeverAnswersEndsTheAttempt)
{
    struct Case
    {
        const char* what;
        int detachMs, attachMs;
    };

    // One case delays the device leaving for 10 minutes, so it keeps running its firmware. The
    // other delays its return, so it stays away. Both must hit the 60-second limit.
    const Case cases[] {
        { "device stays away", 0, 10 * 60 * 1000 },
        { "device keeps running its firmware", 10 * 60 * 1000, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        SimDevice::reset();
        device_close();
        SimDevice::setRestartDelays (c.detachMs, c.attachMs);

        auto& e = engineAtFirmwareStep (descriptorWith (base64Of (makeImage (1, 3, 0))));
        const auto start = nowMs();

        const auto out = runStep();
        const auto waited = nowMs() - start;

        EXPECT_TRUE (contains (out, "Boot loader did not answer within 60 s\n")) << out;
        EXPECT_TRUE (contains (out, "loadFW fail #0 retrying\n"));
        EXPECT_EQ (e.firmwareFailureCount(), 1);
        EXPECT_EQ (e.syncStep, 7);
        // The lower bound shows the full minute was waited. The upper bound leaves room for the
        // step's other delays.
        EXPECT_GE (waited, 60000);
        EXPECT_LT (waited, 90000);

        // Nothing may go into the normal firmware while it runs.
        EXPECT_EQ (commandsWithCode (wire::cmdSetBlockAddress), 0);
        EXPECT_TRUE (firmwareBlocksUntouched());
        EXPECT_EQ (SimDevice::violationCount(), 0);
    }
}

TEST_F (FirmwareUpdate, StopRequestEndsTheWaitForTheBootLoader)
{
    SimDevice::setRestartDelays (0, 10 * 60 * 1000);
    auto& e = engineAtFirmwareStep (descriptorWith (base64Of (makeImage (1, 3, 0))));
    const auto start = nowMs();

    {
        // The stop is requested two virtual seconds into the wait. The block ends the clock's
        // life, which restores the inner clock before the checks.
        StopRequestingClock stopping (time->clock, start + 2000);
        runStep();
    }

    EXPECT_LT (nowMs() - start, 10000);
    // The update stays pending and nothing was written, so the next run can try the image again.
    EXPECT_EQ (e.firmwareFailureCount(), 0) << "stopping is not a failure of the update";
    EXPECT_TRUE (e.firmwareUpdate.isObject());
    EXPECT_TRUE (firmwareBlocksUntouched());
}
