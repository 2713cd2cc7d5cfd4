/*
 * Checks the geometry of a main timeline of fixed size: where its rulers, viewports and lane areas
 * lie, which place each top row holds in the block of rows, and what a right click beside the
 * ruler does. The fixture writes the lanes into the project tree first, builds the timeline from
 * them, sizes it and lets the message loop run. After that the cases read component bounds
 * directly, or send mouse events through a desktop host.
 */
#include "timeline/MainTimeline.h"

#include "tempo/RulerFixture.h"
#include "tempo/SignatureTrack.h"
#include "timeline/MasterSets.h"
#include "tracks/TrackStrip.h"
#include "ui/UiTestSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace
{
using testing_support::pump;

/** A main timeline 1200 x 800 (header 200) with the tempo (200 px), signature and
    region (50 px each) rows, a pinned note lane and `regularLanes` note lanes, 100 px each. */
class MainTimelineLayoutTest : public RulerTest
{
protected:
    MainTimeline& open (int regularLanes)
    {
        // The lanes are in the tree before build(), so construction itself has to sort them into
        // the pinned and the regular area.
        pinned = addTrackNode (IDs::noteTrackNode, "Pinned");
        pinned.setProperty (IDs::pinToTop, true, nullptr);

        for (int i = 0; i < regularLanes; ++i)
            addTrackNode (IDs::noteTrackNode, "Lane " + juce::String (i));

        auto& t = build();
        t.setSize (1200, 800);
        pump();
        return t;
    }

    juce::ValueTree pinned;
};
} // namespace

TEST_F (MainTimelineLayoutTest, PartsSitAtTheirRectanglesAndTheTopRowsKnowTheirPlaceInTheBlock)
{
    auto& t = open (3);

    struct Case
    {
        const char* part;
        juce::Component* component;
        juce::Rectangle<int> bounds;
    };

    // Top rows 200 + 50 + 50 + 100 = 400 (limit (800 - 200) x 0.7 = 420); three main
    // lanes 300 + 200 px of drop zone, a scroll range of 500 - 150.
    const Case cases[] {
        { "ruler", t.grid.get(), { 200, 0, 1000, 100 } },
        { "timecode strip", &t.bottomGrid, { 200, 725, 1000, 50 } },
        { "set list", &t.getSetList(), { 200, 775, 1000, 25 } },
        { "special lanes toggle", &t.specialTracksToggle, { 120, 63, 34, 24 } },
        { "special lanes menu", &t.specialTracksMenuButton, { 155, 63, 34, 24 } },
        { "top viewport", &t.pinnedViewport, { 0, 100, 1200, 400 } },
        { "top area", &t.pinnedTrackArea, { 200, 0, 1000, 400 } },
        { "main viewport", &t.regularViewport, { 0, 525, 1200, 200 } },
        { "main area", &t.regularTrackArea, { 200, 0, 1000, 500 } },
        { "main header column", t.regularHeaderColumn.get(), { 0, 0, 200, 500 } },
    };

    // The rectangles chain from both ends. From the top: ruler 100, top rows 400 and a gap of 25
    // put the main viewport at 525. From the bottom: 800 - 25 = 775 for the set list and 775 - 50
    // = 725 for the timecode strip, which leaves 725 - 525 = 200 for the main viewport.
    for (const auto& c : cases)
    {
        ASSERT_NE (c.component, nullptr) << c.part;
        EXPECT_EQ (c.component->getBounds(), c.bounds) << c.part;
    }

    EXPECT_EQ (t.regularHolder.getHeight(), 350);
    EXPECT_EQ (lane (pinned)->getParentComponent(), &t.pinnedTrackArea);
    // Its y of 300 is the sum of the rows above it: tempo 200, signature 50, region 50.
    EXPECT_EQ (lane (pinned)->getBounds(), juce::Rectangle<int> (0, 300, 1000, 100));

    // First, middle, middle, last.
    EXPECT_EQ (t.bpmTrack->strip->blockPosition, 0);
    EXPECT_EQ (t.signatureTrack->strip->blockPosition, 2);
    EXPECT_EQ (t.regionTrack->strip->blockPosition, 2);
    EXPECT_EQ (lane (pinned)->strip->blockPosition, 1);

    // Without the pinned rows and the region row: two rows, first and last.
    timelineNode.setProperty (IDs::pinnedTracksVisible, false, nullptr);
    timelineNode.setProperty (IDs::regionTrackVisible, false, nullptr);
    pump();
    EXPECT_EQ (t.bpmTrack->strip->blockPosition, 0);
    // The value is a role and no running index: 0 is the first row, 2 a middle one, 1 the last.
    // The signature row therefore changes from 2 to 1 when the rows below it go.
    EXPECT_EQ (t.signatureTrack->strip->blockPosition, 1);
    // Top rows 200 + 50, the gap of 25 and the ruler's 100 give 375.
    EXPECT_EQ (t.regularViewport.getY(), 250 + 25 + 100);
}

TEST_F (MainTimelineLayoutTest, ARightClickBesideTheRulerOffersTheAddTrackMenuForTheMainLanes)
{
    auto& t = open (0);
    ui_test::DesktopHost host (t);
    // The answer is queued before the press, so that it is waiting when the menu asks.
    scripted->addAnswer ("Add trigger track");
    const int before = regular().getNumChildren();

    // A left press there offers nothing.
    host.press ({ 50.0f, 30.0f }, juce::ModifierKeys::leftButtonModifier);
    host.release ({ 50.0f, 30.0f });
    pump();
    EXPECT_TRUE (scripted->getRequests().empty());

    host.press ({ 50.0f, 30.0f }, juce::ModifierKeys::rightButtonModifier);
    host.release ({ 50.0f, 30.0f });
    testing_support::runMessageLoopUntil ([&] { return regular().getNumChildren() > before; }, 2000);

    ASSERT_EQ (scripted->getRequests().size(), 1u);
    EXPECT_EQ (scripted->getRequests()[0].kind, "menu");
    EXPECT_TRUE (scripted->getRequests()[0].choices.contains ("Add note track"));
    ASSERT_EQ (regular().getNumChildren(), before + 1);
    // The new lane goes to the end, so its index is the old child count.
    EXPECT_TRUE (regular().getChild (before).hasType (IDs::triggerTrackNode));
}
