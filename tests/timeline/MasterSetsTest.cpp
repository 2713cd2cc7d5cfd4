#include "timeline/MasterSets.h"

#include "model/Identifiers.h"
#include "model/StoredNumbers.h"
#include "tempo/MasterSetsNode.h"
#include "tempo/TempoFixture.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace
{
std::vector<int> readOrder (const MasterSets& sets)
{
    MasterSets::SetOrder order;
    EXPECT_TRUE (sets.readOrder (order));

    std::vector<int> indices;
    for (int i = 0; i < order.count; ++i)
        indices.push_back (order.setIndices[i]);
    return indices;
}

/** A project without sets, its tempo maps (120 bpm: 960 ticks a second) and, once
    made, the set list over it. */
struct SetListTest : ::testing::Test
{
    tempo_test::ProjectTree tree { 0 };
    tempo_test::TimelineWithMaps maps { tree };
    std::unique_ptr<MasterSets> sets;

    void build() { sets = std::make_unique<MasterSets> (tree.masterSets); }
};
} // namespace

//==============================================================================
TEST_F (SetListTest, NewSetGetsItsDefaultsAndItsTimingInSeconds)
{
    juce::ValueTree bare (IDs::masterSet);
    bare.setProperty (IDs::setIndex, 5, nullptr);
    tree.masterSets.appendChild (bare, nullptr);

    auto named = tempo_test::makeSet (6, 30.0, 9600, 48000);
    named.setProperty (IDs::name, "Opening", nullptr);
    tree.masterSets.appendChild (named, nullptr);
    build();

    EXPECT_EQ (bare[IDs::guid].toString().length(), 32);
    EXPECT_TRUE (bare[IDs::guid].toString().containsOnly ("0123456789abcdef"));
    EXPECT_EQ ((int) bare[IDs::startTicks], 0);
    EXPECT_EQ ((int) bare[IDs::durationTick], 576000);
    EXPECT_EQ ((double) bare[IDs::timecodeStart], 0.0);
    EXPECT_EQ (bare[IDs::name].toString(), "Untitled set");
    EXPECT_EQ (juce::Colour::fromString (bare[IDs::color].toString()).getAlpha(), 0xff);
    EXPECT_EQ (named[IDs::name].toString(), "Opening");

    const auto& five = (*sets)[5];
    EXPECT_TRUE (five.inUse.load());
    EXPECT_EQ (five.setIndex.load(), 5);
    EXPECT_DOUBLE_EQ (five.endSeconds.load(), 600.0);

    const auto& six = (*sets)[6];
    EXPECT_DOUBLE_EQ (six.timecodeStart.load(), 30.0);
    EXPECT_DOUBLE_EQ (six.startSeconds.load(), 10.0);
    EXPECT_DOUBLE_EQ (six.endSeconds.load(), 60.0);
    EXPECT_DOUBLE_EQ ((double) named[IDs::timecodeStartOffsetInSet], 20.0);

    EXPECT_FALSE ((*sets)[0].inUse.load());
}

TEST_F (SetListTest, ReadersSeeSetsInTimecodeOrderAfterTheUpdateAndLoseRemovedOnesAtOnce)
{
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
    tree.masterSets.appendChild (tempo_test::makeSet (256, 50.0, 0, 960), nullptr);
    sets->handleUpdateNowIfNeeded();
    EXPECT_EQ (readOrder (*sets), (std::vector<int> { 1, 9, 3, 8 }));

    tree.masterSets.removeChild (findMasterSet (tree.masterSets, 3), nullptr);
    EXPECT_FALSE ((*sets)[3].inUse.load());
    EXPECT_EQ (readOrder (*sets), (std::vector<int> { 1, 9, 8 }));
    EXPECT_EQ (sets->orderedSets.size(), 3u);

    // The freed slot serves the next set with its index.
    tree.masterSets.appendChild (tempo_test::makeSet (3, 700.0, 0, 960), nullptr);
    sets->handleUpdateNowIfNeeded();
    EXPECT_TRUE ((*sets)[3].inUse.load());
    EXPECT_EQ (readOrder (*sets), (std::vector<int> { 1, 9, 8, 3 }));
}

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
    EXPECT_DOUBLE_EQ ((*sets)[2].timecodeStart.load(), 0.0);
    EXPECT_EQ ((*sets)[2].startTicks.load(), maxStoredTick);
    EXPECT_EQ ((*sets)[2].durationTick.load(), 0);
}

TEST_F (SetListTest, SecondsFollowATempoChangeOfTheSet)
{
    tree.masterSets.appendChild (tempo_test::makeSet (2, 100.0, 9600, 9600), nullptr);
    build();
    ASSERT_DOUBLE_EQ ((*sets)[2].startSeconds.load(), 10.0);

    tree.contentSetOf (tree.tempoNode, 2).appendChild (tree.makeBpmPoint (240.0, 0), nullptr);
    maps.settle();

    EXPECT_DOUBLE_EQ ((*sets)[2].startSeconds.load(), 5.0);
    EXPECT_DOUBLE_EQ ((*sets)[2].endSeconds.load(), 10.0);
    EXPECT_DOUBLE_EQ ((double) findMasterSet (tree.masterSets, 2)[IDs::timecodeStartOffsetInSet], 95.0);
}

TEST_F (SetListTest, SetAtMasterTime)
{
    build();
    MasterSets::SetAtMasterTime found { 4, 4.0 };
    ASSERT_TRUE (sets->findSetAtMasterTime (123.0, found));
    EXPECT_EQ (found.setIndex, 0) << "no sets: set 0";
    EXPECT_EQ (found.position, 0.0);

    // Set 2 runs 100 s from timecode 0; set 7 starts at timecode 200 with a 10 s
    // pre-roll (its start position) and ends 60 s into its own time line.
    tree.masterSets.appendChild (tempo_test::makeSet (7, 200.0, 9600, 48000), nullptr);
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
        ASSERT_TRUE (sets->findSetAtMasterTime (c.masterSeconds, found));
        EXPECT_EQ (found.setIndex, c.setIndex) << "at " << c.masterSeconds;
        EXPECT_DOUBLE_EQ (found.position, c.position) << "at " << c.masterSeconds;
    }
}
