#pragma once

#include "preferences/OscOutputTable.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_osc/juce_osc.h>

//==============================================================================
/**
    Watches what the event thread's senders hand to their outputs, in the order
    they do it: a MIDI message queued on an open output, an OSC message (console
    commands included) given to the UDP socket. Called on the sending thread,
    after the send and before the trigger log entry; must not block.

    The application sets none; tests record what a scripted pass fires.
*/
class EventSendObserver
{
public:
    virtual ~EventSendObserver() = default;

    virtual void midiSent (const juce::String& outputName, const juce::MidiMessage& message) = 0;

    /** `handled` is false when the socket refused the datagram. */
    virtual void oscSent (const OscOutputSlot& slot, const juce::OSCMessage& message, bool handled) = 0;
};
