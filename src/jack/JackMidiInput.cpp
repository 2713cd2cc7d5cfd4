/*
 * Carries MIDI events from JACK's process callback to the attached callbacks through a ring with
 * one writer and one reader: readCycle fills slots, run empties them, and arrived wakes the
 * reading thread. The atomics listening and listeningSinceMs decide what is queued and what is
 * still delivered, while callbacksLock guards the callback list alone. The thread is started by
 * addCallback and stopped when the last callback is removed.
 */
#include "jack/JackMidiInput.h"

#include "jack/JackFrames.h"
#include "jack/JackLibrary.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace JackMidi
{
juce::Array<juce::MidiDeviceInfo> availableInputs()
{
    auto devices = juce::MidiInput::getAvailableDevices();
    if (InputQueue::get().isAttached())
        devices.add ({ inputDeviceName, inputIdentifier });
    return devices;
}

juce::String inputStatus (const juce::String& identifier)
{
    const auto lost = InputQueue::get().getNumLost();

    if (identifier != inputIdentifier || lost == 0)
        return {};

    return "(" + juce::String (lost) + (lost == 1 ? " message" : " messages") + " lost: queue full)";
}

InputQueue& InputQueue::get()
{
    static InputQueue queue;
    return queue;
}

InputQueue::InputQueue()
    : juce::Thread ("JACK MIDI input"), events (std::make_unique<Event[]> ((size_t) capacity))
{
}

InputQueue::~InputQueue()
{
    stopReading();
}

void InputQueue::stopReading()
{
    signalThreadShouldExit();
    // The thread sleeps on arrived without a time limit, so the exit flag alone would not get it
    // out.
    arrived.wake();
    stopThread (10000);
}

void InputQueue::setAttached (bool attached) noexcept
{
    if (attached)
    {
        lost.store (0);
        droppedAsOld.store (0);
    }

    deviceAttached.store (attached);
}

void InputQueue::readCycle (void* portBuffer, jack_nframes_t frames, jack_client_t* client) noexcept
{
    const auto& jack = JackLibrary::get();
    const auto count = jack.midi_get_event_count (portBuffer);
    if (count == 0 || ! listening.load())
        return;

    // The events of this cycle came in during the one before it: each lies some
    // frames before this cycle's start, whose time JACK gives exactly.
    const auto cycleStart = jack.last_frame_time (client);
    const auto cycleStartMicros = (juce::int64) jack.frames_to_time (client, cycleStart);
    const auto sampleRate = (double) jack.get_sample_rate (client);
    const auto nowMicros = (double) jack.get_time();
    const auto nowMs = juce::Time::getMillisecondCounterHiRes();
    std::uint32_t queued = 0;

    for (uint32_t i = 0; i < count; ++i)
    {
        jack_midi_event_t event {};
        if (jack.midi_event_get (&event, portBuffer, i) != 0 || event.size == 0 || event.size > (size_t) maxEventBytes)
            continue;

        // The scoped write publishes its slot at the end of the iteration, so the thread sees an
        // event only once it is filled in.
        const auto write = fifo.write (1);
        if (write.blockSize1 < 1)
        {
            // This event and the rest of the cycle count as lost: with 10 events and no room at i
            // = 7, 3 are added.
            lost.fetch_add (count - i);
            break;
        }

        // With 256 frames at 48 kHz, an event at offset 64 came 192 frames before the cycle's
        // start, 4 ms earlier.
        const auto cameMicros = (double) JackFrames::microsAtFrame (cycleStart - frames + event.time, cycleStart,
                                                                    cycleStartMicros, sampleRate);
        auto& kept = events[(size_t) write.startIndex1];
        kept.timeStampSeconds = (nowMs - (nowMicros - cameMicros) / 1000.0) * 0.001;
        kept.readMs = nowMs;
        kept.size = (int) event.size;
        std::memcpy (kept.bytes, event.buffer, event.size);
        ++queued;
    }

    if (queued > 0)
        arrived.wake();
}

void InputQueue::addCallback (juce::MidiInputCallback* callback)
{
    {
        const std::lock_guard<std::mutex> lock (callbacksLock);

        if (callbacks.empty())
        {
            // Set before listening, so that no event queued for this callback has a readMs earlier
            // than it.
            listeningSinceMs.store (juce::Time::getMillisecondCounterHiRes());
            listening.store (true);
        }

        if (std::find (callbacks.begin(), callbacks.end(), callback) == callbacks.end())
            callbacks.push_back (callback);
    }

    if (! isThreadRunning())
        startThread();
}

void InputQueue::removeCallback (juce::MidiInputCallback* callback)
{
    bool none = false;
    {
        const std::lock_guard<std::mutex> lock (callbacksLock);
        callbacks.erase (std::remove (callbacks.begin(), callbacks.end(), callback), callbacks.end());
        none = callbacks.empty();
        listening.store (! none);
    }

    // Done after the lock is released, since the thread may need that lock to finish a delivery
    // before it can exit.
    if (none)
        stopReading();
}

void InputQueue::run()
{
    while (! threadShouldExit())
    {
        // Read before the queue is, so that a wake during delivery ends the sleep below instead of
        // being missed.
        const auto seen = arrived.read();
        int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
        fifo.prepareToRead (fifo.getNumReady(), start1, size1, start2, size2);

        for (int i = 0; i < size1 + size2; ++i)
        {
            // Ready events may wrap: with start1 = 1020, size1 = 4 and start2 = 0, i = 5 reads
            // slot 1.
            const auto& event = events[(size_t) (i < size1 ? start1 + i : start2 + i - size1)];
            if (event.readMs < listeningSinceMs.load())
                continue; // read before anyone listened: for no one

            if (juce::Time::getMillisecondCounterHiRes() - event.timeStampSeconds * 1000.0 > maxAgeMs)
            {
                droppedAsOld.fetch_add (1);
                continue;
            }

            const juce::MidiMessage message (event.bytes, event.size, event.timeStampSeconds);

            const std::lock_guard<std::mutex> lock (callbacksLock);
            for (auto* callback : callbacks)
                callback->handleIncomingMidiMessage (nullptr, message);
        }

        // Events are read in place, so their slots go back to the writer only now.
        fifo.finishedRead (size1 + size2);
        arrived.sleep (seen, std::numeric_limits<double>::infinity());
    }
}
} // namespace JackMidi
