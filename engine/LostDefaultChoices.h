#pragma once

#include "PollRetry.h"

#include <cstdint>
#include <utility>

namespace olvo
{

//==============================================================================
/**
    The window's own program choices that an exchange took but that never reached a server able to act on them.

    When the device holds none of a group's programs, the window asks for the group's first program, once for that
    device and list. Like every request it is taken before the POST; lost with a failed exchange, it would leave the
    group showing a program that neither the server nor the device has for as long as the device stays plugged in.
    So the window is told (OlvoThread::defaultChoiceLost) that it may ask again: at once after the first loss, then
    after the retry policy's waits, doubling with each further loss in a row, so that a server that fails every
    exchange carrying it is not asked on every sync. The user's own picks, package choices and regimen decisions are
    sent once, as ever: an "advance" sent twice could skip a phase.

    Groups are bits (bit g: program group g). Worker thread only; times are steady-clock milliseconds.
*/
class LostDefaultChoices
{
public:
    /** The exchange about to be made takes the choices of these groups, of which `defaults` are the window's own.
        A group's choice being sent replaces a loss not yet told. */
    void sending (int groups, int defaults) noexcept
    {
        inFlight = defaults & groups;
        lost &= ~groups;
    }

    /** The exchange has ended: delivered (a reply the engine used, or "nochange") or not. */
    void exchangeEnded (bool delivered, int64_t now, int64_t capMs)
    {
        const int defaults = std::exchange (inFlight, 0);
        if (defaults == 0)
            return;

        if (delivered)
        {
            pace.reset();
            return;
        }

        lost |= defaults;
        pace.failed (now, capMs);
    }

    /** The groups whose lost default may be asked for again now; each loss is told once. */
    int takeDue (int64_t now) noexcept
    {
        if (lost == 0 || ! pace.due (now))
            return 0;

        return std::exchange (lost, 0);
    }

    /** The device has gone: nothing of it is asked for again. */
    void clear() noexcept
    {
        inFlight = 0;
        lost = 0;
        pace.reset();
    }

private:
    int inFlight = 0;   // the window's own choices in the exchange being made
    int lost = 0;       // lost, not yet told
    PollRetry pace;
};

} // namespace olvo
