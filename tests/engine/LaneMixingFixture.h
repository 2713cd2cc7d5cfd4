#pragma once

#include "app/MainComponent.h"
#include "engine/AudioEngine.h"
#include "engine/AudioFileBufferThread.h"
#include "engine/EngineRecords.h"
#include "support/TestSupport.h"
#include "tracks/QuelvoThumbnailCache.h"
#include "tracks/TrackTestFixture.h"

#include <vector>

//==============================================================================
/**
    A headless main timeline with real lanes and the real engine at 48 kHz walking
    its published lane list: set 0 played, the transport playing, both start-up
    gates open and four device outputs ("Mono 1".."Mono 4", "Stereo 1/2",
    "Stereo 3/4"). Blocks are fed by block(); outputs[c] holds channel c of the last
    one. Lanes are made with addLane() (published before it returns).
*/
class LaneMixingTest : public TrackTest
{
protected:
    static constexpr double rate = 48000.0;
    static constexpr int numOutputs = 4;

    void SetUp() override
    {
        TrackTest::SetUp();
        cache = std::make_shared<QuelvoThumbnailCache> (16);
        globalThumbnailCache = cache;
        globalAudioFileBufferThread = &readAhead;
        // Clips load at the process-wide device rate while no device is open.
        deviceSampleRate = rate;

        prepareTree();
        buildTimeline();

        AudioEngine::Connections connections;
        connections.sets = &timeline->getSetList();
        connections.mainJumpFlag = &timeline->jumpFlag;
        connections.tracks = &timeline->playback.trackListPublication;
        engine.connect (records.into (connections));
        engine.prepare (rate, 512);

        juce::BigInteger outputs;
        outputs.setRange (0, numOutputs, true);
        engine.setOutputRoutes (MainComponent::buildOutputRoutes (outputs));

        engine.engineReady = true;
        engine.outputEnabled = true;
        records.transportSource = &engine.ownTransportSource;
    }

    void TearDown() override
    {
        TrackTest::TearDown();
        testing_support::runMessageLoopUntil ([] { return false; }, 20);
        globalAudioFileBufferThread = nullptr;
        globalThumbnailCache = nullptr;
    }

    /** Called before the main timeline is built, to add to the project tree. */
    virtual void prepareTree() {}

    /** A lane of `type` with `audioOutput`, built and published. */
    template <typename Lane>
    Lane& addLane (const juce::Identifier& type, const juce::String& output = "Stereo 1/2")
    {
        auto node = addTrackNode (type, "lane");
        node.setProperty (IDs::audioOutput, output, nullptr);
        flushTrackList();
        auto* made = dynamic_cast<Lane*> (lane (node).get());
        EXPECT_NE (made, nullptr);
        return *made;
    }

    /** Runs the message loop until the lane list (and item lists) are republished. */
    void flushTrackList()
    {
        testing_support::runMessageLoopUntil ([this] { return ! timeline->trackListDirty; });
        testing_support::runMessageLoopUntil ([] { return false; }, 10);
    }

    void play (double fromSeconds)
    {
        engine.pendingSeek.request (fromSeconds);
        timeline->jumpFlag = true;
        records.transportState = 0;
    }

    /** One block of n samples; its outputs land in `outputs`. */
    void block (int n = 512)
    {
        outputs.assign (numOutputs, std::vector<float> ((size_t) n, 0.0f));
        float* pointers[numOutputs];

        for (int c = 0; c < numOutputs; ++c)
            pointers[c] = outputs[(size_t) c].data();

        engine.processBlock (nullptr, 0, pointers, numOutputs, n);
    }

    /** Runs blocks of n until `samples` output samples are collected per channel. */
    std::vector<std::vector<float>> record (int samples, int n = 512)
    {
        std::vector<std::vector<float>> recorded (numOutputs);

        while ((int) recorded[0].size() < samples)
        {
            block (n);

            for (int c = 0; c < numOutputs; ++c)
                recorded[(size_t) c].insert (recorded[(size_t) c].end(), outputs[(size_t) c].begin(), outputs[(size_t) c].end());
        }

        return recorded;
    }

    AudioFileBufferThread readAhead;
    std::shared_ptr<QuelvoThumbnailCache> cache;
    engine_test::EngineRecords records;
    AudioEngine engine { [] { return 1000u; } };
    std::vector<std::vector<float>> outputs;
};
