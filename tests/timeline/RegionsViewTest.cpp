/*
 * Builds a whole project tree in memory, hands it to the real main component and checks the list
 * of regions it shows: where the rows sit, how they paint progress, what a click starts and how
 * they follow the tree. The tree is filled before the component is made; later changes go through
 * tree properties, the timeline or mouse clicks, and the message loop then runs before laid-out or
 * polled values are read. Transport state, position and the viewed and played set live outside the
 * fixture, so they carry over between tests unless they are put back.
 */
#include "app/MainComponent.h"
#include "process/ProcessWideState.h"
#include "model/UserFolders.h"
#include "timeline/MainTimeline.h"
#include "model/Identifiers.h"
#include "timeline/RegionsView.h"
#include "timeline/RegionsViewSubRegion.h"
#include "timeline/Timeline.h"
#include "tracks/RegionTrack.h"
#include "ui/UiTestSupport.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

using testing_support::runMessageLoopUntil;

namespace
{
using testing_support::pump;

/** A project of three sets at 120 bpm (480 ticks = 0.5 s): "Intro" (timecode 0) with
    regions A 0–1 s, B 1–2 s, C 2–3 s; "Show" (timecode 3600) with "Late" 5–6 s;
    "Empty" (timecode 7200) without regions. The real main component builds it, with
    its regions view, 500 x 600 in a window. */
class RegionsViewTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        UserFolders::createAll();
        // These keep their values from one test to the next in the same process, so they are set
        // before anything is built from the tree.
        viewedSetIndex = 0;
        playedSetIndex = 0;

        root.setProperty (IDs::projectName, "Regions", nullptr);
        root.setProperty (IDs::quelvoVersion, "1.5.1", nullptr);
        root.setProperty (IDs::quelvoMinVersion, "1.5.0", nullptr);
        root.appendChild (juce::ValueTree (IDs::projectSettings), nullptr);
        root.appendChild (juce::ValueTree (IDs::settingsNode), nullptr);

        juce::ValueTree timeline (IDs::timelineNode);
        root.appendChild (timeline, nullptr);
        juce::ValueTree sets (IDs::masterSets, { { IDs::selectedSetIndex, 0 } });
        timeline.appendChild (sets, nullptr);

        const struct { int index; const char* name; double timecode; juce::uint32 colour; } setList[] = {
            { 0, "Intro", 0.0, 0xff3366cc }, { 1, "Show", 3600.0, 0xffcc3333 }, { 2, "Empty", 7200.0, 0xff33cc33 } };

        for (const auto& s : setList)
            sets.appendChild (juce::ValueTree (IDs::masterSet, { { IDs::setIndex, s.index }, { IDs::name, s.name },
                                                                 { IDs::timecodeStart, s.timecode },
                                                                 { IDs::color, juce::Colour (s.colour).toString() } }),
                              nullptr);

        juce::ValueTree special (IDs::specialTracksNode);
        timeline.appendChild (special, nullptr);
        timeline.appendChild (juce::ValueTree (IDs::regularTracksNode), nullptr);

        juce::ValueTree tempo (IDs::tempoTrackNode);
        special.appendChild (tempo, nullptr);
        regionLane = juce::ValueTree (IDs::regionTrackNode);
        special.appendChild (regionLane, nullptr);

        // One tempo point per set at tick 0 makes a second 960 ticks long everywhere: two beats of
        // 480 ticks at half a second each.
        for (int set = 0; set < 3; ++set)
            contentSet (tempo, set).appendChild (juce::ValueTree (IDs::bpmPoint, { { IDs::bpm, 120.0 }, { IDs::startTicks, 0 } }),
                                                 nullptr);

        // Starts are in ticks from the beginning of the region's own set: C at 1920 / 960 = 2 s,
        // Late at 4800 / 960 = 5 s.
        regionA = addRegion (0, 0, "A", 0xff444488);
        addRegion (0, 960, "B", 0xff448844);
        addRegion (0, 1920, "C", 0xff884444);
        late = addRegion (1, 4800, "Late", 0xffffffff);

        const auto path = testing_support::freshFolder ("RegionsView").getChildFile ("Regions.qvp").getFullPathName();
        shell = std::make_unique<MainComponent> (root, path);
        // A fatal failure here ends the set-up and skips the test body, so view() is not called on
        // a missing view. The teardown still runs.
        ASSERT_NE (shell->regionsView, nullptr);

        // The view gets its size before the window takes it. The message loop then delivers what
        // was queued, and the flush carries out any layout still waiting, so that the tests read
        // settled bounds.
        view().setSize (500, 600);
        host = std::make_unique<ui_test::DesktopHost> (view());
        pump();
        view().flushLayout();
    }

    void TearDown() override
    {
        // State 1 is stopped and 0 is playing. A test may end while playing, so the transport is
        // stopped while the component still exists. The null check covers a set-up that failed
        // before building it.
        if (shell != nullptr)
            shell->setTransportState (1, true);

        // The window refers to a view that belongs to the shell, so it has to go first.
        host = nullptr;
        shell = nullptr;
        // The shell's delayed start-up steps (one second on) run and let go of what
        // they hold, so that nothing is left pending at exit.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1200);
        viewedSetIndex = 0;
        playedSetIndex = 0;
        positionDisplayValue = 0.0;
    }

    // Finds a lane's content for one set by its index property, not by its position among the
    // children, and creates the container and the entry when they are absent. A ValueTree is a
    // handle to shared data, so children appended to the result land in the lane itself. The tempo
    // lane and the region lane both use it.
    static juce::ValueTree contentSet (juce::ValueTree lane, int setIndex)
    {
        auto sets = lane.getOrCreateChildWithName (IDs::contentSets, nullptr);

        for (auto s : sets)
            if ((int) s[IDs::setIndex] == setIndex)
                return s;

        juce::ValueTree s (IDs::contentSet, { { IDs::setIndex, setIndex } });
        sets.appendChild (s, nullptr);
        return s;
    }

    // Every region lasts 960 ticks, one second at the fixture's tempo. The colour is stored as hex
    // text with alpha first, for example ff444488, so it has to be parsed back before use.
    juce::ValueTree addRegion (int setIndex, int start, const juce::String& name, juce::uint32 colour)
    {
        juce::ValueTree region (IDs::regionContentNode, { { IDs::name, name }, { IDs::startTicks, start },
                                                          { IDs::durationTick, 960 },
                                                          { IDs::color, juce::String::toHexString ((juce::int64) colour) } });
        contentSet (regionLane, setIndex).appendChild (region, nullptr);
        return region;
    }

    RegionsView& view() { return *shell->regionsView; }
    MainTimeline& mainTimeline() { return *shell->mainTimeline; }

    // The pointers do not own the rows. Tests hold them across layouts and changes of the viewed
    // set, so a view that rebuilt its rows at those moments would leave them dangling.
    std::vector<RegionsViewSubRegion*> rows (int setIndex) { return RegionsView::rowsOfSet (&mainTimeline(), setIndex); }

    juce::Point<float> centreOf (juce::Component& c)
    {
        // The window hosts the view, so clicks are given in the view's coordinates, while a row or
        // its button knows only its own. The conversion also takes in the viewport's offset.
        return view().getLocalArea (&c, c.getLocalBounds()).getCentre().toFloat();
    }

    // Members are destroyed in reverse order, so these trees outlive the shell and the window even
    // when the teardown has not cleared them.
    juce::ValueTree root { IDs::masterNode };
    juce::ValueTree regionLane, regionA, late;
    std::unique_ptr<MainComponent> shell;
    std::unique_ptr<ui_test::DesktopHost> host;
};
} // namespace

//==============================================================================
TEST_F (RegionsViewTest, RowsAndTitleBandsStackBySetInSetListOrder)
{
    // The buttons share the 500 px width with margins of 10: the first ends at 249, one pixel
    // stays free, and the second runs from 250 to 490.
    EXPECT_EQ (view().currentSetButton.getBounds(), juce::Rectangle<int> (10, 10, 239, 30));
    EXPECT_EQ (view().allSetsButton.getBounds(), juce::Rectangle<int> (250, 10, 240, 30));
    EXPECT_EQ (view().viewport.getBounds(), juce::Rectangle<int> (0, 45, 495, 555));
    EXPECT_TRUE (view().currentSetButton.getToggleState()) << "a new project shows the current set";

    // Current set only: the three rows of "Intro"; "Show"'s row stays hidden.
    auto intro = rows (0);
    // Fatal, because the loop below indexes three rows.
    ASSERT_EQ (intro.size(), 3u);

    // Rows are 30 px apart but 29 high, which leaves a one-pixel gap. The first starts at 40,
    // under the title band, and the third at 40 + 60 = 100.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (intro[(size_t) i]->getBounds(), juce::Rectangle<int> (10, 40 + 30 * i, 465, 29));

    EXPECT_FALSE (rows (1)[0]->isVisible());
    // The height adds up as 40 for the title band, 3 x 30 for the rows, 10 after the set and 40 at
    // the bottom.
    EXPECT_EQ (view().content.getHeight(), 180);

    // All sets, by a real click: 3 and 1 rows at 40, 70, 100 and 180; the empty set adds nothing.
    host->click (centreOf (view().allSetsButton));
    pump();
    view().flushLayout();
    // The choice is written to the project's settings as well as shown on the buttons.
    EXPECT_TRUE ((bool) root.getChildWithName (IDs::settingsNode).getChildWithName (IDs::regionViewSettings)[IDs::viewAllSets]);
    EXPECT_TRUE (view().allSetsButton.getToggleState());
    EXPECT_FALSE (view().currentSetButton.getToggleState());

    const int expectedY[] = { 40, 70, 100, 180 };
    std::vector<RegionsViewSubRegion*> all = rows (0);
    all.push_back (rows (1)[0]);

    for (size_t i = 0; i < all.size(); ++i)
    {
        SCOPED_TRACE ((int) i);
        EXPECT_TRUE (all[i]->isVisible());
        EXPECT_EQ (all[i]->getY(), expectedY[i]);
    }

    // Intro takes 40 + 90 + 10 = 140 and Show 40 + 30 + 10 = 80; the 40 at the bottom makes 260.
    EXPECT_EQ (view().content.getHeight(), 260);
    EXPECT_EQ (view().content.getWidth(), 487);

    // Title bands at 0 and 140: each set's colour bar begins 40 px below its band.
    const auto image = ui_test::render (view().content);
    // This is x 482. The rows end at 475, so the pixels sampled here are painted by the content
    // component and not by a row.
    const int barX = view().content.getWidth() - 5;
    EXPECT_TRUE (ui_test::colourNear (image.getPixelAt (barX, 45), juce::Colour (0xff3366cc)));
    EXPECT_TRUE (ui_test::colourNear (image.getPixelAt (barX, 185), juce::Colour (0xffcc3333)));
    EXPECT_EQ (image.getPixelAt (barX, 150).getAlpha(), 0) << "a title band has no bar";

    // The play buttons join up within a set: the first and last of several, a lone one.
    using B = juce::Button;
    EXPECT_EQ (intro[0]->playButton->getConnectedEdgeFlags(), B::ConnectedOnRight | B::ConnectedOnBottom);
    EXPECT_EQ (intro[1]->playButton->getConnectedEdgeFlags(), B::ConnectedOnRight | B::ConnectedOnLeft);
    EXPECT_EQ (intro[2]->playButton->getConnectedEdgeFlags(), B::ConnectedOnRight | B::ConnectedOnTop);
    EXPECT_EQ (rows (1)[0]->playButton->getConnectedEdgeFlags(), B::ConnectedOnRight);

    // "Current Set" with a viewed set without regions: an empty list.
    host->click (centreOf (view().currentSetButton));
    mainTimeline().setViewedSet (2);
    pump();
    view().flushLayout();

    // The pointers gathered earlier are still used here: the rows exist while their set is not
    // shown, and are only made invisible.
    for (auto* row : all)
        EXPECT_FALSE (row->isVisible());

    // With no set contributing, just the 40 px at the bottom remain.
    EXPECT_EQ (view().content.getHeight(), 40);
}

TEST_F (RegionsViewTest, ProgressColoursPlayingAndStoppedAndByTheSetsOrder)
{
    host->click (centreOf (view().allSetsButton));
    pump();
    view().flushLayout();

    positionDisplayValue = 1.5; // halfway through B
    pump();

    auto intro = rows (0);
    // Progress is the share of a region already passed, held between 0 and 1: A ended at 1 s, B
    // gives (1.5 - 1) / 1 = 0.5, and C starts at 2 s.
    EXPECT_FLOAT_EQ (intro[0]->progress, 1.0f);
    EXPECT_FLOAT_EQ (intro[1]->progress, 0.5f);
    EXPECT_FLOAT_EQ (intro[2]->progress, 0.0f);
    EXPECT_FLOAT_EQ (rows (1)[0]->progress, 0.0f) << "a later set is still ahead";

    const int w = intro[1]->getWidth();
    // The two sample points lie a quarter and three quarters of the way along the stretch right of
    // x 40. With a width of 465 they are x 146 and 358, well to either side of the half-way mark
    // near 252, so small changes to the edge do not matter.
    const int done = 40 + (w - 40) / 4, toGo = 40 + 3 * (w - 40) / 4;
    const juce::Colour green (0xff008000), orange (0xffc67e00), black (0xff000000);

    struct Case { int state; juce::Colour bar; };
    for (const auto& c : { Case { 0, green }, Case { 1, orange } })
    {
        SCOPED_TRACE (c.state);
        // The state is stored directly, which changes the colours without starting the engine. The
        // row reads it while painting, so rendering straight afterwards is enough.
        transportState.store (c.state);
        const auto current = ui_test::render (*intro[1]);
        EXPECT_TRUE (ui_test::colourNear (current.getPixelAt (done, 20), c.bar));
        // The part still to come keeps the hue of the current bar, moved 70 percent towards black:
        // a green of 128 becomes about 38.
        EXPECT_TRUE (ui_test::colourNear (current.getPixelAt (toGo, 20), c.bar.interpolatedWith (black, 0.7f)));
    }

    transportState.store (1);
    const auto played = ui_test::render (*intro[0]);
    // A finished region is grey along its whole length, so even the point at three quarters has
    // the grey.
    EXPECT_TRUE (ui_test::colourNear (played.getPixelAt (toGo, 20), juce::Colour (0xff282828)));

    const auto ahead = ui_test::render (*intro[2]);
    // A region still ahead paints no bar at all. Only its last pixel row, y 28 of a 29 px row,
    // carries a line, and that is compared with a wider tolerance.
    EXPECT_EQ (ahead.getPixelAt (toGo, 20).getAlpha(), 0);
    EXPECT_TRUE (ui_test::colourNear (ahead.getPixelAt (toGo, 28), juce::Colour (0xff282828), 40)) << "bottom line";

    // Viewing the later set: the earlier set's regions count as played.
    mainTimeline().setViewedSet (1);
    positionDisplayValue = 5.25;
    pump();
    EXPECT_FLOAT_EQ (intro[2]->progress, 1.0f);
    // The position now counts within Show, whose region runs from 5 to 6 s: (5.25 - 5) / 1 = 0.25.
    EXPECT_FLOAT_EQ (rows (1)[0]->progress, 0.25f);
}

TEST_F (RegionsViewTest, ClickingARegionOfAnotherSetJumpsThereAndPlays)
{
    host->click (centreOf (view().allSetsButton));
    pump();
    view().flushLayout();
    // The transport must be stopped at this point, or finding it playing after the click would
    // prove nothing.
    ASSERT_EQ (transportState.load(), 1);

    auto* row = rows (1)[0];
    ASSERT_TRUE (row->isVisible());
    host->click (centreOf (*row->playButton));
    pump();

    // The jump has to reach the viewed set, the played set and the index stored in the project
    // together; if one lagged, the display, the sound and the saved selection would disagree.
    EXPECT_EQ ((int) viewedSetIndex.load(), 1);
    EXPECT_EQ ((int) playedSetIndex.load(), 1);
    EXPECT_EQ ((int) mainTimeline().masterSets[IDs::selectedSetIndex], 1);
    EXPECT_EQ (transportState.load(), 0) << "playing";
    EXPECT_EQ (activeTransportSource.load(), &shell->engine.ownTransportSource);

    // The seek is handed over in two places, the event thread's record and the engine's pending
    // seek. Both hold seconds within the set, 4800 / 960 = 5, and not the set's timecode of 3600
    // added to it.
    const auto seek = mainTimeline().getEventThread().seek.seekRecord.load();
    EXPECT_EQ (seek.setIndex, 1u);
    EXPECT_DOUBLE_EQ (seek.seconds, 5.0) << "the region's start";
    EXPECT_DOUBLE_EQ (shell->engine.pendingSeek.pendingSeconds(), 5.0);
}

TEST_F (RegionsViewTest, RowsFollowNamesAndToneDownBrightColours)
{
    auto* lateRow = rows (1)[0];
    late.setProperty (IDs::name, "Encore", nullptr);
    // There is no pump in between: the label has to change during setProperty, through the tree's
    // own notification.
    EXPECT_EQ (lateRow->nameLabel.getText(), "Encore");

    struct Case { juce::uint32 in; float brightness; };
    // Brightness is the largest channel over 255. Bright colours are mapped to b x 0.3 + 0.35, so
    // white becomes 0.65 and 0x80 grey about 0.501. The two darker colours stay as they are: 127 /
    // 255 = 0.498 and 64 / 255 = 0.251. The line meets b at exactly 0.5, so there is no jump where
    // the two rules join.
    const Case cases[] = { { 0xffffffff, 0.65f }, { 0xff808080, 0.50196f * 0.3f + 0.35f }, { 0xff7f0000, 0.498f },
                           { 0xff404040, 0.251f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String::toHexString ((juce::int64) c.in).toStdString());
        const auto out = RegionsViewSubRegion::adjustRegionColour (juce::Colour (c.in));
        EXPECT_NEAR (out.getBrightness(), c.brightness, 0.005f);
        EXPECT_EQ (out.getAlpha(), 0xff);
    }

    // A dark colour comes back bit for bit, with no rounding from a trip through hue and
    // brightness.
    EXPECT_EQ (RegionsViewSubRegion::adjustRegionColour (juce::Colour (0xff7f0000)), juce::Colour (0xff7f0000));
    EXPECT_NEAR (lateRow->regionColour.getBrightness(), 0.65f, 0.005f) << "the white region's row";
    // The button takes the toned-down colour held by the row, not the one stored in the region.
    EXPECT_EQ (lateRow->playButton->findColour (juce::TextButton::buttonColourId), lateRow->regionColour);
}
