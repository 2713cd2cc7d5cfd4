#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <functional>

//==============================================================================
/**
    Where the MIDI page asks for the system's MIDI inputs and outputs (name and
    identifier each, in the system's order). The ALSA sequencer through JUCE by
    default; tests put in-process lists here. Message thread only.
*/
struct MidiDeviceLists
{
    std::function<juce::Array<juce::MidiDeviceInfo>()> inputs = [] { return juce::MidiInput::getAvailableDevices(); };
    std::function<juce::Array<juce::MidiDeviceInfo>()> outputs = [] { return juce::MidiOutput::getAvailableDevices(); };
};

/** The lists the program uses. */
MidiDeviceLists& midiDeviceLists();
