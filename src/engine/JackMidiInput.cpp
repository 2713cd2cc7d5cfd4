/*
 * Carries MIDI events from JACK's process callback to listeners on an ordinary thread. readCycle()
 * stamps and queues the events of a cycle, then wakes the thread; run() delivers what is queued to
 * the attached callbacks and sleeps again. The first addCallback() starts that thread, and
 * removing the last callback stops it.
 */
#include "engine/JackMidiInput.h"

#include "engine/JackLibrary.h"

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
    // run() sleeps without a time limit, so the exit flag alone would go unnoticed until the next
    // events came.
    arrived.wake();
    stopThread (10000);
}

void InputQueue::readCycle (void* portBuffer, jack_nframes_t frames, jack_client_t* client) noexcept
{
    const auto& jack = JackLibrary::get();
    const auto count = jack.midi_get_event_count (portBuffer);
    if (count == 0)
        return;

    // The events of this cycle came in during the one before it.
    const auto cycleStart = jack.last_frame_time (client);
    const auto nowMicros = (double) jack.get_time();
    const auto nowMs = juce::Time::getMillisecondCounterHiRes();

    for (uint32_t i = 0; i < count; ++i)
    {
        jack_midi_event_t event {};
        if (jack.midi_event_get (&event, portBuffer, i) != 0 || event.size == 0 || event.size > (size_t) maxEventBytes)
            continue;

        // With cycleStart 48000, 256 frames and event.time 10, the event came in at frame 47754.
        // If that lies 6000 microseconds back and the counter reads 5000 ms, the stamp is 4.994 s.
        const auto cameMicros = (double) jack.frames_to_time (client, cycleStart - frames + event.time);
        // The slot is published when this scoped write ends with the loop pass, after the copy, so
        // the reader never sees it half filled.
        const auto write = fifo.write (1);
        if (write.blockSize1 < 1)
            break;

        auto& queued = events[(size_t) write.startIndex1];
        queued.timeStampSeconds = (nowMs - (nowMicros - cameMicros) / 1000.0) * 0.001;
        queued.size = (int) event.size;
        std::memcpy (queued.bytes, event.buffer, event.size);
    }

    arrived.wake();
}

void InputQueue::addCallback (juce::MidiInputCallback* callback)
{
    {
        const std::lock_guard<std::mutex> lock (callbacksLock);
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
    }

    if (none)
        stopReading();
}

void InputQueue::run()
{
    while (! threadShouldExit())
    {
        // Read before the queue is examined, so that sleep() can tell when a wake came during the
        // delivery.
        const auto seen = arrived.read();
        int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
        fifo.prepareToRead (fifo.getNumReady(), start1, size1, start2, size2);

        for (int i = 0; i < size1 + size2; ++i)
        {
            const auto& event = events[(size_t) (i < size1 ? start1 + i : start2 + i - size1)];
            const juce::MidiMessage message (event.bytes, event.size, event.timeStampSeconds);

            // Held for one message at a time. The mutex is not recursive, so a handler must not
            // add or remove callbacks from here.
            const std::lock_guard<std::mutex> lock (callbacksLock);
            for (auto* callback : callbacks)
                callback->handleIncomingMidiMessage (nullptr, message);
        }

        fifo.finishedRead (size1 + size2);
        arrived.sleep (seen, std::numeric_limits<double>::infinity());
    }
}
} // namespace JackMidi
