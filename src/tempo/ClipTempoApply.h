#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <functional>
#include <optional>

class AudioFile;
class Timeline;

//==============================================================================
/**
    "Apply tempo and signature": copies a clip's own tempo and signature (derived
    in the tempo editor, kept under the clip's `metadata`) into the set it plays in,
    from the bar where the clip starts, and moves the clip so that its own bar
    lines fall on the set's bar lines.

    Nothing is written until the clip's maps pass a check (tempo points with finite
    values, a signature point with a valid denominator); the whole edit is then
    one undoable step. When the clip is not yet on its target tick the operator is
    asked first, through the dialog service; the edit runs in its callback.

    Message thread only.
*/
namespace ClipTempoApply
{
/** What the operation reads of the clip. */
struct ClipState
{
    /** The clip's `audioFileNode`; its `metadata` holds the maps, its `startTicks`
        is moved. */
    juce::ValueTree item;
    /** Trim: where the played audio starts and ends in the file, seconds. */
    double contentStartSeconds = 0.0, contentEndSeconds = 0.0;
    /** The clip's place: start tick, start and end in seconds of its set. */
    int startTicks = 0;
    double startSeconds = 0.0, endSeconds = 0.0;
};

/** The clip's grid at its content start: where its bar lies, read from its maps. */
struct ClipGrid
{
    /** Quarter notes of the clip's grid at the content start, and that in ticks. */
    double beatsAtStart = 0.0;
    int startTick0 = 0;
    /** The clip's signature in force there and its bar length in ticks. */
    int numerator = 4, denominator = 4, barTicks = 1920;
    /** The clip's bar holding the content start: its tick, index and how far into
        it the content starts; the bar number of its signature point. */
    int clipBarTick = 0, clipBarIndex = 0, offsetInBar = 0, clipBarStartBar = 0;
    /** The clip's tempo at clipBarTick. */
    double tempoAtBar = 120.0;
};

/** Steps 1 to 6 and 11 over the clip's metadata: the clip's grid at its content
    start, or nothing when the maps do not pass the check (no tempo point, a value
    that is not finite, no signature point with a denominator above 0, positions out
    of the tick range). */
std::optional<ClipGrid> readClipGrid (const juce::ValueTree& item, double contentStartSeconds);

/** The tick the clip must start on: the start of the set's bar at the clip's
    quarter note plus the clip's offset into its own bar. */
int alignmentTarget (const Timeline& timeline, int clipStartTicks, int offsetInBar);

/** Writes the clip's maps into the viewed set of `timeline` (its tempo and
    signature tracks) and moves the clip, as one undoable step. No question is
    asked here. Returns false (and changes nothing) when the check fails. */
bool applyNow (Timeline& timeline, const ClipState& clip);

/** The whole operation: checks, asks "Do you want to move the audio file to the
    nearest bar?" through the dialog service when the clip is off its target, and
    applies in the answer's callback ("OK"), or at once when it is on target.
    `readClip` is called again when the edit runs, so a clip changed or removed
    while the question was open is read afresh (an invalid item stops). */
void applyTempoAndSignature (Timeline& timeline, std::function<ClipState()> readClip);

/** The same for a clip, on its timeline (the clip menu's entry). */
void applyTempoAndSignature (AudioFile& clip);
} // namespace ClipTempoApply
