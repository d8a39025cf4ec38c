/*
 * Supplies the process-wide clock: a real clock built on std::chrono and a thread's own wait,
 * reached through an atomic pointer that setClock swaps and every shorthand reads afresh on each
 * call, so an installed clock applies to all later calls.
 */
#include "Clock.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace olvo
{

namespace
{
    class RealClock final : public Clock
    {
    public:
        int64_t nowMs() override
        {
            using namespace std::chrono;
            return duration_cast<milliseconds> (system_clock::now().time_since_epoch()).count();
        }

        int64_t steadyMs() override
        {
            using namespace std::chrono;
            return duration_cast<milliseconds> (steady_clock::now().time_since_epoch()).count();
        }

        void sleepMs (int ms) override
        {
            // A zero or negative wait returns at once without reaching sleep_for.
            if (ms > 0)
                std::this_thread::sleep_for (std::chrono::milliseconds (ms));
        }

        bool waitOnThread (juce::Thread& thread, int ms) override { return thread.wait (ms); }
    };

    RealClock realClock;
    std::atomic<Clock*> current { &realClock };
}

Clock& clock()                   { return *current.load(); }
// nullptr falls back to the real clock, so current is never null and clock() can always
// dereference it.
void setClock (Clock* newClock)  { current.store (newClock != nullptr ? newClock : &realClock); }
int64_t nowMs()                  { return clock().nowMs(); }
int64_t steadyMs()               { return clock().steadyMs(); }
void sleepMs (int ms)            { clock().sleepMs (ms); }

} // namespace olvo
