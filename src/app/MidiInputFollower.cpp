/*
 * Collects the names of the inputs stored in the project tree, adds the program's own JACK input
 * and gives the whole list to the remote input. Tree changes and a JACK input that comes or goes
 * both lead to listenToTickedMidiInputs, which rebuilds the list from scratch instead of patching
 * it. The project and the main timeline are references to their owner's slots, so one replaced
 * later is seen at the next call.
 */
#include "app/MidiInputFollower.h"

#include "jack/JackMidiInput.h"
#include "jack/JackMidiOutput.h"
#include "model/Identifiers.h"
#include "preferences/MidiDeviceLists.h"
#include "timeline/MainTimeline.h"
#include "triggers/MidiRemoteInput.h"

#include <utility>

MidiInputFollower::MidiInputFollower (MidiRemoteInput& input, const juce::ValueTree& projectSlot,
                                      const std::unique_ptr<MainTimeline>& mainTimelineSlot) noexcept
    : remoteInput (input), project (projectSlot), mainTimeline (mainTimelineSlot)
{
}

bool MidiInputFollower::childAddedOrRemoved (const juce::ValueTree& parent, const juce::ValueTree& child)
{
    // An unticked input (or one taken out to be opened again) stops reaching the remote input.
    if (! (child.hasType (IDs::midiInput) && parent.hasType (IDs::midiInputs)))
        return false;

    // A full rebuild serves adding and removing alike, so the two need not be told apart.
    listenToTickedMidiInputs();
    return true;
}

bool MidiInputFollower::propertyChanged (const juce::ValueTree& tree, const juce::Identifier& property)
{
    // A ticked input's device came back under another identifier: listen to that one.
    if (! (property == IDs::midijuceIdentifier && tree.hasType (IDs::midiInput)))
        return false;

    listenToTickedMidiInputs();
    return true;
}

void MidiInputFollower::listenToTickedMidiInputs()
{
    // Every device of a ticked name: two interfaces of one model both play in.
    juce::StringArray names;
    // A missing child gives an invalid tree, whose own children are invalid too. With no project
    // or no MIDI settings the loop therefore runs zero times and only the JACK input is listened
    // to.
    const auto entries = project.getChildWithName (IDs::settingsNode).getChildWithName (IDs::midiSettings)
                                .getChildWithName (IDs::midiInputs);

    for (const auto& entry : entries)
        if (entry.hasType (IDs::midiInput))
            names.addIfNotAlreadyThere (entry[IDs::name].toString());

    names.addIfNotAlreadyThere (JackMidi::inputDeviceName);
    remoteInput.listenToInputs (names);
}

void MidiInputFollower::followOwnJackMidiPorts()
{
    const auto has = [] (const juce::Array<juce::MidiDeviceInfo>& devices, const char* identifier)
    {
        for (const auto& device : devices)
            if (device.identifier == identifier)
                return true;
        return false;
    };

    const bool inputPresent = has (midiDeviceLists().inputs(), JackMidi::inputIdentifier);
    const bool outputPresent = has (midiDeviceLists().outputs(), JackMidi::outputIdentifier);

    // std::exchange stores the new state and returns the old one, so the list is rebuilt only when
    // the port appears or disappears, not on each call.
    if (inputPresent != std::exchange (ownJackMidiInputPresent, inputPresent))
        listenToTickedMidiInputs();

    // The null test has to come first: without a timeline the exchange is skipped and the flag
    // keeps its old value, so a port that appeared meanwhile still counts as a change once a
    // timeline exists.
    if (mainTimeline != nullptr && outputPresent != std::exchange (ownJackMidiOutputPresent, outputPresent))
    {
        // Made on the spot and not part of the project tree; it carries just the name and
        // identifier that describe the port.
        const juce::ValueTree output (IDs::midiOutput, { { IDs::name, JackMidi::outputDeviceName },
                                                         { IDs::midijuceIdentifier, JackMidi::outputIdentifier } });
        if (outputPresent)
            mainTimeline->getMidiOutputs().outputAdded (output);
        else
            mainTimeline->getMidiOutputs().outputRemoved (output);
    }
}
