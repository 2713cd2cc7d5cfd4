#include "engine/SchedulerClock.h"

#include "engine/WakeWord.h"

namespace
{
/** CLOCK_MONOTONIC, the clock behind juce::Time::getMillisecondCounterHiRes on Linux.
    Waits are futex waits with an absolute deadline on that clock, so they end
    within the kernel's timer slack of the due time and never drift. */
class MonotonicClock final : public SchedulerClock
{
public:
    double nowMs() noexcept override { return monotonicMs(); }
    double toMonotonicMs (double ms) noexcept override { return ms; }

    void waitForWake (const std::atomic<std::uint32_t>& wakeWord, std::uint32_t seen, double deadlineMs) override
    {
        futexWaitUntil (wakeWord, seen, deadlineMs);
    }

    void waitUntilDue (const std::atomic<std::uint32_t>& wakeWord, std::uint32_t seen, double deadlineMs) override
    {
        futexWaitUntilDue (wakeWord, seen, deadlineMs);
    }

    void wake (const std::atomic<std::uint32_t>& wakeWord) noexcept override { futexWakeAll (wakeWord); }
};
} // namespace

double SchedulerClock::toMonotonicMs (double ms) noexcept
{
    return system().nowMs() - (nowMs() - ms);
}

SchedulerClock& SchedulerClock::system()
{
    static MonotonicClock clock;
    return clock;
}
