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
