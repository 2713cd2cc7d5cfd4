#include "app/MainComponent.h"
#include "app/ProcessWideState.h"
#include "app/ScopedScriptedDialogs.h"
#include "app/UserFolders.h"
#include "engine/MainTimeline.h"
#include "model/Identifiers.h"
#include "support/TestSupport.h"
#include "timeline/TimelineTrackInfo.h"
#include "tracks/TimelineTrack.h"
#include "tracks/TrackStrip.h"
#include "ui/UiTestSupport.h"

#include <gtest/gtest.h>

namespace
{
/** A project with one note lane "Lead" in its regular tracks. */
juce::ValueTree projectWithANoteLane()
{
    juce::ValueTree root (IDs::masterNode);
    root.setProperty (IDs::projectName, "Gala", nullptr);
    root.setProperty (IDs::quelvoVersion, "1.5.1", nullptr);
    root.setProperty (IDs::quelvoMinVersion, "1.5.0", nullptr);
    root.setProperty (IDs::guid, "guid-1", nullptr);
    root.setProperty (IDs::leftSidebarVisible, true, nullptr); // the inspector's column
    root.appendChild (juce::ValueTree (IDs::projectSettings), nullptr);

    juce::ValueTree timeline (IDs::timelineNode);
    timeline.setProperty (IDs::quelvoVersion, "1.5.1", nullptr);
    timeline.appendChild (juce::ValueTree (IDs::specialTracksNode), nullptr);
    juce::ValueTree regular (IDs::regularTracksNode);
    regular.appendChild (juce::ValueTree (IDs::noteTrackNode, { { IDs::name, "Lead" } }), nullptr);
    timeline.appendChild (regular, nullptr);
    root.appendChild (timeline, nullptr);
    return root;
}

juce::String projectPath()
{
    UserFolders::createAll();
    return testing_support::freshFolder ("Gala").getChildFile ("Gala.qvp").getFullPathName();
}

void pump (int ms = 50)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}
} // namespace

TEST (MainComponentInspector, IsBuiltShowingTheViewedSetAndRebuildsOnceForManyRequests)
{
    ScopedScriptedDialogs dialogs;
    MainComponent component (projectWithANoteLane(), projectPath());
    ASSERT_NE (component.trackInfo, nullptr);

    auto& inspector = *component.trackInfo;
    EXPECT_EQ (inspector.mainComponent, &component);
    EXPECT_TRUE (inspector.isVisible());
    EXPECT_EQ (inspector.propertyPanel.getSectionNames().joinIntoString ("|"), "Set properties|Sets");
    EXPECT_TRUE (inspector.shownNode.hasType (IDs::masterSet));

    auto& timeline = *component.mainTimeline;
    auto lane = timeline.findTrack (timeline.regularTracksNode.getChild (0));
    ASSERT_NE (lane, nullptr);
    pump();

    const int rebuilds = inspector.rebuildCount;
    timeline.selectedTracks = { lane.get() };

    for (int i = 0; i < 5; ++i)
        MainComponent::refreshTrackInfo();

    EXPECT_EQ (inspector.rebuildCount, rebuilds) << "posted, not run at once";
    pump();
    EXPECT_EQ (inspector.rebuildCount, rebuilds + 1);
    EXPECT_EQ (inspector.shownNode, lane->trackNode);
    EXPECT_EQ (inspector.propertyPanel.getSectionNames().joinIntoString ("|"), "General|Track properties|Triggers|Input");
}

TEST (MainComponentInspector, AClickOnATrackHeaderShowsThatTrack)
{
    ScopedScriptedDialogs dialogs;
    MainComponent component (projectWithANoteLane(), projectPath());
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

    ASSERT_EQ (timeline.selectedTracks.size(), 1u);
    EXPECT_EQ (inspector.shownNode, lane->trackNode);
    EXPECT_EQ (inspector.propertyPanel.getSectionNames()[0], "General");
}
