// The external chase on a scripted clock: an Art-Net-like stream through the receive
// thread's code (lock, drift test, speed tracking) handed to the audio callback's
// chase (48 kHz, 512-frame blocks, variable speed), the stream running 3 % fast with
// up to 5 ms of seeded jitter.
//
// chaseLock: counters "lockRatioP99" (frames until lock of the drifting, jittered
// stream as a ratio to a clean stream's, p99 over the runs; target at most 1.1),
// "errorFramesP50" and "errorFramesP99" (|play position - source time| in frames
// once locked; target p99 below one frame at 24-30 fps). Argument: the frame rate;
// the second argument 1 chases with variable speed, 0 reports fixed speed (no target).

#include "process/ProcessWideState.h"
#include "engine/AudioEngine.h"
#include "engine/EngineRecords.h"
#include "engine/EventThreadTarget.h"
#include "timeline/MainTimeline.h"
#include "sync/TimecodeReceiver.h"
#include "model/Identifiers.h"
#include "timeline/MasterSets.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace
{
struct StreamRun
{
    int framesToLock = -1;
    std::vector<double> errorFrames;
};

StreamRun runStream (int fps, bool variableSpeed, double speed, int jitterMs, unsigned seed)
{
    constexpr int blockFrames = 512;
    constexpr double rate = 48000.0;
    // One set from 01:00:00:00 (positions in it count from there), 100 s long.
    juce::ValueTree setsNode (IDs::masterSets), set (IDs::masterSet);
    set.setProperty (IDs::setIndex, 0, nullptr);
    set.setProperty (IDs::timecodeStart, 3600.0, nullptr);
    set.setProperty (IDs::startTicks, 0, nullptr);
    set.setProperty (IDs::durationTick, 96000, nullptr);
    setsNode.appendChild (set, nullptr);
    MasterSets sets (setsNode);
    playedSetIndex = 0;
    EventThreadTarget eventThread;
    std::atomic<bool> jumpFlag { false };

    AudioEngine engine;
    engine.connect (engine_test::withProcessWideRecords ({ &sets, &eventThread, &jumpFlag, nullptr }));
    engine.prepare (rate, blockFrames);
    engine.engineReady = true;
    engine.outputEnabled = true;
    externalSyncSettings.variableSpeed = variableSpeed;
    externalSyncSettings.offsetSeconds = 0.0;
    transportState = 1;
    activeTransportSource = &engine.ownTransportSource;

    TimecodeReceiver receiver (externalSyncSettings, nullptr, transportState);
    receiver.preRollMs = 1000;
    receiver.postRollMs = 1000;
    receiver.driftToleranceMs = 50;

    const auto startMs = static_cast<std::uint32_t> (engine.blockStartMs.load()) + 100;
    const double firstSeconds = 3600.0;
    std::mt19937 random (seed);
    StreamRun run;
    int delivered = 0;
    bool locked = false;

    receiver.onSourceChanged = [&] (TransportSource* source)
    {
        if (source == nullptr)
            return;

        // The shell's hand-over (again at every re-anchor): follow the record from its
        // position now.
        if (! locked)
            run.framesToLock = delivered;

        locked = true;
        const auto anchor = source->anchor.load();
        activeTransportSource = source;
        engine.pendingSeek.request ((engine.blockStartMs.load() - anchor.arrivalMs) * 0.001 * anchor.speed + anchor.timecodeMs * 0.001 - firstSeconds);
        transportState = 0;
    };

    std::vector<float> left (blockFrames), right (blockFrames);
    float* outputs[] { left.data(), right.data() };
    std::uniform_int_distribution<int> jitter (-jitterMs, jitterMs);
    int frame = 0;
    auto nextArrival = [&] { return startMs + frame * 1000.0 / fps / speed + (jitterMs > 0 ? jitter (random) : 0); };
    double arrival = nextArrival();

    for (int block = 0; block < 48000 / blockFrames * 12; ++block)
    {
        const double blockStart = engine.blockStartMs.load();

        while (arrival <= blockStart)
        {
            TimecodeSample sample;
            sample.fps = fps;
            sample.frame = static_cast<std::int32_t> (firstSeconds * fps) + frame;
            sample.timecodeMs = static_cast<std::int32_t> (firstSeconds * 1000.0 + frame * 1000.0 / fps);
            sample.arrivalMs = static_cast<std::uint32_t> (arrival);
            receiver.trimHistory (receiver.artNet);
            receiver.checkLoss (receiver.artNet, sample.arrivalMs);
            receiver.processSample (receiver.artNet, sample);
            ++delivered;
            ++frame;
            arrival = nextArrival();
        }

        engine.processBlock (nullptr, 0, outputs, 2, blockFrames);

        if (locked && block % 4 == 0)
        {
            const double sourceSeconds = (engine.blockStartMs.load() - startMs) * 0.001 * speed;
            run.errorFrames.push_back (std::abs (engine.playPositionSeconds.load() - sourceSeconds) * fps);

        }
    }

    transportState = 1;
    activeTransportSource = nullptr;
    externalSyncSettings.variableSpeed = false;
    return run;
}

double percentile (std::vector<double> values, double p)
{
    if (values.empty())
        return -1.0;

    std::sort (values.begin(), values.end());
    return values[static_cast<std::size_t> (p * static_cast<double> (values.size() - 1))];
}

void chaseLock (benchmark::State& state)
{
    const int fps = static_cast<int> (state.range (0));
    const bool variableSpeed = state.range (1) != 0;
    std::vector<double> ratios, errors;
    unsigned seed = 1;

    for (auto _ : state)
    {
        const auto clean = runStream (fps, variableSpeed, 1.0, 0, seed);
        const auto rough = runStream (fps, variableSpeed, 1.03, 5, seed++);

        if (clean.framesToLock > 0 && rough.framesToLock > 0)
            ratios.push_back (static_cast<double> (rough.framesToLock) / clean.framesToLock);

        // The first second after the lock settles the chase; the rest is measured.
        const auto settled = std::min<std::size_t> (rough.errorFrames.size(), 24);
        errors.insert (errors.end(), rough.errorFrames.begin() + static_cast<std::ptrdiff_t> (settled), rough.errorFrames.end());
    }

    state.counters["lockRatioP99"] = percentile (ratios, 0.99);
    state.counters["errorFramesP50"] = percentile (errors, 0.5);
    state.counters["errorFramesP99"] = percentile (errors, 0.99);
}
} // namespace

BENCHMARK (chaseLock)->ArgNames ({ "fps", "variableSpeed" })
    ->Args ({ 24, 1 })->Args ({ 25, 1 })->Args ({ 30, 1 })->Args ({ 25, 0 })
    ->Iterations (20)->Unit (benchmark::kMillisecond);
