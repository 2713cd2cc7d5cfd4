// One audio block of the engine at 48 kHz while playing, with the block sizes of a
// low-latency and an ordinary device. The counter "fractionOfBlock" is the time the
// block took as a fraction of the block's own duration.
//
// Arguments: frames per block, number of lanes in the published lane list.

#include "app/ProcessWideState.h"
#include "engine/AudioEngine.h"
#include "engine/BlockTrackList.h"
#include "engine/EventThreadTarget.h"
#include "engine/MainTimeline.h"
#include "model/Identifiers.h"
#include "timeline/MasterSets.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace
{
/** A published lane list of `count` lanes, reduced to what the block touches of them. */
class BenchLanes : public BlockTrackList
{
public:
    explicit BenchLanes (int count) : meters ((size_t) count, 0.5) {}

    bool markForBlock() noexcept override { return true; }
    void decayMeters (float factor) noexcept override { for (auto& m : meters) m *= factor; }
    void releaseBlock() noexcept override {}

private:
    std::vector<double> meters;
};

void engineBlockPlaying (benchmark::State& state)
{
    const auto frames = static_cast<int> (state.range (0));
    const auto laneCount = static_cast<int> (state.range (1));

    juce::ValueTree setList (IDs::masterSets);
    juce::ValueTree set (IDs::masterSet);
    set.setProperty (IDs::setIndex, 0, nullptr);
    setList.appendChild (set, nullptr);
    MasterSets sets (setList);

    EventThreadTarget eventThread;
    std::atomic<bool> jumpFlag { false };
    BenchLanes lanes (laneCount);

    AudioEngine engine;
    engine.prepare (48000.0, frames);
    engine.connect ({ &sets, &eventThread, &jumpFlag, &lanes });
    engine.engineReady = true;
    engine.outputEnabled = true;

    activeTransportSource = &engine.ownTransportSource;
    playedSetIndex = 0;
    transportState = 0;

    std::vector<std::vector<float>> outputs (2, std::vector<float> ((size_t) frames));
    float* outputPointers[] = { outputs[0].data(), outputs[1].data() };
    std::vector<float> input ((size_t) frames);
    const float* inputPointers[] = { input.data() };

    for (auto _ : state)
    {
        engine.processBlock (inputPointers, 1, outputPointers, 2, frames);
        benchmark::DoNotOptimize (outputPointers[0][0]);
    }

    transportState = 1;
    activeTransportSource = nullptr;

    state.counters["fractionOfBlock"] = benchmark::Counter (frames / 48000.0,
                                                            benchmark::Counter::kIsIterationInvariantRate
                                                                | benchmark::Counter::kInvert);
}
} // namespace

BENCHMARK (engineBlockPlaying)->ArgNames ({ "frames", "lanes" })->Args ({ 128, 0 })->Args ({ 512, 0 })->UseRealTime();
