#pragma once

#include "support/TestSupport.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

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
/**
    A FIFO at `file` for the lifetime of the object, named as media would be. Code that
    opens it with a plain blocking open would wait for a writer for good: after
    `unblockAfterMs` a watchdog keeps opening and closing it for writing, so that such
    code returns (with nothing read) and the test fails on its time instead of hanging.
*/
class ScopedFifo
{
public:
    explicit ScopedFifo (const juce::File& fileToUse, int unblockAfterMs = 3000) : file (fileToUse)
    {
        created = ::mkfifo (file.getFullPathName().toRawUTF8(), 0600) == 0;
        watchdog = std::thread ([this, unblockAfterMs]
        {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (unblockAfterMs);

            while (! finished)
            {
                if (std::chrono::steady_clock::now() >= deadline)
                    if (const int fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); fd >= 0)
                        ::close (fd);

                std::this_thread::sleep_for (std::chrono::milliseconds (20)); // a watchdog's pace, not a wait for an event
            }
        });
    }

    ~ScopedFifo()
    {
        finished = true;
        watchdog.join();
        file.deleteFile();
    }

    const juce::File file;
    bool created = false;

private:
    std::atomic<bool> finished { false };
    std::thread watchdog;
};

} // namespace clip_test
