// A media file dragged from the desktop into the free space below the lanes of the
// shown project: the real main component in a window, the drop delivered through the
// window's peer as the platform delivers it.

#include "app/AppTestData.h"
#include "app/MainComponent.h"
#include "app/ScopedScriptedDialogs.h"
#include "model/UserFolders.h"
#include "timeline/MainTimeline.h"
#include "model/Identifiers.h"
#include "tracks/ViewAxis.h"
#include "timeline/TracksComponent.h"
#include "tracks/ClipTestFiles.h"
#include "ui/UiTestSupport.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace
{
using testing_support::pump;

juce::ValueTree bareProject()
{
    auto root = app_test::projectRoot ("Drops", "guid-drops");
    return root;
}
} // namespace

TEST (MainComponentDrop, AWavDroppedBelowTheLanesBecomesATrackThatOneUndoTakesAway)
{
    ScopedScriptedDialogs dialogs;
    UserFolders::createAll();
    const auto folder = testing_support::freshFolder ("main-drops");
    MainComponent component (bareProject(), folder.getChildFile ("Drops.qvp").getFullPathName());
    ASSERT_NE (component.mainTimeline, nullptr);
    component.setSize (1400, 900);
    ui_test::DesktopHost host (component);
    // The start-up step clears the undo history that the drop's undo needs.
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return component.hasFinishedStartUp(); }));

    auto& timeline = *component.mainTimeline;
    auto& area = timeline.regularTrackArea;
    auto regular = component.project.getChildWithName (IDs::timelineNode).getChildWithName (IDs::regularTracksNode);
    ASSERT_TRUE (regular.isValid());
    ASSERT_EQ (regular.getNumChildren(), 0);
    ASSERT_TRUE (area.isShowing());
    component.undoManager.beginNewTransaction();

    const auto wav = clip_test::writeTestWav (folder.getChildFile ("Intro.WAV"), 1, 22050);
    const juce::StringArray files { wav.getFullPathName() };

    // Without lanes the whole main area is drop zone, but the area reaches below the
    // scrolled holder, which shows only its top part: the point must lie inside the
    // holder to reach the area at all. x 333 of the area.
    const auto& holder = timeline.regularHolder;
    ASSERT_GT (holder.getHeight(), 20);
    const auto inArea = juce::Point<float> (333.0f, (float) juce::jmin (area.getHeight(), holder.getHeight()) - 20.0f);
    ASSERT_GT (inArea.y, (float) area.getHeight() - 200.0f) << "in the drop zone";
    const auto inZone = component.getLocalPoint (&area, inArea);
    auto* under = component.getComponentAt (inZone.roundToInt());
    ASSERT_TRUE (under == &area || area.isParentOf (under)) << "the window finds the main area under the point";
    const int expectedTick = snapTicks (TracksComponent::ticksAtX (333.0f), false, -1);

    EXPECT_TRUE (host.dragFilesOver (files, inZone)) << "the main area takes one audio file";
    ASSERT_TRUE (host.dropFiles (files, inZone));
    pump();

    ASSERT_EQ (regular.getNumChildren(), 1);
    const auto track = regular.getChild (0);
    EXPECT_TRUE (track.hasType (IDs::audioTrackNode));
    const auto set = track.getChildWithName (IDs::contentSets).getChildWithName (IDs::contentSet);
    ASSERT_EQ (set.getNumChildren(), 1);
    const auto item = set.getChild (0);
    EXPECT_TRUE (item.hasType (IDs::audioFileNode));
    EXPECT_EQ (item[IDs::name].toString(), "Intro.WAV");
    EXPECT_EQ ((int) item[IDs::startTicks], expectedTick);
    EXPECT_NE (timeline.findTrack (track), nullptr) << "the timeline built the lane";

    // The shell's 1 Hz timer closes the transaction; one undo takes track and item away.
    component.undoManager.beginNewTransaction();
    ASSERT_TRUE (component.undoManager.undo());
    pump();
    EXPECT_EQ (regular.getNumChildren(), 0);
    EXPECT_EQ (timeline.findTrack (track), nullptr);
}
