#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

//==============================================================================
/**
    One opened MIDI output device, as the engine sees it: its name, its
    identifier and a way to send a message at once.

    Devices are opened by identifier through MidiOutputPortFactory; closing one
    means deleting its port. The application's ports are JUCE's MIDI outputs
    (the ALSA sequencer); tests open in-process ports instead.

    A port is not safe to send on from two threads at once (JUCE's ALSA output
    shares one event encoder between callers): each port is sent on by its
    output's sender thread only (ScheduledMidiOutput).
*/
class MidiOutputPort
{
public:
    virtual ~MidiOutputPort() = default;

    /** The device name shown to the operator; MIDI actions name their output by it. */
    virtual juce::String getName() const = 0;

    /** The device identifier stored in the project (`midijuce::Identifier`). */
    virtual juce::String getIdentifier() const = 0;

    /** Sends `message` to the device at once. */
    virtual void sendMessageNow (const juce::MidiMessage& message) = 0;

    /** Sends `message`, whose due time has come, at once: the sender's call.
        `dueMonotonicMs` is that due time on the system's monotonic clock
        (SchedulerClock::system()); a port that places its events in time places
        it there, so that a late wake-up of the sender does not move it. */
    virtual void sendMessageDue (const juce::MidiMessage& message, double dueMonotonicMs)
    {
        juce::ignoreUnused (dueMonotonicMs);
        sendMessageNow (message);
    }

    /** Whether the port takes MIDI timecode's quarter frames before they are due
        (sendQuarterFrameAhead()) and places each at its due time, without holding
        back what is sent after them and due earlier. */
    virtual bool takesQuarterFramesAhead() const { return false; }

    /** Sends a quarter frame due at `dueMonotonicMs`, now or up to
        ScheduledMidiOutput::quarterFrameLeadMs before that, where
        takesQuarterFramesAhead(). */
    virtual void sendQuarterFrameAhead (const juce::MidiMessage& message, double dueMonotonicMs)
    {
        sendMessageDue (message, dueMonotonicMs);
    }
};
