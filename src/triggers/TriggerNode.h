#pragma once

#include <juce_data_structures/juce_data_structures.h>

//==============================================================================
/**
    The `singleTrigger` node: one MIDI, OSC or special action of a note or trigger
    item or track, kept in its owner's `triggersNode` in display order. These are the
    node's edits as the trigger editors make them (message thread only).
*/
namespace TriggerNode
{
/** `triggerType` values. */
enum Type { midi = 1, osc = 2, special = 3 };

/** A new node carrying only its kind. */
juce::ValueTree create (int triggerType);

/** Adds every missing default (moment, the MIDI and the OSC properties), without undo;
    present values stay. */
void addMissingDefaults (juce::ValueTree trigger);

/** Appends `trigger` to `triggersNode` through `undoManager`. */
void append (juce::ValueTree triggersNode, juce::ValueTree trigger, juce::UndoManager* undoManager);

/** Removes the node from its `triggersNode` through `undoManager`; a node without one
    is left alone. */
void remove (juce::ValueTree trigger, juce::UndoManager* undoManager);

/** Stores a deep copy of `trigger` in `clipboard`. */
void copyToClipboard (const juce::ValueTree& trigger, juce::ValueTree& clipboard);

/** Appends a fresh deep copy of `clipboard` to `triggersNode` without undo; nothing
    happens while the clipboard is invalid. */
void pasteFromClipboard (const juce::ValueTree& clipboard, juce::ValueTree triggersNode);
} // namespace TriggerNode
