#include "engine/SchedulerClock.h"

#include <climits>
#include <cmath>
#include <ctime>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{
static_assert (sizeof (std::atomic<std::uint32_t>) == sizeof (std::uint32_t)
                   && std::atomic<std::uint32_t>::is_always_lock_free,
               "the wake word must be a plain 32-bit word for the futex calls");

const std::uint32_t* addressOf (const std::atomic<std::uint32_t>& word) noexcept
{
    return reinterpret_cast<const std::uint32_t*> (&word);
}

/** CLOCK_MONOTONIC, the clock behind juce::Time::getMillisecondCounterHiRes on Linux.
    Waits are futex waits with an absolute deadline on that clock, so they end
    within the kernel's timer slack of the due time and never drift. */
class MonotonicClock final : public SchedulerClock
{
public:
    double nowMs() noexcept override
    {
        timespec t {};
        ::clock_gettime (CLOCK_MONOTONIC, &t);
        return (double) t.tv_sec * 1000.0 + (double) t.tv_nsec * 1.0e-6;
    }

    void waitForWake (const std::atomic<std::uint32_t>& wakeWord, std::uint32_t seen, double deadlineMs) override
    {
        if (wakeWord.load (std::memory_order_seq_cst) != seen)
            return;

        timespec deadline {};
        timespec* timeout = nullptr;

        if (! std::isinf (deadlineMs))
        {
            if (! (deadlineMs > nowMs()))
                return;

            const auto wholeSeconds = std::floor (deadlineMs / 1000.0);
            deadline.tv_sec = (time_t) wholeSeconds;
            deadline.tv_nsec = (long) ((deadlineMs - wholeSeconds * 1000.0) * 1.0e6);

            if (deadline.tv_nsec >= 1000000000L)
            {
                deadline.tv_sec += 1;
                deadline.tv_nsec -= 1000000000L;
            }

            timeout = &deadline;
        }

        // FUTEX_WAIT_BITSET takes an absolute CLOCK_MONOTONIC deadline. The kernel
        // compares the word with `seen` itself, so a wake that came after the
        // caller read the word is never lost.
        ::syscall (SYS_futex, addressOf (wakeWord), FUTEX_WAIT_BITSET_PRIVATE, seen,
                   timeout, nullptr, FUTEX_BITSET_MATCH_ANY);
    }

    void wake (const std::atomic<std::uint32_t>& wakeWord) noexcept override
    {
        ::syscall (SYS_futex, addressOf (wakeWord), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
    }
};
} // namespace

SchedulerClock& SchedulerClock::system()
{
    static MonotonicClock clock;
    return clock;
}
