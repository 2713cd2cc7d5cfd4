#pragma once

#include <algorithm>
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <utility>

//==============================================================================
/** The real-time priority (SCHED_FIFO) of the threads that time what goes out: the
    lowest, so that the audio threads, which run above them, always preempt them. */
inline constexpr int sendTimingPriority = 1;

/** For the calling thread: timed sleeps that end within a microsecond of their
    deadline (the default timer slack is 50 us), and real-time scheduling at
    `priority` where the system allows it; where it refuses, the thread keeps its
    normal priority, silently. Free of JUCE, so the ThreadSanitizer tests build it. */
inline void askForRealtimeTiming (int priority) noexcept
{
    ::prctl (PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);

    sched_param param {};
    param.sched_priority = std::clamp (priority, ::sched_get_priority_min (SCHED_FIFO), ::sched_get_priority_max (SCHED_FIFO));
    ::pthread_setschedparam (::pthread_self(), SCHED_FIFO, &param);
}

/** The scheduling policy and priority `thread` runs at; {-1, 0} when they cannot be read. */
inline std::pair<int, int> schedulingOf (pthread_t thread) noexcept
{
    int policy = -1;
    sched_param param {};

    if (::pthread_getschedparam (thread, &policy, &param) != 0)
        return { -1, 0 };

    return { policy, param.sched_priority };
}
