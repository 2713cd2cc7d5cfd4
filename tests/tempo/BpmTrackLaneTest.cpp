#include "RulerFixture.h"
#include "TempoFixture.h"

#include "ui/DecimalInputFilter.h"
#include "tempo/BpmGrid.h"
#include "support/TestSupport.h"

namespace
{
using testing_support::pump;
} // namespace

/** The main timeline's tempo lane laid out in the window under the ruler, at
    (200, 100, 1000, 200) of the timeline, on a musical view of ticks 0..9999 (a tick
    every 0.1 px) with free snapping. Set 0 holds 120 bpm at 0, 120 bpm at 3840 and
    150 bpm at 7680: a constant stretch, a ramp, and the last point's line. */
class TempoLaneTest : public RulerTest
{
protected:
    void SetUp() override
    {
        RulerTest::SetUp();
        auto tempoNode = timelineNode.getChildWithName (IDs::specialTracksNode).getChildWithName (IDs::tempoTrackNode);
        tempoSet = contentSetOf (tempoNode, 0);

        for (auto [bpm, tick] : { std::pair { 120.0, 0.0 }, std::pair { 120.0, 3840.0 }, std::pair { 150.0, 7680.0 } })
            tempoSet.appendChild (juce::ValueTree (IDs::bpmPoint, { { IDs::bpm, bpm }, { IDs::startTicks, tick } }), nullptr);

        auto& t = build();
        lane = t.bpmTrack;
        t.pinnedTrackArea.setBounds (200, 100, 1000, 200);
        t.pinnedTrackArea.addAndMakeVisible (lane);
        lane->setBounds (0, 0, 1000, 200);

        host = std::make_unique<ui_test::DesktopHost> (t);
        snapMode = 2;
        showView (false, 0.0, 100.0f);
        pump();
        undo.clearUndoHistory();
    }

    void TearDown() override
    {
        host.reset();
        RulerTest::TearDown();
    }

    /** A point of the lane in the timeline's coordinates. */
    static juce::Point<float> onLane (float x, float y) { return { 200.0f + x, 100.0f + y }; }

    static float xOf (double ticks) { return (float) (ticks * 1000.0 / 9999.0); }
    float yOf (double bpm) const { return BpmGrid::yOf (bpm, lane->minBpm, lane->maxBpm, 200.0f); }

    juce::ValueTree pointNode (int i) { return tempoSet.getChild (i); }

    /** Paints the lane, as the window would, so that handles and insert areas exist. */
    juce::Image paintLane()
    {
        return lane->createComponentSnapshot (lane->getLocalBounds(), false);
    }

    juce::ValueTree tempoSet;
    BpmTrack* lane = nullptr;
    std::unique_ptr<ui_test::DesktopHost> host;
};

//==============================================================================
TEST_F (TempoLaneTest, TheLaneDrawsHandlesLinesAndInsertAreas)
{
    auto image = paintLane();
    const auto& points = lane->pointsBySet[0];
    ASSERT_EQ (points.size(), 3);

    // Each handle sits at its tick and tempo.
    EXPECT_NEAR (points[1]->handlePosition.x, xOf (3840), 0.01);
    EXPECT_NEAR (points[1]->handlePosition.y, yOf (120), 0.01);
    EXPECT_NEAR (points[2]->handlePosition.y, yOf (150), 0.01);
    EXPECT_TRUE (points[2]->hitPath.contains (points[2]->handlePosition));

    // Constant, ramp and last line each leave a band under the line.
    ASSERT_EQ (lane->insertAreas.size(), 3u);
    EXPECT_TRUE (lane->insertAreas[0].contains (100.0f, yOf (120) + 10.0f));
    EXPECT_FALSE (lane->insertAreas[0].contains (100.0f, yOf (120) + 25.0f));
    EXPECT_TRUE (lane->insertAreas[1].contains (xOf (5760), yOf (120.0 * std::sqrt (150.0 / 120.0)) + 20.0f));
    EXPECT_TRUE (lane->insertAreas[2].contains (990.0f, yOf (150) + 5.0f));

    // The line in its colour, the area under it shaded, the area above it not.
    const auto line = image.getPixelAt (100, juce::roundToInt (yOf (120)));
    EXPECT_GT (line.getBrightness(), 0.5f);
    EXPECT_NE (image.getPixelAt (100, 190), image.getPixelAt (100, 20));

    // Selected points turn their segments blue; two or more shade the stretch between them.
    timeline->selectedTempoPoints = { points[1], points[2] };
    image = paintLane();
    const auto handle = image.getPixelAt (juce::roundToInt (xOf (3840)), juce::roundToInt (yOf (120)));
    EXPECT_GT (handle.getBlue(), 200);
    EXPECT_LT (handle.getRed(), 100);
    timeline->selectedTempoPoints.clear();

    // A view with nothing in it draws nothing and gives no non-finite position.
    viewEndTicks = viewStartTicks;
    image = paintLane();
    for (auto* p : points)
        EXPECT_TRUE (std::isfinite (p->handlePosition.x) && std::isfinite (p->handlePosition.y));
}

TEST_F (TempoLaneTest, DraggingAPointMovesItAndWritesOneUndoableEditAtRelease)
{
    paintLane();
    const auto before = tempoSet.createCopy();
    auto* point = lane->pointsBySet[0][1];
    const double lastPointSeconds = lane->ticksToSeconds (7680, 0);

    host->move (onLane (xOf (3840), yOf (120)));
    host->press (onLane (xOf (3840), yOf (120)), juce::ModifierKeys::leftButtonModifier);
    EXPECT_TRUE (lane->dragging);
    EXPECT_TRUE (timeline->itemDragInProgress);

    host->drag (onLane (450.0f, yOf (100) + 0.2f));
    host->drag (onLane (500.0f, yOf (100) + 0.2f));
    EXPECT_EQ (point->startTicks, 4999.0) << "the object follows the pointer";
    EXPECT_EQ (point->bpm, 100.0) << "whole bpm";
    EXPECT_TRUE (lane->bpmTooltip.isVisible());
    EXPECT_EQ (lane->bpmTooltip.getText(), "100");
    EXPECT_EQ ((double) pointNode (1)[IDs::startTicks], 3840.0) << "the tree gets the result only at release";
    EXPECT_NE (lane->ticksToSeconds (7680, 0), lastPointSeconds) << "the map follows every step";

    host->release (onLane (500.0f, yOf (100)));
    EXPECT_FALSE (lane->dragging);
    EXPECT_FALSE (lane->bpmTooltip.isVisible());
    EXPECT_EQ ((double) pointNode (1)[IDs::startTicks], 4999.0);
    EXPECT_EQ ((double) pointNode (1)[IDs::bpm], 100.0);

    undo.beginNewTransaction();
    ASSERT_TRUE (undo.undo());
    settle();
    EXPECT_TRUE (tempoSet.isEquivalentTo (before));

    // The first point moves up and down only, within min + 5 .. max - 5.
    paintLane();
    host->move (onLane (0.5f, yOf (120)));
    host->press (onLane (0.5f, yOf (120)), juce::ModifierKeys::leftButtonModifier);
    host->drag (onLane (300.0f, -40.0f));
    host->release (onLane (300.0f, -40.0f));
    EXPECT_EQ ((double) pointNode (0)[IDs::startTicks], 0.0);
    EXPECT_EQ ((double) pointNode (0)[IDs::bpm], 195.0);
}

TEST_F (TempoLaneTest, HoldingTheButtonOnTheLineInsertsAPointThere)
{
    paintLane();
    const auto at = onLane (100.0f, yOf (120) + 10.0f);

    // Released before the fourth timer call: nothing.
    host->move (at);
    host->press (at, juce::ModifierKeys::leftButtonModifier);
    pump (150);
    host->release (at);
    pump (400);
    EXPECT_EQ (tempoSet.getNumChildren(), 3);

    // Held: one point at the pointer's tick (not snapped) with the line's tempo.
    snapMode = 0;
    host->press (at, juce::ModifierKeys::leftButtonModifier);
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([this] { return tempoSet.getNumChildren() == 4; }, 3000));
    host->release (at);
    const auto added = pointNode (3);
    EXPECT_EQ ((int) added[IDs::startTicks], 999);
    EXPECT_TRUE (added[IDs::startTicks].isInt());
    EXPECT_EQ ((double) added[IDs::bpm], 120.0);

    // On the ramp the tempo is the geometric blend at the tick.
    undo.beginNewTransaction();
    settle();
    paintLane();
    const auto onRamp = onLane (xOf (5760), yOf (120.0 * std::sqrt (150.0 / 120.0)) + 10.0f);
    host->move (onRamp);
    host->press (onRamp, juce::ModifierKeys::leftButtonModifier);
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([this] { return tempoSet.getNumChildren() == 5; }, 3000));
    host->release (onRamp);
    const int tick = (int) pointNode (4)[IDs::startTicks];
    EXPECT_NEAR ((double) pointNode (4)[IDs::bpm], 120.0 * std::pow (150.0 / 120.0, (tick - 3840.0) / 3840.0), 1e-9);

    undo.beginNewTransaction();
    ASSERT_TRUE (undo.undo());
    EXPECT_EQ (tempoSet.getNumChildren(), 4);
}

TEST_F (TempoLaneTest, DeletePointRemovesThePointItWasOpenedOn)
{
    paintLane();
    scripted->addAnswer ("Delete point");
    const auto p1 = onLane (xOf (3840), yOf (120));
    host->move (p1);
    host->press (p1, juce::ModifierKeys::rightButtonModifier);
    host->release (p1);
    pump();

    ASSERT_EQ (scripted->getRequests().size(), 1u);
    EXPECT_EQ (scripted->getRequests()[0].choices, juce::StringArray { "Delete point" });
    ASSERT_EQ (tempoSet.getNumChildren(), 2);
    EXPECT_EQ ((double) pointNode (1)[IDs::bpm], 150.0);

    // The point leaves before the choice arrives: nothing else goes.
    settle();
    paintLane();
    scripted->addAnswer ("Delete point");
    const auto p2 = onLane (xOf (7680), yOf (150));
    host->move (p2);
    host->press (p2, juce::ModifierKeys::rightButtonModifier);
    host->release (p2);
    tempoSet.removeChild (1, nullptr);
    tempoSet.appendChild (juce::ValueTree (IDs::bpmPoint, { { IDs::bpm, 90.0 }, { IDs::startTicks, 960.0 } }), nullptr);
    pump();
    EXPECT_EQ (tempoSet.getNumChildren(), 2) << "the choice names a point that is gone";
}

TEST_F (TempoLaneTest, TheWheelZoomsTheScaleAroundThePointer)
{
    struct Case { float y; double minBpm, maxBpm; };
    const Case cases[] = {
        { 0.0f, 70.0, 200.0 },   // at the top only the bottom moves
        { 200.0f, 60.0, 190.0 }, // at the bottom only the top
        { 100.0f, 65.0, 195.0 },
    };

    for (const auto& c : cases)
    {
        lane->minBpm = 60.0;
        lane->maxBpm = 200.0;
        // The lane's last row is y 199; the pointer there stands for the bottom.
        host->wheel (onLane (500.0f, juce::jmin (c.y, 199.0f)), 0.0f, 0.2f);
        EXPECT_NEAR (lane->minBpm, c.minBpm, 0.1) << c.y;
        EXPECT_NEAR (lane->maxBpm, c.maxBpm, 0.1) << c.y;
    }

    EXPECT_TRUE (lane->bpmGrid.isVisible());
    EXPECT_TRUE (lane->bpmRangeChanged);
    settle();
    const auto tempoNode = tempoSet.getParent().getParent();
    EXPECT_NEAR ((double) tempoNode[IDs::minBpm], lane->minBpm, 1e-9);
    EXPECT_NEAR ((double) tempoNode[IDs::maxBpm], lane->maxBpm, 1e-9);

    // Never below 0, above 400 or narrower than 20 bpm.
    for (int i = 0; i < 20; ++i)
        host->wheel (onLane (500.0f, 100.0f), 0.0f, 1.0f);
    EXPECT_GE (lane->minBpm, 0.0);
    EXPECT_LE (lane->maxBpm, 400.0);
    EXPECT_NEAR (lane->maxBpm - lane->minBpm, 20.0, 1e-9);

    EXPECT_FALSE (undo.canUndo()) << "the scale is a view setting";
}

TEST_F (TempoLaneTest, ASelectionDragMovesEverySelectedPoint)
{
    paintLane();
    auto& points = lane->pointsBySet[0];
    timeline->selectedTempoPoints = { points[1], points[2] };

    // Between the handles, away from them and from the line.
    host->dragFromTo (onLane (600.0f, 20.0f), onLane (700.0f, 20.0f), 4);
    settle();

    EXPECT_NEAR ((double) pointNode (1)[IDs::startTicks], 3840.0 + 1000.0, 1.0);
    EXPECT_NEAR ((double) pointNode (2)[IDs::startTicks], 7680.0 + 1000.0, 1.0);
    EXPECT_FALSE (lane->dragging);

    undo.beginNewTransaction();
    ASSERT_TRUE (undo.undo());
    EXPECT_EQ ((double) pointNode (1)[IDs::startTicks], 3840.0);
    EXPECT_EQ ((double) pointNode (2)[IDs::startTicks], 7680.0);
}

TEST_F (TempoLaneTest, OnATimeBasedAxisTheLaneRefusesEditing)
{
    paintLane();
    auto& points = lane->pointsBySet[0];
    timeline->selectedTempoPoints = { points[1], points[2] };
    showView (true, 0.0, 100.0f);
    paintLane();

    host->move (onLane (300.0f, 150.0f));
    EXPECT_TRUE (lane->preventEditOverlay.isVisible());

    // The overlay takes the pointer while it shows; once it has faded, a press between
    // the selected handles raises the drag flag, which the release clears again.
    lane->preventEditOverlay.setVisible (false);
    const float between = 0.5f * (points[1]->handlePosition.x + points[2]->handlePosition.x);
    host->press (onLane (between, 20.0f), juce::ModifierKeys::leftButtonModifier);
    EXPECT_TRUE (lane->dragging);
    host->release (onLane (between, 20.0f));
    EXPECT_FALSE (lane->dragging);
    EXPECT_FALSE (undo.canUndo());

    // The overlay hides itself after the pointer has been still for a second.
    host->move (onLane (300.0f, 150.0f));
    ASSERT_TRUE (lane->preventEditOverlay.isVisible());
    host->move (onLane (300.0f, -50.0f)); // the pointer leaves for the ruler
    pump();
    EXPECT_FALSE (lane->preventEditOverlay.pointerInside);
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([this] { return ! lane->preventEditOverlay.isVisible(); }, 4000));
}

//==============================================================================
TEST (TempoLaneText, TypedTemposAndTheirFilter)
{
    struct Case { juce::String typed; int kept; juce::String passes; };
    const DecimalInputFilter filter (false, 7);
    const Case cases[] = {
        { "12a.5", 0, "12.5" }, { "-3", 0, "3" }, { "12345678", 0, "123456" }, { "99", 5, "9" }, { "1", 6, "" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (filter.filter (c.typed, c.kept), c.passes) << c.typed;

    EXPECT_EQ (DecimalInputFilter (true, -1).filter ("-1.5x", 40), "-1.5");

    struct Bpm { double stored; juce::String typed; double after; juce::String shown; };
    const Bpm tempos[] = {
        { 120.0, "400", 400.0, "400.00" }, { 120.0, "400.5", 120.0, "120.00" }, { 120.0, "4.99", 120.0, "120.00" },
        { 120.0, "5", 5.0, "5.00" }, { 120.0, "120", 120.0, "120.00" }, { 120.0, "", 120.0, "120.00" },
    };

    tempo_test::ProjectTree tree;
    tempo_test::TimelineWithMaps maps (tree);

    for (const auto& c : tempos)
    {
        auto point = tempo_test::ProjectTree::makeBpmPoint (c.stored, 0.0);
        EXPECT_EQ (maps.tempo->applyTypedTempo (point, c.typed), c.shown) << c.typed;
        EXPECT_EQ ((double) point[IDs::bpm], c.after) << c.typed;
    }
}

TEST (TempoLaneText, ScaleStepsGrowWithTheRange)
{
    struct Case { double lo, hi; std::vector<int> values; };
    const Case cases[] = {
        { 60.0, 200.0, { 60, 80, 100, 120, 140, 160, 180, 200 } },
        { 0.0, 400.0, { 0, 50, 100, 150, 200, 250, 300, 350, 400 } },
        { 101.0, 119.0, { 102, 104, 106, 108, 110, 112, 114, 116, 118 } },
        { 95.0, 130.0, { 95, 100, 105, 110, 115, 120, 125, 130 } },
        { 100.0, 100.0, {} },
    };

    for (const auto& c : cases)
        EXPECT_EQ (BpmGrid::scaleValues (c.lo, c.hi), c.values) << c.lo << ".." << c.hi;
}

TEST_F (TempoLaneTest, ADoubleClickOnAHandleOpensTheTempoField)
{
    paintLane();
    const auto p1 = onLane (xOf (3840), yOf (120));
    host->move (p1);
    host->click (p1);
    host->click (p1);

    ASSERT_TRUE (testing_support::runMessageLoopUntil ([this] { return lane->bpmEditLabel.getCurrentTextEditor() != nullptr; }, 3000));
    auto* editor = lane->bpmEditLabel.getCurrentTextEditor();
    EXPECT_EQ (editor->getText(), "120.00");
    ASSERT_NE (editor->getPeer(), nullptr) << "in a call-out box of its own";

    // Typed through the box's window: the filter drops what is no number.
    editor->selectAll();
    for (auto c : juce::String ("1x35"))
        editor->getPeer()->handleKeyPress (juce::KeyPress (0, 0, c));
    EXPECT_EQ (editor->getText(), "135");
    editor->getPeer()->handleKeyPress (juce::KeyPress (juce::KeyPress::returnKey));
    pump (100);

    EXPECT_EQ ((double) pointNode (1)[IDs::bpm], 135.0);
    EXPECT_TRUE (undo.canUndo());
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([this] { return ! lane->bpmEditLabel.isShowing(); }, 3000))
        << "the box closes";
}

TEST_F (TempoLaneTest, APressInsideTheSelectedSpanCopiesTheSelectionForTheDrag)
{
    paintLane();
    auto& points = lane->pointsBySet[0];
    auto* otherLane = timeline->specialTrackRows.back().get();
    timeline->selectedTempoPoints = { points[1], points[2] };
    timeline->selectedTracks = { otherLane };

    // Outside the selected span: no copy.
    host->press (onLane (100.0f, 20.0f), juce::ModifierKeys::leftButtonModifier);
    host->release (onLane (100.0f, 20.0f));
    EXPECT_TRUE (timeline->dragStartTempoPoints.empty());
    EXPECT_TRUE (timeline->dragStartTracks.empty());

    // That press was on empty space of the track area, which cleared the selection.
    timeline->selectedTempoPoints = { points[1], points[2] };
    timeline->selectedTracks = { otherLane };

    const float between = 0.5f * (points[1]->handlePosition.x + points[2]->handlePosition.x);
    host->press (onLane (between, 20.0f), juce::ModifierKeys::leftButtonModifier);
    EXPECT_EQ (timeline->dragStartTempoPoints, (std::vector<BpmPoint*> { points[1], points[2] }));
    EXPECT_EQ (timeline->dragStartTracks, (std::vector<TimelineTrack*> { otherLane }));
    EXPECT_TRUE (timeline->dragStartItems.empty());
    host->release (onLane (between, 20.0f));
    settle();

    // A point that goes leaves the copy too: no pointer outlives its point there.
    timeline->selectedTempoPoints.clear();
    auto* goneBefore = points[2];
    ASSERT_EQ (timeline->dragStartTempoPoints.size(), 2u);
    tempoSet.removeChild (2, nullptr);
    settle();
    EXPECT_EQ (std::count (timeline->dragStartTempoPoints.begin(), timeline->dragStartTempoPoints.end(), goneBefore), 0);
    EXPECT_EQ (timeline->dragStartTempoPoints.size(), 1u);

    timeline->clearSelection();
    EXPECT_TRUE (timeline->dragStartTempoPoints.empty() && timeline->dragStartTracks.empty());
}
