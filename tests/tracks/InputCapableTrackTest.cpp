/*
 * Covers how a lane turns MIDI notes and key presses into recorded items. A small lane class
 * writes the items, while handleInputEvent decides from phonic and press mode whether an event
 * starts one, ends one or does nothing. Setting a trigger property makes the lane's listener enter
 * it in the MIDI registry or the key slot table, where input then finds it. Those tables, the
 * modes and the transport state are shared between tests, so lanes leave the tables when destroyed
 * and the tests that set modes reset them at the end.
 */
#include "tracks/TrackTestFixture.h"

#include "process/ProcessWideState.h"

#include "tracks/InputCapableTrack.h"

#include <limits>

namespace
{
/** A trigger lane that records items the way the content lanes do. */
class RecordingTrack final : public TimelineTrack,
                             public InputCapableTrack,
                             public juce::ValueTree::Listener
{
public:
    // The inputTriggers child is created without the undo manager, so undoing later edits does not
    // remove the node the base class works on.
    RecordingTrack (Timeline* owner, juce::ValueTree node, juce::UndoManager* um)
        : TimelineTrack (owner, node, um),
          InputCapableTrack (node.getOrCreateChildWithName (IDs::inputTriggers, nullptr))
    {
        trackType = TrackType::trigger;
        trackNode.addListener (this);

        // The list stores a raw pointer, so the destructor has to take it out again.
        if (auto* mainTimeline = getMainTimeline())
            mainTimeline->triggerTracks.push_back (this);
    }

    ~RecordingTrack() override
    {
        // Done first, so that no tree callback arrives while the lane is being taken apart.
        trackNode.removeListener (this);

        if (auto* mainTimeline = getMainTimeline())
            std::erase (mainTimeline->triggerTracks, this);
    }

    void inputPressed (int ticks, int setIndex, bool fixedLength) override
    {
        // Closes an item still open, so a lane records one at a time; otherwise recordingItem
        // would be overwritten and the earlier item would stay at length 0. With an item open
        // since 500, a fixed press at 800 first gives that one length 300.
        inputReleased (ticks);

        auto set = contentSetOf (trackNode, setIndex, getProjectUndoManager());
        // A fixed press knows its length at once. Otherwise the length is 0, which marks an item
        // still being recorded, until the release fills it in.
        juce::ValueTree item (IDs::triggerNodeType, { { IDs::startTicks, ticks },
                                                      { IDs::durationTick, fixedLength ? getDefaultContentDuration (trackType, ticks) : 0 } });
        set.appendChild (item, getProjectUndoManager());

        // The handle shares the node just appended, so the length written on release lands in the
        // set. A fixed item is not kept here, so a later release leaves it alone.
        if (! fixedLength)
            recordingItem = item;
    }

    void inputReleased (int ticks) override
    {
        // inputPressed calls this on each press, so having nothing open is a normal case.
        if (! isRecording())
            return;

        const int start = (int) recordingItem[IDs::startTicks];
        // At least 40 ticks: a release at 600 after a start at 100 gives 500, but one at 110 gives
        // 40 instead of 10. The floor also covers a release that lies before the start.
        recordingItem.setProperty (IDs::durationTick, juce::jmax (40, ticks - start), getProjectUndoManager());
        recordingItem = {};
    }

    juce::ValueTree& getTrackState() override { return trackNode; }

    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override
    {
        // A listener on the track node also hears of changes in its descendants, so the type of
        // the changed node tells which trigger to update.
        if (tree.hasType (IDs::midiInputTrigger))
            updateMidiInputTrigger();
        else if (tree.hasType (IDs::keyInputTrigger))
            updateKeyTrigger();

        handleTrackPropertyChange (tree, property);
    }

    /** {start, length} of every item of a set. */
    std::vector<std::pair<int, int>> items (int setIndex) const
    {
        // Items come in tree order, which is the order they were recorded in, not sorted by start.
        std::vector<std::pair<int, int>> result;

        for (const auto& set : contentSetsNode)
            if ((int) set[IDs::setIndex] == setIndex)
                for (const auto& item : set)
                    result.emplace_back ((int) item[IDs::startTicks], (int) item[IDs::durationTick]);

        return result;
    }
};

using Items = std::vector<std::pair<int, int>>;

// Phonic mode 0 switches the input off, so these two start at 1, while press modes start at 0.
constexpr int poly = 1, mono = 2;
constexpr int fixed = 0, toggle = 1, hold = 2;
} // namespace

class InputCapableTrackTest : public TrackTest
{
protected:
    // Builds the timeline on first use, so a test can still add nodes to timelineNode before its
    // first lane. The caller owns the lane; as a test's local it is destroyed before the fixture
    // and its timeline.
    std::unique_ptr<RecordingTrack> makeTrack (const juce::String& name)
    {
        if (timeline == nullptr)
            buildTimeline();

        // The timeline builds no lane of its own for the node: this test lane is its only one.
        juce::ValueTree node (IDs::triggerTrackNode, { { IDs::name, name }, { IDs::suppressCreation, true } });
        regular().appendChild (node, nullptr);
        return std::make_unique<RecordingTrack> (timeline.get(), node, &undo);
    }

    // Takes item numbers as stored, not MIDI values: channel item 3 is registered as 2 and note
    // item 62 as 60. The lane's listener runs for each property that changes, so the lane can pass
    // through in-between keys before the final one.
    static void setMidiTrigger (RecordingTrack& t, const juce::String& device, int channelItem, int noteItem)
    {
        auto node = t.inputTriggersNode.getOrCreateChildWithName (IDs::midiInputTrigger, nullptr);
        node.setProperty (IDs::midiInputTriggerDevice, device, nullptr);
        node.setProperty (IDs::midiInputTriggerChannel, channelItem, nullptr);
        node.setProperty (IDs::midiInputTriggerNote, noteItem, nullptr);
    }

    // The lane reacts inside setProperty and may write another number back, so the outcome has to
    // be read with keyOf.
    static void setKey (RecordingTrack& t, int number)
    {
        t.inputTriggersNode.getOrCreateChildWithName (IDs::keyInputTrigger, nullptr)
            .setProperty (IDs::keyTriggerNumber, number, nullptr);
    }

    static int keyOf (RecordingTrack& t)
    {
        return (int) t.inputTriggersNode.getChildWithName (IDs::keyInputTrigger)[IDs::keyTriggerNumber];
    }

    static size_t callbacksUnder (const MidiInputTriggerKey& key)
    {
        // Uses find because operator[] would add an empty entry just by looking.
        auto entry = midiInputTriggerRegistry.find (key);
        return entry == midiInputTriggerRegistry.end() ? 0 : entry->second.size();
    }
};

//==============================================================================
TEST_F (InputCapableTrackTest, MidiTriggerRegistrationFollowsTheNode)
{
    auto a = makeTrack ("a");
    EXPECT_EQ (a->registrationId, 0u) << "no midiInputTrigger node: no registration";

    setMidiTrigger (*a, "All inputs", 1, 62);
    EXPECT_EQ (a->registrationKey, (MidiInputTriggerKey { {}, 0, 60 }));
    EXPECT_EQ (callbacksUnder ({ {}, 0, 60 }), 1u);

    const auto firstId = a->registrationId;
    setMidiTrigger (*a, "Pad", 3, 62);
    EXPECT_NE (a->registrationId, firstId);
    EXPECT_EQ (callbacksUnder ({ {}, 0, 60 }), 0u) << "the old registration is gone with its key";
    EXPECT_EQ (callbacksUnder ({ "Pad", 2, 60 }), 1u);

    auto b = makeTrack ("b");
    setMidiTrigger (*b, "Pad", 3, 62);
    EXPECT_EQ (callbacksUnder ({ "Pad", 2, 60 }), 2u) << "two tracks share a key";

    setMidiTrigger (*a, "Pad", 3, 1);
    EXPECT_EQ (a->registrationId, 0u) << "note item 1 means no MIDI trigger";
    EXPECT_EQ (callbacksUnder ({ "Pad", 2, 60 }), 1u);

    b.reset();
    EXPECT_EQ (callbacksUnder ({ "Pad", 2, 60 }), 0u) << "a destroyed track leaves the registry";
}

TEST_F (InputCapableTrackTest, KeySlotIsHeldByOneTrack)
{
    auto a = makeTrack ("a");
    auto b = makeTrack ("b");

    setKey (*a, 7);
    EXPECT_EQ (keyTriggerTracks[7], a.get());

    setKey (*b, 7);
    EXPECT_EQ (keyTriggerTracks[7], a.get());
    EXPECT_EQ (keyOf (*b), 255) << "refused: b's own (no) number is written back";

    // Now b holds slot 3, so its refused request for 7 falls back to 3 and not to 255, the number
    // for no key.
    setKey (*b, 3);
    setKey (*b, 7);
    EXPECT_EQ (keyOf (*b), 3);
    EXPECT_EQ (keyTriggerTracks[3], b.get());

    setKey (*a, 255);
    EXPECT_EQ (keyTriggerTracks[7], nullptr);
    setKey (*b, 7);
    EXPECT_EQ (keyTriggerTracks[7], b.get());
    EXPECT_EQ (keyTriggerTracks[3], nullptr) << "taking a new slot frees the old one";

    a.reset();
    EXPECT_EQ (keyTriggerTracks[7], b.get()) << "destroying another track leaves this slot alone";
    b.reset();
    EXPECT_EQ (keyTriggerTracks[7], nullptr);
}

TEST_F (InputCapableTrackTest, PressAndReleaseByMode)
{
    struct Event { bool press; int ticks; };
    struct Case
    {
        const char* what;
        int phonic, pressMode;
        std::vector<Event> events;
        Items expected;
    };

    // Expected pairs are start and length. Length 0 is an item left open, and 480 is the default
    // length a fixed press gets here.
    const Case cases[] {
        { "toggle poly: press, press", poly, toggle, { { true, 100 }, { true, 900 } }, { { 100, 800 } } },
        { "toggle ignores releases", poly, toggle, { { true, 100 }, { false, 300 } }, { { 100, 0 } } },
        { "hold: press, release", poly, hold, { { true, 100 }, { false, 600 } }, { { 100, 500 } } },
        { "hold: release without recording", poly, hold, { { false, 600 } }, {} },
        { "short items last at least 40 ticks", poly, hold, { { true, 100 }, { false, 110 } }, { { 100, 40 } } },
        { "fixed poly: two presses", poly, fixed, { { true, 0 }, { true, 100 } }, { { 0, 480 }, { 100, 480 } } },
        { "toggle mono: the second press only ends", mono, toggle, { { true, 0 }, { true, 300 } }, { { 0, 300 } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The previous case's lane has left triggerTracks by now, so the mono case meets no other
        // lane.
        auto track = makeTrack ("t");

        for (const auto& e : c.events)
            track->handleInputEvent (c.phonic, c.pressMode, e.press, e.ticks, 2);

        EXPECT_EQ (track->items (2), c.expected);
    }
}

TEST_F (InputCapableTrackTest, MonoPressEndsOtherTracksAndFixedPressClosesOwnOpenItem)
{
    auto a = makeTrack ("a");
    auto b = makeTrack ("b");

    // The first item stays open from 100 until the mono press on the other lane at 500, which
    // closes it with length 400 and then starts that lane's own item.
    a->handleInputEvent (poly, toggle, true, 100, 0);
    b->handleInputEvent (mono, toggle, true, 500, 0);
    EXPECT_EQ (a->items (0), (Items { { 100, 400 } }));
    EXPECT_TRUE (b->isRecording());

    b->handleInputEvent (poly, fixed, true, 800, 0);
    EXPECT_EQ (b->items (0), (Items { { 500, 300 }, { 800, 480 } }));
    EXPECT_FALSE (b->isRecording());

    // An item taken away (by undo, for instance) no longer counts as being recorded.
    a->handleInputEvent (poly, hold, true, 1000, 0);
    // This handle keeps the node alive after its removal, so the test can see that the release at
    // 1200 wrote no length into it.
    auto open = a->recordingItem;
    open.getParent().removeChild (open, nullptr);
    EXPECT_FALSE (a->isRecording());
    a->handleInputEvent (poly, hold, false, 1200, 0);
    EXPECT_FALSE (open.hasProperty (IDs::durationTick) && (int) open[IDs::durationTick] != 0);
}

TEST_F (InputCapableTrackTest, MidiMessagesRecordByTheModesOfTheTransportState)
{
    // Has to come before makeTrack, which builds the timeline from these nodes.
    timelineNode.getChildWithName (IDs::specialTracksNode).appendChild (juce::ValueTree (IDs::tempoTrackNode), nullptr);
    auto track = makeTrack ("m");
    setMidiTrigger (*track, "All inputs", 1, 62);
    ASSERT_NE (timeline->bpmTrack, nullptr);

    inputTriggerModes = {};
    // The pairs are phonic mode and press mode. State 1 uses the offline pair and state 0 the
    // online one; their press modes differ.
    inputTriggerModes.offlineEnabled = true;
    inputTriggerModes.midiOffline = { poly, hold };
    inputTriggerModes.midiOnline = { poly, fixed };
    transportState = 1;

    // Calls the registered callbacks directly, in place of a MIDI device. The stamp carries the
    // position, so the item is placed by the message's time and not by when the callback runs.
    const auto send = [&] (juce::MidiMessage message, double seconds)
    {
        MidiInputEvent stamp;
        stamp.message = message;
        stamp.positionSeconds = seconds;
        stamp.playedSetIndex = 0;

        for (auto& registration : midiInputTriggerRegistry.at ({ {}, 0, 60 }))
            registration.callback (stamp);
    };

    const int oneSecond = currentSecondsToTicks (0, 1.0);
    ASSERT_GT (oneSecond, 0);

    send (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 1.0);
    send (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 0), 2.0); // velocity 0: a release
    EXPECT_EQ (track->items (0), (Items { { oneSecond, currentSecondsToTicks (0, 2.0) - oneSecond } }));

    // Playing, but online input triggers are off: ignored.
    transportState = 0;
    send (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 3.0);
    EXPECT_EQ (track->items (0).size(), 1u);

    inputTriggerModes.onlineEnabled = true;
    // The online press mode is fixed, so this press alone adds a complete item.
    send (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 3.0);
    EXPECT_EQ (track->items (0).size(), 2u);

    inputTriggerModes = {};
    transportState = 1;
}

TEST_F (InputCapableTrackTest, ConsoleTargetIsPublishedForTheEventThread)
{
    auto track = makeTrack ("Chorus lights");
    EXPECT_EQ (track->takeMa3Trigger(), nullptr);
    // Taking starts a read and dropping ends it, even when there was no target to take.
    track->dropMa3Trigger();

    juce::ValueTree ma3 (IDs::ma3Node, { { IDs::datapool, "Default" }, { IDs::sequence, "Seq 5" },
                                         { IDs::actionType, 0x102 }, { IDs::trackNameAsSequence, 0 } });
    track->updateMa3Trigger (ma3);

    const auto* target = track->takeMa3Trigger();
    ASSERT_NE (target, nullptr);
    EXPECT_EQ (target->datapool, "Default");
    EXPECT_EQ (target->sequence, "Seq 5");
    EXPECT_EQ (target->actionType, 2) << "low 8 bits";

    // Replaced while the event thread reads: the old target stays whole until it leaves.
    ma3.setProperty (IDs::trackNameAsSequence, 1, nullptr);
    // The first target has been taken but not dropped, so it has to outlive its replacement.
    // releaseRetiredMa3Trigger returns true while it waits and false after the drop, from when the
    // old pointer must not be used; the next take fetches the new target.
    track->updateMa3Trigger (ma3);
    EXPECT_EQ (target->sequence, "Seq 5");
    EXPECT_TRUE (track->releaseRetiredMa3Trigger());
    track->dropMa3Trigger();
    EXPECT_FALSE (track->releaseRetiredMa3Trigger());

    target = track->takeMa3Trigger();
    EXPECT_EQ (target->sequence, "Chorus lights");
    track->dropMa3Trigger();

    track->updateMa3Trigger ({});
    EXPECT_EQ (track->takeMa3Trigger(), nullptr);
    track->dropMa3Trigger();
}

TEST_F (InputCapableTrackTest, KeyPressesReachTheLaneHoldingTheKey)
{
    using KP = juce::KeyPress;
    const juce::ModifierKeys command { juce::ModifierKeys::commandModifier };
    const juce::ModifierKeys alt { juce::ModifierKeys::altModifier };

    struct Case { KP key; int number; };
    // Plain keys count from '0': '3' is 51 - 48 = 3 and ':' is 58 - 48 = 10. Command adds 32,
    // giving 35, and alt adds 64, giving 67. Both together, or a key such as 'a', give -1.
    for (const auto& c : { Case { KP ('3'), 3 }, Case { KP (':'), 10 }, Case { KP (KP::numberPad7), 7 },
                           Case { KP ('3', command, 0), 35 }, Case { KP ('3', alt, 0), 67 },
                           Case { KP ('3', command.withFlags (juce::ModifierKeys::altModifier), 0), -1 },
                           Case { KP ('a'), -1 } })
        EXPECT_EQ (MainTimeline::keyTriggerNumberOf (c.key), c.number) << c.key.getTextDescription();

    auto track = makeTrack ("keys");
    setKey (*track, 35);

    inputTriggerModes = {};
    inputTriggerModes.offlineEnabled = true;
    inputTriggerModes.keyboardOffline = { poly, toggle };
    transportState = 1;

    // Two seconds between presses: none of them is an auto-repeat.
    juce::uint32 now = 0;
    timeline->millisecondClock = [&now] { return now += 2000; };

    // The result tells whether the key was used. In toggle mode the first press opens the item and
    // the second closes it, leaving one.
    EXPECT_TRUE (timeline->keyPressed (KP ('3', command, 0), timeline.get()));
    EXPECT_TRUE (track->isRecording());
    EXPECT_TRUE (timeline->keyPressed (KP ('3', command, 0), timeline.get()));
    EXPECT_FALSE (track->isRecording());
    EXPECT_EQ (track->items (0).size(), 1u);

    EXPECT_FALSE (timeline->keyPressed (KP ('4'), timeline.get())) << "no lane holds key 4";

    // The lane still holds its key, but with the mode off the press is passed on unused and the
    // item count stays at 1.
    inputTriggerModes.keyboardOffline.phonicMode = 0; // "Off"
    EXPECT_FALSE (timeline->keyPressed (KP ('3', command, 0), timeline.get()));
    EXPECT_EQ (track->items (0).size(), 1u);

    inputTriggerModes = {};
}

TEST_F (InputCapableTrackTest, DamagedTriggerNumbersMatchNothing)
{
    auto a = makeTrack ("a");
    auto trigger = a->inputTriggersNode.getOrCreateChildWithName (IDs::midiInputTrigger, nullptr);
    // Converting a double this large to int is undefined in C++, so the value has to be limited
    // first. The limits lie one step outside the valid values: channel -1, and note 128 where MIDI
    // notes end at 127.
    trigger.setProperty (IDs::midiInputTriggerChannel, -1.0e300, nullptr);
    trigger.setProperty (IDs::midiInputTriggerNote, 1.0e300, nullptr);
    EXPECT_EQ (a->registrationKey, (MidiInputTriggerKey { {}, -1, 128 })) << "past both ends: no message has it";

    trigger.setProperty (IDs::midiInputTriggerNote, std::numeric_limits<double>::quiet_NaN(), nullptr);
    EXPECT_EQ (a->registrationId, 0u) << "a note that is no number: no MIDI trigger";

    a->inputTriggersNode.getOrCreateChildWithName (IDs::keyInputTrigger, nullptr)
        .setProperty (IDs::keyTriggerNumber, -1.0e300, nullptr);
    EXPECT_EQ (keyTriggerTracks[0], a.get()) << "held within the slots";
    a.reset();
}
