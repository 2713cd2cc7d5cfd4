// The event thread's per-send look at the OSC output table: with nothing
// published it is one atomic exchange, next to a bare exchange of an atomic bool
// (the target: within twice its time); and its take of a fresh publication
// (mark in use, re-read), with the publication itself outside the timing.

#include "preferences/OscOutputTable.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>

namespace
{
void BM_BareAtomicExchange (benchmark::State& state)
{
    std::atomic<bool> flag { false };

    for (auto _ : state)
        benchmark::DoNotOptimize (flag.exchange (false));
}
BENCHMARK (BM_BareAtomicExchange);

void BM_OscTableCheckNothingPublished (benchmark::State& state)
{
    OscOutputTable table;
    table.publish ({});
    benchmark::DoNotOptimize (table.snapshot());

    for (auto _ : state)
        benchmark::DoNotOptimize (table.snapshot());
}
BENCHMARK (BM_OscTableCheckNothingPublished);

// Timed by hand around the take alone: a PauseTiming/ResumeTiming pair costs about
// two microseconds here, far more than the take, and would be all one measured. The
// two clock reads are in the result; BM_ClockReadPair gives their share.
void BM_OscTableTakeFreshPublication (benchmark::State& state)
{
    OscOutputTable table;
    OscOutputTable::Slots slots;
    slots[0].host = "127.0.0.1";
    slots[0].port = 9000;

    for (auto _ : state)
    {
        table.publish (slots);

        const auto start = std::chrono::steady_clock::now();
        const auto* taken = table.snapshot();
        benchmark::DoNotOptimize (taken->slots[0].port);
        const auto end = std::chrono::steady_clock::now();

        state.SetIterationTime (std::chrono::duration<double> (end - start).count());
    }
}
// A fixed count: the untimed publications, not the timed takes, set the run's length.
BENCHMARK (BM_OscTableTakeFreshPublication)->UseManualTime()->Iterations (100000);

// What the hand timing above adds by itself.
void BM_ClockReadPair (benchmark::State& state)
{
    int value = 0;

    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize (value);
        const auto end = std::chrono::steady_clock::now();

        state.SetIterationTime (std::chrono::duration<double> (end - start).count());
    }
}
BENCHMARK (BM_ClockReadPair)->UseManualTime();
} // namespace
