#pragma once

#include <juce_data_structures/juce_data_structures.h>
#include <juce_graphics/juce_graphics.h>

//==============================================================================
/**
    One tempo point of a set's tempo map, bound to its `bpmPoint` node.

    The owning BpmTrack keeps the points of each set sorted, linked and timed:
    `beat`, `startTime`, `prev` and `next` are written only by its rebuild (and the
    first point's `startTicks` is forced to 0 there, in the object only). Between an
    edit and the next rebuild they may be stale.

    Message thread only.
*/
class BpmPoint : public juce::ValueTree::Listener
{
public:
    /** Listens to the node and reads its properties. Edits are written to `node`
        through `undoManager`; the fields follow through the listener. */
    BpmPoint (juce::ValueTree pointNode, juce::UndoManager* undoManagerToUse);
    ~BpmPoint() override;

    /** The tempo a stored value is read as: values that are not finite, zero or
        negative read as 120 bpm so that no time derived from the point becomes
        infinite or undefined.
    */
    static double readableTempo (const juce::var& storedBpm);

    static constexpr double defaultTempo = 120.0;

    /** The tempo at `position` on the axis `axis` (`&BpmPoint::startTicks` or
        `&BpmPoint::startTime`) of points sorted along it: exponential between two
        points of different tempo, the last point's tempo after it, the first
        point's before a second one, 120 bpm without points. */
    static double tempoAt (const juce::OwnedArray<BpmPoint>& points, double position, double BpmPoint::*axis);

    juce::UndoManager* undoManager = nullptr;

    double bpm = defaultTempo;      // quarter notes per minute
    double startTime = 0.0;         // seconds from the start of the set
    double startTicks = 0.0;        // 480 per quarter note

    BpmPoint* next = nullptr;
    BpmPoint* prev = nullptr;

    bool startNewPart = false;      // stored and copied, without effect on the map

    double beat = 0.0;              // startTicks / 480

    /** Where the lane last drew the point, and its clickable area there. */
    juce::Point<float> handlePosition;
    juce::Path hitPath;

    juce::ValueTree node;

    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BpmPoint)
};
