// Scenario text: good lines drive the device over sim time, a bad line rejects the whole text.

#include "device_TestHost.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <unistd.h>

namespace olvo::sim::test
{

TEST_F (DeviceTest, ScenarioLinesRunAtTheirTimes)
{
    // Lines without 'at' take effect when the text loads, and 'at <ms>' lines wait for that much
    // sim time. The first line is a comment and is not counted, so the fifteen lines give 14.
    const std::string text = R"(# a device that arrives, then changes
identity serial=SCN-1 uid=1,0x2,3,4 version=1.0.12
battery first=52000 second=52100 reference=7
charge 1
clock 1700000000
log 0xEE000000 0x10000010 5
settings 00 01 0x02 ff
slot 2 name=Relax code=1234 version=1.3
fail-checksum block=70 attempt=1
fail-checksum block=71 attempt=every
restart-delays 10 20
plug
at 1000 unplug      # leaves after a second
at 1500 plug
at 1500 mode boot-loader
)";
    std::string error;
    ASSERT_EQ (SimDevice::loadScenario (text, error), 14) << error;

    EXPECT_TRUE (SimDevice::isPlugged());
    auto* dev = openNormal();
    ASSERT_NE (dev, nullptr);
    const auto s = status (dev);
    // Charge goes to status byte 1. The battery readings go to bytes 2 and 16, and the reference
    // to 53, each as two little-endian bytes; the clock at 12 is big-endian.
    EXPECT_EQ (s[1], 1);
    EXPECT_EQ (u16le (&s[2]), 52000);
    EXPECT_EQ (u16le (&s[16]), 52100);
    EXPECT_EQ (u16le (&s[53]), 7);
    EXPECT_EQ (u32be (&s[12]), 1700000000u);
    // The settings line puts 00 01 0x02 ff from status byte 32 on, so its third and fourth values
    // land at 34 and 35.
    EXPECT_EQ (s[34], 0x02);
    EXPECT_EQ (s[35], 0xFF);
    EXPECT_EQ (SimDevice::firmwareVersion(), (std::array<int, 3> { 1, 0, 12 }));
    EXPECT_EQ (SimDevice::slotEntry (2).code, 1234u);
    EXPECT_EQ (std::string ((const char*) SimDevice::slotEntry (2).name.data()), "Relax");

    hid_set_nonblocking (dev, 1);
    send (dev, Request (12).at (1, 0));
    std::array<uint8_t, 65> reply;
    ASSERT_EQ (readReply (dev, reply), 64);
    EXPECT_EQ (reply[2], 12);
    // The log's second word, 0x10000010, comes back little-endian at reply offset 8.
    EXPECT_EQ (u32le (reply.data() + 8), 0x10000010u);

    // attempt=1 fails only the first write of block 70, while attempt=every fails each write of
    // 71, shown here twice.
    writeBlock (dev, 70, patternBlock (1));
    EXPECT_EQ (status (dev)[10], 92);
    for (int attempt = 1; attempt <= 2; ++attempt)
    {
        writeBlock (dev, 71, patternBlock (1));
        EXPECT_EQ (status (dev)[10], 92);
    }

    // The 'at' times count from the load: at 999 ms the unplug has not run, and at 1000 it has. At
    // 1500 both lines of that time run, so the device comes back in its boot loader.
    advance (999);
    EXPECT_TRUE (SimDevice::isPlugged());
    advance (1);
    EXPECT_FALSE (SimDevice::isPlugged());
    advance (500);
    EXPECT_TRUE (SimDevice::isPlugged());
    EXPECT_TRUE (SimDevice::inBootLoader());
}

TEST_F (DeviceTest, ScenarioLinesSwitchTheLastingFaultsOnAndOff)
{
    const std::string text = R"(mode boot-loader
restart-delays 10 20
no-reply command=11 on
no-reply command=0x0C on     # the boot loader ignores get log anyway
busy-blocks on
fail-code-swap on
plug
at 1000 no-reply command=11 off
at 1000 busy-blocks off
at 2000 fail-code-swap off
)";
    std::string error;
    ASSERT_EQ (SimDevice::loadScenario (text, error), 10) << error;
    auto* boot = openBoot();
    ASSERT_NE (boot, nullptr);
    hid_set_nonblocking (boot, 1);
    std::array<uint8_t, 65> reply;
    const auto image = firmwareImage (4, 5, 6);

    // With no-reply on for 11, nothing is queued for it, so the next reply read is the one for
    // command 2.
    send (boot, Request (11).at (1, 0));
    send (boot, Request (2));
    ASSERT_EQ (readReply (boot, reply), 64);
    EXPECT_EQ (reply[0], 2);
    writeBlock (boot, 32, image[0]);
    advance (999);
    // A write state of 89 or below is still busy, against 91 for committed and 92 for failed.
    EXPECT_LE (status (boot)[10], 89);
    EXPECT_EQ (readReply (boot, reply), 0);

    // At 1000 ms both 'off' lines run, so command 11 is answered again; fail-code-swap stays on
    // until its line at 2000.
    advance (1);
    send (boot, Request (11).at (1, 0));
    ASSERT_EQ (readReply (boot, reply), 64);
    EXPECT_EQ (reply[0], 11);
    // The reset drops the block that is still busy before the swap writes its blocks.
    send (boot, Request (8));

    // Blocks finish now, but the swap still fails until 2000 ms.
    const auto swap = [&]
    {
        // Writes the 32 image blocks to 32..63, each expected to commit, then asks for the swap
        // with command 16 and gives it 30 ms.
        for (int k = 0; k < 32; ++k)
        {
            writeBlock (boot, 32 + k, image[(size_t) k]);
            ASSERT_EQ (status (boot)[10], 91) << "block " << 32 + k;
        }
        ASSERT_EQ (send (boot, Request (16).at (1, 1)), 65);
        advance (30);
    };

    swap();
    // At about 1030 ms the swap still fails, so the device stays in its boot loader and counts one
    // restart of it.
    EXPECT_TRUE (SimDevice::inBootLoader());
    EXPECT_EQ (SimDevice::counters().bootLoaderRestarts, 1);

    // The first swap ends at 1000 + 30 = 1030 ms, so this lands on 2000, when fail-code-swap turns
    // off.
    advance (2000 - 1030);
    boot = openBoot();
    ASSERT_NE (boot, nullptr);
    swap();
    EXPECT_FALSE (SimDevice::inBootLoader());
    EXPECT_EQ (SimDevice::firmwareVersion(), (std::array<int, 3> { 4, 5, 6 }));
}

struct BadLine
{
    const char* line;
    const char* message;
};

TEST_F (DeviceTest, ABadLineRejectsTheWholeScenario)
{
    const BadLine cases[] = {
        { "frobnicate",                     "unknown command 'frobnicate'" },
        { "battery first=70000",            "out of range" },
        { "identity colour=red",            "unknown key 'colour'" },
        { "identity uid=1,2,3",             "four words" },
        { "identity version=1.2",           "bad version" },
        { "plug now",                       "expected 0 arguments" },
        { "at 10",                          "expected 'at <ms> <command>'" },
        { "at soon plug",                   "bad number" },
        { "settings zz",                    "bad number" },
        { "fail-checksum block=70",         "needs block= and attempt=" },
        { "refuse-open maybe",              "expected on or off" },
        { "no-reply command=11",            "no-reply needs command= and on or off" },
        { "no-reply command=11 on off",     "no-reply needs command= and on or off" },
        { "no-reply on command=11",         "expected key=value" },
        { "no-reply cmd=11 on",             "unknown key 'cmd'" },
        { "no-reply command=256 on",        "out of range" },
        { "no-reply command=11 yes",        "expected on or off" },
        { "fail-code-swap",                 "expected 1 argument" },
        { "fail-code-swap sometimes",       "expected on or off" },
        { "busy-blocks on 90",              "expected 1 argument" },
        { "busy-blocks forever",            "expected on or off" },
        { "mode sleepy",                    "expected normal or boot-loader" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.line);
        SimDevice::reset();
        std::string error;
        // The plug line and an empty line come first, so the bad line is numbered 3; empty lines
        // count in the numbering.
        EXPECT_EQ (SimDevice::loadScenario (std::string ("plug\n\n") + c.line + "\n", error), -1);
        EXPECT_NE (error.find ("line 3: "), std::string::npos) << error;
        EXPECT_NE (error.find (c.message), std::string::npos) << error;

        advance (100);
        // Even after time passes, nothing from the text has run.
        EXPECT_FALSE (SimDevice::isPlugged());      // the good line before it did not run either
    }
}

TEST_F (DeviceTest, TheScenarioFileIsReadByTheFirstInit)
{
    const std::string path = ::testing::TempDir() + "olvo_sim_scenario.txt";
    // The temporary stream closes at the end of the statement, so the file is complete before
    // hid_init reads it.
    std::ofstream (path) << "identity serial=FROM-FILE\nplug\n";
    ::setenv ("OLVO_SIM_SCENARIO", path.c_str(), 1);

    hid_init();
    SimDevice::setSerial ("CHANGED");
    hid_init();                                     // only the first init reads it
    EXPECT_TRUE (SimDevice::isPlugged());
    // Opening by the changed serial succeeds, so the second init did not load the file's serial
    // again.
    auto* dev = hid_open (0x0D60, 0xC000, L"CHANGED");
    EXPECT_NE (dev, nullptr);
    hid_close (dev);

    // A bad file is reported on stderr and not loaded.
    std::ofstream (path) << "plug\nwobble\n";
    // After reset() the next hid_init reads the file again, as the stderr report below shows.
    SimDevice::reset();
    ::testing::internal::CaptureStderr();
    hid_init();
    const auto output = ::testing::internal::GetCapturedStderr();
    EXPECT_NE (output.find ("line 2: unknown command 'wobble'"), std::string::npos) << output;
    EXPECT_FALSE (SimDevice::isPlugged());

    ::unsetenv ("OLVO_SIM_SCENARIO");
    std::remove (path.c_str());
}

// Another process (the real program under test) runs the device: the state file shows what the host did to it.
TEST_F (DeviceTest, TheStateFileFollowsWhatTheHostWrites)
{
    // The process id keeps concurrent test processes off each other's file, and removing it first
    // stops a file left from an earlier run from passing the checks.
    const std::string path = ::testing::TempDir() + "olvo-sim-state-" + std::to_string (::getpid()) + ".txt";
    std::remove (path.c_str());
    const auto stateFile = [&]
    {
        std::ifstream in (path);
        return std::string ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
    };

    std::string error;
    ASSERT_EQ (SimDevice::loadScenario ("state-file " + path + "\nidentity serial=ST-1 version=1.4.2\nplug\n", error), 3)
        << error;
    auto* dev = openNormal();
    ASSERT_NE (dev, nullptr);

    const auto before = stateFile();
    EXPECT_NE (before.find ("plugged 1\nmode normal\nversion 1.4.2\nserial ST-1\nsettings 00 00"), std::string::npos)
        << before;
    EXPECT_NE (before.find ("slot 5 code=0 version=0.0 name=\n"), std::string::npos) << before;
    // The 16 characters after 'slot-blocks 2 ', which is 14 characters long, are slot 2's block
    // hash while still erased; slot 1, left untouched, is expected to keep the same hash.
    const auto erasedHash = before.substr (before.find ("slot-blocks 2 ") + 14, 16);

    const uint8_t name[32] = { 'C', 'a', 'l', 'm' };
    // Command 10 fills slot 4: the name 'Calm' from byte 2 over 32 bytes, code 12 as a big-endian
    // word at 34, and version 1.2 in bytes 38 and 39.
    send (dev, Request (10).at (1, 4).data (2, name, 32).u32be (34, 12).at (38, 1).at (39, 2));
    send (dev, Request (1).at (1, 7).at (2, 0x1e));
    // 64 + 2 × 32 + 5 = 133, the sixth block of the run from 128, which changes slot 2's hash and
    // not slot 1's.
    writeBlock (dev, 64 + 2 * 32 + 5, patternBlock (3));

    const auto after = stateFile();
    EXPECT_NE (after.find ("settings 07 1e 00"), std::string::npos) << after;
    EXPECT_NE (after.find ("slot 4 code=12 version=1.2 name=Calm\n"), std::string::npos) << after;
    EXPECT_NE (after.find ("slot-blocks 1 " + erasedHash), std::string::npos) << after;
    EXPECT_EQ (after.find ("slot-blocks 2 " + erasedHash), std::string::npos) << "block written, hash unchanged";

    SimDevice::unplug();
    // rfind from position 0 matches only at the start, so the file must begin with the unplugged
    // line.
    EXPECT_EQ (stateFile().rfind ("plugged 0\n", 0), 0u);
    hid_close (dev);
    std::remove (path.c_str());
}

TEST_F (DeviceTest, APlugFileIsFollowedOnlyWhenItChanges)
{
    const std::string path = ::testing::TempDir() + "olvo-sim-plug-" + std::to_string (::getpid());
    std::remove (path.c_str());

    std::string error;
    ASSERT_EQ (SimDevice::loadScenario ("plug-file " + path + "\n", error), 1) << error;
    EXPECT_FALSE (SimDevice::isPlugged());

    std::ofstream (path).put ('1');
    // The file is looked at as sim time passes; 50 ms is enough for its new content to be seen.
    advance (50);
    EXPECT_TRUE (SimDevice::isPlugged());

    SimDevice::unplug();        // the device's own going stands while the file stays
    advance (50);
    EXPECT_FALSE (SimDevice::isPlugged());

    // Removing the file is a change, but the device is already out. Writing the file again is a
    // second change and plugs the device in.
    std::remove (path.c_str());
    advance (50);
    EXPECT_FALSE (SimDevice::isPlugged());
    std::ofstream (path).put ('1');
    advance (50);
    EXPECT_TRUE (SimDevice::isPlugged());

    std::remove (path.c_str());
    advance (50);
    EXPECT_FALSE (SimDevice::isPlugged());
}

} // namespace olvo::sim::test
