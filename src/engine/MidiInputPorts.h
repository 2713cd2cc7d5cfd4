#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

//==============================================================================
/**
    The MIDI inputs as the transport's MIDI users see them: the devices present and
    a way to attach a callback to one by identifier.

    The application's ports are JUCE's MIDI inputs (the ALSA sequencer) on the open
    project's device manager; tests install in-process ports instead.
*/
class MidiInputPorts
{
public:
    virtual ~MidiInputPorts() = default;

    /** The input devices present now, with their names and identifiers. */
    virtual juce::Array<juce::MidiDeviceInfo> getAvailableDevices() = 0;

    virtual void addCallback (const juce::String& identifier, juce::MidiInputCallback* callback) = 0;
    virtual void removeCallback (const juce::String& identifier, juce::MidiInputCallback* callback) = 0;

    /** The installed ports, or the framework's on the device manager in use. Message thread. */
    static MidiInputPorts& getInstance();

    /** The device manager whose MIDI inputs the framework's ports open: the open
        project's, handed in by the shell (null until then: only the program's own JACK
        MIDI input is reached). Message thread. */
    static void useDeviceManager (juce::AudioDeviceManager* manager) noexcept;
    /** Forgets `manager` when it is the one in use (a project closing). Message thread. */
    static void stopUsingDeviceManager (juce::AudioDeviceManager* manager) noexcept;

    /** Replaces the ports until called again with null. Not owned. */
    static void install (MidiInputPorts* ports) noexcept;
};

/** Attaches `callback` to every input device named exactly `name` (two devices of one
    model may share it); nothing when none is. Message thread. */
void addMidiInputCallbackByName (const juce::String& name, juce::MidiInputCallback* callback);

/** Detaches `callback` from every input device named exactly `name`. Message thread. */
void removeMidiInputCallbackByName (const juce::String& name, juce::MidiInputCallback* callback);
