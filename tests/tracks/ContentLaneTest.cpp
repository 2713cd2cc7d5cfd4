#include "tracks/TrackTestFixture.h"

#include "media/VideoTrack.h"
#include "support/TestSupport.h"
#include "tempo/BpmTrack.h"
#include "tracks/AudioTrack.h"
#include "tracks/ClipPlaybackGlobals.h"
#include "tracks/ClipTestFiles.h"
#include "tracks/ItemLaneTrack.h"
#include "tracks/RegionTrack.h"
#include "tracks/TimecodeTrack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <ostream>

// What every lane with per-set items does alike, run on each real lane kind: the
// objects of a set's items as the tree gains and loses them, the content range, the
// selection of all items and their times after a tempo change.

namespace
{
using Objects = std::vector<ContentBase*>;

template <typename Lane>
Objects listedIn (TimelineTrack& track, int setIndex)
{
    Objects objects;

    for (const auto& item : dynamic_cast<Lane&> (track).getItemsByStart (setIndex))
        objects.push_back (item.get());

    return objects;
}

/** What the real-time readers of a set get now; nothing for a lane that publishes nothing. */
template <typename Lane>
std::optional<Objects> publishedIn (TimelineTrack& track, int setIndex)
{
    if constexpr (Lane::publishesItems)
    {
        auto& lane = dynamic_cast<Lane&> (track);
        Objects objects;

        if (const auto* items = lane.takeItems ((juce::uint8) setIndex))
            for (const auto& item : *items)
                objects.push_back (item.get());

        lane.dropItems ((juce::uint8) setIndex);
        return objects;
    }
    else
    {
        juce::ignoreUnused (track, setIndex);
        return std::nullopt;
    }
}

/** The list the real-time readers of a set get now (its address tells one publication
    from another); null for a lane that publishes nothing. */
template <typename Lane>
const void* publishedListOf (TimelineTrack& track, int setIndex)
{
    if constexpr (Lane::publishesItems)
    {
        auto& lane = dynamic_cast<Lane&> (track);
        const void* list = lane.takeItems ((juce::uint8) setIndex);
        lane.dropItems ((juce::uint8) setIndex);
        return list;
    }
    else
    {
        juce::ignoreUnused (track, setIndex);
        return nullptr;
    }
}

/** A set's items in end order, for a lane that keeps that order. */
template <typename Lane>
std::optional<Objects> listedByEndIn (TimelineTrack& track, int setIndex)
{
    if constexpr (requires (Lane& lane) { lane.getItemsByEnd (setIndex); })
    {
        Objects objects;

        for (const auto& item : dynamic_cast<Lane&> (track).getItemsByEnd (setIndex))
            objects.push_back (item.get());

        return objects;
    }
    else
    {
        juce::ignoreUnused (track, setIndex);
        return std::nullopt;
    }
}

template <typename Lane>
size_t keptFor (TimelineTrack& track)
{
    return dynamic_cast<Lane&> (track).removedItems.size();
}

struct LaneKind
{
    const char* name;
    juce::Identifier trackNodeType;
    juce::Identifier itemNodeType;
    Objects (*listed) (TimelineTrack&, int);
    std::optional<Objects> (*listedByEnd) (TimelineTrack&, int);
    std::optional<Objects> (*published) (TimelineTrack&, int);
    const void* (*publishedList) (TimelineTrack&, int);
    size_t (*kept) (TimelineTrack&);
};

/** Names the kind in test output. */
void PrintTo (const LaneKind& kind, std::ostream* os)
{
    *os << kind.name;
}

template <typename Lane>
LaneKind laneKind (const char* name, const juce::Identifier& trackType, const juce::Identifier& itemType)
{
    return { name, trackType, itemType, &listedIn<Lane>, &listedByEndIn<Lane>, &publishedIn<Lane>, &publishedListOf<Lane>, &keptFor<Lane> };
}

// Notes and trigger items first: ContentLaneTimesTest takes the kinds after them.
const LaneKind laneKinds[] {
    laneKind<ItemLaneTrack> ("Note", IDs::noteTrackNode, IDs::noteNode),
    laneKind<ItemLaneTrack> ("Trigger", IDs::triggerTrackNode, IDs::triggerNodeType),
    laneKind<TimecodeTrack> ("Timecode", IDs::timecodeTrackNode, IDs::timecodeContentNode),
    laneKind<AudioTrack> ("Audio", IDs::audioTrackNode, IDs::audioFileNode),
    laneKind<RegionTrack> ("Region", IDs::regionTrackNode, IDs::regionContentNode),
    laneKind<VideoTrack> ("Video", IDs::videoTrackNode, IDs::videoFileNodeType),
};

/** The objects' item nodes' start ticks, in list order. */
std::vector<int> storedStarts (const Objects& objects)
{
    std::vector<int> starts;

    for (auto* object : objects)
        starts.push_back ((int) object->item.getProperty (IDs::startTicks));

    return starts;
}

Objects sorted (Objects objects)
{
    std::sort (objects.begin(), objects.end());
    return objects;
}
} // namespace

//==============================================================================
/** One lane of a kind on a main timeline with a tempo lane at 120 bpm (960 ticks a
    second); the region lane is the timeline's own. */
class ContentLaneTest : public TrackTest,
                        public ::testing::WithParamInterface<LaneKind>
{
protected:
    void SetUp() override
    {
        TrackTest::SetUp();
        // Twelve seconds: longer than any clip below.
        clipFile = clip_test::writeTestWav (testing_support::freshFolder ("contentLane").getChildFile ("clip.wav"), 2,
                                            12 * 44100);

        auto special = timelineNode.getChildWithName (IDs::specialTracksNode);
        special.appendChild (juce::ValueTree (IDs::tempoTrackNode), nullptr);

        if (kind().trackNodeType == IDs::regionTrackNode)
            special.appendChild (juce::ValueTree (IDs::regionTrackNode), nullptr);

        buildTimeline();

        if (kind().trackNodeType == IDs::regionTrackNode)
        {
            track = timeline->regionTrack;
            laneNode = track->getTrackNode();
        }
        else
        {
            laneNode = addTrackNode (kind().trackNodeType, "Lane");
            track = lane (laneNode).get();
        }

        ASSERT_NE (track, nullptr);
    }

    void TearDown() override
    {
        TrackTest::TearDown();
        viewedSetIndex = 0;
    }

    const LaneKind& kind() const { return GetParam(); }

    juce::ValueTree itemNode (int start, int length) const
    {
        juce::ValueTree node (kind().itemNodeType, { { IDs::startTicks, start } });

        if (kind().itemNodeType == IDs::audioFileNode)
            node.setProperty (IDs::filePath, clipFile.getFullPathName(), nullptr);
        else if (kind().itemNodeType == IDs::videoFileNodeType)
            node.setProperty (IDs::filePath, "/media/missing.mp4", nullptr);

        setLength (node, length);
        return node;
    }

    /** A clip's length is the part of its file it plays (at 960 ticks a second). */
    void setLength (juce::ValueTree node, int length) const
    {
        if (kind().itemNodeType == IDs::audioFileNode)
        {
            node.setProperty (IDs::contentStart, 0.0, nullptr);
            node.setProperty (IDs::contentEnd, length / 960.0, nullptr);
        }

        node.setProperty (IDs::durationTick, length, nullptr);
    }

    juce::ValueTree addItem (int setIndex, int start, int length)
    {
        auto node = itemNode (start, length);
        contentSetOf (laneNode, setIndex).appendChild (node, &undo);
        return node;
    }

    Objects listed (int setIndex) { return kind().listed (*track, setIndex); }
    size_t kept() { return kind().kept (*track); }
    void update() { track->handleUpdateNowIfNeeded(); }

    ClipPlaybackGlobals clipGlobals;
    juce::File clipFile;
    juce::ValueTree laneNode;
    TimelineTrack* track = nullptr;
};

//==============================================================================
TEST_P (ContentLaneTest, ASetAddedWholeListsItsItemsInStartOrderAndPublishesThem)
{
    juce::ValueTree set (IDs::contentSet, { { IDs::setIndex, 2 } });

    for (int start : { 960, 0, 480 })
        set.appendChild (itemNode (start, 100), nullptr);

    laneNode.getChildWithName (IDs::contentSets).appendChild (set, &undo);

    const auto objects = listed (2);
    ASSERT_EQ (storedStarts (objects), (std::vector<int> { 0, 480, 960 }));

    for (auto* object : objects)
    {
        EXPECT_EQ (object->track, track);
        EXPECT_EQ (object->setIndex, 2);
        EXPECT_TRUE (object->item.getParent() == set);
    }

    EXPECT_TRUE (listed (0).empty()) << "no other set gets them";

    update();

    if (const auto published = kind().published (*track, 2))
    {
        EXPECT_EQ (*published, objects);
    }
}

TEST_P (ContentLaneTest, ARemovedSetLeavesTheListsAtOnceAndItsUndoBringsBackTheSameObjects)
{
    addItem (1, 0, 100);
    addItem (1, 500, 100);
    update();
    const auto objects = listed (1);
    ASSERT_EQ (objects.size(), 2u);

    auto set = contentSetOf (laneNode, 1);
    undo.beginNewTransaction();
    laneNode.getChildWithName (IDs::contentSets).removeChild (set, &undo);

    EXPECT_TRUE (listed (1).empty());
    EXPECT_EQ (kept(), 2u) << "kept alive until the lane's update";

    undo.undo();
    EXPECT_EQ (listed (1), objects) << "found again before the update: the same objects";
    EXPECT_EQ (kept(), 0u);

    undo.redo();
    update();
    EXPECT_TRUE (listed (1).empty());
    EXPECT_EQ (kept(), 0u) << "let go by the update";

    if (const auto published = kind().published (*track, 1))
    {
        EXPECT_TRUE (published->empty()) << "the readers see the set empty";
    }
}

// Undoing an import into a set that holds later items: the imported items leave, an
// item the import step took out comes back in the middle of the same undo, and every
// look at the lists (start and end order, the readers' copy) sees exactly the others.
TEST_P (ContentLaneTest, UndoingAnImportBeforeLaterItemsLeavesExactlyTheLaterOnes)
{
    auto later = addItem (0, 96000, 100);
    addItem (0, 97000, 100);
    addItem (0, 98000, 100);
    update();
    const auto before = listed (0);
    ASSERT_EQ (before.size(), 3u);

    undo.beginNewTransaction();

    for (int note = 0; note < 20; ++note)
        addItem (0, note * 480, 100);

    later.getParent().removeChild (later, &undo);
    addItem (0, 96500, 100); // among the later ones

    for (int note = 20; note < 40; ++note)
        addItem (0, note * 480, 100);

    ASSERT_EQ (listed (0).size(), 43u);
    update();

    undo.undo();
    const std::vector<int> laterStarts { 96000, 97000, 98000 };
    const auto after = listed (0);
    EXPECT_EQ (storedStarts (after), laterStarts) << "the later items, in order, the one taken out back";
    EXPECT_EQ (Objects (after.begin() + 1, after.end()), Objects (before.begin() + 1, before.end())) << "the same objects";
    EXPECT_EQ (kept(), 41u) << "the imported ones kept alive until the lane's update";

    if (const auto byEnd = kind().listedByEnd (*track, 0))
    {
        EXPECT_EQ (*byEnd, after);
    }

    update();
    EXPECT_EQ (kept(), 0u);
    EXPECT_EQ (listed (0), after);

    if (const auto published = kind().published (*track, 0))
    {
        EXPECT_EQ (*published, after) << "the readers get the same list";
    }
}

TEST_P (ContentLaneTest, AnItemMovedToAnotherSetKeepsItsObject)
{
    auto node = addItem (0, 0, 100);
    addItem (3, 960, 100);
    update();
    auto* object = listed (0).at (0);

    node.getParent().removeChild (node, nullptr);
    contentSetOf (laneNode, 3).appendChild (node, nullptr);

    EXPECT_TRUE (listed (0).empty());
    ASSERT_EQ (listed (3).size(), 2u);
    EXPECT_EQ (listed (3)[0], object) << "in start order in its new set";
    EXPECT_EQ (object->setIndex, 3);

    update();

    if (const auto published = kind().published (*track, 3))
    {
        EXPECT_EQ (published->size(), 2u);
    }
}

// A lane publishes again only the sets whose list changed since their last
// publication, whatever changed it: an item arriving, leaving, or moving in the start
// order (put right by the lane itself); the other sets keep the list they had.
TEST_P (ContentLaneTest, APublicationCarriesTheChangedSetsAndLeavesTheOthersTheirLists)
{
    addItem (0, 0, 100);
    addItem (1, 0, 100);
    auto later = addItem (2, 960, 100);
    addItem (2, 1920, 100);
    update();

    if (! kind().published (*track, 0))
        return; // the lists are the message thread's alone

    const auto* set0List = kind().publishedList (*track, 0);
    const auto set0Items = *kind().published (*track, 0);
    ASSERT_EQ (set0Items, listed (0));

    const auto expectPublishedAsListed = [this] (int setIndex)
    {
        EXPECT_EQ (*kind().published (*track, setIndex), listed (setIndex)) << "set " << setIndex;
    };

    // Arrivals and departures in set 1.
    const auto arrived = addItem (1, 480, 100);
    update();
    expectPublishedAsListed (1);
    EXPECT_EQ (listed (1).size(), 2u);

    arrived.getParent().removeChild (arrived, nullptr);
    update();
    expectPublishedAsListed (1);
    EXPECT_EQ (listed (1).size(), 1u);

    // An item of set 2 moved before the other: the new order reaches the readers with
    // the lane's next publication at the latest (here, of a change to set 3).
    later.setProperty (IDs::startTicks, 2880, nullptr);
    update();
    addItem (3, 0, 100);
    update();
    expectPublishedAsListed (2);
    expectPublishedAsListed (3);

    EXPECT_EQ (kind().publishedList (*track, 0), set0List) << "set 0 was never published again";
    EXPECT_EQ (*kind().published (*track, 0), set0Items);
}

// The range is taken from the items themselves, so it is right before the lane's
// deferred update has put its orders right.
TEST_P (ContentLaneTest, ContentRangeSpansTheViewedSetsItems)
{
    const TimelineTrack::ContentRange nothing;
    EXPECT_EQ (track->getContentRange().start, nothing.start);
    EXPECT_EQ (track->getContentRange().end, nothing.end);

    struct Case
    {
        int setIndex;
        std::vector<std::pair<int, int>> items; // start, length
        int start, end;
    };

    const Case cases[] {
        { 0, { { 960, 480 }, { 0, 480 }, { 240, 1920 } }, 0, 2160 }, // the longest item is not the last to start
        { 1, { { 9600, 480 } }, 9600, 10080 },
    };

    for (const auto& c : cases)
        for (auto [start, length] : c.items)
            addItem (c.setIndex, start, length);

    update();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.setIndex);
        viewedSetIndex = (juce::uint8) c.setIndex;
        const auto range = track->getContentRange();
        EXPECT_EQ (range.start, c.start);
        EXPECT_EQ (range.end, c.end);
    }

    viewedSetIndex = 0;
    setLength (listed (0).at (0)->item, 4800);
    EXPECT_EQ (track->getContentRange().end, 4800) << "before the update";

    viewedSetIndex = 5;
    EXPECT_EQ (track->getContentRange().start, nothing.start) << "a set without items";
}

TEST_P (ContentLaneTest, SelectAllTakesTheViewedSetsItemsOnce)
{
    addItem (0, 0, 100);
    addItem (0, 480, 100);
    addItem (1, 0, 100);
    update();
    timeline->selectedItems.clear(); // new items may come selected

    viewedSetIndex = 1;
    track->selectAllContents();
    EXPECT_EQ (timeline->selectedItems, listed (1));

    timeline->selectedItems.clear();
    viewedSetIndex = 0;
    track->selectAllContents();
    track->selectAllContents();
    EXPECT_EQ (timeline->selectedItems, sorted (listed (0))) << "in address order, each once";
}

//==============================================================================
/** The kinds whose items' times in seconds are their ticks through the set's tempo
    map (notes and trigger items keep firing times, computed in their own update). */
class ContentLaneTimesTest : public ContentLaneTest
{
};

TEST_P (ContentLaneTimesTest, UpdatingTimesRetimesTheSetsItemsByItsTempoMap)
{
    addItem (0, 1920, 480);
    addItem (1, 1920, 480);
    update();
    auto* inSet0 = listed (0).at (0);
    auto* inSet1 = listed (1).at (0);

    // Both sets slow to 60 bpm from tick 960 on.
    auto tempoNode = timelineNode.getChildWithName (IDs::specialTracksNode).getChildWithName (IDs::tempoTrackNode);

    for (int set : { 0, 1 })
        contentSetOf (tempoNode, set).appendChild (
            juce::ValueTree (IDs::bpmPoint, { { IDs::bpm, 60.0 }, { IDs::startTicks, 960 } }), nullptr);

    const auto seconds = [this] (int setIndex) { return timeline->bpmTrack->ticksToSeconds (1920, setIndex); };
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return seconds (0) != 2.0 && seconds (1) != 2.0; }))
        << "the tempo change is in";

    const double set1Before = inSet1->getStartSeconds();
    ASSERT_NE (set1Before, seconds (1));

    track->updateContentTimes (0);
    EXPECT_DOUBLE_EQ (inSet0->getStartSeconds(), seconds (0));
    EXPECT_EQ (inSet1->getStartSeconds(), set1Before) << "another set's items are left alone";

    for (int outside : { -1, 256 })
        track->updateContentTimes (outside); // no set: nothing happens

    track->updateContentTimes (1);
    EXPECT_DOUBLE_EQ (inSet1->getStartSeconds(), seconds (1));
}

namespace
{
std::string laneKindName (const ::testing::TestParamInfo<LaneKind>& info)
{
    return info.param.name;
}
} // namespace

INSTANTIATE_TEST_SUITE_P (LaneKinds, ContentLaneTest, ::testing::ValuesIn (laneKinds), laneKindName);
INSTANTIATE_TEST_SUITE_P (LaneKinds, ContentLaneTimesTest,
                          ::testing::ValuesIn (std::begin (laneKinds) + 2, std::end (laneKinds)), laneKindName);
