/*
 * Checks isPlayableVideoFile, getVideoDurationSeconds and VideoFrameGrabber against real clips and
 * against files that only look like video. The bad files are made in a fresh folder: random bytes,
 * an empty file, a FIFO and a clip cut after its header. The good ones come from the source tree
 * or from the folder that is filled at build time. Grabbed frames are told apart by the number
 * drawn into the picture, which readCode reads back, and turned ones are compared with upright
 * pictures made by ffmpeg.
 */
#include "media/MediaProbe.h"

#include "media/MediaFixtures.h"
#include "media/VideoDecoder.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <future>
#include <sys/stat.h>

namespace
{
// Looks in the fixtures folder of the source tree, whereas media_fixtures::file looks in the
// folder filled at build time; a name from one is not found through the other.
juce::File mediaFixture (const juce::String& name)
{
    return testing_support::testSourceDir().getChildFile ("fixtures").getChildFile (name);
}

/** Files that look like media by name but are not playable video, made fresh per case. */
struct MediaProbeTest : ::testing::Test
{
    // gtest runs this before each case body, so the helpers below can rely on `folder` being set.
    void SetUp() override { folder = testing_support::freshFolder ("media-probe"); }

    juce::File randomBytes (const juce::String& name)
    {
        // The fixed seed gives the same 4096 bytes on each run, so a failure can be repeated.
        juce::Random random (1234);
        juce::MemoryBlock bytes (4096);

        for (size_t i = 0; i < bytes.getSize(); ++i)
            bytes[i] = (char) random.nextInt (256);

        auto file = folder.getChildFile (name);
        EXPECT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
        return file;
    }

    juce::File emptyFile (const juce::String& name)
    {
        auto file = folder.getChildFile (name);
        EXPECT_TRUE (file.create().wasOk());
        return file;
    }

    juce::File fifo (const juce::String& name)
    {
        auto file = folder.getChildFile (name);
        // mkfifo returns 0 on success; with no writer attached, a plain blocking open for reading
        // would wait here.
        EXPECT_EQ (::mkfifo (file.getFullPathName().toRawUTF8(), 0600), 0);
        return file;
    }

    /** The video fixture cut right after its header: the stream is announced, yet no
        picture data follows. */
    juce::File headerOnlyVideo()
    {
        juce::MemoryBlock bytes;
        EXPECT_TRUE (mediaFixture ("media/video_2s.mp4").loadFileAsData (bytes));

        size_t mdat = 0;
        // An MP4 box is a 4-byte size followed by a 4-byte type, so no type can start before byte
        // 4. The loop has no break: the last match wins, and 0 means that none was found.
        for (size_t i = 4; i + 4 <= bytes.getSize(); ++i)
            if (std::memcmp (static_cast<const char*> (bytes.getData()) + i, "mdat", 4) == 0)
                mdat = i;

        EXPECT_GT (mdat, 0u) << "the fixture keeps its header ahead of the data";
        auto file = folder.getChildFile ("cut.mp4");
        // Keeps the four letters of the type but nothing after them: with "mdat" at byte 1000, the
        // file ends after 1004 bytes.
        EXPECT_TRUE (file.replaceWithData (bytes.getData(), mdat + 4));
        return file;
    }

    juce::File folder;
};
} // namespace

//==============================================================================
TEST_F (MediaProbeTest, OnlyAFileWhoseFirstPictureDecodesIsPlayable)
{
    // The name alone passes for a video, so only a look at what the path really is can refuse it.
    auto folderNamedLikeVideo = folder.getChildFile ("clip.mov");
    ASSERT_TRUE (folderNamedLikeVideo.createDirectory().wasOk());

    struct Case { const char* what; juce::String path; bool playable; };
    const Case cases[] = {
        { "mp4 with video", mediaFixture ("media/video_2s.mp4").getFullPathName(), true },
        { "mov with video", mediaFixture ("media/video_1s.mov").getFullPathName(), true },
        { "mp4 with sound only", mediaFixture ("audio/clip_stereo_aac.mp4").getFullPathName(), false },
        { "video stream without picture data", headerOnlyVideo().getFullPathName(), false },
        { "random bytes", randomBytes ("noise.mp4").getFullPathName(), false },
        { "empty file", emptyFile ("empty.mp4").getFullPathName(), false },
        { "folder named .mov", folderNamedLikeVideo.getFullPathName(), false },
        { "missing file", folder.getChildFile ("missing.mp4").getFullPathName(), false },
        { "empty path", {}, false },
        { "H.264 with B-frames and AAC", media_fixtures::file ("clip25.mp4").getFullPathName(), true },
        { "H.264 with 6 channels of PCM", media_fixtures::file ("ramp30.mov").getFullPathName(), true },
        { "a still image", media_fixtures::file ("still_wide.png").getFullPathName(), false },
        { "URL-like", "http://127.0.0.1:9/clip.mp4", false },
        { "protocol-like", "concat:" + media_fixtures::file ("clip25.mp4").getFullPathName(), false },
        { "device", "/dev/zero", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_EQ (isPlayableVideoFile (c.path), c.playable);
    }
}

TEST_F (MediaProbeTest, DurationIsTheFilesOrZeroButNeverNaN)
{
    struct Case { const char* what; juce::String path; double seconds; };
    const Case cases[] = {
        { "mp4 with video", mediaFixture ("media/video_2s.mp4").getFullPathName(), 2.0 },
        { "mov with video", mediaFixture ("media/video_1s.mov").getFullPathName(), 1.0 },
        { "random bytes", randomBytes ("noise.mov").getFullPathName(), 0.0 },
        { "empty file", emptyFile ("empty.mov").getFullPathName(), 0.0 },
        { "folder", folder.getFullPathName(), 0.0 },
        { "missing file", folder.getChildFile ("missing.mov").getFullPathName(), 0.0 },
        { "empty path", {}, 0.0 },
        { "25 fps", media_fixtures::file ("clip25.mp4").getFullPathName(), 4.0 },
        { "30 fps", media_fixtures::file ("ramp30.mov").getFullPathName(), 2.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const double seconds = getVideoDurationSeconds (c.path.toRawUTF8());
        // EXPECT_NEAR fails on NaN as well; checked apart, the failure says which of the two went
        // wrong.
        EXPECT_FALSE (std::isnan (seconds));
        // The tolerance is a little over one frame at 25 fps (0.04 s), as containers and streams
        // may round their length differently.
        EXPECT_NEAR (seconds, c.seconds, 0.05);
    }

    // A null path counts as a file without a duration. It stands outside the table because the
    // cases hold juce::String, whose toRawUTF8 never gives null.
    EXPECT_EQ (getVideoDurationSeconds (nullptr), 0.0);
}

TEST_F (MediaProbeTest, AFifoNamedLikeVideoIsRefusedWithoutWaitingForAWriter)
{
    const auto path = fifo ("live.mp4").getFullPathName();

    // Run on a thread of its own so that a probe that blocks fails the case instead of
    // hanging the program; the writer end opened afterwards releases such a thread.
    auto probe = std::async (std::launch::async, [path] {
        // The path is captured by value, so the thread holds its own copy. Both functions run in
        // turn, and a wait in either one keeps the future from getting ready.
        return std::make_pair (isPlayableVideoFile (path), getVideoDurationSeconds (path.toRawUTF8()));
    });

    const bool finished = probe.wait_for (std::chrono::seconds (5)) == std::future_status::ready;

    // This has to come before the ASSERT: a future from std::async waits for its thread when
    // destroyed, so leaving the test with the probe still blocked would hang there. Opening the
    // write end lets a waiting reader's open return.
    if (! finished)
    {
        juce::FileOutputStream unblock { juce::File (path) };
    }

    ASSERT_TRUE (finished) << "the probe waited on the FIFO";
    const auto [playable, seconds] = probe.get();
    EXPECT_FALSE (playable);
    EXPECT_EQ (seconds, 0.0);
}

//==============================================================================
TEST (VideoFrameGrabber, AGrabIsTheFrameAtOrBeforeItsTime)
{
    VideoFrameGrabber grabber (media_fixtures::file ("clip25.mp4").getFullPathName().toRawUTF8());
    ASSERT_TRUE (grabber.isValid());
    EXPECT_NEAR (grabber.getDisplayAspect(), 16.0 / 9.0, 0.01);

    // At 25 fps the expected frame is the whole part of seconds * 25: 0.039 gives 0.975 and so
    // frame 0, 1.99 gives 49.75 and so frame 49. A time past the end of the 4 s clip, such as 9.0,
    // gives the last frame, 99.
    const std::pair<double, int> cases[] = { { 0.0, 0 }, { 0.039, 0 }, { 0.04, 1 }, { 1.99, 49 }, { 2.0, 50 },
                                             { 0.5, 12 }, { 3.96, 99 }, { 9.0, 99 } };

    for (const auto& [seconds, code] : cases)
    {
        SCOPED_TRACE (seconds);
        const auto image = grabber.grabFrame (seconds);
        ASSERT_EQ (image.getWidth(), 320);
        EXPECT_EQ (media_fixtures::readCode (image), code);
    }

    // The second argument asks for a height and the width follows from the aspect: 320 x 180 at a
    // height of 45 is 80 x 45.
    const auto small = grabber.grabFrame (1.0, 45);
    EXPECT_EQ (small.getHeight(), 45);
    EXPECT_EQ (small.getWidth(), 80);

    // A still image is no video to the grabber either; a grab from an invalid grabber gives a null
    // image and does not fail otherwise.
    VideoFrameGrabber none (media_fixtures::file ("still_wide.png").getFullPathName().toRawUTF8());
    EXPECT_FALSE (none.isValid());
    EXPECT_TRUE (none.grabFrame (0.0).isNull());
}

TEST (VideoFrameGrabber, GrabsAreTurnedAsFfmpegTurnsTheFrameAndTheDecoderAgrees)
{
    // rotationCode: counter-clockwise quarter turns to show the picture upright (the
    // muxer's "rotate" tag counts the other way).
    const std::pair<int, int> cases[] = { { 90, 1 }, { 180, 2 }, { 270, 3 } };

    for (const auto& [degrees, rotationCode] : cases)
    {
        SCOPED_TRACE (degrees);
        const auto name = "rotate" + juce::String (degrees);
        VideoFrameGrabber grabber (media_fixtures::file (name + ".mp4").getFullPathName().toRawUTF8());
        const auto grabbed = grabber.grabFrame (0.0);
        const auto autorotated = juce::ImageFileFormat::loadFrom (media_fixtures::file (name + "-autorotated.png"));
        ASSERT_FALSE (autorotated.isNull());
        // meanDifference returns 1 for pictures of different sizes, so a quarter turn left out
        // fails on a non-square picture whatever it shows. The small allowance is for differences
        // in scaling and colour conversion.
        EXPECT_LT (media_fixtures::meanDifference (grabbed, autorotated), 0.03);
        // The aspect is that of the turned picture: a quarter turn swaps width and height, so the
        // coded size would give the inverse.
        EXPECT_NEAR (grabber.getDisplayAspect(), (double) autorotated.getWidth() / autorotated.getHeight(), 0.01);

        VideoDecoder decoder;
        // The rotation is read right after open; no frame has to be decoded first.
        ASSERT_TRUE (decoder.open (media_fixtures::file (name + ".mp4").getFullPathName()));
        EXPECT_EQ (decoder.rotationCode, rotationCode);
    }
}
