/*
 * Checks the tempo map that BpmTrack keeps for each content set. Each conversion or upkeep test
 * fills a ProjectTree with bpm points, builds TimelineWithMaps over it and reads the result
 * through ticksToSeconds, secondsToTicks and pointsBySet. Edits to the tree reach the map through
 * listeners and a later rebuild, so tests that change the tree call settle() before they read the
 * rebuilt map. The numbers follow from 480 ticks to a beat: at 120 bpm, 960 ticks last one second.
 * Between two points of different tempo the seconds follow a logarithm, and after the last point
 * its tempo goes on.
 */
#include "TempoFixture.h"

#include "model/StoredNumbers.h"
#include "tempo/TempoMapMath.h"

#include <climits>
#include <cmath>
#include <random>

using tempo_test::ProjectTree;
using tempo_test::TimelineWithMaps;

namespace
{
// Swapping the seconds and the set index must not build.
template <typename T> concept SecondsFirst = requires (const T& t) { t.secondsToTicks (0.5, 1); };
// Plain int and double parameters would accept this call through implicit conversion. The concept
// depends on T, so a rejected call makes it false instead of stopping the build here.
template <typename T> concept IntSeconds = requires (const T& t) { t.secondsToTicks (1, 480); };
template <typename T> concept DoubleTicks = requires (const T& t) { t.ticksToSeconds (0.5, 1); };
template <typename T> concept SecondsAsSetIndex = requires (const T& t) { t.ticksToSeconds (480, 0.5); };
template <typename T> concept RightOrder = requires (const T& t) { t.secondsToTicks (1, 0.5); t.ticksToSeconds (480, 1); };

// These run at compile time: a signature change that lets a swapped or mistyped argument through
// breaks the build before any test starts.
static_assert (! SecondsFirst<BpmTrack>);
static_assert (! IntSeconds<BpmTrack>);
static_assert (! DoubleTicks<BpmTrack>);
static_assert (! SecondsAsSetIndex<BpmTrack>);
// Guards the four checks above: if the methods were renamed or lost, those would pass for the
// wrong reason, while this one would fail.
static_assert (RightOrder<BpmTrack>);

/** Counts "tempoChange" notifications per set. */
struct TempoChangeCounter : juce::ValueTree::Listener
{
    // JUCE ties a listener to the ValueTree object it was added to, so the member is registered
    // and not the argument, which ends with the constructor. The destructor removes it from the
    // same member.
    explicit TempoChangeCounter (juce::ValueTree sets) : masterSets (sets) { masterSets.addListener (this); }
    ~TempoChangeCounter() override { masterSets.removeListener (this); }

    // The listener sits on the parent but also hears changes in its descendants, so tree is the
    // set whose property changed, and its setIndex tells which one.
    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override
    {
        if (property == IDs::tempoChange)
            ++counts[(int) tree.getProperty (IDs::setIndex)];
    }

    juce::ValueTree masterSets;
    // Holds an entry only for a set that was announced, so comparing the whole map also proves
    // that no other set was.
    std::map<int, int> counts;
};

// Looks at direct children only. Points inside a content set are not counted, so zero means that
// no point lies loose under the node.
int numBpmPointsDirectlyUnder (const juce::ValueTree& node)
{
    int n = 0;
    for (const auto& child : node)
        n += child.hasType (IDs::bpmPoint) ? 1 : 0;
    return n;
}
} // namespace

//==============================================================================
TEST (TempoConversion, PinnedResults)
{
    ProjectTree tree;
    tree.storeTempo (0, { { 120.0, 0 } });
    // The tempo rises linearly over the ticks, from 120 to 240 bpm in 4 beats, so tick t lies at 2
    // ln(1 + t / 1920) seconds.
    tree.storeTempo (1, { { 120.0, 0 }, { 240.0, 1920 } });
    TimelineWithMaps maps (tree);
    const auto& tempo = *maps.tempo;

    struct TicksCase { int set; int ticks; double seconds; };
    // At tick 2400 the ramp's 1.3863 s are followed by 480 ticks at 240 bpm, which add 0.25 s. At
    // tick -480 the formula gives 2 ln 0.75 = -0.5754 s.
    const TicksCase toSeconds[] = {
        { 0, 480, 0.5 },
        { 0, 1, 0.0010416666666666667 },
        { 0, -1, -0.0010416666666666667 },
        { 1, 1920, 1.3862943611198906 },    // 2 ln 2
        { 1, 960, 0.8109302162163288 },     // 2 ln 1.5, inside the ramp
        { 1, 2400, 1.6362943611198906 },    // 240 bpm continues after the last point
        { 1, -480, -0.5753641449035618 },   // the ramp's formula extended backwards
    };

    // EXPECT_EQ compares the doubles exactly, so even a reordering of the arithmetic that changes
    // the last bit fails here.
    for (const auto& c : toSeconds)
        EXPECT_EQ (tempo.ticksToSeconds (c.ticks, c.set), c.seconds) << "set " << c.set << ", " << c.ticks << " ticks";

    struct SecondsCase { int set; double seconds; int ticks; };
    // A small offset is added before the cut to int. Below zero it works toward zero: -1 + 0.00001
    // gives 0, and on the ramp -480 + 0.001 gives -479. INT_MIN is the answer for a value that has
    // no int tick.
    const SecondsCase toTicks[] = {
        { 0, 0.5, 480 },
        { 0, 0.0010416666666666667, 1 },
        { 0, -0.0010416666666666667, 0 },   // truncated toward zero
        { 1, -0.5753641449035618, -479 },
        { 1, 1.3862943611198906, 1920 },
        { 0, 1.0e12, INT_MIN },             // outside the int range
        { 0, std::nan (""), INT_MIN },
    };

    for (const auto& c : toTicks)
        EXPECT_EQ (tempo.secondsToTicks (c.set, c.seconds), c.ticks) << "set " << c.set << ", " << c.seconds << " s";

    // The stored start of the second point must equal the converted tick 1920 to the last bit, or
    // the two directions could choose different segments at the boundary.
    EXPECT_EQ (tempo.pointsBySet[1][1]->startTime, 1.3862943611198906);

    // The truncation offsets: 0.00001 ticks on constant segments, 0.001 on ramps.
    const auto rampSeconds = [] (double ticks) {   // inverse of the 120 -> 240 ramp over 1920 ticks
        const double T = 2.0 * std::log (2.0);
        // With T = 2 ln 2 this reduces to 2 ln(1 + ticks / 1920), the same curve as in set 1.
        return std::log (1.0 + (ticks / 480.0) * std::log (2.0) / (2.0 * T)) * T / std::log (2.0);
    };
    struct OffsetCase { int set; double seconds; int ticks; };
    // Each pair lies on either side of its offset: 479.999995 + 0.00001 passes 480, but 479.9995 +
    // 0.00001 does not. On the ramp 959.9995 + 0.001 passes 960, while 959.998 + 0.001 stops at
    // 959.
    const OffsetCase offsets[] = {
        { 0, 479.999995 / 960.0, 480 },
        { 0, 479.9995 / 960.0, 479 },
        { 1, rampSeconds (959.9995), 960 },
        { 1, rampSeconds (959.998), 959 },
    };
    for (const auto& c : offsets)
        EXPECT_EQ (tempo.secondsToTicks (c.set, c.seconds), c.ticks) << "set " << c.set << ", " << c.seconds << " s";

    // A negative set index reads the viewed set.
    tree.masterSets.setProperty (IDs::selectedSetIndex, 1, nullptr);
    // The track takes up the new selectedSetIndex in the message loop, so -1 means set 1 only
    // after this.
    maps.settle();
    EXPECT_EQ (tempo.ticksToSeconds (960, -1), 0.8109302162163288);
    EXPECT_EQ (tempo.secondsToTicks (-1, 0.8109302162163288), 960);
}

// Going from tick to seconds and back must return the same tick, although the way back truncates.
// The offsets pinned above have to absorb the rounding error of the logarithms for this to hold.
TEST (TempoConversion, EveryTickOfRampedMapsRoundTrips)
{
    // The fixed seed repeats the same maps on each run with one standard library. The
    // distributions may give other values with another library.
    std::mt19937 random (20261213);
    std::uniform_real_distribution<double> tempoOf (20.0, 400.0);
    std::uniform_int_distribution<int> gapOf (1, 7680);
    std::uniform_int_distribution<int> countOf (2, 12);
    // About one point in five repeats the tempo before it, so that constant segments are mixed
    // with ramps.
    std::bernoulli_distribution holdTempo (0.2);

    for (int mapIndex = 0; mapIndex < 12; ++mapIndex)
    {
        ProjectTree tree;
        std::vector<std::pair<double, int>> points { { tempoOf (random), 0 } };
        int tick = 0;
        const int count = countOf (random);

        for (int i = 1; i < count; ++i)
        {
            tick += gapOf (random);
            points.push_back ({ holdTempo (random) ? points.back().first : tempoOf (random), tick });
        }

        tree.storeTempo (0, points);
        TimelineWithMaps maps (tree, false, false);

        int firstFailure = INT_MIN;
        // Runs 3840 ticks past the last point to cover the open end, at most 11 * 7680 + 3840 =
        // 88320 ticks. It stops at the first failure, so a broken map gives one message. INT_MIN
        // can stand for no failure because t starts at 0.
        for (int t = 0; t <= tick + 3840 && firstFailure == INT_MIN; ++t)
            if (maps.tempo->secondsToTicks (0, maps.tempo->ticksToSeconds (t, 0)) != t)
                firstFailure = t;

        EXPECT_EQ (firstFailure, INT_MIN) << "map " << mapIndex << " with " << count << " points";
    }
}

// Runs the track's conversions against the TempoMapMath functions on the same point list. The
// results must be identical, not just close, so both have to choose the same segment for each
// position.
TEST (TempoConversion, BinarySearchMatchesLinearScan)
{
    std::mt19937 random (7);
    std::uniform_real_distribution<double> tempoOf (30.0, 300.0);
    std::uniform_int_distribution<int> gapOf (0, 2000);   // 0: two points on one tick

    for (int size : { 1, 2, 3, 17, 100, 1000 })
    {
        ProjectTree tree;
        std::vector<std::pair<double, int>> points;
        int tick = 0;
        for (int i = 0; i < size; ++i)
        {
            // The point is stored before the tick moves on, so the first one lies at 0 and tick
            // ends up one gap past the last.
            points.push_back ({ tempoOf (random), tick });
            tick += gapOf (random);
        }
        // The tree's child order is no longer the tick order, so the track has to sort its list
        // itself.
        std::shuffle (points.begin(), points.end(), random);
        tree.storeTempo (0, points);

        TimelineWithMaps maps (tree, false, false);
        const auto& list = maps.tempo->pointsBySet[0];
        // The range reaches 5000 ticks beyond both ends, so positions before the first point and
        // after the last are drawn too.
        std::uniform_int_distribution<int> tickOf (-5000, tick + 5000);
        const double end = maps.tempo->ticksToSeconds (tick + 5000, 0);
        std::uniform_real_distribution<double> secondsOf (-5.0, end);

        for (int i = 0; i < 4000; ++i)
        {
            const int t = tickOf (random);
            const double x = secondsOf (random);
            ASSERT_EQ (maps.tempo->ticksToSeconds (t, 0), TempoMapMath::ticksToSeconds (list, t, false)) << t;
            ASSERT_EQ (maps.tempo->secondsToTicks (0, x), TempoMapMath::secondsToTicks (list, x, false)) << x;
        }

        // Every point's own tick and start time as well (the segment boundaries).
        for (const auto* p : list)
        {
            // Random draws rarely hit a boundary exactly, and there a search that is off by one
            // segment would show.
            const int t = (int) p->startTicks;
            ASSERT_EQ (maps.tempo->ticksToSeconds (t, 0), TempoMapMath::ticksToSeconds (list, t, false));
            ASSERT_EQ (maps.tempo->secondsToTicks (0, p->startTime), TempoMapMath::secondsToTicks (list, p->startTime, false));
        }
    }
}

TEST (TempoConversion, UnusableTempoReadsAs120)
{
    // Zero, negative, not a number, infinite and missing: a division by any of these would give a
    // useless length for a beat.
    const juce::var unusable[] = { 0, -90.0, std::nan (""), INFINITY, juce::var() };

    for (const auto& bpm : unusable)
    {
        ProjectTree tree;
        auto set = ProjectTree::contentSetOf (tree.tempoNode, 0);
        set.appendChild (ProjectTree::makeBpmPoint (bpm, 0), nullptr);
        auto later = ProjectTree::makeBpmPoint (120.0, 1920);
        set.appendChild (later, nullptr);

        TimelineWithMaps maps (tree, false, false);
        EXPECT_EQ (maps.tempo->ticksToSeconds (480, 0), 0.5) << bpm.toString();
        // With the first point read as 120 bpm, the 1920 ticks up to the second last 2 s and the
        // next 480 last 0.5 s.
        EXPECT_EQ (maps.tempo->ticksToSeconds (1920 + 480, 0), 2.5) << bpm.toString();
        EXPECT_EQ (maps.tempo->secondsToTicks (0, 2.5), 1920 + 480) << bpm.toString();

        // An edit to an unusable tempo reads the same way.
        later.setProperty (IDs::bpm, bpm, nullptr);
        maps.settle();
        EXPECT_EQ (maps.tempo->ticksToSeconds (1920 + 480, 0), 2.5) << bpm.toString();
    }
}

TEST (TempoConversion, PositionsAtPointsAndBeforeZeroLengthRamps)
{
    ProjectTree tree;
    // Two points on one tick: the later one in the list governs from that tick.
    tree.storeTempo (0, { { 120.0, 0 }, { 120.0, 960 }, { 240.0, 960 } });
    // A first segment of no length whose tempos differ.
    tree.storeTempo (1, { { 120.0, 0 }, { 60.0, 0 } });
    TimelineWithMaps maps (tree, false, false);
    const auto& tempo = *maps.tempo;

    EXPECT_EQ (tempo.ticksToSeconds (960, 0), 1.0);
    // From tick 960 the 240 bpm point is in force: 480 ticks last 0.25 s after the first second.
    // With the 120 bpm point it would be 1.5.
    EXPECT_EQ (tempo.ticksToSeconds (960 + 480, 0), 1.25);
    EXPECT_EQ (tempo.secondsToTicks (0, 1.25), 960 + 480);

    // Extending a ramp of no length backwards would divide by zero. The negative ticks check that
    // finite seconds come out, and the way back must not give INT_MIN, the answer for unusable
    // input.
    for (int t : { -4800, -1, 0, 480 })
    {
        const double seconds = tempo.ticksToSeconds (t, 1);
        EXPECT_TRUE (std::isfinite (seconds)) << t;
        EXPECT_NE (tempo.secondsToTicks (1, seconds), INT_MIN) << t;
    }
}

//==============================================================================
TEST (TempoMapUpkeep, RebuildFollowsTreeEditsAndAnnouncesOncePerSet)
{
    ProjectTree tree (3);
    tree.storeTempo (0, { { 120.0, 0 } });
    // Created before the maps, so that it also hears what their construction announces.
    TempoChangeCounter changes (tree.masterSets);
    TimelineWithMaps maps (tree);
    auto& tempo = *maps.tempo;

    std::vector<int> changedSets;
    // Set after construction, so the list records later changes only.
    tempo.onTempoMapChanged = [&] (int s) { changedSets.push_back (s); };

    // Construction: every set got a default point and was announced once; the
    // rebuild's own tree writes asked for no second round.
    EXPECT_EQ (changes.counts, (std::map<int, int> { { 0, 1 }, { 1, 1 }, { 2, 1 } }));
    EXPECT_EQ (ProjectTree::contentSetOf (tree.tempoNode, 200).getNumChildren(), 1);
    EXPECT_EQ (tree.tempoNode.getChildWithName (IDs::contentSets).getNumChildren(), 256);
    EXPECT_FALSE (maps.undoManager.canUndo());
    changes.counts.clear();

    // Two edits in one message-loop turn: one rebuild, one call per changed set.
    auto set0 = ProjectTree::contentSetOf (tree.tempoNode, 0);
    // Puts both edits into one transaction, so that the single undo() below takes them back
    // together.
    maps.undoManager.beginNewTransaction();
    set0.appendChild (ProjectTree::makeBpmPoint (60.0, 1920), &maps.undoManager);
    set0.getChild (0).setProperty (IDs::bpm, 60.0, &maps.undoManager);
    // The edit itself only marks the map; the rebuild waits for the message loop, which is how two
    // edits share one.
    EXPECT_TRUE (tempo.rebuildPending);
    maps.settle();

    EXPECT_EQ (changedSets, std::vector<int> { 0 });
    EXPECT_EQ (changes.counts[0], 1);
    // Both points now hold 60 bpm, so 480 ticks last one second: 1980 / 480 = 4.125.
    EXPECT_EQ (tempo.ticksToSeconds (1920 + 60, 0), 4.125);
    ASSERT_EQ (tempo.pointsBySet[0].size(), 2);
    EXPECT_EQ (tempo.pointsBySet[0][0]->next, tempo.pointsBySet[0][1]);
    EXPECT_EQ (tempo.pointsBySet[0][1]->prev, tempo.pointsBySet[0][0]);
    EXPECT_EQ (tempo.pointsBySet[0][1]->beat, 4.0);

    // Undo takes both edits back through the same listener path.
    changedSets.clear();
    maps.undoManager.undo();
    maps.settle();
    EXPECT_EQ (tempo.pointsBySet[0].size(), 1);
    EXPECT_EQ (tempo.ticksToSeconds (1920, 0), 2.0);
    EXPECT_EQ (changedSets, std::vector<int> { 0 });

    // The default point the rebuild gives an emptied set is its own write: it asks
    // for no second rebuild, so the set is reported once.
    changedSets.clear();
    ProjectTree::contentSetOf (tree.tempoNode, 1).removeAllChildren (nullptr);
    maps.settle();
    EXPECT_EQ (changedSets, std::vector<int> { 1 });
    EXPECT_EQ (tempo.pointsBySet[1].size(), 1);

    // A new viewed set is followed and marked.
    changedSets.clear();
    tree.masterSets.setProperty (IDs::selectedSetIndex, 2, nullptr);
    maps.settle();
    EXPECT_EQ (tempo.shownSetIndex, 2);
    // The callback also reports a change of the viewed set, although no tempo in set 2 was edited.
    EXPECT_EQ (changedSets, std::vector<int> { 2 });
}

TEST (TempoMapUpkeep, FirstPointGovernsFromZeroAndKeepsItsStoredTick)
{
    ProjectTree tree;
    tree.storeTempo (0, { { 60.0, 960 }, { 60.0, 1920 } });
    TimelineWithMaps maps (tree, false, false);

    // The 60 bpm of the point stored at tick 960 already count from tick 0, where 480 ticks last
    // one second. The reading is adjusted, not the tree.
    EXPECT_EQ (maps.tempo->ticksToSeconds (480, 0), 1.0);
    EXPECT_EQ (maps.tempo->ticksToSeconds (1920, 0), 4.0);
    EXPECT_EQ ((int) ProjectTree::contentSetOf (tree.tempoNode, 0).getChild (0).getProperty (IDs::startTicks), 960);
}

TEST (TempoMapUpkeep, EmptiedSetGetsDefaultPointWithoutUndo)
{
    ProjectTree tree;
    tree.storeTempo (0, { { 90.0, 0 }, { 180.0, 1920 } });
    TimelineWithMaps maps (tree, false, false);
    auto set0 = ProjectTree::contentSetOf (tree.tempoNode, 0);

    maps.undoManager.beginNewTransaction();
    set0.removeChild (1, &maps.undoManager);
    set0.removeChild (0, &maps.undoManager);
    EXPECT_TRUE (maps.tempo->pointsBySet[0].isEmpty());
    // Between the removal and the rebuild the list is empty, and a conversion must cope with that:
    // it gives 0.
    EXPECT_EQ (maps.tempo->ticksToSeconds (480, 0), 0.0);

    maps.settle();
    ASSERT_EQ (set0.getNumChildren(), 1);
    EXPECT_EQ ((double) set0.getChild (0).getProperty (IDs::bpm), 120.0);
    EXPECT_EQ (maps.tempo->ticksToSeconds (480, 0), 0.5);

    // The only undoable step is the removal; undoing it brings the old map back
    // beside the default point, which stays (it was written without undo).
    EXPECT_EQ (maps.undoManager.getNumActionsInCurrentTransaction(), 2);
}

TEST (TempoMapUpkeep, RemovedSetTakesItsPointsAlong)
{
    ProjectTree tree;
    tree.storeTempo (0, { { 120.0, 0 } });
    TimelineWithMaps maps (tree, false, false);

    juce::ValueTree copy (IDs::contentSet);
    copy.setProperty (IDs::setIndex, 1, nullptr);
    // At 60 bpm 480 ticks last 1 s, at the default 120 only 0.5 s, so the conversions below show
    // which point is in force.
    copy.appendChild (ProjectTree::makeBpmPoint (60.0, 0), nullptr);

    auto sets = tree.tempoNode.getChildWithName (IDs::contentSets);
    sets.removeChild (ProjectTree::contentSetOf (tree.tempoNode, 1), nullptr);
    maps.settle();

    maps.undoManager.beginNewTransaction();
    sets.appendChild (copy, &maps.undoManager);
    maps.settle();
    EXPECT_EQ (maps.tempo->ticksToSeconds (480, 1), 1.0);

    maps.undoManager.undo();
    maps.settle();
    ASSERT_EQ (maps.tempo->pointsBySet[1].size(), 1);
    // ValueTree compares by node and not by content, so this proves that the point of the removed
    // set is gone from the list.
    EXPECT_NE (maps.tempo->pointsBySet[1][0]->node, copy.getChild (0));
    EXPECT_EQ (maps.tempo->ticksToSeconds (480, 1), 0.5);
}

TEST (TempoMapUpkeep, TempoEditorTrackAnnouncesNothing)
{
    ProjectTree tree;
    tree.storeTempo (0, { { 120.0, 0 } });
    TempoChangeCounter changes (tree.masterSets);
    // The counter is listening already but ignores this, as the property is not tempoChange. Set 1
    // is chosen to show that this kind of track stays on set 0.
    tree.masterSets.setProperty (IDs::selectedSetIndex, 1, nullptr);

    TimelineWithMaps maps (tree, true, false);
    ProjectTree::contentSetOf (tree.tempoNode, 0).appendChild (ProjectTree::makeBpmPoint (60.0, 480), nullptr);
    maps.settle();

    EXPECT_TRUE (changes.counts.empty());
    EXPECT_EQ (maps.tempo->shownSetIndex, 0);
    // The ramp from 120 to 60 bpm over one beat lasts ln 2 seconds, and the 480 ticks after it one
    // second at 60 bpm. The index -1 reads set 0 here.
    EXPECT_DOUBLE_EQ (maps.tempo->ticksToSeconds (960, -1), std::log (2.0) + 1.0);
}

TEST (TempoMapUpkeep, NewNodeNeverKeepsAStrayPoint)
{
    ProjectTree tree;
    tree.specialTracks.removeChild (tree.tempoNode, nullptr);
    juce::ValueTree bare (IDs::tempoTrackNode);
    tree.specialTracks.appendChild (bare, nullptr);
    tree.tempoNode = bare;

    {
        TimelineWithMaps maps (tree, false, false);
        EXPECT_EQ (numBpmPointsDirectlyUnder (bare), 0);
        EXPECT_EQ (maps.tempo->ticksToSeconds (480, 0), 0.5);

        // A node left without children gets its first point inside set 0.
        bare.removeAllChildren (nullptr);
        // Called directly, without waiting for a rebuild, to see where the method itself puts the
        // point.
        maps.tempo->ensureInitialPoint();
        EXPECT_EQ (numBpmPointsDirectlyUnder (bare), 0);
        EXPECT_EQ (ProjectTree::contentSetOf (bare, 0).getNumChildren(), 1);
        maps.settle();
        EXPECT_EQ (maps.tempo->pointsBySet[0].size(), 1);
        EXPECT_EQ (maps.tempo->ticksToSeconds (480, 0), 0.5);
    }

    // A file saved by a version that left the point under the node: set 0's own
    // first tempo survives the next load.
    ProjectTree saved;
    saved.storeTempo (0, { { 90.0, 0 } });
    // Set 0 has a point of its own, so the loose one is dropped and not merged: one point of 90
    // bpm remains.
    saved.tempoNode.appendChild (ProjectTree::makeBpmPoint (120.0, 0.0), nullptr);
    TimelineWithMaps reloaded (saved, false, false);

    EXPECT_EQ (numBpmPointsDirectlyUnder (saved.tempoNode), 0);
    ASSERT_EQ (reloaded.tempo->pointsBySet[0].size(), 1);
    EXPECT_EQ (reloaded.tempo->pointsBySet[0][0]->bpm, 90.0);
}

TEST (TempoMapUpkeep, OlderLayoutPointsMoveIntoSetZero)
{
    ProjectTree tree;
    // Set 0 is empty here, unlike in the test before, so the loose points are moved into it
    // instead of dropped.
    tree.tempoNode.appendChild (ProjectTree::makeBpmPoint (100.0, 0), nullptr);
    tree.tempoNode.appendChild (ProjectTree::makeBpmPoint (150.0, 1920), nullptr);
    TimelineWithMaps maps (tree, false, false);

    EXPECT_EQ (numBpmPointsDirectlyUnder (tree.tempoNode), 0);
    ASSERT_EQ (maps.tempo->pointsBySet[0].size(), 2);
    EXPECT_EQ (maps.tempo->pointsBySet[0][0]->bpm, 100.0);
    EXPECT_EQ (maps.tempo->pointsBySet[0][1]->bpm, 150.0);
}

TEST (TempoMapUpkeep, DuplicateContentSetsArePrunedAtLoad)
{
    ProjectTree tree;
    auto sets = tree.tempoNode.getOrCreateChildWithName (IDs::contentSets, nullptr);

    auto makeSet = [&] (int setIndex, std::vector<double> tempos) {
        juce::ValueTree set (IDs::contentSet);
        set.setProperty (IDs::setIndex, setIndex, nullptr);
        int tick = 0;
        for (auto bpm : tempos)
        {
            set.appendChild (ProjectTree::makeBpmPoint (bpm, tick), nullptr);
            tick += 1920;
        }
        sets.appendChild (set, nullptr);
    };

    makeSet (0, { 100.0 });
    makeSet (0, { 110.0 });             // one point: passed over
    makeSet (1, { 120.0 });
    makeSet (1, { 130.0, 140.0 });      // two points: replaces the first
    TimelineWithMaps maps (tree, false, false);

    EXPECT_EQ (maps.tempo->pointsBySet[0][0]->bpm, 100.0);
    EXPECT_EQ (maps.tempo->pointsBySet[1][0]->bpm, 130.0);
    EXPECT_EQ (maps.tempo->pointsBySet[1].size(), 2);
    // Both duplicates are gone and the missing indices are filled, which leaves one set for each
    // of the 256 indices.
    EXPECT_EQ (sets.getNumChildren(), 256);
}

//==============================================================================
TEST (TempoSetOperations, InsertRemoveAndClear)
{
    ProjectTree tree;
    tree.storeTempo (0, { { 120.0, 0 }, { 60.0, 1920 }, { 90.0, 3840 } });
    TimelineWithMaps maps (tree, false, false);
    auto& tempo = *maps.tempo;
    auto ticksOfSet0 = [&] {
        std::vector<int> ticks;
        for (const auto& p : ProjectTree::contentSetOf (tree.tempoNode, 0))
            ticks.push_back ((int) p.getProperty (IDs::startTicks));
        // Sorted because undo and the rebuild may leave the children in another order than their
        // ticks.
        std::sort (ticks.begin(), ticks.end());
        return ticks;
    };

    // A point exactly at the insertion tick stays; later ones move.
    tempo.insertTime (0, 1920, 960);
    maps.settle();
    EXPECT_EQ (ticksOfSet0(), (std::vector<int> { 0, 1920, 3840 + 960 }));

    // Points inside the removed range go, later ones move back by its length.
    tempo.removeTime (0, 1000, 2000);
    maps.settle();
    EXPECT_EQ (ticksOfSet0(), (std::vector<int> { 0, 3840 + 960 - 1000 }));
    EXPECT_TRUE (maps.undoManager.canUndo());

    // One undo() takes back the removal and the insertion, so the last point returns to 3840 and
    // not to 4800: no new transaction was begun between them.
    maps.undoManager.undo();
    maps.settle();
    EXPECT_EQ (ticksOfSet0(), (std::vector<int> { 0, 1920, 3840 }));

    // Clearing a set removes its content through undo; the next rebuild gives it a
    // default point again.
    maps.undoManager.beginNewTransaction();
    tempo.clearSet (0);
    maps.settle();
    EXPECT_EQ (ticksOfSet0(), std::vector<int> { 0 });
    EXPECT_EQ (tempo.ticksToSeconds (1920, 0), 2.0);

    maps.undoManager.undo();
    maps.settle();
    // The default point was written without undo, so undoing the clear puts the three old points
    // beside it.
    EXPECT_EQ (tempo.pointsBySet[0].size(), 3 + 1);  // the old points and the default one
}

TEST (TempoSetOperations, DamagedStartsMoveWithinTheTickRange)
{
    ProjectTree tree;
    auto set = ProjectTree::contentSetOf (tree.tempoNode, 0);
    set.appendChild (ProjectTree::makeBpmPoint (120.0, 0), nullptr);
    set.appendChild (ProjectTree::makeBpmPoint (90.0, 1.0e300), nullptr);
    set.appendChild (ProjectTree::makeBpmPoint (60.0, std::numeric_limits<double>::quiet_NaN()), nullptr);
    TimelineWithMaps maps (tree, false, false);

    // The damaged start reads as the last tick a project may hold; a shift past the
    // int range stops at its end. The point without a number reads as tick 0 and stays.
    maps.tempo->insertTime (0, 1920, INT_MAX);
    maps.settle();
    EXPECT_EQ ((int) set.getChild (1).getProperty (IDs::startTicks), INT_MAX);
    EXPECT_TRUE (std::isnan ((double) set.getChild (2).getProperty (IDs::startTicks)));

    maps.tempo->removeTime (0, 1000, 2000);
    maps.settle();
    // The stored INT_MAX is again limited to maxStoredTick when it is read, and only then do the
    // 1000 ticks come off.
    EXPECT_EQ ((int) set.getChild (1).getProperty (IDs::startTicks), maxStoredTick - 1000);
    // Neither the huge start nor the one that is no number may spoil the positions of ordinary
    // ticks.
    EXPECT_TRUE (std::isfinite (maps.tempo->ticksToSeconds (1000, 0)));
}
