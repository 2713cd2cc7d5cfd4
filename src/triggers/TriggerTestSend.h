#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_data_structures/juce_data_structures.h>
#include <juce_osc/juce_osc.h>

class DigitalCollectorThread;

//==============================================================================
/**
    The trigger editors' test sends ("Execute trigger"), message thread only.

    Neither send touches an output here: the message is handed to the event thread
    (DigitalCollectorThread's test-send queues), which sends it with its own OSC
    sender and output table, or through the MIDI output's own sender, and logs it as
    any message the show sends. The event thread never waits for these queues.
*/
namespace TriggerTestSend
{
/** The event thread test sends go to: the one installed by setEventThread(); null
    when there is none. */
DigitalCollectorThread* eventThread();

/** Installs the event thread test sends go to: the shell hands in its main timeline's
    and takes it back before that goes (null: sends go nowhere). Message thread. */
void setEventThread (DigitalCollectorThread* thread);

//==============================================================================
/** The message of a MIDI trigger (`midiTriggerType`, `midiChannel`,
    `midiTriggerProperty1` and 2): note on/off, program change, control change or
    channel pressure; F0 F7 for any other kind. */
juce::MidiMessage midiMessageOf (const juce::ValueTree& trigger);

/** Hands the trigger's message to the event thread for the first open output named
    `midiName`. False when there is no event thread or its queue is full. */
bool sendMidi (const juce::ValueTree& trigger);

//==============================================================================
/** Builds the OSC message of a trigger's test send into `out`. The text is parsed
    first, as the firing path does (so a name holding "," adds no argument), then the
    placeholders written exactly so are filled: "$trackname" with the track's name,
    "$notename" with the note item's name (kept as written for a track's trigger),
    "$setname" with the viewed set's name, "$fadein" and "$fadeout" with 0 and
    "$duration" with 1. False when the text has no address OSC can carry. */
bool buildOscMessage (const juce::ValueTree& trigger, juce::OSCMessage& out);

/** Builds the trigger's message and queues it for the event thread's sendOsc() with
    `oscOutputIndex` and `oscOutputId`. False, queueing nothing, when no output is
    chosen, the message cannot be built, or there is no event thread or room. */
bool sendOsc (const juce::ValueTree& trigger);
} // namespace TriggerTestSend
