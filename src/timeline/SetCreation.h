#pragma once

#include "timeline/FreeTimecodeStart.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

//==============================================================================
/*
    The rules by which a new or duplicated set gets its timecode start and its name.
    MainTimeline::addNewSet() and MainTimeline::duplicateViewedSet() apply them to the
    set list; they are free functions so that their tables can be checked alone.
*/

/** The margins tried in turn, largest first, when a set needs a free timecode start. */
inline constexpr int newSetStartMargins[] { 3600, 1800, 900, 600, 300, 240, 180, 120, 60, 30 };

/** A set's `timecodeStart` (seconds) as the whole second the start search works on:
    cut toward zero, limited to the int range, 0 for a value that is not a number. */
int wholeSecondOfSetStart (double timecodeStart);

/** The timecode start of a new set running `newSetLength` seconds, given where the
    sets in use lie on the timecode (whole seconds, any order) and the viewed set's
    start. The margins of `newSetStartMargins` are tried in turn as spacing between
    starts: a set on the hour gives the next free hour. The new set's whole length
    must also be clear of every set (no margin there): only when it is not does the
    start move further, to the nearest second where it is. The answer is the start
    nearest the viewed set's (the later one on a tie) for the largest margin that
    finds one; -1 when none does. */
int chooseNewSetTimecodeStart (std::vector<TimecodeSpan> sets, int viewedSetStart, int newSetLength);

/** Where a set in use lies on the timecode, in whole seconds: from its start for as
    long as it runs (rounded up). */
TimecodeSpan timecodeSpanOfSet (double timecodeStart, double lengthSeconds);

/** "Untitled Set" when no set has that name, otherwise "Untitled Set N" with the
    lowest N from 2 to 255 that no set has; nothing when those are all taken. */
std::optional<juce::String> makeNewSetName (const juce::StringArray& takenNames);

/** The name of a duplicate of a set named `sourceName` ("Untitled Set" when it has
    none): "Song 3" becomes "Song 4" or the next free number, "Intro" becomes "Intro 2".
    The trailing digits count only when a blank stands before them; the candidates run
    from max(k, 2) to k + 255 for the number k they spell. Nothing when every candidate
    is taken: the duplicate keeps whatever name it has. */
std::optional<juce::String> makeDuplicateSetName (const std::optional<juce::String>& sourceName,
                                                  const juce::StringArray& takenNames);
