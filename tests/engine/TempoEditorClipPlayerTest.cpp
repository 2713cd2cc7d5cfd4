// The tempo editor's clip as the audio callback plays it: a seek request (stored from
// any thread) is applied by the next block, which plays the file from there onto the
// outputs channel by channel; without a source the block adds nothing.

#include "engine/AudioFileBufferThread.h"
#include "engine/TempoEditorClipPlayer.h"
#include "tracks/ClipTestFiles.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <thread>

using namespace clip_test;

namespace
{
struct Block
{
    juce::AudioBuffer<float> scratch { 10, 2560 };
    juce::AudioBuffer<float> out { 2, 512 };

    void play (TempoEditorClipPlayer& clip, float fill = 0.0f)
    {
        for (int c = 0; c < out.getNumChannels(); ++c)
            juce::FloatVectorOperations::fill (out.getWritePointer (c), fill, out.getNumSamples());

        clip.render (out.getArrayOfWritePointers(), out.getNumChannels(), out.getNumSamples(), scratch);
    }
};

std::unique_ptr<juce::AudioFormatReader> readerOf (const juce::File& file)
{
    juce::WavAudioFormat wav;
    return std::unique_ptr<juce::AudioFormatReader> (wav.createReaderFor (file.createInputStream().release(), true));
}
} // namespace

TEST (TempoEditorClipPlayer, SeekRequestIsAppliedByTheNextBlockWhichPlaysTheFileFromThere)
{
    AudioFileBufferThread readAhead;
    const auto file = writeTestWav (testing_support::freshFolder ("editorclip").getChildFile ("clip.wav"), 2, 4 * 48000, 48000.0);

    TempoEditorClipPlayer clip;
    Block block;
    block.play (clip, 0.25f);
    EXPECT_EQ (block.out.getSample (0, 0), 0.25f) << "without a source nothing is added";
    EXPECT_EQ (clip.getLastReadPosition(), -1);

    clip.setSource (readerOf (file), readAhead, 48000.0);

    for (const double seconds : { 1.0, 2.5, 0.0 })
    {
        SCOPED_TRACE (seconds);
        const auto start = (juce::int64) (seconds * 48000.0);

        // Another thread only stores the request; the block applies it.
        std::thread ([&] { clip.seekSeconds (seconds); }).join();
        EXPECT_EQ (clip.getPendingSample(), start);

        block.play (clip);
        EXPECT_EQ (clip.getPendingSample(), -1);
        EXPECT_EQ (clip.getLastReadPosition(), start + 512);

        ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return clip.getBufferedAhead() >= 4096; }));
        block.play (clip, 0.5f);

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; i += 37)
                ASSERT_FLOAT_EQ (block.out.getSample (c, i), 0.5f + testSample (c, start + 512 + i)) << c << " " << i;
    }

    // Requests before the file's start play from its start; no rate, no request.
    clip.seekSeconds (-3.0);
    EXPECT_EQ (clip.getPendingSample(), 0);
    clip.clearSource();
    block.play (clip, 0.0f);
    EXPECT_EQ (clip.getLastReadPosition(), -1);
}
