#include "engine/DigitalCollectorThread.h"
#include "engine/MidiOutputSet.h"
#include "preferences/OscOutputTable.h"
#include "support/OscTestReceiver.h"
#include "support/TestSupport.h"
#include "timeline/TriggerLog.h"
#include "tracks/InputCapableTrack.h"
#include "tracks/TimelineTrack.h"

#include <gtest/gtest.h>

namespace
{
OscOutputSlot slotTo (int port, const juce::String& prefix, int id, bool blocked = false,
                      const juce::String& host = "127.0.0.1")
{
    OscOutputSlot slot;
    slot.host = host;
    slot.port = (std::uint16_t) port;
    slot.prefix = prefix;
    slot.outputId = (std::uint16_t) id;
    slot.blocked = blocked;
    return slot;
}

juce::OSCMessage lightMessage()
{
    juce::OSCMessage m { juce::OSCAddressPattern ("/light/1") };
    m.addInt32 (7);
    m.addFloat32 (0.5f);
    m.addString ("a, b");
    return m;
}

//==============================================================================
/**
    A running event thread with an empty lane list, so that nothing but the
    calls of a test sends OSC. The test thread calls the senders directly (the
    event thread touches the OSC state only to drain test sends, and the queue
    is empty then) and publishes the process-wide output table.
*/
class EventThreadOscTest : public testing::Test
{
protected:
    EventThreadOscTest()
    {
        globalTriggerLog.store (&log);
        eventThread = std::make_unique<DigitalCollectorThread> (lanes, midiOutputs);
    }

    ~EventThreadOscTest() override
    {
        eventThread = nullptr;
        globalTriggerLog.store (nullptr);
        oscOutputTable.setMaOutput ({ -1, 0 });
        oscOutputTable.publish (OscOutputTable::Slots {});
    }

    void publish (MaOutputRef ma = { -1, 0 })
    {
        oscOutputTable.setMaOutput (ma);
        oscOutputTable.publish (slots);
    }

    /** Sends one message to the marker slot, which must be the next thing `receiver` gets:
        whatever the test sent before it to that receiver was not sent. */
    void expectNothingBeforeMarker (OscTestReceiver& receiver)
    {
        juce::OSCMessage marker { juce::OSCAddressPattern ("/marker") };
        eventThread->sendOsc (markerSlot, markerId, marker);
        const auto got = receiver.receive();
        ASSERT_TRUE (got.has_value());
        EXPECT_EQ (got->address, "/marker");
    }

    void addMarkerSlot (OscTestReceiver& receiver)
    {
        slots[markerSlot] = slotTo (receiver.getPort(), {}, markerId);
    }

    static constexpr juce::uint8 markerSlot = 255;
    static constexpr int markerId = 999;

    TriggerLog log;
    TrackListPublication<TimelineTrack> lanes;
    MidiOutputSet midiOutputs;
    std::unique_ptr<DigitalCollectorThread> eventThread;
    OscOutputTable::Slots slots;
};
} // namespace

TEST_F (EventThreadOscTest, MessageReachesTheSlotsHostAndPortWithThePrefixAndIsLogged)
{
    OscTestReceiver prefixed, plain;
    slots[3] = slotTo (prefixed.getPort(), "/show", 300);
    slots[4] = slotTo (plain.getPort(), {}, 301);
    publish();

    auto m = lightMessage();
    eventThread->sendOsc (3, 300, m);

    auto got = prefixed.receive();
    ASSERT_TRUE (got.has_value());
    EXPECT_EQ (got->address, "/show/light/1");
    EXPECT_EQ (got->typeTags, "ifs");
    ASSERT_EQ (got->arguments.size(), 3u);
    EXPECT_EQ ((int) got->arguments[0], 7);
    EXPECT_EQ ((double) got->arguments[1], 0.5);
    EXPECT_EQ (got->arguments[2].toString(), "a, b");

    auto unprefixed = lightMessage();
    eventThread->sendOsc (4, 301, unprefixed);
    got = plain.receive();
    ASSERT_TRUE (got.has_value());
    EXPECT_EQ (got->address, "/light/1");

    const auto entries = log.copyEntries();
    ASSERT_EQ (entries.size(), 2u);
    EXPECT_EQ (entries[0].kind, TriggerLog::Kind::osc);
    EXPECT_FALSE (entries[0].isInput);
    EXPECT_TRUE (entries[0].handled);
    EXPECT_EQ (entries[0].oscAddress, "/show/light/1");
    EXPECT_EQ (entries[0].ipv4, 0x7f000001u);
    EXPECT_EQ ((int) entries[0].port, prefixed.getPort());
    EXPECT_GT (entries[0].timeMs, juce::Time::currentTimeMillis() - 60000);
    EXPECT_EQ (entries[1].oscAddress, "/light/1");
    EXPECT_EQ ((int) entries[1].port, plain.getPort());
}

TEST_F (EventThreadOscTest, BlockedSlotForeignIdAndEmptyHostSendAndLogNothing)
{
    OscTestReceiver receiver;
    const int port = receiver.getPort();
    slots[1] = slotTo (port, {}, 10, true);     // blocked
    slots[2] = slotTo (port, {}, 20);           // sent to with another id
    slots[3] = slotTo (port, {}, 30, false, {}); // no host (or one that did not resolve)
    slots[4] = slotTo (port, "no-slash", 40);   // prefix that makes no OSC address
    addMarkerSlot (receiver);
    publish();

    struct Case { juce::uint8 slot; juce::int16 id; };
    const Case cases[] = { { 1, 10 }, { 2, 21 }, { 2, -20 }, { 3, 30 }, { 4, 40 }, { 5, 0 }, { 6, 7 } };

    for (const auto& c : cases)
    {
        auto m = lightMessage();
        eventThread->sendOsc (c.slot, c.id, m);
    }

    EXPECT_EQ (log.getNumWritten(), 0u);
    expectNothingBeforeMarker (receiver);
    EXPECT_EQ (log.getNumWritten(), 1u);
}

TEST_F (EventThreadOscTest, OutputIdsCompareInSixteenBits)
{
    OscTestReceiver receiver;
    slots[9] = slotTo (receiver.getPort(), {}, 0xffff);
    publish();

    auto m = lightMessage();
    eventThread->sendOsc (9, (juce::int16) -1, m);
    const auto got = receiver.receive();
    ASSERT_TRUE (got.has_value());
    EXPECT_EQ (got->address, "/light/1");
}

TEST_F (EventThreadOscTest, FailedSendIsLoggedAsNotHandled)
{
    // UDP refuses a destination port of 0: the send fails after every check passed.
    slots[0] = slotTo (0, "/p", 256);
    publish();

    auto m = lightMessage();
    eventThread->sendOsc (0, 256, m);

    const auto entries = log.copyEntries();
    ASSERT_EQ (entries.size(), 1u);
    EXPECT_FALSE (entries[0].handled);
    EXPECT_EQ (entries[0].oscAddress, "/p/light/1");
    EXPECT_EQ ((int) entries[0].port, 0);
}

TEST_F (EventThreadOscTest, SenderUsesTheTableOfTheLatestPublicationOnly)
{
    OscTestReceiver first, second;
    slots[7] = slotTo (first.getPort(), {}, 70);
    publish();

    auto m = lightMessage();
    eventThread->sendOsc (7, 70, m);
    ASSERT_TRUE (first.receive().has_value());

    // Edits of a staging copy reach nobody until they are published.
    slots[7] = slotTo (second.getPort(), "/moved", 70);
    auto m2 = lightMessage();
    eventThread->sendOsc (7, 70, m2);
    auto got = first.receive();
    ASSERT_TRUE (got.has_value());
    EXPECT_EQ (got->address, "/light/1");

    publish();
    auto m3 = lightMessage();
    eventThread->sendOsc (7, 70, m3);
    got = second.receive();
    ASSERT_TRUE (got.has_value());
    EXPECT_EQ (got->address, "/moved/light/1");

    // A removed output empties its slot.
    slots[7] = {};
    addMarkerSlot (second);
    publish();
    auto m4 = lightMessage();
    eventThread->sendOsc (7, 70, m4);
    expectNothingBeforeMarker (second);
}

TEST_F (EventThreadOscTest, TestSendFromTheMessageThreadArrivesThroughTheEventThread)
{
    OscTestReceiver receiver;
    slots[12] = slotTo (receiver.getPort(), "/show", 1200);
    slots[13] = slotTo (receiver.getPort(), "/show", 1300, true);
    publish();

    // More sends than the queue holds, taken in order as the event thread drains them.
    int queued = 0;

    for (int i = 0; i < 40; ++i)
    {
        juce::OSCMessage m { juce::OSCAddressPattern ("/test") };
        m.addInt32 (i);

        while (! eventThread->queueOscTestSend (12, 1200, m))
            juce::Thread::sleep (1);

        ++queued;
    }

    // The queue may still be full from the last of those: taken once there is room.
    juce::OSCMessage blocked { juce::OSCAddressPattern ("/blocked") };
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return eventThread->queueOscTestSend (13, 1300, blocked); }));

    for (int i = 0; i < queued; ++i)
    {
        const auto got = receiver.receive();
        ASSERT_TRUE (got.has_value()) << i;
        EXPECT_EQ (got->address, "/show/test");
        ASSERT_EQ (got->arguments.size(), 1u);
        EXPECT_EQ ((int) got->arguments[0], i);
    }

    addMarkerSlot (receiver);
    publish();
    // The blocked send is drained before the marker goes out from this thread.
    for (int i = 0; i < 2000 && eventThread->hasQueuedOscTestSends(); ++i)
        juce::Thread::sleep (1);
    expectNothingBeforeMarker (receiver);
    EXPECT_EQ (log.getNumWritten(), (std::uint64_t) queued + 1);
}

TEST_F (EventThreadOscTest, ConsoleCommandsGoToTheGrandMaOutputAsCmd)
{
    OscTestReceiver console;
    slots[5] = slotTo (console.getPort(), "/ma", 500);
    slots[6] = slotTo (console.getPort(), {}, 600, true);
    slots[8] = slotTo (console.getPort(), {}, 800, false, {});
    addMarkerSlot (console);
    publish ({ 5, 500 });

    Ma3Trigger target;
    target.sequence = "Main \"Seq\"";
    target.actionType = 21;
    eventThread->sendConsoleCommand (target, "Verse; Off", true, true, 2.0f);

    auto got = console.receive();
    ASSERT_TRUE (got.has_value());
    EXPECT_EQ (got->address, "/ma/cmd");
    EXPECT_EQ (got->typeTags, "s");
    ASSERT_EQ (got->arguments.size(), 1u);
    EXPECT_EQ (got->arguments[0].toString(), "Go sequence \"Main Seq\" cue \"Verse Off\" fade 2.00");

    eventThread->sendConsoleCommand (target, "Verse", true, false, 1.5f);
    got = console.receive();
    ASSERT_TRUE (got.has_value());
    EXPECT_EQ (got->arguments[0].toString(), "Off sequence \"Main Seq\" fade 1.50");

    const auto entries = log.copyEntries();
    ASSERT_EQ (entries.size(), 2u);
    EXPECT_EQ (entries[1].oscAddress, "/ma/cmd");
    EXPECT_TRUE (entries[1].handled);
    EXPECT_EQ (entries[1].ipv4, 0x7f000001u);

    // A type without a word for this state sends nothing.
    target.actionType = 11;
    eventThread->sendConsoleCommand (target, "Verse", true, false, 0.0f);

    // The pair must name a slot 0..255 that is not blocked, has its id and a host.
    target.actionType = 11;
    const MaOutputRef silentPairs[] = { { -1, 500 }, { 256, 500 }, { 5, 501 }, { 6, 600 }, { 8, 800 }, { 9, 0 } };

    for (auto pair : silentPairs)
    {
        publish (pair);
        eventThread->sendConsoleCommand (target, "Verse", true, true, 0.0f);
    }

    EXPECT_EQ (log.getNumWritten(), 2u);
    expectNothingBeforeMarker (console);
}
