/*
 * Checks the search for a timecode start, in seconds of the day, that keeps a margin from the sets
 * already placed. A wanted time inside a gap comes back unchanged, any other moves to the nearest
 * gap edge, and -1 means that no gap is left.
 */
#include "import/FreeTimecodeStart.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

TEST (FindFreeTimecodeStart, GapsKeepTheMarginFromEveryStartAndTheNearerEdgeWins)
{
    struct Case
    {
        std::vector<int> starts;
        int wanted, margin, expected;
        const char* why;
    };

    // With starts 0 and 3600 and a margin of 3600, the middle gap would run from 3600 to 0 and so
    // drops out, leaving 7200 as the first edge. With 0 and 600 and a margin of 300 it shrinks to
    // the single point 300 and still counts.
    const Case cases[] {
        { {}, 0, 300, 0, "no sets: every second of the day is free" },
        { {}, 86399, 300, 86399, "the last second of the day" },
        { {}, 86400, 300, 86400, "past the day: the end of the single gap" },
        { { 1000 }, 800, 300, 700, "gaps (0, 700) and (1300, 86400): 100 before against 500 after" },
        { { 1000 }, 1000, 300, 1300, "300 either way: the later start wins the tie" },
        { { 1000 }, 1300, 300, 1300, "a gap's start is inside it" },
        { { 1000 }, 699, 300, 699, "just inside the first gap" },
        { { 1000 }, 700, 300, 700, "a gap's end is outside it, and the nearest previous end" },
        { { 0, 600 }, 200, 300, 300, "the empty middle gap (300, 300) still counts as an edge" },
        { { 0, 600 }, 300, 300, 300, "" },
        { { 100 }, 50, 300, 400, "no gap before a set less than a margin into the day" },
        { { 86000 }, 86200, 300, 85700, "no gap after a set within two margins of the end" },
        { { 0, 0 }, 0, 3600, 3600, "duplicate starts" },
        { { 0, 3600 }, 0, 3600, 7200, "the viewed set's own start: the next free one after it" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (findFreeTimecodeStart (c.starts, c.wanted, c.margin), c.expected) << c.why << " (wanted " << c.wanted << ")";
}

TEST (FindFreeTimecodeStart, ADayFullOfCloseSetsHasNoGap)
{
    std::vector<int> starts;

    // Starts 500 s apart leave no room for 300 s on both sides. The loop ends at 85600, so 85900
    // is added to close the end of the day.
    for (int s = 100; s <= 86000; s += 500)
        starts.push_back (s);

    starts.push_back (85900);
    std::sort (starts.begin(), starts.end());

    for (int wanted : { 0, 40000, 86399 })
        EXPECT_EQ (findFreeTimecodeStart (starts, wanted, 300), -1);

    // The neighbours are 39600 and 40100, so the gap runs from 39630 to 40070.
    EXPECT_EQ (findFreeTimecodeStart (starts, 40000, 30), 40000) << "a smaller margin opens the gaps again";
    EXPECT_EQ (findFreeTimecodeStart (starts, 40090, 30), 40070) << "20 s before the next set: its gap's end";
}
