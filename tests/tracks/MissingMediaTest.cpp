/*
 * Puts media paths that lead nowhere into a project and checks what the user is asked and what the
 * answers write to the item nodes. A test adds nodes pointing into a folder without files or one
 * with files, queues its answers, builds the timeline and runs the message loop until the expected
 * number of requests is recorded. It then compares the recorded texts and reads each node's path
 * and invalid mark. Nodes go into the tree before the build, except where a late arrival is the
 * point of the test.
 */
#include "tracks/MissingMedia.h"

#include "engine/AudioFileBufferThread.h"
#include "media/MediaFixtures.h"
#include "media/VideoTrack.h"
#include "support/TestSupport.h"
#include "tracks/AudioFile.h"
#include "tracks/ClipTestFiles.h"
#include "tracks/QuelvoThumbnailCache.h"
#include "tracks/TrackTestFixture.h"

#include <gtest/gtest.h>

using namespace clip_test;

//==============================================================================
TEST (MissingMediaTexts, TitlesAndMessagesCountTheFiles)
{
    struct Case
    {
        // The same number feeds all three texts. In a real run the counts can differ: three
        // missing files, one of them located, leave two additional ones.
        int n;
        const char *title, *message, *additional;
    };

    // With 1 the noun, the verb and the pronoun are all singular ("file was", "it"); 2 and 3 take
    // the plural.
    const Case cases[] {
        { 1, "1 file could not be opened", "Do you want to locate the file?",
          "1 additional file was found in this directory.\n\nDo you want to import it as well?" },
        { 2, "2 files could not be opened", "Do you want to locate the files?",
          "2 additional files were found in this directory.\n\nDo you want to import them as well?" },
        { 3, "3 files could not be opened", "Do you want to locate the files?",
          "3 additional files were found in this directory.\n\nDo you want to import them as well?" },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (MissingMedia::questionTitle (c.n), c.title);
        EXPECT_EQ (MissingMedia::questionMessage (c.n), c.message);
        EXPECT_EQ (MissingMedia::additionalFilesMessage (c.n), c.additional);
    }
}

//==============================================================================
namespace
{
/** A project whose audio lane holds clips of files that are not there (a.wav, b.wav,
    c.wav in "gone/"), and a folder "found/" that holds real files of those names. */
class MissingMediaTest : public TrackTest
{
protected:
    void SetUp() override
    {
        TrackTest::SetUp();
        // The fixture keeps its own reference, so the cache outlives the reset of the global in
        // TearDown.
        cache = std::make_shared<QuelvoThumbnailCache> (16);
        globalThumbnailCache = cache;
        // This is the address of a member, so TearDown has to clear the global before the fixture
        // is destroyed.
        globalAudioFileBufferThread = &readAhead;
        timelineNode.getChildWithName (IDs::specialTracksNode).appendChild (juce::ValueTree (IDs::tempoTrackNode), nullptr);

        const auto folder = testing_support::freshFolder ("missing-media");
        // Only the path is made here. The folder is not created, so a clip pointing into it has no
        // file to open.
        gone = folder.getChildFile ("gone");
        found = folder.getChildFile ("found");
        found.createDirectory();

        // The names match the missing ones exactly, so locating one file in this folder puts the
        // others beside it.
        for (auto name : { "a.wav", "b.wav", "c.wav" })
            writeTestWav (found.getChildFile (name), 1, 4410);

        laneNode = addTrackNode (IDs::audioTrackNode, "Audio");
    }

    void TearDown() override
    {
        TrackTest::TearDown();
        // The condition is never true, so the loop runs for its full 20 ms. Messages still queued
        // after the base teardown are handled while the two globals are set.
        testing_support::runMessageLoopUntil ([] { return false; }, 20);
        globalAudioFileBufferThread = nullptr;
        globalThumbnailCache = nullptr;
    }

    // Start is in ticks and each clip is 960 long, so the starts 0, 1920 and 3840 used below leave
    // gaps of 960. The file's existence is not checked, and the node is added without undo.
    juce::ValueTree addClip (const juce::File& file, int start)
    {
        juce::ValueTree node (IDs::audioFileNode, { { IDs::startTicks, start }, { IDs::durationTick, 960 },
                                                    { IDs::contentStart, 0.0 }, { IDs::contentEnd, 0.1 },
                                                    { IDs::filePath, file.getFullPathName() } });
        contentSetOf (laneNode, 0).appendChild (node, nullptr);
        return node;
    }

    /** Opens the project and lets the question come (a second after construction) and
        every answer run. */
    void openAndAnswer (juce::StringArray answers, size_t expectedRequests)
    {
        // Answers are queued before the build because the questions come up from the message loop.
        // Each request uses up the next one, so their order is the order of the dialogs.
        for (auto& a : answers)
            scripted->addAnswer (a);

        buildTimeline();
        // Cleared after the build, so that a later canUndo() speaks only of what the answers did.
        undo.clearUndoHistory();
        // Running out of time is not reported here; the callers assert the exact number of
        // requests themselves.
        testing_support::runMessageLoopUntil ([&] { return scripted->getRequests().size() >= expectedRequests; }, 5000);
        testing_support::runMessageLoopUntil ([] { return false; }, 100); // nothing more is asked
    }

    // A node without the property counts as not marked.
    static bool knownInvalid (const juce::ValueTree& clip) { return (bool) clip.getProperty (IDs::knownInvalid, false); }

    AudioFileBufferThread readAhead;
    std::shared_ptr<QuelvoThumbnailCache> cache;
    juce::File gone, found;
    juce::ValueTree laneNode;
};
} // namespace

TEST_F (MissingMediaTest, NoMarksEveryListedItemAndIsAskedOnce)
{
    const auto a = addClip (gone.getChildFile ("a.wav"), 0);
    const auto b = addClip (gone.getChildFile ("b.wav"), 1920);
    // This file exists, so the title below must count 2 files and not 3.
    const auto present = addClip (found.getChildFile ("c.wav"), 3840);

    openAndAnswer ({ "No" }, 1);

    const auto& requests = scripted->getRequests();
    // An assertion that stops the test, since the lines below index into the list.
    ASSERT_EQ (requests.size(), 1u);
    EXPECT_EQ (requests[0].kind, "message");
    EXPECT_EQ (requests[0].title, "2 files could not be opened");
    EXPECT_EQ (requests[0].message, "Do you want to locate the files?");
    EXPECT_EQ (requests[0].choices, juce::StringArray ({ "Yes", "No" }));

    EXPECT_TRUE (knownInvalid (a));
    EXPECT_TRUE (knownInvalid (b));
    EXPECT_FALSE (knownInvalid (present));
    EXPECT_FALSE (undo.canUndo()) << "marks are written without undo";
}

// A clip whose load reports after the first question (a slow disk, a busy machine, or
// a clip that came later) is asked about on its own, once, a second after it.
TEST_F (MissingMediaTest, AFileFoundMissingAfterTheFirstQuestionIsAskedAboutLater)
{
    const auto a = addClip (gone.getChildFile ("a.wav"), 0);
    // Two answers but only one request to wait for: the second "No" stays queued for the clip
    // added below.
    openAndAnswer ({ "No", "No" }, 1);
    ASSERT_EQ (scripted->getRequests().size(), 1u);
    EXPECT_EQ (scripted->getRequests()[0].title, "1 file could not be opened");

    const auto b = addClip (gone.getChildFile ("b.wav"), 1920);
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return scripted->getRequests().size() >= 2u; }, 5000))
        << "the late one is asked about";
    // The title says 1 and not 2, because the clip refused earlier is not counted again.
    EXPECT_EQ (scripted->getRequests()[1].title, "1 file could not be opened");
    EXPECT_TRUE (knownInvalid (b));
    // Longer than the one second delay, so a repeated question would have come up by now.
    testing_support::runMessageLoopUntil ([] { return false; }, 1300);
    EXPECT_EQ (scripted->getRequests().size(), 2u) << "each missing file is asked about once";
}

TEST_F (MissingMediaTest, NothingMissingAsksNothing)
{
    addClip (found.getChildFile ("a.wav"), 0);
    buildTimeline();
    // A fixed wait past the one second delay. openAndAnswer with 0 expected requests would meet
    // its condition at once and wait only another 100 ms, too short for a question to appear.
    testing_support::runMessageLoopUntil ([] { return false; }, 1300);
    EXPECT_TRUE (scripted->getRequests().empty());
}

TEST_F (MissingMediaTest, StopLocatingAtTheFirstOfThreeMarksAllThree)
{
    const auto a = addClip (gone.getChildFile ("a.wav"), 0);
    const auto b = addClip (gone.getChildFile ("b.wav"), 1920);
    const auto c = addClip (gone.getChildFile ("c.wav"), 3840);

    openAndAnswer ({ "Yes", "Stop locating" }, 2);

    const auto& requests = scripted->getRequests();
    // One question and one locate box: b and c get their marks without a box of their own.
    ASSERT_EQ (requests.size(), 2u);
    EXPECT_EQ (requests[0].title, "3 files could not be opened");
    EXPECT_EQ (requests[0].message, "Do you want to locate the files?");
    EXPECT_EQ (requests[1].title, "Locate file");
    EXPECT_EQ (requests[1].message, gone.getChildFile ("a.wav").getFullPathName());
    EXPECT_EQ (requests[1].choices, juce::StringArray ({ "Locate", "Skip file", "Stop locating" }));

    for (const auto& clip : { a, b, c })
        EXPECT_TRUE (knownInvalid (clip));
}

TEST_F (MissingMediaTest, SkipFileMarksOnlyThatItemAndGoesOn)
{
    const auto a = addClip (gone.getChildFile ("a.wav"), 0);
    const auto b = addClip (gone.getChildFile ("b.wav"), 1920);

    // Three requests: the question, the box for a, which is skipped, and the box for b, which is
    // closed without a choice.
    openAndAnswer ({ "Yes", "Skip file", "<dismiss>" }, 3);

    const auto& requests = scripted->getRequests();
    ASSERT_EQ (requests.size(), 3u);
    EXPECT_EQ (requests[2].title, "Locate file");
    EXPECT_EQ (requests[2].message, gone.getChildFile ("b.wav").getFullPathName());
    EXPECT_TRUE (knownInvalid (a));
    EXPECT_TRUE (knownInvalid (b)) << "a dismissed box stops locating";
}

TEST_F (MissingMediaTest, LocatingOneFileOffersTheOthersFoundBesideItAndRelinksThemWithUndo)
{
    const auto a = addClip (gone.getChildFile ("a.wav"), 0);
    const auto b = addClip (gone.getChildFile ("b.wav"), 1920);
    const auto c = addClip (gone.getChildFile ("c.wav"), 3840);

    // The third answer is the path given to the file chooser that "Locate" opens; "OK" accepts the
    // additional files.
    openAndAnswer ({ "Yes", "Locate", found.getChildFile ("a.wav").getFullPathName(), "OK" }, 4);

    const auto& requests = scripted->getRequests();
    ASSERT_EQ (requests.size(), 4u) << "b and c are found: nobody asks for them again";
    EXPECT_EQ (requests[2].kind, "file");
    EXPECT_EQ (requests[3].kind, "message");
    EXPECT_EQ (requests[3].title, "Additional items found");
    EXPECT_EQ (requests[3].message, "2 additional files were found in this directory.\n\nDo you want to import them as well?");
    EXPECT_EQ (requests[3].choices, juce::StringArray ({ "OK", "Cancel" }));

    for (const auto& [clip, name] : { std::pair { a, "a.wav" }, std::pair { b, "b.wav" }, std::pair { c, "c.wav" } })
    {
        EXPECT_EQ (clip.getProperty (IDs::filePath).toString(), found.getChildFile (name).getFullPathName());
        EXPECT_FALSE (knownInvalid (clip));
    }

    // The two found beside it come back with one undo; the located one stays.
    ASSERT_TRUE (undo.canUndo());
    // Relinking b and c forms a single undo step, and the new path of a is not part of it.
    undo.undo();
    EXPECT_EQ (a.getProperty (IDs::filePath).toString(), found.getChildFile ("a.wav").getFullPathName());
    EXPECT_EQ (b.getProperty (IDs::filePath).toString(), gone.getChildFile ("b.wav").getFullPathName());
    EXPECT_EQ (c.getProperty (IDs::filePath).toString(), gone.getChildFile ("c.wav").getFullPathName());
}

// Visual media: a video located in a folder that also holds the lane's other missing
// video and still under their names. Both are offered and relinked, and every item
// then opens its file (availability follows the open, not the path).
TEST_F (MissingMediaTest, VideosAndStillsFoundBesideALocatedVideoAreRelinkedAndOpen)
{
    // The fixtures are copied under the names of the missing items, since the files beside the
    // located one are matched by name.
    for (auto [fixture, name] : { std::pair { "clip25.mp4", "x.mp4" }, std::pair { "ramp30.mov", "y.mov" },
                                  std::pair { "still_wide.png", "z.png" } })
        ASSERT_TRUE (media_fixtures::file (fixture).copyFileTo (found.getChildFile (name)));

    const auto screen = addTrackNode (IDs::videoTrackNode, "Screen");
    juce::Array<juce::ValueTree> items;
    int start = 0;

    for (auto name : { "x.mp4", "y.mov", "z.png" })
    {
        // The start is raised before it is stored, giving 4800, 9600 and 14400. At 960 ticks each,
        // the items do not overlap.
        juce::ValueTree node (IDs::videoFileNodeType, { { IDs::guid, juce::Uuid().toString() }, { IDs::startTicks, start += 4800 },
                                                        { IDs::durationTick, 960 },
                                                        { IDs::filePath, gone.getChildFile (name).getFullPathName() } });
        contentSetOf (screen, 0).appendChild (node, nullptr);
        items.add (node);
    }

    openAndAnswer ({ "Yes", "Locate", found.getChildFile ("x.mp4").getFullPathName(), "OK" }, 4);

    const auto& requests = scripted->getRequests();
    ASSERT_EQ (requests.size(), 4u) << "y and z are found: nobody asks for them again";
    EXPECT_EQ (requests[0].title, "3 files could not be opened");
    EXPECT_EQ (requests[3].message, "2 additional files were found in this directory.\n\nDo you want to import them as well?");

    // The qualified call is needed: inside its own initialiser the plain name would already mean
    // the new local pointer.
    auto* lane = dynamic_cast<VideoTrack*> (TrackTest::lane (screen).get());
    ASSERT_NE (lane, nullptr);

    for (const auto& node : items)
    {
        const auto name = juce::File (node[IDs::filePath].toString()).getFileName();
        SCOPED_TRACE (name);
        EXPECT_EQ (node[IDs::filePath].toString(), found.getChildFile (name).getFullPathName());
        EXPECT_FALSE (knownInvalid (node));

        // Comparing value trees tests for the same underlying node, not for equal properties, so
        // this finds the model of exactly this node.
        const auto item = std::find_if (lane->getItems (0).begin(), lane->getItems (0).end(),
                                        [&] (const auto& i) { return i->item == node; });
        ASSERT_NE (item, lane->getItems (0).end());
        // Opening finishes some time after the relink, so availability is polled for up to 10
        // seconds while messages run.
        EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return (*item)->isMediaAvailable(); }, 10000));
    }
}
