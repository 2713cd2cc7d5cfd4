// One audio block of the engine at 48 kHz while playing, with the block sizes of a
// low-latency and an ordinary device. The counter "fractionOfBlock" is the time the
// block took as a fraction of the block's own duration.
//
// Arguments: frames per block, number of audio lanes in the main timeline's published
// lane list (the played set is empty).

#include "app/ProcessWideState.h"
#include "engine/AudioEngine.h"
#include "engine/MainTimeline.h"
#include "model/Identifiers.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace
{
/** A project whose regular lane list holds `laneCount` audio lanes and whose played
    set (set 0) has no items. */
juce::ValueTree projectWithLanes (int laneCount)
{
    juce::ValueTree root ("masterNode");
    juce::ValueTree timeline (IDs::timelineNode);
    juce::ValueTree special (IDs::specialTracksNode);
    special.appendChild (juce::ValueTree (IDs::tempoTrackNode), nullptr);
    timeline.appendChild (special, nullptr);
    juce::ValueTree regular (IDs::regularTracksNode);

    for (int i = 0; i < laneCount; ++i)
        regular.appendChild (juce::ValueTree (IDs::audioTrackNode, { { IDs::name, "Lane " + juce::String (i) } }), nullptr);

    timeline.appendChild (regular, nullptr);
    root.appendChild (timeline, nullptr);
    return root;
}

void engineBlockPlaying (benchmark::State& state)
{
    const auto frames = static_cast<int> (state.range (0));
    const auto laneCount = static_cast<int> (state.range (1));

    // The real main timeline: its lane list published, its event and LTC threads
    // walking the same list while the blocks run.
    MainTimeline timeline (nullptr, projectWithLanes (laneCount), nullptr);
    timeline.publishTrackList();

    AudioEngine engine;
    engine.prepare (48000.0, frames);
    engine.connect ({ &timeline.getSetList(), &timeline.getEventThread().target, &timeline.jumpFlag,
                      &timeline.trackListPublication });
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

BENCHMARK (engineBlockPlaying)->ArgNames ({ "frames", "lanes" })->ArgsProduct ({ { 128, 512 }, { 0, 256 } })->UseRealTime();
