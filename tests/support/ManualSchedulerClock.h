#pragma once

#include "engine/SchedulerClock.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <vector>

//==============================================================================
/**
    A scheduler clock whose time moves only when the test moves it, so senders are
    tested without sleeping. Waits behave as futex waits: a sender wakes on a
    wake call or when the test advances the time to its deadline; waitUntilIdle
    tells the test when the senders have done everything they will do at the
    current time.
*/
class ManualSchedulerClock final : public SchedulerClock
{
public:
    explicit ManualSchedulerClock (double startMs = 1000.0) : now (startMs) {}

    double nowMs() noexcept override
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return now;
    }

    void waitForWake (const std::atomic<std::uint32_t>& wakeWord, std::uint32_t seen, double deadlineMs) override
    {
        wait (wakeWord, seen, deadlineMs, false);
    }

    void waitUntilDue (const std::atomic<std::uint32_t>& wakeWord, std::uint32_t seen, double deadlineMs) override
    {
        wait (wakeWord, seen, deadlineMs, true);
    }

    void wait (const std::atomic<std::uint32_t>& wakeWord, std::uint32_t seen, double deadlineMs, bool watching)
    {
        std::unique_lock<std::mutex> lock (mutex);

        if (wakeWord.load() != seen)
            return;

        Waiter waiter { wakeCalls, deadlineMs, watching };
        waiters.push_back (&waiter);
        changed.notify_all();
        changed.wait (lock, [&] { return isDue (waiter); });
        waiters.erase (std::find (waiters.begin(), waiters.end(), &waiter));
        changed.notify_all();
    }

    void wake (const std::atomic<std::uint32_t>&) noexcept override
    {
        const std::lock_guard<std::mutex> lock (mutex);
        ++wakeCalls; // wakes every waiter: waits may end early
        changed.notify_all();
    }

    /** Moves the time to `timeMs` (never backwards) and wakes the waiters due by then. */
    void advanceTo (double timeMs)
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            now = std::max (now, timeMs);
        }

        changed.notify_all();
    }

    /** Waits until `numWaiters` threads wait on this clock with nothing due at the
        current time. False when that does not happen within 10 s. */
    bool waitUntilIdle (std::size_t numWaiters = 1)
    {
        std::unique_lock<std::mutex> lock (mutex);
        return changed.wait_for (lock, std::chrono::seconds (10), [&]
        {
            return waiters.size() == numWaiters
                && std::none_of (waiters.begin(), waiters.end(), [this] (const Waiter* w) { return isDue (*w); });
        });
    }

    /** How often wake() was called. */
    std::uint64_t getWakeCalls()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return wakeCalls;
    }

    /** The deadline the only waiter sleeps towards (infinity: none); NaN when no
        single thread waits. */
    double waiterDeadline()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return waiters.size() == 1 ? waiters.front()->deadlineMs : std::numeric_limits<double>::quiet_NaN();
    }

    /** Whether the only waiter waits through waitUntilDue() (it would watch the clock
        for the last stretch); false when no single thread waits. */
    bool waiterWatches()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return waiters.size() == 1 && waiters.front()->watching;
    }

private:
    struct Waiter
    {
        std::uint64_t wakeCallsAtStart;
        double deadlineMs;
        bool watching;
    };

    bool isDue (const Waiter& waiter) const
    {
        return wakeCalls != waiter.wakeCallsAtStart || now >= waiter.deadlineMs;
    }

    std::mutex mutex;
    std::condition_variable changed;
    double now;
    std::uint64_t wakeCalls = 0;
    std::vector<Waiter*> waiters;
};
