#pragma once

#include "tracks/SequenceLock.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <cstdint>
#include <functional>

//==============================================================================
/**
    One of the 256 set slots of the set list: the block that shows one set on the
    row of sets, and a cache of that `masterSet` node's timing and name that every
    thread may read.

    The message thread writes every field; the numeric ones are atomics, so the
    audio callback and the event thread read them one by one without locks. A
    reader that needs the name or several timing fields of one moment reads the
    published record (readRecord()), which the message thread rewrites under a
    sequence lock after every change: a reader retries, never waits and never
    sees half of one rename and half of the next. The slot keeps its node after
    the set is removed, until a set with the same index takes the slot again.
*/
class MasterSet : public juce::Component,
                  private juce::ValueTree::Listener
{
public:
    /** Longest name, in UTF-8 bytes, that other threads see; longer names are cut at
        the last whole character within it. */
    static constexpr int maxNameBytes = 255;

    /** How many ticks a set runs when its node does not say. */
    static constexpr int defaultDurationTick = 576000;

    /** What other threads read of a set together: its timing and its name. */
    struct Record
    {
        double timecodeStart = 0.0;
        double startSeconds = 0.0;
        double endSeconds = 0.0;
        std::int32_t startTicks = 0;
        std::int32_t durationTick = 0;
        /** UTF-8, NUL-terminated, at most `maxNameBytes` bytes before the NUL. */
        char name[maxNameBytes + 1] {};
    };

    MasterSet();
    ~MasterSet() override;

    /** Takes up a set node: writes the defaults it lacks (without undo), loads every
        field from it, listens to it and marks the slot in use. */
    void attach (juce::ValueTree node);

    /** Marks the slot free; its node stays. */
    void markUnused() noexcept { inUse.store (false); }

    /** Recomputes `startSeconds` and `endSeconds` through the current timeline's tempo
        map and writes `timecodeStartOffsetInSet`. */
    void recomputeSeconds();

    /** Any thread, never waits or allocates: copies the set's latest timing and name.
        False (and `out` untouched) only while renames kept the record busy through
        every retry. */
    bool readRecord (Record& out, int attempts = 16) const noexcept { return published.tryLoad (out, attempts); }

    /** The set's name: on the message thread the `name` field; on any other thread the
        published name (at most `maxNameBytes` bytes of it, cut at a whole character).
        Allocates: not for the audio callback. */
    juce::String getNameThreadSafe() const;

    /** The first `maxNameBytes` bytes of `text` in UTF-8 or fewer, so that no character
        is split, NUL-terminated. */
    static void copyNameCut (const juce::String& text, char (&out)[maxNameBytes + 1]) noexcept;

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

    /** Message thread only. */
    juce::String name;

    std::atomic<int> setIndex { 0 };
    /** ARGB of the `color` text. */
    std::atomic<juce::uint32> colour { 0 };

    /** Called with this set's index when a click on the block is released on it; the
        set list routes it. */
    std::function<void (int)> onClick;

    //==============================================================================
    void paint (juce::Graphics&) override;
    void resized() override {}
    void mouseEnter (const juce::MouseEvent&) override { repaint(); }
    void mouseExit (const juce::MouseEvent&) override { repaint(); }
    void mouseDown (const juce::MouseEvent&) override { repaint(); }
    void mouseUp (const juce::MouseEvent&) override;

private:
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;
    void writeOffsetInSet();
    void publish() noexcept;

    /** The name as other threads see it; message thread only. */
    char nameCut[maxNameBytes + 1] {};
    SequenceLock<Record> published;

    JUCE_DECLARE_NON_COPYABLE (MasterSet)
};
