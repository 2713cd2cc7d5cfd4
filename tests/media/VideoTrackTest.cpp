/*
 * Checks that a visual media lane mirrors the media nodes in its track's content sets. The tests
 * put nodes into the model tree, build a timeline over it, and compare the lane's items with the
 * nodes by guid. One test follows the items through set switches, an undone deletion and a cleared
 * set; the other sends the tree through a project file and builds a second timeline from what is
 * read back.
 */
#include "timeline/ViewStateSaver.h"
#include "tracks/TrackTestFixture.h"

#include "media/VideoTrack.h"
#include "model/ProjectFile.h"
#include "model/ProjectTreeStream.h"

#include "support/TestSupport.h"

namespace
{
std::vector<juce::String> itemGuids (const VideoTrack& lane, int setIndex)
{
    std::vector<juce::String> guids;
    for (const auto& item : lane.getItems (setIndex))
        guids.push_back (item->item[IDs::guid].toString());
    return guids;
}
} // namespace

class VideoTrackTest : public TrackTest
{
protected:
    VideoTrack& video (const juce::ValueTree& node)
    {
        auto* lane = dynamic_cast<VideoTrack*> (TrackTest::lane (node).get());
        EXPECT_NE (lane, nullptr) << "a visual media node builds a visual media lane";
        return *lane;
    }

    // Each item is 960 ticks long and its path comes from its guid, so "c" gives "/media/c.mp4",
    // which both tests look up later. With a null undo manager the insertion can't be undone.
    static void addMedia (juce::ValueTree trackNode, int setIndex, const juce::String& guid, int start,
                          juce::UndoManager* um = nullptr)
    {
        contentSetOf (trackNode, setIndex).appendChild (
            juce::ValueTree (IDs::videoFileNodeType, { { IDs::guid, guid }, { IDs::startTicks, start }, { IDs::durationTick, 960 },
                                                       { IDs::filePath, "/media/" + guid + ".mp4" } }),
            um);
    }

    // Runs the message loop for 40 ms so that work posted to the message thread is done before the
    // lane is read.
    void settle() { juce::MessageManager::getInstance()->runDispatchLoopUntil (40); }
};

TEST_F (VideoTrackTest, ItemsAreComponentsOfTheTrackAreaPerSet)
{
    auto node = addTrackNode (IDs::videoTrackNode, "Screen");
    // "b" goes in before "a" but starts later, so the expected order "a", "b" can't come from
    // insertion order.
    addMedia (node, 0, "b", 1920);
    addMedia (node, 0, "a", 0);
    addMedia (node, 2, "c", 0);

    auto& t = buildTimeline();
    t.setSize (1200, 800);
    // A view over ticks 0..10000 on the 1000 px of the track area: every item in view.
    ViewStateSaver savedView;
    // At 0.1 px per tick, "b" (ticks 1920 to 2880) spans 192 to 288 px.
    absoluteTimeMode = 0;
    viewStartTicks = 0;
    viewEndTicks = 10000;
    viewPixelsPerTick = 0.1f;
    viewScale = 100.0f;
    t.triggerRelayout();
    settle();
    auto& lane = video (node);

    EXPECT_EQ (lane.getTrackType(), TrackType::video);
    EXPECT_EQ (t.visualMediaTracks, std::vector<TimelineTrack*> { &lane });
    EXPECT_NE (std::find (t.soundTracks.begin(), t.soundTracks.end(), &lane), t.soundTracks.end());
    EXPECT_EQ (lane.container.getParentComponent(), &t.videoSidebar.content);
    EXPECT_EQ (lane.renderer.getParentComponent(), &lane.container);

    EXPECT_EQ (itemGuids (lane, 0), (std::vector<juce::String> { "a", "b" })) << "in start order";
    EXPECT_EQ (itemGuids (lane, 2), std::vector<juce::String> { "c" });

    // Only the viewed set's items are in the track area: painting and hit testing
    // never walk the others.
    const auto expectShown = [&] (int viewed)
    {
        for (int set : { 0, 2 })
            for (const auto& item : lane.getItems (set))
            {
                // An item of another set must have no parent at all; being hidden isn't enough.
                EXPECT_EQ (item->getParentComponent(), set == viewed ? &t.regularTrackArea : nullptr) << "set " << set;
                EXPECT_EQ (item->isVisible(), set == viewed) << "only the viewed set's items show";
            }
    };

    expectShown (0);
    t.setViewedSet (2);
    expectShown (2);
    t.setViewedSet (0);
    expectShown (0);
    t.setViewedSet (2);

    // Deleting an item and undoing brings it back.
    undo.beginNewTransaction();
    // The transaction opened just before holds this removal alone, so one undo restores "c" and
    // nothing else.
    contentSetOf (node, 2).removeChild (0, &undo);
    settle();
    EXPECT_TRUE (lane.getItems (2).empty());
    undo.undo();
    settle();
    EXPECT_EQ (itemGuids (lane, 2), std::vector<juce::String> { "c" });

    lane.clearSet (0);
    settle();
    EXPECT_TRUE (lane.getItems (0).empty());
    EXPECT_EQ (lane.getItems (2).size(), 1u);

    std::map<juce::String, bool> files;
    lane.collectMediaFiles (files);
    // Set 0 was cleared above, so "c" is the only file left to collect.
    EXPECT_EQ (files.size(), 1u);
    EXPECT_TRUE (files.count ("/media/c.mp4") > 0);
    savedView.restore();
}

TEST_F (VideoTrackTest, ItemsSurviveSaveAndReopen)
{
    auto node = addTrackNode (IDs::videoTrackNode, "Screen");
    addMedia (node, 0, "a", 0);
    // Sets 1 to 4 get no media, so the reopened items must come back under index 5 and not move
    // up.
    addMedia (node, 5, "b", 480);
    addMedia (node, 5, "c", 960);
    buildTimeline();

    const auto file = testing_support::freshFolder ("visual").getChildFile ("Show.qvp");
    ASSERT_TRUE (ProjectFile::write (root, file).wasOk());
    // The timeline built on the old tree goes before root is replaced.
    timeline.reset();

    juce::FileInputStream input (file);
    root = ProjectTreeStream::readTree (input);
    ASSERT_TRUE (root.isValid());
    // The earlier node still refers to the old tree, so the track is looked up again from the new
    // root.
    auto reopened = root.getChildWithName (IDs::timelineNode).getChildWithName (IDs::regularTracksNode).getChild (0);
    buildTimeline();

    auto& lane = video (reopened);
    EXPECT_EQ (itemGuids (lane, 0), std::vector<juce::String> { "a" });
    EXPECT_EQ (itemGuids (lane, 5), (std::vector<juce::String> { "b", "c" }));
    EXPECT_EQ (lane.getItems (5).back()->item[IDs::filePath].toString(), "/media/c.mp4");
}
