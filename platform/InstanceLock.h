#pragma once

#include <juce_core/juce_core.h>

namespace olvo::platform
{

//==============================================================================
/**
    A lock that one process of a user holds at a time: what keeps the application to one instance per user.

    macOS keeps such a lock in the user's own caches. On Linux it is a file locked with flock on a descriptor held
    open until the lock goes or the process ends: the kernel releases it when the process dies, so a crashed run
    leaves nothing that blocks. The file is in the user's runtime folder ($XDG_RUNTIME_DIR, a folder of the login that
    only the user can enter) when it is the user's alone; without it (unset under su, cron and some CI; another
    user's, as under sudo -E) in the login's folder of this user (/run/user/<uid>) when that is the user's alone, as
    it is while the user is logged in. Every start also locks a file in a private folder "<name>-<uid>" under the
    fallback parent (/tmp), made mode 0700 whatever the umask and used only while it is still this user's alone: which
    runtime folder a start finds depends on when and how it starts (before the login exists, as from cron @reboot;
    with a variable naming a folder of its own), while that folder is the same for every start of the user. Another
    process holding either lock keeps this one out. Without the private folder's lock the runtime folder's alone is
    held; the lock is unavailable when the runtime folder's cannot be had, or without a runtime folder the private
    one's. A lock file in a folder of ours that is not this user's (left by root) is replaced; another user's lock
    elsewhere is never looked at. The descriptors are closed on exec: programs the process starts neither hold nor
    need them.
*/
class InstanceLock
{
public:
    /** What became of the attempt to take the lock. */
    enum class State
    {
        held,            ///< this object holds it
        heldElsewhere,   ///< another process of this user holds it
        unavailable      ///< no private folder or lock file could be had (see getProblem)
    };

    /** Where the lock file may go. */
    struct Places
    {
        juce::String runtimeFolder;   ///< used when it is a folder of this user's alone; may be empty
        juce::String fallbackParent;  ///< where the private folder "<name>-<uid>" is made, locked by every start
        juce::String loginsParent;    ///< holds each user's login folder, named by uid, tried second; may be empty
    };

    /** The user's runtime folder ($XDG_RUNTIME_DIR, empty when unset), /tmp and /run/user. */
    static Places defaultPlaces();

    /** Takes the lock of that name ("<name>.lock") at once, without waiting. */
    explicit InstanceLock (const juce::String& name, const Places& places = defaultPlaces());

    /** Releases the lock, if held. The files stay: removing one could let two processes hold a lock each. */
    ~InstanceLock();

    //==============================================================================
    /** What became of the attempt. */
    State getState() const noexcept { return state; }

    /** True while this object holds the lock. */
    bool isHeld() const noexcept { return state == State::held; }

    /** The lock file's path: the runtime or login folder's when there is one, else the private folder's; empty when
        no folder could be used. */
    const juce::String& getFile() const noexcept { return file; }

    /** Why the lock is unavailable, in a few words naming the path; empty otherwise. */
    const juce::String& getProblem() const noexcept { return problem; }

private:
    void release();

    State state = State::unavailable;
    juce::String file, problem;
    int runtimeDescriptor = -1, privateDescriptor = -1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (InstanceLock)
};

} // namespace olvo::platform
