// The engine's block mixes timecode items' LTC (AudioEngine::mixTimecodeTracks) on an
// audio thread of its own while the main timeline's LTC thread ("smpte") tops up the
// items' rings and the message thread edits the items, which republishes the lane's
// item lists, switches LTC and the set's timecode on and off, and seeks. The engine,
// the LTC thread, the lane, its items and their generators are instrumented.

#include "app/MainComponent.h"
#include "process/ProcessWideState.h"
#include "engine/AudioEngine.h"
#include "engine/EngineRecords.h"
#include "timeline/MainTimeline.h"
#include "model/Identifiers.h"
#include "tracks/TimecodeTrack.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace
{
constexpr int ticksPerSecond = 960; // 120 bpm

juce::ValueTree ltcItem (double startSeconds, double lengthSeconds, double timecodeStart)
{
    return juce::ValueTree (IDs::timecodeContentNode, { { IDs::startTicks, (int) (startSeconds * ticksPerSecond) },
                                                       { IDs::durationTick, (int) (lengthSeconds * ticksPerSecond) },
                                                       { IDs::timecodeStart, timecodeStart },
                                                       { IDs::guid, juce::Uuid().toString() } });
}
} // namespace

TEST (TimecodeTsan, EngineMixesItemLtcWhileTheLtcThreadFillsAndItemListsArePublished)
{
    juce::ScopedJuceInitialiser_GUI juce;
    juce::UndoManager undo;
    globalUndoManager = &undo;
    viewedSetIndex = 0;
    playedSetIndex = 0;

    juce::ValueTree root ("masterNode"), timelineNode (IDs::timelineNode);
    root.appendChild (timelineNode, nullptr);
    timelineNode.appendChild (juce::ValueTree (IDs::specialTracksNode), nullptr);
    timelineNode.appendChild (juce::ValueTree (IDs::regularTracksNode), nullptr);
    timelineNode.getChildWithName (IDs::specialTracksNode).appendChild (juce::ValueTree (IDs::tempoTrackNode), nullptr);

    juce::ValueTree laneNode (IDs::timecodeTrackNode, { { IDs::ltcEnabled, true }, { IDs::audioOutput, "Mono 1" },
                                                       { IDs::name, "LTC" } });
    auto sets = laneNode.getOrCreateChildWithName (IDs::contentSets, nullptr);
    juce::ValueTree set (IDs::contentSet, { { IDs::setIndex, 0 } });
    sets.appendChild (set, nullptr);
    set.appendChild (ltcItem (0.0, 4.0, 3600.0), nullptr);
    set.appendChild (ltcItem (5.0, 3.0, 7200.0), nullptr);
    timelineNode.getChildWithName (IDs::regularTracksNode).appendChild (laneNode, nullptr);

    // The event thread is left out: this case is about the LTC side.
    auto timeline = std::make_unique<MainTimeline> (nullptr, root, &undo, transportState, false);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);

    AudioEngine engine;
    AudioEngine::Connections connections;
    connections.sets = &timeline->getSetList();
    connections.mainJumpFlag = &timeline->jumpFlag;
    connections.tracks = &timeline->playback.trackListPublication;
    // The program's own records: the main timeline's LTC thread reads the device rate there.
    engine.connect (engine_test::withProcessWideRecords (connections));
    engine.prepare (48000.0, 512);

    juce::BigInteger outputs;
    outputs.setRange (0, 2, true);
    engine.setOutputRoutes (MainComponent::buildOutputRoutes (outputs));
    engine.engineReady = true;
    engine.outputEnabled = true;
    activeTransportSource = &engine.ownTransportSource;
    engine.pendingSeek.request (0.5);
    timeline->jumpFlag = true;
    transportState = 0;

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 }, ltcBlocks { 0 };
    int itemLtcBlocks = 0;

    std::thread audioThread ([&]
    {
        std::vector<float> left (512), right (512);
        float* channels[] { left.data(), right.data() };

        while (! stop.load())
        {
            engine.processBlock (nullptr, 0, channels, 2, 512);
            ++blocks;

            for (auto s : left)
            {
                if (s != 0.0f)
                {
                    ++ltcBlocks;
                    break;
                }
            }

            // About real time: the LTC thread fills every 10 ms.
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }
    });

    // The message thread edits while the others run; every turn of the loop lets the
    // timeline republish the lane list and the lane its item lists.
    for (int round = 0; round < 400 && ! ::testing::Test::HasFailure(); ++round)
    {
        if (round % 10 == 0)
            set.appendChild (ltcItem (0.25 * (round % 40), 2.0, 60.0 * round), &undo);

        if (set.getNumChildren() > 0)
        {
            auto first = set.getChild (0);
            first.setProperty (IDs::timecodeStart, 3600.0 + round, &undo);
            first.setProperty (IDs::startTicks, (round % 5) * 48, &undo);
        }

        if (round % 15 == 14 && set.getNumChildren() > 2)
            set.removeChild (set.getNumChildren() - 1, &undo);

        if (round % 23 == 22)
            undo.undo();

        if (round % 50 == 49)
            laneNode.setProperty (IDs::ltcEnabled, ! (bool) laneNode.getProperty (IDs::ltcEnabled), nullptr);

        // Until then only the items' LTC is heard.
        if (round == 200)
            itemLtcBlocks = ltcBlocks.load();

        if (round > 200 && round % 70 == 69)
            laneNode.setProperty (IDs::timecodeFromSetEnabled, ! (bool) laneNode.getProperty (IDs::timecodeFromSetEnabled), nullptr);

        // Seeks now and then, inside the items.
        if (round % 37 == 36)
        {
            engine.pendingSeek.request (0.1 * (round % 30));
            timeline->jumpFlag = true;
        }

        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }

    stop = true;
    audioThread.join();

    EXPECT_GT (blocks.load(), 100);
    EXPECT_GT (itemLtcBlocks, 0) << "the items' LTC was mixed into the lane's output";
    EXPECT_GT (timeline->getSmpteThread().getPassCount(), 0u);

    transportState = 1;
    activeTransportSource = nullptr;
    timeline.reset();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    contentRegistry.clear();
    globalUndoManager = nullptr;
}
