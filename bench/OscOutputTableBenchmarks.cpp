// The event thread's per-send look at the OSC output table: with nothing
// published it is one atomic exchange, next to a bare exchange of an atomic bool
// (the target: within twice its time); and its take of a fresh publication
// (mark in use, re-read), with the publication itself outside the timing.

#include "preferences/OscOutputTable.h"

#include <benchmark/benchmark.h>

#include <atomic>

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

void BM_OscTableTakeFreshPublication (benchmark::State& state)
{
    OscOutputTable table;
    OscOutputTable::Slots slots;
    slots[0].host = "127.0.0.1";
    slots[0].port = 9000;

    for (auto _ : state)
    {
        state.PauseTiming();
        table.publish (slots);
        state.ResumeTiming();

        const auto* taken = table.snapshot();
        benchmark::DoNotOptimize (taken->slots[0].port);
    }
}
BENCHMARK (BM_OscTableTakeFreshPublication);
} // namespace
