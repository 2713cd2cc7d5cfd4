// Timecode output costs and timing.
//
// BM_MtcQuarterFrameSpacing: a timecode lane sends even frames as MIDI timecode
// through its output's real sender thread, on the real clock; a port notes when
// each quarter frame goes out. Counters in milliseconds: the mean and worst
// deviation of the spacing between two quarter frames of a frame from 1000 ÷ (q ×
// rate), q = 96, 100 or 120 quarter frames per second. Target: worst under 1 ms.
//
// BM_ItemLtcGeneration: an item's LTC at 48 kHz generated in 10 ms passes and
// drained in 480-sample blocks, ten per pass; the seconds of signal counted are the
// samples the blocks took out. BM_SetTimecodeLtcBlock: one 512-sample
// block of set-timecode LTC. Both report `real_time_fraction`, the work per second
// of signal (Google Benchmark prints it as a time: 5 ms means 0.5 % of real time).
// Target: under 1 %, that is under 10 ms.

#include "engine/ItemLtcGenerator.h"
#include "timeline/MainTimeline.h"
#include "engine/MidiOutputPortFactory.h"
#include "engine/MidiOutputSet.h"
#include "engine/SetTimecodeLtc.h"
#include "process/ProcessWideState.h"
#include "model/Identifiers.h"
#include "process/ProcessWideState.h"
#include "tracks/TimecodeTrack.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <thread>
#include <vector>

namespace
{
/** A port that notes the clock time of every send in a preallocated table. */
class TimingPort final : public MidiOutputPort
{
public:
    explicit TimingPort (std::vector<double>& sendTimes) : times (sendTimes) {}

    juce::String getName() const override       { return "MTC bench"; }
    juce::String getIdentifier() const override { return "mtc-bench"; }

    void sendMessageNow (const juce::MidiMessage&) override
    {
        const auto index = count.load (std::memory_order_relaxed);

        if (index < times.size())
            times[index] = SchedulerClock::system().nowMs();

        count.store (index + 1, std::memory_order_release);
    }

    std::atomic<std::size_t> count { 0 };

private:
    std::vector<double>& times;
};

const FpsType benchRates[] { FpsTypes::fps24, FpsTypes::fps25, FpsTypes::fps2997DropFrame, FpsTypes::fps30 };

void BM_MtcQuarterFrameSpacing (benchmark::State& state)
{
    const auto fps = benchRates[state.range (0)];
    const auto maxSends = (std::size_t) state.max_iterations * 8;
    std::vector<double> sendTimes (maxSends);
    TimingPort* timing = nullptr;

    MidiOutputPortFactory::ScopedOpener opener ([&] (const juce::String&)
    {
        auto port = std::make_unique<TimingPort> (sendTimes);
        timing = port.get();
        return std::unique_ptr<MidiOutputPort> (std::move (port));
    });

    juce::UndoManager undo;
    juce::ValueTree root ("masterNode"), timelineNode (IDs::timelineNode);
    root.appendChild (timelineNode, nullptr);
    timelineNode.appendChild (juce::ValueTree (IDs::specialTracksNode), nullptr);
    timelineNode.appendChild (juce::ValueTree (IDs::regularTracksNode), nullptr);
    auto timeline = std::make_unique<MainTimeline> (nullptr, root, &undo, transportState);

    juce::ValueTree laneNode (IDs::timecodeTrackNode, { { IDs::fpsType, fpsTypeToProperty (fps) }, { IDs::midiEnabled, true },
                                                       { IDs::midiName, "MTC bench" } });
    auto lane = std::make_shared<TimecodeTrack> (timeline.get(), laneNode, &undo);

    MidiOutputSet outputs;
    outputs.outputAdded (juce::ValueTree (IDs::midiOutput, { { IDs::name, "MTC bench" }, { IDs::midijuceIdentifier, "mtc-bench" } }));

    while (! outputs.tryAcquireForSending())
        std::this_thread::sleep_for (std::chrono::milliseconds (1));

    const double q = fps == FpsTypes::fps24 ? 96.0 : fps == FpsTypes::fps25 ? 100.0 : 120.0;
    const double spacing = 1000.0 / q;
    std::size_t expected = 0;
    int frame = 1000;

    for (auto _ : state)
    {
        lane->sendTimecodeFrame (frame, 1.0f, true, &outputs);
        frame = (int) nextLabel (fps, nextLabel (fps, frame));
        frame += frame % 2; // even frames only carry MIDI timecode
        expected += 8;

        while (timing->count.load (std::memory_order_acquire) < expected)
            std::this_thread::sleep_for (std::chrono::microseconds (200));
    }

    outputs.releaseForSending();

    double sum = 0.0, worst = 0.0;
    int n = 0;

    for (std::size_t i = 0; i < expected && i < maxSends; ++i)
    {
        if (i % 8 == 0)
            continue;

        const auto deviation = std::abs ((sendTimes[i] - sendTimes[i - 1]) - spacing);
        sum += deviation;
        worst = std::max (worst, deviation);
        ++n;
    }

    state.counters["spacing_dev_mean_ms"] = n > 0 ? sum / n : 0.0;
    state.counters["spacing_dev_max_ms"] = worst;

    lane.reset();
    timeline.reset();
    contentRegistry.clear();
}

void BM_ItemLtcGeneration (benchmark::State& state)
{
    const auto fps = benchRates[state.range (0)];
    constexpr double sampleRate = 48000.0;
    auto generator = std::make_unique<ItemLtcGenerator>();
    std::vector<float> block (480);
    std::int64_t samplesRead = 0;

    for (auto _ : state)
    {
        // 100 passes of 10 ms, each followed by ten blocks; the signal counted is what
        // the blocks took out (the ring gives at most what the passes wrote).
        for (int pass = 0; pass < 100; ++pass)
        {
            benchmark::DoNotOptimize (generator->generate (sampleRate, 0.0, fps, 3600.0));

            for (int b = 0; b < 10; ++b)
                samplesRead += generator->readSamples (block.data(), (int) block.size());
        }
    }

    if (samplesRead == 0)
    {
        state.SkipWithError ("the generator produced no signal");
        return;
    }

    const auto seconds = (double) samplesRead / sampleRate;

    state.counters["real_time_fraction"] = benchmark::Counter (seconds, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_SetTimecodeLtcBlock (benchmark::State& state)
{
    const auto fps = (int) state.range (0);
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 512;
    std::vector<float> left (blockSize), right (blockSize);
    float* channels[] { left.data(), right.data() };
    double t = 3600.0, seconds = 0.0;

    for (auto _ : state)
    {
        SetTimecodeLtc::synthesise (fps, t, 1.0, sampleRate, channels, 2, blockSize);
        benchmark::ClobberMemory();
        t += blockSize / sampleRate;
        seconds += blockSize / sampleRate;
    }

    state.counters["real_time_fraction"] = benchmark::Counter (seconds, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
} // namespace

BENCHMARK (BM_MtcQuarterFrameSpacing)->DenseRange (0, 3)->Iterations (100)->UseRealTime()->Unit (benchmark::kMillisecond);
BENCHMARK (BM_ItemLtcGeneration)->DenseRange (0, 3)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_SetTimecodeLtcBlock)->DenseRange (0, 3)->Unit (benchmark::kMicrosecond);
