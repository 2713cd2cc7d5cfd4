#include "jack/JackMidiOutput.h"

#include "jack/JackFrames.h"
#include "jack/JackLibrary.h"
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

OutputQueue::OutputQueue() = default;

OutputQueue::Lane::Lane()
    : events (std::make_unique<Event[]> ((size_t) capacity))
{
}

void OutputQueue::setAttached (bool attached) noexcept
{
    if (! attached)
    {
        deviceAttached.store (false);
        return;
    }

    // The two clocks read back to back, the closest pair of a few: a read cut by
    // a preemption shows as a wide bracket and is not taken.
    const auto& jack = JackLibrary::get();
    auto& monotonic = SchedulerClock::system();
    juce::int64 narrowest = std::numeric_limits<juce::int64>::max();
    juce::int64 jackMinusMonotonic = 0;

    for (int attempt = 0; attempt < 16; ++attempt)
    {
        const auto before = (juce::int64) jack.get_time();
        const auto between = monotonic.nowMs();
        const auto after = (juce::int64) jack.get_time();

        if (after - before < narrowest)
        {
            narrowest = after - before;
            jackMinusMonotonic = before + (after - before) / 2 - (juce::int64) std::llround (between * 1000.0);
        }
    }

    attach (jackMinusMonotonic);
}

void OutputQueue::attach (juce::int64 jackMinusMonotonic) noexcept
{
    jackMinusMonotonicMicros.store (jackMinusMonotonic);
    deviceAttached.store (true);
}

bool OutputQueue::pushAt (const juce::MidiMessage& message, double monotonicMs) noexcept
{
    return push (message, (juce::int64) std::llround (monotonicMs * 1000.0) + jackMinusMonotonicMicros.load());
}

bool OutputQueue::pushAheadAt (const juce::MidiMessage& message, double monotonicMs) noexcept
{
    return deviceAttached.load()
        && aheadLane.push (message, (juce::int64) std::llround (monotonicMs * 1000.0) + jackMinusMonotonicMicros.load());
}

bool OutputQueue::push (const juce::MidiMessage& message) noexcept
{
    // JACK's own clock (microseconds), which the process callback maps to frames;
    // the library is loaded while a device is attached.
    return deviceAttached.load() && push (message, (juce::int64) JackLibrary::get().get_time());
}

bool OutputQueue::push (const juce::MidiMessage& message, juce::int64 sentMicros) noexcept
{
    return deviceAttached.load() && dueLane.push (message, sentMicros);
}

bool OutputQueue::Lane::push (const juce::MidiMessage& message, juce::int64 sentMicros) noexcept
{
    const auto size = message.getRawDataSize();

    if (size <= 0 || size > maxEventBytes)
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

namespace
{
/** A cycle of the JACK device: the server's counter and the output port's buffer. */
class PortOutputCycle final : public OutputCycle
{
public:
    PortOutputCycle (const JackLibrary& library, jack_client_t* jackClient, void* buffer, jack_nframes_t frames) noexcept
        : OutputCycle (library.last_frame_time (jackClient), frames, library.get_sample_rate (jackClient)),
          jack (library), client (jackClient), portBuffer (buffer)
    {
    }

    jack_nframes_t frameAt (juce::int64 micros) const noexcept override
    {
        return jack.time_to_frames (client, (jack_time_t) micros);
    }

    void write (jack_nframes_t offset, const juce::uint8* bytes, int size) noexcept override
    {
        jack.midi_event_write (portBuffer, offset, bytes, (size_t) size);
    }

private:
    const JackLibrary& jack;
    jack_client_t* const client;
    void* const portBuffer;
};
} // namespace

void OutputQueue::writeCycle (void* portBuffer, jack_nframes_t frames, jack_client_t* client) noexcept
{
    const auto& jack = JackLibrary::get();
    jack.midi_clear_buffer (portBuffer);

    PortOutputCycle cycle (jack, client, portBuffer, frames);
    writeDue (cycle);
}

namespace
{
/** What one lane holds for a cycle, read in stamp order. */
template <typename Event>
struct LaneReader
{
    LaneReader (juce::AbstractFifo& laneFifo, const Event* laneEvents, const OutputCycle& outputCycle) noexcept
        : fifo (laneFifo), events (laneEvents), cycle (outputCycle)
    {
        fifo.prepareToRead (fifo.getNumReady(), start1, size1, start2, size2);
    }

    ~LaneReader() { fifo.finishedRead (done); }

    const Event* next() const noexcept
    {
        return done < size1 + size2 ? &events[(size_t) (done < size1 ? start1 + done : start2 + done - size1)] : nullptr;
    }

    /** The next event's offset in the cycle; the cycle's length or more while it is
        not due (it was sent while this cycle runs, or is stamped later). */
    juce::int64 nextOffset() const noexcept
    {
        const auto* event = next();

        if (event == nullptr)
            return std::numeric_limits<juce::int64>::max();

        // Sent at frame f (on the server's clock), it goes out at f one cycle later.
        return (juce::int64) JackFrames::between (cycle.start, cycle.frameAt (event->sentMicros)) + (juce::int64) cycle.frames;
    }

    juce::AbstractFifo& fifo;
    const Event* const events;
    const OutputCycle& cycle;
    int start1 = 0, size1 = 0, start2 = 0, size2 = 0, done = 0;
};
} // namespace

void OutputQueue::writeDue (OutputCycle& cycle) noexcept
{
    const auto lateLimit = -(juce::int64) cycle.sampleRate;
    juce::int64 lastOffset = 0;

    LaneReader<Event> due (dueLane.fifo, dueLane.events.get(), cycle), ahead (aheadLane.fifo, aheadLane.events.get(), cycle);

    for (;;)
    {
        // The earlier of the two lanes' next events; of equal offsets, the due lane's.
        const auto dueOffset = due.nextOffset(), aheadOffset = ahead.nextOffset();
        auto& lane = aheadOffset < dueOffset ? ahead : due;
        const auto offset = juce::jmin (dueOffset, aheadOffset);

        if (offset >= (juce::int64) cycle.frames)
            break; // neither lane has more for this cycle

        const auto& event = *lane.next();
        ++lane.done;

        if (offset < lateLimit)
            continue;

        lastOffset = juce::jmax (lastOffset, offset); // events go into a buffer in time order
        cycle.write ((jack_nframes_t) lastOffset, event.bytes, event.size);
    }
}
} // namespace JackMidi
