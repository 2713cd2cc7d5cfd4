#include "timeline/TracksComponent.h"

#include "app/MainComponent.h"
#include "tempo/RulerFixture.h"
#include "tracks/ContentGui.h"
#include "tracks/ItemLaneTrack.h"
#include "tracks/TrackStrip.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace
{
using testing_support::pump;

/** Runs the message loop until the area's deferred lasso update has run (at most 5 s):
    on a loaded machine the update's timer can fire well after its delay. */
void settleLasso (const TracksComponent& area)
{
    for (int i = 0; i < 500 && area.lassoUpdatePending; ++i)
        pump (10);
}
} // namespace

//==============================================================================
/**
    A main timeline (1200 x 800, header 200) in a real window: the top area holds the
    tempo (200 px), signature (50 px) and region (50 px) lanes; the main area two note
    lanes "N" and "M" of 100 px. The view shows ticks from 0 at 10 ticks per pixel, so
    tick t lies at x t / 10 of a track area.
*/
class TrackAreaTest : public RulerTest
{
protected:
    void SetUp() override
    {
        RulerTest::SetUp();
        savedHover = hoveredContentGui;
        noteLane = addTrackNode (IDs::noteTrackNode, "N");
        otherLane = addTrackNode (IDs::noteTrackNode, "M");
    }

    void TearDown() override
    {
        host.reset();
        RulerTest::TearDown();
        // A deferred lasso update still pending runs (and finds its area gone), so that
        // nothing it holds is left at exit.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (450); // the lasso update waits 100 ms
        EXPECT_EQ (hoveredContentGui, nullptr) << "the hover view goes with its item";
        middleDragActive = false;
    }

    MainTimeline& open()
    {
        auto& t = build();
        t.setSize (1200, 800);
        host = std::make_unique<ui_test::DesktopHost> (t);
        showView (false, 0.0, 100.0f);
        pump();
        return t;
    }

    /** Adds a note node to set 0 of a lane; its object once the lane took it. */
    TriggerNoteBase* addNote (juce::ValueTree laneNode, int start, int duration, juce::NamedValueSet extra = {})
    {
        juce::ValueTree note (IDs::noteNode, { { IDs::guid, juce::Uuid().toString() }, { IDs::startTicks, start },
                                               { IDs::durationTick, duration }, { IDs::name, "n" + juce::String (start) } });

        for (const auto& p : extra)
            note.setProperty (p.name, p.value, nullptr);

        contentSetOf (laneNode, 0).appendChild (note, nullptr);
        auto& l = laneOf (laneNode);
        l.handleUpdateNowIfNeeded();

        for (auto& item : l.getItemsByStart (0))
            if (item->item == note)
                return item.get();

        ADD_FAILURE() << "no object for the note";
        return nullptr;
    }

    ItemLaneTrack& laneOf (const juce::ValueTree& node) { return dynamic_cast<ItemLaneTrack&> (*lane (node)); }

    /** A point of a track area in the timeline's (the window's) coordinates. */
    juce::Point<float> on (TracksComponent& area, float x, float y)
    {
        return timeline->getLocalPoint (&area, juce::Point<float> (x, y));
    }

    juce::Point<float> onMain (float x, float y) { return on (timeline->regularTrackArea, x, y); }
    juce::Point<float> onTop (float x, float y) { return on (timeline->pinnedTrackArea, x, y); }

    ContentBase* hoveredModel() const { return hoveredContentGui != nullptr ? hoveredContentGui->getModel() : nullptr; }

    std::vector<ContentBase*> selection() const
    {
        auto s = timeline->selectedItems;
        std::sort (s.begin(), s.end());
        return s;
    }

    static std::vector<ContentBase*> sorted (std::vector<ContentBase*> s)
    {
        std::sort (s.begin(), s.end());
        return s;
    }

    /** Runs the loop until the main area's scheduled lasso update has run. */
    void waitForLassoUpdate()
    {
        EXPECT_TRUE (testing_support::runMessageLoopUntil ([this] { return ! timeline->regularTrackArea.lassoUpdatePending; }, 3000));
    }

    /** Moves the pointer in a few steps, so the window sees every component it crosses. */
    void moveTo (juce::Point<float> p) { host->move (p); }

    juce::ValueTree noteLane, otherLane;
    std::unique_ptr<ui_test::DesktopHost> host;
    ContentGui* savedHover = nullptr;
};

//==============================================================================
// Layout

TEST_F (TrackAreaTest, BothAreasLieInTheirViewportsBesideTheirHeaderColumns)
{
    auto& t = open();

    // Special rows 200 + 50 + 50 = 300 px (below the limit (800 - 200) x 0.7 = 420).
    EXPECT_EQ (t.pinnedViewport.getBounds(), juce::Rectangle<int> (0, 100, 1200, 300));
    EXPECT_EQ (t.pinnedTrackArea.getBounds(), juce::Rectangle<int> (200, 0, 1000, 300));
    ASSERT_NE (t.specialHeaderColumn, nullptr);
    EXPECT_EQ (t.specialHeaderColumn->getBounds(), juce::Rectangle<int> (0, 0, 200, 300));
    EXPECT_EQ (t.specialHeaderColumn->getParentComponent(), &t.pinnedHolder);
    EXPECT_EQ (t.bpmTrack->getBounds(), juce::Rectangle<int> (0, 0, 1000, 200));
    EXPECT_EQ (t.bpmTrack->getParentComponent(), &t.pinnedTrackArea);

    // Regular viewport below the shown special rows + 25, ending at H - 75.
    EXPECT_EQ (t.regularViewport.getBounds(), juce::Rectangle<int> (0, 425, 1200, 300));
    // Two rows of 100 + 200 px of drop zone; a scroll range of 100 below 251 px.
    EXPECT_EQ (t.regularTrackArea.getBounds(), juce::Rectangle<int> (200, 0, 1000, 400));
    EXPECT_EQ (t.regularHolder.getHeight(), 250);
    EXPECT_EQ (lane (noteLane)->getBounds(), juce::Rectangle<int> (0, 0, 1000, 100));
    EXPECT_EQ (lane (otherLane)->getBounds(), juce::Rectangle<int> (0, 100, 1000, 100));
    EXPECT_EQ (t.regularTrackArea.trackList.size(), 2u);
    EXPECT_EQ (t.pinnedTrackArea.trackList.size(), 3u);

    // The three special rows as one block: first, middle, last.
    EXPECT_EQ (t.bpmTrack->strip->blockPosition, 0);
    EXPECT_EQ (t.regionTrack->strip->blockPosition, 1);

    // Only the tempo row shown: the only row of its block; the main area moves up.
    timelineNode.setProperty (IDs::signatureTrackVisible, false, nullptr);
    timelineNode.setProperty (IDs::regionTrackVisible, false, nullptr);
    pump();
    EXPECT_EQ (t.bpmTrack->strip->blockPosition, 3);
    EXPECT_EQ (t.regularViewport.getY(), 200 + 25 + 100);

    // Special rows higher than the limit are shown only that high and scroll.
    timelineNode.setProperty (IDs::signatureTrackVisible, true, nullptr);
    timelineNode.setProperty (IDs::regionTrackVisible, true, nullptr);
    pump();
    t.setSize (1000, 600);
    EXPECT_EQ (t.pinnedViewport.getHeight(), (600 - 200) * 7 / 10);
    EXPECT_EQ (t.regularViewport.getBounds(), juce::Rectangle<int> (0, 280 + 25 + 100, 1000, 600 - 305 - 175));
}

//==============================================================================
// Hover views

TEST_F (TrackAreaTest, HoverZonesFollowTheLanesDurationMode)
{
    struct Case
    {
        const char* what;
        int mode;                     // the lane's `contentDurationType`: 1 Duration, 2 Go
        int start, duration;
        float x, y;                   // in the main area
        bool covered;
    };

    const Case cases[] {
        { "a 1 px note is grabbable 20 px wide", 1, 1000, 10, 119.0f, 50.0f, true },
        { "and no wider", 1, 1000, 10, 121.0f, 50.0f, false },
        { "a long note over its whole length", 1, 1000, 3000, 390.0f, 90.0f, true },
        { "not before its start", 1, 1000, 3000, 99.0f, 50.0f, false },
        { "a Go label zone in the top 30 px", 2, 1000, 1, 115.0f, 20.0f, true },
        { "below it only the 5 px strip", 2, 1000, 1, 115.0f, 60.0f, false },
        { "which still counts", 2, 1000, 1, 103.0f, 60.0f, true },
    };

    noteLane.setProperty (IDs::contentDurationType, 1, nullptr);
    auto& t = open();
    juce::ignoreUnused (t);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        noteLane.setProperty (IDs::contentDurationType, c.mode, nullptr);
        contentSetOf (noteLane, 0).removeAllChildren (nullptr);
        laneOf (noteLane).handleUpdateNowIfNeeded();
        auto* note = addNote (noteLane, c.start, c.duration);
        pump();

        moveTo (onMain (600.0f, 250.0f)); // off every lane
        moveTo (onMain (c.x, c.y));
        EXPECT_EQ (hoveredModel() == note, c.covered);

        if (c.covered)
        {
            ASSERT_NE (hoveredContentGui, nullptr);
            EXPECT_NE (dynamic_cast<NoteContent*> (hoveredContentGui), nullptr);
            EXPECT_EQ (hoveredContentGui->getParentComponent(), &timeline->regularTrackArea);
            EXPECT_EQ (hoveredContentGui->getX(), c.start / 10);
            EXPECT_EQ (note->view, hoveredContentGui);
        }
    }
}

TEST_F (TrackAreaTest, TheLaterOfTwoOverlappingNotesWinsAndItsViewStaysUnderThePointer)
{
    auto& t = open();
    auto* early = addNote (noteLane, 1000, 3000);
    auto* late = addNote (noteLane, 2000, 3000);
    pump();

    moveTo (onMain (150.0f, 50.0f));
    EXPECT_EQ (hoveredModel(), early);
    moveTo (onMain (250.0f, 50.0f));
    EXPECT_EQ (hoveredModel(), early) << "a view stays while its item is under the pointer";

    moveTo (onMain (700.0f, 50.0f));
    moveTo (onMain (250.0f, 50.0f));
    ASSERT_EQ (hoveredModel(), late);
    EXPECT_EQ (early->view, nullptr) << "the previous view went";
    auto* view = hoveredContentGui;
    EXPECT_EQ (view->getBounds(), juce::Rectangle<int> (200, 0, 300, 100));

    // The pointer now moves over the view itself: the view stays.
    moveTo (onMain (260.0f, 60.0f));
    moveTo (onMain (480.0f, 99.0f));
    EXPECT_EQ (hoveredContentGui, view);
    EXPECT_EQ (t.regularTrackArea.getComponentAt (juce::Point<int> (480, 99)), view);

    // Off the note onto empty space: gone.
    moveTo (onMain (700.0f, 50.0f));
    EXPECT_EQ (hoveredContentGui, nullptr);
    EXPECT_EQ (late->view, nullptr);

    // Leaving the area from over a note takes the view away too.
    moveTo (onMain (250.0f, 50.0f));
    ASSERT_NE (hoveredContentGui, nullptr);
    moveTo (onTop (250.0f, 250.0f));
    EXPECT_EQ (hoveredContentGui, nullptr);

    // An item going away takes its view with it.
    moveTo (onMain (250.0f, 50.0f));
    ASSERT_EQ (hoveredModel(), late);
    contentSetOf (noteLane, 0).removeChild (late->item, nullptr);
    laneOf (noteLane).handleUpdateNowIfNeeded();
    laneOf (noteLane).removedItems.clear();
    purgeExpiredContent();
    EXPECT_EQ (hoveredContentGui, nullptr);
}

TEST_F (TrackAreaTest, APinnedLanesNotesGetViewsOnlyInTheTopArea)
{
    otherLane.setProperty (IDs::pinToTop, true, nullptr);
    auto& t = open();
    auto* pinnedNote = addNote (otherLane, 1000, 2000);
    pump();

    ASSERT_EQ (lane (otherLane)->getParentComponent(), &t.pinnedTrackArea);
    const auto laneTop = (float) lane (otherLane)->getY();
    moveTo (onTop (150.0f, laneTop + 50.0f));
    ASSERT_EQ (hoveredModel(), pinnedNote);
    EXPECT_EQ (hoveredContentGui->getParentComponent(), &t.pinnedTrackArea);

    // In the main area the pinned lane is no row: its notes are nowhere there.
    moveTo (onMain (150.0f, 50.0f));
    EXPECT_EQ (hoveredContentGui, nullptr);
    EXPECT_EQ (lane (noteLane)->getY(), 0) << "the pinned lane takes no row in the main area";
}

//==============================================================================
// Press rules

TEST_F (TrackAreaTest, PressesSelectAddRemoveOrKeepAsTheModifiersSay)
{
    auto& t = open();
    auto* a = addNote (noteLane, 1000, 1000);
    auto* b = addNote (noteLane, 3000, 1000);
    auto* c = addNote (noteLane, 5000, 1000);
    pump();

    const auto onA = onMain (150.0f, 50.0f), onC = onMain (550.0f, 50.0f), empty = onMain (800.0f, 50.0f);
    const auto ctrl = juce::ModifierKeys::ctrlModifier, shift = juce::ModifierKeys::shiftModifier;
    const auto left = juce::ModifierKeys::leftButtonModifier, right = juce::ModifierKeys::rightButtonModifier;

    struct Case
    {
        const char* what;
        std::vector<ContentBase*> before;
        juce::Point<float> at;
        int keys;
        int button;
        std::vector<ContentBase*> after;
    };

    const Case cases[] {
        { "plain on an unselected note selects only it", { b, c }, onA, 0, left, { a } },
        { "plain on a selected note keeps the selection", { a, b }, onA, 0, left, { a, b } },
        { "Ctrl adds an unselected note", { a, b }, onC, ctrl, left, { a, b, c } },
        { "Ctrl removes a selected note", { a, b }, onA, ctrl, left, { b } },
        { "Ctrl with the right button changes nothing", { a, b }, onC, ctrl, right, { a, b } },
        { "right button alone on an unselected note selects it", { a, b }, onC, 0, right, { c } },
        { "Shift on a selected note leaves only it", { a, b }, onA, shift, left, { a } },
        { "plain on empty space clears", { a, b }, empty, 0, left, {} },
        { "Ctrl on empty space keeps", { a, b }, empty, ctrl, left, { a, b } },
    };

    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.what);
        host->letTimePass (1000); // each case is a single click, never the second of a double-click
        t.selectedItems = sorted (k.before);
        host->holdKeys (juce::ModifierKeys (k.keys));
        moveTo (empty);
        host->click (k.at, juce::ModifierKeys (k.button));
        host->holdKeys ({});
        EXPECT_EQ (selection(), sorted (k.after));
        pump();
        EXPECT_TRUE (std::is_sorted (t.selectedItems.begin(), t.selectedItems.end())) << "the release re-sorts";
    }

    // Ctrl keeps the selection held at the press as the drag-start copy.
    t.selectedItems = sorted ({ a, b });
    host->holdKeys (ctrl);
    host->click (onC);
    host->holdKeys ({});
    EXPECT_EQ (sorted (t.dragStartItems), sorted ({ a, b }));
}

TEST_F (TrackAreaTest, APressBetweenSelectedTempoPointsOnlyTakesTheDragCopies)
{
    auto tempoSet = contentSetOf (timelineNode.getChildWithName (IDs::specialTracksNode).getChildWithName (IDs::tempoTrackNode), 0);

    for (double tick : { 0.0, 2000.0, 6000.0 })
        tempoSet.appendChild (juce::ValueTree (IDs::bpmPoint, { { IDs::bpm, 120.0 }, { IDs::startTicks, tick } }), nullptr);

    auto& t = open();
    auto* a = addNote (noteLane, 1000, 1000);
    pump();
    auto& points = t.bpmTrack->pointsBySet[0];
    ASSERT_EQ (points.size(), 3);

    t.selectedItems = { a };
    t.selectedTempoPoints = { points[1], points[2] };
    const int refreshes = timeline->trackInfoRefreshRequests;
    host->click (onTop (400.0f, 190.0f));
    EXPECT_EQ (t.selectedItems, std::vector<ContentBase*> ({ a }));
    EXPECT_EQ (t.dragStartItems, std::vector<ContentBase*> ({ a }));
    EXPECT_EQ (t.dragStartTempoPoints.size(), 2u);
    EXPECT_EQ (timeline->trackInfoRefreshRequests, refreshes) << "the grab asks the inspector for nothing";

    // Outside the points' range the press clears as usual, and the inspector is asked.
    host->click (onTop (100.0f, 190.0f));
    EXPECT_TRUE (t.selectedItems.empty());
    EXPECT_GT (timeline->trackInfoRefreshRequests, refreshes);
}

//==============================================================================
// Lasso

TEST_F (TrackAreaTest, ALassoReleasedBeforeItsFirstUpdateSelectsAndShowsNothing)
{
    auto& t = open();
    addNote (noteLane, 1000, 1000);
    addNote (otherLane, 3000, 1000);
    pump();

    host->dragFromTo (onMain (50.0f, 30.0f), onMain (600.0f, 180.0f));
    EXPECT_TRUE (t.regularTrackArea.lassoUpdatePending);
    EXPECT_FALSE (t.regularTrackArea.lassoVisible);
    // The scheduled update runs (however late a loaded machine fires its timer) and
    // only ends the gesture.
    waitForLassoUpdate();
    EXPECT_TRUE (t.selectedItems.empty());
    EXPECT_FALSE (t.regularTrackArea.lassoVisible);
    EXPECT_FALSE (t.regularTrackArea.lassoUpdatePending);
    EXPECT_FALSE (t.regularTrackArea.lassoUpdateCancelled);
}

TEST_F (TrackAreaTest, LassoUpdatesStartAgainFromThePressAndNeverAddTwice)
{
    auto& t = open();
    auto* a = addNote (noteLane, 1000, 1000);
    auto* b = addNote (otherLane, 3000, 1000);
    auto* c = addNote (noteLane, 7000, 1000);
    pump();

    // Ctrl at the press: the lasso adds to what was selected then.
    t.selectedItems = { c };
    host->holdKeys (juce::ModifierKeys::ctrlModifier);
    moveTo (onMain (50.0f, 30.0f));
    host->press (onMain (50.0f, 30.0f), juce::ModifierKeys::leftButtonModifier);
    host->holdKeys ({});
    host->drag (onMain (250.0f, 150.0f));
    settleLasso (t.regularTrackArea);
    EXPECT_TRUE (t.regularTrackArea.lassoVisible);
    EXPECT_EQ (selection(), sorted ({ a, c }));

    // Wider: b joins; narrower again: b leaves. Nothing is ever held twice.
    for (float x : { 450.0f, 460.0f, 250.0f, 470.0f })
    {
        host->drag (onMain (x, 150.0f));
        settleLasso (t.regularTrackArea);
        EXPECT_EQ (selection(), x > 400.0f ? sorted ({ a, b, c }) : sorted ({ a, c })) << x;
    }

    // The rectangle is drawn over the rows in translucent blue, clipped to the area.
    const auto image = ui_test::render (t.regularTrackArea);
    const auto inside = image.getPixelAt (300, 80), outside = image.getPixelAt (600, 80);
    EXPECT_GT (inside.getBlue(), inside.getRed() + 60) << inside.toDisplayString (true);
    EXPECT_LT (outside.getBlue(), outside.getRed() + 20) << outside.toDisplayString (true);

    host->release (onMain (470.0f, 150.0f));
    EXPECT_FALSE (t.regularTrackArea.lassoVisible);
    EXPECT_EQ (selection(), sorted ({ a, b, c }));

    // A plain lasso replaces the selection.
    host->dragFromTo (onMain (50.0f, 30.0f), onMain (250.0f, 60.0f));
    EXPECT_TRUE (t.selectedItems.empty()) << "the press on empty space cleared it";
    pump (150);
    host->move (onMain (50.0f, 30.0f));
    host->press (onMain (50.0f, 30.0f), juce::ModifierKeys::leftButtonModifier);
    host->drag (onMain (250.0f, 60.0f));
    settleLasso (t.regularTrackArea);
    EXPECT_EQ (selection(), std::vector<ContentBase*> ({ a }));
    host->release (onMain (250.0f, 60.0f));
}

TEST_F (TrackAreaTest, ATopAreaLassoTakesTempoPointsOnlyInMusicalTime)
{
    auto tempoSet = contentSetOf (timelineNode.getChildWithName (IDs::specialTracksNode).getChildWithName (IDs::tempoTrackNode), 0);

    for (auto [tick, bpm] : { std::pair { 0.0, 120.0 }, std::pair { 2000.0, 140.0 }, std::pair { 4000.0, 100.0 },
                              std::pair { 6000.0, 160.0 } })
        tempoSet.appendChild (juce::ValueTree (IDs::bpmPoint, { { IDs::bpm, bpm }, { IDs::startTicks, tick } }), nullptr);

    auto& t = open();
    auto& points = t.bpmTrack->pointsBySet[0];
    ASSERT_EQ (points.size(), 4);
    ui_test::render (*t.bpmTrack); // the handles are placed where they are drawn

    // Two narrow lassos over the points at 2000 and 6000 together (Ctrl keeps the first).
    const auto lassoOver = [&] (int index, bool ctrl)
    {
        const auto c = points[index]->handlePosition;
        host->holdKeys (ctrl ? juce::ModifierKeys (juce::ModifierKeys::ctrlModifier) : juce::ModifierKeys());
        host->move (onTop (c.x - 8.0f, c.y - 8.0f));
        host->press (onTop (c.x - 8.0f, c.y - 8.0f), juce::ModifierKeys::leftButtonModifier);
        host->drag (onTop (c.x + 8.0f, c.y + 8.0f), ctrl ? juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::leftButtonModifier
                                                         : juce::ModifierKeys::leftButtonModifier);
        settleLasso (t.pinnedTrackArea);
        host->release (onTop (c.x + 8.0f, c.y + 8.0f));
        host->holdKeys ({});
    };

    lassoOver (1, false);
    EXPECT_EQ (t.selectedTempoPoints, std::vector<BpmPoint*> ({ points[1] }));
    lassoOver (3, true);
    EXPECT_EQ (t.selectedTempoPoints, std::vector<BpmPoint*> ({ points[1], points[2], points[3] }))
        << "every point between the first and the last joins";

    // On a time-based axis the same lasso takes none.
    t.selectedTempoPoints.clear();
    showView (true, 0.0, 100.0f);
    ui_test::render (*t.bpmTrack);
    lassoOver (1, false);
    EXPECT_TRUE (t.selectedTempoPoints.empty());
}

TEST_F (TrackAreaTest, ALassoAtTheViewportsEdgeScrollsTheRows)
{
    for (int i = 0; i < 6; ++i)
        addTrackNode (IDs::noteTrackNode, "more " + juce::String (i));

    auto& t = open();
    ASSERT_GT (t.regularHolder.getHeight(), t.regularViewport.getHeight());
    EXPECT_EQ (t.regularViewport.getViewPositionY(), 0);

    const auto bottom = (float) t.regularViewport.getHeight() - 3.0f;
    host->move (onMain (50.0f, 30.0f));
    host->press (onMain (50.0f, 30.0f), juce::ModifierKeys::leftButtonModifier);
    host->drag (onMain (300.0f, bottom));
    settleLasso (t.regularTrackArea);
    const int first = t.regularViewport.getViewPositionY();
    EXPECT_GT (first, 0);
    EXPECT_LE (first, 10) << "at most 10 px per update";
    host->release (onMain (300.0f, bottom));
}

TEST_F (TrackAreaTest, ClosingDuringAPendingLassoUpdateTouchesNothing)
{
    open();
    host->move (onMain (50.0f, 30.0f));
    host->press (onMain (50.0f, 30.0f), juce::ModifierKeys::leftButtonModifier);
    host->drag (onMain (300.0f, 80.0f));
    ASSERT_TRUE (timeline->regularTrackArea.lassoUpdatePending);
    host.reset();
    timeline.reset();
    pump (200); // the scheduled update finds its area gone
}

//==============================================================================
// Wheel, pinch and middle-button pan

TEST_F (TrackAreaTest, EachWheelOrPinchStepOverARowZoomsOnce)
{
    auto& t = open();
    addNote (noteLane, 1000, 1000);
    pump();

    const auto reference = [&] (const std::function<void()>& gesture)
    {
        showView (false, 0.0, 100.0f);
        gesture();
        return viewEndTicks;
    };

    const auto ctrl = juce::ModifierKeys (juce::ModifierKeys::ctrlModifier);
    const auto onRulerBand = onRuler (300.0f, 25.0f);

    const int once = reference ([&] { host->holdKeys (ctrl); host->wheel (onRulerBand, 0.0f, 0.25f); host->holdKeys ({}); });
    ASSERT_NE (once, 1000 * 10);

    // A row, the next row, and the area's own free space below the rows.
    for (auto at : { onMain (300.0f, 50.0f), onMain (300.0f, 150.0f), onMain (300.0f, 240.0f) })
    {
        const int overArea = reference ([&] { host->holdKeys (ctrl); host->wheel (at, 0.0f, 0.25f); host->holdKeys ({}); });
        EXPECT_EQ (overArea, once) << at.toString();
    }

    EXPECT_EQ (t.regularViewport.getViewPositionY(), 0) << "Ctrl+wheel does not scroll the rows";

    const int pinchOnce = reference ([&] { t.getGrid().zoomAround (300.0f, 1.5f); });
    const int pinch = reference ([&] { host->magnify (onMain (300.0f, 50.0f), 1.5f); });
    EXPECT_EQ (pinch, pinchOnce);
    const int pinchOutside = reference ([&] { host->magnify (onMain (-5.0f, 50.0f), 1.5f); });
    EXPECT_EQ (pinchOutside, reference ([] {}));
}

TEST_F (TrackAreaTest, APlainWheelScrollsOnlyTheRowsAndASidewaysOneOnlyTheTimeAxis)
{
    for (int i = 0; i < 6; ++i)
        addTrackNode (IDs::noteTrackNode, "more " + juce::String (i));

    auto& t = open();
    const auto view = [] { return std::pair { viewStartTicks, viewEndTicks }; };
    const auto before = view();

    host->wheel (onMain (300.0f, 50.0f), 0.0f, -0.5f);
    const int scrolledOnce = t.regularViewport.getViewPositionY();
    EXPECT_GT (scrolledOnce, 0);
    EXPECT_EQ (view(), before);

    // The same step over the area's own free space scrolls by the same amount.
    t.regularViewport.setViewPosition (0, 0);
    host->wheel (onMain (300.0f, (float) t.regularViewport.getHeight() - 10.0f), 0.0f, -0.5f);
    EXPECT_EQ (t.regularViewport.getViewPositionY(), scrolledOnce);

    t.regularViewport.setViewPosition (0, 0);
    showView (false, 5000.0, 100.0f);
    const auto start = viewStartTicks;
    host->wheel (onMain (300.0f, 50.0f), -0.1f, 0.0f);
    const auto sideways = viewStartTicks - start;
    EXPECT_GT (sideways, 0);
    EXPECT_EQ (t.regularViewport.getViewPositionY(), 0);

    // Once, as on the ruler itself.
    showView (false, 5000.0, 100.0f);
    t.getGrid().scrollBy (0.03f);
    EXPECT_EQ (viewStartTicks - start, sideways);
}

/** The wheel over a lane with the view at ticks 5000 at 10 ticks per pixel. */
class TrackAreaWheelTest : public TrackAreaTest
{
protected:
    /** How far one wheel step (with `held` keys) moves the view's start, in ticks;
        the rows are scrolled to the top first. */
    int timeStep (juce::ModifierKeys held, float deltaX, float deltaY)
    {
        timeline->regularViewport.setViewPosition (0, 0);
        showView (false, 5000.0, 100.0f);
        const auto start = viewStartTicks;
        host->holdKeys (held);
        host->wheel (onMain (300.0f, 50.0f), deltaX, deltaY);
        host->holdKeys ({});
        return viewStartTicks - start;
    }

    const juce::ModifierKeys shift { juce::ModifierKeys::shiftModifier };
};

TEST_F (TrackAreaWheelTest, WithEveryRowInViewThePlainWheelAndShiftWheelScrollTheTimeAxis)
{
    auto& t = open();
    ASSERT_LE (t.regularHolder.getHeight(), t.regularViewport.getViewHeight()) << "two rows fit";

    const int sideways = timeStep ({}, -0.1f, 0.0f);
    ASSERT_GT (sideways, 0);

    EXPECT_EQ (timeStep ({}, 0.0f, -0.1f), sideways) << "the wheel turned down: later";
    EXPECT_EQ (timeStep ({}, 0.0f, 0.1f), timeStep ({}, 0.1f, 0.0f)) << "turned up: earlier, as a sideways step the other way";
    EXPECT_EQ (timeStep (shift, 0.0f, -0.1f), sideways);
    EXPECT_EQ (t.regularViewport.getViewPositionY(), 0);
}

TEST_F (TrackAreaWheelTest, OverRowsThatOverflowShiftWheelScrollsTheTimeAxisAndThePlainWheelTheRows)
{
    for (int i = 0; i < 6; ++i)
        addTrackNode (IDs::noteTrackNode, "more " + juce::String (i));

    auto& t = open();
    ASSERT_GT (t.regularHolder.getHeight(), t.regularViewport.getViewHeight());

    const int sideways = timeStep ({}, -0.1f, 0.0f);
    ASSERT_GT (sideways, 0);

    EXPECT_EQ (timeStep (shift, 0.0f, -0.1f), sideways);
    EXPECT_EQ (t.regularViewport.getViewPositionY(), 0) << "Shift+wheel leaves the rows where they are";
    EXPECT_EQ (timeStep (shift, 0.0f, 0.1f), timeStep ({}, 0.1f, 0.0f));

    EXPECT_EQ (timeStep ({}, 0.0f, -0.1f), 0);
    EXPECT_GT (t.regularViewport.getViewPositionY(), 0) << "the plain wheel scrolls the rows";
}

TEST_F (TrackAreaTest, AMiddleButtonDragPansTheViewButNeverBeforeTickZero)
{
    auto& t = open();
    const auto middle = juce::ModifierKeys (juce::ModifierKeys::middleButtonModifier);
    showView (false, 2000.0, 100.0f);

    host->dragFromTo (onMain (500.0f, 50.0f), onMain (501.0f, 50.0f), 1, middle);
    EXPECT_EQ (viewStartTicks, 2000) << "1 px moves nothing";
    EXPECT_FALSE (middleDragActive);

    host->dragFromTo (onMain (500.0f, 50.0f), onMain (400.0f, 50.0f), 4, middle);
    EXPECT_NEAR (viewStartTicks, 3000, 1) << "100 px left shows 1000 ticks later";
    EXPECT_FALSE (t.getGrid().zoomDragActive) << "the release dropped the ruler's anchor";
    EXPECT_TRUE (t.selectedItems.empty());

    host->dragFromTo (onMain (400.0f, 50.0f), onMain (900.0f, 50.0f), 4, middle);
    EXPECT_EQ (viewStartTicks, 0);
    EXPECT_FALSE (t.regularTrackArea.lassoVisible);
}

//==============================================================================
// File drops

TEST_F (TrackAreaTest, TheTopAreaRefusesFilesAndTheMainAreaAsksItsDropTarget)
{
    auto& t = open();
    juce::TemporaryFile wav (".wav");
    wav.getFile().replaceWithText ("x");
    const juce::StringArray files { wav.getFile().getFullPathName() };

    EXPECT_FALSE (t.pinnedTrackArea.isInterestedInFileDrag (files));
    EXPECT_FALSE (host->dragFilesOver (files, onTop (300.0f, 100.0f)));
    host->dragFilesExit (files);
    EXPECT_EQ (t.regularTrackArea.isInterestedInFileDrag (files), host->dragFilesOver (files, onMain (300.0f, 250.0f)));
    host->dragFilesExit (files);
}

//==============================================================================
// A note added from the second lane's menu over a marked range; then a quick drag
// on that lane, released before its lasso update ran, and at once a lasso from empty
// space right of the new note, up and left over an earlier note on the first lane.
// The quick drag's update, still scheduled at the lasso's press, used to swallow the
// lasso's own updates, so the lasso selected nothing.
TEST_F (TrackAreaTest, ALassoRightAfterAQuickDragStillSelectsWhatItCovers)
{
    open();
    auto* fixtureNote = addNote (noteLane, 960, 480);
    pump();

    scripted->addAnswer ("Add note");
    host->dragFromTo (onMain (240.0f, 150.0f), onMain (384.0f, 150.0f));
    // The lane's paint records where the range lies; a loaded machine may take a while.
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return ! laneOf (otherLane).rangeBounds.isEmpty(); }, 5000));
    host->click (onMain (312.0f, 150.0f), juce::ModifierKeys::rightButtonModifier);
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return laneOf (otherLane).getItemsByStart (0).size() == 1; }, 2000));
    auto* newNote = laneOf (otherLane).getItemsByStart (0).front().get();
    EXPECT_EQ (newNote->startTicks, 2400);
    EXPECT_EQ (newNote->durationTicks, 1440);
    pump (150);

    host->dragFromTo (onMain (700.0f, 150.0f), onMain (650.0f, 150.0f));
    ASSERT_TRUE (timeline->regularTrackArea.lassoUpdatePending) << "released before its first update";

    // Pressed at tick 5500 on the new lane, dragged to tick 600 on the fixture lane.
    host->move (onMain (550.0f, 150.0f));
    host->press (onMain (550.0f, 150.0f), juce::ModifierKeys::leftButtonModifier);
    host->drag (onMain (400.0f, 145.0f));
    host->drag (onMain (60.0f, 50.0f));
    waitForLassoUpdate();
    EXPECT_TRUE (timeline->regularTrackArea.lassoVisible);
    EXPECT_EQ (selection(), sorted ({ fixtureNote, newNote }));
    host->release (onMain (60.0f, 50.0f));
    EXPECT_EQ (selection(), sorted ({ fixtureNote, newNote }));
}

// The pointer moves on after the lasso's last update and the button goes up at once:
// the selection is what the rectangle on screen covered at the release.
TEST_F (TrackAreaTest, ALassoReleasedBetweenUpdatesSelectsWhatItShowsAtTheRelease)
{
    open();
    auto* early = addNote (noteLane, 960, 480);
    auto* late = addNote (otherLane, 2400, 1440);
    pump();

    host->move (onMain (550.0f, 150.0f));
    host->press (onMain (550.0f, 150.0f), juce::ModifierKeys::leftButtonModifier);
    host->drag (onMain (300.0f, 140.0f));
    waitForLassoUpdate();
    ASSERT_EQ (selection(), std::vector<ContentBase*> ({ late }));

    // An update that changes nothing asks the inspector for nothing.
    const int refreshes = timeline->trackInfoRefreshRequests;
    host->drag (onMain (310.0f, 140.0f));
    waitForLassoUpdate();
    EXPECT_EQ (timeline->trackInfoRefreshRequests, refreshes);

    host->drag (onMain (60.0f, 50.0f));
    host->release (onMain (60.0f, 50.0f));
    EXPECT_EQ (selection(), sorted ({ early, late }));
    EXPECT_FALSE (timeline->regularTrackArea.lassoVisible);
    pump (200); // the update still scheduled changes nothing
    EXPECT_EQ (selection(), sorted ({ early, late }));
    EXPECT_FALSE (timeline->regularTrackArea.lassoUpdatePending);
}
