/*
 * Builds the main window's popups and handles the decisions they return. popupTitles picks a title
 * suffix and heading by kind; makePopup configures and sizes an OlvoPopup with that heading, and
 * launchPopup hands it to launchDialog under the suffix. parseDelayOptions turns the server's
 * delay text into list items, and laterResult maps a selected item back to its delay.
 * applyNextPhaseDecision cancels pending user requests and writes a next-phase choice into the
 * engine, but only while the same device is still present.
 */
#include "Popups.h"

#include "engine/JsonValues.h"

namespace olvo
{

PopupTitles popupTitles (int kind, const juce::String& heading)
{
    const auto orDefault = [&heading] (const char* defaultHeading)
    {
        return heading.isNotEmpty() ? heading : juce::String (defaultHeading);
    };

    switch (kind)
    {
        case PopupKind::newApp:
            return { "New App", orDefault ("New App Available") };
        case PopupKind::nextPhase:
            return { "Update Available", orDefault ("Configuration Update Available") };
        case PopupKind::configurationUpdated:
            return { "Configuration Updated", orDefault ("Configuration Updated") };
        case PopupKind::warning:
            // For a warning the heading is also the title suffix, and both fall back to Error.
            return { orDefault ("Error"), orDefault ("Error") };
        default:
            return { "Unknown", "This is not the title" };
    }
}

//==============================================================================
juce::Array<DelayOption> parseDelayOptions (const juce::String& text)
{
    juce::Array<DelayOption> options;

    juce::StringArray tokens;
    // Text inside double quotes is not split, so a ";" within quotes stays in one token.
    tokens.addTokens (text, ";", "\"");

    for (int i = 0; i < tokens.size(); ++i)
    {
        juce::StringArray parts;
        parts.addTokens (tokens[i], ":", "\"");

        // Example: "3:1 week" splits into "3" and "1 week"; "soon" and ":x" fail the integer check
        // and are skipped.
        if (parts.size() < 2 || parts[1].isEmpty() || ! json::startsWithInteger (parts[0]))
            continue;

        const auto value = json::atoiClamped (parts[0]);
        if (value < 1)
            continue;   // 0 would be no decision, a negative value "advance now"

        // The id is the token's position, not the count of kept options: in "x;2:two days" the
        // kept option has id 2.
        options.add ({ i + 1, parts[1], value });
    }

    if (options.isEmpty())
        options.add ({ 1, "1 week", defaultDelay });

    return options;
}

int laterResult (const juce::String& delayOptionsText, int selectedId)
{
    for (const auto& option : parseDelayOptions (delayOptionsText))
        if (option.id == selectedId)
            return option.value;

    // An id that matches no option, including no selection, falls back to the default delay.
    return defaultDelay;
}

//==============================================================================
std::unique_ptr<OlvoPopup> makePopup (const PopupRequest& request, const juce::Component& mainContent,
                                      juce::LookAndFeel& lookAndFeel)
{
    auto popup = std::make_unique<OlvoPopup>();
    popup->setLookAndFeel (&lookAndFeel);

    auto configured = request;
    // Only the heading is replaced, with the kind's default when it is empty; every other field of
    // the request passes through.
    configured.heading = popupTitles (request.kind, request.heading).heading;
    popup->configure (configured);

    // Truncation turns 0.8 × 702 by 468 into 561 by 374.
    popup->setSize ((int) (0.8 * mainContent.getWidth()), (int) (0.8 * mainContent.getHeight()));
    return popup;
}

juce::DialogWindow* launchPopup (juce::DialogWindow::LaunchOptions& options, const PopupRequest& request,
                                 const juce::Component& mainContent, juce::LookAndFeel& lookAndFeel,
                                 const DialogLauncher& launcher)
{
    return launchDialog (options, makePopup (request, mainContent, lookAndFeel),
                         popupTitles (request.kind, request.heading).suffix, lookAndFeel, launcher);
}

//==============================================================================
void cancelUserRequests (OlvoThread& engine)
{
    for (int i = 0; i < 3; ++i)
    {
        engine.durationChanged[i] = false;
        engine.levelChanged[i] = false;
        engine.updateProgramChoice[i] = false;
    }

    engine.packageChoicePending = false;
    engine.slotClearMask = 0;
}

std::optional<DeviceUid> presentDeviceUid (const OlvoThread& engine)
{
    juce::String serial;
    // Presence follows getSerialNumber's rule; only its success is used, not the serial text.
    if (! engine.getSerialNumber (serial))
        return std::nullopt;

    return engine.deviceIds.get().uid();
}

bool applyNextPhaseDecision (OlvoThread& engine, int result, int kind, const std::optional<DeviceUid>& decidedFor,
                             int64_t now, int64_t& nextPhaseOffer)
{
    // Only -1 and positive delays count; 0 and other negative results leave the engine alone.
    if (kind != PopupKind::nextPhase || ! (result == -1 || result > 0))
        return false;

    const auto present = presentDeviceUid (engine);
    // A missing device or a different one blocks the decision; a nullopt decidedFor never matches
    // either, since present is set here.
    if (! present || present != decidedFor)
        return false;

    // The next offer is pushed 20000 ms past now before the requests are cancelled.
    nextPhaseOffer = now + 20000;
    cancelUserRequests (engine);
    engine.regimenAdvancementDelay = result;
    return true;
}

} // namespace olvo
