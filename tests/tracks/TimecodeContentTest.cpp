#include "tracks/TimecodeTestFixture.h"

namespace
{
void settle()
{
    testing_support::runMessageLoopUntil ([] { return false; }, 30);
}
} // namespace

//==============================================================================
TEST_F (TimecodeTest, ItemFollowsItsLanesFrameRate)
{
    auto item = addItem (960, 960);

    struct Case
    {
        juce::var fpsType;
        int fpsIndex;
        bool dropFrame;
    };

    // Each case starts from the state the previous one left.
    const Case cases[] {
        { "3", 2, true },
        { 4, 3, false },
        { "7", 3, false }, // no rate: kept
        { 2, 1, false },
        { "abc", 1, false },
        { 1, 0, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.fpsType.toString());
        item->takeRestartRequest();
        setLaneProperty (IDs::fpsType, c.fpsType);
        EXPECT_EQ (item->fpsIndex.load(), c.fpsIndex);
        EXPECT_EQ (item->dropFrame.load(), c.dropFrame);
        EXPECT_TRUE (item->takeRestartRequest()) << "every change of the rate restarts the LTC";
    }
}

TEST_F (TimecodeTest, TimecodeStartIsTakenOnlyWithinADay)
{
    auto item = addItem (960, 960, 10.0);
    EXPECT_EQ (item->timecodeStartSeconds.load(), 10.0);

    struct Case
    {
        juce::var value;
        double expected;
    };

    const Case cases[] {
        { 90000.0, 10.0 },
        { 3600.0, 3600.0 },
        { -1.0, 3600.0 },
        { 86400.0, 3600.0 },
        { 86399.5, 86399.5 },
        { std::nan (""), 86399.5 },
        { "abc", 86399.5 },
        { "120.5", 120.5 },
        { 0, 0.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.value.toString());
        item->takeRestartRequest();
        item->item.setProperty (IDs::timecodeStart, c.value, nullptr);
        settle();
        EXPECT_EQ (item->timecodeStartSeconds.load(), c.expected);
        EXPECT_TRUE (item->takeRestartRequest()) << "a refused value still restarts";
    }
}

TEST_F (TimecodeTest, EditsOfTheStartRestartAndMoveTheItem)
{
    auto item = addItem (960, 960);
    item->takeRestartRequest();
    EXPECT_DOUBLE_EQ (item->getStartSeconds(), 1.0);
    EXPECT_DOUBLE_EQ (item->getDurationSeconds(), 1.0);
    EXPECT_EQ (item->getX(), 96);

    item->item.setProperty (IDs::startTicks, 1920, nullptr);
    EXPECT_TRUE (item->takeRestartRequest());
    EXPECT_DOUBLE_EQ (item->getStartSeconds(), 2.0);
    EXPECT_DOUBLE_EQ ((double) item->item.getProperty (IDs::startSeconds), 2.0);
    EXPECT_EQ (item->getX(), 192);

    item->item.setProperty (IDs::contentStart, 0.25, nullptr);
    item->item.setProperty (IDs::contentEnd, 1.5, nullptr);
    EXPECT_EQ (item->contentStartSeconds.load(), 0.25);
    EXPECT_EQ (item->getContentEndSeconds(), 1.5);
    EXPECT_FALSE (item->takeRestartRequest()) << "the trim does not move the timecode";

    item->fitDurationToMedia();
    EXPECT_EQ ((int) item->item.getProperty (IDs::durationTick), 1440) << "2 s + 1.5 s = tick 3360";
}

TEST_F (TimecodeTest, DisplayFollowsTheLocatedPlayhead)
{
    // One second from tick 960 with timecode 01:00:00:00.
    auto item = addItem (960, 960, 3600.0);

    struct Case
    {
        juce::var fpsType;
        double playhead;
        int frame;
        int rate;
    };

    const Case cases[] {
        { 2, 0.0, 90000, 25 },       // before the item: its timecode start
        { 2, 1.5, 90012, 25 },
        { 2, 5.0, 90025, 25 },       // after it: start + duration
        { 1, 1.5, 86412, 24 },
        { 4, 1.5, 108015, 30 },
        { 3, 1.5, 108015, 30 },      // 3600 s is real frame 107892, shown as 01:00:00;00 (label 108000)
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.playhead);
        setLaneProperty (IDs::fpsType, c.fpsType);
        timeline->setPlayHeadPositionS (c.playhead, true);
        EXPECT_EQ (item->displayedFrame.load(), c.frame);
        EXPECT_EQ (item->display.frameNumber.load(), c.frame);
        EXPECT_EQ (item->display.frameRate.load(), c.rate);
        EXPECT_TRUE (item->display.refreshPending.load());
    }
}

TEST_F (TimecodeTest, LocateWhileAnotherSetIsViewedLeavesTheDisplaysAlone)
{
    auto item = addItem (960, 960, 3600.0);
    timeline->setPlayHeadPositionS (1.5, true);
    const int before = item->displayedFrame.load();

    playedSetIndex = 1;
    timeline->setPlayHeadPositionS (0.0, true);
    EXPECT_EQ (item->displayedFrame.load(), before);
    playedSetIndex = 0;
}

TEST (TimecodeContentDisplay, TextOfAFrame)
{
    struct Case
    {
        int frame, rate;
        const char* text;
    };

    const Case cases[] {
        { -1, 25, "00:00:00.00" },
        { 0, 24, "00:00:00.00" },
        { 25 * 3661 + 5, 25, "01:01:01.05" },
        { 1802, 30, "00:01:00.02" },
        { 24 * 3600 * 24, 24, "00:00:00.00" }, // hours wrap at 24
        { 30 * 3600 * 23 + 30 * 59 * 60 + 30 * 59 + 29, 30, "23:59:59.29" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (TimecodeContentDisplay::formatFrame (c.frame, c.rate), c.text) << c.frame;
}

TEST_F (TimecodeTest, DisplayIsShownOnlyInItemsLargeEnoughAndRepaintsOnRefresh)
{
    timeline->setBounds (0, 0, 1200, 600);
    timeline->addToDesktop (0);
    timeline->setVisible (true);
    // Sizing the timeline laid its lanes out: the lane back where the case wants it.
    lane (timecodeTrack)->setBounds (0, 0, 1000, 100);
    // The ruler took its own range when the timeline was sized: back to 10 ticks a pixel.
    resetViewState();
    viewEndTicks = 10000;

    // 300 px wide on a lane 100 px high; then the lane 40 px high.
    auto item = addItem (960, 3000, 3600.0);
    item->updateBounds();
    ASSERT_EQ (item->getBounds(), juce::Rectangle<int> (96, 0, 300, 100));
    EXPECT_TRUE (item->display.isVisible());
    EXPECT_EQ (item->display.getBounds(), juce::Rectangle<int> (10, 25, 70, 20));

    timeline->setPlayHeadPositionS (1.0 + 61.0 / 25.0, true); // not its rate: 24 fps
    EXPECT_EQ (item->display.getText(), "01:00:02.10");
    EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return ! item->display.refreshPending.load(); }))
        << "taken at a vertical blank";
    // The blank asked for a repaint, unless a paint of the lane's (the window's first, or
    // the play head's) came before it and showed the frame already.
    EXPECT_TRUE (item->display.repaintsAsked >= 1 || item->display.getPaintedFrame() == item->display.frameNumber.load())
        << "painted " << item->display.getPaintedFrame() << ", " << item->display.repaintsAsked << " repaints asked";

    lane (timecodeTrack)->setBounds (0, 0, 1000, 40);
    EXPECT_EQ (item->getHeight(), 40);
    EXPECT_FALSE (item->display.isVisible());

    resetViewState(); // the ruler's range again: 10 ticks a pixel
    viewEndTicks = 10000;
    auto narrow = addItem (6000, 850); // 85 px
    EXPECT_EQ (narrow->getWidth(), 85);
    EXPECT_FALSE (narrow->display.isVisible());

    timeline->removeFromDesktop();
}
