// A large audio lane of a project opened in the window builds its shown set at once
// and its other sets when something first looks at them, or in slices soon after:
// what the lane shows, plays and asks about ends up as if every set had been built
// at the open, edits made meanwhile included.

#include "app/AppTestData.h"
#include "ScopedScriptedDialogs.h"

#include "app/MainComponent.h"
#include "model/UserFolders.h"
#include "timeline/MainTimeline.h"
#include "model/Identifiers.h"
#include "support/TestSupport.h"
#include "tracks/AudioFile.h"
#include "tracks/AudioTrack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace
{
constexpr int numSets = 4;
constexpr int bigItemsPerSet = 100; // 400 items: above the lane size that defers
constexpr int smallItemsPerSet = 3;

juce::String guidOf (const juce::String& lane, int set, int item)
{
    return lane + "-" + juce::String (set) + "-" + juce::String (item);
}

juce::ValueTree audioLane (const juce::String& name, int itemsPerSet)
{
    juce::ValueTree lane (IDs::audioTrackNode, { { IDs::name, name } });
    juce::ValueTree sets (IDs::contentSets);

    for (int s = 0; s < numSets; ++s)
    {
        juce::ValueTree set (IDs::contentSet, { { IDs::setIndex, s } });

        for (int i = 0; i < itemsPerSet; ++i)
            set.appendChild (juce::ValueTree (IDs::audioFileNode, { { IDs::guid, guidOf (name, s, i) },
                                                                   { IDs::startTicks, i * 960 }, { IDs::durationTick, 480 },
                                                                   { IDs::contentStart, 0.0 }, { IDs::contentEnd, 0.5 },
                                                                   { IDs::filePath, "/nonexistent/quelvo/take.wav" } }),
                             nullptr);

        sets.appendChild (set, nullptr);
    }

    lane.appendChild (sets, nullptr);
    return lane;
}

/** Sets 0 to 3, set 1 shown; a lane "Big" above the deferring size and a lane "Small"
    below it, every clip of a file that does not exist. */
juce::ValueTree project()
{
    auto root = app_test::projectRoot ("Festival", "festival-guid");

    juce::ValueTree timeline (IDs::timelineNode);
    juce::ValueTree special (IDs::specialTracksNode);
    special.appendChild (juce::ValueTree (IDs::tempoTrackNode), nullptr);
    timeline.appendChild (special, nullptr);

    juce::ValueTree sets (IDs::masterSets, { { IDs::selectedSetIndex, 1 } });

    for (int s = 0; s < numSets; ++s)
        sets.appendChild (juce::ValueTree (IDs::masterSet, { { IDs::setIndex, s }, { IDs::name, "Set " + juce::String (s) } }),
                          nullptr);

    timeline.appendChild (sets, nullptr);

    juce::ValueTree regular (IDs::regularTracksNode);
    regular.appendChild (audioLane ("Big", bigItemsPerSet), nullptr);
    regular.appendChild (audioLane ("Small", smallItemsPerSet), nullptr);
    timeline.appendChild (regular, nullptr);
    root.appendChild (timeline, nullptr);
    return root;
}

AudioTrack* laneNamed (MainTimeline& timeline, const juce::String& name)
{
    for (auto& lane : timeline.tracks)
        if (auto* audio = dynamic_cast<AudioTrack*> (lane.get()); audio != nullptr && audio->getTrackNode()[IDs::name] == name)
            return audio;

    return nullptr;
}

juce::ValueTree contentSetOf (AudioTrack& lane, int set)
{
    for (auto node : lane.getTrackNode().getChildWithName (IDs::contentSets))
        if ((int) node[IDs::setIndex] == set)
            return node;

    return {};
}

juce::StringArray guidsOf (const AudioTrack::ItemList& items)
{
    juce::StringArray guids;

    for (const auto& item : items)
        guids.add (item->item[IDs::guid].toString());

    return guids;
}

/** `root` opened as the shell opens a project, with no audio callback running. */
std::unique_ptr<MainComponent> openProject (juce::ValueTree root)
{
    UserFolders::createAll();
    auto path = testing_support::freshFolder ("Festival").getChildFile ("Festival.qvp").getFullPathName();
    auto component = std::make_unique<MainComponent> (root, path);
    component->deviceManager.closeAudioDevice();
    return component;
}

/** The size of the list the audio callback would read for `set`, or -1 when it finds none. */
int publishedCount (AudioTrack& lane, int set)
{
    const auto* items = lane.takeItems ((juce::uint8) set);
    const int count = items != nullptr ? (int) items->size() : -1;
    lane.dropItems ((juce::uint8) set);
    return count;
}
} // namespace

//==============================================================================
TEST (DeferredSetBuilding, ALargeLaneBuildsItsOtherSetsWhenLookedAtOrSoonAfterWithTheEditsMadeMeanwhile)
{
    ScopedScriptedDialogs dialogs ({ "No" });
    UserFolders::createAll();
    auto path = testing_support::freshFolder ("Festival").getChildFile ("Festival.qvp").getFullPathName();
    auto component = std::make_unique<MainComponent> (project(), path);
    component->deviceManager.closeAudioDevice(); // no callback but the test's looks

    auto& timeline = *component->mainTimeline;
    auto* big = laneNamed (timeline, "Big");
    auto* small = laneNamed (timeline, "Small");
    ASSERT_NE (big, nullptr);
    ASSERT_NE (small, nullptr);

    // At the open: the shown set only, for the large lane; every set for the small one.
    EXPECT_TRUE (big->isSetBuilt (1));

    for (int set : { 0, 2, 3 })
    {
        EXPECT_FALSE (big->isSetBuilt (set)) << set;
        EXPECT_TRUE (big->setSlots[(size_t) set].itemsByStart.empty()) << set;
    }

    for (int set = 0; set < numSets; ++set)
        EXPECT_TRUE (small->isSetBuilt (set)) << set;

    EXPECT_TRUE (timeline.hasDeferredSets());
    EXPECT_EQ ((int) big->setSlots[1].itemsByStart.size(), bigItemsPerSet);

    // A look at a set builds it, and only it.
    EXPECT_EQ ((int) big->getItemsByStart (2).size(), bigItemsPerSet);
    EXPECT_TRUE (big->isSetBuilt (2));
    EXPECT_FALSE (big->isSetBuilt (3));

    // Edits to a set not built yet: they are there once it is built.
    auto* um = &component->undoManager;
    auto set3 = contentSetOf (*big, 3);
    set3.removeChild (0, um);
    set3.appendChild (juce::ValueTree (IDs::audioFileNode, { { IDs::guid, "added-3" }, { IDs::startTicks, 200 * 960 },
                                                             { IDs::durationTick, 480 }, { IDs::contentStart, 0.0 },
                                                             { IDs::contentEnd, 0.5 },
                                                             { IDs::filePath, "/nonexistent/quelvo/take.wav" } }),
                      um);
    EXPECT_FALSE (big->isSetBuilt (3));

    // A clip moved from the shown set into a set not built yet keeps its object.
    auto set1 = contentSetOf (*big, 1);
    auto movedNode = set1.getChildWithProperty (IDs::guid, guidOf ("Big", 1, 5));
    const auto* movedObject = big->setSlots[1].itemsByStart[5].get();
    ASSERT_EQ (movedObject->item, movedNode);
    set1.removeChild (movedNode, um);
    contentSetOf (*big, 0).appendChild (movedNode, um);
    EXPECT_TRUE (big->isSetBuilt (0));
    const auto& set0 = big->setSlots[0].itemsByStart;
    EXPECT_EQ ((int) set0.size(), bigItemsPerSet + 1);
    EXPECT_TRUE (std::any_of (set0.begin(), set0.end(), [movedObject] (const auto& clip) { return clip.get() == movedObject; }));

    // Showing a set not built yet builds it at once, its clips over the lane's area.
    EXPECT_FALSE (big->isSetBuilt (3));
    timeline.timelineNode.getChildWithName (IDs::masterSets).setProperty (IDs::selectedSetIndex, 3, nullptr);
    ASSERT_TRUE (big->isSetBuilt (3));
    const auto shown = guidsOf (big->setSlots[3].itemsByStart);
    EXPECT_EQ (shown.size(), bigItemsPerSet);
    EXPECT_TRUE (shown.contains ("added-3"));
    EXPECT_FALSE (shown.contains (guidOf ("Big", 3, 0)));

    for (const auto& clip : big->setSlots[3].itemsByStart)
        ASSERT_TRUE (clip->isVisible() && clip->getParentComponent() != nullptr) << clip->item[IDs::guid].toString();

    // Nothing is left soon after, and the callback finds every set's clips.
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return ! timeline.hasDeferredSets(); }));

    for (int set = 0; set < numSets; ++set)
        EXPECT_TRUE (big->isSetBuilt (set)) << set;

    const int expected[numSets] = { bigItemsPerSet + 1, bigItemsPerSet - 1, bigItemsPerSet, bigItemsPerSet };

    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&]
    {
        for (int set = 0; set < numSets; ++set)
            if (publishedCount (*big, set) != expected[set])
                return false;

        return true;
    })) << publishedCount (*big, 0) << " " << publishedCount (*big, 1) << " " << publishedCount (*big, 2) << " "
        << publishedCount (*big, 3);

    // One question about the missing files, naming the clips of every set.
    const auto total = numSets * (bigItemsPerSet + smallItemsPerSet);
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return ! dialogs->getRequests().empty(); }, 10000));
    EXPECT_EQ (dialogs->getRequests().front().title, juce::String (total) + " files could not be opened");
}

// Building a set later changes nothing the operator picked: its clips come unselected
// and the inspector is not asked to rebuild for them.
TEST (DeferredSetBuilding, ASetBuiltLaterSelectsNothingAndLeavesTheInspectorAlone)
{
    ScopedScriptedDialogs dialogs ({ "No" });
    auto component = openProject (project());

    auto& timeline = *component->mainTimeline;
    auto* big = laneNamed (timeline, "Big");
    ASSERT_NE (big, nullptr);
    ASSERT_FALSE (big->isSetBuilt (2));
    ASSERT_TRUE (timeline.selectedItems.empty());

    const auto refreshes = timeline.trackInfoRefreshRequests;
    EXPECT_EQ ((int) big->getItemsByStart (2).size(), bigItemsPerSet);
    EXPECT_TRUE (timeline.selectedItems.empty());
    EXPECT_EQ (timeline.trackInfoRefreshRequests, refreshes);

    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return ! timeline.hasDeferredSets(); }));
    EXPECT_TRUE (timeline.selectedItems.empty());
}

// A lane finds the node of each set it builds later among its sets' nodes, which need
// not be in set order and may be moved, taken away and brought back meanwhile.
TEST (DeferredSetBuilding, EachSetIsBuiltFromItsOwnNodeWhereverThatLies)
{
    ScopedScriptedDialogs dialogs ({ "No" });
    UserFolders::createAll();
    auto root = project();
    auto bigSets = root.getChildWithName (IDs::timelineNode).getChildWithName (IDs::regularTracksNode)
                       .getChild (0).getChildWithName (IDs::contentSets);
    bigSets.moveChild (0, numSets - 1, nullptr); // stored as sets 1, 2, 3, 0

    auto path = testing_support::freshFolder ("Festival").getChildFile ("Festival.qvp").getFullPathName();
    auto component = std::make_unique<MainComponent> (root, path);
    component->deviceManager.closeAudioDevice();

    auto& timeline = *component->mainTimeline;
    auto* big = laneNamed (timeline, "Big");
    ASSERT_NE (big, nullptr);
    ASSERT_FALSE (big->isSetBuilt (3));

    const auto expectBuiltFromItsNode = [big] (int set)
    {
        const auto guids = guidsOf (big->getItemsByStart (set));
        EXPECT_EQ (guids.size(), bigItemsPerSet) << "set " << set;

        for (const auto& guid : guids)
            EXPECT_TRUE (guid.startsWith (guidOf ("Big", set, 0).upToLastOccurrenceOf ("-", true, false))) << "set " << set << ": " << guid;
    };

    expectBuiltFromItsNode (2); // the first to be built: the nodes' places are found

    // Set 3's node moves to the front, set 0's node is taken away and brought back.
    auto* um = &component->undoManager;
    auto sets = big->getTrackNode().getChildWithName (IDs::contentSets);
    sets.moveChild (sets.indexOf (contentSetOf (*big, 3)), 0, um);
    auto set0 = contentSetOf (*big, 0);
    sets.removeChild (set0, um);
    sets.addChild (set0, 1, um);
    ASSERT_FALSE (big->isSetBuilt (0));
    ASSERT_FALSE (big->isSetBuilt (3));

    expectBuiltFromItsNode (3);
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return ! timeline.hasDeferredSets(); }));

    for (int set = 0; set < numSets; ++set)
        expectBuiltFromItsNode (set);
}

// The clips' file reads share the build's slices: the clips of a set built later have
// their reads started before the next set is built, not by messages of their own queued
// behind the build's, so that at any turn of the message loop one set's clips at most
// wait for their reads; the slices go on until every read has started.
TEST (DeferredSetBuilding, TheBuildStartsTheReadsOfEachSetsClipsBeforeBuildingTheNext)
{
    ScopedScriptedDialogs dialogs ({ "No" });
    auto component = openProject (project());

    auto& timeline = *component->mainTimeline;
    auto* big = laneNamed (timeline, "Big");
    ASSERT_NE (big, nullptr);
    ASSERT_TRUE (timeline.hasDeferredSets());

    // The built sets of the large lane holding a clip whose read has not started (its
    // file hash is set when it starts).
    const auto setsWaitingForReads = [big]
    {
        int sets = 0;

        for (int set = 0; set < numSets; ++set)
        {
            const auto& clips = big->setSlots[(size_t) set].itemsByStart;
            sets += std::any_of (clips.begin(), clips.end(), [] (const auto& clip) { return clip->clip.fileHash == 0; }) ? 1 : 0;
        }

        return sets;
    };

    struct Probe : juce::Timer
    {
        std::function<void()> onCall;
        void timerCallback() override { onCall(); }
    } probe;

    int mostSetsWaiting = 0;
    probe.onCall = [&] { mostSetsWaiting = std::max (mostSetsWaiting, setsWaitingForReads()); };
    probe.startTimer (1);

    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return ! timeline.hasDeferredSets() && ! AudioFile::hasFileReadsWaiting(); }));
    probe.stopTimer();

    EXPECT_LE (mostSetsWaiting, 1);
    EXPECT_EQ (setsWaitingForReads(), 0);

    // The one question about the missing files names every clip.
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return ! dialogs->getRequests().empty(); }, 10000));
    EXPECT_EQ (dialogs->getRequests().front().title, juce::String (numSets * (bigItemsPerSet + smallItemsPerSet)) + " files could not be opened");
}
