#pragma once

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <limits>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

//==============================================================================
/** Milliseconds on CLOCK_MONOTONIC, the clock of juce::Time::getMillisecondCounterHiRes. */
inline double monotonicMs() noexcept
{
    timespec t {};
    ::clock_gettime (CLOCK_MONOTONIC, &t);
    return (double) t.tv_sec * 1000.0 + (double) t.tv_nsec * 1.0e-6;
}

/** Returns at once when `word` no longer holds `seen`; otherwise sleeps until a futex
    wake of the word or until `deadlineMs` on monotonicMs() (infinity: no deadline).
    May return earlier. The kernel compares the word with `seen` itself, so a wake
    that came after the caller read the word is never lost; the deadline is
    absolute, so a sleep never drifts. */
inline void futexWaitUntil (const std::atomic<std::uint32_t>& word, std::uint32_t seen, double deadlineMs) noexcept
{
    static_assert (sizeof (std::atomic<std::uint32_t>) == sizeof (std::uint32_t)
                       && std::atomic<std::uint32_t>::is_always_lock_free,
                   "a wake word must be a plain 32-bit word for the futex calls");

    if (word.load (std::memory_order_seq_cst) != seen)
        return;

    timespec deadline {};
    timespec* timeout = nullptr;

    if (! std::isinf (deadlineMs))
    {
        if (! (deadlineMs > monotonicMs()))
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

    // FUTEX_WAIT_BITSET takes an absolute CLOCK_MONOTONIC deadline.
    ::syscall (SYS_futex, reinterpret_cast<const std::uint32_t*> (&word), FUTEX_WAIT_BITSET_PRIVATE, seen,
               timeout, nullptr, FUTEX_BITSET_MATCH_ANY);
}

/** How long before a due moment a thread that fires at it stops sleeping and watches
    the clock instead, at most. A sleep that ends on an idle core is often late by a
    millisecond or more, in bursts (much more in a virtual machine whose host is slow
    to wake an idle processor); a watch of this length takes the 99th percentile of
    the lateness from about a millisecond to a few hundredths. */
inline constexpr double dueWatchLeadMs = 1.0;

/** When a thread that sleeps at `nowMs` towards a moment due at `deadlineMs` starts
    watching the clock (see futexWaitUntilDue()). */
inline double dueWatchStartMs (double deadlineMs, double nowMs, double spanStartMs) noexcept
{
    return deadlineMs - std::min (dueWatchLeadMs, (deadlineMs - std::min (nowMs, spanStartMs)) * 0.25);
}

/** Like futexWaitUntil(), for a thread that fires something at `deadlineMs`: it sleeps
    until shortly before the deadline and spends the rest watching the clock and the
    word, so that it returns at the deadline itself. The watch takes at most
    dueWatchLeadMs and never more than a quarter of the span from `spanStartMs` (the
    moment the thread fired before, by default now) to the deadline, so moments close
    together cost at most a quarter of a core. A thread woken in between (a block
    handed over, an edit) thus keeps its watch when it sleeps again towards the same
    moment. Never locks or allocates. */
inline void futexWaitUntilDue (const std::atomic<std::uint32_t>& word, std::uint32_t seen, double deadlineMs,
                               double spanStartMs = std::numeric_limits<double>::infinity()) noexcept
{
    if (std::isinf (deadlineMs))
    {
        futexWaitUntil (word, seen, deadlineMs);
        return;
    }

    const auto now = monotonicMs();
    const auto watchFrom = dueWatchStartMs (deadlineMs, now, spanStartMs);

    // A sleep may return early without a wake: it sleeps again towards the same moment.
    for (auto t = now; t < watchFrom && word.load (std::memory_order_seq_cst) == seen; t = monotonicMs())
        futexWaitUntil (word, seen, watchFrom);

    while (word.load (std::memory_order_seq_cst) == seen && monotonicMs() < deadlineMs)
    {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#elif defined(__aarch64__) || defined(__arm__)
        __asm__ __volatile__ ("yield");
#endif
    }
}

/** The span a thread that fires at moments measures its watch against (the
    `spanStartMs` of futexWaitUntilDue()), kept by that thread across its sleeps. A
    moment is known by its place (a position in the played set): every block handed
    over puts it on the clock anew, a few microseconds earlier or later each time, so
    its deadline alone cannot tell a new moment from the same one predicted again.
    The span runs from the deadline of the moment watched before to the first
    deadline of this one, and stays as it began while the thread sleeps towards the
    same moment again; taking the moment's own earlier prediction as the span's start
    would leave a watch of a few microseconds, a plain sleep. */
class DueWatchSpan
{
public:
    /** The span's start for a sleep towards `moment`, due at `deadlineMs`, begun at `nowMs`. */
    double startFor (double moment, double deadlineMs, double nowMs) noexcept
    {
        if (! (moment == watchedMoment))
        {
            // After a moment fired, from its time; a first moment, or one after a locate
            // back, is not closer to anything before it than to now.
            spanStartMs = lastDeadlineMs < deadlineMs ? lastDeadlineMs : nowMs;
            watchedMoment = moment;
        }

        lastDeadlineMs = deadlineMs;
        return spanStartMs;
    }

private:
    double watchedMoment = std::numeric_limits<double>::quiet_NaN();
    double lastDeadlineMs = -std::numeric_limits<double>::infinity();
    double spanStartMs = -std::numeric_limits<double>::infinity();
};

/** Wakes every thread sleeping on `word` in futexWaitUntil(), after the caller changed it.
    Never waits, locks or allocates. */
inline void futexWakeAll (const std::atomic<std::uint32_t>& word) noexcept
{
    ::syscall (SYS_futex, reinterpret_cast<const std::uint32_t*> (&word), FUTEX_WAKE_PRIVATE, INT_MAX,
               nullptr, nullptr, 0);
}

//==============================================================================
/**
    A word threads sleep on until someone hands them work.

    A sleeper reads the word (read()) before it looks at its work, then sleeps
    (sleep()); whoever hands it work stores the work, then calls wake(). The wake
    is one atomic increment, and a futex wake only while somebody sleeps: it never
    waits, locks or allocates, so the audio callback may call it. Both sides are
    sequentially consistent: either the waker sees the sleeper counted, or the
    sleeper's futex wait sees the changed word.
*/
class WakeWord
{
public:
    std::uint32_t read() const noexcept { return word.load (std::memory_order_seq_cst); }

    /** Any thread, the audio callback included. */
    void wake() noexcept
    {
        word.fetch_add (1, std::memory_order_seq_cst);

        if (sleepers.load (std::memory_order_seq_cst) > 0)
            futexWakeAll (word);
    }

    /** Sleeps until a wake after `seen` was read or until `deadlineMs` on monotonicMs()
        (infinity: none); may return earlier. */
    void sleep (std::uint32_t seen, double deadlineMs) noexcept
    {
        asSleeper ([&] { futexWaitUntil (word, seen, deadlineMs); });
    }

    /** sleep() for a thread that fires something at `deadlineMs`: see futexWaitUntilDue(). */
    void sleepUntilDue (std::uint32_t seen, double deadlineMs,
                        double spanStartMs = std::numeric_limits<double>::infinity()) noexcept
    {
        asSleeper ([&] { futexWaitUntilDue (word, seen, deadlineMs, spanStartMs); });
    }

private:
    /** Runs `wait` counted among the sleepers, whom wake() then wakes. */
    template <typename Wait>
    void asSleeper (Wait&& wait) noexcept
    {
        sleepers.fetch_add (1, std::memory_order_seq_cst);
        wait();
        sleepers.fetch_sub (1, std::memory_order_seq_cst);
    }

    std::atomic<std::uint32_t> word { 0 };
    std::atomic<int> sleepers { 0 };
};

/** What the audio callback and the message thread hand the threads that follow the
    play position: every playing block, a stopped block at another position, the
    block that stops, a locate, an edit of what fires, a test send, a change of the
    MIDI outputs. The event threads and the "playback" thread sleep on it. */
inline WakeWord& handOverWake() noexcept
{
    static WakeWord w;
    return w;
}

/** Wakes the event threads (and the "playback" thread) for another pass. Any thread. */
inline void wakeEventThreads() noexcept { handOverWake().wake(); }

/** What the audio callback hands the LTC thread ("smpte") while that thread sleeps with
    every ring full: a ring read from, a restart of an item's LTC, an item waiting to be
    primed. Not woken by every playing block, so a timecode lane whose items nothing
    plays costs no pass per block. */
inline WakeWord& ltcGenerationWake() noexcept
{
    static WakeWord w;
    return w;
}

/** What the "playback" thread hands the video threads: a new timing snapshot; also
    an edit of a lane's items. The video threads sleep on it while nothing plays. */
inline WakeWord& publishedTimingWake() noexcept
{
    static WakeWord w;
    return w;
}
