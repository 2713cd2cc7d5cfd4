#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include "triggers/MidiInputTriggerRegistry.h"
#include "tracks/SnapshotHandOver.h"

#include <array>
#include <memory>

//==============================================================================
/** The grandMA3 sequence a note or trigger track drives. Immutable once published. */
struct Ma3Trigger
{
    juce::String datapool;
    juce::String sequence;
    juce::uint8 actionType = 0;
};

class InputCapableTrack;

/** Tracks by key-trigger number 0..254 (255 means no key). Message thread only. */
extern std::array<InputCapableTrack*, 256> keyTriggerTracks;

//==============================================================================
/**
    Second base of the lanes whose items can be recorded live (note, trigger and
    video switcher tracks): a MIDI note or a computer key starts an item at the
    play position and ends it again, by the input-trigger modes of the
    preferences.

    Keeps the MIDI registration, the key slot, the item being recorded and the
    track's grandMA3 target. Message thread only, except the console target,
    which the event thread reads through take/drop (a snapshot hand-over: no
    lock, no allocation on the event thread).
*/
class InputCapableTrack
{
public:
    explicit InputCapableTrack (juce::ValueTree inputTriggersNode);
    virtual ~InputCapableTrack();

    /** Starts an item at ticks in the set played when the input arrived; fixedLength
        asks for a finished item of the default length, otherwise an open item that
        becomes the recording item. */
    virtual void inputPressed (int ticks, int setIndex, bool fixedLength) { juce::ignoreUnused (ticks, setIndex, fixedLength); }
    /** Closes the recording item at ticks; does nothing when there is none. */
    virtual void inputReleased (int ticks) { juce::ignoreUnused (ticks); }
    /** The concrete track's own node. */
    virtual juce::ValueTree& getTrackState() = 0;

    void updateMidiInputTrigger();
    void updateKeyTrigger();
    void updateMa3Trigger (const juce::ValueTree& ma3Node);

    /** One press or release with the modes of its source: phonic 1 "Poly" (others act
        as "Mono"), press 0 "Fixed", 1 "Toggle", 2 "Hold". */
    void handleInputEvent (const int& phonicMode, int pressMode, bool isPress, int ticks, int setIndex);

    /** Whether an item is being recorded (valid and still in the tree). */
    bool isRecording() const;

    /** Event thread: the console target or null; pair with dropMa3Trigger(). */
    const Ma3Trigger* takeMa3Trigger() noexcept { return consoleTarget.take (0); }
    void dropMa3Trigger() noexcept { consoleTarget.drop (0); }
    /** Message thread: frees a replaced target the event thread has left; true while still in use. */
    bool releaseRetiredMa3Trigger() { return consoleTarget.releaseRetired(); }

    /** The MIDI input layer's entry point for messages under this track's key. */
    void handleMidiInput (const MidiInputEvent&);

    juce::uint8 keyTriggerSlot = 255;
    juce::ValueTree recordingItem;
    MidiInputTriggerCallback inputCallback;
    juce::ValueTree inputTriggersNode;
    SnapshotHandOver<Ma3Trigger, 1> consoleTarget;  // reader 0: event thread
    bool consoleTargetPending = false;
    MidiInputTriggerKey registrationKey;
    juce::uint64 registrationId = 0;

private:
    void endEveryRecording (int ticks);

    JUCE_DECLARE_WEAK_REFERENCEABLE (InputCapableTrack)
    JUCE_DECLARE_NON_COPYABLE (InputCapableTrack)
};
