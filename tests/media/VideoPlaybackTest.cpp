#include "media/VideoTrack.h"

#include "media/MediaFixtures.h"
#include "media/RendererReadback.h"
#include "support/TestSupport.h"
#include "tracks/TrackTestFixture.h"
#include "ui/UiTestSupport.h"

#include <gtest/gtest.h>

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
            EXPECT_NE (std::find_if (timeline->missingMediaItems.begin(), timeline->missingMediaItems.end(),
                                     [&item] (const auto& p) { return p.getComponent() == &item; }),
                       timeline->missingMediaItems.end()) << "offered for relinking";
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
