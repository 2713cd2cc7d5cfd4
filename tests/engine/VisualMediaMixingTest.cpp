#include "engine/LaneMixingFixture.h"
#include "media/MediaFixtures.h"
#include "media/VideoTrack.h"

#include <gtest/gtest.h>

namespace
{
/** The lane mixing fixture at 120 bpm with a visual media lane on "Stereo 1/2". */
class VisualMediaMixingTest : public LaneMixingTest
{
protected:
    void prepareTree() override
    {
        timelineNode.getChildWithName (IDs::specialTracksNode).appendChild (juce::ValueTree (IDs::tempoTrackNode), nullptr);
    }
};
} // namespace

//==============================================================================
TEST_F (VisualMediaMixingTest, TheCallbackPlaysTheFilesSamplesAtThePlayPositionRoutedAsConfigured)
{
    auto& lane = addLane<VideoTrack> (IDs::videoTrackNode, "Stereo 1/2");
    lane.millisecondClock = [] { return 1000u; }; // the engine's clock here
    juce::ValueTree node (IDs::videoFileNodeType, { { IDs::startTicks, 0 }, { IDs::durationTick, 960 },
                                                    { IDs::filePath, media_fixtures::file ("ramp30.mov").getFullPathName() } });
    contentSetOf (lane.trackNode, 0).appendChild (node, nullptr);
    flushTrackList();
    ASSERT_EQ (lane.getItems (0).size(), 1u);
    auto& item = *lane.getItems (0).front();
    ASSERT_TRUE (item.isMediaAvailable());

    // File channel 3 to the first output of the route, channel 1 to the second; channel
    // 0 nowhere.
    auto channels = node.getChildWithName (IDs::channelConfiguration);
    ASSERT_EQ (channels.getNumChildren(), 6);
    channels.getChild (0).setProperty (IDs::routeChannel, -1, nullptr);
    channels.getChild (3).setProperty (IDs::routeChannel, 1, nullptr);

    // The playback thread fills the ring from the timing the engine publishes.
    play (0.5);
    block();
    engine.publishTargetTiming (timeline->getPublishedTiming());
    auto& ring = *item.decoderClass->decoder->audioRing;
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&ring] { return ring.writeEnd.load() >= 96000; }, 10000));

    for (int n = 0; n < 8; ++n)
    {
        SCOPED_TRACE (n);
        const auto before = engine.playPositionSeconds.load();
        block();
        engine.publishTargetTiming (timeline->getPublishedTiming());

        // Channel c holds (k mod 48000) / 384000 + c / 8 at frame k.
        const auto frameOf = [] (float value, int channel) { return std::lround ((value - channel / 8.0) * 384000.0); };
        const auto first = frameOf (outputs[0][0], 3);
        EXPECT_NEAR ((double) first, before * 48000.0, 1.0);

        for (int i = 0; i < 512; ++i)
        {
            const auto k = first + i;
            ASSERT_NEAR (outputs[0][(size_t) i], (double) (k % 48000) / 384000.0 + 3 / 8.0, 1.0e-6) << i;
            ASSERT_NEAR (outputs[1][(size_t) i], (double) (k % 48000) / 384000.0 + 1 / 8.0, 1.0e-6) << i;
        }

        EXPECT_TRUE (std::all_of (outputs[2].begin(), outputs[2].end(), [] (float s) { return s == 0.0f; }));
    }
}
