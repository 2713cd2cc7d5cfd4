// The trigger editors' test sends beside the event thread's own sends: the real event
// thread plays a note lane whose items send MIDI on one output and OSC to one output,
// while the message thread queues MIDI and OSC test sends for the same output and
// port, now and then closing and reopening the MIDI output. Every send leaves through
// the event thread (OSC) or the output's own sender (MIDI); ThreadSanitizer must
// report nothing and the port must never be sent on from two threads at once.

#include "engine/LocateHandOver.h"
#include "engine/MidiOutputSet.h"
#include "preferences/OscOutputTable.h"
#include "support/FakeMidiDevices.h"
#include "support/OscTestReceiver.h"
#include "support/TestSupport.h"
#include "timeline/TriggerLog.h"
#include "tracks/ItemLaneTestFixture.h"
#include "triggers/TriggerTestSend.h"

#include <atomic>
#include <thread>

namespace
{
class TestSendsTsan : public ItemLaneTest
{
protected:
    void SetUp() override
    {
        devices.addDevice ("id-out", "Out");
        ItemLaneTest::SetUp();
    }

    void TearDown() override
    {
        TriggerTestSend::setEventThread (nullptr);
        ItemLaneTest::TearDown();
        oscOutputTable.publish (OscOutputTable::Slots {});
    }

    FakeMidiDevices devices;
};
} // namespace

TEST_F (TestSendsTsan, TestSendsBesideTheEventThreadsSendsOnOneOutput)
{
    OscTestReceiver receiver;
    auto& eventThread = timeline->getEventThread();

    OscOutputTable::Slots slots;
    slots[0].host = "127.0.0.1";
    slots[0].port = (std::uint16_t) receiver.getPort();
    slots[0].outputId = 0;
    oscOutputTable.publish (slots);

    auto outputs = root.getOrCreateChildWithName (IDs::settingsNode, nullptr)
                       .getOrCreateChildWithName (IDs::midiSettings, nullptr)
                       .getOrCreateChildWithName (IDs::midiOutputs, nullptr);
    const juce::ValueTree outputNode (IDs::midiOutput, { { IDs::name, "Out" }, { IDs::midijuceIdentifier, "id-out" } });
    outputs.appendChild (outputNode, nullptr);

    // The lane's own actions: a control change and an OSC message at every item start.
    auto laneTriggers = noteTrack.getChildWithName (IDs::triggersNode);
    laneTriggers.appendChild (juce::ValueTree (IDs::singleTrigger, { { IDs::triggerType, 1 }, { IDs::triggerMoment, 1 },
                                                                     { IDs::midiTriggerType, 4 }, { IDs::midiChannel, 1 },
                                                                     { IDs::midiTriggerProperty1, 7 }, { IDs::midiTriggerProperty2, 100 },
                                                                     { IDs::midiName, "Out" } }), nullptr);
    laneTriggers.appendChild (juce::ValueTree (IDs::singleTrigger, { { IDs::triggerType, 2 }, { IDs::triggerMoment, 1 },
                                                                     { IDs::oscMessage, "/lane/$notename, i, 1" } }), nullptr);

    for (int i = 0; i < 40; ++i)
        addItemNode (noteTrack, IDs::noteNode, 0, i * 96, 48, { { IDs::name, "n" + juce::String (i) } });

    // The editors' triggers, sent from the message thread.
    auto note = contentSetOf (noteTrack, 0).getChild (0);
    auto noteTriggers = note.getOrCreateChildWithName (IDs::triggersNode, nullptr);
    juce::ValueTree midiTest (IDs::singleTrigger, { { IDs::triggerType, 1 }, { IDs::midiTriggerType, 1 }, { IDs::midiChannel, 2 },
                                                    { IDs::midiTriggerProperty1, 60 }, { IDs::midiTriggerProperty2, 90 },
                                                    { IDs::midiName, "Out" } });
    juce::ValueTree oscTest (IDs::singleTrigger, { { IDs::triggerType, 2 }, { IDs::oscOutputId, 0 }, { IDs::oscOutputIndex, 0 },
                                                   { IDs::oscMessage, "/test/$notename, s, $setname, f, $duration" } });
    noteTriggers.appendChild (midiTest, nullptr);
    noteTriggers.appendChild (oscTest, nullptr);
    TriggerTestSend::setEventThread (&eventThread);

    std::atomic<bool> stop { false };
    std::thread audio ([&]
    {
        LocateTargets locate;
        locate.eventThread = &eventThread.seek;
        double position = 0.0;

        while (! stop.load())
        {
            position += 0.004;

            if (position > 2.0)
            {
                position = 0.0;
                handOverLocate (locate, 0.0, 0, juce::Time::getMillisecondCounter());
            }

            eventThread.target.targetPosition.store (position);
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
    });

    int midiQueued = 0, oscQueued = 0;

    for (int round = 0; round < 400; ++round)
    {
        if (TriggerTestSend::sendMidi (midiTest))
            ++midiQueued;

        if (TriggerTestSend::sendOsc (oscTest))
            ++oscQueued;

        if (round % 50 == 25)
            outputs.removeChild (0, nullptr);
        else if (round % 50 == 30)
            outputs.appendChild (outputNode.createCopy(), nullptr);

        note.setProperty (IDs::name, "renamed " + juce::String (round), nullptr);
        testing_support::runMessageLoopUntil ([] { return false; }, 2);

        while (receiver.receive (0).has_value()) {}
    }

    for (int i = 0; i < 5000 && (eventThread.hasQueuedMidiTestSends() || eventThread.hasQueuedOscTestSends()); ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));

    stop.store (true);
    audio.join();

    EXPECT_FALSE (eventThread.hasQueuedMidiTestSends());
    EXPECT_FALSE (eventThread.hasQueuedOscTestSends());
    EXPECT_GT (midiQueued, 0);
    EXPECT_GT (oscQueued, 0);

    std::size_t testNotes = 0, laneChanges = 0;

    for (const auto& port : devices.opened())
    {
        EXPECT_EQ (port->numMisuses(), 0);

        for (const auto& sent : port->sent())
        {
            if (sent.bytes == std::vector<juce::uint8> { 0x91, 60, 90 })
                ++testNotes;
            else if (! sent.bytes.empty() && sent.bytes[0] == 0xb0)
                ++laneChanges;
        }
    }

    EXPECT_GT (testNotes, 0u);
    EXPECT_GT (laneChanges, 0u) << "the lane fired beside the test sends";
}
