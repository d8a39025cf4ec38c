/*
 * Simulates a USB HID device behind hidapi-style calls for tests, all against one process-wide
 * model. Feature reports carry commands: each is checked, logged, then dispatched by
 * handleCommand, and replies are copied into the queue of every live handle, where read takes
 * them. Tests can arm faults that shape those replies: dropped, short, stray, held back by reads
 * or by time. Block writes stage chunks, sum them against a checksum and finish at once, after a
 * number of status reads or after a delay. Code-bank switches schedule a detach and a reattach,
 * and advance fires these in time order with scenario steps and plug-file changes, all measured by
 * now(). LockedDevice serialises access under a mutex, advances the model on each lock and writes
 * the state file when it lets go.
 */
#include "DeviceModel.h"
#include "sim/FirmwareImage.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace olvo::sim::detail
{

namespace
{
    // logCommand drops the oldest entry once the log grows past this, so only the most recent
    // 65536 commands are kept.
    constexpr size_t commandLogLimit = 65536;
    // violation() counts every breach in violationTotal but keeps the text of only the first 1000.
    constexpr size_t violationLimit = 1000;

    // Bytes 12 34 56 78 read as 0x12345678. Block checksums and slot codes travel big-endian,
    // while log words, UID words and the words summed for a block checksum are little-endian.
    uint32_t getU32BE (const uint8_t* p)  { return ((uint32_t) p[0] << 24) | ((uint32_t) p[1] << 16) | ((uint32_t) p[2] << 8) | p[3]; }
    uint32_t getU32LE (const uint8_t* p)  { return p[0] | ((uint32_t) p[1] << 8) | ((uint32_t) p[2] << 16) | ((uint32_t) p[3] << 24); }
    void putU32BE (uint8_t* p, uint32_t v) { p[0] = (uint8_t) (v >> 24); p[1] = (uint8_t) (v >> 16); p[2] = (uint8_t) (v >> 8); p[3] = (uint8_t) v; }
    void putU32LE (uint8_t* p, uint32_t v) { p[0] = (uint8_t) v; p[1] = (uint8_t) (v >> 8); p[2] = (uint8_t) (v >> 16); p[3] = (uint8_t) (v >> 24); }
    void putU16LE (uint8_t* p, uint16_t v) { p[0] = (uint8_t) v; p[1] = (uint8_t) (v >> 8); }

    // Rounds towards negative infinity where C++ division truncates: floorDiv (-1, 1000) is -1,
    // not 0. A clock read 1 ms before rtcSetAtMs therefore shows one second earlier rather than
    // the same second.
    int64_t floorDiv (int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0); }

    // hid_error texts: static, so the pointer stays valid for ever.
    constexpr const wchar_t* errorNone       = L"Success";
    constexpr const wchar_t* errorGone       = L"Device disconnected";
    constexpr const wchar_t* errorNotFound   = L"No such device";
    constexpr const wchar_t* errorRefused    = L"Failed to open a device with path 'sim:olvo': Permission denied";
    constexpr const wchar_t* errorReportId   = L"Report id must be 0";
    constexpr const wchar_t* errorLength     = L"Report too short";
    constexpr const wchar_t* errorBadHandle  = L"Unknown device handle";
}

//==============================================================================
DeviceModel::DeviceModel()
{
    // The constructor and later resets share one path, so a fresh model and a reset one start in
    // the same state.
    reset();
}

DeviceModel::~DeviceModel()
{
    // Frees handles that were never passed to hid_close, including those made dead by a generation
    // bump.
    for (auto* dev : handles)
        delete dev;
}

void DeviceModel::reset()
{
    plugged = false;
    ++generation;       // handles still open are gone, but stay registered for hid_close
    globalError = errorNone;
    restart = {};
    // A code-bank switch detaches 50 ms after it is asked for, and attaches 300 ms after that.
    detachDelayMs = 50;
    attachDelayMs = 300;

    serial = "OLVO-SIM-0001";
    uid = { 0x12AB, 0, 0xFFFFFFFF, 1 };
    version = { 1, 2, 0 };
    bootMode = false;
    battery1 = battery2 = 61000;        // about 4.0 V
    batteryRef = 0;
    chargeState = 0;
    rtcSeconds = 0;
    // deviceClock counts up from 0 starting now.
    rtcSetAtMs = now();
    logWords.clear();
    settings.fill (0);
    slots = {};
    // Every block starts erased (all 0xFF), the same value block() returns for a number out of
    // range.
    flash.assign (wire::blockCount, {});
    for (auto& b : flash)
        b.fill (0xFF);

    dropBlockWrite();
    blockState = wire::blockFinished;
    addressAttempts.clear();
    firmwareBlocksWritten.clear();

    openRefused = false;
    unplugAfter = 0;
    unplugAfterBlockNumber = -1;
    unplugOnCode = 0;
    checksumFaults.clear();
    wornBlocks.clear();
    slowReads = slowMs = 0;
    blocksNeverFinish = false;
    codeSwapFails = false;
    unanswered.clear();
    strayPending = false;
    lateReplies.clear();
    shortReplies.clear();
    replyDelays.clear();
    answerFilter = nullptr;

    commands.clear();
    violationLines.clear();
    violationTotal = 0;
    callCounters = {};

    // The next hidInit loads the scenario named by OLVO_SIM_SCENARIO, once until the next reset.
    scenarioArmed = true;
    scheduled.clear();
    stateFile.clear();
    stateChanged = false;
    plugFile.clear();
    plugFileExisted = false;
}

int64_t DeviceModel::now() const
{
    // A clock set by setClock takes priority. The steady clock's epoch is arbitrary, so only
    // differences between readings carry meaning.
    if (clock)
        return clock();

    return std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now().time_since_epoch()).count();
}

void DeviceModel::setClock (std::function<int64_t()> nowMs)
{
    // Everything pending keeps its distance from "now", so a new clock with another epoch moves nothing.
    const auto before = now();
    clock = std::move (nowMs);
    // Example: the old clock reads 5000 and the new one 100, so shift is -4900. An attach due at
    // 5300 moves to 400 and stays 300 ms ahead.
    const auto shift = now() - before;

    rtcSetAtMs += shift;
    restart.detachAt += shift;
    restart.attachAt += shift;
    completionAt += shift;

    for (auto& step : scheduled)
        step.atMs += shift;
}

void DeviceModel::advance()
{
    const auto t = now();

    // A test in another process plugs the device in by creating the file and pulls it out by removing it.
    if (! plugFile.empty() && t >= nextPlugFileCheckMs)
    {
        // The file is polled at most once per interval. plugFileExisted starts false, so a file
        // already present at the first check plugs the device in.
        nextPlugFileCheckMs = t + plugFileCheckIntervalMs;
        const bool exists = access (plugFile.c_str(), F_OK) == 0;

        if (exists != plugFileExisted)
        {
            plugFileExisted = exists;
            exists ? plug() : unplug();
        }
    }

    // Restart steps and scenario lines in time order, since a scenario line may unplug a restarting device.
    for (;;)
    {
        // The loop runs until nothing is due, because each action can make another due. Example:
        // at t = 1000 with detachAt 900 and attachAt 950, one advance both detaches and attaches.
        const bool restartDue = restart.active && t >= (restart.detached ? restart.attachAt : restart.detachAt);
        const auto restartAt = restart.detached ? restart.attachAt : restart.detachAt;
        const bool stepDue = ! scheduled.empty() && t >= scheduled.front().atMs;

        // On equal times the restart step goes before the scenario step.
        if (restartDue && (! stepDue || restartAt <= scheduled.front().atMs))
        {
            if (restart.detached)
                attachAfterRestart();
            else
                detachForRestart();
        }
        else if (stepDue)
        {
            // The step leaves the list before it is applied, so a step that changes scheduled does
            // not act on a moved element.
            auto step = std::move (scheduled.front());
            scheduled.erase (scheduled.begin());
            step.apply (*this);
        }
        else
        {
            break;
        }
    }

    // Completion counted in status reads shows at a status read; completion by time alone shows whenever it is due.
    if (completing && ! completionNever && ! completionCountsReads && t >= completionAt)
        finishBlock();
}

//==============================================================================
void DeviceModel::unplug()
{
    // Unplugging twice does nothing, so generation is not bumped a second time.
    if (! plugged)
        return;

    // Losing power during a restart: the switch was already asked for, so the device comes back in the new mode.
    if (restart.active)
    {
        // Both halves of the restart happen at once, so the device is already in its target mode
        // when it is plugged in again.
        if (! restart.detached)
            detachForRestart();

        attachAfterRestart();
    }

    plugged = false;
    // A pending "unplug after N sends" does not carry over to the next plug.
    unplugAfter = 0;
    goneForGood();
    noteChange();
}

void DeviceModel::setRestartDelays (int detachMs, int attachMs)
{
    // Negative delays count as 0; with both at 0 the whole restart happens at the next advance.
    detachDelayMs = std::max (0, detachMs);
    attachDelayMs = std::max (0, attachMs);
}

void DeviceModel::setFirmwareVersion (int major, int minor, int tertiary)
{
    // Masked to the widths identityReply sends: one byte each for major and minor, two for
    // tertiary (300 for minor becomes 44).
    version = { major & 0xFF, minor & 0xFF, tertiary & 0xFFFF };
    noteChange();
}

void DeviceModel::setBootLoaderMode (bool bootLoader)
{
    // Any restart under way is cancelled and the mode changes directly. enterMode does not bump
    // generation, so open handles stay usable.
    restart = {};
    enterMode (bootLoader, version);
}

void DeviceModel::setDeviceClock (int32_t seconds)
{
    rtcSeconds = seconds;
    rtcSetAtMs = now();
}

int32_t DeviceModel::deviceClock() const
{
    // Adds the whole seconds elapsed to rtcSeconds, wrapping through 32 bits instead of
    // overflowing. Example: rtcSeconds 10 set at 2000 ms and read at 4500 ms gives 12.
    return (int32_t) (uint32_t) ((int64_t) rtcSeconds + floorDiv (now() - rtcSetAtMs, 1000));
}

void DeviceModel::setSettings (const std::array<uint8_t, 32>& record)
{
    // The two battery-reference bytes are never taken from the record: settingsRecord always
    // writes batteryRef there.
    for (int i = 0; i < wire::settingsSize; ++i)
        if (i != wire::settingsBatteryRefAt && i != wire::settingsBatteryRefAt + 1)
            settings[(size_t) i] = record[(size_t) i];
    noteChange();
}

std::array<uint8_t, 32> DeviceModel::settingsRecord() const
{
    auto record = settings;
    putU16LE (record.data() + wire::settingsBatteryRefAt, batteryRef);
    return record;
}

std::array<uint8_t, 1024> DeviceModel::block (int n) const
{
    if (n < 0 || n >= wire::blockCount)
    {
        std::array<uint8_t, 1024> erased;
        erased.fill (0xFF);
        return erased;
    }

    return flash[(size_t) n];
}

void DeviceModel::setBlock (int n, const std::array<uint8_t, 1024>& data)
{
    // A block number out of range is ignored, yet the state is still marked changed.
    if (n >= 0 && n < wire::blockCount)
        flash[(size_t) n] = data;
    noteChange();
}

SimSlotEntry DeviceModel::slotEntry (int s) const
{
    return s >= 0 && s < wire::slotCount ? slots[(size_t) s] : SimSlotEntry {};
}

void DeviceModel::setSlotEntry (int s, const SimSlotEntry& entry)
{
    if (s >= 0 && s < wire::slotCount)
        slots[(size_t) s] = entry;
    noteChange();
}

void DeviceModel::slowCompletion (int statusReads, int ms)
{
    slowReads = std::max (0, statusReads);
    slowMs = std::max (0, ms);
}

void DeviceModel::shortReplyNext (uint8_t command, int length)
{
    // Applies only to the next reply to that command, since queueReply erases the entry; clamped
    // to 0 through reportSize.
    shortReplies[command] = std::clamp (length, 0, wire::reportSize);
}

void DeviceModel::neverAnswer (uint8_t command, bool on)
{
    // While a command is in the set, queueReply sends nothing for it, and any armed stray, short
    // or late reply keeps waiting.
    if (on)
        unanswered.insert (command);
    else
        unanswered.erase (command);
}

int DeviceModel::loadScenario (const std::string& text, std::string& error)
{
    std::vector<ScenarioStep> steps;

    // On a parse error nothing is scheduled and -1 is returned.
    if (! parseScenario (text, steps, error))
        return -1;

    const auto base = now();

    // Step times are offsets from the moment of loading.
    for (auto& step : steps)
        step.atMs += base;

    scheduled.insert (scheduled.end(), steps.begin(), steps.end());
    // A stable sort merges the new steps with those pending and keeps file order among steps with
    // equal times.
    std::stable_sort (scheduled.begin(), scheduled.end(),
                      [] (const ScenarioStep& a, const ScenarioStep& b) { return a.atMs < b.atMs; });
    // Steps at offset 0 take effect before the call returns.
    advance();
    return (int) steps.size();
}

//==============================================================================
hid_device* DeviceModel::open (unsigned short vendor, unsigned short product, const wchar_t* serialNumber)
{
    // Failures set the error that hid_error (NULL) reports and count the open as refused.
    auto refuse = [this] (const wchar_t* why) -> hid_device*
    {
        globalError = why;
        ++callCounters.refusedOpens;
        return nullptr;
    };

    if (! isPresent())
        return refuse (errorNotFound);

    // As in hid_enumerate, 0 matches any vendor or product.
    if ((vendor != 0 && vendor != currentVendor()) || (product != 0 && product != currentProduct()))
        return refuse (errorNotFound);

    // A requested serial must match the device's exactly, compared after widening each character.
    if (serialNumber != nullptr && std::wstring (serialNumber) != std::wstring (serial.begin(), serial.end()))
        return refuse (errorNotFound);

    // This check comes after the identity checks, so only a matching device reports a permission
    // failure; any other failure reads "No such device".
    if (openRefused)
        return refuse (errorRefused);

    // Each handle is stamped with the current generation and registered, so queueReply delivers to
    // it and close can find it.
    auto* dev = new hid_device;
    dev->generation = generation;
    handles.insert (dev);
    ++callCounters.opens;
    globalError = errorNone;
    return dev;
}

void DeviceModel::close (hid_device* dev)
{
    // Closing an unknown handle frees nothing and is recorded as a breach.
    if (! knows (dev))
    {
        violation ("hid_close on a handle that is not open");
        return;
    }

    handles.erase (dev);
    delete dev;
    ++callCounters.closes;
}

int DeviceModel::hidInit()
{
    ++callCounters.initCalls;

    // Cleared before reading, so a scenario file that is missing or bad is not tried again on
    // later hidInit calls.
    if (scenarioArmed)
    {
        scenarioArmed = false;

        if (const char* path = std::getenv ("OLVO_SIM_SCENARIO"); path != nullptr && *path != 0)
        {
            std::string text, error;

            if (auto* f = std::fopen (path, "rb"))
            {
                char buffer[4096];
                size_t n;

                while ((n = std::fread (buffer, 1, sizeof (buffer), f)) > 0)
                    text.append (buffer, n);

                std::fclose (f);

                // A parse failure is only reported on stderr; hidInit still returns 0.
                if (loadScenario (text, error) < 0)
                    std::fprintf (stderr, "olvo sim: scenario %s: %s (scenario not loaded)\n", path, error.c_str());
            }
            else
            {
                std::fprintf (stderr, "olvo sim: cannot read scenario file %s\n", path);
            }
        }
    }

    return 0;
}

int DeviceModel::hidExit()
{
    ++callCounters.exitCalls;
    return 0;
}

int DeviceModel::setNonBlocking (hid_device* dev, int nonBlock)
{
    if (! isLive (dev))
    {
        dev->lastError = errorGone;
        return -1;
    }

    dev->nonBlocking = nonBlock != 0;
    return 0;
}

int DeviceModel::sendFeatureReport (hid_device* dev, const unsigned char* data, size_t length)
{
    if (! isLive (dev))
    {
        dev->lastError = errorGone;
        return -1;
    }

    // Two bytes is the least that carries a report id and a command code.
    if (data == nullptr || length < 2)
    {
        dev->lastError = errorLength;
        violation ("feature report of " + std::to_string (length) + " bytes");
        return -1;
    }

    if (data[0] != 0)
    {
        dev->lastError = errorReportId;
        violation ("feature report with report id " + std::to_string (data[0]));
        return -1;
    }

    // Any other length is recorded as a breach but still handled.
    if (length != (size_t) wire::bufferSize)
        violation ("feature report of " + std::to_string (length) + " bytes (the device takes 65)");

    // Short reports arrive zero-padded; the device never sees more than its 64 bytes.
    Request request {};
    // The report id is dropped. A short report leaves the rest of the request zero, and bytes past
    // reportSize are ignored.
    std::memcpy (request.data(), data + 1, std::min (length - 1, (size_t) wire::reportSize));

    // Pulled out just as the host sends: the command never arrives and the send fails.
    if (unplugOnCode != 0 && request[0] == unplugOnCode)
    {
        // One-shot: cleared before unplugging, so the next plug does not repeat it.
        unplugOnCode = 0;
        unplug();
        dev->lastError = errorGone;
        return -1;
    }

    dev->lastError = errorNone;
    ++callCounters.featureSends;
    ++callCounters.commands[request[0]];
    // Logged before it is handled, so the log shows the command before anything it causes.
    logCommand (request, false);
    handleCommand (request);

    // Counts down sends that got through. The send that reaches zero is handled and still returns
    // success, and the device is then pulled out.
    if (unplugAfter > 0 && --unplugAfter == 0)
        unplug();

    // The count includes the report id, as the caller passed it.
    return (int) length;
}

int DeviceModel::getFeatureReport (hid_device* dev, unsigned char* data, size_t length)
{
    if (! isLive (dev))
    {
        dev->lastError = errorGone;
        return -1;
    }

    // The buffer must hold at least the report-id byte.
    if (data == nullptr || length < 1)
    {
        dev->lastError = errorLength;
        return -1;
    }

    if (data[0] != 0)
    {
        dev->lastError = errorReportId;
        violation ("status read with report id " + std::to_string (data[0]));
        return -1;
    }

    ++callCounters.statusReads;

    // Example: with slowReads 2 and slowMs 0, the first two status reads show the block busy. The
    // third finishes it and, since the report is built afterwards, already shows the final state.
    if (completing && ! completionNever)
    {
        if (completionReadsLeft > 0)
            --completionReadsLeft;
        else if (now() >= completionAt)
            finishBlock();
    }

    auto report = statusReport();

    if (answerFilter)
    {
        SimAnswer answer;
        answer.isStatusReport = true;
        answer.bytes = report.bytes;
        answerFilter (answer);
        report.bytes = answer.bytes;
        // A filter may rewrite the status bytes or shorten the report.
        report.length = std::clamp (answer.length, 0, wire::reportSize);
    }

    // The count includes the report id, as hidraw's does; an empty report reads as nothing at all.
    if (report.length == 0)
        return 0;

    // Example: a 64-byte report read into a 65-byte buffer returns 65; into a 10-byte buffer it
    // returns 10, with 9 data bytes.
    const auto n = std::min (length, (size_t) report.length + 1);
    data[0] = 0;
    std::memcpy (data + 1, report.bytes.data(), n - 1);
    dev->lastError = errorNone;
    return (int) n;
}

int DeviceModel::writeOutputReport (hid_device* dev, const unsigned char* data, size_t length)
{
    if (! isLive (dev))
    {
        dev->lastError = errorGone;
        return -1;
    }

    if (data == nullptr || length < 1)
    {
        dev->lastError = errorLength;
        return -1;
    }

    Request request {};
    // Output reports are only logged and counted, never handled, and their report id is not
    // checked.
    std::memcpy (request.data(), data + 1, std::min (length - 1, (size_t) wire::reportSize));
    ++callCounters.outputReports;
    logCommand (request, true);
    dev->lastError = errorNone;
    return (int) length;
}

int DeviceModel::read (hid_device* dev, unsigned char* data, size_t length, bool countsAsCall)
{
    if (! isLive (dev))
    {
        dev->queue.clear();
        dev->late.clear();
        dev->lastError = errorGone;
        return -1;
    }

    // A reply delayed in time is readable once its time has come.
    const auto t = now();
    // Replies held by time join the queue before this read takes from it, so a reply that has just
    // come due is read in this same call.
    for (auto it = dev->late.begin(); it != dev->late.end();)
    {
        if (it->readyAtMs >= 0 && t >= it->readyAtMs)
        {
            dev->queue.push_back (it->report);
            it = dev->late.erase (it);
        }
        else
        {
            ++it;
        }
    }

    int result = 0;

    if (! dev->queue.empty())
    {
        const auto report = dev->queue.front();
        dev->queue.pop_front();
        // Truncated to the caller's buffer. Unlike getFeatureReport, no report-id byte is put in
        // front.
        const auto n = std::min (length, (size_t) report.length);

        if (n > 0 && data != nullptr)
            std::memcpy (data, report.bytes.data(), n);

        result = (int) n;
    }

    // A reply held back by reads becomes readable once enough further reads have gone by.
    if (countsAsCall)
    {
        // Replies held by reads count down only after this read has taken its report. With lateBy
        // 1, the next counted read returns nothing and the one after it returns the reply.
        for (auto it = dev->late.begin(); it != dev->late.end();)
        {
            if (it->readyAtMs < 0 && --it->readsLeft <= 0)
            {
                dev->queue.push_back (it->report);
                it = dev->late.erase (it);
            }
            else
            {
                ++it;
            }
        }
    }

    // The queue keeps at most replyQueueLimit reports, dropping the oldest first.
    while (dev->queue.size() > (size_t) wire::replyQueueLimit)
        dev->queue.pop_front();

    dev->lastError = errorNone;
    return result;
}

const wchar_t* DeviceModel::error (const hid_device* dev) const
{
    // A null handle reports the error of the last open or refusal.
    if (dev == nullptr)
        return globalError;

    return knows (dev) ? dev->lastError : errorBadHandle;
}

hid_device_info* DeviceModel::enumerate (unsigned short vendor, unsigned short product) const
{
    if (! isPresent()
        || (vendor != 0 && vendor != currentVendor())
        || (product != 0 && product != currentProduct()))
        return nullptr;

    // One entry whose other fields are value-initialised, next included. The path and serial are
    // allocated with new[].
    auto* info = new hid_device_info {};
    const char path[] = "sim:olvo";
    info->path = new char[sizeof (path)];
    std::memcpy (info->path, path, sizeof (path));
    info->vendor_id = currentVendor();
    info->product_id = currentProduct();
    info->serial_number = new wchar_t[serial.size() + 1];

    for (size_t i = 0; i < serial.size(); ++i)
        info->serial_number[i] = (wchar_t) (unsigned char) serial[i];

    info->serial_number[serial.size()] = 0;
    // Example: normal firmware 1.2.x reports 0x0102. The boot loader reports 0.
    info->release_number = bootMode ? 0 : (unsigned short) (((version[0] & 0xFF) << 8) | (version[1] & 0xFF));
    info->interface_number = 0;
    info->bus_type = HID_API_BUS_USB;
    return info;
}

//==============================================================================
void DeviceModel::handleCommand (const Request& request)
{
    switch (request[0])
    {
        case wire::cmdSettings:
            // In the boot loader a settings command has no effect, and in no mode does it get a
            // reply.
            if (! bootMode)
            {
                std::array<uint8_t, 32> record;
                std::memcpy (record.data(), request.data() + wire::settingsAt, record.size());
                setSettings (record);
            }
            break;

        case wire::cmdGetIds:
            queueReply (wire::cmdGetIds, identityReply());
            break;

        case wire::cmdSetBlockAddress:
            setBlockAddress (request[wire::blockNumberAt], getU32BE (request.data() + wire::blockChecksumAt));
            break;

        case wire::cmdWriteBlockData:
            writeChunk (request);
            break;

        case wire::cmdSetFilename:
        {
            const int slot = request[wire::slotAt];

            // The slot byte cannot be negative, so only the upper bound needs checking.
            if (slot >= wire::slotCount)
            {
                violation ("set_filename for slot " + std::to_string (slot));
                break;
            }

            auto& entry = slots[(size_t) slot];
            std::memcpy (entry.name.data(), request.data() + wire::slotNameAt, entry.name.size());
            entry.code = getU32BE (request.data() + wire::slotCodeAt);
            entry.major = request[wire::slotMajorAt];
            entry.minor = request[wire::slotMinorAt];
            noteChange();
            break;
        }

        case wire::cmdGetFilename:
        {
            const int slot = request[wire::slotAt];

            if (slot >= wire::slotCount)
            {
                violation ("get_filename for slot " + std::to_string (slot));
                break;
            }

            const auto& entry = slots[(size_t) slot];
            Report reply;
            reply.bytes[0] = wire::cmdGetFilename;
            reply.bytes[wire::slotAt] = (uint8_t) slot;
            std::memcpy (reply.bytes.data() + wire::slotNameAt, entry.name.data(), entry.name.size());
            putU32BE (reply.bytes.data() + wire::slotCodeAt, entry.code);
            reply.bytes[wire::slotMajorAt] = entry.major;
            reply.bytes[wire::slotMinorAt] = entry.minor;
            queueReply (wire::cmdGetFilename, reply);
            break;
        }

        case wire::cmdGetLog:
        {
            if (bootMode)
                break;

            const int page = request[wire::logPageAt];
            const size_t first = (size_t) page * wire::logWordsPerPage;
            // A page past the logged words still gets a reply, with a valid-byte count of 0.
            const size_t count = first < logWords.size() ? std::min ((size_t) wire::logWordsPerPage, logWords.size() - first) : 0;

            Report reply;
            reply.bytes[0] = wire::cmdGetLog;
            reply.bytes[wire::logPageAt] = (uint8_t) page;
            // Each log word takes four bytes, so the count is in bytes.
            reply.bytes[wire::logValidBytesAt] = (uint8_t) (count * 4);

            for (size_t i = 0; i < count; ++i)
                putU32LE (reply.bytes.data() + wire::logDataAt + 4 * i, logWords[first + i]);

            queueReply (wire::cmdGetLog, reply);
            break;
        }

        case wire::cmdSetCodeBank:
            setCodeBank (request[wire::codeBankAt]);
            break;

        default:
            break;      // unknown commands are logged and otherwise ignored, as the device does
    }
}

Report DeviceModel::identityReply() const
{
    std::array<uint8_t, wire::reportSize> ids {};
    // The serial is cut at idsSerialSize, and the rest of its field stays zero.
    std::memcpy (ids.data() + wire::idsSerial, serial.data(), std::min (serial.size(), (size_t) wire::idsSerialSize));

    for (int i = 0; i < 4; ++i)
        putU32LE (ids.data() + wire::idsUid + 4 * i, uid[(size_t) i]);

    // The boot loader reports no firmware version.
    const auto shown = bootMode ? std::array<int, 3> {} : version;
    ids[wire::idsMajor] = (uint8_t) shown[0];
    ids[wire::idsMinor] = (uint8_t) shown[1];
    // Tertiary goes big-endian: 258 is sent as 01 02.
    ids[wire::idsTertiary] = (uint8_t) (shown[2] >> 8);
    ids[wire::idsTertiary + 1] = (uint8_t) shown[2];

    Report reply;
    reply.bytes[0] = wire::cmdGetIds;
    // The identity block goes in after the command byte, so every ids offset is one further on in
    // the reply, and its last byte does not fit.
    std::memcpy (reply.bytes.data() + 1, ids.data(), wire::reportSize - 1);
    return reply;
}

Report DeviceModel::statusReport() const
{
    Report r;
    auto* b = r.bytes.data();
    b[wire::statusChargeState] = chargeState;
    putU16LE (b + wire::statusBattery1, battery1);
    // Bank 0 is the boot loader and bank 1 the normal firmware, the same numbering setCodeBank
    // uses.
    b[wire::statusCodeBank] = bootMode ? 0 : 1;
    b[wire::statusBlockProgress] = blockProgress;
    b[wire::statusBlockState] = blockState;
    putU32BE (b + wire::statusClock, (uint32_t) deviceClock());
    putU16LE (b + wire::statusBattery2, battery2);
    const auto record = settingsRecord();
    std::memcpy (b + wire::statusSettings, record.data(), record.size());
    return r;
}

void DeviceModel::queueReply (uint8_t command, Report reply)
{
    // Nothing was sent, so a stray, late or short reply armed for the next one still waits for it.
    if (unanswered.count (command) != 0)
        return;

    if (answerFilter)
    {
        SimAnswer answer;
        answer.command = command;
        answer.bytes = reply.bytes;
        answerFilter (answer);

        // A dropped reply is dropped before any stray, short or late reply armed for it is used,
        // so those keep waiting.
        if (answer.drop)
            return;

        reply.bytes = answer.bytes;
        reply.length = std::clamp (answer.length, 0, wire::reportSize);
    }

    Report stray;
    stray.bytes[0] = strayCode;
    // A stray is consumed by one reply and goes into each queue just ahead of it.
    const bool withStray = strayPending;
    strayPending = false;

    // Short and late settings are one-shot, used by this reply and erased.
    if (auto it = shortReplies.find (command); it != shortReplies.end())
    {
        reply.length = it->second;
        shortReplies.erase (it);
    }

    int lateBy = 0;

    if (auto it = lateReplies.find (command); it != lateReplies.end())
    {
        lateBy = it->second;
        lateReplies.erase (it);
    }

    const auto delay = replyDelays.find (command);
    // A time delay stays in force for every reply to the command and takes priority over a hold by
    // reads; -1 means no time delay.
    const int64_t readyAt = delay != replyDelays.end() && delay->second > 0 ? now() + delay->second : -1;

    // As with hidraw, every open handle gets its own copy of each input report.
    for (auto* dev : handles)
    {
        // Handles made dead by an unplug or restart get nothing.
        if (! isLive (dev))
            continue;

        if (withStray)
            dev->queue.push_back (stray);

        if (readyAt >= 0)
            dev->late.push_back ({ reply, 0, readyAt });
        else if (lateBy > 0)
            dev->late.push_back ({ reply, lateBy });
        else
            dev->queue.push_back (reply);

        while (dev->queue.size() > (size_t) wire::replyQueueLimit)
            dev->queue.pop_front();
    }
}

//==============================================================================
bool DeviceModel::acceptsBlock (int blockNumber) const
{
    // The boot loader writes the firmware and the program slots; the normal firmware never the code it runs.
    if (bootMode)
        return blockNumber >= wire::firmwareFirst && blockNumber < wire::blockCount;

    // The normal firmware accepts only blocks from slotBlocksFirst on, never the firmware region.
    return blockNumber >= wire::slotBlocksFirst && blockNumber < wire::blockCount;
}

void DeviceModel::setBlockAddress (int blockNumber, uint32_t checksum)
{
    // Block 0 cancels any write that is staged or completing, without a breach being recorded.
    if (blockNumber == 0)
    {
        dropBlockWrite();
        return;
    }

    // An unfinished write is recorded as a breach but still replaced by the new one.
    if (stagedBlock >= 0 || completing)
        violation ("block address " + std::to_string (blockNumber) + " while block " + std::to_string (stagedBlock)
                   + " was unfinished (no reset first)");

    dropBlockWrite();
    // Attempts are counted per block from 1, so a checksum fault armed as {block, 2} fails only
    // the second try.
    const int attempt = ++addressAttempts[blockNumber];
    stagedBlock = blockNumber;
    stagedChecksum = checksum;
    staged.fill (0);
    chunksSeen.reset();
    blockState = wire::blockBusy;
    blockProgress = 0;
    stagedFault = checksumFaults.count ({ blockNumber, attempt }) != 0 || wornBlocks.count (blockNumber) != 0;
    // A refused block is still staged and takes its chunks, but finishes with the checksum-fail
    // state and nothing is written.
    stagedRefused = ! acceptsBlock (blockNumber);

    if (stagedRefused)
        violation ("block " + std::to_string (blockNumber) + " written while in the "
                   + (bootMode ? "boot loader" : "normal firmware") + ", which refuses it");
}

void DeviceModel::writeChunk (const Request& request)
{
    const int blockNumber = request[wire::blockNumberAt];
    const int index = request[wire::chunkIndexAt];
    const int length = request[wire::chunkLengthAt];
    const auto where = "chunk " + std::to_string (index) + " of block " + std::to_string (blockNumber);

    if (stagedBlock < 0 || completing)
        return violation (where + " with no block write open");

    if (blockNumber != stagedBlock)
        return violation (where + " while block " + std::to_string (stagedBlock) + " is open");

    if (index >= wire::chunksPerBlock)
        return violation (where + ": no such chunk");

    // Only the last chunk of a block may have a different length.
    const int expected = index == wire::chunksPerBlock - 1 ? wire::lastChunkSize : wire::chunkSize;

    if (length != expected)
        return violation (where + " of " + std::to_string (length) + " bytes (expected " + std::to_string (expected) + ")");

    // A chunk sent again overwrites its data, and progress counts only distinct chunks.
    std::memcpy (staged.data() + wire::chunkSize * index, request.data() + wire::chunkDataAt, (size_t) length);
    chunksSeen.set ((size_t) index);
    blockProgress = (uint8_t) chunksSeen.count();

    if (chunksSeen.all())
        completeBlock();
}

void DeviceModel::completeBlock()
{
    uint32_t sum = 0;

    // A wrapping sum of the block's little-endian 32-bit words.
    for (int i = 0; i < wire::blockSize; i += 4)
        sum += getU32LE (staged.data() + i);

    commitOnFinish = sum == stagedChecksum && ! stagedRefused && ! stagedFault;
    finalState = commitOnFinish ? wire::blockFinished : wire::blockChecksumFail;
    completing = true;
    completionReadsLeft = slowReads;
    completionCountsReads = slowReads > 0;
    completionAt = now() + slowMs;
    completionNever = blocksNeverFinish;

    // With no slowness armed, the block finishes inside the same command; otherwise status reads
    // or advance finish it later.
    if (! completionNever && slowReads == 0 && slowMs == 0)
        finishBlock();
}

void DeviceModel::finishBlock()
{
    if (commitOnFinish)
    {
        flash[(size_t) stagedBlock] = staged;
        noteChange();

        // Firmware blocks written are tracked so detachForRestart can tell whether a whole image
        // arrived.
        if (stagedBlock >= wire::firmwareFirst && stagedBlock <= wire::firmwareLast)
            firmwareBlocksWritten.insert (stagedBlock);

        // Pulled out once the command (or status read) that finished this block has been answered.
        if (stagedBlock == unplugAfterBlockNumber)
        {
            unplugAfterBlockNumber = -1;
            // When the block finished within a send, the countdown at the end of that send unplugs
            // at once; when a status read or advance finished it, the next send does.
            unplugAfter = 1;
        }
    }

    blockState = finalState;
    stagedBlock = -1;
    completing = false;
    completionNever = false;
    commitOnFinish = false;
}

void DeviceModel::dropBlockWrite()
{
    // Only the progress state is cleared. The staged bytes are left, and setBlockAddress
    // overwrites them.
    stagedBlock = -1;
    completing = false;
    completionNever = false;
    commitOnFinish = false;
    chunksSeen.reset();
    blockState = wire::blockFinished;
    blockProgress = 0;
}

//==============================================================================
void DeviceModel::setCodeBank (int bank)
{
    // No switch is accepted while a restart is under way, nor a switch to the bank already
    // running.
    if (restart.active)
        return;

    const bool towardsBoot = bank == 0 && ! bootMode;
    const bool towardsNormal = bank == 1 && bootMode;

    if (! towardsBoot && ! towardsNormal)
        return;

    restart = {};
    restart.active = true;
    restart.towardsNormal = towardsNormal;
    // Example: with now() at 1000 and the default delays, detach is due at 1050 and attach at
    // 1350.
    restart.detachAt = now() + detachDelayMs;
    restart.attachAt = restart.detachAt + attachDelayMs;
}

bool DeviceModel::firmwareImageComplete (std::array<int, 3>& imageVersion) const
{
    // Every firmware block must have been written since the boot loader was last entered, which is
    // when the set is cleared.
    if (firmwareBlocksWritten.size() != (size_t) (wire::firmwareLast - wire::firmwareFirst + 1))
        return false;

    return FirmwareImageHeader::read (flash[(size_t) wire::firmwareFirst].data(),
                                      imageVersion[0], imageVersion[1], imageVersion[2]);
}

void DeviceModel::detachForRestart()
{
    // The boot loader starts the new image only when all of it arrived and it carries a valid header, and, with the
    // swap fault on, not even then: like new firmware that does not boot, which the boot loader falls back from.
    restart.targetBoot = true;
    // The default outcome: back to the boot loader, keeping the current version.
    restart.targetVersion = version;

    if (restart.towardsNormal && ! codeSwapFails)
    {
        std::array<int, 3> imageVersion {};

        if (firmwareImageComplete (imageVersion))
        {
            restart.targetBoot = false;
            restart.targetVersion = imageVersion;
        }
    }

    restart.detached = true;
    // The device vanishes: open handles turn dead and lose their pending replies.
    goneForGood();
}

void DeviceModel::attachAfterRestart()
{
    restart.active = false;
    restart.detached = false;
    enterMode (restart.targetBoot, restart.targetVersion);

    // Counts every restart that lands in the boot loader, fallbacks included.
    if (restart.targetBoot)
        ++callCounters.bootLoaderRestarts;
}

void DeviceModel::enterMode (bool bootLoader, std::array<int, 3> newVersion)
{
    bootMode = bootLoader;
    version = newVersion;
    noteChange();

    // A fresh boot-loader session has to rewrite the whole image before a switch can succeed.
    if (bootLoader)
        firmwareBlocksWritten.clear();
}

void DeviceModel::goneForGood()
{
    // Handles stay registered so hid_close still works on them; only their queues are emptied.
    ++generation;
    dropBlockWrite();

    for (auto* dev : handles)
    {
        dev->queue.clear();
        dev->late.clear();
    }
}

//==============================================================================
void DeviceModel::violation (const std::string& what)
{
    ++violationTotal;

    if (violationLines.size() < violationLimit)
        violationLines.push_back (what);
}

void DeviceModel::logCommand (const Request& request, bool isOutput)
{
    SimCommand c;
    c.code = request[0];
    c.bytes = request;
    // The time is taken from now(), so a test clock set with setClock also stamps the log.
    c.timeMs = now();
    c.isOutputReport = isOutput;
    commands.push_back (c);

    if (commands.size() > commandLogLimit)
        commands.pop_front();
}

//==============================================================================
namespace
{
    /** FNV-1a, 64 bits: enough to tell a test whether a region holds the bytes it expects. */
    uint64_t fnv1a64 (const std::vector<std::array<uint8_t, wire::blockSize>>& flash, int first, int count)
    {
        // The standard FNV-1a 64-bit offset basis and prime, so equal regions always give equal
        // hashes.
        uint64_t hash = 0xcbf29ce484222325ull;

        for (int b = first; b < first + count; ++b)
            for (auto byte : flash[(size_t) b])
                hash = (hash ^ byte) * 0x100000001b3ull;

        return hash;
    }
}

void DeviceModel::writeStateIfChanged()
{
    // A write happens only when a state file is set and something has changed since the last
    // write.
    if (stateFile.empty() || ! stateChanged)
        return;

    // Cleared before writing, so if the file cannot be opened the write is not tried again until
    // the next change.
    stateChanged = false;

    // Written beside the file and renamed over it, so that a reader never sees half of it.
    const auto temporary = stateFile + ".new";
    FILE* out = std::fopen (temporary.c_str(), "w");

    if (out == nullptr)
        return;

    std::fprintf (out, "plugged %d\nmode %s\nversion %d.%d.%d\nserial %s\nsettings",
                  plugged ? 1 : 0, bootMode ? "boot-loader" : "normal", version[0], version[1], version[2],
                  serial.c_str());

    for (auto byte : settingsRecord())
        std::fprintf (out, " %02x", byte);

    std::fprintf (out, "\n");

    for (int s = 0; s < wire::slotCount; ++s)
    {
        const auto& entry = slots[(size_t) s];
        // The name ends at its first NUL byte, or fills the whole field if it has none.
        const auto nameLength = std::find (entry.name.begin(), entry.name.end(), 0) - entry.name.begin();
        std::fprintf (out, "slot %d code=%u version=%d.%d name=%.*s\n", s, entry.code, entry.major, entry.minor,
                      (int) nameLength, (const char*) entry.name.data());
    }

    // Slot s's region starts at slotBlocksFirst + s * regionBlocks and is as long as the firmware
    // region.
    constexpr int regionBlocks = wire::firmwareLast - wire::firmwareFirst + 1;
    std::fprintf (out, "firmware-blocks %016llx\n",
                  (unsigned long long) fnv1a64 (flash, wire::firmwareFirst, regionBlocks));

    for (int s = 0; s < wire::slotCount; ++s)
        std::fprintf (out, "slot-blocks %d %016llx\n", s,
                      (unsigned long long) fnv1a64 (flash, wire::slotBlocksFirst + s * regionBlocks, regionBlocks));

    std::fclose (out);
    // rename replaces the old file in one step.
    std::rename (temporary.c_str(), stateFile.c_str());
}

//==============================================================================
namespace
{
    std::mutex& deviceMutex()
    {
        // Function-local statics are built on first use, and their first construction is
        // thread-safe.
        static std::mutex m;
        return m;
    }

    DeviceModel& theDevice()
    {
        static DeviceModel device;
        return device;
    }
}

LockedDevice::LockedDevice()
    : lock (deviceMutex()), model (theDevice())
{
    // Time-driven events are applied before the caller sees the model.
    model.advance();
}

LockedDevice::~LockedDevice()
{
    // A guard that has let go of the lock writes nothing, since another thread may hold the model.
    if (lock.owns_lock())
        model.writeStateIfChanged();
}

void LockedDevice::relock()
{
    lock.lock();
    // Advances again, because time has passed while the lock was released.
    model.advance();
}

} // namespace olvo::sim::detail
