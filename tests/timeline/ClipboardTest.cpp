/*
 * Checks how timeline items are copied, cut and pasted, and how an item turns into another kind
 * when it lands on a different lane. The first two tests call the conversion functions on bare
 * trees. The others build nodes in the fixture's lanes, put their objects in the selection, call
 * copySelection, then pasteClipboard, and read the lanes back from the tree. A paste goes to
 * cursorTrack and cursorTick when a cursor lane is set, and otherwise to the items' own lanes at
 * the playhead. A cut only marks its items, so the sources leave their lane at the paste or at the
 * next copySelection.
 */
#include "timeline/Clipboard.h"

#include "timeline/EditingCommands.h"
#include "timeline/MainTimeline.h"
#include "model/Identifiers.h"
#include "tempo/BpmPoint.h"
#include "tempo/BpmTrack.h"
#include "tracks/ItemLaneTestFixture.h"

#include <gtest/gtest.h>

#include <algorithm>

//==============================================================================
TEST (ConvertClipboardItem, KindsTakeTheirOwnPropertiesAndANewGuid)
{
    // Holds every property the cases below look for, so a property absent from the result was left
    // out by the conversion and not by the source.
    juce::ValueTree note (IDs::noteNode, { { IDs::startTicks, 960 }, { IDs::durationTick, 480 }, { IDs::guid, "a1" },
                                           { IDs::color, "ff112233" }, { IDs::name, "Verse" }, { IDs::startSeconds, 1.0 },
                                           { IDs::durationSeconds, 0.5 }, { IDs::contentType, "note" }, { IDs::fadeInS, 0.1 },
                                           { IDs::contentComment, "cue" } });
    // The child shows whether nested nodes come along: the note case expects one child, the
    // trigger and region cases none.
    note.appendChild (juce::ValueTree (IDs::triggersNode), nullptr);

    // One target kind with what must survive the conversion to it. The source is the same note
    // each time.
    struct Case
    {
        juce::Identifier target;
        const char* contentType;          // null: an invalid tree
        juce::StringArray kept, dropped;  // properties carried over or not
        int children;
    };

    const Case cases[] {
        { IDs::noteNode, "note", { "startTicks", "name", "color", "fadeInS", "contentComment" }, {}, 1 },
        { IDs::triggerNodeType, "trigger", { "startTicks", "durationTick", "startSeconds", "fadeInS" }, { "name", "color", "contentComment" }, 0 },
        { IDs::regionContentNode, "region", { "startTicks", "durationTick", "name", "color" }, { "fadeInS", "contentComment" }, 0 },
        { IDs::audioFileNode, nullptr, {}, {}, 0 },
    };

    for (const auto& c : cases)
    {
        // The source is passed to each case in turn, so the later rows also rely on the conversion
        // leaving it unchanged.
        const auto made = convertClipboardItem (note, c.target);

        if (c.contentType == nullptr)
        {
            // An audio file cannot be made from a note. The result is an invalid tree, which
            // callers have to test for before using it.
            EXPECT_FALSE (made.isValid()) << c.target.toString();
            continue;
        }

        ASSERT_TRUE (made.isValid());
        EXPECT_TRUE (made.hasType (c.target));
        // The new node must have no parent, because a ValueTree can only be added to a lane while
        // it belongs to no other tree.
        EXPECT_FALSE (made.getParent().isValid());
        EXPECT_EQ (made[IDs::contentType].toString(), c.contentType);
        // 32 characters is the length of a juce::Uuid written as plain hex digits. The guid must
        // be new because contentRegistry finds objects by it.
        EXPECT_EQ (made[IDs::guid].toString().length(), 32);
        EXPECT_NE (made[IDs::guid].toString(), "a1");
        EXPECT_EQ (made.getNumChildren(), c.children);

        for (const auto& p : c.kept)
            EXPECT_EQ (made[juce::Identifier (p)], note[juce::Identifier (p)]) << c.target.toString() << " " << p;

        // Asks hasProperty and not for the value: reading a missing property gives a void var,
        // which would look the same as a property written empty.
        for (const auto& p : c.dropped)
            EXPECT_FALSE (made.hasProperty (juce::Identifier (p))) << c.target.toString() << " " << p;
    }

    // A listed property the source lacks is written, empty.
    const auto fromBare = convertClipboardItem (juce::ValueTree (IDs::triggerNodeType, { { IDs::startTicks, 0 } }), IDs::noteNode);
    // Both checks are needed, since the second alone would also pass if the name had never been
    // written.
    EXPECT_TRUE (fromBare.hasProperty (IDs::name));
    EXPECT_TRUE (fromBare[IDs::name].isVoid());
}

TEST (ConvertClipboardItem, OnlyNoteTriggerAndRegionLanesTradeItems)
{
    const juce::Identifier note = IDs::noteTrackNode, trigger = IDs::triggerTrackNode, region = IDs::regionTrackNode,
                           audio = IDs::audioTrackNode, timecode = IDs::timecodeTrackNode;

    // Different lane kinds may trade only among note, trigger and region. Outside those three a
    // lane accepts its own kind, as audio to audio shows.
    EXPECT_TRUE (canPasteBetweenTracks (note, trigger));
    EXPECT_TRUE (canPasteBetweenTracks (region, note));
    EXPECT_TRUE (canPasteBetweenTracks (audio, audio));
    EXPECT_FALSE (canPasteBetweenTracks (note, audio));
    EXPECT_FALSE (canPasteBetweenTracks (timecode, region));

    // The first argument is the receiving lane's type and the second the item's type. The lane
    // decides the result, so a note becomes a trigger on a trigger lane.
    EXPECT_EQ (pastedItemType (trigger, IDs::noteNode), IDs::triggerNodeType);
    EXPECT_EQ (pastedItemType (region, IDs::noteNode), IDs::regionContentNode);
    EXPECT_EQ (pastedItemType (note, IDs::triggerNodeType), IDs::noteNode);
    EXPECT_EQ (pastedItemType (audio, IDs::audioFileNode), IDs::audioFileNode);
}

//==============================================================================
/** The item fixture with a second note lane "Pad" and an audio lane; items are chosen
    by node and the edit cursor set as a click on a lane leaves it. */
class ClipboardTest : public ItemLaneTest
{
protected:
    // The two extra lanes come after the base set-up. The undo history is emptied once they exist,
    // so a test's undo cannot reach back into building the fixture.
    void SetUp() override
    {
        ItemLaneTest::SetUp();
        padTrack = addTrackNode (IDs::noteTrackNode, "Pad");
        audioTrack = addTrackNode (IDs::audioTrackNode, "Audio");
        undo.clearUndoHistory();
        cursorTrack = nullptr;
    }

    // The cursor is cleared before the base class tears down, so it does not go on pointing at a
    // lane of the finished test.
    void TearDown() override
    {
        cursorTrack = nullptr;
        ItemLaneTest::TearDown();
    }

    // Returns null when the guid is unknown or its object has expired. The pointer does not keep
    // the object alive: the lock is released on return, so it is good only while the timeline
    // still holds the item.
    static ContentBase* objectOf (const juce::ValueTree& node)
    {
        const auto found = contentRegistry.find (node[IDs::guid].toString());
        return found != contentRegistry.end() ? found->second.lock().get() : nullptr;
    }

    // Fills the selection directly, without mouse events. The final sort puts it in pointer order,
    // the order selectAll also leaves, so the order of the arguments has no effect. A failed
    // ASSERT leaves only this helper and not the calling test.
    void select (std::initializer_list<juce::ValueTree> nodes)
    {
        timeline->clearSelection();

        for (const auto& n : nodes)
        {
            auto* item = objectOf (n);
            ASSERT_NE (item, nullptr);
            timeline->selectedItems.push_back (item);
        }

        std::sort (timeline->selectedItems.begin(), timeline->selectedItems.end());
    }

    void placeCursor (const juce::ValueTree& trackNode, int tick)
    {
        cursorTrack = lane (trackNode).get();
        cursorTick = tick;
    }

    // Adds a 240 tick note whose name comes from its start, such as "n960", with a fixed colour
    // that a later test compares against.
    juce::ValueTree note (juce::ValueTree trackNode, int start, int setIndex = 0)
    {
        return addItemNode (trackNode, IDs::noteNode, setIndex, start, 240,
                            { { IDs::name, "n" + juce::String (start) }, { IDs::color, "ff00ff00" } });
    }

    // Sorted, so that expectations do not depend on the order of the children. Equal starts are
    // all kept.
    static std::vector<int> startsOf (const juce::ValueTree& trackNode, int setIndex = 0)
    {
        std::vector<int> starts;

        for (const auto& item : contentSetOf (trackNode, setIndex))
            starts.push_back ((int) item[IDs::startTicks]);

        std::sort (starts.begin(), starts.end());
        return starts;
    }

    juce::ValueTree padTrack, audioTrack;
};

// The earliest item goes to the cursor and the others keep their distance from it. Starts 960,
// 1920 and 4800 are offsets 0, 960 and 3840, which gives 10000, 10960 and 13840. With the cursor
// at -480 the sums are -480, 480 and 3360, and only the first is raised to 0.
TEST_F (ClipboardTest, ACopyLandsAtTheCursorKeepingItsSpacing)
{
    struct Case { int cursor; std::vector<int> expected; };

    for (const auto& c : { Case { 10000, { 10000, 10960, 13840 } }, Case { -480, { 0, 480, 3360 } } })
    {
        // Both cases share one timeline, so the lanes are emptied for each round.
        contentSetOf (noteTrack, 0).removeAllChildren (nullptr);
        contentSetOf (padTrack, 0).removeAllChildren (nullptr);
        const auto a = note (noteTrack, 960), b = note (noteTrack, 1920), d = note (noteTrack, 4800);

        select ({ a, b, d });
        timeline->copySelection (false);
        EXPECT_EQ (timeline->clipboardItems.size(), 3u);
        // ValueTree equality means the same underlying node, so the clipboard refers to the live
        // items and not to duplicates of them.
        EXPECT_EQ (timeline->clipboardItems[0], timeline->selectedItems.back()->item) << "last selected first";

        placeCursor (padTrack, c.cursor);
        timeline->pasteClipboard();

        EXPECT_EQ (startsOf (padTrack), c.expected) << "cursor " << c.cursor << " (starts that would be negative become 0)";
        EXPECT_EQ (startsOf (noteTrack), (std::vector<int> { 960, 1920, 4800 })) << "a copy leaves its sources";
        EXPECT_FALSE (timeline->clipboardIsCut);
    }
}

TEST_F (ClipboardTest, ACutMovesToAnotherLaneOnceAndASecondPastePastesNothing)
{
    const auto a = note (noteTrack, 960), b = note (noteTrack, 1920);
    undo.clearUndoHistory();
    // A deep copy, because a plain ValueTree would refer to the same data and change along with
    // the paste.
    const auto before = root.createCopy();

    select ({ a, b });
    timeline->copySelection (true);
    EXPECT_EQ (itemCount (noteTrack, 0), 2) << "a cut removes nothing yet";

    placeCursor (padTrack, 4800);
    // Opens the transaction that gathers the insertions on one lane and the removals on the other,
    // so the single undo below takes back both.
    undo.beginNewTransaction();
    timeline->pasteClipboard();
    EXPECT_EQ (startsOf (padTrack), (std::vector<int> { 4800, 5760 }));
    EXPECT_EQ (itemCount (noteTrack, 0), 0);

    timeline->pasteClipboard();
    EXPECT_EQ (itemCount (padTrack, 0), 2) << "the sources are gone: nothing left to paste";

    undo.undo();
    EXPECT_TRUE (root.isEquivalentTo (before)) << "one undo step restores both lanes";
}

TEST_F (ClipboardTest, ACutPastedWithoutACursorMovesItsItemsInPlace)
{
    const auto a = note (noteTrack, 960), b = note (noteTrack, 1920);
    select ({ a, b });
    timeline->copySelection (true);

    // The earliest item, at 960, moves to the playhead at 1920, and the second keeps its distance
    // of 960 and lands on 2880.
    timeline->setPlayHeadPositionS (2.0, true); // 120 bpm: tick 1920
    timeline->pasteClipboard();

    EXPECT_EQ (startsOf (noteTrack), (std::vector<int> { 1920, 2880 }));
    EXPECT_EQ (a[IDs::startTicks], juce::var (1920)) << "the same nodes, moved";
    EXPECT_TRUE (a.getParent().isValid() && b.getParent().isValid());

    // Onto its own lane with the cursor: moved in place as well.
    select ({ a });
    // Only A is cut this time, yet B must still be at 2880 at the end. The earlier paste finished
    // the first cut, so nothing is pending that this call could complete by removing B.
    timeline->copySelection (true);
    placeCursor (noteTrack, 100);
    timeline->pasteClipboard();
    EXPECT_EQ (startsOf (noteTrack), (std::vector<int> { 100, 2880 }));
}

// Cut items stay visible until they are pasted, so taking something else has to settle the old cut
// first. A is not in the new selection and is removed, while B is taken again and stays, now as a
// plain copy.
TEST_F (ClipboardTest, ANewCutOrCopyCompletesAPendingCutForItemsNotTakenAgain)
{
    const auto a = note (noteTrack, 960), b = note (noteTrack, 1920);
    select ({ a, b });
    timeline->copySelection (true);

    select ({ b });
    timeline->copySelection (false);
    EXPECT_FALSE (a.getParent().isValid()) << "A goes at this moment";
    EXPECT_TRUE (b.getParent().isValid());
    EXPECT_FALSE (timeline->clipboardIsCut);
}

TEST_F (ClipboardTest, PastesConvertBetweenNoteTriggerAndRegionLanesOnly)
{
    const auto a = note (noteTrack, 960);
    select ({ a });
    timeline->copySelection (false);

    placeCursor (audioTrack, 0);
    timeline->pasteClipboard();
    EXPECT_EQ (itemCount (audioTrack, 0), 0) << "notes cannot go onto an audio lane";

    // The refused paste must leave the clipboard as it was, since this one uses the same copied
    // note without copying again.
    placeCursor (triggerTrack, 3000);
    timeline->pasteClipboard();
    ASSERT_EQ (itemCount (triggerTrack, 0), 1);
    const auto made = contentSetOf (triggerTrack, 0).getChild (0);
    EXPECT_TRUE (made.hasType (IDs::triggerNodeType));
    EXPECT_EQ (made[IDs::contentType].toString(), "trigger");
    EXPECT_EQ ((int) made[IDs::startTicks], 3000);
    EXPECT_FALSE (made.hasProperty (IDs::name));
    EXPECT_NE (made[IDs::color].toString(), "ff00ff00") << "the lane's own colour, not the note's";

    // Items of two lanes at once have no one lane to go to.
    const auto t = addItemNode (triggerTrack, IDs::triggerNodeType, 0, 480, 240);
    // The note lane could take either kind alone, so it is the mix of source lanes that makes the
    // paste do nothing.
    select ({ a, t });
    timeline->copySelection (false);
    placeCursor (padTrack, 0);
    timeline->pasteClipboard();
    EXPECT_EQ (itemCount (padTrack, 0), 0);
}

// Without a cursor each item goes back to its own lane, in the viewed set. A source may be removed
// only if its copy was placed, or the cut would lose the item.
TEST_F (ClipboardTest, ACutWithoutACursorRemovesOnlySourcesWhoseCopyWasPasted)
{
    // Both lanes hold items of set 1 while set 0 is viewed; the note lane is limited to set 1.
    noteTrack.setProperty (IDs::trackVisibleInSet, 1, nullptr);
    const auto limited = note (noteTrack, 960, 1);
    const auto open = addItemNode (triggerTrack, IDs::triggerNodeType, 1, 1920, 240);
    select ({ limited, open });

    timeline->copySelection (true);
    // No cursor lane is set, so the position comes from the playhead.
    timeline->setPlayHeadPositionS (0.0, true);
    timeline->pasteClipboard();

    EXPECT_EQ (itemCount (triggerTrack, 0), 1) << "copied into the viewed set";
    EXPECT_FALSE (open.getParent().isValid()) << "its source goes";
    EXPECT_EQ (itemCount (noteTrack, 0), 0) << "a lane limited to another set takes no copy";
    EXPECT_TRUE (limited.getParent().isValid()) << "and keeps its source";
}

TEST_F (ClipboardTest, TempoPointsAreCopiedButACutLeavesThemInTheTree)
{
    ASSERT_NE (timeline->bpmTrack, nullptr);
    auto& points = timeline->bpmTrack->pointsBySet[0];
    ASSERT_GT (points.size(), 0);
    auto* point = points[0];
    // A second handle on the node, which keeps it reachable for the comparisons whatever happens
    // to the point object.
    const auto pointNode = point->node;

    timeline->clearSelection();
    // Tempo points have a selection list of their own beside selectedItems, and copySelection
    // reads both.
    timeline->selectedTempoPoints.push_back (point);
    timeline->copySelection (true);

    ASSERT_EQ (timeline->clipboardItems.size(), 1u);
    EXPECT_FALSE (timeline->clipboardItems[0].getParent().isValid()) << "a copy";
    EXPECT_TRUE (timeline->clipboardItems[0].isEquivalentTo (pointNode));
    EXPECT_TRUE (pointNode.getParent().isValid()) << "no paste could put it back";
    EXPECT_TRUE (timeline->selectedTempoPoints.empty());

    const auto before = root.createCopy();
    timeline->pasteClipboard();
    EXPECT_TRUE (root.isEquivalentTo (before)) << "no paste places tempo points";
}
