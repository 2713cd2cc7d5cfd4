#include "support/TestSupport.h"
#include "tracks/FfmpegAudioFormat.h"
#include "tracks/ClipTestFiles.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
using clip_test::audioFixture;

std::unique_ptr<juce::AudioFormatReader> openWithClipFormats (const juce::File& file)
{
    juce::AudioFormatManager manager;
    registerClipFormats (manager);
    return std::unique_ptr<juce::AudioFormatReader> (manager.createReaderFor (file));
}

juce::AudioBuffer<float> readAll (juce::AudioFormatReader& reader, juce::int64 start, int count)
{
    juce::AudioBuffer<float> buffer ((int) reader.numChannels, count);
    buffer.clear();
    reader.read (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start, count);
    return buffer;
}

bool sameSamples (const juce::AudioBuffer<float>& a, int aStart, const juce::AudioBuffer<float>& b, int bStart, int count)
{
    for (int c = 0; c < std::min (a.getNumChannels(), b.getNumChannels()); ++c)
        for (int i = 0; i < count; ++i)
            if (a.getSample (c, aStart + i) != b.getSample (c, bStart + i))
                return false;

    return true;
}
} // namespace

//==============================================================================
// Lossless audio in an MP4 container decodes to exactly the samples of the WAV it
// was made from, whole and from any position.
TEST (FfmpegAudioFormat, AlacInM4aMatchesItsSourceSampleForSample)
{
    auto wav = openWithClipFormats (audioFixture ("clip_stereo.wav"));
    auto m4a = openWithClipFormats (audioFixture ("clip_stereo_alac.m4a"));
    ASSERT_NE (wav, nullptr);
    ASSERT_NE (m4a, nullptr);
    EXPECT_EQ (m4a->getFormatName(), "FFmpeg audio");
    EXPECT_EQ (m4a->numChannels, 2u);
    EXPECT_EQ (m4a->sampleRate, 44100.0);
    EXPECT_EQ (m4a->lengthInSamples, wav->lengthInSamples);

    const auto length = (int) wav->lengthInSamples;
    const auto expected = readAll (*wav, 0, length);
    EXPECT_TRUE (sameSamples (readAll (*m4a, 0, length), 0, expected, 0, length));

    // Backwards, forwards, across frame boundaries, and past the end (silence).
    for (const int start : { 20000, 4095, 4096, 1, 17000, 0, length - 10 })
    {
        SCOPED_TRACE (start);
        const auto part = readAll (*m4a, start, 300);
        const auto inFile = std::min (300, length - start);
        EXPECT_TRUE (sameSamples (part, 0, expected, start, inFile));

        for (int i = inFile; i < 300; ++i)
            EXPECT_EQ (part.getSample (0, i), 0.0f);
    }
}

// Lossy audio: a read from any position gives the samples a read from the start
// gives there, so the mixer can re-position a clip by the sample.
TEST (FfmpegAudioFormat, AacSeeksToTheExactSample)
{
    auto mp4 = openWithClipFormats (audioFixture ("clip_stereo_aac.mp4"));
    ASSERT_NE (mp4, nullptr);
    EXPECT_EQ (mp4->numChannels, 2u);
    EXPECT_NEAR ((double) mp4->lengthInSamples, 22050.0, 1024.0);

    const auto length = (int) mp4->lengthInSamples;
    const auto whole = readAll (*mp4, 0, length);
    EXPECT_GT (whole.getMagnitude (0, 0, length), 0.3f);

    for (const int start : { 15000, 3, 1024, 700, 21000, 0, 9999 })
    {
        SCOPED_TRACE (start);
        const auto count = std::min (500, length - start);
        EXPECT_TRUE (sameSamples (readAll (*mp4, start, count), 0, whole, start, count));
    }
}

// MP3 is read by FFmpeg: the fixture (21 frames of 1152 samples, the WAV's 22050
// samples with the encoder's delay and padding) has the length of its frames, as
// FFmpeg's own probe gives it, and holds the WAV's sound.
TEST (FfmpegAudioFormat, Mp3ReadsThroughFfmpeg)
{
    auto wav = openWithClipFormats (audioFixture ("clip_stereo.wav"));
    auto mp3 = openWithClipFormats (audioFixture ("clip_stereo.mp3"));
    ASSERT_NE (wav, nullptr);
    ASSERT_NE (mp3, nullptr);
    EXPECT_EQ (mp3->getFormatName(), "FFmpeg audio");
    EXPECT_EQ (mp3->numChannels, 2u);
    EXPECT_EQ (mp3->sampleRate, 44100.0);
    EXPECT_EQ (mp3->lengthInSamples, 21 * 1152);

    const auto length = (int) wav->lengthInSamples;
    const auto fromWav = readAll (*wav, 0, length);
    const auto fromMp3 = readAll (*mp3, 0, length);
    EXPECT_NEAR (fromMp3.getRMSLevel (0, 0, length), fromWav.getRMSLevel (0, 0, length), 0.05f);
}

// The framework's MP3 reader (which writes out of bounds while detecting the format
// of some damaged files) is not among the clip formats; ".mp3" goes to FFmpeg.
TEST (FfmpegAudioFormat, ClipFormatsLeaveTheFrameworkMp3ReaderOut)
{
    juce::AudioFormatManager manager;
    registerClipFormats (manager);

    for (int i = 0; i < manager.getNumKnownFormats(); ++i)
        EXPECT_NE (manager.getKnownFormat (i)->getFormatName(), "MP3 file");

    auto* forMp3 = manager.findFormatForFileExtension ("mp3");
    ASSERT_NE (forMp3, nullptr);
    EXPECT_EQ (forMp3->getFormatName(), "FFmpeg audio");
}

// Every format of the chooser's pattern opens through the clip formats.
TEST (FfmpegAudioFormat, ClipFormatsOpenEveryFixture)
{
    for (const auto* name : { "clip_stereo.wav", "clip_stereo.mp3", "clip_stereo_alac.m4a", "clip_stereo_aac.mp4" })
    {
        SCOPED_TRACE (name);
        auto reader = openWithClipFormats (audioFixture (name));
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (reader->numChannels, 2u);
        EXPECT_NEAR (reader->lengthInSamples / reader->sampleRate, 0.5, 0.06);
    }
}

// Bytes that are not an MP4 file: no reader, and the stream stays the caller's.
TEST (FfmpegAudioFormat, RefusesOtherBytesAndKeepsTheStream)
{
    FfmpegAudioFormat format;

    for (const auto& bytes : { juce::String(), juce::String ("RIFF....WAVEfmt "), juce::String ("\0\0\0\x18" "ftypmp42garbage") })
    {
        auto* stream = new juce::MemoryInputStream (bytes.toRawUTF8(), bytes.getNumBytesAsUTF8(), true);
        EXPECT_EQ (format.createReaderFor (stream, false), nullptr);
        delete stream; // still ours
    }

    juce::FileInputStream wavStream (audioFixture ("clip_stereo.wav"));
    EXPECT_EQ (format.createReaderFor (&wavStream, false), nullptr);
}
