// The MIDI remote input under ThreadSanitizer: several threads deliver MIDI as the
// inputs' threads do while the message thread drains, with callbacks that re-register
// their keys during the drain and a learn callback coming and going. The input, the
// registry and the trigger log are instrumented; JUCE is linked uninstrumented.

#include "process/ProcessWideState.h"
#include "timeline/MainTimeline.h"
#include "timeline/TriggerLog.h"
#include "triggers/MidiRemoteInput.h"
#include "support/OfflineMidiTriggers.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

TEST (MidiRemoteInputTsanTest, InputsDeliverWhileTheMessageThreadDrains)
{
    juce::ScopedJuceInitialiser_GUI juceInit;
    TriggerLog log;
    armOfflineMidiTriggers (log);

    std::atomic<double> playhead { 1.0 };
    MidiRemoteInput input;
    input.setPlayheadSource (&playhead);

    constexpr int numThreads = 4, messagesPerThread = 3000;
    std::atomic<int> sendersLeft { numThreads };
    int delivered = 0, learned = 0;

    // Each note's callback drops its registration and registers again, as a track does
    // when its trigger node changes.
    std::vector<juce::uint64> ids (128, 0);
    std::function<void (int)> registerNote = [&] (int note)
    {
        ids[(size_t) note] = nextMidiInputTriggerId();
        registerMidiInputTrigger ({ {}, 0, note }, ids[(size_t) note], [&, note] (const MidiInputEvent&)
        {
            ++delivered;
            unregisterMidiInputTrigger ({ {}, 0, note }, ids[(size_t) note]);
            registerNote (note);
        });
    };

    for (int note = 0; note < 128; ++note)
        registerNote (note);

    std::vector<std::thread> senders;

    for (int t = 0; t < numThreads; ++t)
    {
        senders.emplace_back ([&, t]
        {
            const juce::String name ("Input " + juce::String (t));

            for (int i = 0; i < messagesPerThread; ++i)
            {
                // Paced as devices are: the queue, which drops what comes while it is
                // full, always has room for every sender's next message.
                while (input.getNumQueued() + numThreads > MidiRemoteInput::maxQueuedMessages)
                    std::this_thread::yield();

                input.queueMessage (name, juce::MidiMessage::noteOn (1 + t, i % 128, (juce::uint8) 100));
                playhead.store (playhead.load() + 0.001);
            }

            --sendersLeft;
        });
    }

    auto learn = std::make_shared<MidiLearnCallback> ([&learned] (juce::MidiMessage&, juce::String) { ++learned; });
    int drains = 0;

    while (sendersLeft.load() > 0)
    {
        // Every fourth drain learns instead of firing triggers.
        if (drains % 4 == 3)
            midiLearnCallback = learn;
        else
            midiLearnCallback.reset();

        input.drainQueue();
        ++drains;
    }

    for (auto& sender : senders)
        sender.join();

    midiLearnCallback.reset();
    input.drainQueue();

    EXPECT_EQ (delivered + learned, numThreads * messagesPerThread);
    EXPECT_EQ (log.getNumWritten(), (std::uint64_t) (numThreads * messagesPerThread));
    EXPECT_EQ (midiInputTriggerRegistry.size(), 128u);

    midiInputTriggerRegistry.clear();
    globalTriggerLog.store (nullptr);
    inputTriggerModes = {};
}
