/*
 * Checks that a camera lane mirrors the shots in its project tree: per set, in start order,
 * through edits, undo and clearing, and after saving and reopening. Tests edit the tree, let the
 * lane catch up, then compare its items with the tree. The last test runs the same edits on a note
 * lane and a camera lane and expects the same durations and the same number of notices.
 */
#include "tracks/TrackTestFixture.h"

#include "model/ProjectFile.h"
#include "model/ProjectTreeStream.h"
#include "switchers/CameraTrack.h"

#include "support/TestSupport.h"

namespace
{
// Lists guids in the lane's start order, while nodeGuids lists them in tree order. The two match
// only where the shots stand in the tree by start.
std::vector<juce::String> shotGuids (CameraTrack& lane, int setIndex)
{
    std::vector<juce::String> guids;
    for (const auto& shot : lane.getItemsByStart (setIndex))
        guids.push_back (shot->item[IDs::guid].toString());
    return guids;
}

// Reads the tree directly without asking the lane, so it can serve as the expected side of a
// comparison. A set that does not exist gives an empty list.
std::vector<juce::String> nodeGuids (const juce::ValueTree& trackNode, int setIndex)
{
    std::vector<juce::String> guids;
    for (const auto& set : trackNode.getChildWithName (IDs::contentSets))
        if ((int) set[IDs::setIndex] == setIndex)
            for (const auto& shot : set)
                guids.push_back (shot[IDs::guid].toString());
    return guids;
}
} // namespace

class CameraTrackTest : public TrackTest
{
protected:
    CameraTrack& camera (const juce::ValueTree& node)
    {
        auto* lane = dynamic_cast<CameraTrack*> (TrackTest::lane (node).get());
        EXPECT_NE (lane, nullptr) << "a video switcher node builds a camera lane";
        return *lane;
    }

    // Runs the message loop for 40 ms so that updates the lane has deferred are delivered. Call it
    // between an edit to the tree and a look at the lane.
    void settle() { juce::MessageManager::getInstance()->runDispatchLoopUntil (40); }
};

TEST_F (CameraTrackTest, KeepsShotsPerSetInStartOrderAndFollowsEdits)
{
    auto node = addTrackNode (IDs::cameraTrackNode, "Cams");
    addItems (node, 0, IDs::cameraNode, 3);
    addItems (node, 4, IDs::cameraNode, 1);
    // Out of order in the tree: the lane keeps them by start.
    contentSetOf (node, 0).getChild (0).setProperty (IDs::startTicks, 5000, nullptr);

    auto& t = buildTimeline();
    auto& lane = camera (node);

    EXPECT_EQ (lane.getTrackType(), TrackType::camera);
    EXPECT_EQ (t.cameraTracks, std::vector<InputCapableTrack*> { &lane });
    EXPECT_EQ ((int) node[IDs::contentDurationType], 3) << "shots span to the next one by default";
    EXPECT_TRUE (node.getChildWithName (IDs::inputTriggers).isValid());

    ASSERT_EQ (lane.getItemsByStart (0).size(), 3u);
    // The first child in the tree was moved to 5000 and must now come last in the lane.
    EXPECT_EQ (lane.getItemsByStart (0).back()->startTicks, 5000);
    EXPECT_EQ (lane.getItemsByStart (4).size(), 1u);
    EXPECT_TRUE (lane.getItemsByStart (1).empty());

    // A shot added and removed with undo; other sets stay as they were.
    undo.beginNewTransaction();
    // The late start keeps the new shot last both in the tree and by start, which the guid
    // comparison below relies on.
    contentSetOf (node, 4).appendChild (juce::ValueTree (IDs::cameraNode, { { IDs::guid, "late" }, { IDs::startTicks, 9600 } }),
                                        &undo);
    settle();
    EXPECT_EQ (shotGuids (lane, 4), nodeGuids (node, 4));
    EXPECT_EQ (lane.getItemsByStart (4).size(), 2u);

    // The transaction begun above holds just the append, so one undo removes that shot and nothing
    // else.
    undo.undo();
    settle();
    EXPECT_EQ (lane.getItemsByStart (4).size(), 1u);
    EXPECT_EQ (lane.getItemsByStart (0).size(), 3u);

    // Clearing a set takes only that set's shots.
    lane.clearSet (0);
    settle();
    EXPECT_TRUE (lane.getItemsByStart (0).empty());
    EXPECT_EQ (lane.getItemsByStart (4).size(), 1u);

    // Notes of another kind under the lane are not shots.
    contentSetOf (node, 2).appendChild (juce::ValueTree (IDs::noteNode, { { IDs::guid, "n" } }), nullptr);
    settle();
    EXPECT_TRUE (lane.getItemsByStart (2).empty());
}

TEST_F (CameraTrackTest, ShotsSurviveSaveAndReopen)
{
    auto node = addTrackNode (IDs::cameraTrackNode, "Cams");
    addItems (node, 0, IDs::cameraNode, 2);
    addItems (node, 7, IDs::cameraNode, 3);
    buildTimeline();

    const auto file = testing_support::freshFolder ("cameras").getChildFile ("Show.qvp");
    ASSERT_TRUE (ProjectFile::write (root, file).wasOk());
    // The timeline was built on the old tree, so it goes before root is replaced.
    timeline.reset();

    juce::FileInputStream input (file);
    auto reopened = ProjectTreeStream::readTree (input);
    ASSERT_TRUE (reopened.isValid());
    // The variable node still refers to the old tree and keeps it alive, so the original guids
    // remain available for the comparison below.
    root = reopened;
    auto reopenedNode = root.getChildWithName (IDs::timelineNode).getChildWithName (IDs::regularTracksNode).getChild (0);
    buildTimeline();

    auto& lane = camera (reopenedNode);
    for (int set : { 0, 7 })
    {
        SCOPED_TRACE (set);
        EXPECT_EQ (shotGuids (lane, set), nodeGuids (node, set)) << "the same shots, in the same sets";
    }
    // Shows that the lists compared above were not merely equal because both were empty.
    EXPECT_EQ (lane.getItemsByStart (7).size(), 3u);
}

TEST_F (CameraTrackTest, ASpanLaneRetimesOnEveryEditAsANoteLaneDoes)
{
    // Counts the group messages. A listener on a track node also hears property changes in the
    // nodes below it, so messages set on sets or items count too.
    struct GroupNotices : juce::ValueTree::Listener
    {
        int count = 0;
        void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier& p) override { count += p == IDs::groupContentChangeMessage; }
    };

    // The same items on a note lane and a camera lane, both spanning to the next item.
    std::vector<juce::ValueTree> nodes { addTrackNode (IDs::noteTrackNode, "Notes"), addTrackNode (IDs::cameraTrackNode, "Cams") };
    const juce::Identifier itemTypes[] = { IDs::noteNode, IDs::cameraNode };
    for (size_t k = 0; k < 2; ++k)
    {
        nodes[k].setProperty (IDs::contentDurationType, 3, nullptr);
        for (int start : { 0, 960, 1920 })
            contentSetOf (nodes[k], 0).appendChild (juce::ValueTree (itemTypes[k], { { IDs::guid, juce::Uuid().toString() },
                                                                                   { IDs::startTicks, start },
                                                                                   { IDs::durationTick, 100 } }),
                                                    nullptr);
    }
    buildTimeline();
    GroupNotices notices[2];
    for (size_t k = 0; k < 2; ++k)
        nodes[k].addListener (&notices[k]);

    // Runs the pending update at once instead of waiting for the message loop. Durations come back
    // in start order, so an item appended last in the tree appears at its place in time.
    const auto durations = [&] (size_t k) {
        lane (nodes[k])->handleUpdateNowIfNeeded();
        lane (nodes[k])->handleUpdateNowIfNeeded(); // the re-timing's own edits
        std::vector<int> d;
        for (const auto& item : dynamic_cast<ItemLaneTrack&> (*lane (nodes[k])).getItemsByStart (0))
            d.push_back ((int) item->item[IDs::durationTick]);
        return d;
    };

    struct Edit
    {
        const char* what;
        // The set is passed by value, but a ValueTree is a handle to shared data, so the edit
        // reaches the track.
        std::function<void (juce::ValueTree set, const juce::Identifier& type)> apply;
        std::vector<int> expected;
    };
    // The edits build on each other. Starts 0, 480, 960 and 1920 give 480, 480 and 960, and the
    // last item keeps its own 100. After the removal the gaps are 960 and 960 again. With the
    // fade-in, the middle item runs 100 ticks past the last one's start: 1920 - 960 + 100 = 1060.
    const std::vector<Edit> edits {
        { "an item added between two", [] (juce::ValueTree set, const juce::Identifier& type) {
              set.appendChild (juce::ValueTree (type, { { IDs::guid, type.toString() + "-added" }, { IDs::startTicks, 480 },
                                                        { IDs::durationTick, 100 } }),
                               nullptr);
          }, { 480, 480, 960, 100 } },
        { "... and removed", [] (juce::ValueTree set, const juce::Identifier& type) {
              set.removeChild (set.getChildWithProperty (IDs::guid, type.toString() + "-added"), nullptr);
          }, { 960, 960, 100 } },
        { "a fade-in on the last", [] (juce::ValueTree set, const juce::Identifier&) {
              // Child 2 is the item at 1920 again, because the added one has been removed by now.
              set.getChild (2).setProperty (IDs::fadeIn, 200, nullptr);
          }, { 960, 1060, 100 } },
    };

    for (const auto& edit : edits)
    {
        SCOPED_TRACE (edit.what);
        const int before[] = { notices[0].count, notices[1].count };
        for (size_t k = 0; k < 2; ++k)
            edit.apply (contentSetOf (nodes[k], 0), itemTypes[k]);
        EXPECT_EQ (durations (0), edit.expected) << "notes";
        EXPECT_EQ (durations (1), edit.expected) << "shots";
        // Compared after both durations calls, so that notices sent while re-timing are counted as
        // well.
        EXPECT_EQ (notices[1].count - before[1], notices[0].count - before[0]) << "the enclosing groups are told alike";
    }
    // The notices are destroyed before the nodes, so they must be detached here. JUCE keeps
    // listeners with the ValueTree object they were added to, hence the same vector elements.
    for (size_t k = 0; k < 2; ++k)
        nodes[k].removeListener (&notices[k]);
}
