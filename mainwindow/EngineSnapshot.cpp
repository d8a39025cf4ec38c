/*
 * Copies every engine value the main window shows into one EngineSnapshot under the engine's lock,
 * so the window draws from a set taken at a single instant. of fills all the fields;
 * noteOwnRequests records whether a change or a save is still outstanding.
 */
#include "EngineSnapshot.h"

namespace olvo
{

EngineSnapshot EngineSnapshot::of (const OlvoThread& engine, int64_t now)
{
    EngineSnapshot s;
    s.now = now;

    // The engine's lock is re-entrant: the guarded copies and the accessors below all take it inside this one hold,
    // so that the worker cannot replace a reply's values halfway through the read. Nothing here does I/O.
    const juce::ScopedLock sl (engine.lock);

    s.deviceOpen = engine.deviceOpen;
    // Presence is judged at the caller's time now, and a refusal shows only while the device is
    // absent.
    s.present = engine.devicePresentAt (now);
    s.deviceRefused = ! s.present && engine.deviceRefused;
    s.plugInCount = engine.plugInCount;
    s.status = engine.status;
    s.syncStep = engine.syncStep;

    s.firmwareText = engine.getFirmwareVersionString();
    s.firmware = engine.firmwareVersion();
    s.settings = engine.deviceSettings();

    // Slot codes are taken only while the device is open; otherwise slotCodes keeps its defaults.
    if (s.deviceOpen)
    {
        const auto table = engine.slotTable.get();
        std::copy (std::begin (table.slotProgramCode), std::end (table.slotProgramCode), s.slotCodes.begin());
    }

    engine.getGroupColours (s.groupColours);
    s.programChoices = engine.programChoices.get();
    s.limits = engine.limits.get();
    for (int g = 0; g < 3; ++g)
        engine.getBrightnessLimits (g, &s.brightness[g].lo, &s.brightness[g].hi);

    s.noteOwnRequests (engine);
    s.updatesPending = engine.updatesPending;

    s.batteryLevel = engine.getBatteryLevel();
    // Only the low byte of the flags is kept, and they read 0 unless the device is open and its
    // battery reading valid.
    s.batteryFlags = s.deviceOpen && engine.batteryValid ? (uint8_t) (engine.batteryFlags & 0xff) : (uint8_t) 0;

    // The server message shows only while the device is open, the write-failure message only while
    // it is present.
    s.serverMessage = s.deviceOpen ? engine.serverMessage.get() : juce::String();
    s.appUpdate = engine.appUpdate.get();
    s.writeFailureMessage = s.present ? engine.writeFailureMessage.get() : juce::String();

    s.packages = engine.packages.get();
    // The worker clears this flag as it builds a request, so true here means a package choice not
    // yet sent.
    s.packageChoicePending = engine.packageChoicePending;
    s.chosenPackageIndex = engine.chosenPackageIndex;
    engine.getCurrentPackageName (s.currentPackageLogo);

    s.currentPhase = engine.currentPhase;
    s.phaseTotal = engine.phaseTotal;
    s.currentPhaseDurationTotal = engine.currentPhaseDurationTotal;
    s.currentPhaseRemaining = engine.currentPhaseRemaining;
    s.currentPhaseName = engine.currentPhaseName.get();
    s.delayOptions = engine.delayOptions.get();
    s.advancementMessage = engine.advancementMessage.get();
    s.advancementTitle = engine.advancementTitle.get();
    s.welcomeMessage = engine.welcomeMessage.get();
    s.readyToAdvance = engine.readyToAdvance;
    s.forceUpdate = engine.forceUpdate;
    // The worker exchanges this to 0 when it builds a request, so a nonzero value is a decision
    // still waiting to go out.
    s.regimenAdvancementDelay = engine.regimenAdvancementDelay;

    s.viewType = engine.viewType.get();
    s.webAppUrl = engine.webAppUrl.get();
    s.webappLinkText = engine.webappLinkText.get();
    s.fillerLink = engine.fillerLink.get();
    s.fillerText = engine.fillerText.get();
    s.fillerImage = engine.fillerImage.get();

    return s;
}

void EngineSnapshot::noteOwnRequests (const OlvoThread& engine)
{
    changePending = engine.anyChangePending();
    saveInFlight = engine.saveInFlight();
}

} // namespace olvo
