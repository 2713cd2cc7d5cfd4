#include "engine/DigitalCollectorThread.h"
#include "timeline/MainTimeline.h"
#include "engine/MidiOutputSet.h"
#include "model/Identifiers.h"
#include "preferences/OscOutputTable.h"
#include "support/FakeMidiDevices.h"
#include "support/OscDump.h"
#include "support/TestSupport.h"
#include "timeline/TriggerLog.h"
#include "tracks/TimelineTrack.h"
#include "triggers/TriggerTestSend.h"

#include <gtest/gtest.h>

#include <functional>

#include <thread>

namespace
{
//==============================================================================
/** The OSC 1.0 encoding: padded strings, big-endian numbers. */
struct OscEncoder
{
    juce::MemoryBlock bytes;

    void string (const juce::String& s)
    {
        const auto utf8 = s.toStdString();
        bytes.append (utf8.data(), utf8.size());
        const char zeros[4] {};
        bytes.append (zeros, 4 - utf8.size() % 4);
    }

    void int32 (std::uint32_t v)
    {
        const unsigned char b[] = { (unsigned char) (v >> 24), (unsigned char) (v >> 16), (unsigned char) (v >> 8), (unsigned char) v };
        bytes.append (b, 4);
    }

    void float32 (float f)
    {
        std::uint32_t v;
        std::memcpy (&v, &f, 4);
        int32 (v);
    }
};

using testing_support::OscDump;

//==============================================================================
/** A running event thread over in-process MIDI outputs ("Synth" twice, "Drums")
    and the process-wide OSC output table, with a trigger log; test sends go to it. */
class TriggerTestSendTest : public testing::Test
{
protected:
    TriggerTestSendTest()
    {
        devices.addDevice ("id-a", "Synth");
        devices.addDevice ("id-b", "Synth");
        devices.addDevice ("id-c", "Drums");

        const std::pair<const char*, const char*> opened[] = { { "Synth", "id-a" }, { "Synth", "id-b" }, { "Drums", "id-c" } };

        for (const auto& [name, identifier] : opened)
            outputs.outputAdded (juce::ValueTree (IDs::midiOutput, { { IDs::name, name }, { IDs::midijuceIdentifier, identifier } }));

        log.ring.logMidi = true; // the log shows MIDI only when asked
        globalTriggerLog.store (&log);
        eventThread = std::make_unique<DigitalCollectorThread> (lanes, outputs);
        TriggerTestSend::setEventThread (eventThread.get());

        // A project: track "Lights" with a note item "Verse, part 2", and the viewed set "Intro".
        track = juce::ValueTree (IDs::noteTrackNode, { { IDs::name, "Lights" } });
        juce::ValueTree contentSets (IDs::contentSets), contentSet (IDs::contentSet);
        note = juce::ValueTree (IDs::noteNode, { { IDs::name, "Verse, part 2" } });
        track.appendChild (contentSets, nullptr);
        contentSets.appendChild (contentSet, nullptr);
        contentSet.appendChild (note, nullptr);
        note.appendChild (juce::ValueTree (IDs::triggersNode), nullptr);
        track.appendChild (juce::ValueTree (IDs::triggersNode), nullptr);

        masterSetsNode = juce::ValueTree (IDs::masterSets);
        masterSetsNode.appendChild (juce::ValueTree (IDs::masterSet, { { IDs::setIndex, 1 }, { IDs::name, "Outro" } }), nullptr);
        masterSetsNode.appendChild (juce::ValueTree (IDs::masterSet, { { IDs::setIndex, 0 }, { IDs::name, "Intro" } }), nullptr);
        viewedSetIndex.store (0);
    }

    ~TriggerTestSendTest() override
    {
        TriggerTestSend::setEventThread (nullptr);
        eventThread = nullptr;
        globalTriggerLog.store (nullptr);
        oscOutputTable.publish (OscOutputTable::Slots {});
        masterSetsNode = {};
    }

    juce::ValueTree addTrigger (juce::ValueTree owner, std::initializer_list<juce::NamedValueSet::NamedValue> properties)
    {
        juce::ValueTree trigger (IDs::singleTrigger, properties);
        owner.getChildWithName (IDs::triggersNode).appendChild (trigger, nullptr);
        return trigger;
    }

    /** Polls `condition` for up to 10 s. */
    static bool waitUntil (const std::function<bool()>& condition)
    {
        for (int i = 0; i < 10000 && ! condition(); ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));

        return condition();
    }

    void publishSlot (int index, OscOutputSlot slot)
    {
        OscOutputTable::Slots slots;
        slots[(size_t) index] = slot;
        oscOutputTable.publish (slots);
    }

    FakeMidiDevices devices;
    MidiOutputSet outputs;
    TriggerLog log;
    TrackListPublication<TimelineTrack> lanes;
    std::unique_ptr<DigitalCollectorThread> eventThread;
    juce::ValueTree track, note;
};

std::vector<juce::uint8> bytesOf (std::initializer_list<int> values)
{
    std::vector<juce::uint8> bytes;
    for (int v : values)
        bytes.push_back ((juce::uint8) v);
    return bytes;
}
} // namespace

//==============================================================================
// The message each kind builds, and where it goes: the first open output of its name
// only, through the event thread, logged once as an outgoing handled message.
TEST_F (TriggerTestSendTest, MidiGoesToTheFirstOutputOfItsNameOnly)
{
    struct Case { int kind, channel, p1, p2; std::vector<juce::uint8> bytes; };
    const Case cases[] = {
        { 1, 16, 60, 127, bytesOf ({ 0x9f, 0x3c, 0x7f }) },
        { 2, 1, 200, 300, bytesOf ({ 0x80, 0x48, 0x7f }) },
        { 3, 0, 5, 9, bytesOf ({ 0xc0, 0x05 }) },
        { 4, 20, 7, 130, bytesOf ({ 0xbf, 0x07, 0x02 }) },
        { 5, 3, 64, 0, bytesOf ({ 0xd2, 0x40 }) },
        { 9, 1, 1, 1, bytesOf ({ 0xf0, 0xf7 }) },
    };

    for (const auto& c : cases)
    {
        const auto trigger = addTrigger (note, { { IDs::midiTriggerType, c.kind }, { IDs::midiChannel, c.channel },
                                                 { IDs::midiTriggerProperty1, c.p1 }, { IDs::midiTriggerProperty2, c.p2 },
                                                 { IDs::midiName, "Synth" } });
        ASSERT_TRUE (TriggerTestSend::sendMidi (trigger));
    }

    const auto synth = devices.opened().at (0), secondSynth = devices.opened().at (1), drums = devices.opened().at (2);
    ASSERT_TRUE (waitUntil ([&] { return synth->numSent() >= std::size (cases) && log.getNumWritten() >= std::size (cases); }))
        << synth->numSent() << " sent, " << log.getNumWritten() << " logged";
    ASSERT_EQ (synth->numSent(), std::size (cases));

    for (size_t i = 0; i < std::size (cases); ++i)
        EXPECT_EQ (synth->sent()[i].bytes, cases[i].bytes) << i;

    EXPECT_EQ (secondSynth->numSent(), 0u);
    EXPECT_EQ (drums->numSent(), 0u);
    EXPECT_EQ (synth->numMisuses(), 0);

    const auto entries = log.copyEntries();
    ASSERT_EQ (entries.size(), std::size (cases));
    EXPECT_EQ (entries[0].source, "Synth");
    EXPECT_FALSE (entries[0].isInput);
    EXPECT_TRUE (entries[0].handled);
    ASSERT_NE (entries[0].midiMessage, nullptr);
    const auto* raw = entries[0].midiMessage->getRawData();
    EXPECT_EQ (std::vector<juce::uint8> (raw, raw + entries[0].midiMessage->getRawDataSize()), cases[0].bytes);

    // A name no open output has: nothing is sent, nothing logged. The sends are taken
    // in order: once one to "Drums" queued after them has gone out and been logged,
    // they have been dealt with.
    for (const auto* name : { "synth", "", "Piano" })
        TriggerTestSend::sendMidi (addTrigger (track, { { IDs::midiTriggerType, 1 }, { IDs::midiName, name } }));

    ASSERT_TRUE (TriggerTestSend::sendMidi (addTrigger (track, { { IDs::midiTriggerType, 1 }, { IDs::midiChannel, 1 },
                                                                  { IDs::midiTriggerProperty1, 36 }, { IDs::midiTriggerProperty2, 90 },
                                                                  { IDs::midiName, "Drums" } })));
    ASSERT_TRUE (waitUntil ([&] { return drums->numSent() == 1 && log.getNumWritten() == std::size (cases) + 1; }))
        << drums->numSent() << " sent, " << log.getNumWritten() << " logged";
    EXPECT_EQ (synth->numSent() + secondSynth->numSent(), std::size (cases));
    EXPECT_EQ (log.getNumWritten(), std::size (cases) + 1);
}

//==============================================================================
// The datagram on a real socket, byte for byte: the slot's prefix in front, the
// placeholders filled after the list was split (the note's name with its comma is one
// string), a capitalised placeholder kept, each string without the blank the ", "
// separator left in front of it (those inside stay); oscdump reads the same message.
TEST_F (TriggerTestSendTest, OscDatagramIsTheMessageWithTheSlotsPrefix)
{
    juce::DatagramSocket receiver;
    ASSERT_TRUE (receiver.bindToPort (0, "127.0.0.1"));
    publishSlot (3, { "127.0.0.1", (std::uint16_t) receiver.getBoundPort(), "/pre", 9, false });

    const auto trigger = addTrigger (note, { { IDs::oscOutputId, 9 }, { IDs::oscOutputIndex, 3 },
                                             { IDs::oscMessage, "/cue/$setname, s, $setname, i, 5, f, $duration, "
                                                                "s, $notename, s, $NOTENAME, s, $trackname" } });
    ASSERT_TRUE (TriggerTestSend::sendOsc (trigger));

    ASSERT_EQ (receiver.waitUntilReady (true, 10000), 1);
    char buffer[2048];
    const int size = receiver.read (buffer, (int) sizeof (buffer), false);

    OscEncoder expected;
    expected.string ("/pre/cue/Intro");
    expected.string (",sifsss");
    expected.string ("Intro");
    expected.int32 (5);
    expected.float32 (1.0f);
    expected.string ("Verse, part 2");
    expected.string ("$NOTENAME");
    expected.string ("Lights");
    ASSERT_EQ ((size_t) size, expected.bytes.getSize());
    EXPECT_EQ (std::memcmp (buffer, expected.bytes.getData(), (size_t) size), 0);

    ASSERT_TRUE (waitUntil ([&] { return log.getNumWritten() >= 1; }));
    const auto entries = log.copyEntries();
    ASSERT_EQ (entries.size(), 1u);
    EXPECT_EQ (entries[0].oscAddress, "/pre/cue/Intro");
    EXPECT_EQ (entries[0].port, receiver.getBoundPort());

    // A track's trigger keeps "$notename" as written.
    juce::OSCMessage message { juce::OSCAddressPattern ("/") };
    ASSERT_TRUE (TriggerTestSend::buildOscMessage (addTrigger (track, { { IDs::oscMessage, "/a, s, $notename, f, $fadein" } }), message));
    ASSERT_EQ (message.size(), 2);
    EXPECT_EQ (message[0].getString(), "$notename");
    EXPECT_EQ (message[1].getFloat32(), 0.0f);

    if (! juce::File ("/usr/bin/oscdump").existsAsFile())
        FAIL() << "oscdump is not installed (liblo-tools, scripts/install-deps.sh)";

    OscDump dump (testing_support::freshFolder ("oscdump").getChildFile ("out.txt"));
    ASSERT_TRUE (dump.waitUntilListening());
    publishSlot (3, { "127.0.0.1", (std::uint16_t) dump.port, "/pre", 9, false });
    ASSERT_TRUE (TriggerTestSend::sendOsc (trigger));

    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return dump.messages().size() == 1; }, 10000));
    EXPECT_EQ (dump.messages()[0],
               "/pre/cue/Intro sifsss \"Intro\" 5 1.000000 \"Verse, part 2\" \"$NOTENAME\" \"Lights\"");
}

// Blocked, wrong-id and host-less slots, and no chosen output, send and log nothing;
// an address OSC cannot carry is refused before it is queued, and the event thread
// goes on sending after it.
TEST_F (TriggerTestSendTest, UnusableSlotsAndAddressesSendNothing)
{
    juce::DatagramSocket receiver;
    ASSERT_TRUE (receiver.bindToPort (0, "127.0.0.1"));
    const auto port = (std::uint16_t) receiver.getBoundPort();

    const auto trigger = addTrigger (note, { { IDs::oscOutputId, 9 }, { IDs::oscOutputIndex, 3 }, { IDs::oscMessage, "/go" } });

    for (const auto& slot : { OscOutputSlot { "127.0.0.1", port, {}, 9, true },
                              OscOutputSlot { "127.0.0.1", port, {}, 8, false },
                              OscOutputSlot { {}, port, {}, 9, false } })
    {
        publishSlot (3, slot);
        EXPECT_TRUE (TriggerTestSend::sendOsc (trigger)) << "queued; the event thread checks the slot";
        ASSERT_TRUE (waitUntil ([&] { return ! eventThread->hasQueuedOscTestSends(); })) << "taken with this slot";
    }

    publishSlot (3, { "127.0.0.1", port, {}, 9, false });

    for (const auto* text : { "/a#b", "no/slash", "/tab\there", "/", "" })
    {
        auto bad = addTrigger (note, { { IDs::oscOutputId, 9 }, { IDs::oscOutputIndex, 3 }, { IDs::oscMessage, text } });
        EXPECT_FALSE (TriggerTestSend::sendOsc (bad)) << text;
    }

    // A name that would make the address unusable after filling.
    auto filled = addTrigger (note, { { IDs::oscOutputId, 9 }, { IDs::oscOutputIndex, 3 }, { IDs::oscMessage, "/x/$notename" } });
    note.setProperty (IDs::name, "a#b", nullptr);
    EXPECT_FALSE (TriggerTestSend::sendOsc (filled));

    auto none = addTrigger (note, { { IDs::oscOutputIndex, 3 }, { IDs::oscMessage, "/go" } });
    EXPECT_FALSE (TriggerTestSend::sendOsc (none)) << "no output chosen";

    // The thread is still sending: a message queued after all of these is the first
    // and only one to arrive, and the only one logged.
    auto alive = addTrigger (note, { { IDs::oscOutputId, 9 }, { IDs::oscOutputIndex, 3 }, { IDs::oscMessage, "/alive" } });
    ASSERT_TRUE (TriggerTestSend::sendOsc (alive));
    ASSERT_EQ (receiver.waitUntilReady (true, 10000), 1);
    char buffer[256];
    const int size = receiver.read (buffer, (int) sizeof (buffer), false);
    ASSERT_GE (size, 8);
    EXPECT_EQ (juce::String (buffer, 6), juce::String ("/alive")) << "nothing arrived before it";
    ASSERT_TRUE (waitUntil ([&] { return log.getNumWritten() >= 1; }));
    EXPECT_EQ (log.getNumWritten(), 1u);
    EXPECT_EQ (log.copyEntries()[0].oscAddress, "/alive");
}
