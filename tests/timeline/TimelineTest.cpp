#include "tempo/RulerFixture.h"

#include "tempo/BpmPoint.h"
#include "tempo/SignatureTrack.h"
#include "tracks/ItemLaneTrack.h"
#include "tracks/TimecodeContent.h"
#include "tracks/TrackStrip.h"
#include "ui/DisplayWake.h"
#include "ui/ZorSlider.h"
#include "support/TestSupport.h"

#include <set>

namespace
{
using testing_support::pump;

/** A copy without what layout and solo state write outside the undo history. */
juce::ValueTree withoutLayout (const juce::ValueTree& tree)
{
    auto copy = tree.createCopy();
    std::function<void (juce::ValueTree)> strip = [&] (juce::ValueTree node)
    {
        for (auto id : { IDs::trackY, IDs::trackEndY, IDs::trackMidY, IDs::soloInTimeline })
            node.removeProperty (id, nullptr);

        for (auto child : node)
            strip (child);
    };
    strip (copy);
    return copy;
}

juce::KeyPress arrow (bool right, bool shift = false)
{
    return juce::KeyPress (right ? juce::KeyPress::rightKey : juce::KeyPress::leftKey,
                           shift ? juce::ModifierKeys::shiftModifier : 0, 0);
}

/** A transparent component over the whole timeline: every repaint that reaches the
    screen paints it, clipped to the areas made invalid; it notes which columns and
    rows of it each paint was allowed to touch. */
struct TimelinePaintRecorder : juce::Component
{
    explicit TimelinePaintRecorder (juce::Component& timeline)
    {
        setInterceptsMouseClicks (false, false);
        setAlwaysOnTop (true);
        timeline.addAndMakeVisible (*this);
        setBounds (timeline.getLocalBounds());
    }

    void paint (juce::Graphics& g) override
    {
        ++paints;

        for (int x = 0; x < getWidth(); ++x)
            if (g.clipRegionIntersects ({ x, 0, 1, getHeight() }))
                columns.insert (x);

        for (int y = 0; y < getHeight(); ++y)
            if (g.clipRegionIntersects ({ 0, y, getWidth(), 1 }))
                rows.insert (y);
    }

    void clear() { paints = 0; columns.clear(); rows.clear(); }

    /** Whether the paints since the last clear() covered every column and row. */
    bool drewWhole() const { return (int) columns.size() == getWidth() && (int) rows.size() == getHeight(); }

    /** Pumps the message loop until a while passes without a paint. */
    void untilQuiet()
    {
        for (int i = 0; i < 50; ++i)
        {
            clear();
            pump (150);

            if (paints == 0)
                return;
        }

        FAIL() << "the window never stopped painting";
    }

    /** True when the columns drawn are those of a playhead step from x `from` to x
        `to` (each with its antialiased edges), both of them; `drawn` lists them as
        runs ("299-302 349-352"). */
    bool drewOnlyTheColumnsOf (int from, int to, juce::String& drawn) const
    {
        bool only = columns.count (from) > 0 && columns.count (to) > 0;
        drawn.clear();

        for (auto run = columns.begin(); run != columns.end();)
        {
            auto last = run;

            while (std::next (last) != columns.end() && *std::next (last) == *last + 1)
                ++last;

            drawn << *run << "-" << *last << " ";
            run = std::next (last);
        }

        for (const int column : columns)
            if (std::abs (column - from) > 3 && std::abs (column - to) > 3)
                only = false;

        return only;
    }

    int paints = 0;
    std::set<int> columns, rows;
};
} // namespace

using TimelineViewTest = RulerTest;

//==============================================================================
// Keys, through the window

TEST_F (TimelineViewTest, ShiftArrowsStepOneFrameOfTheProjectRate)
{
    auto& t = build();
    ui_test::DesktopHost host (t);
    pump();

    struct Case { int fpsType; double from; bool right; double expected; };
    const Case cases[] = {
        { 1, 1.0, true, 1.04 }, { 1, 1.0, false, 0.96 },
        { 0, 1.0, true, 1.0 + 1.0 / 24.0 }, { 2, 1.0, true, 1.0 + 1.0 / 30.0 }, { 3, 1.0, false, 1.0 - 1.0 / 30.0 },
        { 7, 1.0, true, 1.0 + 1.0 / 30.0 },
        // Just below a frame boundary counts as on it; just past it steps to the next one.
        { 1, 0.99999, true, 1.04 }, { 1, 1.01, false, 1.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("fpsType " + juce::String (c.fpsType) + " from " + juce::String (c.from));
        projectSettings.setProperty (IDs::fpsType, c.fpsType, nullptr);
        showView (true, 0.0, 100.0f);
        t.setPlayHeadPositionS (c.from, true);

        EXPECT_TRUE (host.key (arrow (c.right, true)));
        EXPECT_NEAR (playhead(), c.expected, 1e-9);
    }

    EXPECT_FALSE (host.key (juce::KeyPress ('x'))) << "other keys are left to others";
    EXPECT_FALSE (undo.canUndo()) << "moving the playhead is no edit";
}

TEST_F (TimelineViewTest, ArrowsStepFromTheNearestRulerLine)
{
    auto& t = build();
    ui_test::DesktopHost host (t);
    pump();
    snapMode = 2; // so that only the line list decides

    // 100 px per second: a line every half second.
    showView (true, 0.0, 100.0f);
    ASSERT_GE (grid().lineSeconds.size(), 20u);
    ASSERT_DOUBLE_EQ (grid().lineSeconds[2], 1.0);
    ASSERT_DOUBLE_EQ (grid().lineSeconds[3], 1.5);

    struct Case { double from; bool right; double expected; };
    const Case cases[] = {
        { 1.4, true, 2.0 },    // the step starts from the line nearest the playhead
        { 1.0, true, 1.5 },
        { 1.1, true, 1.5 },
        { 1.0, false, 0.5 },
        { 1.4, false, 1.0 },
        { 0.1, false, 0.0 },   // at the first line the view cannot scroll back: the line before
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("from " + juce::String (c.from) + (c.right ? " right" : " left"));
        showView (true, 0.0, 100.0f);
        t.setPlayHeadPositionS (c.from, true);
        EXPECT_TRUE (host.key (arrow (c.right)));
        EXPECT_NEAR (playhead(), c.expected, 1e-9);
    }

    // In grid snap mode the line is snapped again; it stays where it is.
    snapMode = 0;
    showView (false, 0.0, 100.0f);
    t.setPlayHeadPositionS (1.0, true);
    EXPECT_TRUE (host.key (arrow (true)));
    EXPECT_NEAR (playhead(), 1.5, 1e-9);

    EXPECT_FALSE (undo.canUndo());
}

TEST_F (TimelineViewTest, ArrowsAtTheLastLinesScrollTheView)
{
    auto& t = build();
    ui_test::DesktopHost host (t);
    pump();
    snapMode = 2;

    showView (true, 0.0, 100.0f);
    const double lastLine = grid().lineSeconds.back();
    t.setPlayHeadPositionS (lastLine, true);
    const double startBefore = viewStartSeconds;

    EXPECT_TRUE (host.key (arrow (true)));
    EXPECT_NEAR (viewStartSeconds, startBefore + 1.0, 1e-6) << "scrolled by 0.1 x 1000 px";
    EXPECT_NEAR (playhead(), lastLine + 0.5, 1e-9);

    // Left at the first line scrolls back.
    showView (true, 5.0, 100.0f);
    t.setPlayHeadPositionS (5.0, true);
    EXPECT_TRUE (host.key (arrow (false)));
    EXPECT_NEAR (viewStartSeconds, 4.0, 1e-6);
    EXPECT_NEAR (playhead(), 4.5, 1e-9);

    // With no line in view the key is taken and nothing moves.
    t.setPlayHeadPositionS (3.0, true);
    showView (true, 86400.0, 100.0f);
    ASSERT_TRUE (grid().lineSeconds.empty());
    EXPECT_TRUE (host.key (arrow (true)));
    EXPECT_TRUE (host.key (arrow (false)));
    EXPECT_DOUBLE_EQ (playhead(), 3.0);
}

//==============================================================================
// Delete

TEST_F (TimelineViewTest, DeleteRemovesTheSelectionAsOneUndoableEdit)
{
    auto notes = addTrackNode (IDs::noteTrackNode, "Notes");
    auto doomed = addTrackNode (IDs::triggerTrackNode, "Doomed");
    addItems (notes, 0, IDs::noteNode, 2);

    auto tempoSet = contentSetOf (timelineNode.getChildWithName (IDs::specialTracksNode).getChildWithName (IDs::tempoTrackNode), 0);
    tempoSet.appendChild (juce::ValueTree (IDs::bpmPoint, { { IDs::bpm, 90.0 }, { IDs::startTicks, 0.0 } }), nullptr);
    tempoSet.appendChild (juce::ValueTree (IDs::bpmPoint, { { IDs::bpm, 100.0 }, { IDs::startTicks, 1920.0 } }), nullptr);

    auto& t = build();
    ui_test::DesktopHost host (t);
    pump();
    undo.beginNewTransaction();
    const auto before = root.createCopy();

    auto* noteLane = dynamic_cast<ItemLaneTrack*> (lane (notes).get());
    ASSERT_NE (noteLane, nullptr);
    ASSERT_EQ (noteLane->getItemsByStart (0).size(), 2u);
    auto& points = t.bpmTrack->pointsBySet[0];
    ASSERT_EQ (points.size(), 2);

    t.selectedItems = { noteLane->getItemsByStart (0)[1].get() };
    t.selectedTracks = { lane (doomed).get(), static_cast<TimelineTrack*> (t.bpmTrack), static_cast<TimelineTrack*> (t.signatureTrack) };
    t.selectedTempoPoints = { points[0], points[1] };

    const juce::KeyPress deleteKey (juce::KeyPress::deleteKey);
    EXPECT_TRUE (host.key (deleteKey));
    settle();

    EXPECT_EQ (itemCount (notes, 0), 1);
    EXPECT_FALSE (doomed.getParent().isValid());
    EXPECT_TRUE (timelineNode.getChildWithName (IDs::specialTracksNode).getChildWithName (IDs::signatureTrackNode).isValid());
    ASSERT_EQ (tempoSet.getNumChildren(), 1) << "the first point stays";
    EXPECT_EQ ((double) tempoSet.getChild (0)[IDs::bpm], 120.0);
    EXPECT_TRUE (t.selectedItems.empty() && t.selectedTracks.empty() && t.selectedTempoPoints.empty());

    undo.beginNewTransaction();
    ASSERT_TRUE (undo.undo());
    settle();
    EXPECT_TRUE (withoutLayout (root).isEquivalentTo (withoutLayout (before))) << "one undo brings back the exact tree";
}

//==============================================================================
// Following and scrolling

TEST_F (TimelineViewTest, FollowingPagesAtTheRightEdgeThenAtNinetyPercent)
{
    auto& t = build();
    showView (true, 0.0, 100.0f); // 0..10 s over 1000 px; the playhead is at 200 + 100 px per second

    t.followEnabled = true;
    t.followPaged = false;

    t.positionSeconds = 9.9; // x 1190: not yet within 5 px of the edge
    t.followPlayhead();
    EXPECT_DOUBLE_EQ (viewStartSeconds, 0.0);

    t.positionSeconds = 9.98; // x 1198
    t.followPlayhead();
    EXPECT_NEAR (viewStartSeconds, 4.98, 1e-9) << "the playhead in the middle";
    EXPECT_TRUE (t.followPaged);

    t.positionSeconds = 13.9; // x 1092 > 90 % of 1200
    t.followPlayhead();
    EXPECT_NEAR (viewStartSeconds, 8.9, 1e-9);

    t.positionSeconds = 30.0; // beyond the right edge: the operator scrolled away
    t.followPlayhead();
    EXPECT_FALSE (t.followEnabled);
    EXPECT_FALSE (t.followPaged);
    EXPECT_NEAR (viewStartSeconds, 8.9, 1e-9);

    // Musical axis: the view moves in ticks, never before 0.
    showView (false, 0.0, 100.0f);
    t.followEnabled = true;
    t.positionSeconds = 9999.0 / 960.0 * 0.998; // within 5 px of the edge
    t.followPlayhead();
    EXPECT_NEAR (viewStartTicks, 9999 * 0.998 - 4999, 2.0);

    EXPECT_FALSE (undo.canUndo());
}

TEST_F (TimelineViewTest, ALocateOutsideTheViewBringsThePlayheadToOneFifth)
{
    auto& t = build();
    ui_test::DesktopHost host (t);
    pump();

    showView (true, 20.0, 100.0f);
    t.setPlayHeadPositionS (3.0, true);
    EXPECT_NEAR (viewStartSeconds, 1.0, 1e-9);

    t.setPlayHeadPositionS (50.0, true);
    EXPECT_NEAR (viewStartSeconds, 48.0, 1e-9);

    t.setPlayHeadPositionS (49.0, true);
    EXPECT_NEAR (viewStartSeconds, 48.0, 1e-9) << "a playhead in view leaves the view";

    t.setPlayHeadPositionS (0.5, true);
    EXPECT_DOUBLE_EQ (viewStartSeconds, 0.0) << "never before the start";

    showView (false, 9600.0, 100.0f); // ticks 9600..19599, 10 s on
    t.setPlayHeadPositionS (3.0, true);
    EXPECT_EQ (viewStartTicks, 2880 - 1999) << "a fifth of 9999 ticks, truncated";

    EXPECT_FALSE (undo.canUndo());
}

//==============================================================================
// Painting

TEST_F (TimelineViewTest, RulerLinesRunAcrossTheLanesAndThePlayheadOverThem)
{
    auto& t = build();
    showView (true, 0.0, 100.0f);
    ASSERT_FALSE (grid().labelledX.empty());
    ASSERT_FALSE (grid().unlabelledX.empty());

    juce::Image image (juce::Image::ARGB, t.getWidth(), t.getHeight(), true);
    {
        juce::Graphics g (image);
        t.paint (g);
    }

    const auto at = [&] (double x, int y) { return image.getPixelAt (juce::roundToInt (200.0 + x), y).getARGB(); };
    EXPECT_EQ (at (grid().labelledX[1], 400), 0xff1e1e1eu);
    EXPECT_EQ (at (grid().unlabelledX[0], 790), 0xff181818u);
    EXPECT_EQ (image.getPixelAt (100, 400).getARGB(), 0xff121212u);

    t.positionSeconds = 1.1;
    juce::Image over (juce::Image::ARGB, t.getWidth(), t.getHeight(), true);
    {
        juce::Graphics g (over);
        t.paintOverChildren (g);
    }
    EXPECT_DOUBLE_EQ (t.playheadX, 310.0);
    EXPECT_GT (over.getPixelAt (310, 300).getBrightness(), 0.9f);
    EXPECT_LT (over.getPixelAt (310, 790).getBrightness(), 0.5f) << "stops 25 px above the bottom";

    // A view with no width gives a finite playhead.
    viewEndSeconds = viewStartSeconds;
    EXPECT_TRUE (std::isfinite (t.getPlayheadXFor (1.0)));
}

TEST_F (TimelineViewTest, APlayheadStepRepaintsItsTwoColumnsAndAMeterOnlyItsSlider)
{
    // An audio lane, for a strip with a meter.
    regular().appendChild (juce::ValueTree (IDs::audioTrackNode, { { IDs::name, "Stems" }, { IDs::height, 100 } }), nullptr);
    auto& t = build();
    t.followEnabled = false;

    TimelinePaintRecorder recorder (t);
    ui_test::DesktopHost host (t);
    showView (true, 0.0, 100.0f); // 100 px per second from x 200
    t.positionSeconds = 1.0;
    t.updateTimeDisplay (0, 1.0); // the first frame of a view draws all of it
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return recorder.paints > 0; }));

    // Once nothing else paints any more, one step of the playhead from x 300 to x 350.
    const auto untilQuiet = [&] { recorder.untilQuiet(); };

    // A step is taken again (50 px on) when something outside the program, such as an
    // expose from the X server on a loaded machine, repainted the window meanwhile: a
    // step that repaints more than its columns does so every time.
    juce::String lastColumns;
    bool onlyItsColumns = false;

    for (int attempt = 0; attempt < 3 && ! onlyItsColumns; ++attempt)
    {
        untilQuiet();
        const int from = 300 + 50 * attempt, to = from + 50;
        t.positionSeconds = 1.5 + 0.5 * attempt;
        t.updateTimeDisplay (0, t.positionSeconds);
        ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return recorder.paints > 0; }));
        pump (100);

        onlyItsColumns = recorder.drewOnlyTheColumnsOf (from, to, lastColumns);
    }

    EXPECT_TRUE (onlyItsColumns) << "a playhead step drew the columns " << lastColumns;

    // A meter that moved: only its slider.
    auto* lane = t.tracks.empty() ? nullptr : t.tracks.front().get();
    ASSERT_NE (lane, nullptr);
    auto* strip = lane->getStrip();
    ASSERT_TRUE (strip != nullptr && strip->volumeSlider != nullptr && strip->volumeSlider->isShowing());

    // As above, the meter's step is taken again when something outside repainted meanwhile.
    const auto slider = recorder.getLocalArea (strip->volumeSlider.get(), strip->volumeSlider->getLocalBounds());
    bool onlyItsSlider = false;
    juce::String lastArea;

    for (int attempt = 0; attempt < 3 && ! onlyItsSlider; ++attempt)
    {
        untilQuiet();
        lane->levelMeter = 0.5 - 0.1 * attempt;
        lane->meterRepaintRequested = true;
        t.updateTimeDisplay (0, t.positionSeconds); // the playhead stays
        ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return recorder.paints > 0; }));
        pump (100);

        ASSERT_FALSE (recorder.columns.empty());
        const int left = *recorder.columns.begin(), right = *recorder.columns.rbegin();
        const int top = *recorder.rows.begin(), bottom = *recorder.rows.rbegin();
        lastArea = juce::String (left) + ".." + juce::String (right) + " x " + juce::String (top) + ".." + juce::String (bottom);
        onlyItsSlider = left >= slider.getX() && right < slider.getRight()
                     && top >= slider.getY() && bottom < slider.getBottom();
    }

    EXPECT_TRUE (onlyItsSlider) << "a meter step drew " << lastArea << ", its slider is " << slider.toString();
    EXPECT_FALSE (lane->meterRepaintRequested.load());
}

TEST_F (TimelineViewTest, AfterTheTimelineWasDrawnWholeTheFirstFrameRepaintsOnlyThePlayheadsColumns)
{
    // The view changes while no frame runs (laid out after the project opened, zoomed,
    // scrolled while stopped) and whatever changed it draws the timeline whole; the
    // first frame after it (the play that follows) draws only the playhead's step.
    auto& t = build();
    t.followEnabled = false;
    TimelinePaintRecorder recorder (t);
    ui_test::DesktopHost host (t);
    t.updateTimeDisplay (0, 0.0); // an earlier frame, of the view before the change

    // The new window's exposure is painted with the whole paint below, not after it.
    ASSERT_NO_FATAL_FAILURE (host.takeInDisplayEvents());
    showView (true, 0.0, 100.0f); // 100 px per second from x 200
    t.positionSeconds = 1.0;
    recorder.clear();
    t.repaint();
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return recorder.drewWhole(); }));
    recorder.untilQuiet();

    t.positionSeconds = 1.5;
    t.updateTimeDisplay (0, 1.5);
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return recorder.paints > 0; }));
    pump (100);

    juce::String lastColumns;
    const bool onlyItsColumns = recorder.drewOnlyTheColumnsOf (300, 350, lastColumns);
    EXPECT_TRUE (onlyItsColumns) << "the first frame drew the columns " << lastColumns;
}

TEST_F (TimelineViewTest, StoppedTheTimerStillShowsMovedMetersAndAStepRepaintsOnlyItsMeter)
{
    // Every kind of lane whose sound the audio callback meters.
    for (const auto& kind : { IDs::audioTrackNode, IDs::clickTrackNode, IDs::videoTrackNode })
        regular().appendChild (juce::ValueTree (kind, { { IDs::name, kind.toString() }, { IDs::height, 100 } }), nullptr);

    auto& t = build();
    ASSERT_EQ (transportState.load(), 1) << "the transport is stopped";
    ASSERT_EQ (t.tracks.size(), 3u);

    for (auto& lane : t.tracks)
    {
        SCOPED_TRACE (lane->trackNode.getType().toString());
        auto* strip = lane->getStrip();
        ASSERT_TRUE (strip != nullptr && strip->volumeSlider != nullptr && strip->isVisible() && strip->volumeSlider->isVisible());
        auto& slider = *strip->volumeSlider;
        auto& stripRepaints = ui_test::RepaintRecorder::attachTo (*strip);
        auto& sliderRepaints = ui_test::RepaintRecorder::attachTo (slider);

        // Rising after a stopped block, then decaying: each tick shows the level.
        for (const double level : { 0.5, 0.45 })
        {
            const int columnsBefore = slider.meterColumnsAt (slider.meterLevel);
            stripRepaints.areas.clear();
            sliderRepaints.areas.clear();
            lane->levelMeter = level;
            lane->meterRepaintRequested = true;

            static_cast<DisplayPoll::Client&> (t).pollDisplay();

            const auto shown = (float) std::log10 (10.0 * level + 1.0);
            EXPECT_FLOAT_EQ (slider.meterLevel, shown) << level;
            EXPECT_FALSE (lane->meterRepaintRequested.load());
            EXPECT_TRUE (stripRepaints.areas.empty()) << "the strip was repainted for a meter step";
            ASSERT_EQ (sliderRepaints.areas.size(), 1u) << level;
            EXPECT_EQ (sliderRepaints.areas.front(), slider.getMeterSpan (columnsBefore, slider.meterColumnsAt (shown)));
        }
    }
}

TEST_F (TimelineViewTest, ALocateShowsInTheTimecodeLanesHeaderTheFrameItIsAt)
{
    auto node = addTrackNode (IDs::timecodeTrackNode, "LTC");
    // 1 s to 3 s (960 ticks a second), its timecode starting at 100 s.
    contentSetOf (node, 0).appendChild (juce::ValueTree (IDs::timecodeContentNode, { { IDs::guid, juce::Uuid().toString() },
                                                                                     { IDs::startTicks, 960 },
                                                                                     { IDs::durationTick, 1920 },
                                                                                     { IDs::timecodeStart, 100.0 } }),
                                        nullptr);
    auto& t = build();
    auto lane = t.findTrack (node);
    ASSERT_NE (lane, nullptr);
    const int fps = lane->getTimecodeFpsIndex();

    struct Case
    {
        double locate;
        std::int64_t frame;
    };

    const Case cases[] {
        { 2.5, TimecodeContent::frameAtMilliseconds (fps, 101500.0) },
        { 4.0, -1 },  // after the item: nothing is sent there
        { 1.25, TimecodeContent::frameAtMilliseconds (fps, 100250.0) },
    };

    auto& strip = *lane->getStrip();
    ASSERT_TRUE (strip.isVisible());
    auto& repaints = ui_test::RepaintRecorder::attachTo (strip);

    for (const auto& c : cases)
    {
        strip.repaintPending = false;
        t.setPlayHeadPositionS (c.locate, false);
        EXPECT_EQ (lane->getTimecodeFrameCount(), (int) c.frame) << "located to " << c.locate;

        // The next display refresh repaints the running timecode, not the whole strip.
        repaints.areas.clear();
        strip.refreshForDisplay();
        EXPECT_EQ (repaints.areas, std::vector<juce::Rectangle<int>> { TrackStrip::timecodeArea }) << "located to " << c.locate;
        EXPECT_FALSE (strip.repaintPending.load());
    }
}

TEST_F (TimelineViewTest, WhilePlayingOnlyATimecodeLanesStripKeepsTheWindowsRefresh)
{
    // A strip holding the display refresh keeps the window's refresh timer waking the
    // program at the display's rate; only a timecode lane's running timecode moves
    // with the transport, raised from the event thread.
    auto notes = addTrackNode (IDs::noteTrackNode, "Notes");
    auto ltc = addTrackNode (IDs::timecodeTrackNode, "LTC");
    auto& t = build();
    ui_test::DesktopHost host (t);
    auto& noteStrip = *lane (notes)->getStrip();
    auto& timecodeStrip = *lane (ltc)->getStrip();

    const auto savedTransport = transportState.load();
    transportState = 0;
    DisplayWake::wakeAll(); // as a play does
    EXPECT_TRUE (noteStrip.isDisplayRefreshAttached());
    EXPECT_TRUE (timecodeStrip.isDisplayRefreshAttached());

    const bool noteStripLetGo = testing_support::runMessageLoopUntil ([&] { return ! noteStrip.isDisplayRefreshAttached(); }, 10000);
    EXPECT_TRUE (noteStripLetGo) << "the note lane's strip held the display refresh while playing";
    EXPECT_TRUE (timecodeStrip.isDisplayRefreshAttached()) << "the timecode lane's strip let the display refresh go while playing";

    transportState = savedTransport;
}

//==============================================================================
// Regions and the end of an item drag

TEST_F (TimelineViewTest, RegionsAreMadeFromSelectedItemsOfTheViewedSetOnly)
{
    auto notes = addTrackNode (IDs::noteTrackNode, "Notes");
    addItems (notes, 0, IDs::noteNode, 2);
    addItems (notes, 1, IDs::noteNode, 1);
    auto first = contentSetOf (notes, 0).getChild (1);
    first.setProperty (IDs::name, "Chorus", nullptr);
    first.setProperty (IDs::durationTick, 960, nullptr);
    first.setProperty (IDs::color, "ff336699", nullptr);

    auto& t = build();
    auto* lane = dynamic_cast<ItemLaneTrack*> (this->lane (notes).get());
    ASSERT_NE (lane, nullptr);
    undo.clearUndoHistory();

    t.selectedItems = { lane->getItemsByStart (0)[1].get(), lane->getItemsByStart (1)[0].get() };
    t.createRegionsFromSelection();
    EXPECT_TRUE (t.selectedItems.empty());

    const auto regionLane = timelineNode.getChildWithName (IDs::specialTracksNode).getChildWithName (IDs::regionTrackNode);
    const auto set = contentSetOf (regionLane, 0);
    ASSERT_EQ (set.getNumChildren(), 1) << "the item of set 1 gets none";
    const auto region = set.getChild (0);
    EXPECT_TRUE (region.hasType (IDs::regionContentNode));
    EXPECT_EQ (region[IDs::name].toString(), "Chorus");
    EXPECT_EQ ((int) region[IDs::startTicks], 480);
    EXPECT_EQ ((int) region[IDs::durationTick], 960);
    EXPECT_EQ (juce::Colour::fromString (region[IDs::color].toString()), juce::Colour (0xff336699));

    undo.beginNewTransaction();
    ASSERT_TRUE (undo.undo());
    EXPECT_EQ (contentSetOf (regionLane, 0).getNumChildren(), 0);
}

TEST_F (TimelineViewTest, AnItemDragEndsWithOneUndoableWriteOfTheStarts)
{
    auto notes = addTrackNode (IDs::noteTrackNode, "Notes");
    addItems (notes, 0, IDs::noteNode, 3);
    auto& t = build();
    auto* lane = dynamic_cast<ItemLaneTrack*> (this->lane (notes).get());
    ASSERT_NE (lane, nullptr);
    undo.clearUndoHistory();

    // 120 bpm: a second is 960 ticks. The items started at 480 and 960.
    t.selectedItems = { lane->getItemsByStart (0)[1].get(), lane->getItemsByStart (0)[2].get() };
    t.moveSelectionBySeconds (1.0);
    const auto set = contentSetOf (notes, 0);
    EXPECT_EQ ((int) set.getChild (1)[IDs::startTicks], 480 + 960);
    EXPECT_EQ ((int) set.getChild (2)[IDs::startTicks], 960 + 960);
    EXPECT_EQ ((int) set.getChild (0)[IDs::startTicks], 0);

    undo.beginNewTransaction();
    ASSERT_TRUE (undo.undo());
    EXPECT_EQ ((int) set.getChild (1)[IDs::startTicks], 480);

    // The live starts of a drag are written as they are.
    auto* item = lane->getItemsByStart (0)[0].get();
    t.selectedItems = { item };
    item->moveToTick (240);
    t.commitSelectionStarts();
    EXPECT_EQ ((int) set.getChild (0)[IDs::startTicks], 240);
}

TEST_F (TimelineViewTest, ReturnGoesToTheLastLocateThenToZero)
{
    Timeline plain (timelineNode, &undo, transportState);
    plain.setPlayHeadPositionS (5.0, true);
    plain.returnToStartPosition();
    EXPECT_DOUBLE_EQ (plain.positionSeconds.load(), 0.0) << "at the remembered locate: to 0";

    plain.setPlayHeadPositionS (5.0, true);
    plain.positionSeconds = 7.5; // played on
    plain.returnToStartPosition();
    EXPECT_DOUBLE_EQ (plain.positionSeconds.load(), 5.0);
}

TEST_F (TimelineViewTest, LanesSortByTheirTrackNumber)
{
    auto a = addTrackNode (IDs::noteTrackNode, "A");
    auto b = addTrackNode (IDs::noteTrackNode, "B");
    auto c = addTrackNode (IDs::noteTrackNode, "C");
    a.setProperty (IDs::trackNumber, 2.5, nullptr);
    b.setProperty (IDs::trackNumber, -1, nullptr);
    build();

    EXPECT_TRUE (compareTracksByTrackNumber (lane (b).get(), lane (c).get())) << "missing reads as 0";
    EXPECT_TRUE (compareTracksByTrackNumber (lane (c).get(), lane (a).get()));
    EXPECT_FALSE (compareTracksByTrackNumber (lane (a).get(), lane (a).get()));
}

//==============================================================================
// Sound lanes

namespace
{
/** A bare lane over an audio, click or visual media node. */
class SoundLane : public TimelineTrack
{
public:
    using TimelineTrack::TimelineTrack;
};
} // namespace

TEST_F (TimelineViewTest, SoundLanesAreNumberedInTreeOrderOnceThePostedCallRuns)
{
    // audio A, a note lane, group { click B, group { video C } }, audio D
    auto a = addTrackNode (IDs::audioTrackNode, "A");
    addTrackNode (IDs::noteTrackNode, "N");
    auto group = addTrackNode (IDs::groupTrackNode, "G");
    auto b = addTrackNode (IDs::clickTrackNode, "B", group);
    auto inner = addTrackNode (IDs::groupTrackNode, "G2", group);
    auto c = addTrackNode (IDs::videoTrackNode, "C", inner);
    auto d = addTrackNode (IDs::audioTrackNode, "D");

    Timeline t (timelineNode, &undo, transportState);
    std::map<juce::String, TimelineTrack*> lanes;

    for (auto node : { d, c, b, a })
    {
        auto lane = std::make_shared<SoundLane> (&t, node, &undo);
        lane->soundIndex = -1;
        t.tracks.push_back (lane);
        lanes[node[IDs::name].toString()] = lane.get();
        t.addToSoundTracks (lane.get());
    }

    EXPECT_EQ (lanes["A"]->soundIndex, -1) << "numbered only from the posted call";
    pump();

    EXPECT_EQ (t.soundTracks, (std::vector<TimelineTrack*> { lanes["A"], lanes["B"], lanes["C"], lanes["D"] }));

    for (auto [name, index] : { std::pair { "A", 0 }, std::pair { "B", 1 }, std::pair { "C", 2 }, std::pair { "D", 3 } })
        EXPECT_EQ (lanes[name]->soundIndex, index) << name;

    EXPECT_TRUE (compareTracksBySoundIndex (lanes["B"], lanes["C"]));
    EXPECT_FALSE (compareTracksBySoundIndex (lanes["C"], lanes["C"]));

    // D moves to the top, B's node goes; removing a lane that is not in the list still
    // renumbers the rest. B keeps its place in the list until it is removed itself.
    regular().moveChild (regular().indexOf (d), 0, nullptr);
    group.removeChild (b, nullptr);
    SoundLane stranger (&t, juce::ValueTree (IDs::audioTrackNode), &undo);
    t.removeFromSoundTracks (&stranger);
    pump();

    EXPECT_EQ (t.soundTracks.size(), 4u);
    EXPECT_EQ (lanes["D"]->soundIndex, 0);
    EXPECT_EQ (lanes["A"]->soundIndex, 1);
    EXPECT_EQ (lanes["C"]->soundIndex, 2);
    EXPECT_EQ (t.soundTracks.front(), lanes["D"]);

    t.removeFromSoundTracks (lanes["B"]);
    t.removeFromSoundTracks (lanes["B"]); // only once in the list: the second finds nothing
    pump();
    EXPECT_EQ (t.soundTracks, (std::vector<TimelineTrack*> { lanes["D"], lanes["A"], lanes["C"] }));
}

TEST_F (TimelineViewTest, ATimelineDestroyedBeforeThePostedNumberingIsLeftAlone)
{
    auto node = addTrackNode (IDs::audioTrackNode, "A");
    auto t = std::make_unique<Timeline> (timelineNode, &undo, transportState);
    auto lane = std::make_shared<SoundLane> (t.get(), node, &undo);
    lane->soundIndex = 7;
    t->tracks.push_back (lane);
    t->addToSoundTracks (lane.get());
    t->removeFromSoundTracks (lane.get());
    t->addToSoundTracks (lane.get());

    t.reset(); // the three posted calls are still queued
    pump();

    EXPECT_EQ (lane->soundIndex, 7);
}

//==============================================================================
// Position displays

TEST_F (TimelineViewTest, PositionDisplaysShowSetZeroOfTheShownTimelineOnly)
{
    auto tempoNode = timelineNode.getChildWithName (IDs::specialTracksNode).getChildWithName (IDs::tempoTrackNode);
    contentSetOf (tempoNode, 0).appendChild (juce::ValueTree (IDs::bpmPoint, { { IDs::bpm, 90.0 }, { IDs::startTicks, 0 } }), nullptr);
    contentSetOf (tempoNode, 1).appendChild (juce::ValueTree (IDs::bpmPoint, { { IDs::bpm, 60.0 }, { IDs::startTicks, 0 } }), nullptr);
    storeSignatures ({ { 0, 3, 4 } });
    auto& t = build();
    viewedSetIndex = 1; // the base displays read set 0 whatever set is viewed

    const auto sentinels = [] {
        positionDisplayValue = -1.0;
        musicalPositionDisplayValue = "-";
        tempoDisplayValue = -1.0;
        signatureDisplayValue = "-";
        playRateDisplayValue = -1.0;
    };

    activeTimelineView = 1; // the tempo editor is shown
    sentinels();
    t.updatePositionDisplays (4.0);
    EXPECT_EQ ((double) positionDisplayValue.getValue(), -1.0);
    EXPECT_EQ (musicalPositionDisplayValue.toString(), "-");
    EXPECT_EQ ((double) tempoDisplayValue.getValue(), -1.0);
    EXPECT_EQ (signatureDisplayValue.toString(), "-");
    EXPECT_EQ ((double) playRateDisplayValue.getValue(), -1.0);
    EXPECT_FALSE (timelineNode.hasProperty (IDs::positionS) && (double) timelineNode[IDs::positionS] == 4.0);

    activeTimelineView = 0;
    t.updatePositionDisplays (4.0);
    EXPECT_EQ ((double) positionDisplayValue.getValue(), 4.0);
    EXPECT_EQ ((double) t.positionValue.getValue(), 4.0);
    EXPECT_EQ ((double) timelineNode[IDs::positionS], 4.0) << "the main timeline binds the value to positionS";
    EXPECT_EQ ((double) tempoDisplayValue.getValue(), 90.0);
    EXPECT_EQ (signatureDisplayValue.toString(), "3/4");
    EXPECT_EQ (musicalPositionDisplayValue.toString(), grid().formatMusicalPosition (0, 4.0001));
    EXPECT_EQ ((double) playRateDisplayValue.getValue(), 1.0);
    viewedSetIndex = 0;
}

TEST_F (TimelineViewTest, TheBaseTimerUpdatesOnlyWhilePlayingOnTheCurrentTimeline)
{
    auto& main = build();
    Timeline plain (timelineNode, &undo, transportState);
    EXPECT_EQ (currentTimeline, &plain) << "a new timeline is the current one";

    plain.positionSeconds.store (2.0);
    positionDisplayValue = -1.0;
    const int savedState = transportState.load();

    // Stopped: nothing, however long the timer runs.
    transportState = 1;
    plain.startTimerHz (60);
    pump (100);
    EXPECT_EQ ((double) positionDisplayValue.getValue(), -1.0);

    // Playing, but another timeline is current: nothing either.
    transportState = 0;
    currentTimeline = &main;
    pump (100);
    EXPECT_EQ ((double) positionDisplayValue.getValue(), -1.0);
    EXPECT_DOUBLE_EQ (plain.positionSeconds.load(), 2.0);

    plain.stopTimer();
    transportState = savedState;
    currentTimeline = &main;
}

TEST_F (TimelineViewTest, AudioAndClickLanesJoinAndLeaveTheSoundLanes)
{
    auto click = addTrackNode (IDs::clickTrackNode, "Click");
    addTrackNode (IDs::noteTrackNode, "N");
    auto audio = addTrackNode (IDs::audioTrackNode, "Audio");
    auto& t = build();
    pump();

    ASSERT_EQ (t.soundTracks, (std::vector<TimelineTrack*> { lane (click).get(), lane (audio).get() }));
    EXPECT_EQ (lane (audio)->soundIndex, 1);

    regular().removeChild (click, nullptr);
    pump();
    ASSERT_EQ (t.soundTracks, (std::vector<TimelineTrack*> { lane (audio).get() }));
    EXPECT_EQ (lane (audio)->soundIndex, 0);
}
