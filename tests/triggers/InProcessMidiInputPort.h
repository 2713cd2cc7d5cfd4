#pragma once

#include "triggers/MidiRemoteInput.h"

//==============================================================================
/** An in-process MIDI input device: delivers messages to the MIDI remote input under
    its name on the calling thread, as a device's MIDI thread does. */
class InProcessMidiInputPort
{
public:
    InProcessMidiInputPort (juce::String deviceName, MidiRemoteInput& target) : name (std::move (deviceName)), input (target) {}

    void send (const juce::MidiMessage& message) { input.queueMessage (name, message); }

    const juce::String& getName() const noexcept { return name; }

private:
    juce::String name;
    MidiRemoteInput& input;
};
