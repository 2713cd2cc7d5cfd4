#pragma once

#include "engine/JackMidiOutput.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <functional>

//==============================================================================
/**
    Where the MIDI page asks for the system's MIDI inputs and outputs (name and
    identifier each, in the system's order). The ALSA sequencer through JUCE by
    default, and while a JACK audio device is open the program's own JACK MIDI
    output after them; tests put in-process lists here. Message thread only.
*/
struct MidiDeviceLists
{
    std::function<juce::Array<juce::MidiDeviceInfo>()> inputs = [] { return juce::MidiInput::getAvailableDevices(); };
    std::function<juce::Array<juce::MidiDeviceInfo>()> outputs = []
    {
        auto devices = juce::MidiOutput::getAvailableDevices();
        if (JackMidi::OutputQueue::get().isAttached())
            devices.add ({ JackMidi::outputDeviceName, JackMidi::outputIdentifier });
        return devices;
    };
};

/** The lists the program uses. */
MidiDeviceLists& midiDeviceLists();
