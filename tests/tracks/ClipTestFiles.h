#pragma once

#include "support/TestSupport.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <functional>

namespace clip_test
{
inline juce::File audioFixture (const juce::String& name)
{
    return testing_support::testSourceDir().getChildFile ("fixtures/audio").getChildFile (name);
}

/** The test value of a sample: distinct per channel and position, exact in 16 bits. */
inline float testSample (int channel, juce::int64 index)
{
    return (float) (((index * 7 + channel * 1013) % 2001) - 1000) / 32768.0f;
}

/** Writes a file of `format` with `channels` × `length` test samples (16 bit) and the
    given metadata; returns the file. */
inline juce::File writeTestFile (juce::AudioFormat& format, const juce::File& file, int channels, int length,
                                 double rate = 44100.0, const juce::StringPairArray& metadata = {},
                                 std::function<float (int, juce::int64)> sample = testSample)
{
    file.deleteFile();
    auto stream = file.createOutputStream();
    std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (stream.get(), rate, (unsigned int) channels, 16, metadata, 0));

    if (writer == nullptr)
        return {};

    stream.release();
    juce::AudioBuffer<float> buffer (channels, length);

    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i)
            buffer.setSample (c, i, sample (c, i));

    writer->writeFromAudioSampleBuffer (buffer, 0, length);
    return file;
}

inline juce::File writeTestWav (const juce::File& file, int channels, int length, double rate = 44100.0,
                                const juce::StringPairArray& metadata = {})
{
    juce::WavAudioFormat wav;
    return writeTestFile (wav, file, channels, length, rate, metadata);
}
} // namespace clip_test
