#pragma once

#include "engine/ScheduledMidiOutput.h"

#include <juce_data_structures/juce_data_structures.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

//==============================================================================
/** Guards every list of open MIDI outputs. The event thread holds it while it may
    send MIDI and only ever try-locks it; the message thread takes it to change
    the list. */
extern std::mutex midiOutputLock;

/** Raised by the message thread while it changes the MIDI outputs: the event
    thread then lets go of midiOutputLock and does not take it again until the
    flag is lowered. */
extern std::atomic<bool> midiOutputsReconfiguring;

//==============================================================================
/**
    The MIDI outputs listed in the project settings (`midiOutputs` under
    `midiSettings`), opened: the main timeline's `openMidiOutputs`.

    The main timeline calls the three message-thread operations from its tree
    listener, and once per existing `midiOutput` node at start. Each change of
    the list raises midiOutputsReconfiguring, takes midiOutputLock (the event
    thread gives it up within one pass), changes the list, unlocks and lowers
    the flag. An output is opened by its identifier and appended even when the
    device could not be opened (a null entry); its sender is started when it
    opens and stopped before its port is closed.

    The event thread uses the list only between tryAcquireForSending() returning
    true and its next call that returns false (or releaseForSending()).
*/
class MidiOutputSet
{
public:
    /** `clock` times every output's sender (tests pass a clock of their own). */
    explicit MidiOutputSet (SchedulerClock& clock = SchedulerClock::system());

    /** Closes every output, through the same hand-over as any other change. */
    ~MidiOutputSet();

    //==============================================================================
    // Message thread: the tree listener's three MIDI cases

    /** A `midiOutput` node was added: opens its device unless an open output
        already has that identifier. */
    void outputAdded (const juce::ValueTree& midiOutputNode);

    /** `midijuce::Identifier` of a `midiOutput` node changed (another device was
        picked): closes the first open output whose name is the node's `name`
        and whose identifier is not the new one, then opens the new identifier. */
    void identifierChanged (const juce::ValueTree& midiOutputNode);

    /** A `midiOutput` node was removed: closes every open output with its
        identifier; an output with an empty identifier is never closed. */
    void outputRemoved (const juce::ValueTree& midiOutputNode);

    //==============================================================================
    // Event thread

    /** The MIDI lock hand-over, once per pass. While midiOutputsReconfiguring is
        raised, lets go of midiOutputLock; otherwise takes it when it is free.
        Never waits. Returns whether the caller holds the lock and so may use the
        outputs in this pass. */
    bool tryAcquireForSending() noexcept;

    /** Lets go of midiOutputLock when the caller holds it (when the event thread ends). */
    void releaseForSending() noexcept;

    /** Whether the event thread holds midiOutputLock through this set. */
    bool holdsLockForSending() const noexcept { return eventThreadHoldsLock; }

    /** The first open output (null entries skipped) whose device name is `name`
        exactly; null when there is none. Only while holding the lock. */
    ScheduledMidiOutput* findOutput (const juce::String& name) const noexcept;

    /** The open outputs in opening order, null entries included. Event thread
        only while holding the lock; the message thread at any time. */
    const std::vector<std::unique_ptr<ScheduledMidiOutput>>& getOpenOutputs() const noexcept { return openMidiOutputs; }

private:
    /** Runs `change` with the flag raised and midiOutputLock held. */
    template <typename Change>
    void reconfigure (Change&& change);

    void openAndAppend (const juce::String& identifier);
    void closeAt (std::size_t index);

    SchedulerClock& clock;
    std::vector<std::unique_ptr<ScheduledMidiOutput>> openMidiOutputs;
    bool eventThreadHoldsLock = false; // event thread only

    JUCE_DECLARE_NON_COPYABLE (MidiOutputSet)
};
