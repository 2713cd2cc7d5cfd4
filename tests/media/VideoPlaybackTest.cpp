#include "media/VideoTrack.h"

#include "timeline/MainTimeline.h"

#include "media/MediaFixtures.h"
#include "media/RendererReadback.h"
#include "support/TestSupport.h"
#include "tracks/TrackTestFixture.h"
#include "ui/UiTestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <sys/stat.h>

namespace
{
/** A main timeline with one visual media lane whose picture sits in a window of its
    own, and the timing the lane's playback thread follows, published by the test. */
class VideoPlaybackTest : public TrackTest
{
protected:
    void SetUp() override
    {
        TrackTest::SetUp();
        // 120 bpm: 960 ticks a second.
        timelineNode.getChildWithName (IDs::specialTracksNode).appendChild (juce::ValueTree (IDs::tempoTrackNode), nullptr);
        trackNode = addTrackNode (IDs::videoTrackNode, "Screen");
        buildTimeline();
        lane = dynamic_cast<VideoTrack*> (TrackTest::lane (trackNode).get());
        ASSERT_NE (lane, nullptr);
        window.setSize (320, 180);
        host = std::make_unique<ui_test::DesktopHost> (window);
        lane->renderer.setBounds (window.getLocalBounds());
        lane->renderer.moveInto (window);
        drawn = std::make_unique<renderer_readback::DrawnPictures> (*lane->renderer.impl);
    }

    void TearDown() override
    {
        drawn.reset();
        lane->renderer.moveInto (lane->container);
        host.reset();
        TrackTest::TearDown();
    }

    VideoContent& addItem (const juce::String& file, int startTicks, juce::NamedValueSet extra = {})
    {
        juce::ValueTree node (IDs::videoFileNodeType, { { IDs::guid, juce::Uuid().toString() }, { IDs::startTicks, startTicks },
                                                        { IDs::durationTick, 960 }, { IDs::filePath, file } });
        for (const auto& property : extra)
            node.setProperty (property.name, property.value, nullptr);

        contentSetOf (trackNode, 0).appendChild (node, &undo);
        testing_support::runMessageLoopUntil ([this] { return false; }, 30);

        for (const auto& item : lane->getItems (0))
            if (item->item == node)
                return *item;

        ADD_FAILURE() << "no item object";
        return *lane->getItems (0).front();
    }

    /** Stopped at `seconds`; what the renderer shows once two passes ran after the
        last change of its counter. */
    juce::Image showAt (double seconds)
    {
        timeline->getPublishedTiming().publishCopy ({ false, 1.0f, seconds, juce::Time::getMillisecondCounter() });
        timeline->getPublishedTiming().releaseRetired();
        publishedTimingWake().wake(); // as the "playback" thread does after a publication

        // Settled: the counter stood still over two passes of the playback thread.
        uint64_t counter = 0;
        testing_support::runMessageLoopUntil ([&] {
            const auto passes = lane->passCount.load();
            counter = lane->renderer.impl->frameCounter.load();
            testing_support::runMessageLoopUntil ([&] { return lane->passCount.load() >= passes + 3; }, 2000);
            return lane->renderer.impl->frameCounter.load() == counter;
        }, 10000);
        return drawn->waitFor (counter);
    }

    juce::ValueTree trackNode;
    VideoTrack* lane = nullptr;
    juce::Component window;
    std::unique_ptr<ui_test::DesktopHost> host;
    std::unique_ptr<renderer_readback::DrawnPictures> drawn;
};

bool isBlack (const juce::Image& picture)
{
    for (int y = 0; y < picture.getHeight(); y += 4)
        for (int x = 0; x < picture.getWidth(); x += 4)
            if (picture.getPixelAt (x, y).getBrightness() > 0.02f)
                return false;

    return picture.isValid();
}
} // namespace

//==============================================================================
TEST_F (VideoPlaybackTest, LoadingTrimsOnlyAfterARealOpenAndFollowsTheFilesChannels)
{
    const auto folder = testing_support::freshFolder ("video-items");
    const auto fifo = folder.getChildFile ("live.mp4");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);

    struct Case
    {
        const char* what;
        juce::String path;
        double contentStart, contentEnd; // stored before the load (NaN: none)
        bool still, available;
        double trimmedStart, trimmedEnd;
        juce::Array<int> routes;
    };

    const double none = std::nan ("");
    const Case cases[] = {
        { "video longer trim", media_fixtures::file ("clip25.mp4").getFullPathName(), -1.0, 20.0, false, true, 0.0, 4.0, { 1, 2 } },
        { "6 channels", media_fixtures::file ("ramp30.mov").getFullPathName(), 0.5, none, false, true, 0.5, 2.0, { 1, 2, -1, -1, -1, -1 } },
        { "image in capitals", media_fixtures::file ("STILL_TALL.JPG").getFullPathName(), none, none, true, true, 0.0, 4800.0, {} },
        { "missing video keeps its trim", folder.getChildFile ("gone.mp4").getFullPathName(), 1.0, 9.0, false, false, 1.0, 9.0, {} },
        { "FIFO named like a video", fifo.getFullPathName(), 0.0, 3.0, false, false, 0.0, 3.0, {} },
        { "URL", "http://127.0.0.1:9/clip.mp4", 0.0, 3.0, false, false, 0.0, 3.0, {} },
    };

    int start = 0;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        juce::NamedValueSet extra;
        if (! std::isnan (c.contentStart)) extra.set (IDs::contentStart, c.contentStart);
        if (! std::isnan (c.contentEnd)) extra.set (IDs::contentEnd, c.contentEnd);

        auto& item = addItem (c.path, start += 20000, extra);
        EXPECT_EQ (item.isStill.load(), c.still);
        EXPECT_EQ (item.isMediaAvailable(), c.available);
        EXPECT_DOUBLE_EQ ((double) item.item[IDs::contentStart], c.trimmedStart);
        EXPECT_DOUBLE_EQ ((double) item.item[IDs::contentEnd], c.trimmedEnd);

        if (! c.still && c.available)
        {
            juce::Array<int> routes;
            for (auto channel : item.item.getChildWithName (IDs::channelConfiguration))
                routes.add (channel[IDs::routeChannel]);
            EXPECT_EQ (routes, c.routes);
        }

        if (! c.available)
        {
            EXPECT_NE (std::find_if (timeline->missingMediaItems.begin(), timeline->missingMediaItems.end(),
                                     [&item] (const auto& p) { return p.getComponent() == &item; }),
                       timeline->missingMediaItems.end()) << "offered for relinking";
        }
    }

    // Reloading a stereo file into the six-channel item drops the last four channels.
    auto& six = *lane->getItems (0)[1];
    six.item.setProperty (IDs::filePath, media_fixtures::file ("clip25.mp4").getFullPathName(), nullptr);
    EXPECT_EQ (six.item.getChildWithName (IDs::channelConfiguration).getNumChildren(), 2);
    EXPECT_EQ (six.channelRouting[1].load(), 1);
}

TEST_F (VideoPlaybackTest, StoppedThePictureIsTheFrameAtOrBeforeThePlayPosition)
{
    auto& clip = addItem (media_fixtures::file ("clip25.mp4").getFullPathName(), 0);
    ASSERT_TRUE (clip.isMediaAvailable());
    const auto times = clip.getTimes();
    ASSERT_NEAR (times.duration, 4.0, 0.01) << "the length fits the file";

    const auto codeAt = [this] (double seconds) { return media_fixtures::readCode (showAt (seconds)); };

    // Forward, back, across keyframes, first and last frame.
    for (const double t : { 0.5, 2.0, 1.0, 0.96, 0.0, 3.96, 1.52 })
    {
        SCOPED_TRACE (t);
        EXPECT_EQ (codeAt (times.start + t), (int) std::floor (t * 25.0 + 1.0e-6));
    }

    // A trim: the item plays its media from 1 s on.
    clip.item.setProperty (IDs::contentStart, 1.0, nullptr);
    EXPECT_EQ (codeAt (times.start + 0.5), 37);
    clip.item.setProperty (IDs::contentStart, 0.0, nullptr);
    EXPECT_EQ (codeAt (times.start + 0.5), 12) << "the trim taken back";

    // After the item: black, once.
    const auto before = lane->renderer.impl->frameCounter.load();
    EXPECT_TRUE (isBlack (showAt (times.start + 4.5)));
    showAt (times.start + 4.6);
    EXPECT_EQ (lane->renderer.impl->frameCounter.load(), before + 1);
}

TEST_F (VideoPlaybackTest, StillsAreShownTurnedAndANewPictureInTheSameItemReplacesTheOld)
{
    auto& still = addItem (media_fixtures::file ("still_wide.png").getFullPathName(), 0);
    const auto wide = juce::ImageFileFormat::loadFrom (media_fixtures::file ("still_wide.png"));
    const double middle = still.getTimes().start + still.getTimes().duration / 2;

    EXPECT_EQ (media_fixtures::readCode (showAt (middle)), 0);

    // Another picture loaded into the item on screen is shown.
    still.item.setProperty (IDs::filePath, media_fixtures::file ("STILL_TALL.JPG").getFullPathName(), nullptr);
    auto tall = showAt (middle);
    const auto area = tall.getBounds().withSizeKeepingCentre (juce::roundToInt (180.0 * 180 / 320), 180);
    EXPECT_TRUE (isBlack (tall.getClippedImage ({ 0, 0, area.getX() - 2, 180 }))) << "a tall picture stands between black bars";
    EXPECT_FALSE (isBlack (tall.getClippedImage (area.reduced (4))));

    // Turned half way round: the code blocks are at the bottom, mirrored.
    still.item.setProperty (IDs::filePath, media_fixtures::file ("still_wide.png").getFullPathName(), nullptr);
    still.item.setProperty (IDs::videoRotation, 3, nullptr);
    const auto turned = showAt (middle);
    EXPECT_LT (media_fixtures::meanDifference (turned, wide.rescaled (320, 180).convertedToFormat (juce::Image::ARGB)), 1.0);
    juce::Image upright (juce::Image::ARGB, 320, 180, true);
    {
        juce::Graphics g (upright);
        g.drawImageTransformed (turned, juce::AffineTransform::rotation (juce::MathConstants<float>::pi, 160.0f, 90.0f));
    }
    EXPECT_EQ (media_fixtures::readCode (upright), 0);
}

TEST_F (VideoPlaybackTest, ASetWithoutItemsOnTheLaneShowsBlackNotThePreviousSetsPicture)
{
    auto& still = addItem (media_fixtures::file ("still_wide.png").getFullPathName(), 0);
    const double middle = still.getTimes().start + still.getTimes().duration / 2;
    ASSERT_EQ (playedSetIndex.load(), 0);
    EXPECT_FALSE (isBlack (showAt (middle)));

    playedSetIndex.store (7); // no item of this lane was ever in set 7
    const auto picture = showAt (middle);
    playedSetIndex.store (0);
    EXPECT_TRUE (isBlack (picture));
}

TEST_F (VideoPlaybackTest, EveryStillLoadTakesAGenerationNoItemHadBefore)
{
    // An item made where a removed one was can be at the same address; its picture
    // must still count as new to the playback thread, so no two loads share a number.
    auto& first = addItem (media_fixtures::file ("still_wide.png").getFullPathName(), 0);
    auto& second = addItem (media_fixtures::file ("STILL_TALL.JPG").getFullPathName(), 960);
    const auto a = first.stillGeneration.load(), b = second.stillGeneration.load();
    EXPECT_NE (a, 0u);
    EXPECT_NE (b, 0u);
    EXPECT_NE (a, b);

    first.item.setProperty (IDs::filePath, media_fixtures::file ("STILL_TALL.JPG").getFullPathName(), nullptr);
    EXPECT_GT (first.stillGeneration.load(), std::max (a, b));
}

//==============================================================================
namespace
{
/** Visual media lanes on a main timeline with a tempo track (960 ticks a second). */
class VideoLaneEditTest : public TrackTest
{
protected:
    void SetUp() override
    {
        TrackTest::SetUp();
        timelineNode.getChildWithName (IDs::specialTracksNode).appendChild (juce::ValueTree (IDs::tempoTrackNode), nullptr);
    }

    void TearDown() override
    {
        windowHost.reset(); // the window goes before the timeline
        TrackTest::TearDown();
    }

    VideoTrack& build (const juce::ValueTree& node)
    {
        if (timeline == nullptr)
            buildTimeline();

        auto* made = dynamic_cast<VideoTrack*> (lane (node).get());
        EXPECT_NE (made, nullptr);
        return *made;
    }

    static juce::ValueTree addSpan (juce::ValueTree trackNode, const juce::String& guid, int start, int duration)
    {
        juce::ValueTree node (IDs::videoFileNodeType, { { IDs::guid, guid }, { IDs::startTicks, start }, { IDs::durationTick, duration },
                                                        { IDs::contentStart, 0.0 }, { IDs::contentEnd, 100.0 } });
        contentSetOf (trackNode, 0).appendChild (node, nullptr);
        return node;
    }

    static void settle() { testing_support::runMessageLoopUntil ([] { return false; }, 30); }

    /** The timeline in a window of its own; false when `lane` never shows at least
        `minWidth` x `minHeight` there. */
    bool showTimeline (const VideoTrack& lane, int minWidth, int minHeight)
    {
        windowHost = std::make_unique<ui_test::DesktopHost> (*timeline);
        timeline->triggerRelayout();
        return testing_support::runMessageLoopUntil ([&] {
            return lane.isShowing() && lane.getWidth() > minWidth && lane.getHeight() > minHeight;
        });
    }

    std::unique_ptr<ui_test::DesktopHost> windowHost;
};
} // namespace

TEST_F (VideoLaneEditTest, RemovingTimeShiftsTrimsSplitsAndDropsItemsAtEveryBoundary)
{
    auto node = addTrackNode (IDs::videoTrackNode, "Screen");
    struct Case { const char* guid; int start, duration; int newStart, newDuration; double newContentStart; };
    // Time from 960 to 1920 goes (one second at 960 ticks a second).
    const Case cases[] = {
        { "starts at to", 1920, 480, 960, 480, 0.0 },
        { "ends at to", 0, 1920, 0, 960, 0.0 },
        { "head inside", 1440, 960, 960, 480, 0.5 },
        { "before", 0, 480, 0, 480, 0.0 },
        { "spans", 480, 1920, 480, 480, 0.0 },
    };

    for (const auto& c : cases)
        addSpan (node, c.guid, c.start, c.duration);

    auto inside = addSpan (node, "inside", 1000, 400);
    auto& lane = build (node);
    settle();
    lane.removeTime (0, 960, 1920);
    settle();

    auto set = contentSetOf (node, 0);
    EXPECT_FALSE (inside.getParent().isValid());

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.guid);
        const auto item = set.getChildWithProperty (IDs::guid, c.guid);
        ASSERT_TRUE (item.isValid());
        EXPECT_EQ ((int) item[IDs::startTicks], c.newStart);
        EXPECT_EQ ((int) item[IDs::durationTick], c.newDuration);
        EXPECT_NEAR ((double) item[IDs::contentStart], c.newContentStart, 1.0e-9);
    }

    // The spanning item's second piece plays on from the media time that was at `to`.
    ASSERT_EQ (set.getNumChildren(), 6);
    const auto piece = set.getChild (5);
    EXPECT_NE (piece[IDs::guid].toString(), "spans");
    EXPECT_EQ ((int) piece[IDs::startTicks], 960);
    EXPECT_EQ ((int) piece[IDs::durationTick], 480 + 960 - 960);
    EXPECT_NEAR ((double) piece[IDs::contentStart], 1.5, 1.0e-9);

    // One undo step brings everything back, as the objects that were there.
    const auto objectBefore = lane.getItems (0).size();
    undo.undo();
    settle();
    EXPECT_TRUE (inside.getParent().isValid());
    EXPECT_EQ (lane.getItems (0).size(), objectBefore);
}

TEST_F (VideoLaneEditTest, EveryLaneFollowsThePlayPositionWellBeyondEightLanes)
{
    // Each lane's playback thread reads the play position through a reader block of
    // its own; a ninth lane once found none and stayed on 0 s.
    constexpr int laneCount = 12;
    std::vector<juce::ValueTree> nodes;

    for (int i = 0; i < laneCount; ++i)
    {
        nodes.push_back (addTrackNode (IDs::videoTrackNode, "Screen " + juce::String (i + 1)));
        addSpan (nodes.back(), "still " + juce::String (i + 1), 960, 960) // 1 s to 2 s
            .setProperty (IDs::filePath, media_fixtures::file ("still_wide.png").getFullPathName(), nullptr);
    }

    std::vector<VideoTrack*> lanes;
    for (const auto& node : nodes)
        lanes.push_back (&build (node));
    settle();

    const auto allActiveAt = [&] (double seconds, bool expected)
    {
        timeline->getPublishedTiming().publishCopy ({ false, 1.0f, seconds, juce::Time::getMillisecondCounter() });
        timeline->getPublishedTiming().releaseRetired();
        publishedTimingWake().wake(); // as the "playback" thread does after a publication

        std::vector<juce::uint64> passes;
        for (auto* lane : lanes)
            passes.push_back (lane->passCount.load());

        // Two whole passes of every lane after the publication.
        EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] {
            for (size_t i = 0; i < lanes.size(); ++i)
                if (lanes[i]->passCount.load() < passes[i] + 2)
                    return false;
            return true;
        }));

        for (auto* lane : lanes)
        {
            ASSERT_EQ (lane->getItems (0).size(), 1u);
            EXPECT_EQ (lane->getItems (0).front()->active.load(), expected) << lane->trackNode[IDs::name].toString() << " at " << seconds << " s";
        }
    };

    allActiveAt (1.5, true);
    allActiveAt (3.0, false);
}

TEST_F (VideoLaneEditTest, InsertedTimeMovesOnlyLaterItemsAndOverlapsPlayOneAfterTheOther)
{
    auto node = addTrackNode (IDs::videoTrackNode, "Screen");
    auto first = addSpan (node, "first", 0, 1920);
    auto second = addSpan (node, "second", 960, 1920);
    auto third = addSpan (node, "third", 3840, 480);
    auto& lane = build (node);
    settle();

    const auto& items = lane.getItems (0);
    ASSERT_EQ (items.size(), 3u);
    EXPECT_DOUBLE_EQ (items[1]->playStart.load(), 2.0) << "starts when the first ends";
    EXPECT_DOUBLE_EQ (items[1]->playEnd.load(), 3.0);
    EXPECT_DOUBLE_EQ (items[2]->playStart.load(), 4.0);

    lane.insertTime (0, 960, 480);
    settle();
    EXPECT_EQ ((int) first[IDs::startTicks], 0);
    EXPECT_EQ ((int) second[IDs::startTicks], 960) << "an item starting at the insertion point stays";
    EXPECT_EQ ((int) third[IDs::startTicks], 4320);
}

/** The player window's cases type into it. */
class VideoPlayerKeyboardTest : public VideoLaneEditTest
{
};

TEST_F (VideoPlayerKeyboardTest, ThePlayerWindowTakesThePictureAndEscapeBringsItBack)
{
    auto narrow = addTrackNode (IDs::videoTrackNode, "Stage");
    auto wide = addTrackNode (IDs::videoTrackNode, "Screens");
    auto& stage = build (narrow);
    auto& screens = build (wide);

    struct Case { VideoTrack* lane; int containerWidth; juce::Rectangle<int> window; };
    const Case cases[] = { { &stage, 150, { 100, 100, 500, 281 } }, { &screens, 640, { 100, 100, 640, 360 } } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.containerWidth);
        auto& track = *c.lane;
        track.container.setSize (c.containerWidth, 200);
        track.showVideoPlayer();
        ASSERT_TRUE (testing_support::runMessageLoopUntil ([&track] { return track.videoInPlayerWindow; }));
        ASSERT_NE (track.playerWindow, nullptr);
        EXPECT_EQ (track.playerWindow->getWidth(), c.window.getWidth());
        EXPECT_EQ (track.playerWindow->getHeight(), c.window.getHeight());
        EXPECT_EQ (track.playerWindow->getScreenPosition(), c.window.getPosition());
        EXPECT_EQ (track.playerWindow->getContentComponent(), &track.renderer);
        EXPECT_TRUE (track.container.showsExternalNotice);
    }

    // Renaming the track renames its window.
    narrow.setProperty (IDs::name, "Main stage", nullptr);
    EXPECT_EQ (stage.playerWindow->getName(), "Main stage");

    // Escape closes the window: the picture returns to the sidebar.
    auto* window = stage.playerWindow.get();
    ASSERT_NE (window->getPeer(), nullptr);
    window->grabKeyboardFocus();
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([window] { return window->hasKeyboardFocus (true); }));
    window->getPeer()->handleKeyPress (juce::KeyPress (juce::KeyPress::escapeKey));
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&stage] { return ! stage.videoInPlayerWindow; }));
    EXPECT_EQ (stage.renderer.getParentComponent(), &stage.container);
    EXPECT_FALSE (stage.container.showsExternalNotice);
    EXPECT_FALSE (window->isVisible());

    // Opened again: the same window.
    stage.showVideoPlayer();
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&stage] { return stage.videoInPlayerWindow; }));
    EXPECT_EQ (stage.playerWindow.get(), window);
    EXPECT_TRUE (window->isVisible());
}

TEST_F (VideoLaneEditTest, FilesDroppedOnTheLaneThroughTheWindowBecomeItems)
{
    auto node = addTrackNode (IDs::videoTrackNode, "Screen");
    auto& lane = build (node);
    ASSERT_TRUE (showTimeline (lane, 100, 10));
    auto& host = *windowHost;

    const auto inLane = timeline->getLocalPoint (&lane, juce::Point<int> (lane.getWidth() / 3, lane.getHeight() / 2)).toFloat();
    const auto video = media_fixtures::file ("clip25.mp4").getFullPathName();
    const auto image = media_fixtures::file ("STILL_TALL.JPG").getFullPathName();

    EXPECT_FALSE (host.dropFiles ({ video, image }, inLane)) << "two files at once are refused";
    host.dragFilesExit ({ video, image }); // the refused drag leaves the window
    EXPECT_EQ (itemCount (node, 0), 0);

    ASSERT_TRUE (host.dropFiles ({ video }, inLane));
    settle();
    undo.beginNewTransaction();
    ASSERT_TRUE (host.dropFiles ({ image }, inLane + juce::Point<float> (1.0f, 0.0f)));
    settle();
    ASSERT_EQ (itemCount (node, 0), 2);

    const auto set = contentSetOf (node, 0);
    const auto clip = set.getChildWithProperty (IDs::name, "clip25");
    const auto still = set.getChildWithProperty (IDs::name, "STILL_TALL");
    ASSERT_TRUE (clip.isValid() && still.isValid());
    EXPECT_EQ (clip[IDs::filePath].toString(), video);
    EXPECT_EQ ((int) clip[IDs::durationTick], 3840) << "the video's four seconds";
    EXPECT_EQ ((int) still[IDs::durationTick], 4800);
    EXPECT_EQ (still[IDs::color].toString(), "ff787878");

    // One undo each.
    undo.undo();
    settle();
    EXPECT_EQ (itemCount (node, 0), 1);
}

TEST_F (VideoPlaybackTest, BeforeItsStartTheItemIsOpenedAheadButNotShown)
{
    auto& clip = addItem (media_fixtures::file ("clip25.mp4").getFullPathName(), 1920); // 2 s
    ASSERT_NEAR (clip.getTimes().start, 2.0, 1.0e-9);
    auto& decoder = *clip.decoderClass->decoder;

    // 1.5 s before its start: the decoder is opened at media time 0 (pre-roll), the
    // picture stays black and the item inactive.
    EXPECT_TRUE (isBlack (showAt (0.5)));
    EXPECT_EQ (decoder.getReopenCount(), 1);
    EXPECT_FALSE (clip.active.load());

    // Further before: nothing more happens.
    showAt (-1.0);
    EXPECT_EQ (decoder.getReopenCount(), 1);

    // At the start its first frame shows, without another reopen: the frame read ahead
    // (frame 0 reads as all blocks black, so the picture must not be black).
    const auto first = showAt (2.0);
    EXPECT_FALSE (isBlack (first));
    EXPECT_EQ (media_fixtures::readCode (first), 0);
    EXPECT_TRUE (clip.active.load());
    EXPECT_EQ (decoder.getReopenCount(), 1);
}

TEST_F (VideoPlaybackTest, PlayingTheThreadPassesWhenAFrameOrTheItemsStartIsDueNotBetween)
{
    auto& clip = addItem (media_fixtures::file ("clip25.mp4").getFullPathName(), 1920); // 2 s
    showAt (1.7);

    // Plays from 1.7 s; a block's timing is published every few milliseconds as the
    // "playback" thread does, unannounced as it carries on the timing announced at
    // the start. Counted from the announcement until 16 more pictures showed.
    auto& timing = timeline->getPublishedTiming();
    const auto startMs = juce::Time::getMillisecondCounter();
    const auto counterBefore = lane->renderer.impl->frameCounter.load();
    const auto passesBefore = lane->passCount.load();
    timing.publishCopy ({ true, 1.0f, 1.7, startMs });
    timing.releaseRetired();
    publishedTimingWake().wake();

    const bool shown = testing_support::runMessageLoopUntil ([&] {
        const auto now = juce::Time::getMillisecondCounter();
        timing.publishCopy ({ true, 1.0f, 1.7 + (now - startMs) * 0.001, now });
        timing.releaseRetired();
        return lane->renderer.impl->frameCounter.load() >= counterBefore + 16;
    }, 10000);
    const auto passes = lane->passCount.load() - passesBefore;
    const auto pictures = lane->renderer.impl->frameCounter.load() - counterBefore;

    ASSERT_TRUE (shown) << "the clip plays from its start";
    EXPECT_TRUE (clip.active.load());

    // A pass per picture, one more where the decoder fell behind, and a few where the
    // item's start was near but not yet published (a pass every 2 ms would make 25
    // per picture).
    EXPECT_LE (passes, 2 * pictures + 10) << pictures << " pictures";

    timing.publishCopy ({ false, 1.0f, 2.0, juce::Time::getMillisecondCounter() });
    timing.releaseRetired();
    publishedTimingWake().wake();
}

TEST_F (VideoLaneEditTest, ANewTempoMovesTheEffectiveSpans)
{
    auto node = addTrackNode (IDs::videoTrackNode, "Screen");
    addSpan (node, "first", 0, 1920);
    addSpan (node, "second", 960, 1920);
    auto& lane = build (node);
    settle();
    const auto& items = lane.getItems (0);
    ASSERT_DOUBLE_EQ (items[1]->playStart.load(), 2.0);

    // 60 bpm: 480 ticks a second.
    auto tempo = timelineNode.getChildWithName (IDs::specialTracksNode).getChildWithName (IDs::tempoTrackNode);
    contentSetOf (tempo, 0).appendChild (juce::ValueTree (IDs::bpmPoint, { { IDs::bpm, 60.0 }, { IDs::startTicks, 0 } }), nullptr);
    EXPECT_TRUE (testing_support::runMessageLoopUntil ([&items] { return items[1]->playStart.load() == 4.0; }));
    EXPECT_DOUBLE_EQ (items[1]->playEnd.load(), 6.0);
}

TEST_F (VideoLaneEditTest, TheItemMenuLocatesAMissingFileAndShowsAnAvailableOne)
{
    auto node = addTrackNode (IDs::videoTrackNode, "Screen");
    const auto missing = testing_support::freshFolder ("video-locate").getChildFile ("moved.mp4");
    auto itemNode = addSpan (node, "clip", 0, 1920);
    itemNode.setProperty (IDs::filePath, missing.getFullPathName(), nullptr);
    auto& lane = build (node);
    ui_test::DesktopHost host (*timeline);
    timeline->triggerRelayout();
    settle();

    auto& item = *lane.getItems (0).front();
    ASSERT_FALSE (item.isMediaAvailable());
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&item] { return item.isShowing() && item.getWidth() >= 10; }));
    const auto onItem = timeline->getLocalPoint (&item, juce::Point<int> (item.getWidth() / 2, item.getHeight() / 2)).toFloat();

    // "Locate file", then the chooser's answer: the item opens the file.
    const auto found = media_fixtures::file ("clip25.mp4").getFullPathName();
    scripted->addAnswer ("Locate file");
    scripted->addAnswer (found);
    host.click (onItem, juce::ModifierKeys::rightButtonModifier);
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&item] { return item.isMediaAvailable(); }));
    EXPECT_EQ (itemNode[IDs::filePath].toString(), found);
    ASSERT_GE (scripted->getRequests().size(), 2u);
    EXPECT_EQ (scripted->getRequests()[1].title, "Select a video file");

    // Available: "Show in Finder" shows the file.
    juce::File shown;
    const juce::ScopedValueSetter<std::function<void (const juce::File&)>> reveal (
        VideoContent::revealFile, [&shown] (const juce::File& file) { shown = file; });
    scripted->addAnswer ("Show in Finder");
    const auto asked = scripted->getRequests().size();
    host.letTimePass (1000); // two clicks, not a double-click
    host.click (onItem, juce::ModifierKeys::rightButtonModifier);
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&shown] { return shown != juce::File(); }));
    EXPECT_EQ (shown.getFullPathName(), found);
    // The item's menu is the first request of the click; what came after it is told.
    const auto& requests = scripted->getRequests();
    ASSERT_GT (requests.size(), asked);
    juce::String since;
    for (auto i = asked; i < requests.size(); ++i)
        since << requests[i].kind << " \"" << requests[i].title << "\" [" << requests[i].choices.joinIntoString ("|") << "] -> "
              << requests[i].answer << "\n";
    EXPECT_EQ (requests[asked].kind, "menu") << since;
    EXPECT_TRUE (requests[asked].choices.contains ("Show in Finder")) << since;
    EXPECT_EQ (requests.size(), asked + 1) << since;
    EXPECT_EQ (juce::Component::getCurrentlyModalComponent(), nullptr);
}

// A file dragged over the lane through the window's peer shows where it would land: a
// light span from the drop point as long as the video (four seconds, 3840 ticks) or a
// still's default length (4800 ticks), which goes when the drag leaves.
TEST_F (VideoLaneEditTest, TheDragOverPreviewSpansTheVideoOrTheStillAndGoesWhenTheDragLeaves)
{
    // The view from tick 0 at 40 px per 1000 ticks: the spans are 154 and 192 px.
    auto view = timelineNode.getOrCreateChildWithName (IDs::gridComponentNode, nullptr);
    view.setProperty (IDs::visibleStartTick, 0, nullptr);
    view.setProperty (IDs::timelineScale, 40.0, nullptr);
    auto node = addTrackNode (IDs::videoTrackNode, "Screen");
    auto& lane = build (node);
    ASSERT_TRUE (showTimeline (lane, 400, 30));
    auto& host = *windowHost;

    const int y = lane.getHeight() * 3 / 4; // below the file name
    const auto inLane = timeline->getLocalPoint (&lane, juce::Point<int> (20, y)).toFloat();
    const auto row = [&lane, &host, y] {
        // The display's own pointer, which other programs on it move, can leave the
        // lane's hover marker; the pointer is taken off the window first, so that the
        // row shows only what the drag drew.
        host.move ({ -10.0f, -10.0f });
        const auto picture = lane.createComponentSnapshot (lane.getLocalBounds(), false);
        std::vector<juce::Colour> pixels;

        for (int x = 0; x < picture.getWidth(); ++x)
            pixels.push_back (picture.getPixelAt (x, y));

        return pixels;
    };

    /** How many pixels of row `y` differ from the row before the drag. */
    const auto before = row();
    const auto changed = [&] {
        const auto now = row();
        int count = 0;

        for (size_t x = 0; x < now.size() && x < before.size(); ++x)
            count += now[x] != before[x] ? 1 : 0;

        return count;
    };

    std::map<int, int> widths;

    for (const auto& [file, ticks] : { std::pair { "clip25.mp4", 3840 }, std::pair { "STILL_TALL.JPG", 4800 } })
    {
        SCOPED_TRACE (file);
        const auto path = media_fixtures::file (file).getFullPathName();
        ASSERT_TRUE (host.dragFilesOver ({ path }, inLane));
        host.dragFilesOver ({ path }, inLane + juce::Point<float> (2.0f, 0.0f));
        settle();
        widths[ticks] = changed();
        EXPECT_NEAR (widths[ticks], ticks * 0.04, 3.0);

        host.dragFilesExit ({ path });
        settle();
        EXPECT_EQ (changed(), 0) << "the preview goes with the drag";
        EXPECT_EQ (itemCount (node, 0), 0);
    }

    EXPECT_NEAR ((double) widths[4800] / std::max (1, widths[3840]), 4800.0 / 3840.0, 0.1) << "spans in proportion to their lengths";
}
