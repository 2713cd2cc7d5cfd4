#pragma once

#include <vector>

//==============================================================================
/** Where a set lies on the show's timecode: from its start to its end, in whole
    seconds of the day (end >= start; a set known only by its start has end == start). */
struct TimecodeSpan
{
    int start = 0;
    int end = 0;
};

/**
    A start second of the day (0..86399) for a set running `length` seconds that
    keeps `margin` seconds from every set in `sortedSpans` (ascending by start,
    overlaps and duplicates allowed): the new set ends at least a margin before a
    set's start, and starts neither inside a set nor within a margin after its end.

    The admissible starts form gaps: before the first set (when it starts at least
    one margin plus the length into the day), between a set's end (the latest end
    so far) and the next start when they lie at least twice the margin plus the
    length apart, and after the latest end up to the end of the day (86400, not one
    margin before it). `wanted` is
    returned when a gap holds it; otherwise the nearer of the end of the last gap
    ending at or before it and the start of the first gap starting after it, the
    later one on a tie. -1 when the day has no gap at all.

    Message thread or any other: no state of its own.
*/
int findFreeTimecodeStart (const std::vector<TimecodeSpan>& sortedSpans, int wanted, int margin, int length = 0);

/** The same for sets known only by their starts (ascending, duplicates allowed),
    placing a set known only by its start. */
int findFreeTimecodeStart (const std::vector<int>& sortedStarts, int wanted, int margin);

//==============================================================================
/** What the proposal gives one set inserted as new. */
struct ProposedTimecodeStart
{
    /** The start to keep, always within 0..86399. */
    int start = 0;
    /** The start is not the one the row held (or no free start exists and the row's
        own start was kept): the row shows it in orange. */
    bool marked = false;
    /** No start keeps the set clear of the others: `start` is the row's own. */
    bool noFreeStart = false;
};

/** A set to be inserted as new: the start its row holds (seconds, fractions are
    cut) and how long it runs on the timecode (whole seconds). */
struct NewSetRequest
{
    double start = 0.0;
    int lengthSeconds = 0;
};

/**
    Free starts for sets inserted as new, in the order of their rows: each keeps
    `margin` seconds from every set in `targetSets` (in any order) and from the sets
    proposed for the rows before it, over the whole length of both.

    A row's own start outside the day is first brought into 0..86399. A search
    that reaches the end of the day gives its last second; one that finds no gap at
    all keeps the row's start and marks it. Proposals after 86395 s do not keep
    later rows away.
*/
std::vector<ProposedTimecodeStart> proposeNewSetTimecodeStarts (std::vector<TimecodeSpan> targetSets,
                                                                const std::vector<NewSetRequest>& rows,
                                                                int margin);
