#include "engine/MidiOutputSet.h"
#include "model/Identifiers.h"
#include "support/FakeMidiDevices.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace
{
/** The eight MIDI timecode quarter frames of one frame. */
juce::MidiMessage quarterFrame (int index)
{
    return juce::MidiMessage::quarterFrame (index, index & 15);
}
} // namespace

//==============================================================================
// The message thread opens, closes and re-points MIDI outputs at random while an
// event thread sends on them pass after pass (trigger messages at once, timecode
// quarter frames queued ahead) and every output's sender thread sends on its
// in-process port. ThreadSanitizer must stay silent, and:
//  - a port is never sent on after it was closed, nor by two threads at once;
//  - a port is opened or closed only while the reconfiguring flag is raised and
//    never while a pass of the event thread is using the list;
//  - the event thread never waits for the lock, yet keeps sending between changes.
TEST (MidiOutputSetTsan, OutputsOpenCloseAndChangeWhileTheEventThreadSends)
{
    FakeMidiDevices devices;

    for (int i = 0; i < 6; ++i)
        devices.addDevice ("id-" + juce::String (i), i < 3 ? "Synth" : "Port " + juce::String (i));

    devices.addDevice ("", "Nameless");

    std::atomic<bool> passInProgress { false };
    std::atomic<int> listChangesOutsideTheHandOver { 0 };
    const auto checkListChange = [&]
    {
        if (passInProgress.load() || ! midiOutputsReconfiguring.load())
            ++listChangesOutsideTheHandOver;
    };
    devices.onOpen = checkListChange;
    devices.onClose = checkListChange;

    MidiOutputSet outputs;
    std::atomic<bool> stopEventThread { false };
    std::atomic<int> passesWithLock { 0 }, messagesHandedOver { 0 };

    std::thread eventThread ([&]
    {
        while (! stopEventThread.load())
        {
            if (outputs.tryAcquireForSending())
            {
                passInProgress = true;

                for (const auto& output : outputs.getOpenOutputs())
                {
                    if (output == nullptr || ! output->isSenderRunning())
                        continue;

                    messagesHandedOver += output->sendMessageNow (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100)) ? 1 : 0;
                    const auto now = output->nowMs();

                    for (int i = 0; i < 8; ++i)
                        messagesHandedOver += output->queueMessage (now + i * 0.5, quarterFrame (i)) ? 1 : 0;
                }

                if (auto* synth = outputs.findOutput ("Synth"))
                    synth->sendMessageNow (juce::MidiMessage::controllerEvent (1, 7, 64));

                passInProgress = false;
                ++passesWithLock;
            }

            std::this_thread::sleep_for (std::chrono::microseconds (300));
        }

        outputs.releaseForSending();
    });

    juce::ValueTree midiOutputs (IDs::midiOutputs);
    juce::Random random (8);
    const juce::StringArray identifiers { "id-0", "id-1", "id-2", "id-3", "id-4", "id-5", "", "id-missing" };
    const auto randomIdentifier = [&] { return identifiers[random.nextInt (identifiers.size())]; };
    int passesAwaited = 0;
    const auto nextPassEnds = [&]
    {
        const auto before = passesWithLock.load();
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds (10);

        while (passesWithLock.load() == before && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::yield();

        return passesWithLock.load() != before;
    };

    for (int change = 0; change < 400; ++change)
    {
        const auto action = random.nextInt (3);

        if (action == 0 || midiOutputs.getNumChildren() == 0)
        {
            juce::ValueTree node (IDs::midiOutput);
            const auto identifier = randomIdentifier();
            node.setProperty (IDs::name, random.nextBool() ? "Synth" : "Port 3", nullptr);
            node.setProperty (IDs::midijuceIdentifier, identifier, nullptr);
            midiOutputs.appendChild (node, nullptr);
            outputs.outputAdded (node);
        }
        else if (action == 1)
        {
            auto node = midiOutputs.getChild (random.nextInt (midiOutputs.getNumChildren()));
            midiOutputs.removeChild (node, nullptr);
            outputs.outputRemoved (node);
        }
        else
        {
            auto node = midiOutputs.getChild (random.nextInt (midiOutputs.getNumChildren()));
            node.setProperty (IDs::midijuceIdentifier, randomIdentifier(), nullptr);
            outputs.identifierChanged (node);
        }

        // Half the time the event thread gets a whole pass in before the next
        // change; otherwise the change follows at once, often inside a pass.
        if (random.nextBool())
        {
            ASSERT_TRUE (nextPassEnds()) << "the event thread gets the lock back after a change";
            ++passesAwaited;
        }

        std::this_thread::sleep_for (std::chrono::microseconds (random.nextInt (1000)));
    }

    stopEventThread = true;
    eventThread.join();

    EXPECT_EQ (listChangesOutsideTheHandOver.load(), 0);
    EXPECT_GT (passesAwaited, 100);
    EXPECT_GT (messagesHandedOver.load(), 100);

    std::size_t sent = 0;

    for (const auto& record : devices.opened())
    {
        EXPECT_EQ (record->numMisuses(), 0) << record->identifier;
        sent += record->numSent();
    }

    EXPECT_GT (sent, 100u) << "the senders sent on the ports while they changed";
    EXPECT_GT (devices.opened().size(), 50u);
}
