/*
 * Checks the rows that offer a choice in a combo box: fixed lists, a list given by the caller,
 * click sounds found on disk, and audio and MIDI outputs held in value trees. A row is built on a
 * property of the fixture's item or of a track, its list is read back as "id:text", and arrow keys
 * in a real window move the selection. The fixed lists store the chosen id, while the click sound
 * and output rows store the text. After a change from outside, pump() runs before the box is
 * checked.
 */
#include "PropertyRowTestSupport.h"

#include "process/ProcessWideState.h"
#include "model/Identifiers.h"
#include "ui/ZorAudioComboPropertyComponent.h"
#include "ui/ZorComboPropertyComponent.h"
#include "ui/ZorMidiPropertyComponent.h"

using namespace ui_test;

namespace
{
class ChoiceRowKeyboardTest : public LookAndFeelTest
{
protected:
    ChoiceRowKeyboardTest() : item ("audioTrackNode") {}

    // The active outputs are global, so they are reset here, even when an assertion has ended the
    // test early.
    ~ChoiceRowKeyboardTest() override { globalActiveAudioOptions = {}; }

    // Joins id and text, so a wrong number shows up as well as a wrong name.
    static juce::StringArray itemsOf (const juce::ComboBox& box)
    {
        juce::StringArray items;
        for (int i = 0; i < box.getNumItems(); ++i)
            items.add (juce::String (box.getItemId (i)) + ":" + box.getItemText (i));
        return items;
    }

    /** Steps the selection with the arrow keys through the window, as the operator can. */
    static void stepSelection (DesktopHost& host, juce::ComboBox& box, int steps)
    {
        box.grabKeyboardFocus();
        // The sign gives the direction: 2 presses the down key twice, -1 presses the up key once.
        // The keys need the focus grabbed above.
        for (int i = 0; i < std::abs (steps); ++i)
            host.key (juce::KeyPress (steps > 0 ? juce::KeyPress::downKey : juce::KeyPress::upKey));
        pump();
    }

    // The returned tree is a handle to a shared node, so a test can append it to a parent and
    // still change the list through its own variable.
    static juce::ValueTree outputsNode (std::initializer_list<const char*> names, const juce::Identifier& parentType,
                                        const juce::Identifier& childType)
    {
        juce::ValueTree outputs (parentType);
        for (auto* name : names)
            outputs.appendChild (juce::ValueTree (childType, { { IDs::name, name } }), nullptr);
        return outputs;
    }

    juce::UndoManager undo;
    juce::ValueTree item;
};
} // namespace

TEST_F (ChoiceRowKeyboardTest, BuiltInListsStoreTheChosenId)
{
    struct Case { ComboBoxTypes type; juce::StringArray items; int start; int steps; int stored; };
    // The stored number is the id, not the position: for trackChannel, one step down from id 2
    // reaches the third entry and stores -1.
    const Case cases[] = {
        { ComboBoxTypes::frameRate,    { "1:24 FPS", "2:25 FPS", "3:29.97 FPS DF", "4:30 FPS" }, 1, 2, 3 },
        { ComboBoxTypes::status,       { "1:To do", "2:In progress", "3:Done", "4:N/A" }, 4, -1, 3 },
        { ComboBoxTypes::trackChannel, { "1:Track channel 1", "2:Track channel 2", "-1:Unused" }, 2, 1, -1 },
        { ComboBoxTypes::rotation,     { "1:0 degrees", "2:90 degrees CW", "3:180 degrees CW", "4:270 degrees CW" }, 1, 3, 4 },
    };

    for (const auto& c : cases)
    {
        // Set before the row exists, so the box has to pick up the start value while it is built.
        item.setProperty ("choice", c.start, nullptr);
        auto* row = new ZorComboPropertyComponent ("Choice", item.getPropertyAsValue ("choice", &undo), c.type, false);
        EXPECT_EQ (itemsOf (row->comboBox), c.items) << (int) c.type;
        EXPECT_EQ (row->comboBox.getSelectedId(), c.start);

        PanelWindow window ({ row });
        undo.beginNewTransaction();
        stepSelection (*window.host, row->comboBox, c.steps);
        EXPECT_EQ ((int) item["choice"], c.stored) << (int) c.type;
        // Up to three key presses count as one action, because the undo manager merges successive
        // changes of one property within a transaction.
        EXPECT_EQ (undo.getNumActionsInCurrentTransaction(), 1);

        undo.undo();
        pump();
        EXPECT_EQ (row->comboBox.getSelectedId(), c.start) << "follows undo";
    }

    // Ids that are not in the list show no selection; so does a caller's list.
    for (int stored : { 0, 5 })
    {
        // Rotation uses the ids 1 to 4, so 0 and 5 lie just outside at both ends. getSelectedId()
        // returns 0 when nothing is selected.
        item.setProperty ("choice", stored, nullptr);
        ZorComboPropertyComponent row ("Rotation", item.getPropertyAsValue ("choice", nullptr), ComboBoxTypes::rotation, true);
        EXPECT_EQ (row.comboBox.getSelectedId(), 0) << stored;
        EXPECT_TRUE (row.comboBox.getText().isEmpty()) << stored;
    }

    item.setProperty ("choice", 2, nullptr);
    // A caller's list is numbered from 1, so the stored 2 selects "B".
    ZorComboPropertyComponent own ("Mode", item.getPropertyAsValue ("choice", nullptr), std::vector<juce::String> { "A", "B" }, false);
    EXPECT_EQ (itemsOf (own.comboBox), juce::StringArray ({ "1:A", "2:B" }));
    EXPECT_EQ (own.comboBox.getText(), "B");

    own.setSize (300, 35);
    EXPECT_EQ (own.comboBox.getBounds(), juce::Rectangle<int> (175, 0, 127, 35)) << "2 px past the right edge";
}

TEST_F (ChoiceRowKeyboardTest, ClickSoundsListTheUsersWaveFilesAndStoreTheText)
{
    const auto folder = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory).getChildFile ("Quelvo/Samples/Click");
    // The folder is about to be deleted with all its contents, so the test stops here if it does
    // not lie inside the test's own home.
    ASSERT_TRUE (folder.getFullPathName().startsWith (testing_support::testHome().getFullPathName()));
    folder.deleteRecursively();

    {
        ZorComboPropertyComponent row ("Beat tick sample", item.getPropertyAsValue ("beatSample", nullptr), ComboBoxTypes::clickSound, false);
        EXPECT_EQ (itemsOf (row.comboBox), juce::StringArray ({ "1:Quelvo beat tick", "2:Quelvo bar tick" }));
    }

    ASSERT_TRUE (folder.createDirectory().wasOk());
    ASSERT_TRUE (folder.getChildFile ("Wood.wav").replaceWithText ("x"));
    // create() makes the folder "More" as well. Four items are expected below: the two built-in
    // sounds, Wood.wav, and Clave.wav from the subfolder; readme.txt is left out.
    ASSERT_TRUE (folder.getChildFile ("More/Clave.wav").create().wasOk());
    ASSERT_TRUE (folder.getChildFile ("readme.txt").replaceWithText ("x"));

    auto* row = new ZorComboPropertyComponent ("Beat tick sample", item.getPropertyAsValue ("beatSample", &undo), ComboBoxTypes::clickSound, false);
    auto items = itemsOf (row->comboBox);
    ASSERT_EQ (items.size(), 4);
    EXPECT_EQ (items[0], "1:Quelvo beat tick");
    EXPECT_EQ (items[1], "2:Quelvo bar tick");
    // File names only, in the folder search's order, numbered from 3.
    juce::StringArray samples { row->comboBox.getItemText (2), row->comboBox.getItemText (3) };
    // Sorted first, because the order in which a folder search finds its files is not fixed.
    samples.sort (false);
    EXPECT_EQ (samples, juce::StringArray ({ "Clave.wav", "Wood.wav" }));
    EXPECT_EQ (row->comboBox.getItemId (2), 3);
    EXPECT_EQ (row->comboBox.getItemId (3), 4);
    EXPECT_TRUE (row->comboBox.getText().isEmpty());

    PanelWindow window ({ row });
    // With nothing selected, the first step reaches item 1 and the second item 2, whose text is
    // stored instead of its id.
    stepSelection (*window.host, row->comboBox, 2);
    EXPECT_EQ (item["beatSample"].toString(), "Quelvo bar tick");

    // A stored sample that is gone stays shown, with nothing selected.
    item.setProperty ("barSample", "Gone.wav", nullptr);
    ZorComboPropertyComponent gone ("Bar tick sample", item.getPropertyAsValue ("barSample", nullptr), ComboBoxTypes::clickSound, false);
    // Gives a late write the chance to happen, so the checks would notice if the row cleared the
    // missing name.
    pump();
    EXPECT_EQ (gone.comboBox.getText(), "Gone.wav");
    EXPECT_EQ (gone.comboBox.getSelectedId(), 0);
    EXPECT_EQ (item["barSample"].toString(), "Gone.wav");

    folder.deleteRecursively();
}

TEST_F (ChoiceRowKeyboardTest, AudioRowFollowsTheActiveOutputsAndKeepsAVanishedName)
{
    // No device lists at all: an empty row.
    {
        ZorAudioComboPropertyComponent row ("Audio output", item.getPropertyAsValue ("audioOutput", nullptr), true);
        EXPECT_EQ (row.comboBox.getNumItems(), 0);
    }

    globalActiveAudioOptions = juce::ValueTree (IDs::activeAudioOptions);
    auto outputs = outputsNode ({ "Stereo 1/2", "Stereo 3/4" }, IDs::activeAudioOutputs, IDs::activeAudioOutput);
    globalActiveAudioOptions.appendChild (outputs, nullptr);
    item.setProperty ("audioOutput", "Stereo 3/4", nullptr);

    auto* row = new ZorAudioComboPropertyComponent ("Audio output", item.getPropertyAsValue ("audioOutput", &undo), true);
    PanelWindow window ({ row });
    EXPECT_EQ (itemsOf (row->comboBox), juce::StringArray ({ "1:Stereo 1/2", "2:Stereo 3/4" }));
    EXPECT_EQ (row->comboBox.getSelectedId(), 2);

    // The row watches this same node. It rebuilds its list to one item and shows the stored name
    // as mere text, without a selection.
    outputs.removeChild (1, nullptr);
    pump();
    EXPECT_EQ (itemsOf (row->comboBox), juce::StringArray ({ "1:Stereo 1/2" }));
    EXPECT_EQ (row->comboBox.getText(), "Stereo 3/4");
    EXPECT_EQ (row->comboBox.getSelectedId(), 0);
    EXPECT_EQ (item["audioOutput"].toString(), "Stereo 3/4") << "the stored name stays";

    outputs.appendChild (juce::ValueTree (IDs::activeAudioOutput, { { IDs::name, "Stereo 3/4" } }), nullptr);
    // The check below still finds "Stereo 1/2", so the list was rebuilt while the child was being
    // added. A rebuild during the pump would have read "Renamed".
    outputs.getChild (0).setProperty (IDs::name, "Renamed", nullptr);   // not a list change
    pump();
    EXPECT_EQ (itemsOf (row->comboBox), juce::StringArray ({ "1:Stereo 1/2", "2:Stereo 3/4" }));
    EXPECT_EQ (row->comboBox.getSelectedId(), 2);

    undo.beginNewTransaction();
    stepSelection (*window.host, row->comboBox, -1);
    // The stored text comes from the list in the box, although the node behind that item is by now
    // called "Renamed".
    EXPECT_EQ (item["audioOutput"].toString(), "Stereo 1/2");
    EXPECT_EQ (undo.getNumActionsInCurrentTransaction(), 1);

    undo.undo();
    pump();
    EXPECT_EQ (row->comboBox.getSelectedId(), 2) << "follows its Value at once";
}

TEST_F (ChoiceRowKeyboardTest, MidiRowListsTheProjectsOutputsAndShowsChangesOnlyOnARebuild)
{
    juce::ValueTree project (IDs::masterNode);
    juce::ValueTree settings (IDs::settingsNode);
    juce::ValueTree midi (IDs::midiSettings);
    auto outputs = outputsNode ({ "Desk", "Lights" }, IDs::midiOutputs, "midiOutput");
    project.appendChild (settings, nullptr);
    settings.appendChild (midi, nullptr);
    midi.appendChild (outputs, nullptr);

    juce::ValueTree track ("triggerTrackNode");
    // The row is given just the track and has to reach the outputs through the project tree, so
    // the track must be in the project before the row is built.
    project.appendChild (track, nullptr);

    auto* row = new ZorMidiPropertyComponent ("MIDI output", track.getPropertyAsValue ("midiOutput", &undo), track, true);
    EXPECT_EQ (row->getName(), "MIDI");
    EXPECT_EQ (itemsOf (row->comboBox), juce::StringArray ({ "1:Desk", "2:Lights" }));
    EXPECT_EQ (row->comboBox.getSelectedId(), 0);
    EXPECT_EQ (row->comboBox.getTextWhenNothingSelected(), "No output selected");

    PanelWindow window ({ row });
    stepSelection (*window.host, row->comboBox, 2);
    EXPECT_EQ (track["midiOutput"].toString(), "Lights");

    // A change made elsewhere shows once the list is rebuilt.
    track.setProperty ("midiOutput", "Desk", nullptr);
    pump();
    // For the moment box and track disagree: "Lights" is shown and "Desk" is stored, until the
    // added "Video" makes the row rebuild its list.
    EXPECT_EQ (row->comboBox.getText(), "Lights");
    outputs.appendChild (juce::ValueTree ("midiOutput", { { IDs::name, "Video" } }), nullptr);
    pump();
    EXPECT_EQ (row->comboBox.getText(), "Desk");
    EXPECT_EQ (row->comboBox.getSelectedId(), 1);

    // A project without MIDI outputs.
    juce::ValueTree bare (IDs::masterNode);
    // This node has no settings below it, so the search for outputs ends in an empty list and the
    // row shows its text for that case.
    ZorMidiPropertyComponent empty ("MIDI output", bare.getPropertyAsValue ("midiOutput", nullptr), bare, true);
    EXPECT_EQ (empty.comboBox.getNumItems(), 0);
    EXPECT_EQ (empty.comboBox.getTextWhenNoChoicesAvailable(), "No outputs available");
}
