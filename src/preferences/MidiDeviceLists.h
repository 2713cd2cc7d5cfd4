#pragma once

#include "jack/JackMidiInput.h"
#include "jack/JackMidiOutput.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <functional>

//==============================================================================
/**
    Where the MIDI page asks for the system's MIDI inputs and outputs (name and
    identifier each, in the system's order). The ALSA sequencer through JUCE by
    default, and while a JACK audio device is open the program's own JACK MIDI
    input and output after them; tests put in-process lists here. Message thread only.
*/
struct MidiDeviceLists
{
    std::function<juce::Array<juce::MidiDeviceInfo>()> inputs = [] { return JackMidi::availableInputs(); };
    std::function<juce::Array<juce::MidiDeviceInfo>()> outputs = [] { return JackMidi::availableOutputs(); };
    /** What an input's row shows after its name about the input's state (the JACK
        input's lost events), or nothing. */
    std::function<juce::String (const juce::MidiDeviceInfo&)> inputStatus = [] (const juce::MidiDeviceInfo& device)
    {
        return JackMidi::inputStatus (device.identifier);
    };
};

/** The lists the program uses. */
MidiDeviceLists& midiDeviceLists();
