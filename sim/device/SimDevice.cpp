/*
 * Defines each static SimDevice member as a single forward to the member of the same name on the
 * device model, reached through a temporary detail::LockedDevice made anew for every call. The
 * temporary lives until the end of the full expression, so each object covers exactly one
 * forwarded call. Two SimDevice calls in a row are therefore two separate accesses, and another
 * thread may act on the device between them. Nothing here keeps state of its own, and no member
 * checks or changes its arguments before passing them on.
 */
#include "DeviceModel.h"

namespace olvo::sim
{

using detail::LockedDevice;

//==============================================================================
void SimDevice::reset()                                         { LockedDevice()->reset(); }
// nowMs is this function's own by-value copy, so moving it into the model leaves the caller's
// function object untouched.
void SimDevice::setClock (std::function<int64_t()> nowMs)       { LockedDevice()->setClock (std::move (nowMs)); }
int64_t SimDevice::now()                                        { return LockedDevice()->now(); }

//==============================================================================
void SimDevice::plug()                                          { LockedDevice()->plug(); }
void SimDevice::unplug()                                        { LockedDevice()->unplug(); }
bool SimDevice::isPlugged()                                     { return LockedDevice()->isPlugged(); }
bool SimDevice::isPresent()                                     { return LockedDevice()->isPresent(); }
int SimDevice::openHandleCount()                                { return LockedDevice()->openHandleCount(); }
// Scenario lines such as unplug-after-commands and unplug-after-block call model members of the
// same names through their closures, so a test can arm these either way.
void SimDevice::unplugAfterCommands (int n)                     { LockedDevice()->unplugAfterCommands (n); }
void SimDevice::unplugAfterBlock (int block)                    { LockedDevice()->unplugAfterBlock (block); }
// Scenario.cpp has no command for unplugOnCommand, nor for delayReplies or setAnswerFilter, so
// tests can arm these only through these calls.
void SimDevice::unplugOnCommand (uint8_t code)                  { LockedDevice()->unplugOnCommand (code); }
void SimDevice::refuseOpen (bool shouldRefuse)                  { LockedDevice()->refuseOpen (shouldRefuse); }
void SimDevice::setRestartDelays (int detachMs, int attachMs)   { LockedDevice()->setRestartDelays (detachMs, attachMs); }

//==============================================================================
void SimDevice::setSerial (const std::string& serial)           { LockedDevice()->setSerial (serial); }
void SimDevice::setUid (std::array<uint32_t, 4> uid)            { LockedDevice()->setUid (uid); }
void SimDevice::setFirmwareVersion (int major, int minor, int tertiary)
{
    LockedDevice()->setFirmwareVersion (major, minor, tertiary);
}
// The return is a value, so the caller gets a snapshot that later changes to the device leave as
// it was; the same holds for every getter below.
std::array<int, 3> SimDevice::firmwareVersion()                 { return LockedDevice()->firmwareVersion(); }
void SimDevice::setBootLoaderMode (bool bootLoader)             { LockedDevice()->setBootLoaderMode (bootLoader); }
bool SimDevice::inBootLoader()                                  { return LockedDevice()->inBootLoader(); }

//==============================================================================
void SimDevice::setBattery (uint16_t first, uint16_t second)    { LockedDevice()->setBattery (first, second); }
void SimDevice::setBatteryReference (uint16_t reference)        { LockedDevice()->setBatteryReference (reference); }
void SimDevice::setChargeState (uint8_t state)                  { LockedDevice()->setChargeState (state); }
void SimDevice::setDeviceClock (int32_t seconds)                { LockedDevice()->setDeviceClock (seconds); }
int32_t SimDevice::deviceClock()                                { return LockedDevice()->deviceClock(); }
// words is this function's own copy and is moved on, so the caller's vector is not emptied.
void SimDevice::setLogWords (std::vector<uint32_t> words)       { LockedDevice()->setLogWords (std::move (words)); }
void SimDevice::setSettings (std::array<uint8_t, 32> record)    { LockedDevice()->setSettings (record); }
// The public name settings() forwards to settingsRecord(), so a search for one name will not find
// the other layer.
std::array<uint8_t, 32> SimDevice::settings()                   { return LockedDevice()->settingsRecord(); }

//==============================================================================
std::array<uint8_t, 1024> SimDevice::block (int n)              { return LockedDevice()->block (n); }
void SimDevice::setBlock (int n, const std::array<uint8_t, 1024>& data) { LockedDevice()->setBlock (n, data); }
uint8_t SimDevice::blockWriteState()                            { return LockedDevice()->blockWriteState(); }
SimSlotEntry SimDevice::slotEntry (int s)                       { return LockedDevice()->slotEntry (s); }
void SimDevice::setSlotEntry (int s, const SimSlotEntry& entry) { LockedDevice()->setSlotEntry (s, entry); }

//==============================================================================
std::vector<SimCommand> SimDevice::commandLog()                 { return LockedDevice()->commandLog(); }
void SimDevice::clearCommandLog()                               { LockedDevice()->clearCommandLog(); }
std::vector<std::string> SimDevice::violations()                { return LockedDevice()->violations(); }
int SimDevice::violationCount()                                 { return LockedDevice()->violationCount(); }
void SimDevice::clearViolations()                               { LockedDevice()->clearViolations(); }
// All counters, including the 256 per-command counts, come back as one value from one forwarded
// call, so subtracting two snapshots gives the calls made between them.
SimCounters SimDevice::counters()                               { return LockedDevice()->counters(); }

//==============================================================================
void SimDevice::failChecksumOn (int block, int attempt)         { LockedDevice()->failChecksumOn (block, attempt); }
void SimDevice::failChecksumAlways (int block)                  { LockedDevice()->failChecksumAlways (block); }
void SimDevice::slowCompletion (int statusReads, int ms)        { LockedDevice()->slowCompletion (statusReads, ms); }
void SimDevice::strayReplyNext (uint8_t code)                   { LockedDevice()->strayReplyNext (code); }
void SimDevice::lateReplyNext (uint8_t command, int reads)      { LockedDevice()->lateReplyNext (command, reads); }
void SimDevice::delayReplies (uint8_t command, int ms)          { LockedDevice()->delayReplies (command, ms); }
void SimDevice::setAnswerFilter (std::function<void (SimAnswer&)> filter)
{
    // filter is a by-value parameter and is moved on, as in setClock, without touching the
    // caller's function.
    LockedDevice()->setAnswerFilter (std::move (filter));
}
void SimDevice::shortReplyNext (uint8_t command, int length)    { LockedDevice()->shortReplyNext (command, length); }
void SimDevice::neverAnswer (uint8_t command, bool on)          { LockedDevice()->neverAnswer (command, on); }
void SimDevice::neverFinishBlocks (bool on)                     { LockedDevice()->neverFinishBlocks (on); }
void SimDevice::failCodeSwap (bool on)                          { LockedDevice()->failCodeSwap (on); }

//==============================================================================
int SimDevice::loadScenario (const std::string& text, std::string& error)
{
    // Both the count and the error text come straight from the model; only a result of -1 signals
    // failure, and error is meant to be read only then.
    return LockedDevice()->loadScenario (text, error);
}

} // namespace olvo::sim
