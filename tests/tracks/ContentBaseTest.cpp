/*
 * Exercises the item model that mirrors a value tree node: what it caches, how dragging, splitting
 * and refitting write back, how it finds its set, track and group, and how the selection and the
 * guid registry treat it. The tests build nodes with the ItemTest fixture, wrap them in a real
 * model or in a small ContentBase subclass, then act on the object and compare its cached fields
 * with the node's properties. The undo manager, the timeline's selection, the content registry and
 * the project folder are shared state, so tests clear or restore them where an expectation depends
 * on them. Expected times follow from 480 ticks per beat: at 120 bpm 960 ticks last 1 s, at 60 bpm
 * 2 s.
 */
#include "tracks/ItemTestFixture.h"

#include "support/TestSupport.h"
#include "tempo/BpmTrack.h"

#include <algorithm>
#include <vector>

namespace
{
/** An item kind that replays its node like the real kinds; `media` makes it a media item. */
class ReplayedItem : public ContentBase
{
public:
    // The replay sits in this body because the virtual hasMedia() answers for this class only once
    // the base constructor has finished. By then `media` is set too, so callbacks that ask for it
    // get the right answer.
    ReplayedItem (juce::ValueTree node, TimelineTrack* track, bool isMedia = false)
        : ContentBase (std::move (node), track), media (isMedia)
    {
        // The count is read anew on each pass, since handling a property can add one: the start in
        // seconds is written back to the same node while the loop runs.
        for (int i = 0; i < item.getNumProperties(); ++i)
            valueTreePropertyChanged (item, item.getPropertyName (i));
    }

    bool hasMedia() const override { return media; }

    const bool media;
};

// Accepts the dashless, lowercase form of a random UUID. Character 12 is the version digit and
// character 16 holds the variant bits, which leave 8, 9, a or b. The length test comes first, so
// both indexes are in range.
bool isVersion4Guid (const juce::String& guid)
{
    return guid.length() == 32 && guid.containsOnly ("0123456789abcdef")
        && guid[12] == '4' && juce::String ("89ab").containsChar (guid[16]);
}
} // namespace

//==============================================================================
TEST_F (ItemTest, CachesTicksColourAndSecondsOfItsSet)
{
    struct Case
    {
        int setIndex;
        juce::var colour;
        juce::uint32 argb;
        double startSeconds, durationSeconds;
    };

    // Start 960 and length 480 are the same in each case, so the seconds depend on the set's tempo
    // alone: 1.0 and 0.5 at 120 bpm, 2.0 and 1.0 at 60 bpm. The colour texts show that characters
    // other than hex digits are skipped ("ff-00 00:ff" reads as ff0000ff) and that a void value
    // gives 0.
    const Case cases[] {
        { 0, "ffd2d2d2", 0xffd2d2d2, 1.0, 0.5 },
        { 0, "#80ff0000", 0x80ff0000, 1.0, 0.5 },
        { 1, "ff-00 00:ff", 0xff0000ff, 2.0, 1.0 }, // 60 bpm in set 1
        { 1, juce::var(), 0, 2.0, 1.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.colour.toString());
        auto node = addItemNode (timecodeTrack, IDs::timecodeContentNode, c.setIndex, 960, 480, { { IDs::color, c.colour } });
        ReplayedItem item (node, lane (timecodeTrack).get());

        // The set index is no property of the item node; it comes from the contentSet that holds
        // the node.
        EXPECT_EQ (item.setIndex, c.setIndex);
        EXPECT_EQ (item.startTicks, 960);
        EXPECT_EQ (item.storedStartTicks, 960);
        EXPECT_EQ (item.durationTicks, 480);
        EXPECT_EQ (item.colour, c.argb);
        EXPECT_DOUBLE_EQ (item.getStartSeconds(), c.startSeconds);
        EXPECT_DOUBLE_EQ (item.getDurationSeconds(), c.durationSeconds);
        EXPECT_DOUBLE_EQ ((double) node.getProperty (IDs::startSeconds), c.startSeconds) << "written back";
        EXPECT_FALSE (node.hasProperty (IDs::durationSeconds)) << "not written by the base";

        // A media item's length in seconds follows its media, not its ticks.
        ReplayedItem media (node, lane (timecodeTrack).get(), true);
        // The node has 480 ticks but neither contentStart nor contentEnd, so the media length is 0
        // s.
        EXPECT_DOUBLE_EQ (media.getDurationSeconds(), 0.0);
    }

    EXPECT_FALSE (undo.canUndo()) << "caching writes nothing undoable";
}

// A new start goes out with the duration that goes with it: across a tempo change the
// length in seconds changes with the start, and whoever looks first (here the node's
// own listeners, told of the start in seconds written back) sees both new.
TEST_F (ItemTest, StartAndDurationChangeAsOneRecord)
{
    // Set 0: 120 bpm at tick 0, 60 bpm from tick 960 on.
    auto tempoSet = contentSetOf (timelineNode.getChildWithName (IDs::specialTracksNode).getChildWithName (IDs::tempoTrackNode), 0);
    tempoSet.appendChild (juce::ValueTree (IDs::bpmPoint, { { IDs::bpm, 60.0 }, { IDs::startTicks, 960 } }), nullptr);
    const auto seconds = [this] (int ticks) { return timeline->bpmTrack->ticksToSeconds (ticks, 0); };
    // The tempo track takes up a new point only when messages are dispatched. At 120 bpm
    // throughout, tick 1920 would lie at exactly 2.0 s, so any other value shows that the point at
    // 960 has arrived. Without the wait the expectations could be computed with the old tempo.
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return seconds (1920) != 2.0; }, 5000)) << "the tempo change is in";

    // A node of set 0 that no lane holds: the item below is the only object caching it.
    juce::ValueTree set (IDs::contentSet, { { IDs::setIndex, 0 } });
    juce::ValueTree node (IDs::timecodeContentNode, { { IDs::startTicks, 0 }, { IDs::durationTick, 960 } });
    set.appendChild (node, nullptr);
    ReplayedItem item (node, lane (timecodeTrack).get());
    // Seconds covered by 960 ticks from `start`, taken from the tempo track itself, so the
    // expectations follow whatever curve the track makes of its points.
    const auto length = [&] (int start) { return seconds (start + 960) - seconds (start); };

    // Reads the item from inside the node's own notification, the earliest moment an outsider can
    // look. If the item published the start before the duration, the pair stored here would mix a
    // new start with an old length.
    struct Watcher : juce::ValueTree::Listener
    {
        explicit Watcher (const ContentBase& i) : watched (i) {}

        void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier& property) override
        {
            // Setting startTicks notifies as well, possibly before the item has handled it. Only
            // the seconds written back mark the point at which both values must be new.
            if (property == IDs::startSeconds)
                seen.push_back ({ watched.getStartSeconds(), watched.getDurationSeconds() });
        }

        const ContentBase& watched;
        std::vector<std::pair<double, double>> seen;
    } watcher (item);

    node.addListener (&watcher);

    int lengthChanges = 0;
    int previous = 0;

    // Neighbouring starts differ, and the first differs from the node's 0, because setting a
    // property to the value it already has sends no notification and would leave `seen` empty. The
    // length need not change each time: from 1920 to 2880 it stays at 2 s, which is why only the
    // total of changes is tested.
    for (const auto start : { 960, 0, 480, 1920, 2880, 0 })
    {
        lengthChanges += length (start) != length (previous) ? 1 : 0;
        previous = start;
        watcher.seen.clear();
        node.setProperty (IDs::startTicks, start, nullptr);
        // One move writes the seconds exactly once. The assertion also guards the index used
        // below.
        ASSERT_EQ (watcher.seen.size(), 1u);
        EXPECT_DOUBLE_EQ (watcher.seen[0].first, seconds (start)) << start;
        EXPECT_DOUBLE_EQ (watcher.seen[0].second, seconds (start + 960) - seconds (start))
            << start << ": the duration of the new start";
        EXPECT_DOUBLE_EQ (item.getTimes().end(), seconds (start + 960));
    }

    EXPECT_GT (lengthChanges, 0) << "some moves change the length in seconds";
    // The node keeps a plain pointer to the watcher, which is destroyed before the node.
    node.removeListener (&watcher);
}

TEST_F (ItemTest, DragNeverMovesBeforeTickZero)
{
    auto note = model (addItemNode (noteTrack, IDs::noteNode, 0, 100, 480));
    auto node = addItemNode (timecodeTrack, IDs::timecodeContentNode, 0, 100, 480);
    ReplayedItem plain (node, lane (timecodeTrack).get());

    // The same rule is checked on a model made by the fixture and on the bare base class; the
    // casts give the list one element type.
    for (ContentBase* item : { (ContentBase*) note.get(), (ContentBase*) &plain })
    {
        // Offsets count from the stored start of 100, not from where the last call left the item:
        // 100 - 99 is 1, 100 - 5000 stops at 0, and the following +20 gives 120 rather than 20.
        for (auto [delta, live] : { std::pair { -99, 1 }, std::pair { -100, 0 }, std::pair { -5000, 0 }, std::pair { 20, 120 } })
        {
            // The argument is an offset in ticks, in spite of the method's name. Only the live
            // start follows it; the stored start stays as the base for the next offset.
            item->moveToTick (delta);
            EXPECT_EQ (item->startTicks, live) << delta;
            EXPECT_EQ (item->storedStartTicks, 100);
        }
    }

    EXPECT_EQ ((int) node.getProperty (IDs::startTicks), 100) << "a drag writes the tree only at mouse-up";
}

//==============================================================================
TEST_F (ItemTest, SplitNeedsThirtyTicksOnEachSide)
{
    struct Case
    {
        int tick;
        bool splits;
    };

    // The item covers ticks 960 to 1920. A cut at 989 leaves 29 ticks on the left and is refused,
    // 990 leaves 30 and is done; 1891 and 1890 are the same limit on the right. Ticks 500 and 5000
    // lie outside the item.
    const Case cases[] { { 960 + 29, false }, { 960 + 30, true }, { 1920 - 29, false }, { 1920 - 30, true },
                         { 500, false }, { 5000, false } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.tick);
        auto node = addItemNode (noteTrack, IDs::noteNode, 0, 960, 960, { { IDs::fadeIn, 100 }, { IDs::fadeOut, 200 } });
        auto set = node.getParent();
        auto item = model (node);
        const auto guid = node.getProperty (IDs::guid).toString();
        // Nodes of earlier cases stay in the set, so the counts are compared with this one and not
        // with fixed numbers.
        const int before = set.getNumChildren();
        // Starts a transaction of its own, so that the single undo below takes back the split and
        // not the steps that built the node.
        undo.beginNewTransaction();

        item->splitAt (c.tick);

        if (! c.splits)
        {
            EXPECT_EQ (set.getNumChildren(), before);
            EXPECT_EQ ((int) node.getProperty (IDs::durationTick), 960);
            continue;
        }

        ASSERT_EQ (set.getNumChildren(), before + 1);
        // The copy is appended at the end of the set, so its index is the old child count.
        auto copy = set.getChild (before);
        // For a cut at 990 the node keeps 30 ticks and its fade-in of 100 but loses its fade-out,
        // while the copy runs from 990 for 930 ticks without a fade-in and takes over the fade-out
        // of 200. The fade-in is not shortened, even where the first part is shorter than the
        // fade.
        EXPECT_EQ ((int) node.getProperty (IDs::durationTick), c.tick - 960);
        EXPECT_EQ ((int) node.getProperty (IDs::fadeOut), 0);
        EXPECT_EQ ((int) node.getProperty (IDs::fadeIn), 100);
        EXPECT_EQ ((int) copy.getProperty (IDs::startTicks), c.tick);
        EXPECT_EQ ((int) copy.getProperty (IDs::durationTick), 1920 - c.tick);
        EXPECT_EQ ((int) copy.getProperty (IDs::fadeIn), 0);
        EXPECT_EQ ((int) copy.getProperty (IDs::fadeOut), 200);
        // Objects are looked up by guid, so a copy that kept the old one would be taken for the
        // original item.
        EXPECT_NE (copy.getProperty (IDs::guid).toString(), guid);
        EXPECT_TRUE (isVersion4Guid (copy.getProperty (IDs::guid).toString()));

        undo.undo();
        EXPECT_EQ (set.getNumChildren(), before) << "one undo step takes the whole split back";
        EXPECT_EQ ((int) node.getProperty (IDs::durationTick), 960);
        EXPECT_EQ ((int) node.getProperty (IDs::fadeOut), 200);
    }
}

TEST_F (ItemTest, SplitOfAMediaItemMovesItsTrim)
{
    // The item plays 2 s to 6 s of its media. A cut 1 s in moves the copy's contentStart to 3 and
    // its timecodeStart to 11, and ends the first part's trim at 3, so the two parts meet without
    // a gap or an overlap.
    auto node = addItemNode (timecodeTrack, IDs::timecodeContentNode, 0, 0, 1920,
                             { { IDs::contentStart, 2.0 }, { IDs::contentEnd, 6.0 }, { IDs::timecodeStart, 10.0 } });
    ReplayedItem item (node, lane (timecodeTrack).get(), true);
    ASSERT_EQ (item.trackType, TrackType::timecode);

    item.splitAt (960); // 1 s into the item at 120 bpm

    auto copy = node.getParent().getChild (1);
    // getChild() returns an invalid tree for an index out of range, so a split that did nothing
    // stops here.
    ASSERT_TRUE (copy.isValid());
    EXPECT_EQ ((int) copy.getProperty (IDs::startTicks), 960);
    EXPECT_DOUBLE_EQ ((double) copy.getProperty (IDs::contentStart), 3.0);
    EXPECT_DOUBLE_EQ ((double) copy.getProperty (IDs::timecodeStart), 11.0);
    // These are the 1920 ticks the whole item had before the cut; a note's copy gets only the
    // ticks that remain.
    EXPECT_EQ ((int) copy.getProperty (IDs::durationTick), 1920) << "the copy's length follows its trim";
    EXPECT_DOUBLE_EQ ((double) copy.getProperty (IDs::contentEnd), 6.0);

    EXPECT_EQ ((int) node.getProperty (IDs::durationTick), 960);
    EXPECT_DOUBLE_EQ ((double) node.getProperty (IDs::contentEnd), 3.0);
    EXPECT_DOUBLE_EQ ((double) node.getProperty (IDs::contentStart), 2.0);
}

//==============================================================================
TEST_F (ItemTest, FitToNextWritesOnlyWhatDiffers)
{
    struct Case
    {
        const char* what;
        int start, duration, fadeIn, fadeOut;
        int nextStart, nextFadeIn;
        bool last;
        int wantDuration, wantFadeIn, wantFadeOut;
    };

    // The wanted duration is nextStart + nextFadeIn - start, and the wanted fade-out is
    // nextFadeIn. "Span into a fade-in" gives 960 + 120 - 0 = 1080 with a fade-out of 120. A
    // fade-in longer than the new duration is cut to it: 800 becomes 480. "Back to free lengths"
    // gives 2020 - 100 = 1920.
    const Case cases[] {
        { "already fitted", 0, 960, 0, 0, 960, 0, false, 960, 0, 0 },
        { "span into a fade-in", 0, 480, 100, 0, 960, 120, false, 1080, 100, 120 },
        { "shorter than its fade-in", 0, 960, 800, 0, 480, 0, false, 480, 480, 0 },
        { "one tick", 100, 960, 0, 50, 101, 0, true, 1, 0, 0 },
        { "back to free lengths", 100, 1, 0, 0, 2020, 0, true, 1920, 0, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto node = addItemNode (noteTrack, IDs::noteNode, 0, c.start, c.duration,
                                 { { IDs::fadeIn, c.fadeIn }, { IDs::fadeOut, c.fadeOut } });
        auto item = model (node);
        // With an empty history, canUndo() below speaks of fitToNext() alone.
        undo.clearUndoHistory();

        item->fitToNext (c.nextStart, c.nextFadeIn, c.last);

        EXPECT_EQ (item->lastOfSpan, c.last);
        EXPECT_EQ ((int) node.getProperty (IDs::durationTick), c.wantDuration);
        EXPECT_EQ ((int) node.getProperty (IDs::fadeIn), c.wantFadeIn);
        EXPECT_EQ ((int) node.getProperty (IDs::fadeOut), c.wantFadeOut);
        // An undo step is expected when the item's end or its fade-out had to change. A shortened
        // fade-in needs no term of its own, as in the one case that has it the end moves too.
        EXPECT_EQ (undo.canUndo(), c.start + c.duration != c.nextStart + c.nextFadeIn || c.fadeOut != c.nextFadeIn)
            << "nothing undoable when nothing changed";
    }
}

//==============================================================================
TEST_F (ItemTest, ItemNodesFindTheirSetTrackAndGroup)
{
    auto group = addTrackNode (IDs::groupTrackNode, "G");
    auto grouped = addTrackNode (IDs::triggerTrackNode, "In group", group);
    auto inGroup = addItemNode (grouped, IDs::triggerNodeType, 300, 0, 1); // set index cut to 8 bits
    auto topLevel = addItemNode (noteTrack, IDs::noteNode, 7, 0, 1);

    // A parent of type contentSets, not contentSet, and with no track above it: the lookups have
    // to check the type and cope with running out of parents.
    juce::ValueTree looseParent (IDs::contentSets);
    juce::ValueTree loose (IDs::noteNode);
    looseParent.appendChild (loose, nullptr);

    // 300 is 256 + 44, so the index is 44.
    EXPECT_EQ (getContentSetIndex (inGroup), 300 & 255);
    EXPECT_EQ (getContentSetIndex (topLevel), 7);
    EXPECT_EQ (getContentSetIndex (loose), 0) << "parent is no contentSet";
    EXPECT_EQ (getContentSetIndex (juce::ValueTree (IDs::noteNode)), 0);

    EXPECT_EQ (getParentTrackNode (inGroup), grouped);
    EXPECT_EQ (getParentTrackNode (topLevel), noteTrack);
    EXPECT_FALSE (getParentTrackNode (loose).isValid());

    EXPECT_EQ (getParentGroupNode (inGroup), group);
    EXPECT_FALSE (getParentGroupNode (topLevel).isValid());
    EXPECT_FALSE (getParentGroupNode (loose).isValid());

    // A set change of a live item follows its node.
    ReplayedItem item (topLevel, lane (noteTrack).get());
    // `topLevel` and the item both refer to the node, so it survives its removal. While it has no
    // parent its index falls back to 0, and the new parent brings 9; nothing is replayed by hand
    // in between.
    topLevel.getParent().removeChild (topLevel, nullptr);
    EXPECT_EQ (item.setIndex, 0);
    contentSetOf (noteTrack, 9).appendChild (topLevel, nullptr);
    EXPECT_EQ (item.setIndex, 9);
}

TEST (ContentPaths, OnlyALeadingMediaTagIsResolved)
{
    // The folder is a global that outlives this test, so it is put back at the end.
    const auto saved = globalProjectFolder;
    globalProjectFolder = "/shows/Tour";

    // The tag counts only at the very start of the path, in this exact case and with its closing
    // bracket. Once a path begins with it, later occurrences are replaced as well, as the second
    // row shows; a path that merely contains the tag is returned unchanged.
    const std::pair<const char*, const char*> cases[] {
        { "[(media)]/Media/a.wav", "/shows/Tour/Media/a.wav" },
        { "[(media)]/x/[(media)].wav", "/shows/Tour/x//shows/Tour.wav" },
        { "/abs/[(media)]/a.wav", "/abs/[(media)]/a.wav" },
        { "[(MEDIA)]/a.wav", "[(MEDIA)]/a.wav" },
        { "[(media)", "[(media)" },
        { "", "" },
    };

    for (auto [path, resolved] : cases)
        EXPECT_EQ (resolveMediaPath (path), resolved) << path;

    globalProjectFolder = saved;
}

//==============================================================================
TEST_F (ItemTest, BuildingAnItemLeavesTheSelectionAsItIsAndAGoneItemEmptiesIt)
{
    // Nodes outside the project, so that no lane builds objects of its own for them.
    juce::ValueTree looseNotes (IDs::noteTrackNode), looseTriggers (IDs::triggerTrackNode),
        looseTimecode (IDs::timecodeTrackNode);
    auto* noteLane = lane (noteTrack).get();
    auto& selection = timeline->selectedItems;
    auto note = model (addItemNode (looseNotes, IDs::noteNode, 0, 0, 480), noteLane);
    auto trigger = model (addItemNode (looseTriggers, IDs::triggerNodeType, 0, 0, 480), lane (triggerTrack).get());
    auto media = std::make_unique<ReplayedItem> (addItemNode (looseTimecode, IDs::timecodeContentNode, 0, 0, 480),
                                                 lane (timecodeTrack).get(), true);

    EXPECT_TRUE (selection.empty()) << "building picks nothing";

    // The selection holds bare pointers and owns nothing, so it has to be emptied when a selected
    // item is destroyed.
    selection = { note.get() };
    auto another = model (addItemNode (looseNotes, IDs::noteNode, 0, 960, 480), noteLane);
    EXPECT_EQ (selection, std::vector<ContentBase*> { note.get() }) << "nor changes what was picked";

    selection = { note.get(), trigger.get(), media.get() };
    // This round is ordered by address, the later one is left in the order of picking, so the
    // clearing is seen to work for both.
    std::sort (selection.begin(), selection.end());
    // Drops the only owner and so runs the item's destructor, while the other selected items are
    // still alive.
    media.reset();
    EXPECT_TRUE (selection.empty()) << "the whole selection goes, not only the item's entry";

    selection = { note.get(), trigger.get(), another.get() };
    trigger.reset();
    EXPECT_TRUE (selection.empty());
}

//==============================================================================
TEST_F (ItemTest, ItemsKeepTheirObjectByGuidAcrossDeleteUndoAndRedo)
{
    // A node outside the project: the objects made here are its only ones (the lanes'
    // own use of the registry is tested with the note and trigger lanes).
    juce::ValueTree looseNotes (IDs::noteTrackNode);
    auto node = addItemNode (looseNotes, IDs::noteNode, 0, 480, 480, { { IDs::name, "Verse" } });
    auto set = node.getParent();
    auto* noteLane = lane (noteTrack).get();
    int made = 0;

    // What a lane's child-added handling does with a node.
    const auto objectFor = [&] (const juce::ValueTree& itemNode)
    {
        // The maker runs only when the registry has no live object under the node's guid, so
        // `made` counts how often an object was really built.
        return findOrMakeContent (itemNode, [&]
        {
            ++made;
            // The registry keeps weak pointers. The shared pointer returned here is what keeps the
            // object alive, so the caller has to hold on to it.
            return std::make_shared<TriggerNoteBase> (itemNode, noteLane);
        });
    };

    auto first = objectFor (node);
    // Read after objectFor(), since the node was built without a guid and gets one on the way.
    const auto guid = node.getProperty (IDs::guid).toString();
    ASSERT_TRUE (guid.isNotEmpty()) << "given by the model before it is registered";
    ASSERT_EQ (made, 1);

    // Delete: the lane keeps the object (its removed items) until its next update.
    auto kept = first;
    // Puts the removal in a transaction of its own, so that undo brings back the node without
    // undoing anything earlier.
    undo.beginNewTransaction();
    set.removeChild (node, &undo);
    undo.undo();
    ASSERT_EQ (set.getNumChildren(), 1);
    EXPECT_EQ (objectFor (set.getChild (0)), first) << "undo of a delete finds the same object";

    undo.redo();
    EXPECT_EQ (set.getNumChildren(), 0);
    undo.undo();
    EXPECT_EQ (objectFor (set.getChild (0)), first) << "so do redo and undo again";
    EXPECT_EQ (made, 1);

    // Moved to another set: the object stays and follows.
    set.removeChild (node, &undo);
    contentSetOf (looseNotes, 1).appendChild (node, &undo);
    EXPECT_EQ (objectFor (node), first);
    EXPECT_EQ (first->setIndex, 1);

    // Once no lane holds it the entry expires; the node gets a new object.
    first.reset();
    kept.reset();
    EXPECT_TRUE (contentRegistry[guid].expired());
    // count() looks without inserting, whereas operator[] adds an entry for an unknown key.
    // Absence can therefore be tested only with count(), and before the next line.
    EXPECT_EQ (contentRegistry.count ("no such guid"), 0u);
    EXPECT_TRUE (contentRegistry["no such guid"].expired()) << "a lookup makes an empty entry";
    EXPECT_EQ (contentRegistry.count ("no such guid"), 1u);
    purgeExpiredContent();
    EXPECT_EQ (contentRegistry.count (guid), 0u);
    EXPECT_EQ (contentRegistry.count ("no such guid"), 0u);

    // The tree still has the node, so the new object takes its start of 480 from there.
    auto rebuilt = objectFor (node);
    EXPECT_EQ (made, 2);
    EXPECT_EQ (rebuilt->startTicks, 480);
}

//==============================================================================
// The registry of a large project is purged a bounded step at a time: the steps of a
// pass leave the live entries and drop every expired one, and an entry that expires
// during a pass is gone after the next one.
TEST_F (ItemTest, RegistryPurgeStepsDropEveryExpiredEntryAndKeepTheLiveOnes)
{
    // Runs the current pass to its end, or a whole new one if none is underway, and returns the
    // number of steps. The count starts at 1 because the call that returns true, which ends the
    // loop, is a step as well.
    const auto endPass = [] (size_t bucketsPerStep)
    {
        int steps = 1;

        while (! purgeExpiredContentSlice (bucketsPerStep))
        {
            EXPECT_TRUE (isContentPurgeUnderway());
            ++steps;
        }

        EXPECT_FALSE (isContentPurgeUnderway());
        return steps;
    };

    endPass (1024); // whatever the timeline's timer began
    contentRegistry.clear();

    std::vector<std::shared_ptr<ContentBase>> live, dying;

    // Every third object goes to `live`, which makes 100 live and 200 dying. After each round the
    // vectors are the only owners, so clearing one of them lets its objects expire.
    for (int i = 0; i < 300; ++i)
    {
        auto node = juce::ValueTree (IDs::noteNode, { { IDs::guid, "item-" + juce::String (i) } });
        auto object = std::make_shared<ReplayedItem> (node, nullptr);
        registerContent (object);
        (i % 3 == 0 ? live : dying).push_back (object);
    }

    for (int i = 0; i < 300; ++i)
        contentRegistry["looked-up-" + juce::String (i)]; // a lookup leaves an empty entry

    dying.clear();
    // Destroying the objects removes no entries: 100 live, 200 expired and 300 empty ones are all
    // still in the map.
    ASSERT_EQ (contentRegistry.size(), 600u);

    constexpr size_t bucketsPerStep = 16;
    ASSERT_FALSE (purgeExpiredContentSlice (bucketsPerStep));
    EXPECT_GT (contentRegistry.size(), live.size()) << "one step looks at part of the registry only";

    // Added during the pass, the entry may sit in a bucket the pass has looked at
    // already: by the registry's contract only the next pass must drop it.
    contentRegistry["expired-meanwhile"];
    // Counts the step already taken above together with those that finish the same pass.
    const int steps = 1 + endPass (bucketsPerStep);
    // The division rounds up: 1000 buckets at 16 a step would need at most (1000 + 15) / 16 = 63
    // steps.
    EXPECT_LE (steps, (int) ((contentRegistry.bucket_count() + bucketsPerStep - 1) / bucketsPerStep));

    endPass (bucketsPerStep);
    EXPECT_EQ (contentRegistry.count ("expired-meanwhile"), 0u) << "gone after the next pass at the latest";
    // Comes before the loop below, whose operator[] would add an entry for a missing guid and so
    // change the size.
    ASSERT_EQ (contentRegistry.size(), live.size());

    for (const auto& object : live)
        EXPECT_EQ (contentRegistry[object->item[IDs::guid].toString()].lock(), object);
}

//==============================================================================
TEST_F (ItemTest, LaneRetimingAndSortingWorkOnItemModels)
{
    auto* noteLane = lane (noteTrack).get();
    std::vector<std::shared_ptr<TriggerNoteBase>> byStart, byEnd;

    // The items arrive out of order and end at 1060, 2000 and 2400, so the order by start and the
    // order by end differ, and both insertions have to find the right place.
    for (auto [start, length, fadeIn] : { std::array { 960, 100, 0 }, std::array { 0, 2000, 0 }, std::array { 1920, 480, 240 } })
    {
        auto item = model (addItemNode (noteTrack, IDs::noteNode, 0, start, length, { { IDs::fadeIn, fadeIn } }));
        insertContentSorted (item, byStart, true);
        insertContentSorted (item, byEnd, false);
    }

    ASSERT_EQ (byStart[0]->startTicks, 0);
    ASSERT_EQ (byStart[2]->startTicks, 1920);
    EXPECT_EQ (byEnd[0]->startTicks, 960) << "ends at 1060";
    EXPECT_EQ (byEnd[2]->startTicks, 1920) << "ends at 2400";

    noteLane->contentDurationType = 2; // span
    applyContentDurationType (*noteLane, byStart, 0);

    // Each item reaches to the next start plus the next fade-in: 960 + 0 - 0 = 960 for the first
    // and 1920 + 240 - 960 = 1200 for the second, whose fade-out takes the same 240 ticks. The
    // 2000 ticks the first item had are cut back to where its neighbour starts.
    EXPECT_EQ (byStart[0]->durationTicks, 960);
    EXPECT_EQ (byStart[1]->durationTicks, 960 + 240) << "into the next item's fade-in";
    EXPECT_EQ (byStart[1]->fadeOutTicks, 240);
    EXPECT_EQ (byStart[2]->durationTicks, 480) << "the last keeps its own end";
    EXPECT_TRUE (byStart[2]->lastOfSpan);
    EXPECT_FALSE (byStart[0]->lastOfSpan);
}

//==============================================================================
TEST_F (ItemTest, ItemsOrderByStartAndByEnd)
{
    // start, length: the longest item starts first and ends last.
    std::vector<std::shared_ptr<ContentBase>> items;
    // The ends are 1000, 110 and 70, so the order by end is that of the starts 50, 100, 0. The
    // items are built without a lane, as ordering needs only their ticks.
    for (auto [start, length] : { std::pair { 0, 1000 }, { 100, 10 }, { 50, 20 } })
        items.push_back (std::make_shared<ReplayedItem> (
            juce::ValueTree (IDs::noteNode, { { IDs::startTicks, start }, { IDs::durationTick, length } }), nullptr));

    // Generic, so that it takes lists of shared pointers as well as lists of plain ones.
    const auto starts = [] (const auto& list)
    {
        std::vector<int> out;
        for (const auto& i : list)
            out.push_back (i->startTicks);
        return out;
    };

    auto byStart = items;
    std::sort (byStart.begin(), byStart.end(), compareContentStartShared);
    EXPECT_EQ (starts (byStart), (std::vector<int> { 0, 50, 100 }));

    auto byEnd = items;
    std::sort (byEnd.begin(), byEnd.end(), compareContentEndShared);
    EXPECT_EQ (starts (byEnd), (std::vector<int> { 50, 100, 0 }));

    std::vector<ContentBase*> plain { items[1].get(), items[0].get(), items[2].get() };
    std::sort (plain.begin(), plain.end(), compareContentStart);
    EXPECT_EQ (starts (plain), (std::vector<int> { 0, 50, 100 }));

    // Strict tests: an item is never before itself, nor before an equal key.
    EXPECT_FALSE (compareContentStart (items[0].get(), items[0].get()));
    // std::sort needs a strict ordering; a comparison that held for equal keys would make its
    // behaviour undefined.
    EXPECT_FALSE (compareContentEndShared (items[1], items[1]));
}
