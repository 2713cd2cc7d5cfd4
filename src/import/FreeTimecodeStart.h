#pragma once

#include <vector>

//==============================================================================
/**
    A start second of the day (0..86399) that keeps `margin` seconds from every start
    in `sortedStarts` (ascending, duplicates allowed).

    The admissible starts form gaps: before the first start (when it lies at least one
    margin into the day), between two starts at least twice the margin apart, and
    after the last start up to the end of the day (86400, not one margin before it).
    `wanted` is returned when a gap holds it; otherwise the nearer of the end of the
    last gap ending at or before it and the start of the first gap starting after it,
    the later one on a tie. -1 when the day has no gap at all.

    Message thread or any other: no state of its own.
*/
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
};

/**
    Free starts for sets inserted as new, in the order of their rows: each keeps
    `margin` seconds from every start in `targetStarts` (in any order) and from the
    starts proposed for the rows before it.

    A row's own start (`rowStarts`, whole seconds, fractions cut) outside the day is
    first brought into 0..86399. A search that reaches the end of the day gives its
    last second; one that finds no gap at all keeps the row's start and marks it.
    Proposals after 86395 s do not keep later rows away.
*/
std::vector<ProposedTimecodeStart> proposeNewSetTimecodeStarts (std::vector<int> targetStarts,
                                                                const std::vector<double>& rowStarts,
                                                                int margin);
