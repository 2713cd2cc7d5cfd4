// One audio block of the engine at 48 kHz while a show plays, with the block sizes of
// a low-latency and an ordinary device: 64 stereo clip lanes playing a WAV clip each,
// 256 note lanes of items, a click lane ticking on the grid and a timecode lane
// sending LTC, all on "Stereo 1/2".
//
// The blocks are paced in real time (each starts on its own absolute deadline, one
// block period after the one before), with the clip read-ahead thread, the event
// thread and the LTC thread of the main timeline running beside them as in the
// program; only processBlock is timed. The click queue is topped up between blocks,
// as the message thread does. The run fails when the output stays silent or a clip
// lane never sounds.
//
// Counters: "fractionOfBlock", the mean block time as a fraction of the block period
// (target under 0.1), and "p99FractionOfBlock", the 99th percentile of the same.
//
// Argument: frames per block.

#include "app/MainComponent.h"
#include "process/ProcessWideState.h"
#include "engine/AudioEngine.h"
#include "engine/EngineRecords.h"
#include "engine/AudioFileBufferThread.h"
#include "engine/ClickQueueFill.h"
#include "timeline/MainTimeline.h"
#include "LargeProject.h"
#include "model/Identifiers.h"
#include "tracks/AudioTrack.h"
#include "tracks/QuelvoThumbnailCache.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <ctime>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int clipLanes = 64;
constexpr int itemLanes = 256;
constexpr double playedSeconds = 10.0;

juce::File stereoClip (double seconds)
{
    auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("quelvo-engine-bench");
    folder.createDirectory();
    auto file = folder.getChildFile ("stereo-" + juce::String (seconds) + ".wav");

    if (file.existsAsFile())
        return file;

    juce::WavAudioFormat wav;
    auto stream = file.createOutputStream();
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), sampleRate, 2, 16, {}, 0));
    stream.release();
    juce::AudioBuffer<float> buffer (2, (int) (seconds * sampleRate));

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (c, i, 0.01f * std::sin ((float) i * 0.01f * (float) (c + 1)));

    writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
    return file;
}

/** The show: a tempo lane (the default 120 bpm), the clip lanes, the item lanes, a
    click lane and an LTC lane with one item covering the played time. */
juce::ValueTree showProject (const juce::File& clip)
{
    juce::ValueTree root ("masterNode");
    juce::ValueTree timeline (IDs::timelineNode);
    juce::ValueTree special (IDs::specialTracksNode);
    special.appendChild (juce::ValueTree (IDs::tempoTrackNode), nullptr);
    timeline.appendChild (special, nullptr);

    auto regular = large_project::noteLanes (itemLanes, (int) (playedSeconds * 2.0) + 40);

    for (int i = 0; i < clipLanes; ++i)
    {
        juce::ValueTree lane (IDs::audioTrackNode, { { IDs::name, "Clip " + juce::String (i) }, { IDs::audioOutput, "Stereo 1/2" } });
        juce::ValueTree sets (IDs::contentSets);
        juce::ValueTree set (IDs::contentSet, { { IDs::setIndex, 0 } });
        set.appendChild (juce::ValueTree (IDs::audioFileNode, { { IDs::startTicks, 0 }, { IDs::filePath, clip.getFullPathName() } }), nullptr);
        sets.appendChild (set, nullptr);
        lane.appendChild (sets, nullptr);
        regular.appendChild (lane, nullptr);
    }

    regular.appendChild (juce::ValueTree (IDs::clickTrackNode, { { IDs::name, "Click" }, { IDs::audioOutput, "Stereo 1/2" } }), nullptr);

    juce::ValueTree ltc (IDs::timecodeTrackNode, { { IDs::name, "LTC" }, { IDs::audioOutput, "Stereo 1/2" },
                                                   { IDs::ltcEnabled, true } });
    juce::ValueTree ltcSets (IDs::contentSets);
    juce::ValueTree ltcSet (IDs::contentSet, { { IDs::setIndex, 0 } });
    ltcSet.appendChild (juce::ValueTree (IDs::timecodeContentNode, { { IDs::startTicks, 0 },
                                                                      { IDs::durationTick, (int) ((playedSeconds + 60.0) * 960.0) },
                                                                      { IDs::timecodeStart, 3600.0 },
                                                                      { IDs::guid, juce::Uuid().toString() } }),
                        nullptr);
    ltcSets.appendChild (ltcSet, nullptr);
    ltc.appendChild (ltcSets, nullptr);
    regular.appendChild (ltc, nullptr);

    timeline.appendChild (regular, nullptr);
    root.appendChild (timeline, nullptr);
    return root;
}

void runMessageLoopFor (int ms)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}

double nowSeconds() noexcept
{
    timespec t {};
    ::clock_gettime (CLOCK_MONOTONIC, &t);
    return (double) t.tv_sec + (double) t.tv_nsec * 1.0e-9;
}

void sleepUntil (double seconds) noexcept
{
    timespec t {};
    t.tv_sec = (time_t) std::floor (seconds);
    t.tv_nsec = (long) ((seconds - std::floor (seconds)) * 1.0e9);

    while (::clock_nanosleep (CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) == EINTR) {}
}

void engineBlockPlaying (benchmark::State& state)
{
    const auto frames = static_cast<int> (state.range (0));
    const double period = frames / sampleRate;

    AudioFileBufferThread readAhead;
    auto cache = std::make_shared<QuelvoThumbnailCache> (256);
    globalThumbnailCache = cache;
    globalAudioFileBufferThread = &readAhead;
    deviceSampleRate = sampleRate;
    juce::String error;

    {
        juce::UndoManager undo;
        MainTimeline timeline (nullptr, showProject (stereoClip (playedSeconds + 30.0)), &undo, transportState);

        // Clip loads, the tempo map and the lanes' lists are posted to the message thread.
        for (int i = 0; i < 200; ++i)
            runMessageLoopFor (10);

        timeline.publishTrackList();
        runMessageLoopFor (50);

        AudioEngine engine;
        engine.prepare (sampleRate, frames);
        engine.connect (engine_test::withProcessWideRecords ({ &timeline.getSetList(), &timeline.getEventThread().target,
                                                               &timeline.jumpFlag, &timeline.playback.trackListPublication }));
        juce::BigInteger outputs;
        outputs.setRange (0, 2, true);
        engine.setOutputRoutes (MainComponent::buildOutputRoutes (outputs));
        engine.mainClickEnabled = true;
        engine.engineReady = true;
        engine.outputEnabled = true;

        activeTransportSource = &engine.ownTransportSource;
        playedSetIndex = 0;
        transportState = 0;
        fillClickQueue (engine.clickQueue, timeline, 0, 0.0);

        std::vector<std::vector<float>> out (2, std::vector<float> ((size_t) frames));
        float* pointers[] = { out[0].data(), out[1].data() };
        std::vector<double> blockTimes;
        blockTimes.reserve ((size_t) state.max_iterations);
        float peak = 0.0f;
        int block = 0;
        auto deadline = nowSeconds() + period;

        for (auto _ : state)
        {
            sleepUntil (deadline);
            deadline += period;

            const auto start = nowSeconds();
            engine.processBlock (nullptr, 0, pointers, 2, frames);
            const auto elapsed = nowSeconds() - start;

            state.SetIterationTime (elapsed);
            blockTimes.push_back (elapsed);
            peak = std::max ({ peak, juce::FloatVectorOperations::findMaximum (out[0].data(), frames),
                               juce::FloatVectorOperations::findMaximum (out[1].data(), frames) });

            // The message thread's share between blocks: the click queue topped up.
            if (++block % 16 == 0)
                fillClickQueue (engine.clickQueue, timeline, 0, engine.playPositionSeconds.load());
        }

        transportState = 1;
        activeTransportSource = nullptr;

        int soundingClips = 0;

        for (auto& lane : timeline.tracks)
            if (dynamic_cast<AudioTrack*> (lane.get()) != nullptr && lane->levelMeter.load() > 0.0)
                ++soundingClips;

        if (! (peak > 0.0f))
            error = "the output stayed silent";
        else if (soundingClips < clipLanes)
            error = juce::String (clipLanes - soundingClips) + " clip lanes never sounded";

        if (! blockTimes.empty())
        {
            double sum = 0.0;

            for (auto t : blockTimes)
                sum += t;

            std::sort (blockTimes.begin(), blockTimes.end());
            const auto p99 = blockTimes[(size_t) std::llround (0.99 * (double) (blockTimes.size() - 1))];
            state.counters["fractionOfBlock"] = sum / (double) blockTimes.size() / period;
            state.counters["p99FractionOfBlock"] = p99 / period;
            state.counters["peak"] = peak;
        }
    }

    runMessageLoopFor (50);
    globalAudioFileBufferThread = nullptr;
    globalThumbnailCache = nullptr;

    if (error.isNotEmpty())
        state.SkipWithError (error.toRawUTF8());
}
} // namespace

// Ten seconds of blocks at each size.
BENCHMARK (engineBlockPlaying)->ArgName ("frames")->Arg (128)->Iterations ((int) (playedSeconds * sampleRate / 128))
    ->UseManualTime()->Unit (benchmark::kMicrosecond);
BENCHMARK (engineBlockPlaying)->ArgName ("frames")->Arg (512)->Iterations ((int) (playedSeconds * sampleRate / 512))
    ->UseManualTime()->Unit (benchmark::kMicrosecond);
