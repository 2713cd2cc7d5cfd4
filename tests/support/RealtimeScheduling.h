#pragma once

#include <pthread.h>
#include <sched.h>
#include <thread>

/** Whether this system lets a thread of this process take SCHED_FIFO at priority 1,
    tried on a thread of its own that ends at once. */
inline bool systemAllowsRealtimeThreads()
{
    bool allowed = false;
    std::thread probe ([&allowed]
    {
        sched_param param {};
        param.sched_priority = 1;
        allowed = ::pthread_setschedparam (::pthread_self(), SCHED_FIFO, &param) == 0;
    });
    probe.join();
    return allowed;
}
