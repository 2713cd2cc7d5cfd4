#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <atomic>

//==============================================================================
/**
    One of the 256 set slots of the set list: a cache of one `masterSet` node's
    timing that every thread may read.

    The message thread writes every field; the numeric ones are atomics, so the
    audio callback and the event thread read them without locks. The slot keeps
    its node after the set is removed, until a set with the same index takes the
    slot again.
*/
class MasterSet : private juce::ValueTree::Listener
{
public:
    MasterSet() = default;
    ~MasterSet() override;

    /** Takes up a set node: writes the defaults it lacks (without undo), loads every
        field from it, listens to it and marks the slot in use. */
    void attach (juce::ValueTree node);

    /** Marks the slot free; its node stays. */
    void markUnused() noexcept { inUse.store (false); }

    /** Recomputes `startSeconds` and `endSeconds` through the current timeline's tempo
        map and writes `timecodeStartOffsetInSet`. */
    void recomputeSeconds();

    //==============================================================================
    juce::ValueTree setNode;

    std::atomic<bool> inUse { false };
    /** Where the set starts on the show's timecode (the master axis), seconds. */
    std::atomic<double> timecodeStart { 0.0 };
    std::atomic<int> startTicks { 0 };
    std::atomic<int> durationTick { 0 };
    /** `startTicks` and `startTicks` + `durationTick` in seconds of the set's own time line. */
    std::atomic<double> startSeconds { 0.0 };
    std::atomic<double> endSeconds { 0.0 };
    std::atomic<int> setIndex { 0 };

    /** Message thread only. */
    juce::String name;

private:
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;
    void writeOffsetInSet();

    JUCE_DECLARE_NON_COPYABLE (MasterSet)
};
