/*
 * Drives the input-trigger editor the way a user and a MIDI device would, with synthetic clicks,
 * key presses and queued MIDI messages, and checks what lands in the value tree, the boxes and the
 * undo history. The editor writes into child nodes of inputTriggers, and the tests read them back
 * from there. A MIDI message takes effect in two steps: a port queues it, and drainQueue() then
 * delivers it on the test's own thread. The learning callback, the trigger registry and the
 * trigger modes are process-wide, so the fixture resets them after a test.
 */
#include "ui/PropertyRowTestSupport.h"

#include "process/ProcessWideState.h"
#include "model/Identifiers.h"
#include "timeline/TriggerLog.h"
#include "triggers/InProcessMidiInputPort.h"
#include "triggers/InsertContentTriggerPropertyComponent.h"
#include "triggers/MidiRemoteInput.h"

using namespace ui_test;

namespace
{
/** A note track's input-trigger editor in a window, with two enabled MIDI inputs and
    a MIDI remote input drained by hand. */
class InputTriggerEditorKeyboardTest : public LookAndFeelTest
{
protected:
    InputTriggerEditorKeyboardTest()
    {
        // ValueTree objects are handles to shared nodes, so the midiInputs and inputTriggers
        // members still refer to the nodes once these are attached to the tree. Passing no undo
        // manager keeps this setup out of the history, which the tests expect to be empty.
        juce::ValueTree settings (IDs::settingsNode), midiSettings (IDs::midiSettings);
        root.appendChild (settings, nullptr);
        settings.appendChild (midiSettings, nullptr);
        midiSettings.appendChild (midiInputs, nullptr);

        for (const auto* name : { "Pads", "Keys" })
            midiInputs.appendChild (juce::ValueTree (IDs::midiInput, { { IDs::name, name } }), nullptr);

        juce::ValueTree track (IDs::noteTrackNode);
        root.appendChild (track, nullptr);
        track.appendChild (inputTriggers, nullptr);

        // Triggers must be able to fire in this state, or the checks that nothing fires during
        // learning would prove nothing. The MIDI learning test ends with one firing under these
        // same values.
        inputTriggerModes = {};
        inputTriggerModes.offlineEnabled = true;
        inputTriggerModes.midiOffline = { 1, 0 };
        transportState = 1;
    }

    ~InputTriggerEditorKeyboardTest() override
    {
        // The MIDI learning test registers a lambda that refers to a local counter. That counter
        // is gone by now, so the registry has to be emptied before another test sends notes.
        midiInputTriggerRegistry.clear();
        midiLearnCallback.reset();
        inputTriggerModes = {};
    }

    // Looked up afresh at each call because the fixture doesn't create this node: it is there once
    // an editor has been built over inputTriggers. Before that the result is an invalid tree.
    juce::ValueTree midiTrigger() const { return inputTriggers.getChildWithName (IDs::midiInputTrigger); }
    juce::ValueTree keyTrigger() const { return inputTriggers.getChildWithName (IDs::keyInputTrigger); }

    juce::UndoManager undo;
    juce::ValueTree root { IDs::masterNode };
    juce::ValueTree midiInputs { IDs::midiInputs };
    juce::ValueTree inputTriggers { IDs::inputTriggers };
    MidiRemoteInput remote;
};
} // namespace

TEST_F (InputTriggerEditorKeyboardTest, NewTrackDefaults)
{
    // The test never deletes the editor. The window's panel holds it, and clearing the panel ends
    // its life, after which this pointer must not be used.
    auto* editor = new InsertContentTriggerPropertyComponent (inputTriggers, &undo);
    PanelWindow window ({ editor }, 400, 300);

    // Notes are stored as the MIDI number plus 2, because 1 stands for "None": note 0 is stored as
    // 2 and note 64 as 66. Channels are stored plus 1, with 1 for all channels, so channel 2 is
    // stored as 3.
    EXPECT_EQ ((int) midiTrigger()[IDs::midiInputTriggerNote], 1);
    EXPECT_EQ ((int) midiTrigger()[IDs::midiInputTriggerChannel], 1);
    EXPECT_EQ (midiTrigger()[IDs::midiInputTriggerDevice].toString(), "All inputs");
    EXPECT_EQ ((int) keyTrigger()[IDs::inputTriggerPressRelease], 1);
    EXPECT_FALSE (keyTrigger().hasProperty (IDs::keyTriggerNumber));
    // The editor fills in the missing defaults itself, and merely opening it must not give the
    // user something to undo.
    EXPECT_FALSE (undo.canUndo());

    EXPECT_EQ (editor->noteBox.getText(), "None");
    EXPECT_EQ (editor->channelBox.getText(), "All Channels");
    EXPECT_EQ (editor->deviceBox.getText(), "All inputs");
    EXPECT_TRUE (editor->keyLabel.getText().isEmpty());
    // "All inputs" comes first, followed by the two enabled devices.
    EXPECT_EQ (editor->deviceBox.getNumItems(), 3);
    // Item 0 is "None", so note n sits at item n + 1, and item 61 is note 60.
    EXPECT_EQ (editor->noteBox.getItemText (1), "0     (C-2)");
    EXPECT_EQ (editor->noteBox.getItemText (61), "60     (C3)");

    // Enabling an input refills the list at once, keeping the stored text.
    midiTrigger().setProperty (IDs::midiInputTriggerDevice, "Gone", nullptr);
    midiInputs.appendChild (juce::ValueTree (IDs::midiInput, { { IDs::name, "Drums" } }), nullptr);
    pump();
    EXPECT_EQ (editor->deviceBox.getNumItems(), 4);
    EXPECT_EQ (editor->deviceBox.getText(), "Gone");

    // An invalid node leaves the editor inert.
    InsertContentTriggerPropertyComponent inert ({}, &undo);
    EXPECT_EQ (inert.deviceBox.getItemText (0), "All inputs");
}

// Key learning takes the digit keys with the command and control roles (Ctrl and
// Alt here); Return ends both learning modes, a click elsewhere only key learning.
TEST_F (InputTriggerEditorKeyboardTest, KeyLearning)
{
    auto* editor = new InsertContentTriggerPropertyComponent (inputTriggers, &undo);
    PanelWindow window ({ editor }, 400, 300);
    auto& host = *window.host;

    host.click (centreIn (window.panel, editor->keyLearnButton));
    pump();
    ASSERT_TRUE (editor->isKeyLearning());
    EXPECT_EQ (editor->keyLearnButton.getButtonText(), "OK");

    // The number is the digit, plus 32 for the command role or 64 for the control role: 5 + 32 =
    // 37 and 5 + 64 = 69. The character ':' follows '9' and so counts as 10. The next two rows
    // expect 10 again because their keys, both roles at once and a letter, are refused and leave
    // the last number in place. Shift adds nothing, so the last row gives 0 + 32 = 32.
    struct Case { juce::KeyPress key; int number; juce::String shown; };
    const Case cases[] = {
        { juce::KeyPress ('5', juce::ModifierKeys::ctrlModifier, '5'), 37, "CMD + 5" },
        { juce::KeyPress ('5', juce::ModifierKeys::altModifier, '5'), 69, "CTRL + 5" },
        { juce::KeyPress ('5', {}, '5'), 5, "5" },
        { juce::KeyPress (juce::KeyPress::numberPad5), 5, "5" },
        { juce::KeyPress (':', {}, ':'), 10, "10" },
        { juce::KeyPress ('5', juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::altModifier, '5'), 10, "10" },
        { juce::KeyPress ('a', {}, 'a'), 10, "10" },
        { juce::KeyPress ('0', juce::ModifierKeys::shiftModifier | juce::ModifierKeys::ctrlModifier, '0'), 32, "CMD + 0" },
    };

    // All rows run on one editor without a reset, so their order matters: a refused key is
    // recognised by the number the row before it left behind.
    for (const auto& c : cases)
    {
        host.key (c.key);
        EXPECT_EQ ((int) keyTrigger()[IDs::keyTriggerNumber], c.number) << c.key.getTextDescription();
        EXPECT_EQ (editor->keyLabel.getText(), c.shown) << c.key.getTextDescription();
    }

    EXPECT_FALSE (undo.canUndo()) << "learnt keys are no undo step";

    // A track writing back its number shows too.
    keyTrigger().setProperty (IDs::keyTriggerNumber, 72, nullptr);
    EXPECT_EQ (editor->keyLabel.getText(), "CTRL + 8");

    host.click (centreIn (window.panel, editor->midiLearnButton));
    pump();
    ASSERT_TRUE (editor->isMidiLearning());
    EXPECT_TRUE (editor->isKeyLearning()) << "a click on the editor's own button keeps key learning";
    pressKey (host, juce::KeyPress::returnKey);
    EXPECT_FALSE (editor->isKeyLearning());
    EXPECT_FALSE (editor->isMidiLearning());
    // The process-wide callback is a weak pointer, so it yields null as soon as learning has ended
    // and its owner let go of it.
    EXPECT_EQ (midiLearnCallback.lock(), nullptr);
    EXPECT_EQ (editor->keyLearnButton.getButtonText(), "Learn");

    // Focus moving away ends key learning only.
    auto* other = new InsertContentTriggerPropertyComponent (juce::ValueTree (IDs::inputTriggers), &undo);
    PanelWindow otherWindow ({ other }, 400, 300);
    otherWindow.panel.setTopLeftPosition (500, 50);
    pump();
    // Return ended both modes above, so both are started again. Key learning goes first, as the
    // click on the MIDI button doesn't end it.
    host.click (centreIn (window.panel, editor->keyLearnButton));
    pump();
    host.click (centreIn (window.panel, editor->midiLearnButton));
    pump();
    ASSERT_TRUE (editor->isKeyLearning() && editor->isMidiLearning());
    other->grabKeyboardFocus();
    pump();
    EXPECT_FALSE (editor->isKeyLearning());
    EXPECT_TRUE (editor->isMidiLearning());

    host.click (centreIn (window.panel, editor->keyClearButton));
    // Clear writes 255 instead of removing the property. The label is empty in both cases.
    EXPECT_EQ ((int) keyTrigger()[IDs::keyTriggerNumber], 255);
    EXPECT_TRUE (editor->keyLabel.getText().isEmpty());
}

// MIDI learn through the MIDI remote input: matching notes (on or off) teach their
// note, others are ignored, and no input trigger fires while learning.
TEST_F (InputTriggerEditorKeyboardTest, MidiLearnThroughTheRemoteInput)
{
    auto* editor = new InsertContentTriggerPropertyComponent (inputTriggers, &undo);
    PanelWindow window ({ editor }, 400, 300);
    InProcessMidiInputPort pads ("Pads", remote), keys ("Keys", remote);

    int fired = 0;
    // This trigger on note 64 is the probe: its count has to stay at 0 while the editor learns and
    // reach 1 once the editor is gone.
    registerMidiInputTrigger ({ {}, 0, 64 }, nextMidiInputTriggerId(), [&] (const MidiInputEvent&) { ++fired; });

    window.host->click (centreIn (window.panel, editor->midiLearnButton));
    pump();
    ASSERT_TRUE (editor->isMidiLearning());

    keys.send (juce::MidiMessage::noteOn (5, 64, (juce::uint8) 100));
    remote.drainQueue();
    EXPECT_EQ ((int) midiTrigger()[IDs::midiInputTriggerNote], 66);
    // The node already holds the note after the drain, but the box text is read after the message
    // loop has run.
    pump();
    EXPECT_EQ (editor->noteBox.getText(), "64     (E3)");
    EXPECT_EQ (fired, 0);

    // Device "Pads", channel 2: other devices and channels are ignored, still not fired.
    midiTrigger().setProperty (IDs::midiInputTriggerDevice, "Pads", nullptr);
    midiTrigger().setProperty (IDs::midiInputTriggerChannel, 3, nullptr);
    // The first message comes from the wrong device and the second on the wrong channel. The third
    // fits both settings and carries the probe's note 64, so it must teach 66 without firing the
    // trigger.
    keys.send (juce::MidiMessage::noteOn (2, 10, (juce::uint8) 100));
    pads.send (juce::MidiMessage::noteOn (3, 11, (juce::uint8) 100));
    pads.send (juce::MidiMessage::noteOn (2, 64, (juce::uint8) 100));
    remote.drainQueue();
    EXPECT_EQ ((int) midiTrigger()[IDs::midiInputTriggerNote], 66);
    pads.send (juce::MidiMessage::noteOff (2, 12));
    remote.drainQueue();
    EXPECT_EQ ((int) midiTrigger()[IDs::midiInputTriggerNote], 14) << "a note off teaches its note too";
    EXPECT_EQ (fired, 0);
    EXPECT_FALSE (undo.canUndo()) << "learnt notes are no undo step";

    // A box choice is an undo step; Clear is not.
    undo.beginNewTransaction();
    pump();
    editor->noteBox.grabKeyboardFocus();
    // One step down in the box goes from note 12 to note 13, so the stored value moves from 14 to
    // 15.
    window.host->key (juce::KeyPress (juce::KeyPress::downKey));
    pump();
    EXPECT_EQ ((int) midiTrigger()[IDs::midiInputTriggerNote], 15);
    EXPECT_TRUE (undo.canUndo());
    window.host->click (centreIn (window.panel, editor->midiClearButton));
    EXPECT_EQ ((int) midiTrigger()[IDs::midiInputTriggerNote], 1);
    // The undo step remembers the value from before the box choice. Undoing therefore brings back
    // 14, although Clear has written 1 in the meantime.
    undo.undo();
    EXPECT_EQ ((int) midiTrigger()[IDs::midiInputTriggerNote], 14);

    // Once the editor is gone, notes reach the input triggers again.
    window.panel.clear();
    // MIDI learning was never switched off in this test, so destroying the editor has to end it.
    // Otherwise the note below would be swallowed instead of firing the trigger.
    EXPECT_EQ (midiLearnCallback.lock(), nullptr);
    pads.send (juce::MidiMessage::noteOn (1, 64, (juce::uint8) 100));
    remote.drainQueue();
    EXPECT_EQ (fired, 1);
}
