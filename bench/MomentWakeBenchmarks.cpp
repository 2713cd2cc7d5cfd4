// BM_MomentWake: how late a thread that fires at moments comes back from its sleep
// towards each one, sleeping as the event thread sleeps: at its real-time priority,
// on a wake word of its own, woken every 10.7 ms by a stand-in for the audio callback
// (a thread at a higher real-time priority, 512 frames at 48 kHz). After each wake it
// predicts the moment anew, up to 3 microseconds earlier or later, as each block
// handed over does, and sleeps towards it again. 400 moments 3 to 13 ms apart.
// "rule" 0 measures the watch's span (futexWaitUntilDue) as the event thread did
// before: from the moment's own previous prediction when the new one is later, which
// leaves a watch of microseconds, a plain sleep; 1 as it does now (DueWatchSpan: from
// the moment before). Counters: p50, p99 and max of return - prediction ("LateMs"),
// the moments it came back to more than 1 ms late ("over1Ms"), and the sleeping
// thread's CPU time as a share of a core ("cpuShare": what the watches cost).

#include "engine/RealtimePriority.h"
#include "engine/WakeWord.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <limits>
#include <random>
#include <thread>
#include <vector>

namespace
{
double threadCpuMs() noexcept
{
    timespec t {};
    ::clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec * 1000.0 + (double) t.tv_nsec * 1.0e-6;
}

double lateAt (std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0.0;

    std::sort (values.begin(), values.end());
    return values[(size_t) std::llround (fraction * (double) (values.size() - 1))];
}

void BM_MomentWake (benchmark::State& state)
{
    const bool spanFromMomentBefore = state.range (0) != 0;
    constexpr int momentCount = 400;
    constexpr double blockMs = 512 * 1000.0 / 48000.0;

    for (auto _ : state)
    {
        WakeWord word;
        std::atomic<bool> done { false };
        std::vector<double> late;
        late.reserve (momentCount);
        double cpuMs = 0.0, wallMs = 0.0;

        std::thread callback ([&]
        {
            askForRealtimeTiming (sendTimingPriority + 10);
            const std::atomic<std::uint32_t> nobodyWakes { 0 };

            for (auto next = monotonicMs() + blockMs; ! done.load(); next += blockMs)
            {
                while (monotonicMs() < next)
                    futexWaitUntil (nobodyWakes, 0, next);

                word.wake();
            }
        });

        std::thread sleeper ([&]
        {
            askForRealtimeTiming (sendTimingPriority);
            std::mt19937 random (7);
            std::uniform_real_distribution<double> gap (3.0, 13.0), jitter (-0.003, 0.003);
            DueWatchSpan span;
            auto watchedMs = -std::numeric_limits<double>::infinity(), oldRuleStartMs = watchedMs;
            const auto cpuStart = threadCpuMs(), wallStart = monotonicMs();
            auto moment = wallStart + 20.0;

            for (int i = 0; i < momentCount; ++i, moment += gap (random))
            {
                for (;;)
                {
                    const auto seen = word.read();
                    const auto now = monotonicMs();
                    const auto deadline = moment + jitter (random);

                    if (! spanFromMomentBefore && deadline != watchedMs)
                    {
                        oldRuleStartMs = watchedMs < deadline ? watchedMs : now;
                        watchedMs = deadline;
                    }

                    word.sleepUntilDue (seen, deadline, spanFromMomentBefore ? span.startFor ((double) i, deadline, now)
                                                                             : oldRuleStartMs);

                    if (const auto back = monotonicMs(); back >= deadline)
                    {
                        late.push_back (back - deadline);
                        break;
                    }
                }
            }

            cpuMs = threadCpuMs() - cpuStart;
            wallMs = monotonicMs() - wallStart;
        });

        sleeper.join();
        done.store (true);
        callback.join();

        state.counters["p50LateMs"] = lateAt (late, 0.5);
        state.counters["p99LateMs"] = lateAt (late, 0.99);
        state.counters["maxLateMs"] = lateAt (late, 1.0);
        state.counters["over1Ms"] = (double) std::count_if (late.begin(), late.end(), [] (double l) { return l > 1.0; });
        state.counters["cpuShare"] = wallMs > 0.0 ? cpuMs / wallMs : 0.0;
    }
}
} // namespace

BENCHMARK (BM_MomentWake)->ArgName ("rule")->Arg (0)->Arg (1)->Iterations (1)->Unit (benchmark::kMillisecond)->UseRealTime();
