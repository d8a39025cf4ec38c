#pragma once

#include "engine/OlvoThread.h"

#include <array>
#include <optional>
#include <vector>

namespace olvo
{

//==============================================================================
/**
    Which program groups the main window has already asked, on its own, for their first program, and which have a
    pick of the user's standing for their list.

    When the device holds none of a group's programs the window requests the first one, as a SAVE would. If the
    sync that follows still leaves none of them in the device (the server sends no file, or the device refuses it),
    asking again on every pass would make a forced poll and a sync twice a second for as long as the device stays
    plugged in. So the request is made once for a group and its list of programs; it may be made again when the
    list changes, when the device has gone and come back, or when the engine tells that the exchange carrying it
    failed (OlvoThread::defaultChoiceLost, at the retry policy's pace).

    A pick of the user's is what the server holds for the group once sent, whether or not the device ever gets its
    files: the window's own request would switch the group away from it. So a pick counts as asked for its list, a
    lost request of the window's own no longer makes it askable, and the caption names it; it stops standing when
    the list changes, when the device has gone, or when CANCEL withdraws it before the worker took it (the group is
    then as it was before the pick).

    Message thread only.
*/
class DefaultChoiceRequests
{
public:
    /** True when the first program of this list may be requested for the group now; it then counts as asked. */
    bool mayRequest (int group, const std::vector<ProgramChoice>& choices)
    {
        auto& asked = askedFor[(size_t) group];
        auto list = identityOf (choices);

        if (asked && asked->list == list)
            return false;

        asked = Asked { std::move (list), {} };
        return true;
    }

    /** The user requested this program of the list for the group. `noneWaited`: no request of this group was
        waiting for the worker when it was made (what stood then is what CANCEL goes back to). */
    void userPicked (int group, const std::vector<ProgramChoice>& choices, int configId, bool noneWaited)
    {
        const auto g = (size_t) group;
        if (noneWaited)
            beforeWaiting[g] = askedFor[g];
        askedFor[g] = Asked { identityOf (choices), configId };
    }

    /** The config id of the user's pick standing for the group with this list, if one does. */
    std::optional<int> standingPick (int group, const std::vector<ProgramChoice>& choices) const
    {
        const auto& asked = askedFor[(size_t) group];
        if (asked && asked->pick && asked->list == identityOf (choices))
            return asked->pick;
        return std::nullopt;
    }

    /** CANCEL took the group's request before the worker did: a pick among it no longer stands. */
    void withdrawn (int group)
    {
        const auto g = (size_t) group;
        if (askedFor[g] && askedFor[g]->pick)
            askedFor[g] = beforeWaiting[g];
    }

    /** The window's own request was lost: it may be asked for again, unless the user has picked since. */
    void defaultLost (int group)
    {
        auto& asked = askedFor[(size_t) group];
        if (asked && ! asked->pick)
            asked.reset();
    }

    /** The device has gone: every group is asked afresh when it is back. */
    void forgetAll()
    {
        askedFor = {};
        beforeWaiting = {};
    }

private:
    /** What makes two lists the same here: their programs, by id, name and frequency files, in order. */
    struct Entry
    {
        int configId = 0;
        juce::String name;
        int freqFiles[2] { -1, -1 };

        bool operator== (const Entry& o) const
        {
            return configId == o.configId && name == o.name && freqFiles[0] == o.freqFiles[0]
                   && freqFiles[1] == o.freqFiles[1];
        }
    };

    static std::vector<Entry> identityOf (const std::vector<ProgramChoice>& choices)
    {
        std::vector<Entry> list;
        for (const auto& c : choices)
            list.push_back ({ c.configId, c.name, { c.freqFiles[0], c.freqFiles[1] } });
        return list;
    }

    /** A list asked for, on the window's own (no pick) or by the user's pick. */
    struct Asked
    {
        std::vector<Entry> list;
        std::optional<int> pick;
    };

    std::array<std::optional<Asked>, 3> askedFor, beforeWaiting;
};

} // namespace olvo
