#pragma once

#include <atomic>
#include <cstdint>

//==============================================================================
/**
    The time source of a ScheduledEventThread, and the way its thread sleeps.

    Times are milliseconds on the scale of juce::Time::getMillisecondCounterHiRes
    (the monotonic clock). The thread waits on a 32-bit wake word, as on a futex:
    a wait returns at once when the word no longer holds the value the waiter
    saw, and otherwise lasts until a wake call, the deadline, or earlier (the
    waiter always checks again what it waited for).

    The system clock sleeps with a timed futex wait to the due time; tests give
    a clock of their own whose time only moves when the test moves it, so a
    sender is tested without sleeping.

    Free of JUCE, so the ThreadSanitizer tests build it on its own.
*/
class SchedulerClock
{
public:
    virtual ~SchedulerClock() = default;

    /** The current time in milliseconds. Any thread; never blocks. */
    virtual double nowMs() noexcept = 0;

    /** Returns at once when `wakeWord` no longer holds `seen`; otherwise blocks
        until a wake call for the word or until this clock has reached
        `deadlineMs` (infinity: no deadline). May return earlier. */
    virtual void waitForWake (const std::atomic<std::uint32_t>& wakeWord,
                              std::uint32_t seen,
                              double deadlineMs) = 0;

    /** waitForWake() for a thread that sends something at `deadlineMs`: a clock that
        keeps to the monotonic clock sleeps until shortly before the deadline and
        watches itself for the rest (futexWaitUntilDue), so that the wait ends at
        the deadline itself; others just wait. */
    virtual void waitUntilDue (const std::atomic<std::uint32_t>& wakeWord, std::uint32_t seen, double deadlineMs)
    {
        waitForWake (wakeWord, seen, deadlineMs);
    }

    /** Wakes the threads waiting on `wakeWord`, after the caller changed it.
        Never waits and never allocates, so real-time threads may call it. */
    virtual void wake (const std::atomic<std::uint32_t>& wakeWord) noexcept = 0;

    /** `ms` on this clock as a time of system()'s: the same time on a clock that
        keeps to the monotonic clock, else as far before or after now there as it
        is before or after now on this one. Any thread; never blocks. */
    virtual double toMonotonicMs (double ms) noexcept;

    /** The monotonic clock of the system, shared by every sender. */
    static SchedulerClock& system();
};
