// The audio callback taking over rebuilt output routing: a copy into storage reserved
// beforehand, under the routing lock it only tries, with no allocation.

#include "engine_alloc/AllocationCounting.h"

#include "app/ActiveChannels.h"
#include "engine/AudioEngine.h"
#include "engine/EngineRecords.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

TEST (RoutingCopyAllocation, TheCallbackTakesNewRoutingWithoutAllocating)
{
    engine_test::EngineRecords records;
    AudioEngine engine ([] { return std::uint32_t { 5000 }; });
    engine.connect (records.into ({}));
    engine.prepare (48000.0, 128);
    engine.engineReady = true;
    engine.outputEnabled = true;
    records.transportSource = &engine.ownTransportSource;
    records.transportState = 0;

    std::vector<float> channels[8];
    float* outputs[8];
    for (int c = 0; c < 8; ++c)
    {
        channels[c].assign (128, 0.0f);
        outputs[c] = channels[c].data();
    }

    const auto block = [&] { engine.processBlock (nullptr, 0, outputs, 8, 128); };
    block(); // the first block takes the (empty) routing of prepare()

    // Message thread: a rebuild for eight outputs, with channel 6 off.
    juce::BigInteger active;
    active.setRange (0, 8, true);
    active.setBit (6, false);
    const auto list = buildAudioOutputList (active, 8);
    {
        std::lock_guard<std::mutex> hold (engine.outputRoutesLock);
        copyToRouteTable (list, engine.pendingOutputRoutes);
    }
    engine.outputRoutesChanged = true;

    // Audio thread: the copy, and blocks after it.
    EXPECT_EQ (allocationsOnThisThreadDuring ([&] { block(); block(); }), 0);
    EXPECT_FALSE (engine.outputRoutesChanged.load());
    ASSERT_EQ (engine.outputRoutes.count, (int) list.size());

    for (size_t i = 0; i < list.size(); ++i)
    {
        EXPECT_EQ (engine.outputRoutes.routes[i].key, list[i].nameHash);
        EXPECT_EQ (engine.outputRoutes.routes[i].channelCount, (int) list[i].channels.size());
    }

    // The message thread's copy into the reserved table allocates nothing either.
    EXPECT_EQ (allocationsOnThisThreadDuring ([&] { copyToRouteTable (list, engine.pendingOutputRoutes); }), 0);
}
