#include "RulerFixture.h"
#include "support/TestSupport.h"

#include <limits>

namespace
{
bool allFinite (const std::vector<double>& values)
{
    return std::all_of (values.begin(), values.end(), [] (double v) { return std::isfinite (v); });
}

using testing_support::pump;
} // namespace

//==============================================================================
// Grid layout

TEST_F (RulerTest, TheSubdivisionIsThePowerOfTwoNearestToSixtyPixels)
{
    build();

    struct Case { float scale; double stepsPerQuarter; };
    grid().maxSeconds = 1.0e9; // so that the smallest scale is not raised to fit 24 hours

    for (auto c : { Case { 100.0f, 2.0 }, Case { 1000.0f, 16.0 }, Case { 0.001f, 1.0 / 65536 }, Case { 60.0f, 1.0 },
                    Case { 2000.0f, 32.0 }, Case { 10.0f, 0.125 } })
    {
        showView (true, 0.0, c.scale);
        EXPECT_DOUBLE_EQ (grid().stepsPerQuarter, c.stepsPerQuarter) << "scale " << c.scale;
    }
}

TEST_F (RulerTest, LinesAndLabelsFollowTheZoom)
{
    build();

    struct Case
    {
        bool secondsAxis;
        float scale;
        double spacing;                 // pixels between lines
        std::vector<juce::String> labels; // the first labels
        double labelSpacing;
    };

    const Case cases[] = {
        // 120 bpm: a quarter is 0.5 s. One beat per line, labels on bars only.
        { true, 100.0f, 50.0, { "1", "2", "3", "4" }, 200.0 },
        { true, 200.0f, 25.0, { "1", "1.2", "1.3", "1.4", "2" }, 100.0 },
        // Eighth-of-a-quarter lines, labelled every eighth note: 1.1.3 is an eighth in.
        { true, 400.0f, 25.0, { "1", "1.1.3", "1.2", "1.2.3", "1.3" }, 100.0 },
        // Two bars per line, labels every eight bars.
        { true, 10.0f, 40.0, { "1", "9", "17" }, 160.0 },
        // Musical axis: 100 pixels per 1000 ticks, a quarter is 48 pixels (the view spans
        // 9999 ticks: 1000 pixels / 0.1f pixels per tick).
        { false, 100.0f, 48.0, { "1", "2", "3" }, 192.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.secondsAxis ? "seconds " : "ticks ") + juce::String (c.scale));
        showView (c.secondsAxis, 0.0, c.scale);

        ASSERT_GE (grid().lineX.size(), 4u);
        ASSERT_EQ (grid().lineX.size(), grid().lineSeconds.size());
        EXPECT_EQ (grid().labelledX.size() + grid().unlabelledX.size(), grid().lineX.size());

        for (size_t i = 1; i < grid().lineX.size(); ++i)
            EXPECT_NEAR (grid().lineX[i] - grid().lineX[i - 1], c.spacing, 0.01) << i;

        for (size_t i = 0; i < c.labels.size(); ++i)
        {
            ASSERT_LT (i, (size_t) grid().labels.size());
            EXPECT_EQ (grid().labels[(int) i], c.labels[i]);
            EXPECT_NEAR (grid().labelledX[i], (double) i * c.labelSpacing, 0.1);
        }

        EXPECT_LE (grid().lineX.back(), 1000.0);
    }

    // The view is stored in the view node without an undo step.
    showView (true, 12.5, 100.0f);
    const auto viewNode = timelineNode.getChildWithName (IDs::gridComponentNode);
    EXPECT_DOUBLE_EQ ((double) viewNode[IDs::visibleStartSecond], 12.5);
    EXPECT_EQ ((int) viewNode[IDs::visibleStartTick], 12000);
    EXPECT_DOUBLE_EQ ((double) viewNode[IDs::timelineScale], 100.0);
    EXPECT_FALSE (undo.canUndo());
}

TEST_F (RulerTest, LinesStopAtTheNextSignaturePart)
{
    storeSignatures ({ { 0, 3, 4 }, { 3, 4, 4 } }); // 3/4 for three bars, then 4/4 from quarter 9
    build();
    showView (true, 0.0, 100.0f);

    // Quarter lines; bars of 3/4 at quarters 0, 3 and 6, the 4/4 part's bars at 9 and 13.
    const std::vector<double> expectedLabelX { 0, 150, 300, 450, 650 };
    const juce::StringArray expectedLabels { "1", "2", "3", "4", "5" };

    for (size_t i = 0; i < expectedLabelX.size(); ++i)
    {
        EXPECT_NEAR (grid().labelledX[i], expectedLabelX[i], 1e-6);
        EXPECT_EQ (grid().labels[(int) i], expectedLabels[(int) i]);
    }

    for (size_t i = 1; i < grid().lineX.size(); ++i)
        EXPECT_NEAR (grid().lineX[i] - grid().lineX[i - 1], 50.0, 1e-6) << "one line per quarter, none doubled";
}

TEST_F (RulerTest, TheViewStaysWithinTheTimeAxisAndNeverTurnsIntoNaN)
{
    build();

    // Near the end of the day the scale grows so the view ends at 24 hours.
    grid().setSize (1000, 100);
    showView (true, 86000.0, 1.0f);
    EXPECT_DOUBLE_EQ (viewEndSeconds, 86400.0);
    EXPECT_FLOAT_EQ (viewScale, 2.5f);
    EXPECT_FLOAT_EQ (grid().committedScale, 2.5f);

    // However wide the ruler, at most 1000 lines.
    grid().setSize (100000, 100);
    showView (true, 0.0, 100.0f);
    EXPECT_EQ (grid().lineX.size(), (size_t) GridComponent::maxLines);
    EXPECT_TRUE (allFinite (grid().lineX));

    // A ruler of width 0, on either axis, lays out nothing and keeps every value finite.
    for (bool secondsAxis : { true, false })
    {
        SCOPED_TRACE (secondsAxis ? "seconds" : "ticks");
        grid().setSize (0, 100);
        showView (secondsAxis, 0.0, 100.0f);
        EXPECT_TRUE (grid().lineX.empty());
        EXPECT_TRUE (std::isfinite (viewEndSeconds));
        EXPECT_TRUE (std::isfinite (viewScale));
        EXPECT_TRUE (std::isfinite (ticksToX (1000)));
        EXPECT_TRUE (std::isfinite (xToSeconds (10.0)));
    }

    // A track area of width 0 maps every position to finite values.
    timeline->setSize (200, 800);
    showView (true, 0.0, 100.0f);
    EXPECT_TRUE (std::isfinite (ticksToX (5000)));
    EXPECT_TRUE (std::isfinite (xToSeconds (50.0)));
    EXPECT_EQ (xToTicks (50), 0);
    timeline->setSize (1200, 800);

    // A damaged stored view loads as the default one.
    auto viewNode = timelineNode.getChildWithName (IDs::gridComponentNode);
    for (double bad : { std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), -5.0, 0.0 })
    {
        viewNode.setProperty (IDs::timelineScale, bad, nullptr);
        viewNode.setProperty (IDs::visibleStartSecond, bad, nullptr);
        grid().valueTreePropertyChanged (viewNode, IDs::visibleTimings);
        pump();
        EXPECT_TRUE (std::isfinite (viewScale) && viewScale > 0.0f) << bad;
        EXPECT_TRUE (std::isfinite (viewStartSeconds)) << bad;
        EXPECT_TRUE (allFinite (grid().lineX));
    }
}

TEST_F (RulerTest, AViewWithoutAStoredZoomShowsATenSecondClipAtAUsableWidth)
{
    auto& t = build();
    auto viewNode = t.timelineNode.getOrCreateChildWithName (IDs::gridComponentNode, nullptr);
    viewNode.removeProperty (IDs::timelineScale, nullptr);
    viewNode.removeProperty (IDs::visibleStartSecond, nullptr);
    viewNode.removeProperty (IDs::visibleStartTick, nullptr);

    grid().valueTreePropertyChanged (viewNode, IDs::visibleTimings);
    grid().handleUpdateNowIfNeeded(); // the view's range, from the new scale
    EXPECT_EQ (viewScale, GridComponent::defaultScale);

    // Ten seconds at 120 bpm are 9600 ticks.
    EXPECT_GE (ticksToX (9600) - ticksToX (0), 40.0f);
}

//==============================================================================
// The pointer, through the window

TEST_F (RulerTest, ASeekGoesToTheGridByTheSnapModeUnlessCtrlIsHeld)
{
    auto& t = build();
    ui_test::DesktopHost host (t);
    pump();

    struct Case { bool secondsAxis; int mode; bool ctrl; double expected; };
    const Case cases[] = {
        // The pointer at x 130: 1.3 s on the seconds axis, tick 1299 on the musical one
        // (the view spans 9999 ticks).
        { true, 0, false, 1.5 }, { true, 0, true, 1.3 }, { true, 1, false, 1.3 }, { true, 2, false, 1.3 },
        { false, 0, false, 1.5 }, { false, 0, true, 1299.0 / 960.0 }, { false, 1, false, 1299.0 / 960.0 },
        { false, 2, false, 1299.0 / 960.0 },
    };

    // Another set is viewed than played: a seek plays the viewed one.
    masterSets().appendChild (juce::ValueTree (IDs::masterSet, { { IDs::setIndex, 1 } }), nullptr);
    masterSets().setProperty (IDs::selectedSetIndex, 1, nullptr);
    settle();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.secondsAxis ? "seconds" : "ticks") + " mode " + juce::String (c.mode)
                      + (c.ctrl ? " ctrl" : ""));
        snapMode = c.mode;
        showView (c.secondsAxis, 0.0, 100.0f);
        t.setPlayHeadPositionS (7.0, true);
        playedSetIndex = 0;

        host.holdKeys (c.ctrl ? juce::ModifierKeys::ctrlModifier : 0);
        host.click (onRuler (130.0f, 75.0f));
        host.holdKeys ({});
        pump();

        EXPECT_NEAR (playhead(), c.expected, 1e-9);
        EXPECT_EQ ((int) playedSetIndex.load(), 1);
        EXPECT_EQ ((int) masterSets()[IDs::selectedSetIndex], 1);
    }

    // A click in the set band clears the bar selection and leaves the playhead.
    grid().selectionStartTick = 0;
    grid().selectionEndTick = 1920;
    const double before = playhead();
    host.click (onRuler (300.0f, 25.0f));
    EXPECT_DOUBLE_EQ (playhead(), before);
    EXPECT_EQ (grid().selectionStartTick, -1);
    EXPECT_EQ (grid().selectionEndTick, -1);

    // Dragging in the seek band follows the pointer on the grid; the played set stays.
    snapMode = 0;
    showView (true, 0.0, 100.0f);
    playedSetIndex = 0;
    host.dragFromTo (onRuler (100.0f, 75.0f), onRuler (340.0f, 80.0f));
    pump();
    EXPECT_NEAR (playhead(), 3.5, 1e-9);
    EXPECT_FALSE (grid().playheadDragging.load());

    EXPECT_FALSE (undo.canUndo()) << "seeking is no edit";
}

TEST_F (RulerTest, TheWheelAndTheSetBandZoomAndScrollWithoutAnUndoStep)
{
    auto& t = build();
    ui_test::DesktopHost host (t);
    pump();

    // Over the set band a delta of 0.1 zooms by 1.1 around the pointer.
    showView (true, 0.0, 100.0f);
    host.wheel (onRuler (500.0f, 25.0f), 0.0f, 0.1f);
    pump();
    EXPECT_NEAR (viewScale, 110.0f, 1e-3);
    EXPECT_NEAR (xToSeconds (500.0), 5.0, 1e-6) << "the time under the pointer stays";
    EXPECT_NEAR (grid().committedScale, 110.0f, 1e-3);

    // Over the seek band only with Ctrl.
    showView (true, 0.0, 100.0f);
    host.wheel (onRuler (500.0f, 75.0f), 0.0f, 0.1f);
    pump();
    EXPECT_FLOAT_EQ (viewScale, 100.0f);

    host.holdKeys (juce::ModifierKeys::ctrlModifier);
    host.wheel (onRuler (500.0f, 75.0f), 0.0f, 0.1f);
    host.holdKeys ({});
    pump();
    EXPECT_NEAR (viewScale, 110.0f, 1e-3);

    // A sideways turn scrolls: -0.1 is 30 pixels to the right.
    showView (true, 10.0, 100.0f);
    host.wheel (onRuler (500.0f, 25.0f), -0.1f, 0.0f);
    pump();
    EXPECT_NEAR (viewStartSeconds, 10.3, 1e-4);

    // Dragging 60 pixels down in the set band doubles the scale around the press.
    showView (true, 20.0, 100.0f);
    host.dragFromTo (onRuler (500.0f, 20.0f), onRuler (500.0f, 80.0f));
    pump();
    EXPECT_NEAR (viewScale, 200.0f, 1e-3);
    EXPECT_NEAR (xToSeconds (500.0), 25.0, 1e-6);
    EXPECT_NEAR (grid().committedScale, 200.0f, 1e-3);

    // Within 10 pixels vertically the drag pans only: 100 pixels right is 1 s back.
    showView (true, 20.0, 100.0f);
    host.dragFromTo (onRuler (500.0f, 20.0f), onRuler (600.0f, 28.0f));
    pump();
    EXPECT_FLOAT_EQ (viewScale, 100.0f);
    EXPECT_NEAR (viewStartSeconds, 19.0, 1e-6);

    // Musical axis: the wheel zooms around the pointer too.
    showView (false, 9600, 100.0f);
    host.wheel (onRuler (0.0f, 25.0f), 0.0f, 1.0f);
    pump();
    EXPECT_EQ (viewStartTicks, 9600);
    EXPECT_NEAR (viewScale, 200.0f, 0.5f);

    // Scrolling never passes the end of the time axis, nor the start.
    showView (true, 86400.0 - 11.0, 100.0f);
    EXPECT_FALSE (grid().scrollBy (0.1f));
    EXPECT_NEAR (viewStartSeconds, 86389.0, 1e-6);
    showView (true, 0.5, 100.0f);
    EXPECT_TRUE (grid().scrollBy (-1.0f));
    EXPECT_DOUBLE_EQ (viewStartSeconds, 0.0);

    EXPECT_FALSE (undo.canUndo()) << "zooming and scrolling are no edits";
}

TEST_F (RulerTest, SetMarkersAreDraggedAsOneUndoableEditAndNeverBelowABar)
{
    auto& t = build();
    ui_test::DesktopHost host (t);
    pump();
    auto set = masterSets().getChildWithProperty (IDs::setIndex, 0);
    set.setProperty (IDs::startTicks, 4800, nullptr);   // 5 s
    set.setProperty (IDs::durationTick, 9600, nullptr); // to 15 s
    settle();
    showView (true, 0.0, 50.0f);                       // the set spans x 250 .. 750

    // The end marker dragged to the left of the start keeps one bar.
    host.move (onRuler (750.0f, 20.0f));
    EXPECT_TRUE (grid().endHandleActive);
    host.dragFromTo (onRuler (750.0f, 20.0f), onRuler (100.0f, 20.0f));
    EXPECT_EQ ((int) set[IDs::durationTick], 1920);
    EXPECT_EQ ((int) set[IDs::startTicks], 4800);

    undo.beginNewTransaction();
    ASSERT_TRUE (undo.undo());
    EXPECT_EQ ((int) set[IDs::durationTick], 9600);

    // The start marker moves to the snapped release point; the length is the previewed one.
    host.move (onRuler (100.0f, 20.0f));
    host.move (onRuler (251.0f, 20.0f));
    EXPECT_TRUE (grid().startHandleActive);
    host.dragFromTo (onRuler (251.0f, 20.0f), onRuler (148.0f, 20.0f));
    EXPECT_EQ ((int) set[IDs::startTicks], 2880);  // 3 s, the beat nearest to x 148
    EXPECT_EQ ((int) set[IDs::durationTick], 11520); // the end stays at 15 s
}

TEST_F (RulerTest, WithNoGridLineInViewSeeksAndAutoScrollUseThePointer)
{
    auto& t = build();
    ui_test::DesktopHost host (t);
    pump();

    // Past the end of the time axis: no line lies in view. (The view is set after the
    // playhead, which would otherwise bring the view back to it.)
    t.setPlayHeadPositionS (3.0, true);
    showView (true, 86400.0, 100.0f);
    ASSERT_TRUE (grid().lineSeconds.empty());

    host.click (onRuler (130.0f, 75.0f));
    pump();
    EXPECT_DOUBLE_EQ (playhead(), 86400.0) << "the unsnapped position, held at the end of the axis";

    // Auto-scroll steps go to the edge.
    t.setPlayHeadPositionS (3.0, true);
    showView (true, 86400.0, 100.0f);
    host.move (onRuler (500.0f, 75.0f));
    host.press (onRuler (500.0f, 75.0f), juce::ModifierKeys::leftButtonModifier);
    host.press (onRuler (995.0f, 75.0f), juce::ModifierKeys::leftButtonModifier);
    pump (150);
    host.release (onRuler (995.0f, 75.0f));
    EXPECT_DOUBLE_EQ (playhead(), 86400.0);

    // The strip has nothing to go to.
    t.setPlayHeadPositionS (3.0, true);
    showView (true, 86400.0, 100.0f);
    t.bottomGrid.repaint();
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return t.bottomGrid.lineX.empty(); }))
        << "the strip is painted again, with no line";
    host.click (onStrip (130.0f));
    pump();
    EXPECT_DOUBLE_EQ (playhead(), 3.0);
}

TEST_F (RulerTest, TheRulerShowsTheViewedSetRangeAndItsMarkers)
{
    build();
    auto set = masterSets().getChildWithProperty (IDs::setIndex, 0);
    set.setProperty (IDs::color, "ff00ff00", nullptr);
    set.setProperty (IDs::startTicks, 4800, nullptr);   // 5 s
    set.setProperty (IDs::durationTick, 9600, nullptr); // to 15 s
    settle();
    showView (true, 0.0, 50.0f);                       // x 250 .. 750; lines every 25 pixels

    const auto image = ui_test::render (grid());
    const auto background = juce::Colour (0xff121212);

    EXPECT_TRUE (ui_test::colourNear (image.getPixelAt (112, 75), background));
    EXPECT_TRUE (ui_test::colourNear (image.getPixelAt (512, 75), background.overlaidWith (juce::Colour (0x3300ff00))));
    EXPECT_TRUE (ui_test::colourNear (image.getPixelAt (250, 30), juce::Colour (0xff00ff00)));
    EXPECT_TRUE (ui_test::colourNear (image.getPixelAt (749, 30), juce::Colour (0xff00ff00)));
    EXPECT_TRUE (ui_test::colourNear (image.getPixelAt (250, 75), juce::Colour (0xff00ff00)));

    // The strip shades the same range with the colour at 5/7 and half alpha.
    const auto strip = ui_test::render (timeline->bottomGrid);
    const auto band = strip.getPixelAt (112, 40);
    EXPECT_TRUE (ui_test::colourNear (strip.getPixelAt (512, 40), band.overlaidWith (juce::Colour (0x8000b600))));
}

//==============================================================================
// The signature lane on the main timeline

TEST_F (RulerTest, ASignatureEditRedrawsTheRulerAndTheLaneSnapsToTheGridBeforeTheBar)
{
    auto& t = build();
    ui_test::DesktopHost host (t);
    pump();
    showView (true, 0.0, 100.0f); // 120 bpm: one line per quarter (50 px), a 4/4 bar is 200 px
    ASSERT_NE (t.signatureTrack, nullptr);
    auto& lane = *t.signatureTrack;
    ASSERT_FALSE (lane.getBounds().isEmpty());

    // Tick 1000 lies on the second quarter's far half: the grid snaps it to the quarter
    // at 960, half-way through the bar, which stays on the bar at 0; with Ctrl held the
    // grid is bypassed and the nearest bar of tick 1000 is the one at 1920.
    ASSERT_EQ (snapTicks (1000, false, -1), 960);

    // The lane's own pointer handling, given the move directly: whatever else the
    // window does with the pointer meanwhile (hover views, exits) is not what is tested.
    for (auto [ctrl, expected] : { std::pair { false, 0 }, std::pair { true, 1920 } })
    {
        SCOPED_TRACE (ctrl ? "ctrl" : "no key");
        const juce::Point<float> at (ticksToX (1000), (float) lane.getHeight() / 2.0f);
        const auto now = juce::Time::getCurrentTime();
        lane.mouseMove (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), at,
                                          ctrl ? juce::ModifierKeys::ctrlModifier : 0,
                                          juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f,
                                          &lane, &lane, now, at, now, 0, false));
        ASSERT_TRUE (lane.hoverActive);
        EXPECT_EQ (lane.hoverTick, expected);
    }

    // The set's only part becomes 3/4: the ruler's second bar moves from 200 to 150 px.
    ASSERT_NEAR (grid().labelledX.at (1), 200.0, 1e-6);
    auto parts = timelineNode.getChildWithName (IDs::specialTracksNode).getChildWithName (IDs::signatureTrackNode)
                     .getChildWithName (IDs::contentSets).getChild (0);
    ASSERT_EQ (parts.getNumChildren(), 1);
    parts.getChild (0).setProperty (IDs::numerator, 3, &undo);
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return std::abs (grid().labelledX.at (1) - 150.0) < 1e-6; }))
        << "second bar at " << grid().labelledX.at (1);
    EXPECT_EQ (grid().labels[1], "2");
}
