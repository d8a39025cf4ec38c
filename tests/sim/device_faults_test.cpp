// The faults a test can arm, each seen from the host's side.

#include "device_TestHost.h"

#include <thread>

namespace olvo::sim::test
{

TEST_F (DeviceTest, FailChecksumOnFailsOnlyTheChosenAttempt)
{
    SimDevice::failChecksumOn (70, 2);
    auto* dev = plugAndOpen();
    const auto first = patternBlock (1), second = patternBlock (2), third = patternBlock (3);

    writeBlock (dev, 70, first);
    EXPECT_EQ (status (dev)[10], 91);
    writeBlock (dev, 70, second);
    EXPECT_EQ (status (dev)[10], 92);
    EXPECT_EQ (SimDevice::block (70), first);
    writeBlock (dev, 70, third);
    EXPECT_EQ (status (dev)[10], 91);
    EXPECT_EQ (SimDevice::block (70), third);
}

TEST_F (DeviceTest, AWornBlockFailsEveryAttemptAndOnlyThatBlock)
{
    SimDevice::failChecksumAlways (70);
    auto* dev = plugAndOpen();
    const auto before = SimDevice::block (70);

    for (int attempt = 1; attempt <= 6; ++attempt)
    {
        writeBlock (dev, 70, patternBlock (attempt));
        EXPECT_EQ (status (dev)[10], 92) << "attempt " << attempt;
    }
    EXPECT_EQ (SimDevice::block (70), before);

    writeBlock (dev, 71, patternBlock (9));
    EXPECT_EQ (status (dev)[10], 91);
    EXPECT_EQ (SimDevice::block (71), patternBlock (9));
}

TEST_F (DeviceTest, SlowCompletionHoldsTheFinalStateBackForReads)
{
    SimDevice::slowCompletion (3, 0);
    auto* dev = plugAndOpen();
    const auto data = patternBlock (5);
    writeBlock (dev, 90, data);

    for (int i = 0; i < 3; ++i)
    {
        const auto s = status (dev);
        EXPECT_LE (s[10], 89);
        EXPECT_EQ (s[9], 18);
    }

    EXPECT_NE (SimDevice::block (90), data);
    EXPECT_EQ (status (dev)[10], 91);
    EXPECT_EQ (SimDevice::block (90), data);
}

TEST_F (DeviceTest, SlowCompletionHoldsTheFinalStateBackForTime)
{
    SimDevice::slowCompletion (0, 200);
    auto* dev = plugAndOpen();
    const auto data = patternBlock (6);
    writeBlock (dev, 91, data, blockChecksum (data) ^ 1);

    advance (199);
    EXPECT_LE (status (dev)[10], 89);
    advance (1);
    EXPECT_EQ (status (dev)[10], 92);

    // A reset before the end abandons the block.
    writeBlock (dev, 92, data);
    send (dev, Request (8));
    advance (500);
    EXPECT_EQ (status (dev)[10], 91);
    EXPECT_NE (SimDevice::block (92), data);
}

namespace
{
    constexpr int64_t aMonthMs = 30LL * 24 * 3600 * 1000;
}

struct NeverFinishCase
{
    const char* name;
    int block;
    uint32_t checksumFlip;      ///< non-zero: a wrong checksum, which would otherwise end in 92
    int slowReads, slowMs;      ///< a slow completion, which would otherwise end after these
};

TEST_F (DeviceTest, WhileBlocksNeverFinishEveryWriteStaysBusyAndCommitsNothing)
{
    const NeverFinishCase cases[] = {
        { "a good block",                     90,  0, 0, 0 },
        { "a wrong checksum",                 90,  1, 0, 0 },
        { "a block the firmware refuses",     40,  0, 0, 0 },
        { "a slow completion by reads",       90,  0, 3, 0 },
        { "a slow completion by time",        90,  0, 0, 200 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        SimDevice::reset();
        SimDevice::neverFinishBlocks (true);
        SimDevice::slowCompletion (c.slowReads, c.slowMs);
        SimDevice::unplugAfterBlock (c.block);
        auto* dev = plugAndOpen();
        const auto before = SimDevice::block (c.block);
        const auto data = patternBlock (c.block);

        writeBlock (dev, c.block, data, blockChecksum (data) ^ c.checksumFlip);

        for (int i = 0; i < 1000; ++i)
        {
            const auto s = status (dev);
            ASSERT_LE (s[10], 89) << "status read " << i;
            ASSERT_EQ (s[9], 18) << "status read " << i;
        }

        advance (aMonthMs);
        EXPECT_LE (status (dev)[10], 89);
        EXPECT_LE (SimDevice::blockWriteState(), 89);
        EXPECT_EQ (SimDevice::block (c.block), before);
        EXPECT_TRUE (SimDevice::isPlugged());          // never committed, so never the block to unplug after
    }
}

TEST_F (DeviceTest, ABlockThatNeverFinishesIsDroppedOnlyByAResetANewAddressOrTheDeviceGoing)
{
    SimDevice::neverFinishBlocks (true);
    auto* dev = plugAndOpen();
    const auto data = patternBlock (9);
    const auto erased = SimDevice::block (90);
    std::array<uint8_t, 65> reply;

    // A reset with block 0 drops it, as it drops any unfinished block.
    writeBlock (dev, 90, data);
    send (dev, Request (8));
    auto s = status (dev);
    EXPECT_EQ (s[10], 91);
    EXPECT_EQ (s[9], 0);
    EXPECT_EQ (SimDevice::violationCount(), 0);

    // A new address without the reset drops it too, noted as for any unfinished block; the new one hangs in turn.
    writeBlock (dev, 91, data);
    writeBlock (dev, 92, data);
    EXPECT_EQ (SimDevice::violationCount(), 1);
    EXPECT_LE (status (dev)[10], 89);

    // So does the device going away; the fault outlasts it.
    SimDevice::unplug();
    EXPECT_EQ (readReply (dev, reply), -1);
    dev = plugAndOpen();
    EXPECT_EQ (status (dev)[10], 91);
    writeBlock (dev, 93, data);
    EXPECT_LE (status (dev)[10], 89);

    // Switched off, the block already caught stays busy; the next one finishes.
    SimDevice::neverFinishBlocks (false);
    advance (aMonthMs);
    EXPECT_LE (status (dev)[10], 89);
    send (dev, Request (8));
    writeBlock (dev, 94, data);
    EXPECT_EQ (status (dev)[10], 91);

    EXPECT_EQ (SimDevice::block (94), data);
    for (int b : { 90, 91, 92, 93 })
        EXPECT_EQ (SimDevice::block (b), erased) << "block " << b;
}

TEST_F (DeviceTest, ACommandThatIsNeverAnsweredIsStillTakenOnEveryHandle)
{
    SimDevice::neverAnswer (11, true);
    SimDevice::neverAnswer (12, true);
    SimDevice::strayReplyNext (5);
    SimDevice::setLogWords ({ 1, 2, 3 });
    auto* dev = plugAndOpen();
    auto* other = openNormal();
    ASSERT_NE (other, nullptr);
    hid_set_nonblocking (other, 1);
    std::array<uint8_t, 65> reply;

    for (int slot = 0; slot < 6; ++slot)
        EXPECT_EQ (send (dev, Request (11).at (1, (uint8_t) slot)), 65);
    EXPECT_EQ (send (dev, Request (11).at (1, 6)), 65);     // still looked at: a slot that does not exist is noted
    EXPECT_EQ (send (dev, Request (12).at (1, 0)), 65);

    advance (aMonthMs);
    for (auto* handle : { dev, other })
        for (int i = 0; i < 40; ++i)
            ASSERT_EQ (readReply (handle, reply), 0) << "read " << i;

    EXPECT_EQ (SimDevice::counters().commands[11], 7);
    EXPECT_EQ (SimDevice::counters().commands[12], 1);
    EXPECT_EQ (SimDevice::violationCount(), 1);

    // Other commands are answered, and the stray reply armed before waited for the first reply that was given.
    send (dev, Request (2));
    ASSERT_EQ (readReply (dev, reply), 64);
    EXPECT_EQ (reply[0], 5);
    ASSERT_EQ (readReply (dev, reply), 64);
    EXPECT_EQ (reply[0], 2);

    // It outlasts an unplug.
    SimDevice::unplug();
    dev = plugAndOpen();
    send (dev, Request (11).at (1, 0));
    EXPECT_EQ (readReply (dev, reply), 0);

    // Switched off for one command: that one answers again, without the replies it withheld; the other stays silent.
    SimDevice::neverAnswer (11, false);
    send (dev, Request (11).at (1, 2));
    send (dev, Request (12).at (1, 0));
    ASSERT_EQ (readReply (dev, reply), 64);
    EXPECT_EQ (reply[0], 11);
    EXPECT_EQ (reply[1], 2);
    EXPECT_EQ (readReply (dev, reply), 0);
}

// These faults outlast unplugging, so only reset() keeps one test's fault out of the next test in the process.
TEST_F (DeviceTest, ResetEndsTheLastingFaults)
{
    SimDevice::neverAnswer (2, true);
    SimDevice::neverFinishBlocks (true);
    SimDevice::failCodeSwap (true);
    SimDevice::reset();

    SimDevice::setBootLoaderMode (true);
    auto* boot = plugAndOpen();
    std::array<uint8_t, 65> reply;
    send (boot, Request (2));
    EXPECT_EQ (readReply (boot, reply), 64);

    const auto image = firmwareImage (3, 1, 0);
    for (int k = 0; k < 32; ++k)
    {
        writeBlock (boot, 32 + k, image[(size_t) k]);
        ASSERT_EQ (status (boot)[10], 91) << "block " << 32 + k;
    }

    send (boot, Request (16).at (1, 1));
    advance (350);
    EXPECT_FALSE (SimDevice::inBootLoader());
}

TEST_F (DeviceTest, StrayReplyComesBeforeTheNextRealReply)
{
    SimDevice::strayReplyNext (5);
    auto* dev = plugAndOpen();
    send (dev, Request (2));

    std::array<uint8_t, 65> reply;
    ASSERT_EQ (readReply (dev, reply), 64);
    EXPECT_EQ (reply[0], 5);
    ASSERT_EQ (readReply (dev, reply), 64);
    EXPECT_EQ (reply[0], 2);
    EXPECT_EQ (readReply (dev, reply), 0);
}

TEST_F (DeviceTest, LateReplyNeedsFurtherReads)
{
    SimDevice::lateReplyNext (11, 3);
    auto* dev = plugAndOpen();
    send (dev, Request (11).at (1, 0));

    std::array<uint8_t, 65> reply;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (readReply (dev, reply), 0);
    ASSERT_EQ (readReply (dev, reply), 64);
    EXPECT_EQ (reply[0], 11);

    // Only the next reply was late.
    send (dev, Request (11).at (1, 0));
    EXPECT_EQ (readReply (dev, reply), 64);
}

TEST_F (DeviceTest, ShortReplyReportsFewerBytes)
{
    SimDevice::shortReplyNext (11, 2);
    auto* dev = plugAndOpen();
    send (dev, Request (2));
    send (dev, Request (11).at (1, 0));
    send (dev, Request (11).at (1, 0));

    std::array<uint8_t, 65> reply;
    EXPECT_EQ (readReply (dev, reply), 64);     // another command is not affected
    EXPECT_EQ (readReply (dev, reply), 2);
    EXPECT_EQ (reply[0], 11);
    EXPECT_EQ (readReply (dev, reply), 64);
}

TEST_F (DeviceTest, UnplugAfterCommandsUnplugsRightAfterTheLastOne)
{
    SimDevice::unplugAfterCommands (3);
    auto* dev = plugAndOpen();
    unsigned char buffer[65] {};

    EXPECT_EQ (hid_get_feature_report (dev, buffer, 65), 65);   // status reads are not commands
    EXPECT_EQ (send (dev, Request (2)), 65);
    EXPECT_EQ (send (dev, Request (2)), 65);
    EXPECT_TRUE (SimDevice::isPlugged());
    EXPECT_EQ (send (dev, Request (1).at (1, 0x33)), 65);
    EXPECT_FALSE (SimDevice::isPlugged());
    EXPECT_EQ (SimDevice::settings()[0], 0x33);                  // the last command was still carried out
    EXPECT_EQ (send (dev, Request (2)), -1);
    EXPECT_EQ (hid_read (dev, buffer, 65), -1);
}

TEST_F (DeviceTest, UnplugAfterBlockWaitsForThatBlockToBeCommitted)
{
    SimDevice::unplugAfterBlock (71);
    auto* dev = plugAndOpen();
    const auto data = patternBlock (7);

    writeBlock (dev, 70, data);
    writeBlock (dev, 71, data, blockChecksum (data) ^ 1);       // a failed write of it does not count
    EXPECT_TRUE (SimDevice::isPlugged());
    writeBlock (dev, 71, data);
    EXPECT_FALSE (SimDevice::isPlugged());
    EXPECT_EQ (SimDevice::block (71), data);

    // Once only.
    dev = plugAndOpen();
    writeBlock (dev, 71, data);
    EXPECT_TRUE (SimDevice::isPlugged());
}

TEST_F (DeviceTest, HostAndTestThreadsMayCallAtTheSameTime)
{
    // A worker thread talks to the device through hidapi while this thread changes it; under ThreadSanitizer this
    // shows the state is guarded.
    SimDevice::plug();
    std::atomic<bool> stop { false };
    std::atomic<int> replies { 0 };

    std::thread host ([&]
    {
        while (! stop)
        {
            hid_init();
            if (auto* dev = hid_open (0x0D60, 0xC000, nullptr))
            {
                hid_set_nonblocking (dev, 1);
                unsigned char buffer[65] {};
                for (int i = 0; i < 50 && ! stop; ++i)
                {
                    buffer[0] = 0;
                    hid_get_feature_report (dev, buffer, 65);
                    buffer[0] = 0;
                    buffer[1] = 2;
                    hid_send_feature_report (dev, buffer, 65);
                    if (hid_read_timeout (dev, buffer, 65, 1) > 0)
                        ++replies;
                }
                hid_close (dev);
            }
            hid_exit();
        }
    });

    for (int i = 0; i < 200; ++i)
    {
        SimDevice::setBattery ((uint16_t) i, (uint16_t) (i + 1));
        SimDevice::setSettings ({});
        advance (10);
        if (i % 20 == 10)
            SimDevice::unplug();
        if (i % 20 == 15)
            SimDevice::plug();
        (void) SimDevice::commandLog().size();
        std::this_thread::sleep_for (std::chrono::microseconds (200));
    }

    stop = true;
    host.join();
    EXPECT_EQ (SimDevice::counters().opens, SimDevice::counters().closes);
}

} // namespace olvo::sim::test
