/*
 * Drives the trigger editors with clicks and key presses in a window, then checks what they leave
 * in the value tree, the undo manager and, for the play buttons, on a MIDI port and a socket. The
 * fixture builds one small project tree and keeps handles to its output and trigger nodes, so a
 * test can also change the tree behind an editor's back and watch it follow. Editors are created
 * with new and handed to a PanelWindow; the tests do not delete them. Updates may arrive through
 * the message loop, so pump() or a timed wait comes before many of the checks. Calls to
 * beginNewTransaction() mark where a later undo has to stop.
 */
#include "ui/PropertyRowTestSupport.h"
#include "app/ScopedScriptedDialogs.h"

#include "engine/DigitalCollectorThread.h"
#include "engine/MidiOutputSet.h"
#include "model/Identifiers.h"
#include "preferences/OscOutputTable.h"
#include "support/FakeMidiDevices.h"
#include "support/OscTestReceiver.h"
#include "timeline/TriggerLog.h"
#include "tracks/TimelineTrack.h"
#include "triggers/AddTriggerComponent.h"
#include "triggers/TriggerTestSend.h"
#include "triggers/ZorMidiTriggerPropertyComponent.h"
#include "triggers/ZorOscTriggerPropertyComponent.h"
#include "triggers/ZorSpecialTriggerPropertyComponent.h"

using namespace ui_test;

namespace
{
/** A project with MIDI outputs, OSC outputs and a note track whose triggers the editors
    edit, shown in a property panel in a real window; combo boxes are stepped with the
    arrow keys and buttons clicked through the window. */
class TriggerEditorsKeyboardTest : public LookAndFeelTest
{
protected:
    TriggerEditorsKeyboardTest()
    {
        juce::ValueTree settings (IDs::settingsNode), midiSettings (IDs::midiSettings), oscSettings (IDs::oscSettings);
        root.appendChild (settings, nullptr);
        settings.appendChild (midiSettings, nullptr);
        settings.appendChild (oscSettings, nullptr);
        // A ValueTree is a handle to a shared node, so the member and the project tree refer to
        // the same outputs. A test that edits midiOutputs later is editing the preferences the
        // editors read.
        midiSettings.appendChild (midiOutputs, nullptr);
        oscSettings.appendChild (oscOutputs, nullptr);

        for (const auto* name : { "Synth", "Drums" })
            midiOutputs.appendChild (juce::ValueTree (IDs::midiOutput, { { IDs::name, name } }), nullptr);

        // Ids 4 and 9 and slots 0 and 3 differ from each other and, for the second output, from
        // its position 1. A test can therefore tell which of the numbers an editor stored.
        oscOutputs.appendChild (juce::ValueTree (IDs::oscOutput, { { IDs::name, "Desk" }, { IDs::oscOutputId, 4 }, { IDs::oscOutputIndex, 0 } }), nullptr);
        oscOutputs.appendChild (juce::ValueTree (IDs::oscOutput, { { IDs::name, "Video" }, { IDs::oscOutputId, 9 }, { IDs::oscOutputIndex, 3 } }), nullptr);

        juce::ValueTree track (IDs::noteTrackNode, { { IDs::name, "Lights" } });
        root.appendChild (track, nullptr);
        track.appendChild (triggers, nullptr);
        // The clipboard lives outside the fixture, so it is emptied before and after each test;
        // otherwise a trigger copied in one test could be pasted in the next.
        triggerClipboard = {};
    }

    ~TriggerEditorsKeyboardTest() override { triggerClipboard = {}; }

    // The tests use type 1 for MIDI, 2 for OSC and 3 for special. Only the type is set, which
    // leaves the other properties for the editor to fill in, and the null undo manager keeps this
    // setup out of the undo history.
    juce::ValueTree addTrigger (int type)
    {
        auto trigger = juce::ValueTree (IDs::singleTrigger, { { IDs::triggerType, type } });
        triggers.appendChild (trigger, nullptr);
        return trigger;
    }

    /** Ids of a box's menu in order, separators as "|". */
    static juce::String menuLayout (juce::ComboBox& box)
    {
        juce::StringArray ids;

        for (juce::PopupMenu::MenuItemIterator it (*box.getRootMenu()); it.next();)
            ids.add (it.getItem().isSeparator ? juce::String ("|") : juce::String (it.getItem().itemID));

        return ids.joinIntoString (",");
    }

    // Positive steps go down, negative ones up. Separators are not stops: five steps down from
    // moment 1 reach moment 6. From an empty selection the first step down lands on the first
    // item, so two steps choose the second.
    static void step (DesktopHost& host, juce::ComboBox& box, int steps)
    {
        // Key presses go to the focused component, so the box needs the focus before the first
        // arrow key.
        box.grabKeyboardFocus();

        for (int i = 0; i < std::abs (steps); ++i)
            host.key (juce::KeyPress (steps > 0 ? juce::KeyPress::downKey : juce::KeyPress::upKey));

        pump();
    }

    static void clickOn (PanelWindow& window, juce::Component& c)
    {
        window.host->click (centreIn (window.panel, c));
        pump();
    }

    /** Opens a label's editor with a click, types `text` and commits with Return. */
    static void typeInto (PanelWindow& window, juce::Label& label, const juce::String& text)
    {
        // A failed ASSERT leaves only this helper, not the calling test, which carries on with its
        // next statement.
        ASSERT_TRUE (openEditor (*window.host, window.panel, label));
        // With the old text selected, the typed text replaces it instead of being added to it.
        label.getCurrentTextEditor()->selectAll();
        typeText (*window.host, text);
        // There is no pump() after the commit: callers run it themselves, and one test makes two
        // edits in a row without it on purpose.
        pressKey (*window.host, juce::KeyPress::returnKey);
    }

    // Declared before the trees, so it is destroyed after them. The editors keep using it through
    // the pointer they are given, and they belong to windows local to the test bodies, which are
    // gone before the fixture.
    juce::UndoManager undo;
    juce::ValueTree root { IDs::masterNode };
    juce::ValueTree midiOutputs { IDs::midiOutputs }, oscOutputs { IDs::oscOutputs };
    juce::ValueTree triggers { IDs::triggersNode };
};
} // namespace

//==============================================================================
// Opening a trigger adds exactly the MIDI and OSC defaults, without undo; each kind
// offers its moments; a new MIDI trigger shows its first state.
TEST_F (TriggerEditorsKeyboardTest, DefaultsAndMomentLists)
{
    // All four triggers exist before any editor is opened, so what is added to them afterwards
    // comes from the editors.
    const auto midi = addTrigger (1), osc = addTrigger (2), special = addTrigger (3);
    auto kept = addTrigger (2);
    kept.setProperty (IDs::triggerMoment, 6, nullptr); // not offered for OSC
    kept.setProperty (IDs::midiChannel, 7, nullptr);

    auto* midiEditor = new ZorMidiTriggerPropertyComponent (midi, &undo);
    auto* oscEditor = new ZorOscTriggerPropertyComponent (osc, &undo);
    auto* specialEditor = new ZorSpecialTriggerPropertyComponent (special, &undo);
    auto* keptEditor = new ZorOscTriggerPropertyComponent (kept, &undo);
    PanelWindow window ({ midiEditor, oscEditor, specialEditor, keptEditor }, 500, 1400);

    // Properties stay in the order in which they were first set, so this list also fixes the order
    // of the defaults. triggerType leads because addTrigger() wrote it; a new default has to be
    // added here at its own position.
    const juce::StringArray expected { "triggerType", "triggerMoment", "midiTriggerType", "midiName", "midiTriggerProperty1",
                                       "midiTriggerProperty2", "midiTriggerEndValue", "midiChannel", "oscIpAddress",
                                       "oscPort", "oscMessage" };

    // A MIDI and a special trigger receive the same complete set, OSC properties included,
    // whatever kind they are.
    for (const auto& node : { midi, special })
    {
        juce::StringArray names;
        for (int i = 0; i < node.getNumProperties(); ++i)
            names.add (node.getPropertyName (i).toString());
        EXPECT_EQ (names, expected);
        EXPECT_EQ ((int) node[IDs::triggerMoment], 1);
        EXPECT_EQ ((int) node[IDs::midiTriggerProperty2], 127);
        EXPECT_EQ (node[IDs::oscIpAddress].toString(), "127.0.0.1");
        EXPECT_EQ ((int) node[IDs::oscPort], 8001);
        EXPECT_EQ (node[IDs::oscMessage].toString(), "/[address],[type_1],[value_1],[type_2],[value_2]...");
    }

    EXPECT_FALSE (undo.canUndo()) << "defaults are no undo step";
    EXPECT_EQ ((int) kept[IDs::midiChannel], 7) << "present values stay";
    EXPECT_EQ ((int) kept[IDs::triggerMoment], 6) << "a moment the kind does not offer is not rewritten";
    // Id 0 means that nothing is selected: moment 6 has no entry in the OSC menu, so the box stays
    // blank while the tree keeps the 6.
    EXPECT_EQ (keptEditor->momentBox.getSelectedId(), 0);

    // Moments 5 to 7 form a group that appears for MIDI alone; the other two kinds go from 4
    // straight to 8.
    EXPECT_EQ (menuLayout (midiEditor->momentBox), "1,2,3,4,|,5,6,7,|,8");
    EXPECT_EQ (menuLayout (oscEditor->momentBox), "1,2,3,4,|,8");
    EXPECT_EQ (menuLayout (specialEditor->momentBox), "1,2,3,4,|,8");
    // The trailing spaces belong to the item text and are compared too.
    EXPECT_EQ (midiEditor->momentBox.getText(), "On start             ");
    // getItemText() takes a position, not an id: position 1 is the item with id 2.
    EXPECT_EQ (midiEditor->momentBox.getItemText (1), "On end            ");
    EXPECT_EQ (midiEditor->momentBox.getItemText (3), "On fade-out   ");

    EXPECT_TRUE (midiEditor->outputBox.getText().isEmpty());
    EXPECT_EQ (midiEditor->outputBox.getTextWhenNothingSelected(), "Select output");
    EXPECT_EQ (midiEditor->channelBox.getText(), "Channel 1");
    EXPECT_EQ (midiEditor->typeBox.getText(), "Note On");
    EXPECT_EQ (midiEditor->numberTitle.getText(), "Note");
    EXPECT_EQ (midiEditor->valueTitle, "Velocity");
    EXPECT_EQ (midiEditor->numberField->numberLabel.getText(), "0");
    EXPECT_EQ (midiEditor->valueField->numberLabel.getText(), "127");
    EXPECT_FALSE (midiEditor->endValueField->isVisible());
    EXPECT_EQ (midiEditor->getPreferredHeight(), 235);
    ASSERT_NE (midiEditor->playButton, nullptr);
    EXPECT_EQ (midiEditor->playButton->getTooltip(), "Execute trigger");

    EXPECT_EQ (specialEditor->specialTypeBox.getSelectedId(), 0);
    EXPECT_EQ (specialEditor->specialTypeBox.getTextWhenNothingSelected(), "Select special trigger type");
    EXPECT_EQ (specialEditor->playButton, nullptr);
    EXPECT_TRUE (specialEditor->copyButton.getBounds().isEmpty()) << "a special trigger shows no copy button";
    // The button is 30 wide and ends 3 pixels before the right edge, hence the 33.
    EXPECT_EQ (specialEditor->deleteButton.getBounds(), juce::Rectangle<int> (specialEditor->getWidth() - 33, 0, 30, 30));
    EXPECT_EQ (specialEditor->getPreferredHeight(), 175);

    EXPECT_EQ (oscEditor->addressField.getText(), "/[address]");
    EXPECT_EQ (oscEditor->getNumRows(), 0);
    EXPECT_EQ (oscEditor->getPreferredHeight(), 230);
}

// The kind and the moment decide the number fields; the step buttons wrap; typed
// numbers are clamped; every choice is one undo step.
TEST_F (TriggerEditorsKeyboardTest, MidiEditorFieldsFollowKindAndMoment)
{
    auto midi = addTrigger (1);
    auto* editor = new ZorMidiTriggerPropertyComponent (midi, &undo);
    PanelWindow window ({ editor }, 500, 400);
    // Column width of the three number fields. For an editor 500 wide f is 150, which puts the
    // middle column at f + 20 = 170 and the right one at 2 * f + 30 = 330, with 10 pixels between
    // them.
    const int f = (editor->getWidth() - 50) / 3;

    undo.beginNewTransaction();
    step (*window.host, editor->typeBox, 2); // Program Change
    EXPECT_EQ ((int) midi[IDs::midiTriggerType], 3);
    // Two key presses but one action: the type passed on the way, 2, must not leave an action of
    // its own.
    EXPECT_EQ (undo.getNumActionsInCurrentTransaction(), 1);
    EXPECT_EQ (editor->numberTitle.getText(), "Program");
    EXPECT_FALSE (editor->valueField->isVisible());

    undo.beginNewTransaction();
    // From moment 1 five items down is moment 6, one of the fade moments for which an end value
    // can appear.
    step (*window.host, editor->momentBox, 5); // During fade-in
    EXPECT_EQ ((int) midi[IDs::triggerMoment], 6);
    EXPECT_FALSE (editor->endValueField->isVisible()) << "a program change has no end value";

    // The moment is still 6, so changing only the type is enough to bring up the end value.
    step (*window.host, editor->typeBox, 1); // Control Change
    EXPECT_EQ (editor->numberTitle.getText(), "Control");
    EXPECT_TRUE (editor->valueField->isVisible());
    EXPECT_TRUE (editor->endValueField->isVisible());
    EXPECT_EQ (editor->endValueField->getX(), f + 20) << "the end value (From) in the middle";
    EXPECT_EQ (editor->valueField->getX(), 2 * f + 30) << "the second value (To) on the right";

    step (*window.host, editor->momentBox, 1); // During fade-out
    // From moment 7 six items up is moment 1. Outside the fade moments the end value goes and the
    // second value moves from the right column into the middle one.
    step (*window.host, editor->momentBox, -6); // On start
    EXPECT_EQ ((int) midi[IDs::triggerMoment], 1);
    EXPECT_FALSE (editor->endValueField->isVisible());
    EXPECT_EQ (editor->valueField->getX(), f + 20);

    // Channel pressure carries a single data value, so the second field is hidden although its
    // property stays in the tree.
    step (*window.host, editor->typeBox, 1); // Channel Pressure
    EXPECT_EQ (editor->numberTitle.getText(), "Pressure");
    EXPECT_FALSE (editor->valueField->isVisible());

    step (*window.host, editor->channelBox, 2);
    EXPECT_EQ ((int) midi[IDs::midiChannel], 3);

    // Step buttons wrap; typed numbers are clamped.
    midi.setProperty (IDs::midiTriggerProperty2, 127, nullptr);
    // Back to Note On, because the value field clicked below is hidden for channel pressure. The
    // pump lets the selection take effect and the field reappear before the click.
    editor->typeBox.setSelectedId (1);
    pump();
    // One up from 127 wraps to 0, and the following step down wraps back to 127.
    clickOn (window, *editor->valueField->upButton);
    EXPECT_EQ ((int) midi[IDs::midiTriggerProperty2], 0);
    clickOn (window, *editor->valueField->downButton);
    EXPECT_EQ ((int) midi[IDs::midiTriggerProperty2], 127);
    clickOn (window, *editor->numberField->downButton);
    EXPECT_EQ ((int) midi[IDs::midiTriggerProperty1], 127) << "0 steps down to 127";

    // 300 is cut to 127 and does not wrap as the step buttons do.
    typeInto (window, editor->numberField->numberLabel, "300");
    pump();
    EXPECT_EQ ((int) midi[IDs::midiTriggerProperty1], 127);
    // Without a new transaction here the undo below could also take back the button clicks before
    // it, and the number would not return to 127.
    undo.beginNewTransaction();
    typeInto (window, editor->numberField->numberLabel, "42");
    pump();
    EXPECT_EQ ((int) midi[IDs::midiTriggerProperty1], 42);

    undo.undo();
    pump();
    EXPECT_EQ ((int) midi[IDs::midiTriggerProperty1], 127) << "a typed number is an undo step";

    // The output list follows the preferences and keeps the stored name.
    step (*window.host, editor->outputBox, 2);
    EXPECT_EQ (midi[IDs::midiName].toString(), "Drums");
    // Child 1 is "Drums", the output just chosen. Its item disappears, but the trigger keeps the
    // name, so the box shows the text with no item selected, which is id 0.
    midiOutputs.removeChild (1, nullptr);
    pump();
    EXPECT_EQ (editor->outputBox.getNumItems(), 1);
    EXPECT_EQ (editor->outputBox.getText(), "Drums");
    EXPECT_EQ (editor->outputBox.getSelectedId(), 0);
}

// The conditions menu goes through the dialog service; the answers toggle the two
// bits, one clearing the other; moment 8 disables the button.
TEST_F (TriggerEditorsKeyboardTest, ConditionsMenuThroughTheDialogService)
{
    // One scripted answer is used for each click on the conditions button, in this order.
    ScopedScriptedDialogs dialogs ({ "Only if fade is present", "Only if no fade is present", "<dismiss>",
                                     "Only if no fade is present" });
    auto midi = addTrigger (1);
    auto* editor = new ZorMidiTriggerPropertyComponent (midi, &undo);
    PanelWindow window ({ editor }, 500, 400);

    const auto colour = [&] { return editor->conditionsButton.findColour (juce::TextButton::buttonColourId); };
    EXPECT_EQ (colour(), juce::Colour (0xff2d2d2d));

    // The stored bits after each answer: the first sets 2, the second sets 4 and clears 2, the
    // dismissed menu leaves 4, and choosing the same condition again switches it off, giving 0.
    const int expected[] = { 2, 4, 4, 0 };

    for (int value : expected)
    {
        // Each round gets its own transaction, so the undo after the loop takes back just the last
        // answer, from 0 to 4.
        undo.beginNewTransaction();
        clickOn (window, editor->conditionsButton);
        // The answer may arrive later through the message loop, so the test waits for the value
        // instead of reading it right after the click.
        ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return (int) midi[IDs::triggerConditions] == value; }, 3000))
            << value;
        pump();
        EXPECT_EQ (colour(), juce::Colour (value != 0 ? 0xffc82d2d : 0xff2d2d2d)) << value;
    }

    // A dismissed menu counts as a request too. The assertion also protects the access to the
    // first request below.
    ASSERT_EQ (dialogs->getRequests().size(), 4u);
    EXPECT_EQ (dialogs->getRequests()[0].kind, "menu");
    EXPECT_EQ (dialogs->getRequests()[0].choices,
               juce::StringArray ({ "Only if fade is present", "Only if no fade is present" }));

    undo.undo();
    EXPECT_EQ ((int) midi[IDs::triggerConditions], 4) << "each answer is an undo step";

    // Seven items down from moment 1 is moment 8. The stored condition is still 4, so the red
    // colour comes back as soon as another moment enables the button again.
    step (*window.host, editor->momentBox, 7); // On special trigger
    EXPECT_EQ ((int) midi[IDs::triggerMoment], 8);
    EXPECT_FALSE (editor->conditionsButton.isEnabled());
    EXPECT_EQ (colour(), juce::Colour (0xff282828));
    step (*window.host, editor->momentBox, -1);
    EXPECT_TRUE (editor->conditionsButton.isEnabled());
    EXPECT_EQ (colour(), juce::Colour (0xffc82d2d));
}

// Add, paste, copy and delete from the rows: additions and deletions are undo steps,
// pastes are not; the clipboard outlives the copied trigger.
TEST_F (TriggerEditorsKeyboardTest, AddPasteCopyAndDelete)
{
    auto midi = addTrigger (1);
    // Channel 5 marks this trigger, so that its copies can be recognised further down.
    midi.setProperty (IDs::midiChannel, 5, nullptr);
    // A second trigger gives positions a meaning: it becomes child 0 once the first one is
    // deleted, and an undo has to put the first back in front of it.
    addTrigger (3);

    auto* editor = new ZorMidiTriggerPropertyComponent (midi, &undo);
    auto* panel = new AddTriggerComponent (triggers, &undo);
    PanelWindow window ({ editor, panel }, 500, 600);
    EXPECT_EQ (panel->getName(), "New trigger");
    EXPECT_EQ (panel->getPreferredHeight(), 45);

    clickOn (window, panel->pasteButton);
    EXPECT_EQ (triggers.getNumChildren(), 2) << "nothing copied yet";

    clickOn (window, panel->addButton);
    EXPECT_TRUE (panel->typeButtons.isVisible());
    EXPECT_FALSE (panel->addButton.isVisible());
    // Opening the strip is not part of this step; the transaction covers the new trigger alone.
    undo.beginNewTransaction();
    clickOn (window, panel->typeButtons.oscButton);
    ASSERT_EQ (triggers.getNumChildren(), 3);
    EXPECT_EQ ((int) triggers.getChild (2)[IDs::triggerType], 2);
    // A new trigger holds nothing but its type; the defaults are added when an editor is opened on
    // it.
    EXPECT_EQ (triggers.getChild (2).getNumProperties(), 1);
    undo.undo();
    EXPECT_EQ (triggers.getNumChildren(), 2);

    // Choosing a kind does not close the strip, so its close button is needed to get the add and
    // paste buttons back.
    clickOn (window, panel->typeButtons.closeButton);
    EXPECT_FALSE (panel->typeButtons.isVisible());
    EXPECT_TRUE (panel->addButton.isVisible());
    EXPECT_TRUE (panel->pasteButton.isVisible());

    clickOn (window, editor->copyButton);
    EXPECT_TRUE (triggerClipboard.isEquivalentTo (midi));

    undo.beginNewTransaction();
    clickOn (window, editor->deleteButton);
    ASSERT_EQ (triggers.getNumChildren(), 1);
    // The copied trigger has just been removed from the tree, yet the clipboard still holds its
    // contents.
    EXPECT_TRUE (triggerClipboard.isValid());

    clickOn (window, panel->pasteButton);
    clickOn (window, panel->pasteButton);
    // The remaining special trigger is child 0 and the two pastes are children 1 and 2.
    ASSERT_EQ (triggers.getNumChildren(), 3);
    EXPECT_TRUE (triggers.getChild (1).isEquivalentTo (midi));
    // Changing one paste to 9 must leave both the other paste and the clipboard at 5, which fails
    // if they share a node.
    triggers.getChild (1).setProperty (IDs::midiChannel, 9, nullptr);
    EXPECT_EQ ((int) triggers.getChild (2)[IDs::midiChannel], 5) << "independent copies";
    EXPECT_EQ ((int) triggerClipboard[IDs::midiChannel], 5);

    // The pastes went past the undo manager, so the latest step is still the deletion.
    undo.undo();
    ASSERT_EQ (triggers.getNumChildren(), 4) << "the pastes stay, the deletion is undone";
    // Comparing trees with == asks for the same node, not for equal contents, so a restored
    // duplicate would fail here.
    EXPECT_EQ (triggers.getChild (0), midi) << "back at its former place";

    // The strip's layout at a width of 300.
    panel->typeButtons.setSize (300, 35);
    // The close button takes 30 of the 300 pixels and the other 270 are shared by three buttons.
    // Each gets 90, of which 1 is left as a gap, hence the width of 89.
    EXPECT_EQ (panel->typeButtons.midiButton.getBounds(), juce::Rectangle<int> (0, 0, 89, 35));
    EXPECT_EQ (panel->typeButtons.oscButton.getX(), 90);
    EXPECT_EQ (panel->typeButtons.specialButton.getX(), 180);
    EXPECT_EQ (panel->typeButtons.closeButton.getBounds(), juce::Rectangle<int> (270, 0, 30, 35));
}

// Choosing the special kind writes straight to the tree, while the moment goes through the undo
// manager, so an undo changes the moment and leaves the kind alone.
TEST_F (TriggerEditorsKeyboardTest, SpecialKindIsNoUndoStepButTheMomentIs)
{
    auto special = addTrigger (3);
    auto* editor = new ZorSpecialTriggerPropertyComponent (special, &undo);
    PanelWindow window ({ editor }, 500, 300);

    undo.beginNewTransaction();
    // Nothing is selected at first, so two steps land on the second entry.
    step (*window.host, editor->specialTypeBox, 2);
    EXPECT_EQ ((int) special[IDs::specialTriggerType], 2);
    EXPECT_EQ (editor->specialTypeBox.getText(), "Previous track special");
    // This also shows that filling in the defaults on opening left no undo step.
    EXPECT_FALSE (undo.canUndo());

    step (*window.host, editor->momentBox, 1);
    EXPECT_EQ ((int) special[IDs::triggerMoment], 2);
    EXPECT_TRUE (undo.canUndo());
    undo.undo();
    pump();
    EXPECT_EQ ((int) special[IDs::triggerMoment], 1);
    EXPECT_EQ (editor->momentBox.getSelectedId(), 1);
    EXPECT_EQ ((int) special[IDs::specialTriggerType], 2);
}

//==============================================================================
// The OSC editor writes the whole text for every edit, rebuilds its rows from any
// text it did not write itself, and undo and redo restore text and rows without
// writing anything of their own.
TEST_F (TriggerEditorsKeyboardTest, OscEditorComposesRebuildsAndUndoes)
{
    auto osc = addTrigger (2);
    auto* editor = new ZorOscTriggerPropertyComponent (osc, &undo);
    PanelWindow window ({ editor }, 500, 700);
    const auto text = [&] { return osc[IDs::oscMessage].toString(); };

    undo.beginNewTransaction();
    // A missing leading slash is added to both the field and the stored text.
    typeInto (window, editor->addressField, "go");
    EXPECT_EQ (editor->addressField.getText(), "/go");
    EXPECT_EQ (text(), "/go");

    undo.beginNewTransaction();
    clickOn (window, editor->addButton);
    clickOn (window, editor->addButton);
    ASSERT_EQ (editor->getNumRows(), 2);
    // Each row keeps an id taken from nextId, which then goes up: the two rows get 0 and 1, and 2
    // is the next to be given out.
    EXPECT_EQ ((int) editor->argumentTree.getChild (1)["id"], 1);
    EXPECT_EQ ((int) editor->argumentTree["nextId"], 2);
    EXPECT_EQ (text(), "/go") << "empty values stay out of the text";
    // An editor without rows is 230 high and each row adds 30: two rows give 290, three give 320.
    EXPECT_EQ (editor->getPreferredHeight(), 290);

    // rowFor() takes the id of a row, not its position. The two agree until a row is removed.
    auto* second = editor->rowFor (1);
    undo.beginNewTransaction();
    // The type box lists STR, INT and FLT in that order, and a new row starts on STR.
    step (*window.host, second->typeBox, 1); // INT
    typeInto (window, second->valueField, "5");
    pump();
    EXPECT_EQ (text(), "/go, i, 5");

    // Another writer: the rows are rebuilt (the empty first row is gone).
    osc.setProperty (IDs::oscMessage, "/go, i, 5, s, hello,f,1.50", nullptr);
    pump();
    ASSERT_EQ (editor->getNumRows(), 3);
    EXPECT_EQ (editor->rowFor (2)->valueField.getText(), "1.5") << "non-canonical values are stored canonically once";
    // The spacing after the commas is made uniform as well, not just the number.
    EXPECT_EQ (text(), "/go, i, 5, s, hello, f, 1.5");
    EXPECT_EQ (editor->getPreferredHeight(), 320);

    // A STR value switched to FLT and to INT.
    undo.beginNewTransaction();
    auto* str = editor->rowFor (1);
    typeInto (window, str->valueField, "1.50");
    // The two steps pass INT, yet the fraction has to survive, so the result is 1.5. Only coming
    // to rest on INT, in the next step, cuts the value to 1.
    step (*window.host, str->typeBox, 2); // FLT
    EXPECT_EQ (str->valueField.getText(), "1.5");
    step (*window.host, str->typeBox, -1); // INT
    EXPECT_EQ (str->valueField.getText(), "1");
    EXPECT_EQ (text(), "/go, i, 5, i, 1, f, 1.5");

    // Undo and redo of an address edit: text and rows come back, nothing else is written.
    undo.beginNewTransaction();
    const auto before = text();
    // The trailing space is trimmed, so it does not appear in the text below.
    typeInto (window, editor->addressField, "/stop ");
    EXPECT_EQ (text(), "/stop, i, 5, i, 1, f, 1.5");
    undo.beginNewTransaction();
    undo.undo();
    // The longer wait gives a delayed rebuild time to run, so that a write made by it would show
    // up in the checks.
    pump (200);
    EXPECT_EQ (text(), before);
    EXPECT_EQ (editor->addressField.getText(), "/go");
    EXPECT_EQ (editor->getNumRows(), 3);
    // A new action recorded after an undo discards what could be redone, so a redo that is still
    // available proves that the rebuild recorded nothing.
    EXPECT_TRUE (undo.canRedo()) << "the rebuild wrote nothing";

    undo.redo();
    pump (200);
    EXPECT_EQ (text(), "/stop, i, 5, i, 1, f, 1.5");
    EXPECT_EQ (editor->addressField.getText(), "/stop");
    EXPECT_EQ (editor->getNumRows(), 3);
    EXPECT_FALSE (undo.canRedo());

    // Removing a row through its button; two edits before any notification both stay.
    undo.beginNewTransaction();
    clickOn (window, editor->rowFor (0)->removeButton);
    EXPECT_EQ (editor->getNumRows(), 2);
    EXPECT_EQ (text(), "/stop, i, 1, f, 1.5");
    // After the removal the rows have ids 1 and 2, so rowFor (1) is now the first row, the INT
    // one. No pump separates this edit from the address edit: the second one must build on the new
    // 7, not on a text read earlier.
    typeInto (window, editor->rowFor (1)->valueField, "7");
    typeInto (window, editor->addressField, "/end");
    pump (200);
    EXPECT_EQ (text(), "/end, i, 7, f, 1.5");
    EXPECT_EQ (editor->getNumRows(), 2);

    // Ids keep growing after a removal.
    clickOn (window, editor->addButton);
    // The third row gets id 3 although only two rows were left. Reusing a number by counting rows
    // would give 2, which the FLT row already has.
    EXPECT_EQ ((int) editor->argumentTree.getChild (2)["id"], 3);

    // Settle: nothing keeps writing.
    pump (200);
    // The count is taken once pending updates have run; an editor that answers its own writes with
    // further ones would raise it during the next 300 ms.
    const auto actions = undo.getNumActionsInCurrentTransaction();
    pump (300);
    EXPECT_EQ (undo.getNumActionsInCurrentTransaction(), actions);
}

// The trigger stores both the output's id and its slot: the id identifies the output through
// renames and moves, and the slot is brought up to date from it.
TEST_F (TriggerEditorsKeyboardTest, OscOutputChooserStoresIdAndSlot)
{
    auto osc = addTrigger (2);
    auto* editor = new ZorOscTriggerPropertyComponent (osc, &undo);
    PanelWindow window ({ editor }, 500, 500);

    EXPECT_TRUE (editor->outputChooser.getText().isEmpty());
    // Two steps from an empty selection choose the second output, "Video", with id 9 and slot 3.
    step (*window.host, editor->outputChooser, 2);
    EXPECT_EQ ((int) osc[IDs::oscOutputId], 9);
    EXPECT_EQ ((int) osc[IDs::oscOutputIndex], 3);

    oscOutputs.getChild (1).setProperty (IDs::name, "Projector", nullptr);
    pump();
    EXPECT_EQ (editor->outputChooser.getText(), "Projector");
    EXPECT_EQ ((int) osc[IDs::oscOutputId], 9);

    // The output moved to another slot: opening the editor corrects the trigger.
    oscOutputs.getChild (1).setProperty (IDs::oscOutputIndex, 7, nullptr);
    // A second editor on the same trigger, opened while the first is still shown, finds output 9
    // and replaces the stale slot 3 with 7.
    auto* reopened = new ZorOscTriggerPropertyComponent (osc, &undo);
    PanelWindow second ({ reopened }, 500, 500);
    pump();
    EXPECT_EQ ((int) osc[IDs::oscOutputIndex], 7);

    oscOutputs.removeChild (1, nullptr);
    pump();
    EXPECT_TRUE (reopened->outputChooser.getText().isEmpty());
    // With its output gone the trigger is reset to -1, so it no longer refers to an id that does
    // not exist.
    EXPECT_EQ ((int) osc[IDs::oscOutputId], -1);
}

// The play buttons hand their messages to the event thread: the MIDI message reaches
// the in-process port through the output's sender, the OSC message a real socket.
TEST_F (TriggerEditorsKeyboardTest, PlayButtonsSendThroughTheEventThread)
{
    FakeMidiDevices devices;
    devices.addDevice ("id-a", "Synth");
    MidiOutputSet outputs;
    outputs.outputAdded (juce::ValueTree (IDs::midiOutput, { { IDs::name, "Synth" }, { IDs::midijuceIdentifier, "id-a" } }));
    TriggerLog log;
    log.ring.logMidi = true; // the log shows MIDI only when asked
    // The log, the event thread and the output table are reached through globals, which from here
    // on refer to objects local to this test. They have to be reset before those objects go out of
    // scope.
    globalTriggerLog.store (&log);
    TrackListPublication<TimelineTrack> lanes;
    // Holds on to the lanes and the outputs, so it is declared after both and destroyed before
    // them.
    DigitalCollectorThread eventThread (lanes, outputs);
    TriggerTestSend::setEventThread (&eventThread);

    OscTestReceiver receiver;
    OscOutputTable::Slots slots;
    // The slot number and the id 9 match what the OSC trigger below stores; the port is the one
    // the receiver actually listens on.
    slots[3] = { "127.0.0.1", (std::uint16_t) receiver.getPort(), {}, 9, false };
    oscOutputTable.publish (slots);

    auto midi = addTrigger (1);
    midi.setProperty (IDs::midiName, "Synth", nullptr);
    // Type 5 is channel pressure, which makes a message of two bytes.
    midi.setProperty (IDs::midiTriggerType, 5, nullptr);
    midi.setProperty (IDs::midiChannel, 3, nullptr);
    midi.setProperty (IDs::midiTriggerProperty1, 64, nullptr);
    auto osc = addTrigger (2);
    osc.setProperty (IDs::oscOutputId, 9, nullptr);
    osc.setProperty (IDs::oscOutputIndex, 3, nullptr);
    osc.setProperty (IDs::oscMessage, "/go, i, 5", nullptr);

    auto* midiEditor = new ZorMidiTriggerPropertyComponent (midi, &undo);
    auto* oscEditor = new ZorOscTriggerPropertyComponent (osc, &undo);
    PanelWindow window ({ midiEditor, oscEditor }, 500, 700);

    clickOn (window, *midiEditor->playButton);
    const auto port = devices.opened().at (0);
    // The message leaves on another thread, so the test waits for it and does not expect it right
    // after the click.
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return port->numSent() == 1; }, 10000));
    // The status byte is 0xd0 plus the zero-based channel: channel 3 gives 0xd2. The data byte is
    // 64, which is 0x40, and the second property is not sent.
    EXPECT_EQ (port->sent()[0].bytes, (std::vector<juce::uint8> { 0xd2, 0x40 }));

    clickOn (window, *oscEditor->playButton);
    const auto received = receiver.receive();
    ASSERT_TRUE (received.has_value());
    EXPECT_EQ (received->address, "/go");
    EXPECT_EQ (received->typeTags, "i");

    // One log entry for each of the two messages; the MIDI one is counted because logMidi was
    // switched on above.
    EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return log.getNumWritten() == 2; }, 5000));

    // The editors go first, while the thread and the table they use are still in place; the
    // globals are cleared after that.
    window.panel.clear();
    TriggerTestSend::setEventThread (nullptr);
    globalTriggerLog.store (nullptr);
    oscOutputTable.publish (OscOutputTable::Slots {});
}

// A committed float is written back to its field once: an empty FLT value ends as
// 0.0, a huge one as its digits, with field, argument and text agreeing.
TEST_F (TriggerEditorsKeyboardTest, FloatValuesSettleAfterOneWriteBack)
{
    auto osc = addTrigger (2);
    osc.setProperty (IDs::oscMessage, "/f, f, 1, f, 2", nullptr);
    auto* editor = new ZorOscTriggerPropertyComponent (osc, &undo);
    PanelWindow window ({ editor }, 500, 500);
    pump();
    ASSERT_EQ (editor->getNumRows(), 2);

    auto* emptied = editor->rowFor (0);
    ASSERT_TRUE (openEditor (*window.host, window.panel, emptied->valueField));
    emptied->valueField.getCurrentTextEditor()->selectAll();
    // Backspace deletes the selected text, so Return commits an empty field.
    window.host->key (juce::KeyPress (juce::KeyPress::backspaceKey));
    pressKey (*window.host, juce::KeyPress::returnKey);

    auto* huge = editor->rowFor (1);
    // A 1 with 300 zeros is below the largest double, about 1.8e308, but far beyond the range of a
    // float.
    typeInto (window, huge->valueField, "1" + juce::String::repeatedString ("0", 300));
    pump();

    for (auto* row : { emptied, huge })
    {
        // The text on screen and the stored argument have to agree after the write-back, whatever
        // form the number takes.
        EXPECT_EQ (row->valueField.getText(), row->argument["value"].toString());
        EXPECT_FALSE (row->valueField.getText().isEmpty());
    }

    EXPECT_EQ (emptied->valueField.getText(), "0.0");
    // Only the first digits are compared: 1e300 has no exact double, so later digits may differ
    // from the zeros that were typed.
    EXPECT_TRUE (osc[IDs::oscMessage].toString().startsWith ("/f, f, 0.0, f, 1000000")) << osc[IDs::oscMessage].toString();
}
