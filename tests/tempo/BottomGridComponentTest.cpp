#include "RulerFixture.h"

#include "model/SharedHelpers.h"
#include "support/TestSupport.h"

namespace
{
using testing_support::pump;

/** Lets the window paint the strip (which lays out its lines as it paints). */
void waitForStripPaint (MainTimeline& t)
{
    t.bottomGrid.lineX.clear();
    t.bottomGrid.repaint();
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&t] { return ! t.bottomGrid.lineX.empty(); }));
}
} // namespace

TEST_F (RulerTest, TheStripChoosesItsStepsByFrameRateAndZoom)
{
    auto& t = build();
    auto& strip = t.bottomGrid;

    struct Case { int fps; float scale; double labelStep, lineStep; };
    const Case cases[] = {
        { 1, 100.0f, 1.0, 0.2 },                     // 80 pixels = 0.8 s
        { 0, 100.0f, 1.0, 0.333333333333 },
        { 3, 100.0f, 1.0, 0.333333333333 },
        { 2, 100.0f, 1.0, 0.333333333333 },
        { 0, 2000.0f, 0.0416666666666667, 0.0416666666666667 }, // one frame
        { 3, 1000.0f, 0.3333333333, 0.0666666666 },
        { 1, 0.01f, 7200.0, 1800.0 },                 // past every step: the last
        { 9, 100.0f, 7200.0, 1800.0 },                // no table: the previous steps stay
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.fps) + " fps index, scale " + juce::String (c.scale));
        projectSettings.setProperty (IDs::fpsType, c.fps, nullptr);
        showView (true, 0.0, c.scale);
        ui_test::render (strip);
        EXPECT_DOUBLE_EQ (strip.labelStep, c.labelStep);
        EXPECT_DOUBLE_EQ (strip.lineStep, c.lineStep);
        EXPECT_EQ (strip.lineX.size(), strip.lineSeconds.size());
        EXPECT_LE (strip.lineX.size(), (size_t) BottomGridComponent::maxLines);
    }
}

TEST_F (RulerTest, TheStripLinesAtEachFrameRate)
{
    auto& t = build();
    auto& strip = t.bottomGrid;

    struct Case { int fps; std::vector<double> firstLines; size_t count; };
    const Case cases[] = {
        // Steps of 0.333333333333 add up to just below 10 s: 31 lines.
        { 0, { 0.0, 0.333333333333, 0.666666666666, 0.999999999999 }, 31 },
        { 1, { 0.0, 0.2, 0.4, 0.6000000000000001 }, 51 },
        { 3, { 0.0, 0.333333333333, 0.666666666666, 0.999999999999 }, 31 },
        // 29.97 drop-frame: every 6 frame numbers, at 1.001 / 30 s each.
        { 2, { 0.0, 6 * 1.001 / 30, 12 * 1.001 / 30, 18 * 1.001 / 30 }, 50 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.fps) + " fps index");
        projectSettings.setProperty (IDs::fpsType, c.fps, nullptr);
        showView (true, 0.0, 100.0f);  // 10 s on 1000 pixels
        ui_test::render (strip);

        ASSERT_EQ (strip.lineSeconds.size(), c.count);
        for (size_t i = 0; i < c.firstLines.size(); ++i)
        {
            EXPECT_NEAR (strip.lineSeconds[i], c.firstLines[i], 1e-12) << i;
            EXPECT_NEAR (strip.lineX[i], c.firstLines[i] * 100.0, 1e-9) << i;
        }
    }

    // Across minute 1 in drop-frame, numbers 1800 and 1801 do not exist: the line of
    // 1800 sits on 1799, and the next is 1806 (real frame 1804).
    projectSettings.setProperty (IDs::fpsType, 2, nullptr);
    showView (true, 59.5, 100.0f);
    ui_test::render (strip);
    const auto seconds = [] (int realFrame) { return realFrame / 30.0 * 1.001; };
    const auto found = std::find_if (strip.lineSeconds.begin(), strip.lineSeconds.end(),
                                     [&] (double s) { return std::abs (s - seconds (1794)) < 1e-9; });
    ASSERT_NE (found, strip.lineSeconds.end());
    ASSERT_LT (found + 2, strip.lineSeconds.end());
    EXPECT_NEAR (*(found + 1), seconds (1799), 1e-9);
    EXPECT_NEAR (*(found + 2), seconds (1804), 1e-9);
    EXPECT_EQ (formatTimecode (seconds (1799) + 0.0001, 2, true), "00:00:59:29");

    // The musical axis places the same times through the tempo map: 1 s is tick 960.
    projectSettings.setProperty (IDs::fpsType, 1, nullptr);
    showView (false, 0.0, 100.0f);
    ui_test::render (strip);
    ASSERT_GE (strip.lineSeconds.size(), 6u);
    EXPECT_NEAR (strip.lineSeconds[5], 1.0, 1e-9);
    EXPECT_NEAR (strip.lineX[5], 960.0 / 9999.0 * 1000.0, 1e-9); // the view spans 9999 ticks
}

TEST_F (RulerTest, AClickOnTheStripGoesToTheNearestLineOrWithCtrlToThePointer)
{
    auto& t = build();
    ui_test::DesktopHost host (t);
    pump();

    struct Case { int fps; bool ctrl; double expected; };
    const Case cases[] = {
        // The pointer at x 128: 1.28 s.
        { 0, false, 4 * 0.333333333333 }, { 1, false, 1.2 }, { 2, false, 36 * 1.001 / 30 },
        { 3, false, 4 * 0.333333333333 },
        { 0, true, 1.28 }, { 1, true, 1.28 }, { 2, true, 1.28 }, { 3, true, 1.28 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.fps) + " fps index" + (c.ctrl ? " ctrl" : ""));
        projectSettings.setProperty (IDs::fpsType, c.fps, nullptr);
        showView (true, 0.0, 100.0f);
        waitForStripPaint (t);

        t.setPlayHeadPositionS (7.0, true);
        host.holdKeys (c.ctrl ? juce::ModifierKeys::ctrlModifier : 0);
        host.click (onStrip (128.0f));
        host.holdKeys ({});
        EXPECT_NEAR (playhead(), c.expected, 1e-6);
    }

    // A drag follows the pointer from line to line.
    projectSettings.setProperty (IDs::fpsType, 1, nullptr);
    waitForStripPaint (t);
    host.dragFromTo (onStrip (100.0f), onStrip (342.0f));
    EXPECT_NEAR (playhead(), 3.4, 1e-6);

    EXPECT_FALSE (undo.canUndo());
}
