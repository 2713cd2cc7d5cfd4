#pragma once

#include "engine/LaneMixingFixture.h"
#include "tracks/AudioTrack.h"
#include "tracks/ClipTestFiles.h"

#include <algorithm>

//==============================================================================
/** The lane mixing fixture at 120 bpm (960 ticks a second) with audio clips placed
    on lanes from test files written into a fresh folder. */
class ClipMixingTest : public LaneMixingTest
{
protected:
    void prepareTree() override
    {
        // 120 bpm: 960 ticks a second.
        timelineNode.getChildWithName (IDs::specialTracksNode).appendChild (juce::ValueTree (IDs::tempoTrackNode), nullptr);
        folder = testing_support::freshFolder ("mixing");
    }

    /** A clip of `file` on `lane` in set 0 at `startSeconds`, loaded. */
    AudioFile& addClip (AudioTrack& lane, const juce::File& file, double startSeconds,
                        double contentStart = 0.0, double contentEnd = -1.0)
    {
        juce::ValueTree node (IDs::audioFileNode);
        node.setProperty (IDs::startTicks, (int) std::lround (startSeconds * 960.0), nullptr);
        node.setProperty (IDs::filePath, file.getFullPathName(), nullptr);
        node.setProperty (IDs::contentStart, contentStart, nullptr);

        if (contentEnd >= 0.0)
            node.setProperty (IDs::contentEnd, contentEnd, nullptr);

        contentSetOf (lane.trackNode, 0).appendChild (node, nullptr);
        flushTrackList();

        auto& items = lane.getItems (0);
        auto it = std::find_if (items.begin(), items.end(), [&] (const auto& c) { return c->item == node; });
        EXPECT_NE (it, items.end());
        auto& clip = **it;
        EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return ! clip.clip.mediaUnavailable.load() && clip.clip.transport.hasSource(); }));
        return clip;
    }

    /** Puts the clip's player where the clip plays at `position` and waits for its
        read-ahead, as the callback would have done a block earlier. */
    static void prime (AudioFile& clip, double position)
    {
        auto& player = clip.clip.transport;
        const auto* stream = player.take();
        ASSERT_NE (stream, nullptr);
        const auto t = std::max (clip.getContentStartSeconds(), position - clip.getStartSeconds() + clip.getContentStartSeconds());
        stream->setNextReadPosition ((juce::int64) (stream->getDeviceRate() * t));
        player.drop();
        ASSERT_TRUE (testing_support::runMessageLoopUntil ([stream] { return stream->getBufferedAhead() >= 16384; }));
    }

    juce::File folder;
};
