// The transport's share of the real-time work.
//
// timingPublication: one call of the "playback" thread's publishTargetTiming (copy
// of the slot completed last, one new snapshot in an object the hand-over reuses,
// retired ones released), next to
// bareSnapshotStore: one allocation of a snapshot and an atomic pointer store, the
// least a publication can cost. The first should stay within twice the second.
//
// transportBlock: the callback's transport work for one 128-frame block at 48 kHz
// with no lanes (seek hand-over, routing check, rate decision, timing slot, output
// stage), measured over a batch of engines per iteration; the counter "blockTime" is
// one block's time and "fractionOfBlock" that time as a fraction of the block's own
// duration, which should stay below 0.001. Argument 0: the own clock; 1: chasing an
// external source with a seek and a routing take-over every block.

#include "app/ActiveChannels.h"
#include "process/ProcessWideState.h"
#include "engine/AudioEngine.h"
#include "engine/EngineRecords.h"
#include "sync/ExternalSyncSettings.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <vector>

namespace
{
void timingPublication (benchmark::State& state)
{
    // Argument 0: both slots written before the run, so that only the publication is
    // timed (the callback's store is its own work, timed in transportBlock); every call
    // still copies the newer slot and publishes it as a new snapshot. 1: a block also
    // completes before every publication, on this thread (in the program one completes
    // every 2.7 publications at 48 kHz and 128 frames, on the audio thread).
    const bool blockEveryCall = state.range (0) != 0;
    AudioEngine engine;
    TargetTimingHandOver target;
    std::uint64_t block = 0;

    for (; block < 2; ++block)
        engine.timingSlots[(size_t) (block % 2)].store ({ true, 1.0f, (double) block, (std::uint32_t) block, block + 1 });

    for (auto _ : state)
    {
        if (blockEveryCall)
        {
            engine.timingSlots[(size_t) (block % 2)].store ({ true, 1.0f, (double) block, (std::uint32_t) block, block + 1 });
            ++block;
        }

        engine.publishTargetTiming (target);
    }

    while (target.releaseRetired()) {}
}

void bareSnapshotStore (benchmark::State& state)
{
    std::atomic<const TargetTiming*> published { nullptr };
    std::uint64_t block = 0;

    for (auto _ : state)
    {
        ++block;
        auto* snapshot = new TargetTiming { true, 1.0f, (double) block, (std::uint32_t) block };
        delete published.exchange (snapshot);
    }

    delete published.exchange (nullptr);
}

void transportBlock (benchmark::State& state)
{
    const bool chasing = state.range (0) != 0;
    constexpr int frames = 128;
    constexpr double blockSeconds = frames / 48000.0;

    // Every iteration plays one block on each engine of a batch. The chasing case's
    // seek and routing hand-over are the message thread's work: they are done for the
    // whole batch with the timer paused, so that the pause's own cost (about a
    // microsecond of clock reads) is spread over the batch instead of landing on every
    // block.
    constexpr int enginesPerBatch = 32;
    std::vector<std::unique_ptr<AudioEngine>> engines;

    for (int i = 0; i < enginesPerBatch; ++i)
    {
        auto& engine = *engines.emplace_back (std::make_unique<AudioEngine>());
        engine.connect (engine_test::withProcessWideRecords ({}));
        engine.prepare (48000.0, frames);
        engine.engineReady = true;
        engine.outputEnabled = true;
    }

    TransportSource external (TransportSource::masterTimeMode);
    external.awaitingHandOver = 0;
    external.anchor.store ({ 1.0f, juce::Time::getMillisecondCounter(), 1000, 0 });
    externalSyncSettings.variableSpeed = chasing;
    // The engines share the process-wide source pointer: without a source an engine
    // takes the same path as with its own clock record.
    activeTransportSource = chasing ? &external : nullptr;
    transportState = 0;

    juce::BigInteger active;
    active.setRange (0, 8, true);
    const auto list = buildAudioOutputList (active, 8);

    std::vector<std::vector<float>> outputs (2, std::vector<float> ((size_t) frames));
    float* outputPointers[] = { outputs[0].data(), outputs[1].data() };
    double seek = 0.0;

    for (auto _ : state)
    {
        if (chasing)
        {
            state.PauseTiming();
            seek += 0.001;

            for (auto& engine : engines)
            {
                {
                    std::lock_guard<std::mutex> hold (engine->outputRoutesLock);
                    copyToRouteTable (list, engine->pendingOutputRoutes);
                }
                engine->outputRoutesChanged = true;
                engine->pendingSeek.request (seek);
            }

            state.ResumeTiming();
        }

        for (auto& engine : engines)
        {
            engine->processBlock (nullptr, 0, outputPointers, 2, frames);
            benchmark::DoNotOptimize (outputPointers[0][0]);
        }
    }

    transportState = 1;
    activeTransportSource = nullptr;
    externalSyncSettings.variableSpeed = false;

    // Per block: its time in seconds, and that time as a fraction of the block's own
    // duration (the target is below 0.001).
    state.counters["blockTime"] = benchmark::Counter (enginesPerBatch, benchmark::Counter::kIsIterationInvariantRate
                                                                           | benchmark::Counter::kInvert);
    state.counters["fractionOfBlock"] = benchmark::Counter (enginesPerBatch * blockSeconds,
                                                            benchmark::Counter::kIsIterationInvariantRate
                                                                | benchmark::Counter::kInvert);
}
} // namespace

BENCHMARK (timingPublication)->ArgName ("blockEveryCall")->Arg (0)->Arg (1);
BENCHMARK (bareSnapshotStore);
BENCHMARK (transportBlock)->ArgName ("chasing")->Arg (0)->Arg (1)->UseRealTime();
