// The program entry: JUCE's standard application main, which also runs the web view's helper process (this program
// re-run with --juce-gtkwebkitfork-child) before any application starts; and, for the application, the lock that
// keeps it to one instance per user.

#include "TrayTestApplication.h"

#include "platform/InstanceLock.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sys/prctl.h>
#include <unistd.h>

namespace
{
    olvo::platform::InstanceLock::Places instanceLockPlaces()
    {
        auto places = olvo::platform::InstanceLock::defaultPlaces();
#if OLVO_SIMULATED_DEVICE
        // Tests side by side give the program on the simulated device a folder in place of /tmp, as they give it a
        // runtime folder of its own: their instances keep apart, and the user's own lock is left alone. The program
        // for the device has no such variable: its instances must meet whatever their environment.
        if (const char* tmp = std::getenv ("OLVO_SIM_LOCK_TMP"); tmp != nullptr && *tmp != 0)
            places.fallbackParent = tmp;
#endif
        return places;
    }
}

int main (int argc, char* argv[])
{
    const bool webViewHelper = argc >= 2 && std::strcmp (argv[1], "--juce-gtkwebkitfork-child") == 0;

    // The helper goes with the application: quitting ends the application at once, without the destructors that
    // would stop the helper, and the helper (with WebKit's own processes) would otherwise run on for ever.
    if (webViewHelper)
    {
        const auto parent = getppid();
        prctl (PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent)
            return 0;   // the application went before the line above

        // Ctrl-C in a terminal interrupts the terminal's foreground process group. It is meant for the application,
        // which then ends its helper itself: the helper (and WebKit's processes, which it starts) leaves that group.
        // A helper gone first, or one whose WebKit processes went, leaves JUCE's web view thread spinning on a closed
        // pipe, and the application could never quit.
        setpgid (0, 0);

        // A helper slow to quit is sent SIGTERM by JUCE, which then waits until it has exited: ended by the signal
        // instead, it would keep the application waiting (and spinning) for ever.
        std::signal (SIGTERM, [] (int) { _exit (0); });
    }

    // One instance per user, taken before JUCE connects to the display: two would share the device, interleaving
    // their writes. The helper belongs to an instance that holds it already. The lock is held until the process
    // ends (the menu's quit ends it without destructors; the kernel releases it then).
    std::optional<olvo::platform::InstanceLock> instanceLock;
    if (! webViewHelper)
    {
        instanceLock.emplace (olvo::TrayTestApplication::applicationName, instanceLockPlaces());

        if (instanceLock->getState() == olvo::platform::InstanceLock::State::heldElsewhere)
        {
            std::fprintf (stderr, "%s is already running for this user: this start ends\n",
                          olvo::TrayTestApplication::applicationName);
            return 0;
        }

        // Running without it could let two instances share the device: better not to start, and say why.
        if (! instanceLock->isHeld())
        {
            std::fprintf (stderr, "%s does not start: it cannot make sure that it runs only once (%s)\n",
                          olvo::TrayTestApplication::applicationName, instanceLock->getProblem().toRawUTF8());
            return 2;   // 1 is the menu's quit
        }
    }

    juce::JUCEApplicationBase::createInstance = &olvo::createTrayTestApplication;
    return juce::JUCEApplicationBase::main (argc, (const char**) argv);
}
