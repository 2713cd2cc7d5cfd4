// Audio clips.
//
// clipLanesBlock: one playing block of the engine at 48 kHz with 128-frame blocks and
// 64 stereo clip lanes, each playing a WAV clip through "Stereo 1/2"; the counter
// "fractionOfBlock" is the block's time as a fraction of its real-time length
// (target: under 0.1 of one core).
//
// clipReadAhead / bareReaderRead: a 10-second stereo WAV read through a clip
// player's read-ahead (the filler's slices, as the "audio" thread runs them) and
// through the bare format reader, in 8192-sample reads; compare the bytes per
// second (target: the read-ahead at least half the bare reader's).

#include "app/MainComponent.h"
#include "process/ProcessWideState.h"
#include "engine/AudioEngine.h"
#include "engine/EngineRecords.h"
#include "engine/AudioFileBufferThread.h"
#include "timeline/MainTimeline.h"
#include "model/Identifiers.h"
#include "tracks/AudioTrack.h"
#include "tracks/QuelvoThumbnailCache.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace
{
juce::File benchFolder()
{
    auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("quelvo-clip-bench");
    folder.createDirectory();
    return folder;
}

juce::File stereoWav (double seconds)
{
    auto file = benchFolder().getChildFile ("stereo-" + juce::String (seconds) + ".wav");

    if (file.existsAsFile())
        return file;

    juce::WavAudioFormat wav;
    auto stream = file.createOutputStream();
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), 48000.0, 2, 16, {}, 0));
    stream.release();
    juce::AudioBuffer<float> buffer (2, (int) (seconds * 48000.0));

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (c, i, 0.1f * std::sin ((float) i * 0.01f * (float) (c + 1)));

    writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
    return file;
}

/** A project of `laneCount` audio lanes, each with one clip of `file` from 0 s in set 0. */
juce::ValueTree projectWithClips (int laneCount, const juce::File& file)
{
    juce::ValueTree root ("masterNode");
    juce::ValueTree timeline (IDs::timelineNode);
    juce::ValueTree special (IDs::specialTracksNode);
    special.appendChild (juce::ValueTree (IDs::tempoTrackNode), nullptr);
    timeline.appendChild (special, nullptr);
    juce::ValueTree regular (IDs::regularTracksNode);

    for (int i = 0; i < laneCount; ++i)
    {
        juce::ValueTree lane (IDs::audioTrackNode, { { IDs::name, "Lane " + juce::String (i) }, { IDs::audioOutput, "Stereo 1/2" } });
        juce::ValueTree sets (IDs::contentSets);
        juce::ValueTree set (IDs::contentSet, { { IDs::setIndex, 0 } });
        set.appendChild (juce::ValueTree (IDs::audioFileNode, { { IDs::startTicks, 0 }, { IDs::filePath, file.getFullPathName() } }), nullptr);
        sets.appendChild (set, nullptr);
        lane.appendChild (sets, nullptr);
        regular.appendChild (lane, nullptr);
    }

    timeline.appendChild (regular, nullptr);
    root.appendChild (timeline, nullptr);
    return root;
}

void runMessageLoopFor (int ms)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}

void clipLanesBlock (benchmark::State& state)
{
    const int frames = 128;
    const int laneCount = 64;

    juce::MessageManager::getInstance();
    AudioFileBufferThread readAhead;
    auto cache = std::make_shared<QuelvoThumbnailCache> (256);
    globalThumbnailCache = cache;
    globalAudioFileBufferThread = &readAhead;
    deviceSampleRate = 48000.0;

    {
        juce::UndoManager undo;
        MainTimeline timeline (nullptr, projectWithClips (laneCount, stereoWav (60.0)), &undo, transportState);

        // Loads are posted and installed on the message thread.
        for (int i = 0; i < 200; ++i)
            runMessageLoopFor (10);

        timeline.publishTrackList();

        AudioEngine engine;
        engine.prepare (48000.0, frames);
        engine.connect (engine_test::withProcessWideRecords ({ &timeline.getSetList(), nullptr, &timeline.jumpFlag,
                                                               &timeline.playback.trackListPublication }));
        juce::BigInteger outputs;
        outputs.setRange (0, 2, true);
        engine.setOutputRoutes (MainComponent::buildOutputRoutes (outputs));
        engine.engineReady = true;
        engine.outputEnabled = true;

        activeTransportSource = &engine.ownTransportSource;
        playedSetIndex = 0;
        transportState = 0;

        std::vector<std::vector<float>> out (2, std::vector<float> ((size_t) frames));
        float* pointers[] = { out[0].data(), out[1].data() };

        for (auto _ : state)
        {
            engine.processBlock (nullptr, 0, pointers, 2, frames);
            benchmark::DoNotOptimize (pointers[0][0]);
        }

        transportState = 1;
        activeTransportSource = nullptr;
        state.counters["fractionOfBlock"] = benchmark::Counter (frames / 48000.0,
                                                                benchmark::Counter::kIsIterationInvariantRate
                                                                    | benchmark::Counter::kInvert);
    }

    runMessageLoopFor (50);
    globalAudioFileBufferThread = nullptr;
    globalThumbnailCache = nullptr;
}

void clipReadAhead (benchmark::State& state)
{
    const auto file = stereoWav (10.0);
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    juce::int64 bytes = 0;

    for (auto _ : state)
    {
        ClipStream stream (std::unique_ptr<juce::AudioFormatReader> (formats.createReaderFor (file)), 10, 48000.0);
        juce::AudioBuffer<float> scratch (2, 8192);
        auto& filler = static_cast<ClipReadAhead::Client&> (stream);

        for (juce::int64 done = 0; done < stream.getFileLength(); done += 8192)
        {
            while (stream.getBufferedAhead() < 8192 && filler.fillAhead()) {}
            stream.pull (scratch, 8192);
        }

        bytes += stream.getFileLength() * 2 * (juce::int64) sizeof (float);
    }

    state.SetBytesProcessed (bytes);
}

void bareReaderRead (benchmark::State& state)
{
    const auto file = stereoWav (10.0);
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    juce::int64 bytes = 0;

    for (auto _ : state)
    {
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
        juce::AudioBuffer<float> scratch (2, 8192);

        for (juce::int64 done = 0; done < reader->lengthInSamples; done += 8192)
            reader->read (scratch.getArrayOfWritePointers(), 2, done, 8192);

        bytes += reader->lengthInSamples * 2 * (juce::int64) sizeof (float);
    }

    state.SetBytesProcessed (bytes);
}
} // namespace

// 15000 blocks: 40 s of the 60-second clips, so every block mixes all 64 lanes.
BENCHMARK (clipLanesBlock)->Unit (benchmark::kMicrosecond)->Iterations (15000)->UseRealTime();
BENCHMARK (clipReadAhead)->Unit (benchmark::kMillisecond);
BENCHMARK (bareReaderRead)->Unit (benchmark::kMillisecond);
