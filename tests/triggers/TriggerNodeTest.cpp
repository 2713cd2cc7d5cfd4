/*
 * Exercises trigger nodes as plain value trees: filling in defaults, then appending, copying,
 * pasting and removing them. The undo manager is handed only to the append and remove calls, so
 * the tree's state after undo() or redo() shows what those calls recorded.
 */
#include "triggers/TriggerNode.h"

#include "model/Identifiers.h"

#include <gtest/gtest.h>

TEST (TriggerNodeTest, DefaultsAreAddedOnceAndNeverOverwrite)
{
    juce::UndoManager undo;
    juce::ValueTree triggers (IDs::triggersNode);
    auto trigger = TriggerNode::create (TriggerNode::midi);
    TriggerNode::append (triggers, trigger, &undo);
    TriggerNode::addMissingDefaults (trigger);

    const std::pair<juce::Identifier, juce::var> expected[] = {
        { IDs::triggerType, 1 }, { IDs::triggerMoment, 1 }, { IDs::midiTriggerType, 1 }, { IDs::midiName, "" },
        { IDs::midiTriggerProperty1, 0 }, { IDs::midiTriggerProperty2, 127 }, { IDs::midiTriggerEndValue, 0 },
        { IDs::midiChannel, 1 }, { IDs::oscIpAddress, "127.0.0.1" }, { IDs::oscPort, 8001 },
        { IDs::oscMessage, "/[address],[type_1],[value_1],[type_2],[value_2]..." },
    };

    // The count catches a property outside the table, which the loop below would not notice.
    ASSERT_EQ (trigger.getNumProperties(), (int) std::size (expected));
    for (const auto& [property, value] : expected)
        EXPECT_EQ (trigger[property], value) << property.toString();

    for (auto absent : { IDs::triggerConditions, IDs::specialTriggerType, IDs::oscOutputId, IDs::oscOutputIndex })
        EXPECT_FALSE (trigger.hasProperty (absent));

    // The defaults are no undo step: undoing the creation takes the node with them.
    auto special = TriggerNode::create (TriggerNode::special);
    // 9 differs from the default channel 1, so an overwrite would show.
    special.setProperty (IDs::midiChannel, 9, nullptr);
    TriggerNode::addMissingDefaults (special);
    EXPECT_EQ ((int) special[IDs::midiChannel], 9);

    undo.undo();
    EXPECT_EQ (triggers.getNumChildren(), 0);
    undo.redo();
    ASSERT_EQ (triggers.getNumChildren(), 1);
    // Redo brings back the node with its properties, including the 127 filled in after the append.
    EXPECT_EQ (triggers.getChild (0)[IDs::midiTriggerProperty2], juce::var (127));
}

TEST (TriggerNodeTest, CopyPasteAndDelete)
{
    juce::UndoManager undo;
    juce::ValueTree noteTriggers (IDs::triggersNode), trackTriggers (IDs::triggersNode), clipboard;

    TriggerNode::pasteFromClipboard (clipboard, trackTriggers); // nothing copied yet
    EXPECT_EQ (trackTriggers.getNumChildren(), 0);

    auto original = TriggerNode::create (TriggerNode::osc);
    TriggerNode::addMissingDefaults (original);
    noteTriggers.appendChild (original, nullptr);
    TriggerNode::copyToClipboard (original, clipboard);

    TriggerNode::pasteFromClipboard (clipboard, trackTriggers);
    // A tree node can have only one parent, so a second paste needs a node of its own.
    TriggerNode::pasteFromClipboard (clipboard, trackTriggers);
    ASSERT_EQ (trackTriggers.getNumChildren(), 2);
    EXPECT_TRUE (trackTriggers.getChild (0).isEquivalentTo (original));
    EXPECT_FALSE (undo.canUndo()); // pastes are not recorded

    // ValueTree handles share their node: if a paste reused the clipboard's node or its sibling's,
    // this 5 would show up there instead of the default 1.
    trackTriggers.getChild (0).setProperty (IDs::midiChannel, 5, nullptr);
    EXPECT_EQ ((int) trackTriggers.getChild (1)[IDs::midiChannel], 1);
    EXPECT_EQ ((int) clipboard[IDs::midiChannel], 1);

    // Taken before the removal, which shifts this child from index 1 to 0; the handle follows the
    // node, not the index.
    auto second = trackTriggers.getChild (1);
    TriggerNode::remove (trackTriggers.getChild (0), &undo);
    EXPECT_EQ (trackTriggers.getNumChildren(), 1);
    undo.undo();
    ASSERT_EQ (trackTriggers.getNumChildren(), 2);
    // Channel 5 at index 0 shows that undo restored the edited node to its old position.
    EXPECT_EQ ((int) trackTriggers.getChild (0)[IDs::midiChannel], 5);

    // A node outside any triggers node cannot be deleted.
    auto loose = TriggerNode::create (TriggerNode::midi);
    TriggerNode::remove (loose, &undo);
    EXPECT_EQ (second.getParent(), trackTriggers);
}
