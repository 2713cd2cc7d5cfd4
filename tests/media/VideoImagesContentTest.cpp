/*
 * Checks the thumbnail row of a video: first the arithmetic for slot times and stored frame size,
 * then six strips grabbing frames from one clip together, where the test waits for them all,
 * checks the peak of simultaneous grabs and reads back the last strip's pictures.
 */
#include "media/VideoImagesContent.h"

#include "media/MediaFixtures.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

TEST (VideoImagesContent, SlotsStartOneSlotWidthApartAndLargeFramesAreStoredSmaller)
{
    // 16:9 in a row 60 px high: slots int(16/9 x 60 + 10) = 116 px wide.
    EXPECT_EQ (VideoImagesContent::slotTimes (0.0, 4.0, 100.0f, 116), (std::vector<double> { 0.0, 1.16, 2.32, 3.48 }));
    EXPECT_TRUE (VideoImagesContent::slotTimes (2.0, 2.0, 100.0f, 116).empty()) << "an empty window starts no grab";
    EXPECT_TRUE (VideoImagesContent::slotTimes (0.0, 1.0, 0.0f, 116).empty());
    // A slot covers 10 px / 10 px per second = 1 s, so the half-second window still gets its first
    // slot.
    EXPECT_EQ (VideoImagesContent::slotTimes (1.0, 1.5, 10.0f, 10).size(), 1u);

    EXPECT_EQ (VideoImagesContent::storedSize (1920, 1080), juce::Rectangle<int> (667, 375));
    EXPECT_EQ (VideoImagesContent::storedSize (640, 480), juce::Rectangle<int> (640, 480));
}

TEST (VideoImagesContent, RowsShowTheFrameAtEachSlotAndManyStripsNeverRunMoreThanThePool)
{
    const auto path = media_fixtures::file ("clip25.mp4").getFullPathName();
    // The peak is shared by all strips, so it is cleared before the first request.
    VideoImagesContent::mostGrabsAtOnce = 0;

    // A long item zoomed in: many strips with many slots each.
    std::vector<std::unique_ptr<VideoImagesContent>> strips;

    for (int i = 0; i < 6; ++i)
    {
        strips.push_back (std::make_unique<VideoImagesContent> (path));
        strips.back()->setSize (1600, 18);
        strips.back()->request (0.2 * i, 4.0, 400.0f, 18); // 42 px slots: 10 ms apart
    }

    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] {
        for (auto& strip : strips)
        {
            const std::lock_guard<std::mutex> hold (strip->imagesLock);
            if (strip->displayedGeneration != strip->requestGeneration.load())
                return false;
        }
        return true;
    }, 60000));

    EXPECT_LE (VideoImagesContent::mostGrabsAtOnce.load(), VideoImagesContent::workerCount);
    // Without a counted grab the upper bound would hold trivially.
    EXPECT_GE (VideoImagesContent::mostGrabsAtOnce.load(), 1);

    auto& last = *strips.back();
    const std::lock_guard<std::mutex> hold (last.imagesLock);
    // The last strip has i = 5, so its window starts at 0.2 x 5 = 1.0 s.
    const auto times = VideoImagesContent::slotTimes (1.0, 4.0, 400.0f, last.displayedSlotWidth);
    ASSERT_EQ (last.images.size(), times.size());

    for (size_t k = 0; k < times.size(); k += 7)
    {
        SCOPED_TRACE (times[k]);
        // With 42 px slots, k = 7 is at 1.735 s, frame 43.
        EXPECT_EQ (media_fixtures::readCode (last.images[k]), (int) std::floor (times[k] * 25.0 + 1.0e-6));
    }
}
