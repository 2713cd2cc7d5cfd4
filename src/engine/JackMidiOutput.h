#pragma once

#include "engine/MidiOutputPort.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <jack/types.h>

#include <atomic>
#include <memory>

//==============================================================================
/*
    The program's JACK MIDI output: the port "MIDI out" of its JACK client, offered
    as a MIDI output device while a JACK audio device is open.

    A message sent on it is stamped with JACK's clock (when it was sent, or the
    due time its sender gives) and put in a lock-free queue; the JACK device's
    process callback writes it into the port's buffer at the frame of its stamp,
    one cycle later (the cycle that was running then has already gone out), so
    that the events keep their spacing within a cycle instead of bunching at its
    start. One handed over after that later cycle went out comes at the start of
    the next.
*/
namespace JackMidi
{
/** The device identifier stored for the output in a project. */
inline constexpr const char* outputIdentifier = "jack:MIDI out";
/** The port's own name on the program's client. */
inline constexpr const char* outputPortName = "MIDI out";
/** The device name shown, and named by MIDI actions. */
inline constexpr const char* outputDeviceName = "Quelvo Director MIDI out";

/** The system's MIDI outputs (JUCE's), and after them the program's JACK MIDI
    output while a JACK device is open. Message thread. */
juce::Array<juce::MidiDeviceInfo> availableOutputs();

//==============================================================================
/** The queue between the output's sender and the process callback. */
class OutputQueue
{
public:
    static OutputQueue& get();

    /** Message thread: a JACK device with the port opened (true) or closed (false).
        While none is open, sent messages are dropped. */
    void setAttached (bool attached) noexcept;
    bool isAttached() const noexcept { return deviceAttached.load(); }

    /** The output's sender thread: queues `message`, stamped now. False (dropped)
        when no device is attached, the queue is full or the message is longer than
        an event holds. Allocates nothing; senders on several threads take turns
        through a spin lock held for a copy. */
    bool push (const juce::MidiMessage& message) noexcept;

    /** As push(), stamped `sentMicros` on JACK's clock (jack_get_time). */
    bool push (const juce::MidiMessage& message, juce::int64 sentMicros) noexcept;

    /** As push(), stamped with `monotonicMs` (SchedulerClock::system()'s time) on
        JACK's clock. */
    bool pushAt (const juce::MidiMessage& message, double monotonicMs) noexcept;

    /** The process callback: writes the events due in this cycle of `frames` frames
        into `portBuffer` (cleared first), at their frames; later ones stay queued.
        Events more than a second late (queued before the device opened) are dropped. */
    void writeCycle (void* portBuffer, jack_nframes_t frames, jack_client_t* client) noexcept;

    /** The longest message an event holds (an MTC full frame is 10 bytes). */
    static constexpr int maxEventBytes = 32;

private:
    OutputQueue();

    struct Event
    {
        juce::int64 sentMicros = 0;
        int size = 0;
        juce::uint8 bytes[maxEventBytes] {};
    };

    static constexpr int capacity = 1024;
    juce::AbstractFifo fifo { capacity };
    std::unique_ptr<Event[]> events;
    juce::SpinLock producerLock;
    std::atomic<bool> deviceAttached { false };
    /** JACK's clock minus the system's monotonic one, in microseconds, measured
        when a device attaches. */
    std::atomic<juce::int64> jackMinusMonotonicMicros { 0 };
};

//==============================================================================
/** The output as a MIDI output port (MidiOutputPortFactory opens it by identifier). */
class OutputPort final : public MidiOutputPort
{
public:
    juce::String getName() const override       { return outputDeviceName; }
    juce::String getIdentifier() const override { return outputIdentifier; }
    void sendMessageNow (const juce::MidiMessage& message) override { OutputQueue::get().push (message); }
    /** At its due time's frame: MIDI timecode keeps its spacing though the sender
        wakes late, as long as it hands a message over before its cycle goes out. */
    void sendMessageDue (const juce::MidiMessage& message, double dueMonotonicMs) override
    {
        OutputQueue::get().pushAt (message, dueMonotonicMs);
    }
};
} // namespace JackMidi
