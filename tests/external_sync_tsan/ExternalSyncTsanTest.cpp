/*
 * Runs the timecode receiver and the TCNet sidebar under load from four threads while the message
 * thread keeps changing their settings. The LTC and MIDI threads feed the receiver, the node
 * thread feeds the sidebar's decks, and the audio thread reads the transport sources that both
 * publish through atomic pointers. Those pointers are followed under `transportSourceMutex`, which
 * is what lets the receiver be destroyed while the other threads still run. The order of the
 * teardown at the end is part of the test.
 */
#include "sync/LtcDecoderState.h"
#include "sync/TcNetSidebar.h"
#include "sync/TimecodeReceiver.h"

#include "model/Identifiers.h"
#include "support/InProcessMidiInputs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

// Under ThreadSanitizer: any report ends the program and fails the case.

namespace
{
// Builds the eight MTC quarter-frame messages for one timecode at 25 frames a second. Each data
// byte holds the piece number in its high four bits and a value in the low four: frame 30 is
// second 1, frame 5, and gives 0x05, 0x10, 0x21, 0x30, then the fixed last four. The seconds wrap
// after 1500 frames, as the minutes stay 0.
std::vector<juce::MidiMessage> quarterFramesFrom (int frame)
{
    const int ff = frame % 25, ss = (frame / 25) % 60;
    const int values[8] { ff & 15, ff >> 4, ss & 15, ss >> 4, 0, 0, 1, 1 << 1 };
    std::vector<juce::MidiMessage> messages;

    for (int piece = 0; piece < 8; ++piece)
        messages.emplace_back (0xf1, (piece << 4) | values[piece]);

    return messages;
}
} // namespace

TEST (ExternalSyncTsan, InputsChaseAndDecksRunWhileTheMessageThreadChangesSettings)
{
    juce::ScopedJuceInitialiser_GUI juce; // this thread is the message thread
    InProcessMidiInputs ports;
    ports.addDevice ("Timecode In", "hw:1");

    ExternalSyncSettings settings;
    std::atomic<int> transportState { 1 };
    LtcDecoderState decoder;
    std::atomic<TransportSource*> followed { nullptr };
    std::atomic<int> locates { 0 };

    // Held by pointer so that it can be destroyed in mid-test, while the MIDI thread is still
    // sending.
    auto receiver = std::make_unique<TimecodeReceiver> (settings, &decoder, transportState);
    receiver->preRollMs.store (100);
    receiver->postRollMs.store (200);
    receiver->driftToleranceMs.store (50);
    receiver->mtcEnabled.store (true);
    receiver->mmcEnabled.store (true);
    receiver->onSourceChanged = [&] (TransportSource* source) { followed.store (source); };
    receiver->onMmcLocate = [&] (double) { locates.fetch_add (1); };
    receiver->listenToMidiInput ("Timecode In");
    receiver->startReceiving();

    auto sidebar = std::make_unique<TcNetSidebar> (nullptr, juce::ValueTree(), nullptr);
    std::atomic<TransportSource*> deckFollowed { nullptr };
    sidebar->onTransportSourceChanged = [&] (TransportSource* source) { deckFollowed.store (source); };
    juce::ValueTree tcNet (IDs::tcNetSettings);
    sidebar->setTcNetSettings (tcNet);

    std::atomic<bool> stop { false }, receiverGone { false };

    // The audio callback: reads the followed records under a try-lock only.
    std::thread audio ([&]
    {
        while (! stop.load())
        {
            // Never waits: when the message thread holds the mutex, this pass is skipped.
            std::unique_lock<std::mutex> lock (transportSourceMutex, std::try_to_lock);

            if (lock.owns_lock())
            {
                TransportAnchor anchor;

                // The pointers are loaded after the lock is taken. Loaded earlier, one could be
                // cleared and its record destroyed before it is used here.
                for (auto* source : { followed.load(), deckFollowed.load() })
                    if (source != nullptr && source->anchor.tryLoad (anchor) && source->awaitingHandOver.load() == 0)
                        (void) source->setIndex.load();

                (void) settings.offsetSeconds.load();
            }

            std::this_thread::yield();
        }
    });

    // The LTC reader's frames, a frame every 40 ms of the real clock.
    std::thread ltc ([&]
    {
        // Thirty frames at 40 ms last at least 1200 ms, longer than the 800 ms of setting changes,
        // so `stop` normally ends this loop.
        for (int n = 0; n < 30 && ! stop.load(); ++n)
        {
            TimecodeSample sample;
            sample.frame = 1000 + n;
            sample.timecodeMs = sample.frame * 40;
            sample.fps = 25;
            sample.arrivalMs = juce::Time::getMillisecondCounter();
            decoder.frameQueue.push (sample);
            std::this_thread::sleep_for (std::chrono::milliseconds (40));
        }
    });

    // A MIDI device: quarter frames and locates, on until after the receiver is gone.
    std::thread midi ([&]
    {
        const juce::uint8 locate[] { 0xf0, 0x7f, 0x7f, 0x06, 0x44, 0x06, 0x01, 0x21, 0, 0, 0, 0, 0xf7 };

        // Eight quarter frames span two frames of timecode, hence the step of 2.
        for (int frame = 0; ! stop.load(); frame += 2)
        {
            for (const auto& message : quarterFramesFrom (frame))
                ports.send ("hw:1", message);

            ports.send ("hw:1", juce::MidiMessage (locate, sizeof (locate)));
            std::this_thread::yield();
        }
    });

    // The TCNet node thread's deck rules.
    std::thread node ([&]
    {
        for (int n = 0; ! stop.load(); ++n)
        {
            auto& deck = sidebar->getDeck (n % 2);
            const auto now = juce::Time::getMillisecondCounter();
            // Every fiftieth time is 5 s ahead, so the deck sees a jump forward and then back: 7.0
            // at n = 50, then 2.04.
            deck.layerTimeArrived (n * 0.04 + (n % 50 == 0 ? 5.0 : 0.0), now);
            deck.layerSpeedArrived (n % 7 == 0 ? 0.4f : 1.0f);
            deck.layerStatusArrived (n % 5 == 0 ? 5 : 3);

            if (n % 20 == 0)
                deck.setTrackTitle ("Set");

            std::this_thread::yield();
        }
    });

    // The message thread changes settings, offset, selection and switches.
    const auto end = juce::Time::getMillisecondCounter() + 800;

    // The settings cycle with periods of 2, 3, 4 and 5 passes, so their combination repeats only
    // after 60.
    for (int i = 0; juce::Time::getMillisecondCounter() < end; ++i)
    {
        receiver->preRollMs.store (i % 2 ? 100 : 200);
        receiver->postRollMs.store (i % 3 ? 200 : 300);
        settings.variableSpeed.store (i % 4 == 0);
        receiver->mtcEnabled.store (i % 5 != 0);
        receiver->setArtNetAdapter (i % 2 ? "127.0.0.1" : TimecodeReceiver::everyAdapterText);
        receiver->requestArtNetRebind();

        {
            // The audio thread reads the offset under the same mutex, so it cannot change in the
            // middle of a pass.
            const std::lock_guard<std::mutex> lock (transportSourceMutex);
            settings.offsetSeconds.store (i * 0.01);
        }

        TcNetSidebar::setSelectedTcNetDeck (tcNet, i % 2);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (2);
    }

    // The panel goes while MIDI still arrives; the audio side lets go of its record
    // first, as the shell's teardown does.
    receiver->stopReceiving();
    {
        // Taking the lock waits out an audio pass that may still be using the record. Later passes
        // load null, and the receiver can then be destroyed.
        const std::lock_guard<std::mutex> lock (transportSourceMutex);
        followed.store (nullptr);
    }
    receiver = nullptr;
    receiverGone.store (true);
    // Dispatches messages still queued when the receiver went, while MIDI keeps arriving.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);

    // Set after the receiver is gone so that MIDI outlasts it, and before the sidebar goes,
    // because the node thread calls its decks until joined.
    stop.store (true);
    for (auto* t : { &audio, &ltc, &midi, &node })
        t->join();

    sidebar = nullptr;
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    // Shows that MIDI really got through; otherwise the run could pass with nothing delivered.
    EXPECT_GT (locates.load(), 0);
}
