/*
 * Runs the whole MainComponent over small projects built in memory and checks the inspector beside
 * the timeline: which node it shows, when it rebuilds and how clicks reach it. Every test keeps a
 * ScopedScriptedDialogs alive around the component, and those that click also put it in a
 * DesktopHost at a fixed size. Selections and edits go into the timeline or the project tree, and
 * the inspector catches up later from the message loop. That is why most checks come after pump or
 * runMessageLoopUntil. The last test also reads the process-wide indices of the played and the
 * viewed set.
 */
#include "app/MainComponent.h"
#include "app/AppTestData.h"
#include "process/ProcessWideState.h"
#include "app/ScopedScriptedDialogs.h"
#include "model/UserFolders.h"
#include "timeline/MainTimeline.h"
#include "model/Identifiers.h"
#include "support/TestSupport.h"
#include "timeline/TimelineTrackInfo.h"
#include "model/SharedHelpers.h"
#include "tracks/ContentBase.h"
#include "tracks/ItemLaneTrack.h"
#include "tracks/TimelineTrack.h"
#include "tracks/TrackStrip.h"
#include "ui/CallOutTestSupport.h"
#include "ui/SimpleContentEditor.h"
#include "ui/UiTestSupport.h"

#include <gtest/gtest.h>

#include <utility>

namespace
{
/** A project with one note lane "Lead" in its regular tracks. */
juce::ValueTree projectWithANoteLane()
{
    auto root = app_test::projectRoot ("Gala", "guid-1");
    root.setProperty (IDs::leftSidebarVisible, true, nullptr); // the inspector's column

    juce::ValueTree timeline (IDs::timelineNode);
    timeline.setProperty (IDs::quelvoVersion, "1.5.1", nullptr);
    // The special tracks node is left empty here; a test that needs a tempo track appends one to
    // it before it builds the component.
    timeline.appendChild (juce::ValueTree (IDs::specialTracksNode), nullptr);
    juce::ValueTree regular (IDs::regularTracksNode);
    regular.appendChild (juce::ValueTree (IDs::noteTrackNode, { { IDs::name, "Lead" } }), nullptr);
    timeline.appendChild (regular, nullptr);
    root.appendChild (timeline, nullptr);
    return root;
}

using app_test::projectPath;

using testing_support::pump;
} // namespace

// Five requests in a row must end in a single rebuild, and that rebuild must show the selection as
// it stands when it runs.
TEST (MainComponentInspector, IsBuiltShowingTheViewedSetAndRebuildsOnceForManyRequests)
{
    ScopedScriptedDialogs dialogs;
    MainComponent component (projectWithANoteLane(), projectPath());
    ASSERT_NE (component.trackInfo, nullptr);

    auto& inspector = *component.trackInfo;
    EXPECT_EQ (inspector.getMainTimeline(), component.mainTimeline.get());
    EXPECT_EQ (inspector.getUndoManager(), &component.undoManager);
    EXPECT_TRUE (inspector.isVisible());
    EXPECT_EQ (inspector.propertyPanel.getSectionNames().joinIntoString ("|"), "Set properties|Sets");
    // Nothing is selected yet, so the inspector falls back to the node of a set.
    EXPECT_TRUE (inspector.shownNode.hasType (IDs::masterSet));

    auto& timeline = *component.mainTimeline;
    auto lane = timeline.findTrack (timeline.regularTracksNode.getChild (0));
    ASSERT_NE (lane, nullptr);
    pump();

    // Read after pump, so that rebuilds still waiting from the start-up are already in the number
    // and cannot be taken for the one under test.
    const int rebuilds = inspector.rebuildCount;
    // The selection holds a plain pointer; the local shared pointer keeps the lane alive while it
    // is used here.
    timeline.selectedTracks = { lane.get() };

    for (int i = 0; i < 5; ++i)
        timeline.refreshTrackInfo();

    EXPECT_EQ (inspector.rebuildCount, rebuilds) << "posted, not run at once";
    pump();
    EXPECT_EQ (inspector.rebuildCount, rebuilds + 1);
    // Comparing two ValueTrees asks whether they refer to the same node, not whether their
    // contents match, so a copy of the lane's node would fail here.
    EXPECT_EQ (inspector.shownNode, lane->trackNode);
    EXPECT_EQ (inspector.propertyPanel.getSectionNames().joinIntoString ("|"), "General|Track properties|Triggers|Input");
}

TEST (MainComponentInspector, AClickOnATrackHeaderShowsThatTrack)
{
    ScopedScriptedDialogs dialogs;
    MainComponent component (projectWithANoteLane(), projectPath());
    // The size comes first, so that the inspector's column and the strips have room before
    // anything is clicked.
    component.setSize (1400, 900);
    ui_test::DesktopHost host (component);
    pump();

    auto& inspector = *component.trackInfo;
    ASSERT_TRUE (inspector.isShowing()) << "the inspector has its column";
    EXPECT_GT (inspector.getWidth(), 0);

    auto& timeline = *component.mainTimeline;
    auto lane = timeline.findTrack (timeline.regularTracksNode.getChild (0));
    ASSERT_NE (lane, nullptr);
    auto* strip = lane->getStrip();
    ASSERT_NE (strip, nullptr);
    ASSERT_TRUE (strip->isShowing());

    // Left of the name, on the strip's own background.
    const auto point = component.getLocalPoint (strip, juce::Point<float> (4.0f, (float) strip->getHeight() - 4.0f));
    host.click (point);
    pump();

    // Asserted before the inspector is looked at: if the click had missed the strip, the failure
    // would show here and not as a wrong node further down.
    ASSERT_EQ (timeline.selectedTracks.size(), 1u);
    EXPECT_EQ (inspector.shownNode, lane->trackNode);
    EXPECT_EQ (inspector.propertyPanel.getSectionNames()[0], "General");
}

// The same double-click is made twice on the same strip. Only the inspector's visibility changes
// in between, so that alone must decide whether the quick editor opens.
TEST (MainComponentInspector, ADoubleClickOnAStripOpensTheQuickEditorOnlyWhileTheInspectorIsHidden)
{
    ScopedScriptedDialogs dialogs;
    MainComponent component (projectWithANoteLane(), projectPath());
    component.setSize (1400, 900);
    ui_test::DesktopHost host (component);
    pump();

    auto& timeline = *component.mainTimeline;
    auto lane = timeline.findTrack (timeline.regularTracksNode.getChild (0));
    ASSERT_NE (lane, nullptr);
    auto* strip = lane->getStrip();
    ASSERT_NE (strip, nullptr);
    // Left of the name, on the strip's own background, wherever the layout put it.
    const auto doubleClick = [&]
    {
        // Once a layout the last change started has placed the strip: the same place
        // at two looks a turn of the message loop apart.
        juce::Rectangle<int> placed;
        // The first look compares the strip's area with an empty rectangle and so fails for a
        // strip that has been laid out. The wait ends at the first look that finds the area
        // unchanged since the one before.
        EXPECT_TRUE (testing_support::runMessageLoopUntil ([&]
        {
            const auto now = component.getLocalArea (strip, strip->getLocalBounds());
            // Stores the new area and hands back the previous one in a single step, so each look
            // is compared with its direct predecessor.
            return std::exchange (placed, now) == now;
        }));

        const auto point = component.getLocalPoint (strip, juce::Point<float> (4.0f, (float) strip->getHeight() - 4.0f));
        // The pause keeps this pair apart from clicks made earlier, so that exactly these two
        // count as one double-click.
        host.letTimePass (1000);
        host.click (point);
        host.click (point);
    };

    // The inspector shows the lane: no second editor.
    ASSERT_TRUE (component.trackInfo->isShowing());
    doubleClick();
    // An editor that opened late would still turn up in this time; without the wait the count
    // could be zero just because it was taken too early.
    pump (100);
    EXPECT_EQ (ui_test::numberOfCallOutBoxes(), 0);

    // Set without the undo manager, so that hiding the sidebar leaves no step in the history that
    // is checked further down.
    component.project.setProperty (IDs::leftSidebarVisible, false, nullptr);
    pump();
    ASSERT_FALSE (component.trackInfo->isShowing());
    doubleClick();

    // The double-click opens it at once. Looked for before the message loop runs again:
    // the toolkit closes a call-out within 200 ms of the program losing the keyboard
    // focus, which another test program's window on the shared display can take.
    juce::CallOutBox* box = nullptr;
    // Besides the editor, this fills in the box that holds it, which is needed later to close it.
    auto* editor = ui_test::findCallOutContent<SimpleContentEditor> (&box);
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getBounds().getWidth(), 300);
    EXPECT_EQ (editor->getBounds().getHeight(), 180);
    EXPECT_EQ (editor->itemNameLabel.getText(), "Lead");

    // It edits the lane's own node, as one undoable step.
    component.undoManager.beginNewTransaction();
    // The synchronous notification runs the label's listeners before setText returns, so the next
    // line can read the node without running the message loop.
    editor->itemNameLabel.setText ("Lead vocal", juce::sendNotificationSync);
    EXPECT_EQ (lane->trackNode[IDs::name].toString(), "Lead vocal");
    EXPECT_TRUE (component.undoManager.canUndo());

    // A call-out goes away from the message loop and not inside dismiss, hence the wait until none
    // is left.
    box->dismiss();
    EXPECT_TRUE (testing_support::runMessageLoopUntil ([] { return ui_test::numberOfCallOutBoxes() == 0; }));
}

// Follows one item through select, delete, undo and select again. Undo builds a new item object
// from the restored node, so the inspector has to get the length from that one.
TEST (MainComponentInspector, AnItemBroughtBackByUndoShowsItsOwnDuration)
{
    ScopedScriptedDialogs dialogs;
    auto root = projectWithANoteLane();
    auto timelineNode = root.getChildWithName (IDs::timelineNode);
    timelineNode.getChildWithName (IDs::specialTracksNode).appendChild (juce::ValueTree (IDs::tempoTrackNode), nullptr);
    // The item sits in set 0. As 480 ticks last half a second, its start at 960 ticks lies at 1 s,
    // so start and duration cannot be mixed up unnoticed.
    juce::ValueTree set (IDs::contentSet, { { IDs::setIndex, 0 } });
    // Half a second at the default 120 bpm.
    set.appendChild (juce::ValueTree (IDs::noteNode, { { IDs::startTicks, 960 }, { IDs::durationTick, 480 } }), nullptr);
    timelineNode.getChildWithName (IDs::regularTracksNode).getChild (0).getOrCreateChildWithName (IDs::contentSets, nullptr)
        .appendChild (set, nullptr);

    MainComponent component (root, projectPath());
    auto& inspector = *component.trackInfo;
    auto& timeline = *component.mainTimeline;
    const auto halfSecond = formatDuration (0.5, false);
    // Guards the test itself: if half a second and zero were written alike, the check at the end
    // could not tell a right duration from a missing one.
    ASSERT_NE (halfSecond, formatDuration (0.0, false));

    const auto showsHalfSecond = [&]
    {
        // All three must hold together: one selected item, a note node in the inspector, and its
        // duration as text.
        return timeline.selectedItems.size() == 1 && inspector.shownNode.hasType (IDs::noteNode)
            && inspector.durationText.toString() == halfSecond;
    };

    // Past the start-up step, which would clear the undo history.
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return component.hasFinishedStartUp(); }));
    auto lane = std::dynamic_pointer_cast<ItemLaneTrack> (timeline.findTrack (timeline.regularTracksNode.getChild (0)));
    ASSERT_NE (lane, nullptr);
    ASSERT_EQ (lane->getItemsByStart (0).size(), 1u);
    // Valid only until the selection is deleted below; after the undo the item is fetched from the
    // lane again.
    auto* note = dynamic_cast<ContentBase*> (lane->getItemsByStart (0).front().get());
    ASSERT_NE (note, nullptr);
    timeline.selectedItems = { note };
    timeline.refreshTrackInfo();
    ASSERT_TRUE (testing_support::runMessageLoopUntil (showsHalfSecond));

    // Opens a step of its own for the deletion. The second call after it closes that step, so the
    // single undo further down takes back the deletion and nothing else.
    component.undoManager.beginNewTransaction();
    timeline.deleteSelection();
    component.undoManager.beginNewTransaction();
    // With nothing selected the inspector returns to the set. Waiting for this makes sure that the
    // note shown later is not left over from before the deletion.
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return timeline.selectedItems.empty() && inspector.shownNode.hasType (IDs::masterSet); }));

    // The undo builds the item again (unselected, as every built item); picked again,
    // the inspector shows it with its length, not 0 s.
    component.undoManager.undo();
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return lane->getItemsByStart (0).size() == 1u; }));
    EXPECT_TRUE (timeline.selectedItems.empty());
    timeline.selectedItems = { dynamic_cast<ContentBase*> (lane->getItemsByStart (0).front().get()) };
    timeline.refreshTrackInfo();
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return inspector.shownNode.hasType (IDs::noteNode); }));
    // Gives updates that are still on their way time to run, so that the text is checked in its
    // final state and not just at the moment the node appeared.
    pump (200);
    EXPECT_TRUE (showsHalfSecond()) << inspector.durationText.toString();
}

// Viewing a set and playing it are separate states. A click on a block in the set band changes
// only the viewed one, and the note over the timeline leads back to the played one.
TEST (MainComponentInspector, WhileAnotherSetIsViewedTheTimelineSaysWhichSetPlaysAndAClickThereShowsIt)
{
    ScopedScriptedDialogs dialogs;
    auto root = projectWithANoteLane();
    juce::ValueTree sets (IDs::masterSets, { { IDs::selectedSetIndex, 0 } });
    sets.appendChild (juce::ValueTree (IDs::masterSet, { { IDs::setIndex, 0 }, { IDs::name, "Verse" }, { IDs::color, "ff3296ff" },
                                                         { IDs::timecodeStart, 0 } }), nullptr);
    sets.appendChild (juce::ValueTree (IDs::masterSet, { { IDs::setIndex, 1 }, { IDs::name, "Chorus" }, { IDs::color, "ffe0a020" },
                                                         { IDs::timecodeStart, 7200 } }), nullptr);
    root.getChildWithName (IDs::timelineNode).appendChild (sets, nullptr);

    MainComponent component (root, projectPath());
    component.setSize (1400, 900);
    ui_test::DesktopHost host (component);
    auto& timeline = *component.mainTimeline;
    auto& note = *timeline.playedSetNote;
    // Both conditions come about in the message loop; the played index is process-wide, so it is
    // waited for and not taken as already set for this project.
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return timeline.isShowing() && playedSetIndex.load() == 0; }));
    EXPECT_FALSE (note.isVisible()) << "the viewed set plays";

    // The other set's block in the set band: it is shown, the first one still plays.
    auto& chorusBlock = timeline.getSetList()[1];
    // The block needs a real width before its bounds can give a point to click.
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return chorusBlock.isShowing() && chorusBlock.getWidth() > 2; }));
    // The block runs on past the band's end: its visible part is clicked.
    auto& band = timeline.getSetList();
    // The block's bounds are relative to its parent, the band, so they can be cut with the band's
    // own local area. The centre of the whole block might lie outside it.
    const auto visible = chorusBlock.getBounds().getIntersection (band.getLocalBounds());
    ASSERT_FALSE (visible.isEmpty());
    host.click (component.getLocalPoint (&band, visible.getCentre().toFloat()));
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return viewedSetIndex.load() == 1; }));
    EXPECT_EQ (playedSetIndex.load(), 0);

    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return note.isShowing(); }));
    EXPECT_EQ (note.getText(), "Playing: Verse");
    EXPECT_EQ (note.getSetColour(), juce::Colour (0xff3296ff));
    // Drawn into an image, so that the colour is checked as painted and not only as stored in the
    // note.
    const auto image = note.createComponentSnapshot (note.getLocalBounds());
    // The alpha is set to full before comparing, so a translucent background still passes as long
    // as its colour is the set's.
    EXPECT_EQ (image.getPixelAt (2, note.getHeight() / 2).withAlpha (1.0f), juce::Colour (0xff3296ff)) << "drawn in the set's colour";

    // One click on it shows the played set, and the note goes.
    const auto onNote = component.getLocalPoint (&note, note.getLocalBounds().getCentre().toFloat());
    // The click goes through the component under that point. If something lay on top, it would
    // take the click and the waits below would fail for a misleading reason.
    ASSERT_EQ (component.getComponentAt (onNote.toInt()), &note) << "nothing covers the note";
    host.click (onNote);
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return viewedSetIndex.load() == 0; }));
    EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return ! note.isVisible(); }));
    EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return (int) component.trackInfo->shownNode[IDs::setIndex] == 0; }));
    EXPECT_EQ (playedSetIndex.load(), 0);
}
