#pragma once

#include "support/TestSupport.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <fcntl.h>
#include <functional>
#include <mutex>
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
            const auto stopped = [this] { return finished; };
            std::unique_lock lock (mutex);

            if (finishedChanged.wait_until (lock, std::chrono::steady_clock::now() + std::chrono::milliseconds (unblockAfterMs), stopped))
                return;

            // Past the deadline: a reader blocked in open() is let go, and one that
            // opens again later is let go at the next round, until the end.
            do
            {
                if (const int fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); fd >= 0)
                    ::close (fd);
            }
            while (! finishedChanged.wait_for (lock, std::chrono::milliseconds (20), stopped));
        });
    }

    ~ScopedFifo()
    {
        {
            const std::lock_guard lock (mutex);
            finished = true;
        }

        finishedChanged.notify_all();
        watchdog.join();
        file.deleteFile();
    }

    const juce::File file;
    bool created = false;

private:
    std::mutex mutex;
    std::condition_variable finishedChanged;
    bool finished = false;
    std::thread watchdog;
};

} // namespace clip_test
