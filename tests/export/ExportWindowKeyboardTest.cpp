/*
 * Drives the export window as a user would, with mouse and key events sent to a window on the
 * desktop, and checks rows, settings, layout, pixels and stored defaults. WindowProject builds the
 * project tree, the fixture opens an ExporterWizard on its timeline, and helpers click, choose and
 * type. Many project changes reach the window later, through the message loop, so the tests wait
 * for the expected state before they check further. The window edits a working copy of the
 * exporter settings, and the project receives them only when defaults are stored.
 */
#include "export/ExportWindow.h"


#include "../app/ScopedScriptedDialogs.h"
#include "../ui/PropertyRowTestSupport.h"
#include "../ui/UiTestSupport.h"
#include "support/OpenMenus.h"
#include "ExportTestProject.h"

using namespace export_test;
using testing_support::findOpenMenu;
using testing_support::pump;
using testing_support::runMessageLoopUntil;

namespace
{
/** A project: a region track, note tracks around a group that holds a note and a
    trigger track, a timecode track, and two sets with the second one shown. */
struct WindowProject
{
    // The wizard is given the timeline alone. Project settings and exporter defaults are siblings
    // of the timeline under this root, so the timeline has to be attached to it before a window
    // opens.
    juce::ValueTree root { "project" };
    juce::ValueTree timeline { IDs::timelineNode };
    juce::ValueTree special { IDs::specialTracksNode }, regular { IDs::regularTracksNode };
    // Index 1 is the shown set, so "Verse" starts ticked in the set list and "Intro" does not.
    juce::ValueTree sets { IDs::masterSets, { { IDs::selectedSetIndex, 1 } } };

    WindowProject()
    {
        root.appendChild (juce::ValueTree (IDs::projectSettings), nullptr);
        root.appendChild (timeline, nullptr);
        for (auto node : { special, regular, sets })
            timeline.appendChild (node, nullptr);

        // The region of "Parts" and the note of "Song" both lie in set 0; set 1 has no content at
        // all.
        special.appendChild (track (IDs::regionTrackNode, "Parts", "ff0000ff", { { 0, { item (IDs::regionContentNode, "P", 0, 960, "") } } }), nullptr);
        regular.appendChild (track (IDs::noteTrackNode, "Song", "ffff0000", { { 0, { item (IDs::noteNode, "A", 0, 960, "") } } }), nullptr);
        // Built by hand, because track() would give the group content sets of its own.
        juce::ValueTree group (IDs::groupTrackNode, { { IDs::name, "Group" }, { IDs::guid, "guid-Group" } });
        group.appendChild (track (IDs::noteTrackNode, "Inner", "ff00ff00", {}), nullptr);
        group.appendChild (track (IDs::triggerTrackNode, "Hits", "ff00ff00", {}), nullptr);
        regular.appendChild (group, nullptr);
        regular.appendChild (track (IDs::noteTrackNode, "Last", "ff00ff00", {}), nullptr);
        // track() derives the guid from the name, so "guid-TC" in the tests below means this
        // track.
        regular.appendChild (track (IDs::timecodeTrackNode, "TC", "ff000000", {}), nullptr);
        sets.appendChild (juce::ValueTree (IDs::masterSet, { { IDs::setIndex, 0 }, { IDs::name, "Intro" } }), nullptr);
        sets.appendChild (juce::ValueTree (IDs::masterSet, { { IDs::setIndex, 1 }, { IDs::name, "Verse" } }), nullptr);
    }
};

// Keeps the order of the rows, so a comparison checks their order as well as which tracks have
// one.
juce::StringArray rowNames (const std::vector<std::unique_ptr<MarkerRow>>& rows)
{
    juce::StringArray names;
    for (auto& r : rows)
        names.add (r->exportToggle.getButtonText());
    return names;
}

class ExportWindowKeyboardTest : public ui_test::LookAndFeelTest
{
protected:
    WindowProject project;
    std::unique_ptr<ExporterWizard> wizard;
    std::unique_ptr<ui_test::DesktopHost> host;
    // The clock of the synthetic mouse events; click() moves it on by hand.
    juce::int64 time = juce::Time::currentTimeMillis();

    ~ExportWindowKeyboardTest() override
    {
        // Menus close through the message loop, so they get time to go before the window does. The
        // host shows the wizard and therefore has to be destroyed before it.
        juce::PopupMenu::dismissAllActiveMenus();
        runMessageLoopUntil ([] { return findOpenMenu() == nullptr; }, 2000);
        host = nullptr;
        wizard = nullptr;
    }

    void open (juce::UndoManager* undoManager = nullptr)
    {
        // The old host still shows the old wizard, so it goes before the wizard is replaced.
        // References to rows or settings of the earlier window are invalid from here on.
        host = nullptr;
        wizard = std::make_unique<ExporterWizard> (project.timeline, nullptr, undoManager);
        host = std::make_unique<ui_test::DesktopHost> (*wizard);
        pump (50);
    }

    GeneralExporter& pane() { return *wizard->pane; }

    void mouse (juce::Component& target, juce::Point<int> local, juce::ModifierKeys buttons)
    {
        // A failed ASSERT leaves only this helper; the test that called it carries on.
        ASSERT_TRUE (ui_test::mouseThroughPeer (target, local, buttons, time));
    }

    /** A real click at the centre of a component of the window. */
    void click (juce::Component& c)
    {
        ASSERT_TRUE (c.isShowing()) << c.getName();
        // The events go to the wizard, at a point converted to its coordinates, so the component
        // is found by position. Anything lying on top of it would take the click.
        const auto p = wizard->getLocalArea (&c, c.getLocalBounds()).getCentre();
        mouse (*wizard, p, {});
        mouse (*wizard, p, juce::ModifierKeys::leftButtonModifier);
        mouse (*wizard, p, {});
        // The gap keeps two clicks on the same place from counting as a double-click.
        time += 600;
    }

    void choose (juce::ComboBox& box, const juce::String& itemText)
    {
        click (box);
        ASSERT_TRUE (testing_support::clickOpenMenuItem (itemText)) << itemText;
    }

    /** Types `text` over the whole text of a label's editor, then Return. */
    void typeInto (juce::Label& label, const juce::String& text)
    {
        ASSERT_TRUE (ui_test::openEditor (*host, *wizard, label));
        // Selecting all and deleting clears the old text first, whatever the editor selects on
        // opening.
        host->key (juce::KeyPress ('a', juce::ModifierKeys::ctrlModifier, 0));
        host->key (juce::KeyPress (juce::KeyPress::deleteKey));
        ui_test::typeText (*host, text);
        ui_test::pressKey (*host, juce::KeyPress::returnKey);
    }

    juce::StringArray buttonsOn()
    {
        // Collects every lit button and not just the first, so two lit at once would show up in a
        // comparison.
        juce::StringArray on;
        for (auto& b : wizard->buttons)
            if (b.getToggleState())
                on.add (b.getButtonText());
        return on;
    }
};
} // namespace

TEST_F (ExportWindowKeyboardTest, ExporterButtonsStartFromTheStoredTypeAndExactlyOneIsOn)
{
    struct Case
    {
        juce::var stored;
        juce::String expected, caption;
    };
    // A missing type and the out-of-range 9 both fall back to CSV. The last case leaves type 0 in
    // the project, and the final open() of this test depends on that.
    const Case cases[] = { { {}, "CSV", "Export CSV" }, { 2, "grandMA2", "Export for grandMA2" }, { 9, "CSV", "Export CSV" },
                           { 0, "Printer/PDF", "Print / Export PDF" } };

    for (auto& c : cases)
    {
        // Each case starts without the node of the one before. In the first case nothing is put
        // back, so open() has to create it.
        project.root.removeChild (project.root.getChildWithName (IDs::exporterDefaults), nullptr);
        if (! c.stored.isVoid())
            project.root.appendChild (juce::ValueTree (IDs::exporterDefaults, { { IDs::exporterType, c.stored } }), nullptr);
        open();
        EXPECT_TRUE (project.root.getChildWithName (IDs::exporterDefaults).isValid());
        EXPECT_EQ (buttonsOn(), juce::StringArray (c.expected));
        EXPECT_EQ (pane().exportButton.getButtonText(), c.caption);
    }

    // Layout: CSV on top, Printer/PDF last, the pane to the right.
    EXPECT_EQ (wizard->buttons[4].getBounds(), juce::Rectangle<int> (0, 0, 200, 29));
    // The buttons are 29 high and start 30 apart, which puts the fifth at 4 x 30 = 120. Index and
    // screen order differ: index 4 is on top and index 0 at the bottom.
    EXPECT_EQ (wizard->buttons[0].getBounds(), juce::Rectangle<int> (0, 120, 200, 29));
    EXPECT_EQ (pane().getBounds(), juce::Rectangle<int> (200, 0, 700, 700));

    click (wizard->buttons[1]);
    click (wizard->buttons[1]); // clicking the selected button leaves it on
    EXPECT_EQ (buttonsOn(), juce::StringArray ("grandMA3"));
    EXPECT_EQ (pane().exportButton.getButtonText(), "Export for grandMA3");

    // The choice lives only in the working copy: a new window starts from the project.
    open();
    EXPECT_EQ (buttonsOn(), juce::StringArray ("Printer/PDF"));
}

TEST_F (ExportWindowKeyboardTest, RowsAndCountsFollowTheProjectAndTheClicks)
{
    open();
    // Rows follow the tree depth first, special tracks before regular ones. The group has no row
    // but its children do, and the timecode track appears on neither tab.
    EXPECT_EQ (rowNames (pane().rowsNotesAndRegions), juce::StringArray ({ "Parts", "Song", "Inner", "Last" }));
    EXPECT_EQ (rowNames (pane().rowsTriggers), juce::StringArray ({ "Hits" }));
    EXPECT_EQ (pane().tabButtons[0].getButtonText(), "Notes and Regions (4)");
    EXPECT_EQ (pane().tabButtons[1].getButtonText(), "Triggers (1)");

    click (pane().rowsNotesAndRegions[1]->exportToggle);
    EXPECT_EQ (pane().tabButtons[0].getButtonText(), "Notes and Regions (3)");
    click (pane().header.buttons.deselectAllButton);
    EXPECT_EQ (pane().tabButtons[0].getButtonText(), "Notes and Regions (0)");
    click (pane().tabButtons[1]);
    // The header buttons act on the open tab only, which is why the notes tab still counts 0 after
    // "select all" on the triggers tab.
    click (pane().header.buttons.deselectAllButton);
    EXPECT_EQ (pane().tabButtons[1].getButtonText(), "Triggers (0)");
    click (pane().header.buttons.selectAllButton);
    EXPECT_EQ (pane().tabButtons[1].getButtonText(), "Triggers (1)");
    EXPECT_EQ (pane().tabButtons[0].getButtonText(), "Notes and Regions (0)");

    // A removed track's row goes; undone, the track has one row at the end of its tab.
    juce::UndoManager undo;
    auto song = project.regular.getChild (0);
    // Rows are brought up to date from the message loop, hence the waits. Undo puts "Song" back at
    // index 0 of the tree, while its new row goes to the end of the list.
    project.regular.removeChild (song, &undo);
    ASSERT_TRUE (runMessageLoopUntil ([this] { return pane().rowsNotesAndRegions.size() == 3; }));
    undo.undo();
    ASSERT_TRUE (runMessageLoopUntil ([this] { return pane().rowsNotesAndRegions.size() == 4; }));
    EXPECT_EQ (rowNames (pane().rowsNotesAndRegions), juce::StringArray ({ "Parts", "Inner", "Last", "Song" }));

    // Tracks without a guid keep a row each.
    for (auto name : { "Bare 1", "Bare 2" })
        project.regular.appendChild (juce::ValueTree (IDs::noteTrackNode, { { IDs::name, name } }), nullptr);
    // Four rows plus two: if rows were matched by guid alone, the two empty guids would share one.
    ASSERT_TRUE (runMessageLoopUntil ([this] { return pane().rowsNotesAndRegions.size() == 6; }));
    project.regular.removeChild (project.regular.getNumChildren() - 1, nullptr);
    project.regular.removeChild (project.regular.getNumChildren() - 1, nullptr);
    ASSERT_TRUE (runMessageLoopUntil ([this] { return pane().rowsNotesAndRegions.size() == 4; }));

    // A region track added keeps the set list; a renamed track and set follow.
    pane().filterRows[0]->toggle.setToggleState (true, juce::dontSendNotification);
    project.special.appendChild (track (IDs::regionTrackNode, "More", "ff0000ff", {}), nullptr);
    project.regular.getChild (0).setProperty (IDs::name, "Song 2", nullptr);
    project.sets.getChild (1).setProperty (IDs::name, "Chorus", nullptr);
    ASSERT_TRUE (runMessageLoopUntil ([this] { return pane().rowsNotesAndRegions.size() == 5; }));
    ASSERT_TRUE (runMessageLoopUntil ([this] { return pane().filterRows[1]->toggle.getButtonText() == "Chorus"; }));
    EXPECT_EQ (pane().rowsNotesAndRegions.back()->exportToggle.getButtonText(), "More");
    EXPECT_TRUE (rowNames (pane().rowsNotesAndRegions).contains ("Song 2"));
    ASSERT_EQ (pane().filterRows.size(), 2u);
    // This tick was set above without a notification. Building the set list anew would have lost
    // it, so it shows that the list was kept.
    EXPECT_TRUE (pane().filterRows[0]->toggle.getToggleState());
    EXPECT_TRUE (pane().filterRows[1]->toggle.getToggleState()); // the set shown when the window opened
}

TEST_F (ExportWindowKeyboardTest, RowBoxesKeepEachExportersChoices)
{
    // Child 2 of the tree is row 3 below: "Parts" comes first, and "Inner" adds a row from inside
    // the group.
    project.regular.getChild (2).appendChild (juce::ValueTree (IDs::ma3Node, { { IDs::actionType, 32 } }), nullptr); // "Last"
    open();
    click (wizard->buttons[1]);
    // The rows survive a change of exporter, so this reference stays good through the clicks
    // below.
    auto& song = *pane().rowsNotesAndRegions[1];
    EXPECT_TRUE (song.actionBox.isShowing());
    // Chosen as the header does: the keyboard focus a menu hands back on closing can
    // reach the window after the field's editor has opened, and end the edit.
    song.chooseReference (referenceByNumber);
    ASSERT_TRUE (song.numberField.isShowing());

    // Numbering typed into the field.
    ASSERT_TRUE (ui_test::openEditor (*host, *wizard, song.numberField));
    host->key (juce::KeyPress ('a', juce::ModifierKeys::ctrlModifier, 0));
    ui_test::typeText (*host, "1a2");
    ASSERT_NE (song.numberField.getCurrentTextEditor(), nullptr);
    EXPECT_EQ (song.numberField.getCurrentTextEditor()->getText(), "12"); // digits only
    ui_test::pressKey (*host, juce::KeyPress::returnKey);
    // The number must reach the row that the export reads, not only the label.
    EXPECT_EQ (song.toExportRow().idReference, "12");
    EXPECT_EQ (song.toExportRow().referenceType, referenceByNumber);

    // A track with its own console settings shows "Track settings" in place of its boxes.
    auto& last = *pane().rowsNotesAndRegions[3];
    EXPECT_TRUE (last.showsTrackSettings());
    EXPECT_FALSE (last.actionBox.isVisible() || last.referenceBox.isVisible() || last.numberField.isVisible());

    // grandMA2 refers by executor number; grandMA3's choice comes back.
    click (wizard->buttons[2]);
    EXPECT_EQ (song.referenceBox.getText(), "Exec #");
    // The ma3Node child counts for grandMA3 only, so under grandMA2 the same row shows its boxes
    // again.
    EXPECT_FALSE (last.showsTrackSettings());
    EXPECT_TRUE (last.actionBox.isVisible());
    click (wizard->buttons[1]);
    EXPECT_EQ (song.referenceBox.getText(), "Seq #");
    EXPECT_EQ (song.numberField.getText(), "12");
}

TEST_F (ExportWindowKeyboardTest, SettingsTabBindsTheCurrentExportersSettings)
{
    // Fetched once and kept, since the track is renamed and removed further down and has to be the
    // same node each time.
    auto tc = project.regular.getChild (3);
    // Type 1 opens the window on grandMA3, the exporter that buttons[1] selects.
    project.root.appendChild (juce::ValueTree (IDs::exporterDefaults, { { IDs::exporterType, 1 } }), nullptr);
    open();
    click (pane().tabButtons[2]);
    auto& s = *pane().settings;
    EXPECT_FALSE (pane().viewports[0].isVisible());
    EXPECT_TRUE (s.isShowing());

    // The cue box is refilled per exporter without writing `createCues`.
    EXPECT_EQ (s.createCuesBox.getText(), "Do not create sequences");
    choose (s.createCuesBox, "Create sequences if non existing");
    // currentExporterSettings belongs to the selected exporter, so the same expression reads other
    // settings after a switch.
    EXPECT_EQ ((int) s.currentExporterSettings[IDs::createCues], 2);
    // grandMA2 has a createCues value of its own. If filling the box with the other texts counted
    // as a choice, the 2 would no longer be there on the way back.
    click (wizard->buttons[2]);
    EXPECT_EQ (s.createCuesBox.getText(), "Do not create executors");
    click (wizard->buttons[1]);
    EXPECT_EQ ((int) s.currentExporterSettings[IDs::createCues], 2);
    EXPECT_EQ (s.createCuesBox.getText(), "Create sequences if non existing");

    // "All sets" hides the set list.
    EXPECT_TRUE (s.setListViewport.isVisible());
    click (s.allSetsButton);
    EXPECT_FALSE (s.setListViewport.isVisible());
    EXPECT_TRUE ((bool) s.currentExporterSettings[IDs::filterRegions]);

    // The reference box follows timecode tracks; "Project Timecode" clears the stored one.
    choose (s.timecodeReferenceBox, "TC");
    // The guid is stored and not the name, so the rename below changes the text shown and leaves
    // the reference alone.
    EXPECT_EQ (s.currentExporterSettings[IDs::timecodeReferenceGuid].toString(), "guid-TC");
    tc.setProperty (IDs::name, "TC main", nullptr);
    ASSERT_TRUE (runMessageLoopUntil ([&s] { return s.timecodeReferenceBox.getText() == "TC main"; }));
    choose (s.timecodeReferenceBox, "Project Timecode");
    EXPECT_FALSE (s.currentExporterSettings.hasProperty (IDs::timecodeReferenceGuid));
    choose (s.timecodeReferenceBox, "TC main");
    project.regular.removeChild (tc, nullptr);
    // The one item left is "Project Timecode". The box falls back to it although the removed track
    // was the chosen one.
    ASSERT_TRUE (runMessageLoopUntil ([&s] { return s.timecodeReferenceBox.getNumItems() == 1; }));
    EXPECT_EQ (s.timecodeReferenceBox.getText(), "Project Timecode");

    // Latency typed and clamped to 0..999; an emptied field reads 0.
    for (auto [typed, stored] : { std::pair<const char*, const char*> { "45x00", "999" }, { "-40", "40" }, { "", "0" } })
    {
        // "45x00" loses its letter and becomes 4500, which is clamped to 999. "-40" loses its sign
        // and is stored as 40, so a negative latency cannot be typed.
        ASSERT_TRUE (ui_test::openEditor (*host, *wizard, s.latencyField));
        host->key (juce::KeyPress ('a', juce::ModifierKeys::ctrlModifier, 0));
        host->key (juce::KeyPress (juce::KeyPress::deleteKey));
        ui_test::typeText (*host, typed); // the field takes digits only
        ui_test::pressKey (*host, juce::KeyPress::returnKey);
        EXPECT_EQ (s.currentExporterSettings[IDs::msLatencyCompensation].toString(), stored) << typed;
        // The field has to show the clamped value too, not the text that was typed.
        EXPECT_EQ (s.latencyField.getText(), stored) << typed;
    }

    // The pool latency belongs to grandMA3 alone.
    click (wizard->buttons[2]);
    EXPECT_FALSE (s.latencyField.isVisible());
    EXPECT_TRUE (s.createCuesBox.isVisible());
}

TEST_F (ExportWindowKeyboardTest, ExportButtonRunsTheExportAndStoresDefaults)
{
    juce::TemporaryFile out (".csv");
    // The chooser's answer has no extension. The export adds it and so arrives at out.getFile(),
    // which the TemporaryFile deletes when the test ends.
    const auto target = out.getFile().withFileExtension ("");
    // The first answer goes to the chooser, the second closes the success message.
    ScopedScriptedDialogs dialogs ({ target.getFullPathName(), "OK" });
    open();
    click (pane().tabButtons[2]);
    click (pane().settings->storeAsDefaultButton);
    // Merging puts the ticked sets into one file under the chosen name. "Intro" is ticked as well,
    // because the only item of "Song" lies in that set and the file is searched for the track's
    // name.
    click (pane().settings->mergeSetsButton);
    click (pane().filterRows[0]->toggle);
    bool finished = false;
    // Has to be set before the click, since it adjusts the context of the run that the click
    // starts. It captures a local variable, so it must not be used after this test.
    pane().adjustRunContext = [&finished] (ExportRunContext& c) { c.onFinished = [&finished] { finished = true; }; };
    click (pane().exportButton);
    ASSERT_TRUE (runMessageLoopUntil ([&finished] { return finished; }));

    ASSERT_EQ (dialogs->getRequests().size(), 2u);
    EXPECT_EQ (dialogs->getRequests()[1].title, "Export successful");
    EXPECT_TRUE (out.getFile().existsAsFile());
    EXPECT_TRUE (out.getFile().loadFileAsString().contains ("Song"));
    // Storing leaves out the exporter type and the column choice. The settings of a row go to the
    // track's own exporterDefaults node, and the last used folder goes to the project settings.
    const auto stored = project.root.getChildWithName (IDs::exporterDefaults);
    EXPECT_FALSE (stored.hasProperty (IDs::exporterType));
    EXPECT_TRUE (stored.getChildWithName (IDs::csvExporter).isValid());
    EXPECT_FALSE (stored.getChildWithName (IDs::csvExporter).getChildWithName (IDs::activeColumns).isValid());
    EXPECT_TRUE (project.regular.getChild (0).getChildWithName (IDs::exporterDefaults).getChildWithName (IDs::csvExporter).isValid());
    EXPECT_EQ (project.root.getChildWithName (IDs::projectSettings).getChildWithName (IDs::lastUsedPaths)[IDs::csvPath].toString(),
               target.getParentDirectory().getFullPathName());
}

TEST_F (ExportWindowKeyboardTest, ColumnMenuTogglesOneColumnAndIsNeverStored)
{
    // One answer for each of the four menus opened in the loop below.
    ScopedScriptedDialogs dialogs ({ "Duration", "Duration", "Status", ScriptedDialogService::dismissAnswer });
    open();
    click (pane().tabButtons[2]);
    auto& s = *pane().settings;
    EXPECT_FALSE (s.createCuesBox.isVisible());
    // A lambda, so the node is looked up after the menus have been answered and not before.
    const auto columns = [&s] { return s.currentExporterSettings.getChildWithName (IDs::activeColumns); };

    for (int turn = 0; turn < 4; ++turn)
    {
        click (s.selectColumnsButton);
        // The wait covers the request itself; the short pump after it gives the answer time to
        // take effect before the next click.
        ASSERT_TRUE (runMessageLoopUntil ([&] { return (int) dialogs->getRequests().size() == turn + 1; }));
        pump (20);
    }

    // The first menu showed every column ticked; Duration went off and on again, Status off.
    EXPECT_EQ (dialogs->getRequests()[0].choices.size(), 14);
    EXPECT_EQ ((int) columns()[juce::Identifier ("Duration")], 1);
    EXPECT_EQ ((int) columns()[juce::Identifier ("Status")], 0);
    // Only a toggled column gets a property. Duration keeps an explicit 1 after being switched
    // back on, and the other twelve of the fourteen have none.
    EXPECT_EQ (columns().getNumProperties(), 2);

    s.storeAsDefaultButton.setToggleState (true, juce::dontSendNotification);
    // Called directly, so no export run is needed to store the defaults.
    s.storeAsDefaults();
    EXPECT_FALSE (project.root.getChildWithName (IDs::exporterDefaults).getChildWithName (IDs::csvExporter).getChildWithName (IDs::activeColumns).isValid());
}

TEST_F (ExportWindowKeyboardTest, HeaderMenusAndNumberingActOnTheCurrentTab)
{
    // The answers are used in order: the first two by the type menu, the third by the reference
    // menu.
    ScopedScriptedDialogs dialogs ({ "Go/Off", ScriptedDialogService::dismissAnswer, "Name" });
    open();
    EXPECT_FALSE (pane().header.typeButton.isVisible()); // CSV offers no action
    click (wizard->buttons[1]);
    click (pane().tabButtons[1]);
    click (pane().header.typeButton);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return pane().rowsTriggers[0]->actionBox.getText() == "Go/Off"; }));
    // The action was chosen on the triggers tab, so the rows of the other tab must not follow it.
    EXPECT_NE (pane().rowsNotesAndRegions[1]->actionBox.getText(), "Go/Off");

    click (pane().tabButtons[0]);
    click (pane().header.typeButton); // dismissed: no row changes
    ASSERT_TRUE (runMessageLoopUntil ([&] { return dialogs->getRequests().size() == 2; }));
    pump (20);
    EXPECT_NE (pane().rowsNotesAndRegions[1]->actionBox.getText(), "Go/Off");

    // Rows referenced by name still take a number; only numbered rows show theirs.
    pane().rowsNotesAndRegions[0]->chooseReference (referenceByName);
    for (size_t i = 1; i < pane().rowsNotesAndRegions.size(); ++i)
        pane().rowsNotesAndRegions[i]->chooseReference (referenceByNumber);
    ASSERT_TRUE (ui_test::openEditor (*host, *wizard, pane().header.numberField));
    // Row 0 takes the 7 but is referenced by name and exports "1"; the rows after it get 8, 9 and
    // 10.
    ui_test::typeText (*host, "7");
    ui_test::pressKey (*host, juce::KeyPress::returnKey);
    juce::StringArray numbers;
    for (auto& r : pane().rowsNotesAndRegions)
        numbers.add (r->toExportRow().idReference);
    EXPECT_EQ (numbers, juce::StringArray ({ "1", "8", "9", "10" }));
    // The field hands out a number and keeps none itself, so it is empty again afterwards.
    EXPECT_EQ (pane().header.numberField.getText(), "");

    click (pane().header.referenceButton);
    // Row 3 was set to number above, so finding it by name shows that the menu's answer reached
    // the rows.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return pane().rowsNotesAndRegions[3]->toExportRow().referenceType == referenceByName; }));

    click (pane().tabButtons[2]);
    EXPECT_FALSE (pane().header.isVisible());
}

TEST_F (ExportWindowKeyboardTest, LayoutAndColoursAtFixedPoints)
{
    using R = juce::Rectangle<int>;
    // An ma3Node without any properties is enough for the row to show "Track settings".
    project.regular.getChild (2).appendChild (juce::ValueTree (IDs::ma3Node), nullptr); // "Last"
    project.root.appendChild (juce::ValueTree (IDs::exporterDefaults, { { IDs::exporterType, 1 } }), nullptr);
    open();
    auto& p = pane();
    // Each call takes a new snapshot, so it shows the window as it is at that moment. The
    // coordinates are those of the whole window.
    const auto pixel = [this] (int x, int y) { return wizard->createComponentSnapshot (wizard->getLocalBounds(), true, 1.0f).getPixelAt (x, y); };

    // The pane, 700 x 700 at x 200 of the window.
    EXPECT_EQ (p.tabButtons[0].getBounds(), R (50, 10, 200, 24));
    // The three tabs fill 600 pixels with one pixel between them: 200 + 1 + 199 + 1 + 199.
    EXPECT_EQ (p.tabButtons[1].getBounds(), R (251, 10, 199, 24));
    EXPECT_EQ (p.tabButtons[2].getBounds(), R (451, 10, 199, 24));
    EXPECT_EQ (p.header.getBounds(), R (100, 70, 490, 28));
    EXPECT_EQ (p.viewports[0].getBounds(), R (100, 110, 500, 500));
    EXPECT_EQ (p.viewports[1].getBounds(), R (100, 110, 500, 500));
    // The settings take the place of header and list together: 70 + 540 ends at 610, just as 110 +
    // 500 does.
    EXPECT_EQ (p.settings->getBounds(), R (100, 70, 500, 540));
    EXPECT_EQ (p.exportButton.getBounds(), R (275, 640, 150, 30));

    // The header's columns line up with the rows'.
    EXPECT_EQ (p.header.buttons.selectAllButton.getBounds(), R (0, 0, 121, 28));
    EXPECT_EQ (p.header.buttons.deselectAllButton.getBounds(), R (122, 0, 122, 28));
    // The same three rectangles are checked on the header and on every row, so a column moved in
    // only one of them fails here.
    const R reference (249, 0, 73, 28), number (328, 0, 58, 28), action (392, 0, 98, 28);
    EXPECT_EQ (p.header.referenceButton.getBounds(), reference);
    EXPECT_EQ (p.header.numberField.getBounds(), number);
    EXPECT_EQ (p.header.typeButton.getBounds(), action);
    EXPECT_EQ (p.header.typeButton.findColour (juce::TextButton::textColourOffId), juce::Colour (0xff969696));

    for (size_t i = 0; i < p.rowsNotesAndRegions.size(); ++i)
    {
        auto& row = *p.rowsNotesAndRegions[i];
        // A height of 28 and a gap of 5 make a step of 33, so row 3, "Last", starts at 99.
        EXPECT_EQ (row.getBounds(), R (0, 33 * (int) i, 490, 28));
        EXPECT_EQ (row.exportToggle.getBounds(), R (0, 0, 245, 28));
        EXPECT_EQ (row.referenceBox.getBounds(), reference);
        EXPECT_EQ (row.numberField.getBounds(), number);
        EXPECT_EQ (row.actionBox.getBounds(), action);
    }

    // Colours: the button column, the window, the header's number slot, a row's
    // (hidden) number slot, "Track settings" in place of the boxes.
    EXPECT_EQ (pixel (100, 400), juce::Colour (0xff1e1e1e));
    EXPECT_EQ (pixel (880, 680), juce::Colour (0xff141414));
    // 200 for the pane, 100 for the header and 330 within it, just inside the number slot that
    // starts at 328.
    EXPECT_EQ (pixel (200 + 100 + 330, 70 + 2), juce::Colour (0xff3c3c3c));
    EXPECT_EQ (pixel (200 + 100 + 330, 110 + 33 + 2), juce::Colour (0xff323232));  // "Song", referenced by name
    // 252 lies inside the reference slot that starts at 249; 110 is the top of the list and 99 the
    // offset of row 3.
    EXPECT_EQ (pixel (200 + 100 + 252, 110 + 99 + 2), juce::Colour (0xff1e1e1e)); // "Last"

    // The Settings tab, 500 x 540.
    click (p.tabButtons[2]);
    auto& s = *p.settings;
    EXPECT_EQ (s.allSetsButton.getBounds(), R (0, 20, 122, 28));
    EXPECT_EQ (s.mergeSetsButton.getBounds(), R (123, 20, 122, 28));
    EXPECT_EQ (s.filterHeaderRow.getBounds(), R (0, 60, 245, 28));
    EXPECT_EQ (s.filterHeaderRow.buttons.selectAllButton.getBounds(), R (0, 0, 121, 28));
    EXPECT_EQ (s.filterHeaderRow.buttons.deselectAllButton.getBounds(), R (122, 0, 122, 28));
    EXPECT_EQ (s.setListViewport.getBounds(), R (0, 100, 250, 300));
    EXPECT_EQ (s.timecodeReferenceBox.getBounds(), R (300, 20, 200, 30));
    EXPECT_EQ (s.latencyField.getBounds(), R (300, 80, 60, 30));
    EXPECT_EQ (s.datapoolField.getBounds(), R (300, 140, 200, 30));
    EXPECT_EQ (s.createCuesBox.getBounds(), R (300, 200, 200, 30));
    EXPECT_EQ (s.storeAsDefaultButton.getBounds(), R (300, 440, 200, 30));
    EXPECT_EQ (p.filterRows[1]->getBounds(), R (0, 33, 240, 28));
    EXPECT_EQ (s.timecodeReferenceBox.findColour (juce::ComboBox::backgroundColourId), juce::Colour (0xff3c3c3c));
    // The point is halfway down the field: 70 for the settings, 80 for the field and 15 of its 30
    // pixels. At 304 it is 4 pixels in from the left edge.
    EXPECT_EQ (pixel (200 + 100 + 304, 70 + 80 + 15), juce::Colour (0xff3c3c3c)); // the latency field's background

    // The set list's own pair acts on the sets; "All sets" hides the list and the pair.
    click (s.filterHeaderRow.buttons.selectAllButton);
    EXPECT_TRUE (p.filterRows[0]->toggle.getToggleState() && p.filterRows[1]->toggle.getToggleState());
    click (s.filterHeaderRow.buttons.deselectAllButton);
    EXPECT_FALSE (p.filterRows[0]->toggle.getToggleState() || p.filterRows[1]->toggle.getToggleState());
    click (s.allSetsButton);
    EXPECT_FALSE (s.filterHeaderRow.isVisible() || s.setListViewport.isVisible());
}

TEST_F (ExportWindowKeyboardTest, AnUnnamedTimecodeTrackIsListedAsADashAfterTheSeparator)
{
    // Only the name is cleared; the guid was set when the track was built and stays the same.
    project.regular.getChild (3).setProperty (IDs::name, "", nullptr); // "TC", guid-TC
    project.regular.appendChild (track (IDs::timecodeTrackNode, "Second", "ff000000", {}), nullptr);
    // No exporter type is stored, so the window opens on CSV, and the reference has to sit under
    // csvExporter to be found.
    juce::ValueTree stored (IDs::exporterDefaults);
    stored.appendChild (juce::ValueTree (IDs::csvExporter, { { IDs::timecodeReferenceGuid, "guid-TC" } }), nullptr);
    project.root.appendChild (stored, nullptr);
    open();
    click (pane().tabButtons[2]);
    auto& s = *pane().settings;

    juce::StringArray entries;
    // Walks the menu behind the box so that the separator can be checked as well, written here as
    // "|".
    for (juce::PopupMenu::MenuItemIterator it (*s.timecodeReferenceBox.getRootMenu()); it.next();)
        entries.add (it.getItem().isSeparator ? juce::String ("|") : it.getItem().text);
    EXPECT_EQ (entries, juce::StringArray ({ "Project Timecode", "|", "-", "Second" }));

    // The stored reference shows, and is what the export uses; it can be chosen again.
    EXPECT_EQ (s.timecodeReferenceBox.getText(), "-");
    // The first timecode track is choice 2, both when read from the stored guid and after it has
    // been chosen again.
    EXPECT_EQ (pane().makeJob().timecodeReferenceChoice, 2);
    const auto storedGuid = [&s] { return s.currentExporterSettings[IDs::timecodeReferenceGuid].toString(); };
    choose (s.timecodeReferenceBox, "Second");
    ASSERT_TRUE (runMessageLoopUntil ([&] { return storedGuid() == "guid-Second"; }));
    choose (s.timecodeReferenceBox, "-");
    ASSERT_TRUE (runMessageLoopUntil ([&] { return storedGuid() == "guid-TC"; }));
    EXPECT_EQ (pane().makeJob().timecodeReferenceChoice, 2);
}

TEST_F (ExportWindowKeyboardTest, RowNumbersMayBeZeroAndRowsByNameKeepTheirs)
{
    open();
    click (wizard->buttons[1]); // grandMA3: rows start referenced by name
    auto& rows = pane().rowsNotesAndRegions;
    for (size_t i = 1; i < rows.size(); ++i)
        rows[i]->chooseReference (referenceByNumber);

    // The four rows are numbered 0, 1, 2 and 3. Row 0 is referenced by name and exports "1"
    // instead, which gives 1, 1, 2, 3.
    typeInto (pane().header.numberField, "0");
    // Reads what would be exported, which can differ from the number a row holds.
    const auto numbers = [&rows]
    {
        juce::StringArray texts;
        for (auto& r : rows)
            texts.add (r->toExportRow().idReference);
        return texts;
    };
    EXPECT_EQ (numbers(), juce::StringArray ({ "1", "1", "2", "3" }));

    // The row by name was numbered 0 all the same: referred by number, it shows that.
    rows[0]->chooseReference (referenceByNumber);
    EXPECT_TRUE (rows[0]->numberField.isVisible());
    EXPECT_EQ (rows[0]->numberField.getText(), "0");
    EXPECT_EQ (numbers(), juce::StringArray ({ "0", "1", "2", "3" }));

    // 0 typed into a row's own field stays 0.
    typeInto (rows[2]->numberField, "0");
    EXPECT_EQ (rows[2]->numberField.getText(), "0");
    // A number typed into a row changes that row alone; row 3 keeps its 3, unlike after an entry
    // in the header, which numbers the rows in sequence.
    EXPECT_EQ (numbers(), juce::StringArray ({ "0", "1", "0", "3" }));
}

TEST_F (ExportWindowKeyboardTest, RowEditsAreStepsOfTheProjectsUndoHistory)
{
    juce::UndoManager undo;
    open (&undo);
    click (wizard->buttons[3]); // Reaper
    auto& parts = *pane().rowsNotesAndRegions[0];

    // Each edit gets a transaction of its own. Without the second call below, a single undo would
    // take back the action and the toggle together.
    undo.beginNewTransaction();
    choose (parts.actionBox, "Region");
    ASSERT_TRUE (runMessageLoopUntil ([&parts] { return parts.toExportRow().actionId == 6; }));
    undo.beginNewTransaction();
    click (parts.exportToggle);
    EXPECT_EQ (pane().tabButtons[0].getButtonText(), "Notes and Regions (3)");

    // Undone, the row shows its earlier state again, and exports it.
    ASSERT_TRUE (undo.undo());
    // Checked without a wait: the row has to be up to date by the time undo() returns.
    EXPECT_TRUE (parts.exportToggle.getToggleState());
    EXPECT_TRUE (parts.toExportRow().enabled);
    EXPECT_EQ (pane().tabButtons[0].getButtonText(), "Notes and Regions (4)");
    ASSERT_TRUE (undo.undo());
    EXPECT_EQ (parts.actionBox.getText(), "Marker");
    EXPECT_EQ (parts.toExportRow().actionId, 1);
    // One redo brings back the action only; the change of the toggle remains undone.
    ASSERT_TRUE (undo.redo());
    EXPECT_EQ (parts.actionBox.getText(), "Region");

    // The project itself holds no row setting until "Store as default".
    EXPECT_FALSE (project.special.getChild (0).getChildWithName (IDs::exporterDefaults).isValid());
    // The wizard was given a pointer to the undo manager of this test, which is destroyed before
    // the fixture is. The window therefore has to go first, host before wizard.
    host = nullptr;
    wizard = nullptr;
}
