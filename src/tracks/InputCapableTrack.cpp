/*
 * Connects a track's stored MIDI, key and console trigger settings to live input and turns presses
 * and releases into recordings. A MIDI message arrives through the registered callback at
 * handleMidiInput, which picks the modes for the transport state and works out the tick;
 * handleInputEvent then decides what starts and what ends. Key triggers share one global table
 * with a single owner per slot. The update methods must run again after a setting changes, and the
 * destructor gives up both the slot and the registration.
 */
#include "tracks/InputCapableTrack.h"

#include "process/ProcessWideState.h"
#include "timeline/MainTimeline.h"
#include "model/Identifiers.h"
#include "model/StoredNumbers.h"
#include "timeline/Timeline.h"
#include "tracks/TimelineTrack.h"

// Indexed by key trigger number, null where free. The pointers do not own their tracks.
std::array<InputCapableTrack*, 256> keyTriggerTracks {};

namespace
{
// Marks "no key"; real slots run from 0 to 254, so it also fits the byte that stores the slot.
constexpr int noKey = 255;
}

InputCapableTrack::InputCapableTrack (juce::ValueTree node)
    : inputTriggersNode (std::move (node))
{
    juce::WeakReference<InputCapableTrack> self (this);

    // Holds the track weakly, so a callback that outlives the track does nothing. It must be set
    // before updateMidiInputTrigger registers it.
    inputCallback = [self] (const MidiInputEvent& stamp)
    {
        if (auto* track = self.get())
            track->handleMidiInput (stamp);
    };

    updateMidiInputTrigger();
}

InputCapableTrack::~InputCapableTrack()
{
    // Clears the slot only if it is still this track's, so another owner is not thrown out.
    if (keyTriggerSlot != noKey && keyTriggerTracks[keyTriggerSlot] == this)
        keyTriggerTracks[keyTriggerSlot] = nullptr;

    if (registrationId != 0)
        unregisterMidiInputTrigger (registrationKey, registrationId);
}

//==============================================================================
void InputCapableTrack::updateMidiInputTrigger()
{
    // The old entry goes first, while registrationKey still holds the key it was made with. The
    // early returns below then leave the track unregistered, with id 0.
    if (registrationId != 0)
    {
        unregisterMidiInputTrigger (registrationKey, registrationId);
        registrationId = 0;
    }

    const auto trigger = inputTriggersNode.getChildWithName (IDs::midiInputTrigger);

    if (! trigger.isValid())
        return;

    // Stored note n + 2 for MIDI note n (0..127) and channel c + 1 for channel c (1..16),
    // 1 meaning none and any. The ranges keep one value past each end, so that a value
    // out of range still matches no message.
    const int storedNote = readStoredInt (trigger.getProperty (IDs::midiInputTriggerNote), 1, 0, 130);
    const int storedChannel = readStoredInt (trigger.getProperty (IDs::midiInputTriggerChannel), 1, 0, 18);

    if (storedNote == 1)
        return;

    auto device = trigger.getProperty (IDs::midiInputTriggerDevice).toString();

    if (device == "All inputs")
        device = {};

    // Stored note 62 and channel 2 become note 60 on channel 1; stored channel 1 becomes 0,
    // meaning any.
    registrationKey = { device, storedChannel - 1, storedNote - 2 };

    registrationId = nextMidiInputTriggerId();
    registerMidiInputTrigger (registrationKey, registrationId, inputCallback);
}

void InputCapableTrack::updateKeyTrigger()
{
    const auto keyNode = inputTriggersNode.getChildWithName (IDs::keyInputTrigger);
    const int number = keyNode.isValid() ? readStoredInt (keyNode.getProperty (IDs::keyTriggerNumber, noKey), noKey) : noKey;

    // A missing node or a number of 255 and up gives the slot back.
    if (number >= noKey)
    {
        if (keyTriggerSlot != noKey && keyTriggerTracks[keyTriggerSlot] == this)
            keyTriggerTracks[keyTriggerSlot] = nullptr;

        keyTriggerSlot = noKey;
        return;
    }

    const int slot = juce::jlimit (0, noKey - 1, number);

    if (keyTriggerTracks[(size_t) slot] != nullptr)
    {
        // Taken (by another track, or already by this one): keep what this track holds.
        auto writable = keyNode;
        // Writes the held slot back over the refused number, or 255 when there is none, so the
        // tree shows what is in force.
        writable.setProperty (IDs::keyTriggerNumber, (int) keyTriggerSlot, nullptr);
        return;
    }

    // The old slot is freed only once the new one is known to be free, so a refusal costs nothing
    // and a track holds one slot at most.
    if (keyTriggerSlot != noKey && keyTriggerTracks[keyTriggerSlot] == this)
        keyTriggerTracks[keyTriggerSlot] = nullptr;

    keyTriggerTracks[(size_t) slot] = this;
    keyTriggerSlot = (juce::uint8) slot;
}

void InputCapableTrack::updateMa3Trigger (const juce::ValueTree& ma3Node)
{
    if (! ma3Node.isValid())
    {
        consoleTarget.publish (nullptr);
        return;
    }

    // Filled in completely before it is published, and not changed here afterwards.
    auto target = std::make_shared<Ma3Trigger>();
    target->datapool = ma3Node.getProperty (IDs::datapool).toString();
    target->sequence = readStoredInt (ma3Node.getProperty (IDs::trackNameAsSequence), 0) == 1
                         ? getTrackState().getProperty (IDs::name).toString()
                         : ma3Node.getProperty (IDs::sequence).toString();
    // Keeps the low eight bits, so 257 becomes 1.
    target->actionType = (juce::uint8) (readStoredInt (ma3Node.getProperty (IDs::actionType), 0) & 0xff);
    consoleTarget.publish (std::move (target));
}

//==============================================================================
bool InputCapableTrack::isRecording() const
{
    // An item taken out of the tree no longer counts as recording, though the handle to it is
    // still valid.
    return recordingItem.isValid() && recordingItem.getParent().isValid();
}

void InputCapableTrack::endEveryRecording (int ticks)
{
    // Every input-capable lane is a lane too: the kind lists are its main timeline's.
    const auto* lane = dynamic_cast<const TimelineTrack*> (this);
    auto* mainTimeline = lane != nullptr ? lane->getMainTimeline() : nullptr;

    // Without a main timeline only this track can be reached.
    if (mainTimeline == nullptr)
    {
        inputReleased (ticks);
        return;
    }

    for (auto* list : { &mainTimeline->noteTracks, &mainTimeline->triggerTracks, &mainTimeline->cameraTracks })
        for (auto* track : *list)
            track->inputReleased (ticks);
}

// In press mode 1 one press starts and the next ends: presses at ticks 100 and 300 make one
// recording. Mode 2 also ends on release. In mode 0 each press ends what is running and starts
// anew. Phonic mode 1 ends only this track's recording; other values end those of all note,
// trigger and camera tracks.
void InputCapableTrack::handleInputEvent (const int& phonicMode, int pressMode, bool isPress, int ticks, int setIndex)
{
    const bool poly = phonicMode == 1;

    if (! isPress)
    {
        if (pressMode == 2 && isRecording())
            inputReleased (ticks);

        return;
    }

    if (pressMode == 1 || pressMode == 2)
    {
        if (isRecording())
        {
            if (poly)
                inputReleased (ticks);
            else
                endEveryRecording (ticks);
        }
        else
        {
            // Other tracks may be recording even though this one is not.
            if (! poly)
                endEveryRecording (ticks);

            inputPressed (ticks, setIndex, false);
        }
    }
    else if (pressMode == 0)
    {
        if (poly)
        {
            if (isRecording())
                inputReleased (ticks);
        }
        else
        {
            endEveryRecording (ticks);
        }

        inputPressed (ticks, setIndex, true);
    }
}

void InputCapableTrack::handleMidiInput (const MidiInputEvent& stamp)
{
    const auto& settings = inputTriggerModes;
    InputTriggerSourceModes modes;

    if (transportState == 0)
    {
        modes = settings.midiOnline;

        // A disabled state is turned into phonic mode 0, which stops the event below.
        if (! settings.onlineEnabled)
            modes.phonicMode = 0;
    }
    else if (transportState == 1)
    {
        modes = settings.midiOffline;

        if (! settings.offlineEnabled)
            modes.phonicMode = 0;
    }
    else
    {
        return;
    }

    if (modes.phonicMode == 0)
        return;

    // Uses the position stamped on the event, so a late callback does not shift the recording.
    const int ticks = currentSecondsToTicks (stamp.playedSetIndex, stamp.positionSeconds);
    // With `false`, a note-on of velocity 0 counts as a release, as MIDI devices often send it.
    const bool isPress = stamp.message.isNoteOn (false);

    handleInputEvent (modes.phonicMode, modes.pressMode, isPress, ticks, stamp.playedSetIndex);
}
