#include "engine/JackMidiOutput.h"

#include "engine/JackLibrary.h"
#include "engine/SchedulerClock.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace JackMidi
{
juce::Array<juce::MidiDeviceInfo> availableOutputs()
{
    auto devices = juce::MidiOutput::getAvailableDevices();
    if (OutputQueue::get().isAttached())
        devices.add ({ outputDeviceName, outputIdentifier });
    return devices;
}

OutputQueue& OutputQueue::get()
{
    static OutputQueue queue;
    return queue;
}

OutputQueue::OutputQueue()
    : events (std::make_unique<Event[]> ((size_t) capacity))
{
}

void OutputQueue::setAttached (bool attached) noexcept
{
    if (attached)
    {
        // The two clocks read back to back, the closest pair of a few: a read cut by
        // a preemption shows as a wide bracket and is not taken.
        const auto& jack = JackLibrary::get();
        auto& monotonic = SchedulerClock::system();
        juce::int64 narrowest = std::numeric_limits<juce::int64>::max();

        for (int attempt = 0; attempt < 16; ++attempt)
        {
            const auto before = (juce::int64) jack.get_time();
            const auto between = monotonic.nowMs();
            const auto after = (juce::int64) jack.get_time();

            if (after - before < narrowest)
            {
                narrowest = after - before;
                jackMinusMonotonicMicros.store (before + (after - before) / 2 - (juce::int64) std::llround (between * 1000.0));
            }
        }
    }

    deviceAttached.store (attached);
}

bool OutputQueue::pushAt (const juce::MidiMessage& message, double monotonicMs) noexcept
{
    return push (message, (juce::int64) std::llround (monotonicMs * 1000.0) + jackMinusMonotonicMicros.load());
}

bool OutputQueue::push (const juce::MidiMessage& message) noexcept
{
    // JACK's own clock (microseconds), which the process callback maps to frames;
    // the library is loaded while a device is attached.
    return deviceAttached.load() && push (message, (juce::int64) JackLibrary::get().get_time());
}

bool OutputQueue::push (const juce::MidiMessage& message, juce::int64 sentMicros) noexcept
{
    const auto size = message.getRawDataSize();

    if (! deviceAttached.load() || size <= 0 || size > maxEventBytes)
        return false;

    // One output sends on this port, from its sender thread; should two ever share it,
    // they take turns here for the few instructions of a copy. The process callback
    // never takes this lock.
    const juce::SpinLock::ScopedLockType producer (producerLock);
    const auto write = fifo.write (1);

    if (write.blockSize1 < 1)
        return false;

    auto& event = events[(size_t) write.startIndex1];
    event.sentMicros = sentMicros;
    event.size = size;
    std::memcpy (event.bytes, message.getRawData(), (size_t) size);
    return true;
}

void OutputQueue::writeCycle (void* portBuffer, jack_nframes_t frames, jack_client_t* client) noexcept
{
    const auto& jack = JackLibrary::get();
    jack.midi_clear_buffer (portBuffer);

    const auto cycleStart = (juce::int64) jack.last_frame_time (client);
    const auto lateLimit = -(juce::int64) jack.get_sample_rate (client);
    juce::int64 lastOffset = 0;

    int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
    fifo.prepareToRead (fifo.getNumReady(), start1, size1, start2, size2);

    int done = 0;
    for (int i = 0; i < size1 + size2; ++i)
    {
        const auto& event = events[(size_t) (i < size1 ? start1 + i : start2 + i - size1)];
        // Sent at frame f (on the server's clock), it goes out at f one cycle later.
        const auto sentFrame = (juce::int64) jack.time_to_frames (client, (jack_time_t) event.sentMicros);
        const auto offset = sentFrame + (juce::int64) frames - cycleStart;

        if (offset >= (juce::int64) frames)
            break; // sent while this cycle runs: the next one

        ++done;

        if (offset < lateLimit)
            continue;

        lastOffset = juce::jmax (lastOffset, offset); // events go into a buffer in time order
        jack.midi_event_write (portBuffer, (jack_nframes_t) lastOffset, event.bytes, (size_t) event.size);
    }

    fifo.finishedRead (done);
}
} // namespace JackMidi
