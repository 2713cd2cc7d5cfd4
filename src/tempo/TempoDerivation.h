#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <functional>
#include <vector>

class BpmTrack;
class SignatureTrack;

//==============================================================================
/** Marker order of the derivation: `startTime` of a before that of b (both read as
    doubles). Used with a stable sort, so markers at one time keep their tree order. */
bool compareMarkersByStartTime (const juce::ValueTree& a, const juce::ValueTree& b);

//==============================================================================
/**
    Derives a clip's tempo map and signature map from the bar and beat markers the
    operator placed on it (or that the click-track analysis found), and runs the
    tempo editor toolbar's marker actions ("Clear", "Copy from metadata").

    The markers are the children of the clip's `metadataTempoMarkers` node:
    `starBarMarker` opens a passage of constant metre, the `nextBeatMarker` after
    it fixes the beat, `nextBarMarker`s mark the following bar lines. `startTime`
    is seconds from the editor's zero, which lies `offsetSeconds` (of the clip's
    `metadata` node) into the clip's audio.

    The tempo editor owns one of these and runs calculateTempo() whenever the
    markers change; it writes the `bpmPoint` and `signaturePoint` children of set 0
    of the editor's tempo and signature tracks.

    Undo: every tree write of calculateTempo() goes through the undo manager into
    the transaction that is open (the marker edit that asked for it, or a toolbar
    action), so one undo takes back the edit and its derivation together; it never
    begins a transaction itself. The toolbar actions (clearMarkers,
    copyFromMetadata) each begin one.

    Messages ("Error" boxes) go through the dialog service, asynchronously.
    Message thread only.
*/
class TempoDerivation
{
public:
    /** The nodes and tracks one tempo editor works on. */
    struct Target
    {
        /** The clip's `metadata` node (`offsetSeconds`). */
        juce::ValueTree metadataNode;
        /** The clip's `metadataTempoMarkers` node: the markers, `validStart`, `validEnd`. */
        juce::ValueTree markersNode;
        /** The editor's tempo and signature `contentSet` nodes of set 0. */
        juce::ValueTree tempoPoints, signaturePoints;
        /** The editor's tempo and signature lanes (their maps are rebuilt on the way). */
        BpmTrack* tempoTrack = nullptr;
        SignatureTrack* signatureTrack = nullptr;
        /** The project's undo manager. */
        juce::UndoManager* undoManager = nullptr;
    };

    explicit TempoDerivation (Target target);

    //==============================================================================
    /** Rebuilds both maps from the markers (sorts the markers, moves the first to 0
        and the editor's zero with it, writes the points, `validStart`, `validEnd`).
        A failure shows its message and leaves empty maps; the markers keep their
        place in the audio either way.
    */
    void calculateTempo();

    /** Writes the points of one run of bars of constant tempo, starting at the bar
        line `startIndex` of `barLines`. Returns the index where the next run starts,
        or minus the truncated tempo when it is above `maxBpm` (nothing written).
    */
    int calculateSegment (int numerator, int startIndex, int denominator);

    /** The failure path of calculateTempo(): empties both maps, writes the range
        0..0, puts back the signature parts found so far and shows "The bpm cannot
        be calculated at " + time + "." for `marker`.
    */
    void reportCalculationFailure (const std::vector<juce::ValueTree>& partsFound, const juce::ValueTree& marker);

    //==============================================================================
    /** "Clear": removes every marker, sets `offsetSeconds` to 0 and derives again, as
        one undoable step (or, without `newTransaction`, inside the open one). */
    void clearMarkers (bool newTransaction = true);

    /** "Copy from metadata": replaces the markers by a copy of `metadataMarkers` (the
        detached list built from the file's tempo cues) moved so that its first
        marker lies at 0.00001 s, with `offsetSeconds` at that marker's old time, and
        derives again, as one undoable step. Does nothing with fewer than 3 markers.
    */
    void copyFromMetadata (const juce::ValueTree& metadataMarkers);

    /** The seconds per bar that a `tempoTolerance` setting selects: 0.1 for 1 or
        less (or no number), 0.01 for 2, 0.001 for 3 or more. */
    static float toleranceForSetting (const juce::var& tempoTolerance) noexcept;

    //==============================================================================
    /** Called at the end of every calculation, after the maps are written (the
        editor moves its view start to 0 when it lies before it and recomputes its
        ruler). */
    std::function<void()> onCalculated;

    /** Tempo tolerance in seconds per bar (`toleranceForSetting`). */
    float tolerance = 0.1f;
    /** The highest tempo a run may have. */
    float maxBpm = 350.0f;

    /** Working values; `barLines` keeps the bar lines of the last passage, which the
        editor paints. */
    std::vector<double> barLines, barLengths, barLengthChanges;
    double segmentCounter = 0.0;
    double rangeStart = 0.0, rangeEnd = 0.0;
    bool firstPointPending = false;

    /** The texts of the messages shown by the last calculation, oldest first. */
    juce::StringArray lastMessages;

    Target target;

private:
    void writePoint (double barLineSeconds, float tempo);
    /** Gives `node` the list `children` through the undo manager as one action. */
    void replaceChildren (juce::ValueTree node, std::vector<juce::ValueTree> children);
    void removeAllChildren (juce::ValueTree node);
    /** Appends the points written since the last flush to the tempo set, as one action. */
    void flushPendingPoints();
    void shiftMarkersToZero (double t0);
    /** Gives an empty tempo set its default point (in the transaction) and rebuilds the map. */
    void rebuildTempo();
    /** Splits gaps into equal bars; false after reporting a gap too long to fill. */
    bool fillMissingBarLines (const std::vector<juce::ValueTree>& barLineMarkers,
                              const std::vector<juce::ValueTree>& partsFound);
    void showError (const juce::String& text);

    std::vector<juce::ValueTree> pendingTempoPoints;

    JUCE_DECLARE_NON_COPYABLE (TempoDerivation)
};
