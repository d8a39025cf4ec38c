// Faults that last for as long as the device stays plugged in, against a server that keeps sending the file they
// meet: the device's flash sees that file at most as often as it is tried, then no more writes at all, however many
// polls follow; plugging the device in again, or another file from the server, gets the tries once more; the user
// is told, and the rest of the device stays the user's.

#include "TickWithServer.h"

#include <functional>

using namespace olvo;
using namespace olvo::test::withserver;

namespace
{
    constexpr int firmwareFirstBlock = 32;

    const juce::String programMessage ("Program download has failed after 3 attempts.  "
                                       "Please disconnect and reconnect your device to try again.");
    const juce::String firmwareMessage ("Firmware download has failed after 10 attempts.  "
                                        "Please disconnect and reconnect your device to try again.");

    int countCommands (const std::function<bool (const sim::SimCommand&)>& which)
    {
        int n = 0;
        for (auto& c : featureCommands())
            n += which (c) ? 1 : 0;
        return n;
    }

    /** Commands that write the device's flash or restart it: block writes (and their resets), slot entries,
        code-bank switches; counted by the device, whose count is never trimmed as its command log is. */
    int flashWrites()
    {
        const auto counted = SimDevice::counters().commands;
        return counted[wire::cmdSetBlockAddress] + counted[wire::cmdSetFilename] + counted[wire::cmdSetCodeBank];
    }

    /** Block writes started at one block. */
    int writesOfBlock (int block)
    {
        return countCommands ([block] (const sim::SimCommand& c)
        {
            return c.code == wire::cmdSetBlockAddress && c.bytes[1] == block;
        });
    }

    /** Block writes started at the first block of any slot. */
    int slotFileStarts()
    {
        int n = 0;
        for (int s = 0; s < 6; ++s)
            n += writesOfBlock (64 + 32 * s);
        return n;
    }

    /** Syncs that blanked the slot entries before writing slot files (a sync that starts with slot 0's file blanks
        them once more after it). */
    int slotBlankings()
    {
        return countCommands ([] (const sim::SimCommand& c)
        {
            return c.code == wire::cmdSetFilename && c.bytes[1] == 0
                   && std::all_of (c.bytes.begin() + 2, c.bytes.begin() + 40, [] (uint8_t b) { return b == 0; });
        });
    }

    /** The device's entries say it holds what the server wants in every slot but one. */
    void deviceHoldsAllBut (const sim::Scenario& scenario, int slotLeft)
    {
        for (int s = 0; s < 6; ++s)
        {
            if (s == slotLeft)
                continue;

            for (auto& p : scenario.programs)
            {
                if (p.code != scenario.wantedSlotCodes[(size_t) s])
                    continue;

                sim::SimSlotEntry entry;
                std::memcpy (entry.name.data(), p.name.toRawUTF8(), std::min<size_t> (32, p.name.getNumBytesAsUTF8()));
                entry.code = (uint32_t) p.code;
                entry.major = (uint8_t) p.versionMajor;
                entry.minor = (uint8_t) p.versionMinor;
                SimDevice::setSlotEntry (s, entry);
            }
        }
    }

    struct FaultCase
    {
        const char* name;
        const char* what;
        std::function<void (sim::Scenario&)> serve;     ///< what the server wants on the device
        std::function<void()> fault;                    ///< the device's fault, for good
        std::function<int()> tries;                     ///< how the device sees one try of the file
        int triesPerPlugIn;
        std::function<void (sim::Scenario&)> anotherFile;
        int triesOfAnotherFile;
        juce::String message;                           ///< what the user is told meanwhile
        bool runsItsFirmware;                           ///< after the give-up; otherwise its boot loader
    };

    class PersistentFault : public TickWithServer
    {
    protected:
        /** Waits until the device's flash has seen no write for half a minute of polls, then checks a further
            minute in which it must see none: the tries counted by then, what the user is told, the polls made. */
        void expectSettled (const FaultCase& c, int expectedTries)
        {
            int before = -1;
            for (int step = 0; step < 60 && flashWrites() != before; ++step)
            {
                before = flashWrites();
                waitVirtual (olvo::nowMs() + 30 * 1000);
            }
            ASSERT_EQ (flashWrites(), before) << "the device's flash is still written after 30 minutes";

            const auto requestsBefore = seen().size();
            waitVirtual (olvo::nowMs() + 60 * 1000);
            waitUpToDate();

            EXPECT_EQ (flashWrites(), before) << "written again over a minute of polls";
            EXPECT_EQ (c.tries(), expectedTries);
            EXPECT_EQ (engine->writeFailureMessage.get(), c.message);
            EXPECT_EQ (engine->serverMessage.get(), "") << "the server said nothing";

            // Polls on the schedule only: no confirmations of syncs that wrote nothing, no retries.
            const auto all = seen();
            int timed = 0, others = 0;
            for (size_t i = requestsBefore; i < all.size(); ++i)
                (all[i].timed() ? timed : others) += 1;
            EXPECT_GE (timed, 10);
            EXPECT_EQ (others, 0);
        }

        /** New usage-log entries on the device reach the server, although the syncs of such replies confirm
            nothing else. */
        bool newLogEntriesReachTheServer()
        {
            constexpr uint32_t stopAt = 0x70000000u | 900u;
            SimDevice::setLogWords ({ 0xEE000000u, 0x10000000u | 500u, stopAt });

            return test::waitUntil ([this]
            {
                for (const auto& request : seen())
                    if (auto* logs = request.json["logs"].getDynamicObject())
                        for (const auto& entry : logs->getProperties())
                            if ((int) entry.value["rtc"] == 900 && entry.value["type"].toString() == "Stop")
                                return true;
                return false;
            });
        }

        /** Changes a level and saves it, as the window does between syncs; true once the device's record has it. */
        bool levelReachesTheDevice()
        {
            const int level = SimDevice::settings()[17] == 7 ? 8 : 7;
            auto changed = std::make_shared<std::atomic<bool>> (false);
            hooked->onTick ([this, changed, level]
            {
                if (! *changed && engine->status == SyncStatus::upToDate && engine->syncStep == 0)
                {
                    engine->setBrightness (0, level);
                    if (engine->levelChanged[0])
                    {
                        engine->requestSave();
                        *changed = true;
                    }
                }
            });

            const bool reached = test::waitUntil ([level] { return SimDevice::settings()[17] == level; });
            hooked->onTick ({});
            if (! reached)
                return false;

            waitVirtual (olvo::nowMs() + 30 * 1000);
            waitUpToDate();
            return SimDevice::settings()[17] == level;
        }
    };

    void newFirmware (sim::Scenario& s) { s.wantedFirmware = { 1, 3, 0 }; }
    void newerFirmware (sim::Scenario& s) { s.wantedFirmware = { 1, 3, 1 }; }
    int firmwareTries() { return writesOfBlock (firmwareFirstBlock); }
    void anotherProgram (sim::Scenario& s) { s.wantedSlotCodes[2] = 77; }

    const FaultCase faultCases[] {
        { "WornFirmwareBlock", "a firmware block refused on every write", newFirmware,
          [] { SimDevice::failChecksumAlways (firmwareFirstBlock + 8); }, firmwareTries, 11, newerFirmware, 11,
          firmwareMessage, false },
        { "FirmwareThatNeverStarts", "firmware that goes in whole but never starts", newFirmware,
          [] { SimDevice::failCodeSwap (true); }, firmwareTries, 11, newerFirmware, 11, firmwareMessage, false },
        // The device comes back after the engine has stopped waiting for it: its absence is the restart the engine
        // asked for, not the user pulling it out.
        { "FirmwareThatNeverStartsAndComesBackLate", "firmware that never starts, the device back after 25 s",
          newFirmware,
          []
          {
              SimDevice::failCodeSwap (true);
              SimDevice::setRestartDelays (50, 25000);
          },
          firmwareTries, 11, newerFirmware, 11, firmwareMessage, false },
        // Each file goes in once; only reading its entry back fails.
        { "UnreadableSlotTable", "a slot table that never answers", {},
          [] { SimDevice::neverAnswer (wire::cmdGetFilename, true); }, slotFileStarts, 6, anotherProgram, 1, "",
          true },
        // Each try of a file starts its first block four times.
        { "BusyBlocks", "slot blocks that never finish", {},
          [] { SimDevice::neverFinishBlocks (true); }, slotFileStarts, 6 * 3 * 4, anotherProgram, 3 * 4,
          programMessage, true },
        // Refused before the device is written: each try is a sync that blanks the slot entries.
        { "ProgramTheEngineRefuses", "a program whose version the slot table cannot hold",
          [] (sim::Scenario& s)
          {
              s.programs.push_back ({ 78, "Too new", 300, 0 });
              s.wantedSlotCodes[2] = 78;
              deviceHoldsAllBut (s, 2);
          },
          {}, slotBlankings, 3,
          [] (sim::Scenario& s)
          {
              s.programs.push_back ({ 79, "Newer still", 301, 0 });
              s.wantedSlotCodes[2] = 79;
          },
          3, programMessage, true },
    };

    void PrintTo (const FaultCase& c, std::ostream* os) { *os << c.name; }

    class PersistentFaultCase : public PersistentFault, public ::testing::WithParamInterface<FaultCase> {};
}

TEST_P (PersistentFaultCase, AFileIsTriedAsOftenAsItsBoundPerPlugInAndTheRestOfTheDeviceStaysTheUsers)
{
    const auto& c = GetParam();
    SCOPED_TRACE (c.what);

    scenario = LocalWebApi::defaultScenario();
    scenario.polling = { 5, 20, 100000, 0, 0 };
    if (c.serve)
        c.serve (scenario);
    api->setScenario (scenario);

    SimDevice::setFirmwareVersion (1, 2, 0);
    if (c.fault)
        c.fault();
    SimDevice::plug();
    startEngine (api->url());

    expectSettled (c, c.triesPerPlugIn);
    const uint32_t plugIn = engine->plugInCount;
    EXPECT_EQ (SimDevice::inBootLoader(), ! c.runsItsFirmware);
    if (c.runsItsFirmware)
    {
        EXPECT_TRUE (levelReachesTheDevice()) << "a level change never reached the device";

        // While the server keeps sending a file given up, its replies make syncs: their confirmations carry the
        // log as ever. (A server that answers "nochange" is sent the log with the next sync, as for any device.)
        if (c.message.isNotEmpty())
        {
            EXPECT_TRUE (newLogEntriesReachTheServer()) << "the usage log stopped reaching the server";
        }
    }

    {
        SCOPED_TRACE ("plugged in again");
        SimDevice::unplug();
        ASSERT_TRUE (test::waitUntil ([this] { return engine->status == SyncStatus::noDevice; }));
        waitTicks (2);
        EXPECT_EQ (engine->writeFailureMessage.get(), "") << "the message went with the device";
        SimDevice::plug();
        expectSettled (c, 2 * c.triesPerPlugIn);
        EXPECT_EQ (engine->plugInCount, plugIn + 1);
    }

    {
        SCOPED_TRACE ("another file from the server");
        c.anotherFile (scenario);
        api->setScenario (scenario);
        expectSettled (c, 2 * c.triesPerPlugIn + c.triesOfAnotherFile);
        EXPECT_EQ (engine->plugInCount, plugIn + 1) << "the same plug-in";
    }
}

INSTANTIATE_TEST_SUITE_P (Faults, PersistentFaultCase, ::testing::ValuesIn (faultCases),
                          [] (const auto& test) { return std::string (test.param.name); });
