// A media item moved and trimmed on the message thread, step by step as the mouse
// drives it and committed as mouse-up does, while an audio thread walks the lane's
// published item list and reads each item's live times in seconds and media trim,
// as the audio callback does (start and duration as one record). The item, its lane
// and the drag code are instrumented.

#include "process/ProcessWideState.h"
#include "timeline/MainTimeline.h"
#include "model/Identifiers.h"
#include "tracks/TimecodeContent.h"
#include "tracks/TimecodeTrack.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

TEST (MediaItemDragTsan, LiveSecondsReadWhileTheItemIsMovedAndTrimmed)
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

    juce::ValueTree laneNode (IDs::timecodeTrackNode, { { IDs::name, "LTC" } });
    juce::ValueTree set (IDs::contentSet, { { IDs::setIndex, 0 } });
    laneNode.getOrCreateChildWithName (IDs::contentSets, nullptr).appendChild (set, nullptr);
    set.appendChild (juce::ValueTree (IDs::timecodeContentNode, { { IDs::startTicks, 960 }, { IDs::durationTick, 1920 },
                                                                  { IDs::contentEnd, 2.0 },
                                                                  { IDs::guid, juce::Uuid().toString() } }),
                     nullptr);
    timelineNode.getChildWithName (IDs::regularTracksNode).appendChild (laneNode, nullptr);

    // The event thread is left out: the reader here stands for the audio callback.
    auto timeline = std::make_unique<MainTimeline> (nullptr, root, &undo, transportState, false);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);

    auto* lane = dynamic_cast<TimecodeTrack*> (timeline->findTrack (laneNode).get());
    ASSERT_NE (lane, nullptr);
    ASSERT_EQ (lane->getItemsByStart (0).size(), 1u);
    auto* item = lane->getItemsByStart (0).front().get();
    timeline->selectedItems = { item };

    std::atomic<bool> stop { false };
    std::atomic<int> reads { 0 };
    std::atomic<double> checksum { 0.0 };

    std::thread audioThread ([&]
    {
        while (! stop.load())
        {
            double sum = 0.0;

            if (const auto* items = lane->takeItems (0, TimecodeTrack::audioReader))
            {
                for (const auto& i : *items)
                {
                    const auto times = i->getTimes(); // start and duration as one record
                    sum += times.start + times.end() + i->getStartSeconds() + i->getEndSeconds()
                         + i->getDurationSeconds() + i->contentStartSeconds.load() + i->getContentEndSeconds();
                }

                lane->dropItems (0, TimecodeTrack::audioReader);
            }

            checksum.store (sum);
            ++reads;
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
    });

    for (int round = 0; round < 300 && ! ::testing::Test::HasFailure(); ++round)
    {
        const int delta = (round % 7) * 48 - 144;

        switch (round % 3)
        {
            case 0:
                item->moveDragging = true;
                item->dragMove (delta, round % 2 == 0);
                item->dragMove (delta * 2, round % 2 == 0);
                break;
            case 1:
                item->trimEndDragging = true;
                item->dragEndTrim (delta, true);
                break;
            default:
                item->trimStartDragging = true;
                item->dragStartTrim (delta, true);
                break;
        }

        item->commitDrag (round % 4 == 0);
        undo.beginNewTransaction();

        if (round % 5 == 4)
            undo.undo();

        // The lane republishes its lists and frees the retired ones.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    }

    stop = true;
    audioThread.join();
    EXPECT_GT (reads.load(), 0);
    EXPECT_GE (item->startTicks, 0);

    timeline->selectedItems.clear();
    timeline.reset();
    globalUndoManager = nullptr;
}
