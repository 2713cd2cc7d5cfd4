#pragma once

#include "engine/MidiOutputPort.h"
#include "engine/ScheduledEventThread.h"

#include <memory>

//==============================================================================
/**
    An opened MIDI output with its background sender: the entries of the main
    timeline's list of open outputs.

    Everything the event thread sends goes through the sender thread, which is
    the only thread that touches the port: MIDI timecode is queued with spaced
    due times, trigger actions "now". The event thread so never waits for a
    device, and the port is never sent on from two threads at once.

    The sender is created stopped; the output list starts it right after the
    port is opened and stops it before the port is closed.
*/
class ScheduledMidiOutput
{
public:
    /** Takes an opened port; `clock` times the sender (tests pass a clock of their own). */
    ScheduledMidiOutput (std::unique_ptr<MidiOutputPort> port, SchedulerClock& clock);

    /** Stops the sender, then closes the port. */
    ~ScheduledMidiOutput();

    /** The device's name and identifier, read once when it was opened. */
    const juce::String& getName() const noexcept       { return name; }
    const juce::String& getIdentifier() const noexcept { return identifier; }

    //==============================================================================
    // Message thread

    void startSender();
    void stopSender();

    //==============================================================================
    // Event thread (the one producer), only while it holds the MIDI output lock

    /** True while the sender runs; a stopped sender takes nothing. */
    bool isSenderRunning() const noexcept { return sender.isRunning(); }

    /** Queues `message` to go out at `dueMs` (the milliseconds of nowMs()).
        False when the sender is stopped or its queue is full. Never waits; a
        message of up to 8 bytes (every channel message, quarter frames) is
        copied without allocating. */
    bool queueMessage (double dueMs, const juce::MidiMessage& message);

    /** Queues `count` messages, `messages[i]` at `dueMs[i]`, waking the sender once
        (ScheduledEventThread::queueRun); returns how many were queued, from the first. */
    int queueMessages (const double* dueMs, const juce::MidiMessage* messages, int count);

    /** Hands `message` to the sender to go out at once, after whatever is due
        before now. False when the sender is stopped or its queue is full. */
    bool sendMessageNow (const juce::MidiMessage& message);

    /** How long before its due time the sender hands a quarter frame to a port that
        takes them ahead: the event thread queues MIDI timecode two frames (eight
        quarter frames, 80 ms at 25 fps) at a time, and slower plays spread them
        further; the sender so wakes once for all eight instead of once for each. */
    static constexpr double quarterFrameLeadMs = 250.0;

    /** The sender's clock: MIDI timecode takes its due times from it. */
    double nowMs() const noexcept { return sender.nowMs(); }

    /** The sender itself, for its counters. */
    const ScheduledEventThread<juce::MidiMessage>& getSender() const noexcept { return sender; }

private:
    const std::unique_ptr<MidiOutputPort> port;
    const juce::String name, identifier;
    ScheduledEventThread<juce::MidiMessage> sender;

    JUCE_DECLARE_NON_COPYABLE (ScheduledMidiOutput)
};
