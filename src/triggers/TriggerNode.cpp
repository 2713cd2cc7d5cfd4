/*
 * Creates, completes, moves and copies trigger nodes as plain ValueTree edits. A node starts with
 * its kind alone, and addMissingDefaults() fills in the rest. Appending and removing go through
 * the caller's undo manager, while defaults and pasting bypass undo.
 */
#include "triggers/TriggerNode.h"

#include "model/Identifiers.h"

namespace TriggerNode
{
juce::ValueTree create (int triggerType)
{
    return juce::ValueTree (IDs::singleTrigger, { { IDs::triggerType, triggerType } });
}

void addMissingDefaults (juce::ValueTree trigger)
{
    const std::pair<juce::Identifier, juce::var> defaults[] = {
        { IDs::triggerMoment, 1 },
        { IDs::midiTriggerType, 1 },
        { IDs::midiName, juce::String() },
        { IDs::midiTriggerProperty1, 0 },
        { IDs::midiTriggerProperty2, 127 },
        { IDs::midiTriggerEndValue, 0 },
        { IDs::midiChannel, 1 },
        { IDs::oscIpAddress, "127.0.0.1" },
        { IDs::oscPort, 8001 },
        { IDs::oscMessage, "/[address],[type_1],[value_1],[type_2],[value_2]..." },
    };

    // Tests for presence, not for value, so a stored 0 or empty text is kept.
    for (const auto& [property, value] : defaults)
        if (! trigger.hasProperty (property))
            trigger.setProperty (property, value, nullptr);
}

void append (juce::ValueTree triggersNode, juce::ValueTree trigger, juce::UndoManager* undoManager)
{
    triggersNode.appendChild (trigger, undoManager);
}

void remove (juce::ValueTree trigger, juce::UndoManager* undoManager)
{
    auto parent = trigger.getParent();

    // The type check keeps a trigger held by some other kind of parent where it is.
    if (parent.isValid() && parent.hasType (IDs::triggersNode))
        parent.removeChild (trigger, undoManager);
}

void copyToClipboard (const juce::ValueTree& trigger, juce::ValueTree& clipboard)
{
    clipboard = trigger.createCopy();
}

void pasteFromClipboard (const juce::ValueTree& clipboard, juce::ValueTree triggersNode)
{
    // A node can have one parent only, so each paste needs its own copy; the clipboard stays
    // parentless and can be pasted again.
    if (clipboard.isValid() && triggersNode.isValid())
        triggersNode.appendChild (clipboard.createCopy(), nullptr);
}
} // namespace TriggerNode
