/*
 * Checks a region lane through the value tree it is built from: a case edits the lane's node, lets
 * the message loop run, and compares the region objects with expected start and end ticks. The
 * fixture hangs the node into the timeline's tree first, and build() then creates the timeline and
 * finds the lane in it. Edits made before build() therefore test loading, while edits made after
 * it test how a live lane reacts to tree changes. Sorting and re-timing are deferred, so spans are
 * read after settling. Further cases cover undo, damaged numbers, seconds from the tempo map, and
 * pixels of the painted labels.
 */
#include "tracks/TrackTestFixture.h"

#include "model/StoredNumbers.h"
#include "support/TestSupport.h"
#include "timeline/ViewStateSaver.h"
#include "tracks/RegionTrack.h"
#include "tracks/TrackStrip.h"
#include "tracks/ViewAxis.h"
#include "ui/UiTestSupport.h"

#include <cmath>
#include <limits>
#include <stdexcept>

using testing_support::runMessageLoopUntil;

namespace
{
/** Start and end tick of each region of a set, in start order. */
using Spans = std::vector<std::pair<int, int>>;
}

class RegionTrackTest : public TrackTest
{
protected:
    void SetUp() override
    {
        // The base set-up has to come first, because the lane's node is appended below the
        // timelineNode it provides.
        TrackTest::SetUp();
        regionNode = juce::ValueTree (IDs::regionTrackNode);
        timelineNode.getChildWithName (IDs::specialTracksNode).appendChild (regionNode, nullptr);
    }

    // Builds the timeline from the tree as it stands now and returns its lane. The timeline's rows
    // own the lane, so the reference dies with timeline.reset() or another build.
    RegionTrack& build()
    {
        buildTimeline();

        for (auto& t : timeline->specialTrackRows)
            if (auto* region = dynamic_cast<RegionTrack*> (t.get()))
                return *region;

        // Throwing ends the case with a clear message; there is no lane to return a reference to.
        throw std::logic_error ("no region lane");
    }

    // Appends through the undo manager, so a case that checks undo must start a new transaction or
    // clear the history after adding. The returned tree is a handle to the same node, so setting
    // properties on it later edits the lane's region.
    juce::ValueTree addRegion (int setIndex, int start, int length, const juce::String& name = "r")
    {
        auto set = contentSetOf (regionNode, setIndex);
        juce::ValueTree region (IDs::regionContentNode, { { IDs::name, name },
                                                          { IDs::startTicks, start },
                                                          { IDs::durationTick, length } });
        set.appendChild (region, &undo);
        return region;
    }

    // Settles before reading, since regions added out of order are not yet sorted and a mode
    // change has not yet re-timed them.
    Spans spansOf (RegionTrack& track, int setIndex)
    {
        settle();
        Spans spans;

        for (auto& r : track.getRegions (setIndex))
            spans.emplace_back (r->startTicks, r->getEndTicks());

        return spans;
    }

    /** Lets the lane's deferred sort and re-timing run. */
    void settle() { runMessageLoopUntil ([] { return false; }, 20); }

    juce::ValueTree regionNode;
};

TEST_F (RegionTrackTest, LoadForcesItsIdentityAndAdoptsOldRegions)
{
    regionNode.setProperty (IDs::name, "Song parts", nullptr);
    regionNode.setProperty (IDs::trackInClient, false, nullptr);
    // This region sits directly under the lane node instead of in a content set. Loading must move
    // it into set 0 and leave set 2's region where it is.
    regionNode.appendChild (juce::ValueTree (IDs::regionContentNode, { { IDs::startTicks, 960 } }), nullptr);
    addRegion (2, 0, 480);
    auto& track = build();

    EXPECT_EQ (regionNode[IDs::name].toString(), "Regions");
    EXPECT_TRUE ((bool) regionNode[IDs::specialTrack]);
    EXPECT_FALSE ((bool) regionNode[IDs::trackInClient]);
    EXPECT_EQ (track.getTrackType(), (int) TrackType::region);
    EXPECT_EQ (track.laneHeight, 50);

    ASSERT_EQ (track.getRegions (0).size(), 1u);
    EXPECT_EQ (track.getRegions (0)[0]->startTicks, 960);
    EXPECT_EQ (track.getRegions (2).size(), 1u);

    // The node was created with a start tick alone, so its colour and content type must have been
    // filled in during loading.
    const auto moved = track.getRegions (0)[0]->item;
    EXPECT_EQ (moved[IDs::color].toString(), "ffd2d2d2");
    EXPECT_EQ (moved[IDs::contentType].toString(), "region");
}

TEST_F (RegionTrackTest, DurationModesRetimeEverySet)
{
    auto& track = build();

    // Two sets are filled alike and the checks below alternate between them, which shows that
    // re-timing is not limited to one set.
    for (int set : { 0, 5 })
    {
        addRegion (set, 0, 100);
        addRegion (set, 1000, 100);
        addRegion (set, 3000, 250);
    }

    // In this mode a region ends where the next one starts: 0 to 1000, then 1000 to 3000. The last
    // has no successor and keeps its length of 250, ending at 3250.
    regionNode.setProperty (IDs::contentDurationType, 3, &undo); // Span
    EXPECT_EQ (spansOf (track, 5), (Spans { { 0, 1000 }, { 1000, 3000 }, { 3000, 3250 } }));

    regionNode.setProperty (IDs::contentDurationType, 1, &undo); // back to Duration: lengths stay
    EXPECT_EQ (spansOf (track, 0), (Spans { { 0, 1000 }, { 1000, 3000 }, { 3000, 3250 } }));

    regionNode.setProperty (IDs::contentDurationType, 2, &undo); // Go
    EXPECT_EQ (spansOf (track, 0), (Spans { { 0, 1 }, { 1000, 1001 }, { 3000, 3001 } }));

    // A length of 1 left by the previous mode is replaced by 4 × 480 = 1920 ticks. Ends are not
    // cut at the next start, so 0 to 1920 overlaps the region at 1000.
    regionNode.setProperty (IDs::contentDurationType, 1, &undo); // Duration after Go: one 4/4 bar
    EXPECT_EQ (spansOf (track, 5), (Spans { { 0, 1920 }, { 1000, 2920 }, { 3000, 4920 } }));
}

TEST_F (RegionTrackTest, RemovingTime)
{
    struct Case
    {
        const char* what;
        Spans before;
        Spans after;
    };

    // Each row removes ticks 1000 to 2000. In the first row, 500–1500 is cut to end at 1000,
    // 1200–1800 lies inside and disappears, and 1900–3000 starts at 1000 and ends at 3000 − 1000 =
    // 2000.
    const Case cases[] {
        { "overlapping, inside and across the end",
          { { 500, 1500 }, { 1200, 1800 }, { 1900, 3000 } }, { { 500, 1000 }, { 1000, 2000 } } },
        { "starting exactly at the end of the removed time moves back",
          { { 0, 100 }, { 2000, 2500 }, { 3000, 3100 } }, { { 0, 100 }, { 1000, 1500 }, { 2000, 2100 } } },
        { "ending exactly at the end of the removed time is cut at its start",
          { { 500, 2000 }, { 2500, 2600 } }, { { 500, 1000 }, { 1500, 1600 } } },
        { "spanning the removed time gets shorter",
          { { 100, 5000 } }, { { 100, 4000 } } },
        { "before the removed time stays",
          { { 0, 1000 } }, { { 0, 1000 } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Rows share one lane node, so it is emptied and the old timeline dropped before a new one
        // is built. The track reference of the previous row is dead from here on.
        regionNode.removeAllChildren (nullptr);
        regionNode.removeAllProperties (nullptr);
        timeline.reset();
        auto& track = build();

        for (auto [start, end] : c.before)
            addRegion (0, start, end - start);

        settle();
        // Forgets the addRegion() edits, so that the undo below can take back nothing but the
        // removal.
        undo.clearUndoHistory();
        track.removeTime (0, 1000, 2000);
        EXPECT_EQ (spansOf (track, 0), c.after);

        undo.undo();
        EXPECT_EQ (spansOf (track, 0), c.before) << "the removal is one undoable step";
    }
}

TEST_F (RegionTrackTest, InsertingTimeMovesOnlyLaterRegions)
{
    auto& track = build();
    addRegion (1, 1000, 100);
    addRegion (1, 1200, 100);
    addRegion (1, 200, 100);
    settle();

    // A region starting exactly at the insertion tick stays, while the one at 1200 moves to 1200 +
    // 480 = 1680 with its length kept. The region at 200 was added last and still comes first
    // after the sort.
    track.insertTime (1, 1000, 480);
    EXPECT_EQ (spansOf (track, 1), (Spans { { 200, 300 }, { 1000, 1100 }, { 1680, 1780 } }));
}

TEST_F (RegionTrackTest, ClearSetRemovesTheSetWithUndo)
{
    auto& track = build();
    addRegion (3, 0, 10);
    addRegion (3, 20, 10);
    settle();

    // Separates the clearing from the additions; otherwise the undo would take the regions away as
    // well.
    undo.beginNewTransaction();
    track.clearSet (3);
    track.clearSet (4); // no such set: nothing happens
    EXPECT_TRUE (track.getRegions (3).empty());
    // The set's own node has to go too, not just the regions in it.
    EXPECT_EQ (regionNode.getChildWithName (IDs::contentSets).getNumChildren(), 0);

    undo.undo();
    EXPECT_EQ (spansOf (track, 3), (Spans { { 0, 10 }, { 20, 30 } }));
}

TEST_F (RegionTrackTest, ContentRangeCoversTheViewedSet)
{
    auto& track = build();
    EXPECT_EQ (track.getContentRange().start, 1410065408);

    addRegion (0, 700, 100);
    addRegion (0, 100, 50);
    // Belongs to a set that is not viewed. If it counted, the range would run from 0 to 99999
    // instead of from 100 to 700 + 100 = 800.
    addRegion (1, 0, 99999);
    settle();

    const auto range = track.getContentRange();
    EXPECT_EQ (range.start, 100);
    EXPECT_EQ (range.end, 800);
}

TEST_F (RegionTrackTest, Ma3TargetFollowsTrackIsMa3WithoutDoublingOnUndo)
{
    build();
    regionNode.setProperty (IDs::contentDurationType, 2, nullptr); // Go

    undo.beginNewTransaction();
    regionNode.setProperty (IDs::trackIsMa3, true, &undo);
    auto ma3 = regionNode.getChildWithName (IDs::ma3Node);
    ASSERT_TRUE (ma3.isValid());
    EXPECT_EQ ((int) ma3[IDs::actionType], 1);

    undo.beginNewTransaction();
    regionNode.setProperty (IDs::trackIsMa3, false, &undo);
    EXPECT_FALSE (regionNode.getChildWithName (IDs::ma3Node).isValid());

    // Two undos return to the state before the switch was turned on, and the redo turns it on
    // again. Replaying the property change notifies listeners as a normal edit does, so a listener
    // that added its own node beside the replayed one would leave two.
    undo.undo();
    undo.undo();
    undo.redo();

    int ma3Nodes = 0;
    for (const auto& child : regionNode)
        ma3Nodes += child.hasType (IDs::ma3Node) ? 1 : 0;
    EXPECT_EQ (ma3Nodes, 1);
}

TEST_F (RegionTrackTest, MovedRegionKeepsItsObject)
{
    auto& track = build();
    auto region = addRegion (0, 100, 10);
    addRegion (4, 0, 1); // makes the target set
    settle();
    // The raw address is kept to prove later that the same object was carried over, not an equal
    // new one.
    auto* object = track.getRegions (0).at (0).get();

    // A region arriving with only the creation marker gets no second object.
    auto marked = juce::ValueTree (IDs::regionContentNode, { { IDs::startTicks, 5 }, { IDs::suppressCreation, true } });
    region.getParent().appendChild (marked, nullptr);
    EXPECT_FALSE (marked.hasProperty (IDs::suppressCreation));
    EXPECT_EQ (track.getRegions (0).size(), 2u) << "a marked node without a kept object still gets one";

    // Both markers must be set before the node leaves its set: one makes the lane keep the object
    // on removal, the other makes it reuse that object on arrival. The lane clears both once the
    // node has arrived.
    region.setProperty (IDs::suppressDeletion, true, nullptr);
    region.setProperty (IDs::suppressCreation, true, nullptr);
    auto target = track.getRegions (4).at (0)->item.getParent();
    region.getParent().removeChild (region, nullptr);
    target.appendChild (region, nullptr);

    EXPECT_FALSE (region.hasProperty (IDs::suppressCreation));
    EXPECT_FALSE (region.hasProperty (IDs::suppressDeletion));
    settle();
    // Set 4 already holds a region at tick 0, so the moved one at tick 100 sorts to index 1. Set 0
    // is left with the region at tick 5.
    ASSERT_EQ (track.getRegions (4).size(), 2u);
    EXPECT_EQ (track.getRegions (4)[1].get(), object);
    EXPECT_EQ (object->setIndex, 4);
    EXPECT_EQ (track.getRegions (0).size(), 1u);
}

TEST_F (RegionTrackTest, LaneFollowsTheViewedSetAndPaintsEveryMode)
{
    auto& track = build();
    EXPECT_FALSE (track.strip->nameLabel.isEditable());
    EXPECT_EQ (track.strip->getParentComponent(), timeline->specialHeaderColumn.get());

    timeline->masterSets.setProperty (IDs::selectedSetIndex, 2, nullptr);
    EXPECT_EQ (track.shownSetIndex, 2);

    // Lengths run from 250 to 289, below the spacing of 300, so neighbours never overlap. With the
    // view ending at 9000, regions from index 30 on start at or past its end.
    for (int i = 0; i < 40; ++i) // crowded regions, some outside the view
        addRegion (0, i * 300, 250 + i);
    settle();

    resetViewState();
    viewEndTicks = 9000;
    track.setSize (600, 50);
    for (int stored : { 1, 2, 3 })
    {
        regionNode.setProperty (IDs::contentDurationType, stored, nullptr);
        settle();
        // Taken after settling, because the mode change itself rewrites lengths; from here to the
        // comparison only painting happens.
        const auto afterRetime = regionNode.toXmlString();

        juce::Image image (juce::Image::ARGB, 600, 50, true);
        juce::Graphics g (image);
        track.paintEntireComponent (g, true);
        EXPECT_EQ (regionNode.toXmlString(), afterRetime) << "painting never edits the tree";
    }

    resetViewState();
}

TEST_F (RegionTrackTest, UndoneSetCopyTakesItsRegionsAlong)
{
    auto& track = build();
    regionNode.setProperty (IDs::contentDurationType, 3, nullptr); // Span: duplicates would cut lengths to 0
    addRegion (0, 0, 100);
    addRegion (0, 1000, 300);
    settle();

    undo.beginNewTransaction();
    track.copyViewedSetContentsTo (1); // appends a whole `contentSet` holding two regions
    EXPECT_EQ (spansOf (track, 1), (Spans { { 0, 1000 }, { 1000, 1300 } }));

    undo.undo();
    EXPECT_TRUE (spansOf (track, 1).empty()) << "the removed set's regions went with it";

    undo.redo();
    EXPECT_EQ (spansOf (track, 1), (Spans { { 0, 1000 }, { 1000, 1300 } }));

    // Guards against region objects still bound to nodes that the undo detached from the lane.
    for (auto& region : track.getRegions (1))
        EXPECT_TRUE (region->item.isAChildOf (regionNode));
}

TEST_F (RegionTrackTest, DamagedTicksReadWithinTheTickRange)
{
    auto far = addRegion (0, 0, 100);
    far.setProperty (IDs::startTicks, 1.0e300, nullptr);
    far.setProperty (IDs::durationTick, -std::numeric_limits<double>::infinity(), nullptr);
    auto blank = addRegion (0, 0, 100);
    blank.setProperty (IDs::startTicks, std::numeric_limits<double>::quiet_NaN(), nullptr);
    regionNode.setProperty (IDs::contentDurationType, 1.0e20, nullptr);   // "Duration"
    auto& track = build();

    // The NaN start reads as 0. The huge start is limited to maxStoredTick and the infinite
    // negative length to −maxStoredTick, so that region ends at 0. Loading does not re-time: the
    // first region still ends at 100.
    EXPECT_EQ (spansOf (track, 0), (Spans { { 0, 100 }, { maxStoredTick, 0 } }));
    EXPECT_EQ (track.contentDurationType, 3);

    // Re-timing and moving them works within the int range.
    regionNode.setProperty (IDs::contentDurationType, 3, &undo);   // Span
    EXPECT_EQ (spansOf (track, 0), (Spans { { 0, maxStoredTick }, { maxStoredTick, 0 } }));

    // The far region moves from maxStoredTick to twice that value, which must still fit in an int.
    track.insertTime (0, 10, maxStoredTick);
    EXPECT_EQ ((int) far[IDs::startTicks], 2 * maxStoredTick);

    // The first region starts at 0, inside the removed time, so it moves to that time's start,
    // which is negative here.
    track.removeTime (0, -maxStoredTick, 5);
    EXPECT_EQ (spansOf (track, 0).front().first, -maxStoredTick);
}

//==============================================================================
// The region item

TEST_F (RegionTrackTest, DurationSecondsFollowTheTempoMapAndIsZeroWithoutOne)
{
    // No tempo lane: no seconds to measure, whatever the node carried.
    auto stale = addRegion (0, 960, 480);
    stale.setProperty (IDs::startSeconds, 5.0, nullptr);
    stale.setProperty (IDs::durationSeconds, -5.0, nullptr);
    auto& track = build();
    EXPECT_EQ ((double) stale[IDs::durationSeconds], 0.0);

    stale.setProperty (IDs::durationTick, 960, &undo);
    EXPECT_EQ ((double) stale[IDs::durationSeconds], 0.0);

    // Moving live clamps at tick 0 and touches no node.
    auto& region = *track.getRegions (0).at (0);
    // The argument is an offset, not a target tick: 960 − 5000 would be negative and is held at 0.
    region.moveToTick (-5000);
    EXPECT_EQ (region.startTicks, 0);
    EXPECT_EQ ((int) stale[IDs::startTicks], 960);
    // The offset counts from the start stored in the node, not from the live position 0 reached
    // above, hence 960 + 100 = 1060.
    region.moveToTick (100);
    EXPECT_EQ (region.startTicks, 1060);
}

TEST_F (RegionTrackTest, DurationSecondsAreTheEndsSecondsMinusTheStarts)
{
    // The tempo lane must be in the tree before build(). The region then starts at 960 ticks = 1.0
    // s and ends at 1440 ticks = 1.5 s; with the longer duration it ends at 2400 ticks = 2.5 s,
    // giving 1.5 s.
    timelineNode.getChildWithName (IDs::specialTracksNode).appendChild (juce::ValueTree (IDs::tempoTrackNode), nullptr);
    auto region = addRegion (0, 960, 480); // 120 bpm: 480 ticks are half a second
    build();
    settle();
    EXPECT_DOUBLE_EQ ((double) region[IDs::startSeconds], 1.0);
    EXPECT_DOUBLE_EQ ((double) region[IDs::durationSeconds], 0.5);

    region.setProperty (IDs::durationTick, 1440, &undo);
    EXPECT_DOUBLE_EQ ((double) region[IDs::durationSeconds], 1.5);
}

TEST_F (RegionTrackTest, LabelsFollowTheModeTheWidthAndTheSelection)
{
    auto& track = build();
    auto node = addRegion (0, 0, 480, "Intro");
    node.setProperty (IDs::color, "ff2060a0", nullptr);
    settle();
    timeline->selectedItems.clear(); // a new region selects itself
    auto& region = *track.getRegions (0).at (0);
    const auto colour = juce::Colour (0xff2060a0u);

    // Draws into a fresh image on each call and reads the region by reference, so later changes of
    // mode, name or selection show in the next drawing.
    const auto drawn = [&] (int x, int width, int height, bool highlighted)
    {
        return ui_test::draw (400, 60, [&] (juce::Graphics& g) { region.drawLabel (g, x, width, height, highlighted); });
    };

    // "Go" lane: a flag as wide as the name plus 15 px, remembered for the hover test.
    regionNode.setProperty (IDs::contentDurationType, 2, nullptr);
    settle();
    const int flag = (int) std::ceil (juce::Font (16.0f).getStringWidthFloat ("Intro")) + 15;
    auto image = drawn (20, 300, 50, false);
    EXPECT_EQ (region.labelX, 20);
    EXPECT_EQ (region.labelWidth, flag);
    EXPECT_TRUE (ui_test::colourNear (image.getPixelAt (22, 28), colour)) << "flag below the name";
    EXPECT_EQ (image.getPixelAt (20 + flag + 3, 10).getAlpha(), 0) << "nothing right of the flag";
    EXPECT_EQ (image.getPixelAt (20 + flag - 1, 0).getAlpha() < 0xff, true) << "rounded right corner";
    EXPECT_EQ (image.getPixelAt (21, 45).getAlpha(), 0xff) << "the stem";

    // 12 px: a plain 12 px flag without text; highlighted paints leave the record alone.
    image = drawn (100, 12, 50, false);
    // The flag covers x from 100 to 111, so the pixel probed at 110 near the top would be
    // transparent if the corner were rounded like the wide flag's.
    EXPECT_EQ (region.labelWidth, 12);
    EXPECT_TRUE (ui_test::colourNear (image.getPixelAt (110, 2), colour)) << "square corner";
    drawn (5, 300, 50, true);
    EXPECT_EQ (region.labelX, 100);

    // Free lane, 8 px: a filled box outlined 1 px dark grey, or 2 px white when selected.
    regionNode.setProperty (IDs::contentDurationType, 1, nullptr);
    settle();
    image = drawn (50, 8, 50, false);
    EXPECT_TRUE (ui_test::colourNear (image.getPixelAt (50, 25), juce::Colour (0xff555555u)));
    EXPECT_TRUE (ui_test::colourNear (image.getPixelAt (53, 25), colour));

    timeline->selectedItems = { &region };
    image = drawn (50, 8, 50, false);
    EXPECT_TRUE (ui_test::colourNear (image.getPixelAt (50, 25), juce::Colours::white));
    EXPECT_TRUE (ui_test::colourNear (image.getPixelAt (51, 25), juce::Colours::white));
    timeline->selectedItems.clear();

    // Wide and highlighted: an opaque header over a body at alpha 0x33 (plus the faint band).
    node.setProperty (IDs::name, juce::String(), nullptr);
    image = drawn (20, 200, 50, true);
    EXPECT_TRUE (ui_test::colourNear (image.getPixelAt (120, 10), colour));
    // The name was emptied so that no text falls on the probed pixels. The upper bound of 0x50
    // leaves room for the band above the body's own 0x33.
    const auto body = image.getPixelAt (120, 35).getAlpha();
    EXPECT_GE (body, 0x33);
    EXPECT_LT (body, 0x50);
    // Without the highlight the same body pixel is fully opaque.
    image = drawn (20, 200, 50, false);
    EXPECT_EQ (image.getPixelAt (120, 35).getAlpha(), 0xff);
}
