/*
 * Pure rules that turn engine values into what the timer pass shows: the regimen's phase and day
 * texts, whether an app update is offered, the marquee frames, the group-2 caption for older
 * firmware, the refused-device message, and the web panel's plan. Each function reads only its
 * arguments (and the application's version text), so the timer steps can call them every pass and
 * compare results to skip redraws.
 */
#include "TimerRules.h"

#include "UiHelpers.h"

#include "engine/JsonValues.h"
#include "engine/OlvoThread.h"
#include "windows/InfoText.h"

namespace olvo
{

RegimenTexts regimenTexts (int32_t currentPhase, int32_t phaseTotal, int32_t durationTotal, int32_t remaining)
{
    // A regimen of fewer than two phases shows neither text.
    if (phaseTotal < 2)
        return {};

    const auto phase = "Phase " + juce::String (currentPhase) + " of " + juce::String (phaseTotal);

    // No days left means the phase is over, whatever its length.
    if (remaining < 1)
        return { phase, "Complete" };

    // Counted in 64 bits so the subtraction cannot overflow; e.g. a total of 30 with 28 remaining
    // gives "Day 3 of 30".
    const int64_t day = (int64_t) durationTotal - (int64_t) remaining + 1;
    return { phase, "Day " + juce::String (day) + " of " + juce::String (durationTotal) };
}

//==============================================================================
AppUpdateOffer appUpdateOffer (const juce::var& appUpdate, bool deviceOpen)
{
    if (! deviceOpen || ! json::isObject (appUpdate))
        return {};

    const auto number = [&appUpdate] (const char* key) { return json::atoiClamped (json::text (appUpdate[key])); };
    const int major = number ("version_major"), minor = number ("version_minor"), tertiary = number ("version_tertiary");

    const auto version = juce::String (major) + "." + juce::String (minor) + "." + juce::String (tertiary);
    // Offered only if it differs from the running version and is at least 1.2: 1.1.9 is not
    // offered, 1.2.0 and 2.0.0 are.
    const bool offered = version != applicationVersionText && major >= 1 && ! (major == 1 && minor < 2);

    if (! offered)
        return {};

    return { json::text (appUpdate["download_url"]), json::text (appUpdate["detail_url"]), "New Version: " + version };
}

//==============================================================================
juce::String marqueeFrame (int32_t counter)
{
    static const char* const frames[] { ".  .  .  Updating.  .  .  ",
                                        " .  .  . Updating .  .  . ",
                                        "  .  .  .Updating  .  .  ." };

    const juce::String noBreakSpace = juce::String::charToString ((juce::juce_wchar) 0xa0);
    // The double modulo keeps the index in 0..2 even for a negative counter: -1 gives frame 2.
    return noBreakSpace + frames[((counter % 3) + 3) % 3] + noBreakSpace;
}

juce::String olderFirmwareGroup2Caption (const juce::String& firmwareText)
{
    // Firmware older than 0.14 gets an empty caption.
    return compareVersion (firmwareText, 0, 14) >= 0 ? "Balance & Restore" : "";
}

juce::String deviceRefusedMessage()
{
    // The rule's file name is on standard error and in the README: in the popup it would be cut across lines.
    return "Your device is plugged in, but OlvoAssistant may not open it: its udev rule is not installed, or you are "
           "not the user at this computer. Install OlvoAssistant with its udev rule (sudo cmake --install), then "
           "unplug the device and plug it in again.";
}

bool showsWebAppLink (const juce::String& viewType, const juce::String& webAppUrl)
{
    return viewType.startsWith ("link") && webAppUrl.isNotEmpty();
}

bool pageLoadMayPoll (int status)
{
    // A page load may set "No Connection" only when the status carries no sync or server message.
    return status != SyncStatus::updating && status != SyncStatus::unknownDevice && status != SyncStatus::error;
}

//==============================================================================
WebPanelPlan webPanelPlan (const juce::String& viewType, const juce::String& webAppUrl,
                           const juce::String& webappLinkText, const juce::String& fillerLink,
                           const juce::String& fillerText)
{
    WebPanelPlan plan;

    if (viewType == "webview" && webAppUrl.isNotEmpty())
        plan.webViewUrl = webAppUrl;

    plan.linkVisible = showsWebAppLink (viewType, webAppUrl);
    if (plan.linkVisible)
        plan.linkText = webappLinkText;

    if (fillerLink.isNotEmpty() && fillerText.isNotEmpty())
    {
        // The filler text gets its own button when the web-app link is shown; otherwise it takes
        // the link button's place.
        if (plan.linkVisible)
        {
            plan.fillerTextVisible = true;
            plan.fillerText = fillerText;
        }
        else
        {
            plan.linkVisible = true;
            plan.linkText = fillerText;
        }
    }

    return plan;
}

} // namespace olvo
