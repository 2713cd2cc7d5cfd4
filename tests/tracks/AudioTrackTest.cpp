#include "tracks/AudioTrack.h"

#include "engine/AudioFileBufferThread.h"
#include "tracks/ClipTestFiles.h"
#include "tracks/TrackTestFixture.h"

#include <gtest/gtest.h>

using namespace clip_test;

namespace
{
/** An audio lane on a headless main timeline with a tempo lane at 120 bpm (960 ticks
    a second); clips of a 4-second stereo file. */
class AudioTrackTest : public TrackTest
{
protected:
    void SetUp() override
    {
        TrackTest::SetUp();
        cache = std::make_shared<QuelvoThumbnailCache> (16);
        globalThumbnailCache = cache;
        globalAudioFileBufferThread = &readAhead;
        timelineNode.getChildWithName (IDs::specialTracksNode).appendChild (juce::ValueTree (IDs::tempoTrackNode), nullptr);
        file = writeTestWav (testing_support::freshFolder ("lane").getChildFile ("four.wav"), 2, 4 * 44100);
        buildTimeline();
        laneNode = addTrackNode (IDs::audioTrackNode, "Audio");
        audio = dynamic_cast<AudioTrack*> (lane (laneNode).get());
        ASSERT_NE (audio, nullptr);
    }

    void TearDown() override
    {
        TrackTest::TearDown();
        testing_support::runMessageLoopUntil ([] { return false; }, 20);
        globalAudioFileBufferThread = nullptr;
        globalThumbnailCache = nullptr;
    }

    juce::ValueTree addClip (int set, int startTicks, int durationTicks, double contentStart = 0.0, double contentEnd = 4.0)
    {
        juce::ValueTree node (IDs::audioFileNode);
        node.setProperty (IDs::startTicks, startTicks, nullptr);
        node.setProperty (IDs::durationTick, durationTicks, nullptr);
        node.setProperty (IDs::contentStart, contentStart, nullptr);
        node.setProperty (IDs::contentEnd, contentEnd, nullptr);
        node.setProperty (IDs::filePath, file.getFullPathName(), nullptr);
        contentSetOf (laneNode, set).appendChild (node, &undo);
        return node;
    }

    void settle() { testing_support::runMessageLoopUntil ([] { return false; }, 30); }

    AudioFileBufferThread readAhead;
    std::shared_ptr<QuelvoThumbnailCache> cache;
    juce::File file;
    juce::ValueTree laneNode;
    AudioTrack* audio = nullptr;
};
} // namespace

//==============================================================================
TEST_F (AudioTrackTest, NewLaneDefaultsAndEmptyRange)
{
    EXPECT_EQ (laneNode.getProperty (IDs::audioOutput).toString(), "Stereo 1/2");
    EXPECT_FALSE ((bool) laneNode.getProperty (IDs::trackInClient));
    EXPECT_EQ (audio->trackType, TrackType::audio);
    EXPECT_EQ (audio->getContentRange().start, 1410065408);
    EXPECT_EQ (audio->getContentRange().end, 0);
}

// Pan law on the lane's output: stereo outputs only, pan clamped.
TEST_F (AudioTrackTest, ChannelGainsFollowPanAndOutput)
{
    struct Case { const char* output; double pan; float left, right, third; };
    const Case cases[] {
        { "Stereo 1/2", 1.0, 0.0f, 1.0f, 1.0f },
        { "Stereo 1/2", 0.0, 1.0f, 1.0f, 1.0f },
        { "Stereo 3/4", -0.25, 1.0f, 0.75f, 1.0f },
        { "Stereo 1/2", 5.0, 0.0f, 1.0f, 1.0f },
        { "Mono 1", 1.0, 1.0f, 1.0f, 1.0f },
    };

    for (const auto& c : cases)
    {
        laneNode.setProperty (IDs::audioOutput, c.output, nullptr);
        laneNode.setProperty (IDs::pan, c.pan, nullptr);
        EXPECT_EQ (audio->getChannelGain (0), c.left) << c.output << " " << c.pan;
        EXPECT_EQ (audio->getChannelGain (1), c.right) << c.output << " " << c.pan;
        EXPECT_EQ (audio->getChannelGain (2), c.third);
    }
}

// The clips' lists as the audio callback sees them: published after the update,
// the same object back after an undone delete, and a clip moved to another set
// of the lane plays only in its new set.
TEST_F (AudioTrackTest, ClipObjectsAndTheirPublishedSets)
{
    auto node = addClip (0, 0, 960);
    settle();
    ASSERT_EQ (audio->getItems (0).size(), 1u);
    const auto clip = audio->getItems (0)[0];

    const auto* published = audio->takeItems (0);
    ASSERT_NE (published, nullptr);
    EXPECT_EQ (published->size(), 1u);
    audio->dropItems (0);

    // Delete and undo before the update ran: the same object.
    undo.beginNewTransaction();
    node.getParent().removeChild (node, &undo);
    undo.undo();
    settle();
    ASSERT_EQ (audio->getItems (0).size(), 1u);
    EXPECT_EQ (audio->getItems (0)[0], clip);

    // Moved to set 3 before the clean-up: listed (and published) only there.
    auto set3 = contentSetOf (laneNode, 3);
    node.getParent().removeChild (node, nullptr);
    set3.appendChild (node, nullptr);
    settle();
    EXPECT_TRUE (audio->getItems (0).empty());
    ASSERT_EQ (audio->getItems (3).size(), 1u);
    EXPECT_EQ (audio->getItems (3)[0], clip);
    EXPECT_TRUE (audio->takeItems (0)->empty());
    audio->dropItems (0);
    EXPECT_EQ (audio->takeItems (3)->size(), 1u);
    audio->dropItems (3);

    // Deleted for good: gone from the lists after the update.
    node.getParent().removeChild (node, nullptr);
    settle();
    EXPECT_TRUE (audio->getItems (3).empty());
}

// insertTime and removeTime on clips, by where a clip lies against the range.
TEST_F (AudioTrackTest, InsertAndRemoveTime)
{
    // 120 bpm: 960 ticks a second. Range [1920, 3840) = [2 s, 4 s). A clip's length
    // follows its trim: content 0 .. duration / 960 s.
    struct Case { const char* what; int start, duration; int expectedStart, expectedDuration; double contentStart, contentEnd; bool removed; bool split; };
    const Case cases[] {
        { "before",                 0,    960,  0,    960,  0.0, 1.0, false, false },
        { "starts at to: moves",    3840, 960,  1920, 960,  0.0, 1.0, false, false },
        { "after: moves",           4800, 960,  2880, 960,  0.0, 1.0, false, false },
        { "inside: removed",        1920, 960,  0,    0,    0.0, 0.0, true,  false },
        { "ends at to: cut",        960,  2880, 960,  960,  0.0, 1.0, false, false },
        { "ends inside: cut",       960,  1920, 960,  960,  0.0, 1.0, false, false },
        { "starts inside",          2880, 1920, 1920, 960,  1.0, 2.0, false, false },
        { "spans: split",           960,  3840, 960,  960,  0.0, 1.0, false, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto node = addClip (1, c.start, c.duration, 0.0, c.duration / 960.0);
        settle();
        audio->removeTime (1, 1920, 3840);
        settle();

        if (c.removed)
        {
            EXPECT_FALSE (node.getParent().isValid());
            continue;
        }

        EXPECT_EQ ((int) node.getProperty (IDs::startTicks), c.expectedStart);
        EXPECT_EQ ((int) node.getProperty (IDs::durationTick), c.expectedDuration);
        EXPECT_DOUBLE_EQ ((double) node.getProperty (IDs::contentStart), c.contentStart);
        EXPECT_DOUBLE_EQ ((double) node.getProperty (IDs::contentEnd), c.contentEnd);

        if (c.split)
        {
            const auto second = node.getParent().getChild (node.getParent().indexOf (node) + 1);
            ASSERT_TRUE (second.isValid());
            EXPECT_EQ ((int) second.getProperty (IDs::startTicks), 1920);
            EXPECT_EQ ((int) second.getProperty (IDs::durationTick), 960);
            EXPECT_DOUBLE_EQ ((double) second.getProperty (IDs::contentStart), 3.0);
            EXPECT_NE (second.getProperty (IDs::guid), node.getProperty (IDs::guid));
        }

        node.getParent().removeAllChildren (nullptr);
        settle();
    }

    // insertTime leaves a clip that starts exactly at the tick in place.
    auto at = addClip (2, 960, 100);
    auto later = addClip (2, 961, 100);
    settle();
    audio->insertTime (2, 960, 480);
    EXPECT_EQ ((int) at.getProperty (IDs::startTicks), 960);
    EXPECT_EQ ((int) later.getProperty (IDs::startTicks), 1441);
}

// Which drags the lane accepts, and a drop: one readable file makes a clip in the
// viewed set, creating its set first; both are one undoable step.
TEST_F (AudioTrackTest, FileDragsAndDrop)
{
    struct Case { juce::StringArray files; bool accepted; };
    const Case cases[] {
        { { "/a/b.wav" }, true }, { { "/a/b.WAV" }, true }, { { "/a/b.m4a" }, true }, { { "/a/b.mp4" }, true },
        { { "/a/b.aif" }, true }, { { "/a/b.txt" }, false }, { { "/a/b" }, false }, { { "/a/b.wav", "/a/c.wav" }, false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (audio->isInterestedInFileDrag (c.files), c.accepted) << c.files.joinIntoString (",");

    const juce::File junk = file.getSiblingFile ("junk.wav");
    junk.replaceWithText ("no audio");
    audio->fileDragEnter ({ junk.getFullPathName() }, 10, 10);
    EXPECT_FALSE (audio->fileDragActive);

    audio->fileDragEnter ({ file.getFullPathName() }, 10, 10);
    ASSERT_TRUE (audio->fileDragActive);
    EXPECT_DOUBLE_EQ (audio->dropDurationSeconds, 4.0);
    EXPECT_EQ (audio->dropFileName, "four.wav");

    undo.beginNewTransaction();
    audio->fileDragMove ({ file.getFullPathName() }, 0, 10);
    audio->filesDropped ({ file.getFullPathName() }, 0, 10);
    EXPECT_FALSE (audio->fileDragActive);
    settle();

    ASSERT_EQ (audio->getItems (0).size(), 1u);
    const auto node = audio->getItems (0)[0]->item;
    EXPECT_EQ (node.getProperty (IDs::filePath).toString(), file.getFullPathName());
    EXPECT_EQ (node.getProperty (IDs::name).toString(), "four.wav");
    EXPECT_EQ (node.getProperty (IDs::color).toString(), "ff787878");

    // The clip, then the set made for it.
    const auto setZero = [this] { return laneNode.getChildWithName (IDs::contentSets).getChildWithProperty (IDs::setIndex, 0); };
    EXPECT_TRUE (setZero().isValid());

    for (int i = 0; i < 3 && setZero().isValid(); ++i)
        undo.undo();

    settle();
    EXPECT_FALSE (setZero().isValid());
    EXPECT_TRUE (audio->getItems (0).empty());
}
