/*
 * Exercises the master set list through the project tree: a test appends or edits set nodes,
 * builds the list or runs its pending update, then compares what the list reports. Two kinds of
 * change are kept apart throughout. Values of a single set, and the removal of a set, show up
 * without an update, while a new timecode order and the layout of the row wait for
 * handleUpdateNowIfNeeded. Names are also read from a second thread, which sees a shortened copy.
 * The row tests reuse the same fixture, give the list a size and drive it with a simulated mouse,
 * and they share the viewed set index, which lives outside the fixture.
 */
#include "timeline/MasterSets.h"

#include "timeline/MainTimeline.h"
#include "model/Identifiers.h"
#include "model/StoredNumbers.h"
#include "tempo/MasterSetsNode.h"
#include "tempo/TempoFixture.h"
#include "ui/UiTestSupport.h"

#include <gtest/gtest.h>

#include <limits>
#include <thread>
#include <vector>

namespace
{
// Turns the published order into a vector that can be compared with a literal list. It reads
// through readOrder rather than orderedSets, so it shows what a reader sees at that moment,
// including an order that is still waiting for its update.
std::vector<int> readOrder (const MasterSets& sets)
{
    MasterSets::SetOrder order;
    EXPECT_TRUE (sets.readOrder (order));

    std::vector<int> indices;
    // Only the first count entries belong to the order, so the loop stops there and not at the end
    // of the array.
    for (int i = 0; i < order.count; ++i)
        indices.push_back (order.setIndices[i]);
    return indices;
}

/** A project without sets, its tempo maps (120 bpm: 960 ticks a second) and, once
    made, the set list over it. */
struct SetListTest : ::testing::Test
{
    // The declaration order matters: the maps are made from the tree, and members are destroyed in
    // reverse, so the set list goes first and the tree last.
    tempo_test::ProjectTree tree { 0 };
    tempo_test::TimelineWithMaps maps { tree };
    std::unique_ptr<MasterSets> sets;

    // Nodes appended before this call are picked up by the constructor, and their order is
    // readable straight away. Nodes appended later go through the change handling and need an
    // update before they join the order, so where a test calls this decides which path it covers.
    void build() { sets = std::make_unique<MasterSets> (tree.masterSets); }
};
} // namespace

//==============================================================================
TEST_F (SetListTest, NewSetGetsItsDefaultsAndItsTimingInSeconds)
{
    // This node carries nothing but its index, so whatever else is read from it below was written
    // by the list.
    juce::ValueTree bare (IDs::masterSet);
    bare.setProperty (IDs::setIndex, 5, nullptr);
    tree.masterSets.appendChild (bare, nullptr);

    // Start tick 9600 is 10 s at 960 ticks a second, and the 48000 ticks of duration add 50 s.
    auto named = tempo_test::makeSet (6, 30.0, 9600, 48000);
    named.setProperty (IDs::name, "Opening", nullptr);
    tree.masterSets.appendChild (named, nullptr);
    build();

    EXPECT_EQ (bare[IDs::guid].toString().length(), 32);
    EXPECT_TRUE (bare[IDs::guid].toString().containsOnly ("0123456789abcdef"));
    EXPECT_EQ ((int) bare[IDs::startTicks], 0);
    // 576000 ticks at 960 a second are 600 s, the end expected of slot 5 below.
    EXPECT_EQ ((int) bare[IDs::durationTick], 576000);
    EXPECT_EQ ((double) bare[IDs::timecodeStart], 0.0);
    EXPECT_EQ (bare[IDs::name].toString(), "Untitled set");
    EXPECT_EQ (juce::Colour::fromString (bare[IDs::color].toString()).getAlpha(), 0xff);
    EXPECT_EQ (named[IDs::name].toString(), "Opening");

    // The subscript takes the set index, not a position in the timecode order.
    const auto& five = (*sets)[5];
    EXPECT_TRUE (five.inUse.load());
    EXPECT_EQ (five.setIndex.load(), 5);
    EXPECT_DOUBLE_EQ (five.endSeconds.load(), 600.0);

    const auto& six = (*sets)[6];
    EXPECT_DOUBLE_EQ (six.timecodeStart.load(), 30.0);
    EXPECT_DOUBLE_EQ (six.startSeconds.load(), 10.0);
    EXPECT_DOUBLE_EQ (six.endSeconds.load(), 60.0);
    // The offset is the timecode start less the set's own start in seconds: 30 - 10 = 20. It is
    // written back to the node, not just kept in the slot.
    EXPECT_DOUBLE_EQ ((double) named[IDs::timecodeStartOffsetInSet], 20.0);

    EXPECT_FALSE ((*sets)[0].inUse.load());
}

// Follows one list through a move, an addition, a removal and the reuse of an index, reading the
// order before and after the update where the two differ.
TEST_F (SetListTest, ReadersSeeSetsInTimecodeOrderAfterTheUpdateAndLoseRemovedOnesAtOnce)
{
    // Tree order 3, 1, 8 and index order 1, 3, 8 both differ from the timecode order 1, 8, 3, so
    // neither can pass for it.
    tree.masterSets.appendChild (tempo_test::makeSet (3, 1200.0, 0, 960), nullptr);
    tree.masterSets.appendChild (tempo_test::makeSet (1, 0.0, 0, 960), nullptr);
    tree.masterSets.appendChild (tempo_test::makeSet (8, 600.0, 0, 960), nullptr);
    build();
    EXPECT_EQ (readOrder (*sets), (std::vector<int> { 1, 8, 3 }));

    // A moved set is re-sorted on the next update, not before.
    findMasterSet (tree.masterSets, 3).setProperty (IDs::timecodeStart, 300.0, nullptr);
    EXPECT_EQ (readOrder (*sets), (std::vector<int> { 1, 8, 3 }));
    sets->handleUpdateNowIfNeeded();
    EXPECT_EQ (readOrder (*sets), (std::vector<int> { 1, 3, 8 }));

    // An added set joins with the update; an index outside 0..255 is ignored.
    tree.masterSets.appendChild (tempo_test::makeSet (9, 100.0, 0, 960), nullptr);
    // 256 is the first index past the range. Its start of 50 s would place it between sets 1 and
    // 9, so it would be seen in the order if it were accepted.
    tree.masterSets.appendChild (tempo_test::makeSet (256, 50.0, 0, 960), nullptr);
    sets->handleUpdateNowIfNeeded();
    EXPECT_EQ (readOrder (*sets), (std::vector<int> { 1, 9, 3, 8 }));

    tree.masterSets.removeChild (findMasterSet (tree.masterSets, 3), nullptr);
    // No update runs between the removal and these checks: the slot is released, and readers stop
    // seeing the set, inside removeChild.
    EXPECT_FALSE ((*sets)[3].inUse.load());
    EXPECT_EQ (readOrder (*sets), (std::vector<int> { 1, 9, 8 }));
    EXPECT_EQ (sets->orderedSets.size(), 3u);

    // The freed slot serves the next set with its index.
    tree.masterSets.appendChild (tempo_test::makeSet (3, 700.0, 0, 960), nullptr);
    sets->handleUpdateNowIfNeeded();
    EXPECT_TRUE ((*sets)[3].inUse.load());
    // The reused index takes its place from the new start of 700 s, behind set 8 at 600 s, and
    // nothing of the old start of 300 s remains.
    EXPECT_EQ (readOrder (*sets), (std::vector<int> { 1, 9, 8, 3 }));
}

// Each unusable value has a defined replacement: a set whose index cannot be used is dropped,
// whereas bad timing values are replaced and the set stays in the list.
TEST_F (SetListTest, DamagedSetValuesReadSafely)
{
    // As a damaged file may hold them: an index beyond every int, ticks and a start that
    // are no finite numbers.
    auto huge = tempo_test::makeSet (1, 0.0, 0, 960);
    huge.setProperty (IDs::setIndex, 1e20, nullptr);
    auto damaged = tempo_test::makeSet (2, 0.0, 0, 960);
    damaged.setProperty (IDs::timecodeStart, std::numeric_limits<double>::quiet_NaN(), nullptr);
    damaged.setProperty (IDs::startTicks, 1e300, nullptr);
    damaged.setProperty (IDs::durationTick, -std::numeric_limits<double>::infinity(), nullptr);
    tree.masterSets.appendChild (huge, nullptr);
    tree.masterSets.appendChild (damaged, nullptr);
    tree.masterSets.appendChild (tempo_test::makeSet (4, 10.0, 0, 960), nullptr);
    build();

    EXPECT_EQ (readOrder (*sets), (std::vector<int> { 2, 4 })) << "the set without a usable index is ignored";
    // A NaN start reads as 0, which also gives the sort a real number to compare and puts set 2
    // ahead of set 4 at 10 s.
    EXPECT_DOUBLE_EQ ((*sets)[2].timecodeStart.load(), 0.0);
    // Out of range ticks end at the nearest limit: 1e300 at maxStoredTick, and a duration of minus
    // infinity at 0.
    EXPECT_EQ ((*sets)[2].startTicks.load(), maxStoredTick);
    EXPECT_EQ ((*sets)[2].durationTick.load(), 0);
}

// The ticks of the set stay the same here; only the tempo of its own content changes, and the
// seconds derived from the ticks have to follow.
TEST_F (SetListTest, SecondsFollowATempoChangeOfTheSet)
{
    tree.masterSets.appendChild (tempo_test::makeSet (2, 100.0, 9600, 9600), nullptr);
    build();
    ASSERT_DOUBLE_EQ ((*sets)[2].startSeconds.load(), 10.0);

    tree.contentSetOf (tree.tempoNode, 2).appendChild (tree.makeBpmPoint (240.0, 0), nullptr);
    // The tempo maps must take in the new point before the seconds are read.
    maps.settle();

    // At 240 bpm a second holds 1920 ticks, so the start at tick 9600 falls from 10 s to 5 s, the
    // end at tick 19200 is 10 s, and the offset becomes 100 - 5 = 95.
    EXPECT_DOUBLE_EQ ((*sets)[2].startSeconds.load(), 5.0);
    EXPECT_DOUBLE_EQ ((*sets)[2].endSeconds.load(), 10.0);
    EXPECT_DOUBLE_EQ ((double) findMasterSet (tree.masterSets, 2)[IDs::timecodeStartOffsetInSet], 95.0);
}

// A position is counted on the set's own time line: master time less the timecode start, plus the
// start position. For set 7 at 500 s that is 500 - 200 + 10 = 310.
TEST_F (SetListTest, SetAtMasterTime)
{
    build();
    // Filled with values that no answer here has, so the checks prove that the lookup writes both
    // fields even when the list is empty.
    MasterSets::SetAtMasterTime found { 4, 4.0 };
    ASSERT_TRUE (sets->findSetAtMasterTime (123.0, found));
    EXPECT_EQ (found.setIndex, 0) << "no sets: set 0";
    EXPECT_EQ (found.position, 0.0);

    // Set 2 runs 100 s from timecode 0; set 7 starts at timecode 200 with a 10 s
    // pre-roll (its start position) and ends 60 s into its own time line.
    tree.masterSets.appendChild (tempo_test::makeSet (7, 200.0, 9600, 48000), nullptr);
    // Appended after set 7 although it starts earlier, so the lookup has to go by timecode and not
    // by tree order.
    tree.masterSets.appendChild (tempo_test::makeSet (2, 0.0, 0, 96000), nullptr);
    sets->handleUpdateNowIfNeeded();

    struct Case { double masterSeconds; int setIndex; double position; };
    const Case cases[] = {
        { -5.0,  2, -5.0 },   // before every set: the first
        { 50.0,  2, 50.0 },
        { 100.0, 2, 100.0 },  // at the end of set 2: still set 2
        { 150.0, 2, 150.0 },  // past its end, before set 7's pre-roll: set 2 stays
        { 190.0, 7, 0.0 },    // set 7's pre-roll reaches the time
        { 200.0, 7, 10.0 },
        { 500.0, 7, 310.0 },  // after every start: the last set
    };

    for (const auto& c : cases)
    {
        // Stops the test on a failed lookup, because the values in found are compared only after a
        // successful one.
        ASSERT_TRUE (sets->findSetAtMasterTime (c.masterSeconds, found));
        EXPECT_EQ (found.setIndex, c.setIndex) << "at " << c.masterSeconds;
        EXPECT_DOUBLE_EQ (found.position, c.position) << "at " << c.masterSeconds;
    }
}

// Covers both the lookup and the overlap marks, which treat a shared boundary differently: a set
// still answers at its very end, yet a set that begins exactly there does not count as
// overlapping.
TEST_F (SetListTest, OverlappingSetsPlayTheEarlierStartWhileItRunsAndAreMarked)
{
    // Set 3 runs 100 s from timecode 0; set 1 starts inside it, at 50, and runs
    // 100 s; set 4 starts at 300 and runs 10 s; set 6 shares set 4's start.
    tree.masterSets.appendChild (tempo_test::makeSet (1, 50.0, 0, 96000), nullptr);
    tree.masterSets.appendChild (tempo_test::makeSet (3, 0.0, 0, 96000), nullptr);
    tree.masterSets.appendChild (tempo_test::makeSet (4, 300.0, 0, 9600), nullptr);
    build();

    struct Case { double masterSeconds; int setIndex; double position; };
    const Case cases[] = {
        { 40.0,  3, 40.0 },
        { 60.0,  3, 60.0 },  // both run: the earlier start
        { 100.0, 3, 100.0 }, // set 3's last moment
        { 120.0, 1, 70.0 },  // set 3 ended: set 1, which runs on
        { 305.0, 4, 5.0 },
    };

    // The same answers in any order of asking: the lookup remembers nothing.
    for (const bool backwards : { false, true })
    {
        for (int i = 0; i < (int) std::size (cases); ++i)
        {
            // Walks the table from its last entry to its first on the second pass: with five
            // cases, i = 0 gives index 4 and i = 4 gives index 0.
            const auto& c = cases[backwards ? (int) std::size (cases) - 1 - i : i];
            MasterSets::SetAtMasterTime found;
            ASSERT_TRUE (sets->findSetAtMasterTime (c.masterSeconds, found));
            EXPECT_EQ (found.setIndex, c.setIndex) << "at " << c.masterSeconds;
            EXPECT_DOUBLE_EQ (found.position, c.position) << "at " << c.masterSeconds;
        }
    }

    EXPECT_TRUE (sets->overlapsAnotherSet (3));
    EXPECT_TRUE (sets->overlapsAnotherSet (1));
    EXPECT_FALSE (sets->overlapsAnotherSet (4));
    EXPECT_FALSE (sets->overlapsAnotherSet (0)) << "a slot not in use";

    // Moved clear of set 3 (it ends at 100): neither is marked; set 6 at set 4's
    // start, though it runs no time, is.
    findMasterSet (tree.masterSets, 1).setProperty (IDs::timecodeStart, 100.0, nullptr);
    tree.masterSets.appendChild (tempo_test::makeSet (6, 300.0, 0, 0), nullptr);
    sets->handleUpdateNowIfNeeded();

    // Set 3 ends at 100 s and set 1 now starts at 100 s, so they touch without sharing any time.
    EXPECT_FALSE (sets->overlapsAnotherSet (3));
    EXPECT_FALSE (sets->overlapsAnotherSet (1));
    EXPECT_TRUE (sets->overlapsAnotherSet (4));
    // The mark goes to both sets of a pair. Set 6 has a duration of 0, so equal starts are enough,
    // even with no time in common.
    EXPECT_TRUE (sets->overlapsAnotherSet (6));
}

//==============================================================================
// Defaults, order and names

TEST_F (SetListTest, EachDefaultIsWrittenOnlyWhereTheNodeLacksIt)
{
    // One property and the value the set brings along for it. The position in the table is also
    // the set index, so set i lacks everything except its index and the property of case i.
    struct Case { juce::Identifier property; juce::var own; };
    const Case cases[] = {
        { IDs::guid,          "0123456789abcdef0123456789abcdef" },
        { IDs::startTicks,    960 },
        { IDs::durationTick,  1920 },
        { IDs::color,         "ff112233" },
        { IDs::timecodeStart, 42.5 },
        { IDs::name,          "Encore" },
    };

    for (int i = 0; i < (int) std::size (cases); ++i)
    {
        juce::ValueTree set (IDs::masterSet);
        set.setProperty (IDs::setIndex, i, nullptr);
        set.setProperty (cases[i].property, cases[i].own, nullptr);
        tree.masterSets.appendChild (set, nullptr);
    }

    build();

    for (int i = 0; i < (int) std::size (cases); ++i)
    {
        const auto set = findMasterSet (tree.masterSets, i);
        SCOPED_TRACE (cases[i].property.toString());
        // Building must leave a value that is already in the node as it was, or opening a project
        // would overwrite the user's data.
        EXPECT_EQ (set[cases[i].property], cases[i].own) << "an existing value stays";

        // Every other property holds its default.
        const std::pair<juce::Identifier, bool> defaults[] = {
            { IDs::name,          set[IDs::name].toString() == "Untitled set" },
            { IDs::startTicks,    (int) set[IDs::startTicks] == 0 },
            { IDs::durationTick,  (int) set[IDs::durationTick] == 576000 },
            { IDs::timecodeStart, (double) set[IDs::timecodeStart] == 0.0 },
            { IDs::guid,          set[IDs::guid].toString().length() == 32 },
            { IDs::color,         juce::Colour::fromString (set[IDs::color].toString()).getAlpha() == 0xff },
        };

        // The property the set brought along passes at once, and the other five must hold their
        // defaults.
        for (const auto& [property, isDefault] : defaults)
            EXPECT_TRUE (property == cases[i].property || isDefault) << property.toString();
    }

    // Case 3 is the colour, so slot 3 must hold the parsed ARGB value of the text in the node.
    EXPECT_EQ ((*sets)[3].colour.load(), 0xff112233u);
    EXPECT_NE (findMasterSet (tree.masterSets, 0)[IDs::guid], findMasterSet (tree.masterSets, 1)[IDs::guid]);
}

// Neighbours come from the timecode order, and -1 stands for no neighbour: at either end of the
// order, for a lone set, and for an index that is not in the list.
TEST_F (SetListTest, NextAndPreviousFollowTheTimecodeOrder)
{
    tree.masterSets.appendChild (tempo_test::makeSet (4, 0.0, 0, 960), nullptr);
    build();
    EXPECT_EQ (sets->nextSetIndex (4), -1) << "one set";
    EXPECT_EQ (sets->previousSetIndex (4), -1) << "one set";

    // Slot order differs from timecode order: 9 at 1200 s, 2 at 600 s, 4 at 0 s.
    tree.masterSets.appendChild (tempo_test::makeSet (9, 1200.0, 0, 960), nullptr);
    tree.masterSets.appendChild (tempo_test::makeSet (2, 600.0, 0, 960), nullptr);
    sets->handleUpdateNowIfNeeded();

    struct Case { int setIndex, next, previous; };
    const Case cases[] = {
        { 4, 2, -1 },
        { 2, 9, 4 },
        { 9, -1, 2 },
        { 7, -1, -1 }, // not a set
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (sets->nextSetIndex (c.setIndex), c.next) << "after " << c.setIndex;
        EXPECT_EQ (sets->previousSetIndex (c.setIndex), c.previous) << "before " << c.setIndex;
    }

    // Moving set 9 from 1200 s to 300 s puts it second once the update has run.
    findMasterSet (tree.masterSets, 9).setProperty (IDs::timecodeStart, 300.0, nullptr);
    sets->handleUpdateNowIfNeeded();
    // The order is now 4 at 0 s, 9 at 300 s and 2 at 600 s, so set 9 has gone from last place to
    // the middle.
    EXPECT_EQ (sets->nextSetIndex (4), 9);
    EXPECT_EQ (sets->nextSetIndex (9), 2);
    EXPECT_EQ (sets->previousSetIndex (2), 9);
}

// Sets 7 and 5 have the same name apart from case. Set 7 comes first in the tree, so the answer 5
// shows that the lowest index wins and not the first node.
TEST_F (SetListTest, FindsASetByNameIgnoringCaseLowestSlotFirst)
{
    const std::pair<int, const char*> named[] = { { 7, "Finale" }, { 3, "Intro" }, { 5, "FINALE" }, { 8, "Gone" } };

    for (auto [index, name] : named)
    {
        auto set = tempo_test::makeSet (index, 10.0 * index, 0, 960);
        set.setProperty (IDs::name, name, nullptr);
        tree.masterSets.appendChild (set, nullptr);
    }

    build();
    // Removed after the build, so its name was already known to the list and has to stop matching.
    tree.masterSets.removeChild (findMasterSet (tree.masterSets, 8), nullptr);

    // On the message thread and on another, which reads the published names.
    for (bool otherThread : { false, true })
    {
        // Made anew for each pass. The other thread writes to it by reference, and the join below
        // ends that thread before the vector is read.
        std::vector<int> found;
        const auto search = [&]
        {
            for (auto* name : { "finale", "intro", "Intr", "gone", "" })
                found.push_back (sets->findSetIndexByName (name));
        };

        if (otherThread)
            std::thread (search).join();
        else
            search();

        // \"Intr\" is only the beginning of a name and finds nothing: the whole name has to match.
        EXPECT_EQ (found, (std::vector<int> { 5, 3, -1, -1, -1 })) << (otherThread ? "other thread" : "message thread");
    }
}

// The message thread gets the full name, while other threads get a copy of at most 255 bytes of
// UTF-8 that is cut between characters, never inside one.
TEST_F (SetListTest, OtherThreadsSeeNamesCutAtAWholeCharacterWithinTheirLimit)
{
    const auto repeat = [] (const char* utf8, int times)
    {
        juce::String s;
        // Decodes the bytes explicitly, since a juce::String made directly from a char pointer
        // expects plain ASCII.
        for (int i = 0; i < times; ++i)
            s << juce::String::fromUTF8 (utf8);
        return s;
    };

    // bytesSeen counts UTF-8 bytes, not characters. With 254 letters, a 2-byte character would end
    // at byte 256, so the copy stops at 254; with 251, a 4-byte one ends at 255 and is kept. Two
    // hundred 2-byte letters keep 127 whole ones, 254 bytes.
    struct Case { juce::String name; int bytesSeen; };
    const Case cases[] = {
        { repeat ("a", 300), 255 },
        { repeat ("a", 255), 255 },
        { repeat ("a", 254) + repeat ("\xc3\xa9", 3), 254 },              // a 2-byte letter across the limit
        { repeat ("a", 253) + repeat ("\xe2\x82\xac", 2), 253 },          // the euro sign (3 bytes)
        { repeat ("a", 252) + repeat ("\xf0\x9f\x8e\xb5", 2), 252 },      // a 4-byte note
        { repeat ("a", 251) + repeat ("\xf0\x9f\x8e\xb5", 2), 255 },      // ends exactly at the limit
        { repeat ("\xc3\xa9", 200), 254 },
        { juce::String(), 0 },
    };

    tree.masterSets.appendChild (tempo_test::makeSet (1, 0.0, 0, 960), nullptr);
    build();
    auto set = findMasterSet (tree.masterSets, 1);

    for (const auto& c : cases)
    {
        set.setProperty (IDs::name, c.name, nullptr);
        EXPECT_EQ ((*sets)[1].getNameThreadSafe(), c.name) << "the message thread sees the whole name";

        juce::String seen;
        // The join finishes the read before seen is compared, so the two threads do not touch the
        // string at the same time.
        std::thread ([&] { seen = (*sets)[1].getNameThreadSafe(); }).join();

        const auto whole = c.name.toStdString();
        // Compared as std::string because its substr counts bytes, as the limit does, whereas
        // juce::String counts characters.
        EXPECT_EQ (seen.toStdString(), whole.substr (0, (size_t) c.bytesSeen)) << whole.size() << " bytes";
        EXPECT_TRUE (juce::CharPointer_UTF8::isValidString (seen.toRawUTF8(), std::numeric_limits<int>::max()));
    }
}

// Name and duration change after the build and no update is run, so the record must follow
// property changes by itself.
TEST_F (SetListTest, TheRecordCarriesTimingAndNameOfOneMoment)
{
    tree.masterSets.appendChild (tempo_test::makeSet (2, 100.0, 9600, 9600), nullptr);
    build();
    auto set = findMasterSet (tree.masterSets, 2);
    set.setProperty (IDs::name, "Verse", nullptr);
    set.setProperty (IDs::durationTick, 19200, nullptr);

    MasterSet::Record record;
    ASSERT_TRUE ((*sets)[2].readRecord (record));
    EXPECT_EQ (record.timecodeStart, 100.0);
    EXPECT_EQ (record.startTicks, 9600);
    EXPECT_EQ (record.durationTick, 19200);
    EXPECT_DOUBLE_EQ (record.startSeconds, 10.0);
    // The end is tick 9600 + 19200 = 28800, which is 30 s, so it reflects the new duration and not
    // the 9600 ticks the set was made with.
    EXPECT_DOUBLE_EQ (record.endSeconds, 30.0);
    EXPECT_STREQ (record.name, "Verse");
}

//==============================================================================
// The row of sets

namespace
{
/** The row of sets at 864 px: 100 seconds of timecode per pixel. */
struct SetRowTest : SetListTest
{
    // The viewed index belongs to no fixture and would carry over into the next test, so it is
    // reset both before and after each one.
    SetRowTest() { viewedSetIndex = 0; }
    ~SetRowTest() override { viewedSetIndex = 0; }

    void buildRow (std::initializer_list<std::pair<int, double>> setsAt)
    {
        for (auto [index, start] : setsAt)
        {
            auto set = tempo_test::makeSet (index, start, 0, 960);
            // The index is added to the lowest byte, the blue channel, so each set has a colour of
            // its own: set 2 gets ff204062, which the pixel checks below look for.
            set.setProperty (IDs::color, juce::String::toHexString ((int) (0xff204060u + (juce::uint32) index)), nullptr);
            tree.masterSets.appendChild (set, nullptr);
        }

        build();
        // The list must exist before it can be sized. The 864 pixels stand for a day of 86400 s,
        // and the block heights are fractions of the 25 pixels.
        sets->setSize (864, 25);
    }

    // Relative to the row, and not clipped to it: the last block can reach beyond the right edge,
    // which is why middleOf cuts it to the row first.
    juce::Rectangle<int> blockOf (int setIndex) { return (*sets)[setIndex].getBoundsInParent(); }
    /** The middle of the block's part inside the row. */
    juce::Point<float> middleOf (int setIndex) { return blockOf (setIndex).getIntersection (sets->getLocalBounds()).getCentre().toFloat(); }
};
} // namespace

TEST_F (SetRowTest, BlocksLieOnADayLineAndTheViewedOneIsTaller)
{
    // Set before the row is built, so that the first layout already draws set 3 as the viewed one.
    viewedSetIndex = 3;
    buildRow ({ { 3, 8640.0 }, { 1, 43200.0 }, { 6, 21600.0 } });

    // 8640 s lies at x 86 and the next start, 21600 s, at x 216, giving a width of 130. The sets
    // last one second, a hundredth of a pixel, so the width comes from the next start and not from
    // the duration.
    EXPECT_EQ (blockOf (3), juce::Rectangle<int> (86, 5, 130, 15)) << "viewed: y 0.2, height 0.6";
    EXPECT_EQ (blockOf (6), juce::Rectangle<int> (216, 8, 216, 10)) << "up to the next set";
    EXPECT_EQ (blockOf (1).getX(), 432);
    EXPECT_GE (blockOf (1).getRight(), 864) << "the last block runs past the right edge";
    EXPECT_FALSE ((*sets)[0].isVisible() && (*sets)[0].getParentComponent() != nullptr) << "a free slot shows nothing";

    // A change of the viewed set and a move re-lay the row out on the next update.
    tree.masterSets.setProperty (IDs::selectedSetIndex, 6, nullptr);
    viewedSetIndex = 6; // as the main timeline copies it
    findMasterSet (tree.masterSets, 1).setProperty (IDs::timecodeStart, 4320.0, nullptr);
    sets->handleUpdateNowIfNeeded();
    // From 4320 s at x 43 to set 3 at x 86, so the moved block is now the first and is 43 wide.
    EXPECT_EQ (blockOf (1), juce::Rectangle<int> (43, 8, 43, 10));
    EXPECT_EQ (blockOf (3), juce::Rectangle<int> (86, 8, 130, 10));
    EXPECT_EQ (blockOf (6).getY(), 5);

    // A removed set leaves the row.
    tree.masterSets.removeChild (findMasterSet (tree.masterSets, 3), nullptr);
    // Checked without an update: the block leaves its parent as soon as the node is removed.
    EXPECT_EQ ((*sets)[3].getParentComponent(), nullptr);
}

// Samples single pixels: inside the block, on a dash, in a gap between dashes, and above the line.
// The gap and the space above must stay transparent, so the row fills in no background of its own.
TEST_F (SetRowTest, PaintsBlocksInTheirColourOverADashedLine)
{
    buildRow ({ { 2, 3600.0 } }); // the block starts at x 36
    const auto image = ui_test::render (*sets);

    EXPECT_TRUE (ui_test::colourNear (image.getPixelAt (40, 12), juce::Colour (0xff204062u)));
    EXPECT_TRUE (ui_test::colourNear (image.getPixelAt (1, 12), juce::Colour (0xff3c3c3cu))) << "a dash";
    EXPECT_TRUE (ui_test::colourNear (image.getPixelAt (5, 12), juce::Colours::transparentBlack)) << "a gap";
    EXPECT_TRUE (ui_test::colourNear (image.getPixelAt (1, 6), juce::Colours::transparentBlack)) << "above the 10 px line";
}

// Selection shows as the selectedSetIndex property of the tree. It changes only when press and
// release fall on the same block.
TEST_F (SetRowTest, AClickOnABlockMakesItTheViewedSetAndADragOffItDoesNot)
{
    buildRow ({ { 1, 0.0 }, { 2, 43200.0 } });
    ui_test::DesktopHost host (*sets);

    // Hovering lightens the block, holding the button darkens it.
    const auto colourAt = [this] (juce::Point<float> p) { return ui_test::render (*sets).getPixelAt ((int) p.x, (int) p.y); };
    const auto base = juce::Colour (0xff204062u);
    // The expected colours are the block's own with a 20 per cent overlay (0x33 of 0xff), white
    // while hovered and black while pressed.
    host.move (middleOf (2));
    EXPECT_TRUE (ui_test::colourNear (colourAt (middleOf (2)), base.overlaidWith (juce::Colours::white.withAlpha ((juce::uint8) 0x33))));
    host.press (middleOf (2), juce::ModifierKeys::leftButtonModifier);
    EXPECT_TRUE (ui_test::colourNear (colourAt (middleOf (2)), base.overlaidWith (juce::Colours::black.withAlpha ((juce::uint8) 0x33))));
    host.release (middleOf (2));
    EXPECT_EQ ((int) tree.masterSets[IDs::selectedSetIndex], 2);

    // Pressed on set 1, released over set 2: nothing is selected.
    host.move (middleOf (1));
    host.press (middleOf (1), juce::ModifierKeys::leftButtonModifier);
    host.drag (middleOf (2));
    host.release (middleOf (2));
    EXPECT_EQ ((int) tree.masterSets[IDs::selectedSetIndex], 2);

    // A click routed elsewhere, as the main timeline routes it.
    std::vector<int> clicked;
    // With a handler set, the click is passed to it and the list leaves selectedSetIndex alone, so
    // the property still holds 2 after the click on set 1.
    sets->onSetClicked = [&clicked] (int index) { clicked.push_back (index); };
    host.click (middleOf (1));
    EXPECT_EQ (clicked, std::vector<int> { 1 });
    EXPECT_EQ ((int) tree.masterSets[IDs::selectedSetIndex], 2);
}
