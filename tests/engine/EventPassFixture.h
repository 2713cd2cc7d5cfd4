#pragma once

#include "engine/DigitalCollectorThread.h"
#include "engine/LocateHandOver.h"
#include "engine/MidiOutputSet.h"
#include "preferences/OscOutputTable.h"
#include "support/FakeMidiDevices.h"
#include "support/OscTestReceiver.h"
#include "tracks/ItemLaneTestFixture.h"

#include <string>
#include <vector>

//==============================================================================
/** Everything the event thread's senders hand out, in order, as text:
    "midi Out 90 3c 7f", "/fx/start 1.50 name", "/cmd Go sequence ...". */
class SendRecorder final : public EventSendObserver
{
public:
    void midiSent (const juce::String& outputName, const juce::MidiMessage& message) override
    {
        auto line = "midi " + outputName;

        for (int i = 0; i < message.getRawDataSize(); ++i)
            line << " " << juce::String::toHexString ((int) message.getRawData()[i]).paddedLeft ('0', 2);

        sent.push_back (line.toStdString());
    }

    void oscSent (const OscOutputSlot&, const juce::OSCMessage& message, bool) override
    {
        auto line = message.getAddressPattern().toString();

        for (const auto& argument : message)
        {
            if (argument.isInt32())
                line << " " << argument.getInt32();
            else if (argument.isFloat32())
                line << " " << juce::String (argument.getFloat32(), 2);
            else if (argument.isString())
                line << " " << argument.getString();
        }

        sent.push_back (line.toStdString());
    }

    /** What was sent since the last call. */
    std::vector<std::string> take() { return std::exchange (sent, {}); }

    std::vector<std::string> sent;
};

using Sends = std::vector<std::string>;

//==============================================================================
/**
    The main timeline of the item fixture (note lane "Lead", trigger lane "FX";
    set 0 at 120 bpm: 480 ticks are 0.5 s) with its event thread built but not
    started: the test runs every pass itself, on a scripted millisecond clock and
    with the audio position it scripts, and records what the senders hand out.

    OSC slot 0 (id 0) and the grandMA slot 1 (id 7) lead to a receiver on
    127.0.0.1; the MIDI outputs are two in-process ports both called "Out".

    The passes run on the test thread, which so holds the MIDI lock after the
    first pass: MIDI outputs are changed only before it (or after a pass that gave
    the lock up), never while the test thread holds the lock.
*/
class EventPassTest : public ItemLaneTest
{
protected:
    EventPassTest() { runEventThread = false; }

    void SetUp() override
    {
        devices.addDevice ("id-out", "Out");
        devices.addDevice ("id-out-2", "Out"); // a second device of the same name
        ItemLaneTest::SetUp();

        auto outputs = root.getOrCreateChildWithName (IDs::settingsNode, nullptr)
                           .getOrCreateChildWithName (IDs::midiSettings, nullptr)
                           .getOrCreateChildWithName (IDs::midiOutputs, nullptr);
        for (auto id : { "id-out", "id-out-2" })
            outputs.appendChild (juce::ValueTree (IDs::midiOutput, { { IDs::name, "Out" }, { IDs::midijuceIdentifier, id } }),
                                 nullptr);

        OscOutputTable::Slots slots;

        for (int i : { 0, 1 })
        {
            slots[(size_t) i].host = "127.0.0.1";
            slots[(size_t) i].port = (std::uint16_t) receiver.getPort();
        }

        slots[1].outputId = 7;
        oscOutputTable.setMaOutput ({ 1, 7 });
        oscOutputTable.publish (slots);

        ev().setSendObserver (&recorder);
        settleAll();
        passAt (0.0); // takes the timeline's first locate (to 0), stopped
    }

    void TearDown() override
    {
        midiOutputsReconfiguring.store (false);
        ev().setSendObserver (nullptr);
        ItemLaneTest::TearDown();
        oscOutputTable.setMaOutput ({ -1, 0 });
        oscOutputTable.publish (OscOutputTable::Slots {});
    }

    DigitalCollectorThread& ev() { return timeline->getEventThread(); }

    /** Runs the timeline's and every lane's pending updates: lists, times, actions. */
    void settleAll()
    {
        for (int round = 0; round < 2; ++round)
        {
            timeline->publishTrackList();

            for (auto& lane : timeline->tracks)
                if (auto* l = dynamic_cast<ItemLaneTrack*> (lane.get()))
                    settle (*l);
        }
    }

    //==============================================================================
    // The scripted clock and audio position

    /** One pass `elapsedMs` after the previous one, the audio having reached `target`. */
    void passAt (double target, std::uint32_t elapsedMs = 1)
    {
        ev().target.targetPosition.store (target);
        clockMs += elapsedMs;
        ev().runPass (clockMs);
    }

    /** Plays at real time, one pass per millisecond, up to `to`. */
    void playTo (double to)
    {
        auto p = ev().target.targetPosition.load();

        while (p < to - 1.0e-9)
        {
            p = std::min (to, p + 0.001);
            passAt (p);
        }
    }

    /** A stopped block clears `moving`, as the audio callback does, then a pass. */
    void stopPass()
    {
        ev().target.moving.store (false);
        clockMs += 1;
        ev().runPass (clockMs);
    }

    /** A locate as the timeline hands it over. */
    void locate (double seconds, int set = 0)
    {
        LocateTargets targets;
        targets.eventThread = &ev().seek;
        handOverLocate (targets, seconds, set, clockMs);
    }

    //==============================================================================
    // Actions

    static juce::ValueTree oscAction (int moment, const juce::String& text, int conditions = 0, int slot = 0, int id = 0)
    {
        return juce::ValueTree (IDs::singleTrigger, { { IDs::triggerType, 2 }, { IDs::triggerMoment, moment },
                                                      { IDs::triggerConditions, conditions }, { IDs::oscMessage, text },
                                                      { IDs::oscOutputIndex, slot }, { IDs::oscOutputId, id } });
    }

    /** A MIDI action: values 0..127 as stored. */
    static juce::ValueTree midiAction (int moment, int type, int number, int startValue, int endValue = 0,
                                       int channel = 1, const juce::String& output = "Out", int conditions = 0)
    {
        return juce::ValueTree (IDs::singleTrigger, { { IDs::triggerType, 1 }, { IDs::triggerMoment, moment },
                                                      { IDs::triggerConditions, conditions },
                                                      { IDs::midiTriggerType, type }, { IDs::midiChannel, channel },
                                                      { IDs::midiTriggerProperty1, number },
                                                      { IDs::midiTriggerProperty2, startValue },
                                                      { IDs::midiTriggerEndValue, endValue }, { IDs::midiName, output } });
    }

    static juce::ValueTree specialAction (int moment, int type, int conditions = 0)
    {
        return juce::ValueTree (IDs::singleTrigger, { { IDs::triggerType, 3 }, { IDs::triggerMoment, moment },
                                                      { IDs::triggerConditions, conditions },
                                                      { IDs::specialTriggerType, type } });
    }

    static void addLaneAction (juce::ValueTree trackNode, const juce::ValueTree& action)
    {
        trackNode.getOrCreateChildWithName (IDs::triggersNode, nullptr).appendChild (action, nullptr);
    }

    static void addItemAction (juce::ValueTree itemNode, const juce::ValueTree& action)
    {
        itemNode.getOrCreateChildWithName (IDs::triggersNode, nullptr).appendChild (action, nullptr);
    }

    /** An item of 0.5 s steps (480 ticks) on a lane in set 0. */
    static juce::ValueTree addItemAt (juce::ValueTree trackNode, double startSeconds, double lengthSeconds,
                                      juce::NamedValueSet extra = {}, int set = 0)
    {
        const auto ticks = [] (double s) { return (int) std::lround (s * 960.0); };
        return addItemNode (trackNode, itemTypeOf (trackNode), set, ticks (startSeconds), ticks (lengthSeconds),
                            std::move (extra));
    }

    static int fadeTicks (double seconds) { return (int) std::lround (seconds * 960.0); }

    FakeMidiDevices devices;
    OscTestReceiver receiver;
    SendRecorder recorder;
    std::uint32_t clockMs = 100000;
};
