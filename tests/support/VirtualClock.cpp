/*
 * Moves the test clock only by what sleeps and waits ask for, taking a speed-th of that in real
 * time; the scoped clock installs one into both the engine and the device, and removes both.
 */
#include "VirtualClock.h"

#include "sim/device/SimDevice.h"

#include <juce_core/juce_core.h>

#include <chrono>
#include <thread>

namespace olvo::test
{

VirtualClock::VirtualClock (int speedIn)
    : now (juce::Time::currentTimeMillis()), speed (speedIn)
{
}

void VirtualClock::sleepMs (int ms)
{
    if (ms <= 0)
        return;

    now += ms;
    std::this_thread::sleep_for (std::chrono::microseconds ((int64_t) ms * 1000 / speed));
}

bool VirtualClock::waitOnThread (juce::Thread& thread, int ms)
{
    now += ms;
    // At speed 200, 100 ms gives 0 real ms, which is raised to 1; the full 100 still passes.
    return thread.wait (std::max (1, ms / speed));
}

ScopedVirtualClock::ScopedVirtualClock (int speed)
    : clock (speed)
{
    setClock (&clock);
    // The device's own time runs on whatever the host's wall clock does.
    sim::SimDevice::setClock ([this] { return clock.steadyMs(); });
}

ScopedVirtualClock::~ScopedVirtualClock()
{
    sim::SimDevice::setClock ({});
    setClock (nullptr);
}

} // namespace olvo::test
