#include "triggers/MidiRemoteInput.h"

#include "process/MachineCommands.h"
#include "process/ProcessWideState.h"
#include "timeline/MainTimeline.h"
#include "timeline/TriggerLog.h"
#include "triggers/InProcessMidiInputPort.h"
#include "support/OfflineMidiTriggers.h"

#include <gtest/gtest.h>

//==============================================================================
/** The MIDI remote input fed through in-process ports, drained by hand; offline input
    triggers on with a MIDI phonic mode, stopped, the playhead at 2.5 s in set 3. */
class MidiRemoteInputTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        armOfflineMidiTriggers (log);
        playedSetIndex = 3;
        playhead = 2.5;
        input.setPlayheadSource (&playhead);
    }

    void TearDown() override
    {
        midiInputTriggerRegistry.clear();
        midiLearnCallback.reset();
        inputTriggerModes = {};
        playedSetIndex = 0;
        globalTriggerLog.store (nullptr);
    }

    /** Registers a callback that appends `label` and the note's channel to `calls`. */
    juce::uint64 registerLabel (const MidiInputTriggerKey& key, const juce::String& label)
    {
        const auto id = nextMidiInputTriggerId();
        registerMidiInputTrigger (key, id, [this, label] (const MidiInputEvent& e)
        {
            calls.add (label + ":" + juce::String (e.message.getChannel()));
            lastEvent = e;
        });
        return id;
    }

    std::vector<MessageData> drain()
    {
        const auto before = log.getNumWritten();
        input.drainQueue();
        auto entries = log.copyEntries();
        entries.erase (entries.begin(), entries.end() - (std::ptrdiff_t) (log.getNumWritten() - before));
        return entries;
    }

    TriggerLog log;
    std::atomic<double> playhead { 0.0 };
    MidiRemoteInput input;
    InProcessMidiInputPort keyboard { "Keyboard", input }, pads { "Pads", input };
    juce::StringArray calls;
    MidiInputEvent lastEvent;
};

TEST_F (MidiRemoteInputTest, OnlyNotesGoOnAndEveryNoteIsLogged)
{
    registerLabel ({ {}, 0, 60 }, "any");

    keyboard.send (juce::MidiMessage::controllerEvent (1, 7, 100));
    keyboard.send (juce::MidiMessage::programChange (1, 4));
    keyboard.send (juce::MidiMessage::noteOn (2, 60, (juce::uint8) 0));
    keyboard.send (juce::MidiMessage::noteOff (2, 61));

    const auto entries = drain();
    ASSERT_EQ (entries.size(), 2u);
    EXPECT_EQ (calls.joinIntoString (","), "any:2");
    EXPECT_TRUE (lastEvent.message.isNoteOn (true));
    EXPECT_EQ (lastEvent.message.getVelocity(), 0);

    EXPECT_TRUE (entries[0].handled);
    EXPECT_TRUE (entries[0].isInput);
    EXPECT_EQ (entries[0].source, "Keyboard");
    EXPECT_EQ (entries[0].midiMessage->getRawData()[0], 0x91);
    EXPECT_FALSE (entries[1].handled);   // nobody registered note 61

    // The record carries the context of its arrival.
    EXPECT_EQ (lastEvent.deviceName, "Keyboard");
    EXPECT_EQ (lastEvent.transportState, 1);
    EXPECT_DOUBLE_EQ (lastEvent.positionSeconds, 2.5);
    EXPECT_EQ (lastEvent.playedSetIndex, 3);
    EXPECT_LE (std::abs (lastEvent.receivedMs - juce::Time::currentTimeMillis()), 5000);
}

// A device streaming clock, controllers and sysex between two drains leaves nothing
// in the queue but its notes, and a flood of notes stops at the cap: the queue's
// memory is bounded whatever a device sends.
TEST_F (MidiRemoteInputTest, OnlyNotesAreQueuedAndTheQueueIsCapped)
{
    registerLabel ({ {}, 0, 60 }, "any");
    const juce::uint8 sysex[] = { 0x7d, 1, 2, 3, 4, 5, 6, 7 };

    for (int n = 0; n < 5000; ++n)
    {
        keyboard.send (juce::MidiMessage::midiClock());
        keyboard.send (juce::MidiMessage::controllerEvent (1, 7, n % 128));
        keyboard.send (juce::MidiMessage::createSysExMessage (sysex, (int) sizeof (sysex)));
    }

    keyboard.send (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100));
    EXPECT_EQ (input.getNumQueued(), 1u);
    EXPECT_EQ (drain().size(), 1u);
    EXPECT_EQ (calls.joinIntoString (","), "any:1");

    for (std::size_t n = 0; n < 3 * MidiRemoteInput::maxQueuedMessages; ++n)
        pads.send (juce::MidiMessage::noteOn (1, 61, (juce::uint8) 100));

    EXPECT_EQ (input.getNumQueued(), MidiRemoteInput::maxQueuedMessages);
    const auto logged = log.getNumWritten();
    input.drainQueue();
    EXPECT_EQ (log.getNumWritten() - logged, MidiRemoteInput::maxQueuedMessages);
    EXPECT_EQ (input.getNumQueued(), 0u);

    // The drain empties it for what comes next.
    keyboard.send (juce::MidiMessage::noteOff (1, 60));
    EXPECT_EQ (drain().size(), 1u);
    EXPECT_EQ (calls.joinIntoString (","), "any:1,any:1");
}

TEST_F (MidiRemoteInputTest, EveryMatchingKeyFiresMostSpecificFirst)
{
    registerLabel ({ {}, 0, 60 }, "any");
    registerLabel ({ {}, 5, 60 }, "anyDevice");
    registerLabel ({ "Keyboard", 0, 60 }, "anyChannel");
    registerLabel ({ "Keyboard", 5, 60 }, "exact");
    registerLabel ({ "keyboard", 5, 60 }, "otherCase");

    keyboard.send (juce::MidiMessage::noteOn (5, 60, (juce::uint8) 100));
    pads.send (juce::MidiMessage::noteOn (9, 60, (juce::uint8) 100));
    drain();

    EXPECT_EQ (calls.joinIntoString (","), "exact:5,anyDevice:5,anyChannel:5,any:5,any:9");
}

TEST_F (MidiRemoteInputTest, TracksOnOneKeyAreCalledInOrderAndLeaveOneByOne)
{
    const MidiInputTriggerKey key { "Pads", 10, 36 };
    const auto first = registerLabel (key, "first");
    registerLabel (key, "second");

    pads.send (juce::MidiMessage::noteOn (10, 36, (juce::uint8) 90));
    drain();
    EXPECT_EQ (calls.joinIntoString (","), "first:10,second:10");

    unregisterMidiInputTrigger (key, first);
    calls.clear();
    pads.send (juce::MidiMessage::noteOn (10, 36, (juce::uint8) 90));
    drain();
    EXPECT_EQ (calls.joinIntoString (","), "second:10");

    unregisterMidiInputTrigger (key, findMidiInputTrigger (key)->front().id);
    EXPECT_EQ (findMidiInputTrigger (key), nullptr);
    EXPECT_TRUE (midiInputTriggerRegistry.empty());
    unregisterMidiInputTrigger (key, 12345); // a key that is gone changes nothing
}

TEST_F (MidiRemoteInputTest, TheGateIsReadAtDrainTime)
{
    registerLabel ({ {}, 0, 60 }, "any");

    struct Case { int stateAtDrain; bool online, offline; int onlinePhonic, offlinePhonic; bool handled; };
    const Case cases[] = {
        { 1, false, true, 1, 1, true },
        { 1, false, false, 1, 1, false },   // offline input triggers off
        { 1, false, true, 1, 0, false },    // offline phonic mode Off
        { 0, true, false, 2, 0, true },     // queued while stopped, drained while playing
        { 0, false, true, 2, 1, false },
        { 2, true, true, 1, 1, false },     // neither playing nor stopped
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.stateAtDrain) + (c.online ? " online" : "") + (c.offline ? " offline" : ""));
        calls.clear();
        transportState = 1;
        keyboard.send (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100));

        transportState = c.stateAtDrain;
        inputTriggerModes.onlineEnabled = c.online;
        inputTriggerModes.offlineEnabled = c.offline;
        inputTriggerModes.midiOnline.phonicMode = c.onlinePhonic;
        inputTriggerModes.midiOffline.phonicMode = c.offlinePhonic;

        const auto entries = drain();
        ASSERT_EQ (entries.size(), 1u);
        EXPECT_EQ (entries[0].handled, c.handled);
        EXPECT_EQ (calls.size(), c.handled ? 1 : 0);
    }

    transportState = 1;
}

TEST_F (MidiRemoteInputTest, LearningTakesEveryNoteInsteadOfTheTriggers)
{
    registerLabel ({ {}, 0, 60 }, "any");
    juce::StringArray learned;
    auto learn = std::make_shared<MidiLearnCallback> ([&learned] (juce::MidiMessage& m, juce::String device)
    {
        learned.add (device + ":" + juce::String (m.getNoteNumber()) + (m.isNoteOn() ? " on" : " off"));
    });
    midiLearnCallback = learn;

    inputTriggerModes = {}; // learning does not depend on the gate
    keyboard.send (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100));
    pads.send (juce::MidiMessage::noteOff (3, 62));
    auto entries = drain();

    EXPECT_EQ (learned.joinIntoString (","), "Keyboard:60 on,Pads:62 off");
    EXPECT_TRUE (calls.isEmpty());
    ASSERT_EQ (entries.size(), 2u);
    EXPECT_TRUE (entries[0].handled && entries[1].handled);

    // Once the editor lets go of its callback, the triggers take the notes again.
    learn.reset();
    inputTriggerModes.offlineEnabled = true;
    inputTriggerModes.midiOffline = { 1, 0 };
    keyboard.send (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100));
    drain();
    EXPECT_EQ (calls.joinIntoString (","), "any:1");
}

TEST_F (MidiRemoteInputTest, ACallbackReRegisteringDuringADrainChangesOnlyLaterDrains)
{
    const MidiInputTriggerKey key { {}, 0, 60 };
    int firstCalls = 0, laterCalls = 0;
    juce::uint64 firstId = nextMidiInputTriggerId();

    // As a track does when its node changes: drop its registration and register anew,
    // here also under a key the drain looks up later for the same note.
    registerMidiInputTrigger (key, firstId, [&] (const MidiInputEvent&)
    {
        ++firstCalls;
        unregisterMidiInputTrigger (key, firstId);

        for (int n = 0; n < 64; ++n) // enough to make the list reallocate
            registerMidiInputTrigger (key, nextMidiInputTriggerId(), [&] (const MidiInputEvent&) { ++laterCalls; });
    });
    registerLabel (key, "second");

    keyboard.send (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100));
    drain();
    EXPECT_EQ (firstCalls, 1);
    EXPECT_EQ (calls.joinIntoString (","), "second:1"); // the walk went on over its copy
    EXPECT_EQ (laterCalls, 0);

    keyboard.send (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100));
    drain();
    EXPECT_EQ (firstCalls, 1);
    EXPECT_EQ (laterCalls, 64);
}

TEST_F (MidiRemoteInputTest, TheMessageLoopDrainsWhatTheInputsQueued)
{
    registerLabel ({ {}, 0, 60 }, "any");
    keyboard.send (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100));

    const auto deadline = juce::Time::getMillisecondCounter() + 5000;
    while (calls.isEmpty() && juce::Time::getMillisecondCounter() < deadline)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);

    EXPECT_EQ (calls.joinIntoString (","), "any:1");
}

// The machine's notes for "Take over" and "Hand over" run them on their note on, are
// the commands' own (no input trigger of the same note fires) and act also while the
// input triggers' gate is closed.
TEST_F (MidiRemoteInputTest, TheMachinesTakeoverAndHandOverNotesRunTheirCommands)
{
    registerLabel ({ {}, 0, 60 }, "lane");
    juce::StringArray commands;
    MachineCommands::set ({ [&] { commands.add ("take over"); return true; }, [&] { commands.add ("hand over"); return true; },
                            { 16, 60 }, { 0, 61 } });

    struct Case
    {
        const char* name;
        juce::MidiMessage message;
        bool gateOpen;
        const char* command;
        const char* laneCall;
        bool handled;
    } cases[] {
        { "take over on its channel", juce::MidiMessage::noteOn (16, 60, (juce::uint8) 100), true, "take over", "", true },
        { "its note off runs nothing", juce::MidiMessage::noteOff (16, 60), true, "", "", true },
        { "the same note on another channel is the lane's", juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), true, "", "lane:1", true },
        { "hand over on any channel", juce::MidiMessage::noteOn (3, 61, (juce::uint8) 1), true, "hand over", "", true },
        { "with the gate closed", juce::MidiMessage::noteOn (16, 60, (juce::uint8) 100), false, "take over", "", true },
        { "another note with the gate closed", juce::MidiMessage::noteOn (1, 62, (juce::uint8) 100), false, "", "", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        commands.clear();
        calls.clear();
        inputTriggerModes.offlineEnabled = c.gateOpen;
        keyboard.send (c.message);
        const auto entries = drain();
        ASSERT_EQ (entries.size(), 1u);
        EXPECT_EQ (entries[0].handled, c.handled);
        EXPECT_EQ (commands.joinIntoString (","), c.command);
        EXPECT_EQ (calls.joinIntoString (","), c.laneCall);
    }

    MachineCommands::set ({});
}
