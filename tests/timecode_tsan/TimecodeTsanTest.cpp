// The timecode lane under its four threads at once: the LTC thread tops up the
// items' rings, the audio thread drains and restarts them and feeds what it plays
// to the LTC reader, whose frame queue a receive thread empties; the event thread
// steps the lane's timecode and queues MIDI timecode; the message thread adds,
// moves and removes items and changes the rate, the timecode starts, `ip`,
// `midiName` and the LTC switch. The lane, its items, the LTC generator and reader
// and the MIDI outputs are instrumented; JUCE and the rest of the program are not.

#include "process/ProcessWideState.h"
#include "timeline/Timeline.h"
#include "engine/MidiOutputSet.h"
#include "model/Identifiers.h"
#include "support/FakeMidiDevices.h"
#include "sync/LtcDecoderState.h"
#include "tracks/TimecodeTrack.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

// JUCE's timer thread ends by a flag and a sleep inside the uninstrumented library,
// so ThreadSanitizer cannot see that its deletion at shutdown follows its exit.
// Only that teardown is excused.
extern "C" const char* __tsan_default_suppressions()
{
    return "race:juce::Timer::TimerThread::~TimerThread\n";
}

namespace
{
juce::ValueTree itemNode (int start, double timecodeStart)
{
    return juce::ValueTree (IDs::timecodeContentNode, { { IDs::startTicks, start }, { IDs::durationTick, 96000 },
                                                       { IDs::timecodeStart, timecodeStart },
                                                       { IDs::guid, juce::Uuid().toString() } });
}
} // namespace

TEST (TimecodeTsan, LaneItemsAndOutputsUnderEveryThread)
{
    juce::ScopedJuceInitialiser_GUI juce;
    juce::UndoManager undo;
    globalUndoManager = &undo;

    juce::ValueTree root ("masterNode"), timelineNode (IDs::timelineNode);
    root.appendChild (timelineNode, nullptr);
    timelineNode.appendChild (juce::ValueTree (IDs::specialTracksNode), nullptr);
    timelineNode.appendChild (juce::ValueTree (IDs::regularTracksNode), nullptr);
    // A plain timeline: the main timeline's own threads would hold the MIDI lock.
    auto timeline = std::make_unique<Timeline> (timelineNode, &undo, transportState);

    // A lane outside the project's track list: these threads are its only readers.
    juce::ValueTree laneNode (IDs::timecodeTrackNode, { { IDs::artnetEnabled, true }, { IDs::midiEnabled, true },
                                                       { IDs::ltcEnabled, true }, { IDs::midiName, "MTC" } });
    auto set = juce::ValueTree (IDs::contentSet, { { IDs::setIndex, 0 } });
    laneNode.getOrCreateChildWithName (IDs::contentSets, nullptr).appendChild (set, nullptr);
    set.appendChild (itemNode (0, 3600.0), nullptr);
    auto lane = std::make_shared<TimecodeTrack> (timeline.get(), laneNode, &undo);

    FakeMidiDevices devices;
    devices.addDevice ("id-mtc", "MTC");
    MidiOutputSet outputs;
    outputs.outputAdded (juce::ValueTree (IDs::midiOutput, { { IDs::name, "MTC" }, { IDs::midijuceIdentifier, "id-mtc" } }));

    LtcDecoderState reader;
    reader.configure (48000.0, 24, false);

    std::atomic<bool> stop { false };
    std::atomic<int> framesRead { 0 }, samplesPlayed { 0 }, steps { 0 };

    std::thread ltcThread ([&]
    {
        while (! stop.load())
        {
            lane->generateItemLtc (0, 48000.0);
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
    });

    std::thread audioThread ([&]
    {
        std::vector<float> block (480);
        double position = 0.0;

        for (int n = 0; ! stop.load(); ++n, position += 0.01)
        {
            if (const auto* items = lane->takeItems (0, TimecodeTrack::audioReader))
            {
                for (const auto& item : *items)
                {
                    if (item->takeRestartRequest() || n % 97 == 0)
                        item->restartLtc (position);

                    item->ltc.followPlayPosition (position);
                    const int got = item->ltc.readSamples (block.data(), (int) block.size());
                    samplesPlayed += got;
                    decodeLtcBlock (reader, block.data(), got, (std::uint32_t) n * 10);
                }
            }

            lane->dropItems (0, TimecodeTrack::audioReader);
            std::this_thread::sleep_for (std::chrono::microseconds (300));
        }
    });

    std::thread receiveThread ([&]
    {
        while (! stop.load())
        {
            for (TimecodeSample sample; reader.frameQueue.pop (sample);)
                ++framesRead;

            std::this_thread::sleep_for (std::chrono::microseconds (500));
        }
    });

    std::thread eventThread ([&]
    {
        double position = 0.0;

        while (! stop.load())
        {
            TimecodeStepWindow window;
            window.windowStart = position;
            window.windowEnd = position += 0.004;
            window.holdsMidiLock = outputs.tryAcquireForSending();
            window.midiOutputs = &outputs;
            lane->stepTimecode (window);
            ++steps;
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        }

        outputs.releaseForSending();
    });

    // The message thread edits while the others run.
    for (int round = 0; round < 300; ++round)
    {
        laneNode.setProperty (IDs::fpsType, 1 + round % 4, nullptr);
        // Never 127.0.0.2: the Art-Net output cases listen there on the same port.
        laneNode.setProperty (IDs::ip, round % 3 == 0 ? juce::String ("127.0.0.1") : "127.0.0." + juce::String (round % 250 + 3), nullptr);
        laneNode.setProperty (IDs::midiName, round % 2 == 0 ? "MTC" : "Other", nullptr);
        laneNode.setProperty (IDs::ltcEnabled, round % 5 != 0, nullptr);
        // Items have no length without a tempo map: the set's own timecode sends.
        laneNode.setProperty (IDs::timecodeFromSetEnabled, round % 8 < 6, nullptr);

        if (round % 4 == 0)
            set.appendChild (itemNode (round * 10, 60.0 * round), &undo);

        if (set.getNumChildren() > 0)
        {
            auto first = set.getChild (0);
            first.setProperty (IDs::timecodeStart, 10.0 * round, &undo);
            first.setProperty (IDs::startTicks, round % 7, &undo);
        }

        if (round % 6 == 5 && set.getNumChildren() > 1)
            set.removeChild (set.getNumChildren() - 1, &undo);

        if (round % 9 == 8)
            undo.undo();

        juce::MessageManager::getInstance()->runDispatchLoopUntil (3);
    }

    stop = true;

    for (auto* t : { &ltcThread, &audioThread, &receiveThread, &eventThread })
        t->join();

    EXPECT_GT (samplesPlayed.load(), 0);
    EXPECT_GT (framesRead.load(), 0);
    EXPECT_GT (steps.load(), 0);
    EXPECT_GT (devices.opened().at (0)->numSent(), 0u) << "some MIDI timecode went out";

    lane.reset();
    timeline.reset();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    contentRegistry.clear();
    globalUndoManager = nullptr;
}
