// The trigger editors, the add-trigger panel and the input-trigger editor as rows of
// the inspector: shown for the selected note or track, edited with real clicks and
// keys, rebuilt when a trigger comes or goes (the sanitizer suite runs these too: a
// row deleted while its own click runs would show there).

#include "InspectorFixture.h"

#include "ui/PropertyRowTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace
{
using namespace ui_test;

const char* kindName (int triggerType)
{
    switch (triggerType)
    {
        case 1: return "midiTrigger";
        case 2: return "oscTrigger";
        case 3: return "specialTrigger";
        default: return "?";
    }
}

/** Note and trigger lanes ("N", "T") in a project with one MIDI and one OSC output. */
class InspectorTriggerRowsTest : public InspectorTest
{
protected:
    void SetUp() override
    {
        InspectorTest::SetUp();

        juce::ValueTree settings (IDs::settingsNode), midiSettings (IDs::midiSettings), oscSettings (IDs::oscSettings);
        juce::ValueTree midiOutputs (IDs::midiOutputs), oscOutputs (IDs::oscOutputs);
        root.appendChild (settings, nullptr);
        settings.appendChild (midiSettings, nullptr);
        settings.appendChild (oscSettings, nullptr);
        midiSettings.appendChild (midiOutputs, nullptr);
        oscSettings.appendChild (oscOutputs, nullptr);
        midiOutputs.appendChild (juce::ValueTree (IDs::midiOutput, { { IDs::name, "Synth" } }), nullptr);
        oscOutputs.appendChild (juce::ValueTree (IDs::oscOutput, { { IDs::name, "Desk" }, { IDs::oscOutputId, 4 },
                                                                   { IDs::oscOutputIndex, 0 } }),
                                nullptr);

        note = addTrackNode (IDs::noteTrackNode, "N");
        triggerLane = addTrackNode (IDs::triggerTrackNode, "T");
        triggerClipboard = {};
    }

    void TearDown() override
    {
        triggerClipboard = {};
        midiLearnCallback.reset();
        InspectorTest::TearDown();
    }

    /** A note item on "N" with triggers of the given kinds, selected. */
    ContentBase* selectNoteWith (std::initializer_list<int> kinds)
    {
        auto* item = addItem (note, IDs::noteNode, 0, 960);
        EXPECT_NE (item, nullptr);

        juce::ValueTree triggers (IDs::triggersNode);
        for (int kind : kinds)
            triggers.appendChild (juce::ValueTree (IDs::singleTrigger, { { IDs::triggerType, kind } }), nullptr);
        item->item.appendChild (triggers, nullptr);

        select ({ item });
        undo.clearUndoHistory();
        return item;
    }

    void removeNote (ContentBase* item)
    {
        select ({});
        contentSetOf (note, 0).removeChild (item->item, nullptr);
        pump (30);
    }

    /** The kinds of the "Triggers" rows, in order. */
    std::vector<std::string> triggerRows()
    {
        std::vector<std::string> rows;

        if (auto* s = section ("Triggers"))
            for (auto* row : s->propertyComps)
                rows.push_back (describeRow (row));

        return rows;
    }

    /** Scrolls the panel so that a control sits near its top (the inspector is shorter
        than a note's rows). */
    void reveal (juce::Component& c)
    {
        auto& viewport = inspector->propertyPanel.viewport;
        const auto y = viewport.getViewedComponent()->getLocalArea (&c, c.getLocalBounds()).getY();
        viewport.setViewPosition (0, juce::jmax (0, y - 40));
        pump (20);
    }

    void clickOn (juce::Component& c)
    {
        reveal (c);
        host->click (centreOf (c));
        pump (30);
    }

    /** Steps a combo box with the arrow keys, as the operator does once it has focus. */
    void step (juce::ComboBox& box, int steps)
    {
        reveal (box);
        box.grabKeyboardFocus();
        for (int i = 0; i < std::abs (steps); ++i)
            host->key (juce::KeyPress (steps > 0 ? juce::KeyPress::downKey : juce::KeyPress::upKey));
        pump (30);
    }

    /** Opens a label's editor with a click, types `text` and commits with Return. */
    void typeInto (juce::Label& label, const juce::String& text)
    {
        reveal (label);
        ASSERT_TRUE (openEditor (*host, *inspector, label));
        label.getCurrentTextEditor()->selectAll();
        typeText (*host, text);
        pressKey (*host, juce::KeyPress::returnKey);
    }

    juce::ValueTree note, triggerLane;
};

/** The cases that type: they hold the display's keyboard focus while they run. */
class InspectorTriggerRowsKeyboardTest : public InspectorTriggerRowsTest
{
};
} // namespace

//==============================================================================
// Every kind gets its own editor on the node it edits, after the kinds before it, and
// the add-trigger panel comes last: for a note item and for both lanes that fire
// triggers themselves.
TEST_F (InspectorTriggerRowsTest, EachTriggerKindShowsItsEditorInTheTriggersSection)
{
    open();

    for (int kind : { 1, 2, 3 })
    {
        SCOPED_TRACE (kindName (kind));
        deselectAll();
        auto* item = selectNoteWith ({ kind });
        const auto triggers = item->item.getChildWithName (IDs::triggersNode);

        EXPECT_EQ (triggerRows(), (std::vector<std::string> { kindName (kind), "addTrigger" }));

        auto* editor = findRow<ZorTriggerPropertyComponent> ("Triggers");
        ASSERT_NE (editor, nullptr);
        EXPECT_EQ (editor->getTriggerNode(), triggers.getChild (0));
        EXPECT_EQ ((int) triggers.getChild (0)[IDs::triggerMoment], 1) << "defaults filled";
        EXPECT_FALSE (undo.canUndo()) << "the defaults are no undo step";
        EXPECT_GT (editor->getHeight(), 100) << "laid out at its own height";

        removeNote (item);
    }

    for (auto lane : { note, triggerLane })
    {
        SCOPED_TRACE (lane[IDs::name].toString());
        auto triggers = lane.getOrCreateChildWithName (IDs::triggersNode, nullptr);
        for (int kind : { 3, 1, 2 })
            triggers.appendChild (juce::ValueTree (IDs::singleTrigger, { { IDs::triggerType, kind } }), nullptr);

        select ({}, { laneObject (lane) });
        EXPECT_EQ (triggerRows(), (std::vector<std::string> { "specialTrigger", "midiTrigger", "oscTrigger", "addTrigger" }));

        for (int i = 0; i < 3; ++i)
            EXPECT_EQ (findRow<ZorTriggerPropertyComponent> ("Triggers", i)->getTriggerNode(), triggers.getChild (i));
    }
}

//==============================================================================
// What the operator sets in a shown editor reaches the node as one undo step (the
// special kind as none), and the editor's own write leaves the panel as it is.
TEST_F (InspectorTriggerRowsKeyboardTest, AnEditInAShownEditorIsOneUndoStepAndNoRebuild)
{
    open();

    struct Case
    {
        const char* what;
        int kind;
        std::function<void (ZorTriggerPropertyComponent&)> edit;
        juce::Identifier property;
        juce::var expected;
        bool undoable;
    };

    const std::vector<Case> cases {
        { "MIDI channel", 1, [this] (auto& e) { step (dynamic_cast<ZorMidiTriggerPropertyComponent&> (e).channelBox, 2); },
          IDs::midiChannel, 3, true },
        { "MIDI note typed", 1,
          [this] (auto& e) { typeInto (dynamic_cast<ZorMidiTriggerPropertyComponent&> (e).numberField->numberLabel, "64"); },
          IDs::midiTriggerProperty1, 64, true },
        { "MIDI value stepped", 1,
          [this] (auto& e) { clickOn (*dynamic_cast<ZorMidiTriggerPropertyComponent&> (e).valueField->upButton); },
          IDs::midiTriggerProperty2, 0, true },
        { "OSC address typed", 2,
          [this] (auto& e) { typeInto (dynamic_cast<ZorOscTriggerPropertyComponent&> (e).addressField, "/cue/go"); },
          IDs::oscMessage, "/cue/go", true },
        { "special kind", 3, [this] (auto& e) { step (dynamic_cast<ZorSpecialTriggerPropertyComponent&> (e).specialTypeBox, 2); },
          IDs::specialTriggerType, 2, false },
        { "special moment", 3, [this] (auto& e) { step (e.momentBox, 1); }, IDs::triggerMoment, 2, true },
        { "conditions through the menu", 2,
          [this] (auto& e)
          {
              scripted->addAnswer ("Only if fade is present");
              clickOn (e.conditionsButton);
          },
          IDs::triggerConditions, 2, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        deselectAll();
        auto* item = selectNoteWith ({ c.kind });
        auto trigger = item->item.getChildWithName (IDs::triggersNode).getChild (0);
        const auto before = trigger[c.property];

        auto* editor = findRow<ZorTriggerPropertyComponent> ("Triggers");
        ASSERT_NE (editor, nullptr);
        const int rebuilds = inspector->rebuildCount;

        undo.beginNewTransaction();
        c.edit (*editor);
        pump (30);

        // Keys typed while another program's window on a shared display held the X
        // focus land nowhere: once more when nothing changed.
        if (trigger[c.property] == before)
        {
            c.edit (*editor);
            pump (30);
        }

        EXPECT_EQ (trigger[c.property].toString(), c.expected.toString());
        EXPECT_EQ (inspector->rebuildCount, rebuilds) << "the editor's own write rebuilds nothing";
        EXPECT_EQ (findRow<ZorTriggerPropertyComponent> ("Triggers"), editor);

        EXPECT_EQ (undo.canUndo(), c.undoable);
        if (c.undoable)
        {
            undo.undo();
            pump (30);
            EXPECT_EQ (trigger[c.property].toString(), before.toString()) << "one step reverts it";
            EXPECT_FALSE (undo.canUndo()) << "in a single step";
            EXPECT_EQ (inspector->rebuildCount, rebuilds);
        }

        removeNote (item);
    }
}

//==============================================================================
// "Add trigger" and a kind button append a trigger of that kind (one undo step), and
// the panel, rebuilt under the kind button's own click, shows its editor before the
// add-trigger panel; undo takes both away again.
TEST_F (InspectorTriggerRowsTest, AddingEachKindThroughThePanelShowsItsEditor)
{
    open();

    struct Owner
    {
        const char* what;
        std::function<juce::ValueTree()> selectIt; // selects the owner, returns its triggers node
    };

    const std::vector<Owner> owners {
        { "note item", [this] { return selectNoteWith ({})->item.getChildWithName (IDs::triggersNode); } },
        { "note lane", [this] { select ({}, { laneObject (note) }); return note.getChildWithName (IDs::triggersNode); } },
        { "trigger lane",
          [this] { select ({}, { laneObject (triggerLane) }); return triggerLane.getChildWithName (IDs::triggersNode); } },
    };

    for (const auto& owner : owners)
    {
        for (int kind : { 1, 2, 3 })
        {
            SCOPED_TRACE (juce::String (owner.what) + " " + kindName (kind));
            deselectAll();
            auto triggers = owner.selectIt();
            ASSERT_TRUE (triggers.isValid());
            const int count = triggers.getNumChildren();
            undo.clearUndoHistory();

            auto* panel = findRow<AddTriggerComponent> ("Triggers");
            ASSERT_NE (panel, nullptr);
            clickOn (panel->addButton);
            ASSERT_TRUE (panel->typeButtons.isVisible());

            const int rebuilds = inspector->rebuildCount;
            ZorTextButton* kindButton[] = { &panel->typeButtons.midiButton, &panel->typeButtons.oscButton,
                                            &panel->typeButtons.specialButton };
            clickOn (*kindButton[kind - 1]);

            ASSERT_EQ (triggers.getNumChildren(), count + 1);
            EXPECT_EQ ((int) triggers.getChild (count)[IDs::triggerType], kind);
            EXPECT_EQ (inspector->rebuildCount, rebuilds + 1);
            ASSERT_GE (triggerRows().size(), 2u);
            EXPECT_EQ (triggerRows()[(size_t) count], kindName (kind));
            EXPECT_EQ (triggerRows().back(), "addTrigger");
            EXPECT_EQ (findRow<ZorTriggerPropertyComponent> ("Triggers", count)->getTriggerNode(), triggers.getChild (count));
            EXPECT_FALSE (findRow<AddTriggerComponent> ("Triggers")->typeButtons.isVisible()) << "a fresh panel";

            undo.undo();
            pump (30);
            EXPECT_EQ (triggers.getNumChildren(), count);
            EXPECT_EQ (triggerRows().size(), (size_t) count + 1);
        }
    }
}

//==============================================================================
// The delete button removes its trigger (one undo step) and the rebuild after its
// click removes the row; a copied trigger outlives its deletion and "Paste" brings
// it back at the end, without an undo step.
TEST_F (InspectorTriggerRowsTest, DeletingFromAnEditorRemovesItsRowAndPasteBringsACopyBack)
{
    open();

    for (int kind : { 1, 2, 3 })
    {
        SCOPED_TRACE (kindName (kind));
        deselectAll();
        auto* item = selectNoteWith ({ 1, 2, 3 });
        auto triggers = item->item.getChildWithName (IDs::triggersNode);
        auto deleted = triggers.getChild (kind - 1);

        auto* editor = findRow<ZorTriggerPropertyComponent> ("Triggers", kind - 1);
        ASSERT_NE (editor, nullptr);
        const int rebuilds = inspector->rebuildCount;

        clickOn (editor->deleteButton);
        EXPECT_EQ (triggers.getNumChildren(), 2);
        EXPECT_EQ (triggers.indexOf (deleted), -1);
        EXPECT_EQ (inspector->rebuildCount, rebuilds + 1);
        EXPECT_EQ (triggerRows().size(), 3u);
        const auto rows = triggerRows();
        EXPECT_EQ (std::count (rows.begin(), rows.end(), std::string (kindName (kind))), 0);

        undo.undo();
        pump (30);
        EXPECT_EQ (triggers.getChild (kind - 1), deleted);
        EXPECT_EQ (triggerRows(), (std::vector<std::string> { "midiTrigger", "oscTrigger", "specialTrigger", "addTrigger" }));

        removeNote (item);
    }

    deselectAll();
    auto* item = selectNoteWith ({ 1, 2 });
    auto triggers = item->item.getChildWithName (IDs::triggersNode);
    triggers.getChild (0).setProperty (IDs::midiChannel, 7, nullptr);
    const auto original = triggers.getChild (0).createCopy();

    clickOn (findRow<ZorTriggerPropertyComponent> ("Triggers", 0)->copyButton);
    clickOn (findRow<ZorTriggerPropertyComponent> ("Triggers", 0)->deleteButton);
    ASSERT_EQ (triggerRows(), (std::vector<std::string> { "oscTrigger", "addTrigger" }));
    undo.clearUndoHistory();

    clickOn (findRow<AddTriggerComponent> ("Triggers")->pasteButton);
    ASSERT_EQ (triggers.getNumChildren(), 2);
    EXPECT_TRUE (triggers.getChild (1).isEquivalentTo (original));
    EXPECT_EQ (triggerRows(), (std::vector<std::string> { "oscTrigger", "midiTrigger", "addTrigger" }));
    EXPECT_EQ (findRow<ZorMidiTriggerPropertyComponent> ("Triggers")->channelBox.getSelectedId(), 7);
    EXPECT_FALSE (undo.canUndo()) << "a paste is no undo step";
}

//==============================================================================
// The "Input" editor of a note or trigger lane edits the lane's own `inputTriggers`:
// it learns a digit key with the command or control role (no undo step), a key that
// another lane owns is refused (the lane writes its own number back), and its channel
// box is an undo step; none of this rebuilds the panel.
TEST_F (InspectorTriggerRowsKeyboardTest, TheInputSectionLearnsAKeyForItsLane)
{
    open();

    struct Case
    {
        juce::ValueTree lane;
        juce::KeyPress key;
        int number;
        const char* shown;
    };

    const Case cases[] = {
        { note, juce::KeyPress ('5', juce::ModifierKeys::ctrlModifier, '5'), 37, "CMD + 5" },
        { triggerLane, juce::KeyPress ('7', juce::ModifierKeys::altModifier, '7'), 71, "CTRL + 7" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.lane[IDs::name].toString());
        deselectAll();
        select ({}, { laneObject (c.lane) });
        undo.clearUndoHistory();

        auto* editor = findRow<InsertContentTriggerPropertyComponent> ("Input");
        ASSERT_NE (editor, nullptr);
        EXPECT_EQ (editor->inputTriggers, c.lane.getChildWithName (IDs::inputTriggers));
        const auto keyTrigger = c.lane.getChildWithName (IDs::inputTriggers).getChildWithName (IDs::keyInputTrigger);
        ASSERT_TRUE (keyTrigger.isValid());
        const int rebuilds = inspector->rebuildCount;

        clickOn (editor->keyLearnButton);
        ASSERT_TRUE (editor->isKeyLearning());
        host->key (c.key);
        pump (30);
        EXPECT_EQ ((int) keyTrigger[IDs::keyTriggerNumber], c.number);
        EXPECT_EQ (editor->keyLabel.getText(), c.shown);

        if (c.lane == triggerLane)
        {
            host->key (cases[0].key);
            pump (30);
            EXPECT_EQ ((int) keyTrigger[IDs::keyTriggerNumber], c.number) << "lane N owns that key";
            EXPECT_EQ ((int) note.getChildWithName (IDs::inputTriggers).getChildWithName (IDs::keyInputTrigger)
                                 [IDs::keyTriggerNumber],
                       cases[0].number);
        }

        pressKey (*host, juce::KeyPress::returnKey);
        EXPECT_FALSE (editor->isKeyLearning());
        EXPECT_FALSE (undo.canUndo()) << "a learnt key is no undo step";

        const auto midiTrigger = c.lane.getChildWithName (IDs::inputTriggers).getChildWithName (IDs::midiInputTrigger);
        undo.beginNewTransaction();
        step (editor->channelBox, 1);
        EXPECT_EQ ((int) midiTrigger[IDs::midiInputTriggerChannel], 2);
        EXPECT_TRUE (undo.canUndo());
        undo.undo();
        EXPECT_EQ ((int) midiTrigger[IDs::midiInputTriggerChannel], 1);

        EXPECT_EQ (inspector->rebuildCount, rebuilds);
        EXPECT_EQ (findRow<InsertContentTriggerPropertyComponent> ("Input"), editor);
    }
}

//==============================================================================
// An OSC editor that gains argument rows grows in the panel: the rows below it move
// down by the new rows' height.
TEST_F (InspectorTriggerRowsTest, AnOscEditorGrowsInThePanelWithItsArguments)
{
    open();
    selectNoteWith ({ 2, 3 });

    auto* osc = findRow<ZorOscTriggerPropertyComponent> ("Triggers");
    auto* special = findRow<ZorSpecialTriggerPropertyComponent> ("Triggers");
    ASSERT_NE (osc, nullptr);
    ASSERT_NE (special, nullptr);
    const int height = osc->getHeight(), specialY = special->getY();
    EXPECT_EQ (height, 230);

    clickOn (osc->addButton);
    clickOn (osc->addButton);
    ASSERT_EQ (osc->getNumRows(), 2);
    EXPECT_EQ (osc->getHeight(), height + 60);
    EXPECT_EQ (special->getY(), specialY + 60);
    EXPECT_EQ (findRow<ZorOscTriggerPropertyComponent> ("Triggers"), osc) << "no rebuild";
}
