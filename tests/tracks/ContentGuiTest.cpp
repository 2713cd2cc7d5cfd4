#include "tracks/ContentGui.h"

#include "tempo/RulerFixture.h"
#include "tracks/ItemLaneTrack.h"
#include "tracks/RegionTrack.h"
#include "ui/SimpleContentEditor.h"
#include "switchers/VideoSwitcherSettings.h"
#include "switchers/VideoSwitcherSourceEditor.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace
{
using testing_support::pump;

/** The call-out boxes on the desktop. */
std::vector<juce::CallOutBox*> openCallOuts()
{
    std::vector<juce::CallOutBox*> boxes;
    auto& desktop = juce::Desktop::getInstance();

    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* box = dynamic_cast<juce::CallOutBox*> (desktop.getComponent (i)))
            boxes.push_back (box);

    return boxes;
}

void closeCallOuts()
{
    for (auto* box : openCallOuts())
        box->dismiss();

    pump (50);
}
} // namespace

//==============================================================================
/**
    A main timeline (1200 x 800, header 200) in a real window, driven through its peer.
    The top area holds the tempo (200 px), signature (50 px) and region (50 px) lanes;
    the main area the note lanes "N" and "M" (100 px each) and the trigger lane "T".
    The view shows ticks from 0 at 10 ticks per pixel (tick t at x t / 10 of a track
    area); snapping is off unless a case turns it on.
*/
class HoverViewTest : public RulerTest
{
protected:
    void SetUp() override
    {
        RulerTest::SetUp();
        noteLane = addTrackNode (IDs::noteTrackNode, "N");
        otherLane = addTrackNode (IDs::noteTrackNode, "M");
        triggerLane = addTrackNode (IDs::triggerTrackNode, "T");
    }

    void TearDown() override
    {
        closeCallOuts();
        host.reset();
        RulerTest::TearDown();
        EXPECT_EQ (hoveredContentGui, nullptr) << "the hover view goes with its item";
    }

    MainTimeline& open()
    {
        auto& t = build();
        host = std::make_unique<ui_test::DesktopHost> (t);
        showView (false, 0.0, 100.0f);
        snapMode = 2;
        pump();
        return t;
    }

    ItemLaneTrack& laneOf (const juce::ValueTree& node) { return dynamic_cast<ItemLaneTrack&> (*lane (node)); }
    RegionTrack& regions() { return dynamic_cast<RegionTrack&> (*timeline->regionTrack); }

    /** Adds an item node to set `set` of a lane; its object once the lane took it. */
    ContentBase* addItem (juce::ValueTree laneNode, const juce::Identifier& type, int start, int duration,
                          juce::NamedValueSet extra = {}, int set = 0)
    {
        juce::ValueTree node (type, { { IDs::guid, juce::Uuid().toString().removeCharacters ("-") },
                                      { IDs::startTicks, start }, { IDs::durationTick, duration },
                                      { IDs::name, "n" + juce::String (start) } });

        for (const auto& p : extra)
            node.setProperty (p.name, p.value, nullptr);

        contentSetOf (laneNode, set).appendChild (node, nullptr);
        pump();
        timeline->selectedItems.clear(); // a new item selects itself
        return objectOf (node);
    }

    ContentBase* addNote (int start, int duration, juce::NamedValueSet extra = {})
    {
        return addItem (noteLane, IDs::noteNode, start, duration, std::move (extra));
    }

    ContentBase* addRegion (int start, int duration, int set = 0)
    {
        return addItem (regionNode(), IDs::regionContentNode, start, duration, {}, set);
    }

    juce::ValueTree regionNode() { return timelineNode.getChildWithName (IDs::specialTracksNode).getChildWithName (IDs::regionTrackNode); }

    static ContentBase* objectOf (const juce::ValueTree& node)
    {
        const auto found = contentRegistry.find (node[IDs::guid].toString());
        return found != contentRegistry.end() ? found->second.lock().get() : nullptr;
    }

    juce::Point<float> on (TracksComponent& area, float x, float y) { return timeline->getLocalPoint (&area, juce::Point<float> (x, y)); }
    juce::Point<float> onMain (float x, float y) { return on (timeline->regularTrackArea, x, y); }
    juce::Point<float> onTop (float x, float y) { return on (timeline->pinnedTrackArea, x, y); }

    /** Brings the pointer to p so that the hover view under it has chosen its zone. */
    int hoverAt (juce::Point<float> p)
    {
        host->move (p + juce::Point<float> (0.0f, 1.0f));
        host->move (p);
        return hoveredContentGui != nullptr ? hoveredContentGui->dragKind : -1;
    }

    /** A left-button drag from `from` to `to` after hovering at `from`. */
    void dragAfterHover (juce::Point<float> from, juce::Point<float> to, int steps = 4)
    {
        hoverAt (from);
        host->press (from, juce::ModifierKeys::leftButtonModifier);

        for (int i = 1; i <= steps; ++i)
            host->drag (from + (to - from) * ((float) i / (float) steps));

        host->release (to);
        pump();
    }

    /** Closes the undo transaction as the application's 1 Hz timer does. */
    juce::String startGesture()
    {
        pump();
        undo.beginNewTransaction();
        return timelineNode.toXmlString();
    }

    /** One undo after the gesture gives back exactly the tree from before it. */
    void expectOneUndoRestores (const juce::String& before)
    {
        pump();
        undo.beginNewTransaction();
        ASSERT_TRUE (undo.canUndo());
        undo.undo();
        pump (60);
        EXPECT_EQ (timelineNode.toXmlString(), before);
    }

    juce::ValueTree noteLane, otherLane, triggerLane;
    std::unique_ptr<ui_test::DesktopHost> host;
};

//==============================================================================
// Hover zones

TEST_F (HoverViewTest, AFreeLengthNoteOffersFadeHandlesInItsTopBandAndEdgeTrimsBelow)
{
    open();
    auto* note = addNote (0, 1000); // 100 px wide, lane 100 px high

    struct Case { float x, y; int kind; };
    const Case cases[] {
        { 1.0f, 20.0f, ContentGui::fadeInHandle },   // fade-in at x 0: its zone reaches x 8
        { 7.0f, 20.0f, ContentGui::fadeInHandle },
        { 9.0f, 20.0f, ContentGui::move },
        { 97.0f, 20.0f, ContentGui::fadeOutHandle }, // fade-out at x 100
        { 50.0f, 12.0f, ContentGui::move },          // above the band
        { 1.0f, 50.0f, ContentGui::trimStart },
        { 98.0f, 50.0f, ContentGui::trimEnd },
        { 50.0f, 50.0f, ContentGui::move },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (hoverAt (onMain (c.x, c.y)), c.kind) << c.x << ", " << c.y;
        EXPECT_EQ (hoveredContentGui->getModel(), note);
    }

    // Fades whose handles would lie 2 px apart are shown 8 px apart, each pushed by half.
    note->item.setProperty (IDs::fadeIn, 480, nullptr);
    note->item.setProperty (IDs::fadeOut, 500, nullptr);
    pump();
    hoverAt (onMain (30.0f, 20.0f));
    EXPECT_NEAR (hoveredContentGui->fadeInX, 45.0f, 0.01f);
    EXPECT_NEAR (hoveredContentGui->fadeOutX, 53.0f, 0.01f);
    EXPECT_EQ (hoverAt (onMain (42.0f, 20.0f)), ContentGui::fadeInHandle);
    EXPECT_EQ (hoverAt (onMain (58.0f, 20.0f)), ContentGui::fadeOutHandle);
}

TEST_F (HoverViewTest, SpanOneTickAndRegionLanesLimitTheZones)
{
    open();
    noteLane.setProperty (IDs::contentDurationType, 3, nullptr); // Span
    addNote (0, 1000);
    addNote (1000, 1000);
    pump();

    EXPECT_EQ (hoverAt (onMain (2.0f, 20.0f)), ContentGui::fadeInHandle);
    EXPECT_EQ (hoverAt (onMain (97.0f, 20.0f)), ContentGui::move) << "no fade-out handle on a span lane";
    EXPECT_EQ (hoverAt (onMain (98.0f, 50.0f)), ContentGui::move) << "the end of a chained item is its successor's start";
    EXPECT_EQ (hoverAt (onMain (198.0f, 50.0f)), ContentGui::trimEnd) << "the last item of the chain has its end trim";
    EXPECT_EQ (hoverAt (onMain (101.0f, 50.0f)), ContentGui::trimStart);

    otherLane.setProperty (IDs::contentDurationType, 2, nullptr); // Go: one tick long, moved only
    addItem (otherLane, IDs::noteNode, 3000, 1);
    pump();
    EXPECT_EQ (hoverAt (onMain (301.0f, 120.0f)), ContentGui::move);
    EXPECT_EQ (hoverAt (onMain (302.0f, 110.0f)), ContentGui::move);

    // A region 100 px wide in the 50 px region lane: no handles, never a fade zone.
    auto* region = addRegion (0, 1000);
    EXPECT_EQ (hoverAt (onTop (50.0f, 270.0f)), ContentGui::move);
    EXPECT_EQ (hoveredContentGui->getModel(), region);
    EXPECT_EQ (hoverAt (onTop (1.0f, 270.0f)), ContentGui::trimStart);
    EXPECT_EQ (hoverAt (onTop (98.0f, 290.0f)), ContentGui::trimEnd);
}

//==============================================================================
// Gestures, each undone by one undo

TEST_F (HoverViewTest, MovingANoteMovesTheSelectionAndOneUndoPutsItBack)
{
    open();
    auto* a = addNote (0, 1000);
    auto* b = addNote (3000, 500);
    timeline->selectedItems.clear();

    // Select both: a plain press on A, Ctrl+press on B.
    host->click (onMain (50.0f, 50.0f));
    host->holdKeys (juce::ModifierKeys::commandModifier);
    host->click (onMain (320.0f, 50.0f));
    host->holdKeys ({});
    ASSERT_EQ (timeline->selectedItems.size(), 2u);

    const auto before = startGesture();
    dragAfterHover (onMain (50.0f, 50.0f), onMain (150.0f, 50.0f));

    EXPECT_EQ ((int) a->item[IDs::startTicks], 1000);
    EXPECT_EQ ((int) b->item[IDs::startTicks], 4000);
    EXPECT_FALSE (timeline->itemDragInProgress);
    expectOneUndoRestores (before);
    EXPECT_EQ (a->startTicks, 0);
    EXPECT_EQ (b->startTicks, 3000);
}

TEST_F (HoverViewTest, DraggingANoteOntoAnotherNoteLaneKeepsItsObjectThroughUndoAndRedo)
{
    auto& t = open();
    auto* note = addNote (0, 1000);
    const auto node = note->item;

    const auto before = startGesture();
    dragAfterHover (onMain (50.0f, 50.0f), onMain (50.0f, 150.0f));

    EXPECT_TRUE (node.isAChildOf (otherLane));
    auto& target = laneOf (otherLane);
    ASSERT_EQ (target.getItemsByStart (0).size(), 1u);
    EXPECT_EQ (target.getItemsByStart (0)[0].get(), note);
    EXPECT_EQ (note->track, &target);

    expectOneUndoRestores (before);
    EXPECT_TRUE (node.isAChildOf (noteLane));
    ASSERT_EQ (laneOf (noteLane).getItemsByStart (0).size(), 1u);
    EXPECT_EQ (laneOf (noteLane).getItemsByStart (0)[0].get(), note);

    undo.redo();
    pump();
    EXPECT_EQ (objectOf (node), note);
    EXPECT_TRUE (node.isAChildOf (otherLane));

    // A lane of another kind takes nothing.
    undo.undo();
    pump();
    const auto again = startGesture();
    dragAfterHover (onMain (50.0f, 50.0f), onMain (50.0f, 250.0f), 1);
    EXPECT_TRUE (node.isAChildOf (noteLane));
    EXPECT_EQ (t.selectedItems, (std::vector<ContentBase*> { note }));
    EXPECT_EQ (timelineNode.toXmlString(), again);
}

TEST_F (HoverViewTest, TrimsKeepTheFadeBesideTheMovedEdgeAndStop30TicksShort)
{
    open();
    auto* note = addNote (0, 1000, { { IDs::fadeIn, 200 }, { IDs::fadeOut, 600 } });

    struct Case { float fromX, toX; int start, duration, fadeIn, fadeOut; };
    const Case cases[] {
        { 1.0f, 31.0f, 300, 700, 200, 500 },    // start trim: fade-in kept, fade-out shortened
        { 98.0f, 48.0f, 0, 500, 0, 500 },       // end trim: fade-out kept, fade-in gives way
        { 98.0f, -50.0f, 0, 30, 0, 30 },        // never shorter than 30 ticks
        { 1.0f, 200.0f, 970, 30, 30, 0 },       // the start stops 30 ticks before the end
    };

    for (const auto& c : cases)
    {
        const auto before = startGesture();
        dragAfterHover (onMain (c.fromX, 50.0f), onMain (c.toX, 50.0f));
        EXPECT_EQ ((int) note->item[IDs::startTicks], c.start) << c.fromX << " -> " << c.toX;
        EXPECT_EQ ((int) note->item[IDs::durationTick], c.duration) << c.fromX << " -> " << c.toX;
        EXPECT_EQ ((int) note->item[IDs::fadeIn], c.fadeIn) << c.fromX << " -> " << c.toX;
        EXPECT_EQ ((int) note->item[IDs::fadeOut], c.fadeOut) << c.fromX << " -> " << c.toX;
        expectOneUndoRestores (before);
        host->move (onMain (600.0f, 250.0f)); // off the item: the next case hovers afresh
    }
}

TEST_F (HoverViewTest, FadeHandlesStopAtTheItemsLengthAndMakeRoomForEachOther)
{
    open();
    auto* note = addNote (0, 1000, { { IDs::fadeOut, 300 } });

    auto before = startGesture();
    dragAfterHover (onMain (2.0f, 20.0f), onMain (150.0f, 20.0f));
    EXPECT_EQ ((int) note->item[IDs::fadeIn], 1000);
    EXPECT_EQ ((int) note->item[IDs::fadeOut], 0);
    expectOneUndoRestores (before);

    // The fade-out handle (x 70) to x 20: the fade-out is 800 long, the fade-in 200 at most.
    note->item.setProperty (IDs::fadeIn, 400, nullptr);
    pump();
    host->move (onMain (600.0f, 250.0f));
    before = startGesture();
    dragAfterHover (onMain (71.0f, 20.0f), onMain (21.0f, 20.0f));
    EXPECT_EQ ((int) note->item[IDs::fadeOut], 800);
    EXPECT_EQ ((int) note->item[IDs::fadeIn], 200);
    EXPECT_EQ ((int) note->item[IDs::startTicks], 0);
    EXPECT_EQ ((int) note->item[IDs::durationTick], 1000);
    expectOneUndoRestores (before);
}

TEST_F (HoverViewTest, AStartTrimOnASpanLaneMovesTheItem)
{
    open();
    noteLane.setProperty (IDs::contentDurationType, 3, nullptr);
    addNote (0, 1000);
    auto* b = addNote (1000, 1000);
    pump();

    const auto before = startGesture();
    dragAfterHover (onMain (101.0f, 50.0f), onMain (131.0f, 50.0f));
    EXPECT_EQ ((int) b->item[IDs::startTicks], 1300);
    EXPECT_EQ ((int) b->item[IDs::durationTick], 1000) << "moved, not trimmed";
    expectOneUndoRestores (before);
}

TEST_F (HoverViewTest, ARegionMovesOnlyAlongItsLaneAndSnapsToTheNearestRegionEdge)
{
    open();
    addRegion (0, 1000);
    addRegion (3000, 1000);
    auto* d = addRegion (5000, 1000);
    const auto laneNode = regionNode();

    // Dragged down onto the note lanes: it stays a region of the region lane.
    auto before = startGesture();
    dragAfterHover (onTop (550.0f, 275.0f), onMain (570.0f, 50.0f));
    EXPECT_EQ ((int) d->item[IDs::startTicks], 5200);
    EXPECT_TRUE (d->item.isAChildOf (laneNode));
    expectOneUndoRestores (before);

    // Magnet: a start trimmed near the end of the region at 3000..4000 takes it, from
    // either side; nothing else is near.
    snapMode = 1;

    for (float toX : { 404.0f, 397.0f })
    {
        host->move (onMain (600.0f, 250.0f));
        before = startGesture();
        dragAfterHover (onTop (501.0f, 290.0f), onTop (toX, 290.0f));
        EXPECT_EQ ((int) d->item[IDs::startTicks], 4000) << toX;
        EXPECT_EQ ((int) d->item[IDs::durationTick], 2000) << toX;
        expectOneUndoRestores (before);
    }
}

//==============================================================================
// Double-clicks and the menu

TEST_F (HoverViewTest, ShiftDoubleClicksSelectAlikeItemsOrOpenTheEditor)
{
    open();
    auto* a = addNote (0, 500, { { IDs::name, "Hit" } });
    addNote (1000, 500, { { IDs::name, "Other" } });
    auto* c = addNote (2000, 500, { { IDs::name, "Hit" } });
    auto* t1 = addItem (triggerLane, IDs::triggerNodeType, 0, 500);
    auto* t2 = addItem (triggerLane, IDs::triggerNodeType, 4000, 500);
    auto* region = addRegion (0, 1000);

    const auto doubleClick = [this] (juce::Point<float> p, bool shift)
    {
        hoverAt (p);
        host->holdKeys (shift ? juce::ModifierKeys::shiftModifier : juce::ModifierKeys());
        host->click (p);
        host->click (p);
        host->holdKeys ({});
        pump();
    };

    doubleClick (onMain (20.0f, 50.0f), true);
    EXPECT_EQ (timeline->selectedItems, (std::vector<ContentBase*> { std::min (a, c), std::max (a, c) }));
    EXPECT_TRUE (openCallOuts().empty());

    doubleClick (onMain (20.0f, 250.0f), true);
    EXPECT_EQ (timeline->selectedItems, (std::vector<ContentBase*> { std::min (t1, t2), std::max (t1, t2) }));

    doubleClick (onMain (20.0f, 50.0f), false);
    auto boxes = openCallOuts();
    ASSERT_EQ (boxes.size(), 1u) << "a plain double-click on a note opens its editor";
    EXPECT_NE (dynamic_cast<SimpleContentEditor*> (boxes[0]->getChildComponent (0)), nullptr);
    closeCallOuts();

    doubleClick (onTop (20.0f, 275.0f), true);
    EXPECT_EQ (openCallOuts().size(), 1u) << "a region opens its editor, also with Shift";
    EXPECT_TRUE (timeline->selectedItems == std::vector<ContentBase*> { region });
}

TEST_F (HoverViewTest, ASpanTriggerLanesMenuAddsATriggerAtTheClickedTick)
{
    open();
    triggerLane.setProperty (IDs::contentDurationType, 3, nullptr);
    addItem (triggerLane, IDs::triggerNodeType, 0, 1000);
    pump();

    scripted->addAnswer ("Add trigger");
    // The menu's quantize entry names the latest quantize setting, whose node the
    // first reading makes without undo: made here, it stays out of the comparison.
    timeline->getQuantizationDescription();
    const auto before = startGesture();
    const auto p = onMain (43.0f, 250.0f);
    hoverAt (p);
    host->click (p, juce::ModifierKeys::rightButtonModifier);
    pump (100);

    ASSERT_FALSE (scripted->getRequests().empty());
    const auto& asked = scripted->getRequests().back();
    EXPECT_EQ (asked.kind, "menu");
    ASSERT_FALSE (asked.choices.isEmpty());
    EXPECT_EQ (asked.choices[0], "Add trigger");
    EXPECT_TRUE (asked.choices.contains ("Delete item"));

    auto set = contentSetOf (triggerLane, 0);
    ASSERT_EQ (set.getNumChildren(), 2);
    EXPECT_NEAR ((int) set.getChild (1)[IDs::startTicks], 430, 1) << "x 43 at 10 ticks per pixel";
    expectOneUndoRestores (before);
}

TEST_F (HoverViewTest, QuantizeEntriesDecodeToTypeAndNoteValue)
{
    struct Case { int id; bool valid; int type; double value; };
    const Case cases[] { { 1, true, 0, -1.0 }, { 2, true, 0, 0.25 }, { 7, true, 0, 8.0 }, { 11, true, 1, -1.0 },
                         { 13, true, 1, 0.5 }, { 16, true, 1, 4.0 }, { 0, false, 0, 0.0 }, { 10, false, 0, 0.0 },
                         { 21, false, 0, 0.0 }, { 100, false, 0, 0.0 } };

    for (const auto& c : cases)
    {
        int type = 0;
        double value = 0.0;
        EXPECT_EQ (ContentGui::decodeQuantizeMenuResult (c.id, type, value), c.valid) << c.id;

        if (c.valid)
        {
            EXPECT_EQ (type, c.type) << c.id;
            EXPECT_DOUBLE_EQ (value, c.value) << c.id;
        }
    }
}

//==============================================================================
// Regions in the track area

TEST_F (HoverViewTest, RegionsGetHoverViewsJoinTheTopLassoAndSelectAll)
{
    open();
    auto* first = addRegion (0, 1000);
    auto* second = addRegion (2000, 1000);
    auto* elsewhere = addRegion (0, 1000, 1);

    hoverAt (onTop (250.0f, 275.0f));
    ASSERT_NE (hoveredContentGui, nullptr);
    EXPECT_EQ (hoveredContentGui->getModel(), second);
    EXPECT_EQ (dynamic_cast<RegionContent*> (second)->view, hoveredContentGui);

    // A lasso over the left part of the region lane takes the first region only.
    host->move (onTop (150.0f, 290.0f));
    host->press (onTop (150.0f, 290.0f), juce::ModifierKeys::leftButtonModifier);
    host->drag (onTop (50.0f, 260.0f));
    // The lasso shows on its first deferred update; a release before it selects nothing.
    EXPECT_TRUE (testing_support::runMessageLoopUntil ([this] { return ! timeline->pinnedTrackArea.lassoUpdatePending; }, 3000));
    host->release (onTop (50.0f, 260.0f));
    pump();
    EXPECT_EQ (timeline->selectedItems, (std::vector<ContentBase*> { first }));

    timeline->selectedItems.clear();
    regions().selectAllContents();
    auto expected = std::vector<ContentBase*> { first, second };
    std::sort (expected.begin(), expected.end());
    EXPECT_EQ (timeline->selectedItems, expected);
    EXPECT_EQ (std::find (expected.begin(), expected.end(), elsewhere), expected.end());
}

TEST_F (HoverViewTest, ADoubleClickOnAShotOpensItsSourceEditorSizedForTheSources)
{
    juce::ValueTree projectSettings (IDs::projectSettings);
    auto settings = std::make_unique<VideoSwitcherSettings> (projectSettings, &undo);
    globalVideoSwitcherSettings = settings.get();
    for (int i = 0; i < 12; ++i)
        settings->configurations.front()->sources.addSource();

    juce::ValueTree cameras (IDs::cameraTrackNode, { { IDs::name, "C" } });
    regular().addChild (cameras, 0, nullptr); // the first lane: in view
    open();
    addItem (cameras, IDs::cameraNode, 0, 500, { { IDs::videoSwitcherSourceIndex, 3 } });

    const auto p = onMain (20.0f, 50.0f);
    ASSERT_GE (hoverAt (p), 0) << "the shot's view is under the pointer";
    host->click (p);
    host->click (p);
    pump();

    ASSERT_TRUE (testing_support::runMessageLoopUntil ([] { return ! openCallOuts().empty(); }, 2000));
    auto boxes = openCallOuts();
    ASSERT_EQ (boxes.size(), 1u);
    auto* editor = dynamic_cast<VideoSwitcherSourceEditor*> (boxes[0]->getChildComponent (0));
    ASSERT_NE (editor, nullptr) << "a shot of a lane with a switcher opens the source editor";
    EXPECT_EQ (editor->getWidth(), 300);
    EXPECT_EQ (editor->getHeight(), 190) << "12 sources: two more rows of buttons";
    closeCallOuts();

    globalVideoSwitcherSettings = nullptr;
}
