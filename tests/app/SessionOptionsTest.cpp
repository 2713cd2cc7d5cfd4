/*
 * Drives the session options of a real MainComponent with clicks and keys on a desktop host, then
 * checks the project tree, the bounds and the drawn rows. The fixture opens the content by command
 * and hands out a reference, which stays good after the overlay closes because the main component
 * keeps the content. Track menus are answered by a script in order, and the message loop must run
 * before their effect shows. Edits go to one undo manager, so a new transaction is begun wherever
 * an undo must take back a single edit.
 */
#include "AppTestData.h"
#include "ScopedScriptedDialogs.h"

#include "app/ApplicationCommands.h"
#include "app/CommandActions.h"
#include "app/MainComponent.h"
#include "ui/OverlayComponent.h"
#include "process/ProcessWideState.h"
#include "model/UserFolders.h"
#include "model/Identifiers.h"
#include "model/SharedHelpers.h"
#include "session/SessionConfiguration.h"
#include "session/SynchronizerClass.h"
#include "support/TestSupport.h"
#include "switchers/VideoSwitcherSettings.h"
#include "ui/PropertyRowTestSupport.h"
#include "ui/UiTestSupport.h"

#include <gtest/gtest.h>

namespace
{
juce::ValueTree track (const juce::Identifier& type, const juce::String& name, const juce::String& guid)
{
    return juce::ValueTree (type, { { IDs::name, name }, { IDs::guid, guid } });
}

/** Two audio tracks, a note track and a region track; no session settings at all. */
juce::ValueTree showProject()
{
    auto root = app_test::projectRoot ("Gala", "guid-1");
    juce::ValueTree timeline (IDs::timelineNode), special (IDs::specialTracksNode), regular (IDs::regularTracksNode);
    // The tempo track gets neither name nor guid, and the menus checked below do not offer it.
    special.appendChild (juce::ValueTree (IDs::tempoTrackNode), nullptr);
    special.appendChild (track (IDs::regionTrackNode, "Regions", "region0"), nullptr);
    regular.appendChild (track (IDs::audioTrackNode, "Drums", "drums0"), nullptr);
    regular.appendChild (track (IDs::noteTrackNode, "Cues", "cues0"), nullptr);
    regular.appendChild (track (IDs::audioTrackNode, "Keys", "keys0"), nullptr);
    timeline.appendChild (special, nullptr);
    timeline.appendChild (juce::ValueTree (IDs::gridComponentNode), nullptr);
    timeline.appendChild (regular, nullptr);
    root.appendChild (timeline, nullptr);
    return root;
}

// Turns a property holding an array into strings. Anything but an array gives an empty list, so an
// empty result alone does not prove that the property is an array.
juce::StringArray listOf (const juce::var& value)
{
    juce::StringArray texts;
    if (const auto* array = value.getArray())
        for (const auto& entry : *array)
            texts.add (entry.toString());
    return texts;
}

/** A main component of 900 x 700 on the desktop, with the project above. */
class SessionOptionsFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        UserFolders::createAll();
        const auto folder = testing_support::freshFolder ("Gala");
        component = std::make_unique<MainComponent> (showProject(), folder.getChildFile ("Gala.qvp").getFullPathName());
        component->setSize (900, 700);
        host = std::make_unique<ui_test::DesktopHost> (*component);
        // Drops whatever building the component left in the history, so that canUndo() speaks for
        // the test's own steps.
        component->undoManager.clearUndoHistory();
    }

    void TearDown() override
    {
        // The host was built on the component, so it has to go first.
        host.reset();
        component.reset();
    }

    void click (juce::Component& target, juce::Point<int> local)
    {
        // The point is given in the target's own coordinates and is converted to the main
        // component's, which the host's click works in.
        host->click (component->getLocalPoint (&target, local).toFloat());
    }
    void click (juce::Component& target) { click (target, target.getLocalBounds().getCentre()); }

    juce::ValueTree synchronizerSettings() const
    {
        return component->project.getChildWithName (IDs::settingsNode).getChildWithName (IDs::synchronizerSettings);
    }

    SessionConfiguration& openOptions()
    {
        // ASSERT_TRUE returns without a value and cannot be used in a function that returns a
        // reference, so a failed command is reported here but does not stop the test.
        EXPECT_TRUE (CommandActions::perform (*component, CommandIDs::sessionOptions));
        return *component->sessionOptions;
    }

    std::unique_ptr<MainComponent> component;
    std::unique_ptr<ui_test::DesktopHost> host;
};

// GoogleTest names a suite after its fixture class; the two empty classes give two suites with the
// same set-up.
class SessionOptions : public SessionOptionsFixture {};
class SessionPresetsKeyboardTest : public SessionOptionsFixture {};
} // namespace

TEST_F (SessionOptions, TheCommandAndTheClientCountOpenOneContentThatKeepsItsTab)
{
    ASSERT_TRUE (synchronizerSettings().isValid());
    // Not there before opening, so the check for the same node further down shows that opening
    // made it.
    ASSERT_FALSE (synchronizerSettings().getChildWithName (IDs::presets).isValid());

    auto& options = openOptions();
    EXPECT_EQ (globalPresetsViewport, &options);
    ASSERT_NE (component->overlay, nullptr);
    EXPECT_EQ (component->overlay->content.getComponent(), &options);
    EXPECT_TRUE (options.isShowing());
    EXPECT_TRUE (synchronizerSettings().getChildWithName (IDs::presets).isValid());
    EXPECT_FALSE (component->undoManager.canUndo()) << "missing nodes and defaults are made without undo";

    EXPECT_EQ (options.getBounds(), juce::Rectangle<int> (50, 50, 800, 600));
    // The content is the 900 x 700 window less 50 on each side. Within its 800, the tabs run from
    // 10 to 399 and from 400 to 790, which leaves a gap of one pixel and a margin of 10 at both
    // ends.
    EXPECT_EQ (options.sessionTab.getBounds(), juce::Rectangle<int> (10, 10, 389, 30));
    EXPECT_EQ (options.presetsTab.getBounds(), juce::Rectangle<int> (400, 10, 390, 30));
    EXPECT_EQ (options.sessionPage->getBounds(), juce::Rectangle<int> (0, 0, 800, 555));
    EXPECT_EQ (options.presetsPage->getBounds(), juce::Rectangle<int> (0, 0, 800, 555));
    EXPECT_TRUE (options.sessionTab.getToggleState());
    EXPECT_TRUE (options.sessionPage->isShowing());
    EXPECT_FALSE (options.presetsPage->isShowing());

    // The presets tab by a click; a second click keeps it on.
    for (int i = 0; i < 2; ++i)
    {
        click (options.presetsTab);
        EXPECT_TRUE (options.presetsTab.getToggleState());
        EXPECT_FALSE (options.sessionTab.getToggleState());
        EXPECT_TRUE (options.presetsPage->isShowing());
        EXPECT_FALSE (options.sessionPage->isShowing());
    }

    // A click outside the content closes the overlay; the content lives on.
    host->click ({ 20.0f, 20.0f });
    EXPECT_FALSE (component->overlay->isVisible());
    EXPECT_NE (component->sessionOptions, nullptr);

    // The strip's client count opens the same content, on the tab it was left on.
    auto* server = component->getSynchronizer();
    ASSERT_NE (server, nullptr);
    click (server->clientCountButton);
    ASSERT_NE (component->overlay, nullptr);
    EXPECT_TRUE (component->overlay->isVisible());
    EXPECT_EQ (component->overlay->content.getComponent(), &options);
    EXPECT_TRUE (options.presetsPage->isShowing());
    EXPECT_TRUE (options.presetsTab.getToggleState());

    host->key (juce::KeyPress (juce::KeyPress::escapeKey));
    EXPECT_FALSE (component->overlay->isVisible());
    EXPECT_TRUE (CommandActions::perform (*component, CommandIDs::sessionOptions));
    // The same address as at the first opening: the content was reused, not rebuilt, which is why
    // the presets tab is still on.
    EXPECT_EQ (&options, component->sessionOptions.get());
    EXPECT_TRUE (options.presetsPage->isShowing());
}

TEST (SessionPresetNames, ACollidingNameTakesTheFirstFreeNumberOnItsBase)
{
    juce::ValueTree presets (IDs::presets);
    for (auto* name : { "FOH", "FOH 2", "Song 7", "New Preset", "12" })
        presets.appendChild (juce::ValueTree (IDs::preset, { { IDs::name, name } }), nullptr);
    // Belongs to no tree, so every name in the list counts as taken by another preset.
    const juce::ValueTree fresh (IDs::preset);

    // A number at the end is dropped to find the base, and counting starts at 2. "FOH" meets "FOH
    // 2" and becomes "FOH 3"; "Song 7" has the base "Song", whose 2 is free. "12" is all number,
    // so its base is empty and only " 2" remains. Case matters: "foh" does not collide with "FOH".
    const struct { const char* wanted; const char* expected; } cases[] = {
        { "Monitor", "Monitor" }, { "FOH", "FOH 3" }, { "Song 7", "Song 2" }, { "New Preset", "New Preset 2" },
        { "12", " 2" }, { "foh", "foh" } };
    for (const auto& c : cases)
        EXPECT_EQ (makeUniquePresetName (presets, c.wanted, fresh), juce::String (c.expected)) << c.wanted;

    // The own node does not count against itself.
    EXPECT_EQ (makeUniquePresetName (presets, "FOH", presets.getChild (0)), "FOH");
}

TEST_F (SessionPresetsKeyboardTest, PresetsAreAddedNamedToggledGivenTracksDeletedAndUndone)
{
    auto& options = openOptions();
    click (options.presetsTab);
    auto& page = *options.presetsPage;
    // A ValueTree is a handle to shared data, so this copy sees the edits made through the page.
    const auto presets = page.presets;
    auto& undo = component->undoManager;

    // Three adds, one transaction each.
    for (int i = 0; i < 3; ++i)
    {
        // Without this the three clicks would gather in one transaction and be undone together.
        undo.beginNewTransaction();
        click (page.addButton);
    }
    ASSERT_EQ (presets.getNumChildren(), 3);
    EXPECT_EQ (presets[IDs::nextId].toString(), "4");
    juce::StringArray names;
    for (const auto& preset : presets)
        names.add (preset[IDs::name].toString());
    EXPECT_EQ (names, (juce::StringArray { "New Preset", "New Preset 2", "New Preset 3" }));
    for (const auto& preset : presets)
    {
        EXPECT_EQ (preset[IDs::guid].toString().length(), 32);
        EXPECT_EQ (listOf (preset[IDs::presetView2Tracks]).size(), 0);
        // listOf() also gives an empty list for a missing property, so the type is checked by
        // itself.
        EXPECT_TRUE (preset[IDs::presetView2Tracks].isArray());
    }

    // Looks the row up anew on each call, by the guid of the preset now at that index. After a
    // delete or an undo it therefore gives the current row, where a kept reference could dangle.
    // The preset must have a row, as the result is dereferenced.
    auto row = [&] (int index) -> PresetRow& { return *page.rowFor (presets.getChild (index)[IDs::guid].toString()); };
    EXPECT_EQ (row (0).getBounds(), juce::Rectangle<int> (0, 0, page.rowContainer.getWidth(), 30));
    EXPECT_EQ (row (2).getY(), 60);
    EXPECT_EQ (row (0).audioTracksButton.getButtonText(), "None");

    // Rename by typing: the name of another preset becomes unique in the same undo step.
    undo.beginNewTransaction();
    click (row (2).nameLabel);
    ASSERT_NE (row (2).nameLabel.getCurrentTextEditor(), nullptr);
    // Selects the whole old name, so that the typed text replaces it instead of being added to it.
    host->key (juce::KeyPress ('a', juce::ModifierKeys::ctrlModifier, 0));
    ui_test::typeText (*host, "New Preset");
    ui_test::pressKey (*host, juce::KeyPress::returnKey);
    // "New Preset" and "New Preset 2" belong to the other two presets, while 3 is this preset's
    // own name and does not count against it. The typed name therefore ends up as the old one.
    EXPECT_EQ (presets.getChild (2)[IDs::name].toString(), "New Preset 3");
    click (row (1).nameLabel);
    host->key (juce::KeyPress ('a', juce::ModifierKeys::ctrlModifier, 0));
    ui_test::typeText (*host, "Stage Left");
    ui_test::pressKey (*host, juce::KeyPress::returnKey);
    EXPECT_EQ (presets.getChild (1)[IDs::name].toString(), "Stage Left");
    undo.beginNewTransaction();
    click (row (2).nameLabel);
    host->key (juce::KeyPress ('a', juce::ModifierKeys::ctrlModifier, 0));
    ui_test::typeText (*host, "Stage Left");
    ui_test::pressKey (*host, juce::KeyPress::returnKey);
    EXPECT_EQ (presets.getChild (2)[IDs::name].toString(), "Stage Left 2") << "never two presets of one name";
    undo.beginNewTransaction();
    ASSERT_TRUE (undo.undo());
    // One undo goes straight back to the old name. Were the typed name and its number separate
    // steps, "Stage Left" would appear here.
    EXPECT_EQ (presets.getChild (2)[IDs::name].toString(), "New Preset 3");
    EXPECT_EQ (row (2).nameLabel.getText(), "New Preset 3");

    // "E" toggles, each click one undoable edit.
    click (row (0).enableButtons[1]);
    EXPECT_TRUE (static_cast<bool> (presets.getChild (0)[IDs::presetView2Enabled]));
    // Parts the second click from the first. The state goes on, then off, and the undo takes back
    // just the second click, which leaves it on.
    undo.beginNewTransaction();
    click (row (0).enableButtons[1]);
    EXPECT_FALSE (static_cast<bool> (presets.getChild (0)[IDs::presetView2Enabled]));
    undo.beginNewTransaction();
    ASSERT_TRUE (undo.undo());
    EXPECT_TRUE (static_cast<bool> (presets.getChild (0)[IDs::presetView2Enabled]));
    EXPECT_TRUE (row (0).enableButtons[1].getToggleState());

    // Track menus, answered by the script.
    auto source = juce::ValueTree (IDs::videoSwitcherSource, { { IDs::name, "Cam 1" }, { IDs::guid, "cam1" } });
    ASSERT_NE (globalVideoSwitcherSettings, nullptr);
    // Added without undo, so it is no step in the history. It makes "Cam 1" a choice in the view
    // menus; the audio menu checked below does not list it.
    getOrAppendChild (globalVideoSwitcherSettings->node.getChildWithName (IDs::videoSwitcherConfiguration),
                      IDs::videoSwitcherCameraSources).appendChild (source, nullptr);
    {
        // One answer for each of the six menus opened in this block, in this order. The block's
        // end puts the former dialog service back before the drawing checks.
        ScopedScriptedDialogs dialogs ({ "Keys", "Drums", "<dismiss>", "Select all", "Cam 1", "Cues" });
        // The second argument is the total of requests so far, not the number to add. A request is
        // recorded before its answer arrives through the message loop, so the loop is pumped a
        // little longer before the caller looks at the tree.
        auto answerAfter = [&] (juce::Component& button, size_t requests)
        {
            click (button);
            EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return dialogs->getRequests().size() == requests; }));
            testing_support::pump (20);
        };
        auto& first = row (0);
        answerAfter (first.audioTracksButton, 1);
        EXPECT_EQ (dialogs->getRequests()[0].choices, (juce::StringArray { "Select all", "Select none", "Drums", "Keys" }));
        answerAfter (first.audioTracksButton, 2);
        // Guids are kept in the order they were chosen: "Keys" came first, although the menu lists
        // "Drums" above it.
        EXPECT_EQ (listOf (presets.getChild (0)[IDs::presetAudioTracks]), (juce::StringArray { "keys0", "drums0" }));
        EXPECT_EQ (first.audioTracksButton.getButtonText(), "2 tracks");
        answerAfter (first.audioTracksButton, 3);
        EXPECT_EQ (listOf (presets.getChild (0)[IDs::presetAudioTracks]), (juce::StringArray { "keys0", "drums0" })) << "dismissed";

        answerAfter (first.viewTracksButtons[2], 4);
        // Index 2 is view 3. A view is offered region, note and camera entries but no audio
        // tracks, and "Select all" stores their guids in the menu's order.
        EXPECT_EQ (dialogs->getRequests()[3].choices, (juce::StringArray { "Select all", "Select none", "Regions", "Cues", "Cam 1" }));
        EXPECT_EQ (listOf (presets.getChild (0)[IDs::presetView3Tracks]), (juce::StringArray { "region0", "cues0", "cam1" }));
        EXPECT_EQ (first.viewTracksButtons[2].getButtonText(), "3 tracks");

        // A stale and a repeated guid count in the summary; choosing the repeated one takes out both.
        presets.getChild (0).setProperty (IDs::presetView1Tracks, juce::Array<juce::var> { "cam1", "gone", "cam1" }, nullptr);
        EXPECT_EQ (first.viewTracksButtons[0].getButtonText(), "3 tracks");
        answerAfter (first.viewTracksButtons[0], 5);
        EXPECT_EQ (listOf (presets.getChild (0)[IDs::presetView1Tracks]), juce::StringArray ("gone"));
        EXPECT_EQ (first.viewTracksButtons[0].getButtonText(), "1 track");
        answerAfter (first.viewTracksButtons[0], 6);
        // The guid "gone" matches no track, yet it stays in the list when another one is added; an
        // edit does not clear out unknown entries.
        EXPECT_EQ (listOf (presets.getChild (0)[IDs::presetView1Tracks]), (juce::StringArray { "gone", "cues0" }));
    }

    // Shades at fixed points: rows alternate, only the outer corners are curved.
    const auto top = ui_test::render (row (0)), middle = ui_test::render (row (1)), bottom = ui_test::render (row (2));
    // The first and third rows share one shade and the middle row has the other.
    EXPECT_TRUE (ui_test::colourNear (top.getPixelAt (270, 15), juce::Colour (0xff191919)));
    EXPECT_TRUE (ui_test::colourNear (middle.getPixelAt (270, 15), juce::Colour (0xff1e1e1e)));
    EXPECT_TRUE (ui_test::colourNear (bottom.getPixelAt (270, 15), juce::Colour (0xff191919)));
    // Rows are 30 high, so y 29 is the last line. Alpha 0 marks a corner cut away by the curve;
    // the edges where rows meet must be solid.
    EXPECT_EQ (top.getPixelAt (0, 0).getAlpha(), 0);
    EXPECT_GT (top.getPixelAt (0, 29).getAlpha(), 200);
    EXPECT_GT (middle.getPixelAt (0, 0).getAlpha(), 200);
    EXPECT_EQ (bottom.getPixelAt (0, 29).getAlpha(), 0);

    // Delete the middle row; undo brings it back at its place.
    const auto middleGuid = presets.getChild (1)[IDs::guid].toString();
    undo.beginNewTransaction();
    click (row (1).deleteButton);
    EXPECT_EQ (presets.getNumChildren(), 2);
    EXPECT_EQ (page.rowFor (middleGuid), nullptr);
    // This is the former third row, moved up from 60 to 30 to close the gap.
    EXPECT_EQ (row (1).getY(), 30);
    undo.beginNewTransaction();
    ASSERT_TRUE (undo.undo());
    ASSERT_EQ (presets.getNumChildren(), 3);
    EXPECT_EQ (presets.getChild (1)[IDs::guid].toString(), middleGuid);
    ASSERT_NE (page.rowFor (middleGuid), nullptr);
    // The position comes from the preset's place in the tree: the restored row is back at 30 and
    // pushes the last one down to 60 again.
    EXPECT_EQ (page.rowFor (middleGuid)->getY(), 30);
    EXPECT_EQ (row (2).getY(), 60);
}
