#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <memory>

class MainTimeline;
class MidiRemoteInput;

//==============================================================================
/**
    Keeps the MIDI remote input on the devices of the project's ticked MIDI inputs
    (`midiSettings` / `midiInputs`) and on the program's own JACK MIDI input, which is
    always on, and hands the program's own JACK MIDI output to the main timeline's
    MIDI outputs while the system lists it. Message thread.
*/
class MidiInputFollower final
{
public:
    /** `project` is the project's root slot, read each time. */
    MidiInputFollower (MidiRemoteInput& remoteInput, const juce::ValueTree& project,
                       const std::unique_ptr<MainTimeline>& mainTimeline) noexcept;

    /** Points the remote input at the devices of the project's ticked MIDI inputs, and
        at the program's own JACK MIDI input. */
    void listenToTickedMidiInputs();
    /** Follows the program's own JACK MIDI ports, which are in use whenever they exist
        (the MIDI page shows them ticked): the input is listened to and the output
        opened when the system's lists gain them, and let go when they lose them. */
    void followOwnJackMidiPorts();

    /** A project tree change: an input ticked or unticked, or a ticked input's device
        found again under another identifier. True when it was one of those. */
    bool childAddedOrRemoved (const juce::ValueTree& parent, const juce::ValueTree& child);
    bool propertyChanged (const juce::ValueTree& tree, const juce::Identifier& property);

private:
    MidiRemoteInput& remoteInput;
    const juce::ValueTree& project;
    const std::unique_ptr<MainTimeline>& mainTimeline;
    bool ownJackMidiInputPresent = false, ownJackMidiOutputPresent = false;
};
