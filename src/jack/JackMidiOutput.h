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
/** One process cycle as the output queue fills it: where the cycle starts on the
    server's frame counter, its length, the server's rate, how a time on JACK's clock
    falls on that counter, and where an event goes. The device's cycles are JACK's
    own (OutputQueue::writeCycle); a test gives a counter of its own, for instance
    one that starts just below the counter's wrap. */
class OutputCycle
{
public:
    OutputCycle (jack_nframes_t startFrame, jack_nframes_t numFrames, jack_nframes_t rate) noexcept
        : start (startFrame), frames (numFrames), sampleRate (rate)
    {
    }

    virtual ~OutputCycle() = default;

    /** The frame at `micros` on JACK's clock (jack_get_time), on the server's counter. */
    virtual jack_nframes_t frameAt (juce::int64 micros) const noexcept = 0;

    /** Writes one event `offset` frames into the cycle; offsets come in time order. */
    virtual void write (jack_nframes_t offset, const juce::uint8* bytes, int size) noexcept = 0;

    const jack_nframes_t start, frames, sampleRate;
};

/** The queue between the output's sender and the process callback. */
class OutputQueue
{
public:
    /** The output's queue (a test may make one of its own). */
    static OutputQueue& get();
    OutputQueue();

    /** Message thread: a JACK device with the port opened (true) or closed (false).
        While none is open, sent messages are dropped. Opening reads JACK's clock
        beside the monotonic one, which needs a client open on a server. */
    void setAttached (bool attached) noexcept;
    bool isAttached() const noexcept { return deviceAttached.load(); }

    /** As setAttached (true), with JACK's clock minus the monotonic one given
        (microseconds) instead of measured. */
    void attach (juce::int64 jackMinusMonotonicMicros) noexcept;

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

    /** As pushAt(), for MIDI timecode handed over ahead of its time: it waits in a
        queue of its own, so that what is pushed after it and due before it (a
        note sent now) does not wait behind it. Its due times come in order. */
    bool pushAheadAt (const juce::MidiMessage& message, double monotonicMs) noexcept;

    /** The process callback: writes the events due in this cycle of `frames` frames
        into `portBuffer` (cleared first), at their frames; later ones stay queued.
        Events more than a second late (queued before the device opened) are dropped. */
    void writeCycle (void* portBuffer, jack_nframes_t frames, jack_client_t* client) noexcept;

    /** What writeCycle does, on a cycle given: each due event is written into it. An
        event sent (stamped) at frame f goes out at f one cycle later, so one sent
        while the cycle before ran is due in this one. Frames are compared across the
        counter's wrap (JackFrames); the events of both queues go out in time order.
        Never blocks or allocates. */
    void writeDue (OutputCycle& cycle) noexcept;

    /** The longest message an event holds (an MTC full frame is 10 bytes). */
    static constexpr int maxEventBytes = 32;

private:
    struct Event
    {
        juce::int64 sentMicros = 0;
        int size = 0;
        juce::uint8 bytes[maxEventBytes] {};
    };

    static constexpr int capacity = 1024;

    /** Events in stamp order, from their senders to the process callback. */
    struct Lane
    {
        Lane();
        bool push (const juce::MidiMessage& message, juce::int64 sentMicros) noexcept;

        juce::AbstractFifo fifo { capacity };
        std::unique_ptr<Event[]> events;
        juce::SpinLock producerLock;
    };

    /** What is sent when due (or now), and MIDI timecode sent ahead of its time. */
    Lane dueLane, aheadLane;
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
    bool takesQuarterFramesAhead() const override { return true; }
    void sendQuarterFrameAhead (const juce::MidiMessage& message, double dueMonotonicMs) override
    {
        OutputQueue::get().pushAheadAt (message, dueMonotonicMs);
    }
};
} // namespace JackMidi
