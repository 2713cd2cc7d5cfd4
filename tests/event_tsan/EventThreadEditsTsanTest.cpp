// The real event thread plays the note and trigger lanes of a main timeline while
// the message thread edits everything it reads: items added, removed, moved in
// time, between sets and between lanes, notes renamed, actions of lanes and notes changed, the
// console target switched, the OSC output table republished and MIDI outputs
// opened and closed. A stand-in for the audio callback advances the position and
// locates back to the start. ThreadSanitizer must report nothing.

#include "engine/LocateHandOver.h"
#include "engine/MidiOutputSet.h"
#include "preferences/OscOutputTable.h"
#include "support/FakeMidiDevices.h"
#include "support/OscTestReceiver.h"
#include "support/TestSupport.h"
#include "timeline/TriggerLog.h"
#include "tracks/ItemLaneTestFixture.h"

#include <atomic>
#include <random>
#include <thread>

// JUCE's timer thread (the main timeline runs timers) is deleted at shutdown after
// a join ThreadSanitizer cannot see, JUCE being uninstrumented: not ours to judge.
extern "C" const char* __tsan_default_suppressions()
{
    return "race:juce::Timer::TimerThread::~TimerThread\n";
}

namespace
{
juce::ValueTree action (int type, int moment, juce::NamedValueSet more)
{
    juce::ValueTree a (IDs::singleTrigger, { { IDs::triggerType, type }, { IDs::triggerMoment, moment } });

    for (const auto& p : more)
        a.setProperty (p.name, p.value, nullptr);

    return a;
}

juce::ValueTree someAction (std::mt19937& random)
{
    const int moment = 1 + (int) (random() % 8);

    switch (random() % 3)
    {
        case 0:  return action (2, moment, { { IDs::oscMessage, "/x/$notename, f, $fadein, s,$setname" } });
        case 1:  return action (1, moment, { { IDs::midiTriggerType, 4 }, { IDs::midiChannel, 1 }, { IDs::midiTriggerProperty1, 7 },
                                             { IDs::midiTriggerProperty2, 100 }, { IDs::midiTriggerEndValue, 0 },
                                             { IDs::midiName, "Out" } });
        default: return action (3, moment, { { IDs::specialTriggerType, 1 + (int) (random() % 2) } });
    }
}

class EventThreadEditsTsan : public ItemLaneTest
{
protected:
    void SetUp() override
    {
        devices.addDevice ("id-out", "Out");
        ItemLaneTest::SetUp();
    }

    void TearDown() override
    {
        ItemLaneTest::TearDown();
        oscOutputTable.setMaOutput ({ -1, 0 });
        oscOutputTable.publish (OscOutputTable::Slots {});
    }

    FakeMidiDevices devices;
};
} // namespace

TEST_F (EventThreadEditsTsan, PlayingEventThreadWhileTheMessageThreadEditsEverything)
{
    std::mt19937 random (1234);
    OscTestReceiver receiver;
    auto& eventThread = timeline->getEventThread();

    auto outputs = root.getOrCreateChildWithName (IDs::settingsNode, nullptr)
                       .getOrCreateChildWithName (IDs::midiSettings, nullptr)
                       .getOrCreateChildWithName (IDs::midiOutputs, nullptr);

    auto secondTriggerTrack = addTrackNode (IDs::triggerTrackNode, "FX 2");

    for (auto lane : { noteTrack, triggerTrack, secondTriggerTrack })
    {
        lane.setProperty (IDs::trackIsMa3, true, nullptr);

        for (int i = 0; i < 6; ++i)
            lane.getChildWithName (IDs::triggersNode).appendChild (someAction (random), nullptr);
    }

    // The audio callback's stand-in: real time, back to the start every 4 s.
    std::atomic<bool> stop { false };
    std::thread audio ([&]
    {
        LocateTargets locate;
        locate.eventThread = &eventThread.seek;
        double position = 0.0;

        while (! stop.load())
        {
            position += 0.002;

            if (position > 4.0)
            {
                position = 0.0;
                handOverLocate (locate, 0.0, 0, juce::Time::getMillisecondCounter());
            }

            eventThread.target.targetPosition.store (position);
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
    });

    std::vector<juce::ValueTree> items;

    for (int round = 0; round < 600; ++round)
    {
        auto lane = (random() % 2) == 0 ? noteTrack : triggerTrack;

        switch (random() % 9)
        {
            case 0:
            case 1:
            {
                const int start = (int) (random() % 3840);
                auto item = addItemNode (lane, itemTypeOf (lane), 0, start, 48 + (int) (random() % 480),
                                         { { IDs::fadeIn, (int) (random() % 40) }, { IDs::name, "n" + juce::String (round) } });
                if (lane == noteTrack)
                    item.getOrCreateChildWithName (IDs::triggersNode, nullptr).appendChild (someAction (random), nullptr);
                items.push_back (item);
                break;
            }

            case 2: // removed
                if (! items.empty())
                {
                    auto item = items[random() % items.size()];
                    item.getParent().removeChild (item, &undo);
                }
                break;

            case 3: // moved in time, renamed
                if (! items.empty())
                {
                    auto item = items[random() % items.size()];
                    item.setProperty (IDs::startTicks, (int) (random() % 3840), &undo);
                    item.setProperty (IDs::name, "renamed " + juce::String (round), &undo);
                }
                break;

            case 4: // to the other set, or to the other trigger lane
                if (! items.empty())
                {
                    auto item = items[random() % items.size()];
                    auto parent = item.getParent();
                    auto track = getParentTrackNode (item);

                    if (! parent.isValid() || ! track.isValid())
                        break;

                    parent.removeChild (item, &undo);

                    if (item.hasType (IDs::triggerNodeType) && (random() % 2) == 0)
                        contentSetOf (track == triggerTrack ? secondTriggerTrack : triggerTrack, 0).appendChild (item, &undo);
                    else
                        contentSetOf (track, (int) (parent[IDs::setIndex]) == 0 ? 1 : 0).appendChild (item, &undo);
                }
                break;

            case 5: // actions edited
            {
                auto triggers = lane.getChildWithName (IDs::triggersNode);

                if (triggers.getNumChildren() > 3)
                    triggers.removeChild ((int) (random() % (unsigned) triggers.getNumChildren()), &undo);

                triggers.appendChild (someAction (random), &undo);
                lane.getChildWithName (IDs::ma3Node).setProperty (IDs::actionType, (random() % 2) ? 21 : 13, &undo);
                break;
            }

            case 6: // the OSC outputs
            {
                OscOutputTable::Slots slots;
                slots[0].host = "127.0.0.1";
                slots[0].port = (std::uint16_t) receiver.getPort();
                slots[0].prefix = (round % 2) ? juce::String ("/p") : juce::String();
                slots[0].blocked = (random() % 4) == 0;
                slots[1] = slots[0];
                slots[1].outputId = 5;
                oscOutputTable.setMaOutput ({ 1, 5 });
                oscOutputTable.publish (slots);
                break;
            }

            case 7: // the MIDI outputs
                if (outputs.getNumChildren() == 0)
                    outputs.appendChild (juce::ValueTree (IDs::midiOutput, { { IDs::name, "Out" }, { IDs::midijuceIdentifier, "id-out" } }),
                                         nullptr);
                else
                    outputs.removeChild (0, nullptr);
                break;

            default: // undo and redo
                if (random() % 2)
                    undo.undo();
                else
                    undo.redo();
                break;
        }

        undo.beginNewTransaction();

        // Lists, records and names are published and released in the updates.
        testing_support::runMessageLoopUntil ([] { return false; }, 2);

        while (receiver.receive (0).has_value()) {}
    }

    stop.store (true);
    audio.join();

    EXPECT_GT (eventThread.getPassCount(), 100u);
    EXPECT_GT (timeline->getTriggerLog().getNumWritten(), 0u) << "the passes fired something";
}
