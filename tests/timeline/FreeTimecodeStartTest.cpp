/*
 * Checks the search for a free timecode start for a set, and the proposals for several new sets
 * that are built on it. Times are whole seconds of a day from 0 to 86400. Existing sets, widened
 * by a margin, leave gaps; a wanted start inside a gap is kept, and any other moves to the nearest
 * gap edge, or gives -1 when there is none. The tests go from sets known only by their start to
 * sets with an end, then to a new set with a length, and last to rows that also avoid one another.
 */
#include "timeline/FreeTimecodeStart.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

// A gap includes its first second but not its last, though its last may still be chosen as the
// nearest edge. For a set at 1000 and a margin of 300, a wanted 800 is 100 from 700 and 500 from
// 1300, so 700 wins.
TEST (FindFreeTimecodeStart, GapsKeepTheMarginFromEveryStartAndTheNearerEdgeWins)
{
    struct Case
    {
        std::vector<int> starts;
        int wanted, margin, expected;
        const char* why;
    };

    // Where two sets leave a gap of no width it still counts: 0 + 300 and 600 - 300 are both 300.
    // If the margins overlap, as with 0 and 3600 at a margin of 3600, there is no gap between
    // them.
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

    // Starts 500 s apart leave no room for two margins of 300, and the first, at 100, leaves none
    // before it.
    for (int s = 100; s <= 86000; s += 500)
        starts.push_back (s);

    // The loop ends at 85600, which would leave a gap from 85900 to the end of the day. This start
    // closes it.
    starts.push_back (85900);
    std::sort (starts.begin(), starts.end());

    for (int wanted : { 0, 40000, 86399 })
        EXPECT_EQ (findFreeTimecodeStart (starts, wanted, 300), -1);

    // The neighbouring sets start at 39600 and 40100, so a margin of 30 leaves a gap from 39630 to
    // 40070. 40000 lies in it, while 40090 is 20 from its end and 40 from the next gap at 40130.
    EXPECT_EQ (findFreeTimecodeStart (starts, 40000, 30), 40000) << "a smaller margin opens the gaps again";
    EXPECT_EQ (findFreeTimecodeStart (starts, 40090, 30), 40070) << "20 s before the next set: its gap's end";
}

TEST (FindFreeTimecodeStart, AStartNeverFallsInsideASetOrWithinAMarginOfItsEnd)
{
    struct Case
    {
        std::vector<TimecodeSpan> spans;
        int wanted, expected;
        const char* why;
    };

    // The margin after a set counts from its end. For the nested pair the furthest end so far must
    // be remembered: measured from the inner set's end at 900, a gap would seem to open at 1200
    // and 1500 would pass, though the outer set runs to 3600.
    const Case cases[] {
        { { { 0, 600 } }, 0, 900, "a ten-minute set from 0: the next start is a margin after its end" },
        { { { 0, 600 } }, 300, 900, "inside the set" },
        { { { 0, 600 } }, 899, 900, "within the margin after its end" },
        { { { 0, 600 } }, 900, 900, "" },
        { { { 1000, 1600 } }, 1200, 700, "nearer the margin before its start" },
        { { { 1000, 1600 } }, 1300, 1900, "as near either way: the later start" },
        { { { 0, 3600 }, { 600, 900 } }, 1500, 3900, "a set inside a longer one opens no gap" },
        { { { 0, 600 }, { 1500, 2100 } }, 1000, 1000, "between two sets, a margin clear of both" },
        { { { 0, 600 }, { 1200, 1800 } }, 1000, 900, "exactly two margins between them: only 900 itself" },
        { { { 0, 86400 } }, 40000, -1, "a set through the whole day" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (findFreeTimecodeStart (c.spans, c.wanted, 300), c.expected) << c.why << " (wanted " << c.wanted << ")";
}

// The new set's own length also has to fit, so the last start before a neighbour is its start less
// margin and length: 3600 - 300 - 600 = 2700. Between sets ending at 600 and starting at 1700 the
// earliest start is 900 and the latest 800, so that gap is dropped.
TEST (FindFreeTimecodeStart, ANewSetEndsAMarginBeforeTheNextSetStarts)
{
    struct Case
    {
        std::vector<TimecodeSpan> spans;
        int wanted, length, expected;
        const char* why;
    };

    const Case cases[] {
        { { { 3600, 4200 } }, 3600, 600, 4500, "ten minutes beside a set at 01:00:00: 00:45:00 and 01:15:00 are as near" },
        { { { 3600, 4200 } }, 3000, 600, 2700, "00:50:00 would run into it: it ends 300 s before the set instead" },
        { { { 3600, 4200 } }, 2700, 600, 2700, "" },
        { { { 3600, 4200 } }, 0, 600, 0, "" },
        { { { 800, 900 } }, 100, 600, 1200, "no room before a set 800 s into the day" },
        { { { 0, 600 }, { 2100, 2700 } }, 1000, 600, 1000, "between two sets, a margin clear of both over its length" },
        { { { 0, 600 }, { 1900, 2500 } }, 1100, 600, 1000, "1000 ends 300 s before the next set" },
        { { { 0, 600 }, { 1700, 2300 } }, 1000, 600, 2600, "too narrow for the new set: after the second" },
        { { { 3600, 3600 } }, 3600, 0, 3900, "a set known only by its start, placing one of no length" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (findFreeTimecodeStart (c.spans, c.wanted, 300, c.length), c.expected) << c.why << " (wanted " << c.wanted << ")";
}

// Rows are handled in order, and an earlier proposal can block later ones. Two ten-minute rows
// wanting 5000 show it: the first takes 5000 to 5600, the second could go to 4100 or 5900, both
// 900 away, and gets the later.
TEST (ProposeNewSetTimecodeStarts, RowsAvoidTheTargetSetsAndEachOtherAndNeverLeaveTheDay)
{
    struct Case
    {
        std::vector<TimecodeSpan> targetSets;
        std::vector<NewSetRequest> rows;
        std::vector<ProposedTimecodeStart> expected;
        const char* why;
    };

    // The same full day as in the test above, written as sets of no length.
    std::vector<TimecodeSpan> crowded;
    for (int s = 100; s <= 86000; s += 500)
        crowded.push_back ({ s, s });
    crowded.push_back ({ 85900, 85900 });

    // Cutting off a fraction does not mark a row, as 86399.5 shows, but moving it or finding no
    // gap does. In the 86000 case the first row moves to 85700, which then pushes the second to
    // 85400.
    const Case cases[] {
        { { { 0, 600 } }, { { 0, 600 } }, { { 900, true } }, "a ten-minute set at 0 keeps the row from 00:05:00" },
        { {}, { { 5000, 600 }, { 5000, 600 } }, { { 5000, false }, { 5900, true } }, "a proposed set keeps later rows off its whole length" },
        { { { 3600, 4200 } }, { { 3600, 600 } }, { { 4500, true } }, "a ten-minute set beside one at 01:00:00 keeps clear of it" },
        { {}, { { 5000 }, { 5000 } }, { { 5000, false }, { 5300, true } }, "two rows wanting one start: the second 300 s later" },
        { { { 1000, 1000 } }, { { 800.7 } }, { { 700, true } }, "fractions cut before the search" },
        { {}, { { 86399.5 } }, { { 86399, false } }, "a fraction in the last second: its second is free" },
        { {}, { { 90000 } }, { { 86399, true } }, "a start after the day is brought into it" },
        { {}, { { -20 } }, { { 0, true } }, "a start before the day likewise" },
        { { { 86000, 86000 } }, { { 86200 }, { 86399 } }, { { 85700, true }, { 85400, true } }, "85700 keeps later rows away" },
        { { { 10000, 10000 } }, { { 86398 }, { 86398 } }, { { 86398, false }, { 86398, false } },
          "a proposal after 86395 keeps nobody away" },
        { crowded, { { 40000 } }, { { 40000, true, true } }, "no gap: the row keeps its start, marked, and says so" },
        { crowded, { { 86400 } }, { { 86399, true, true } }, "no gap and outside the day: the last second, marked" },
        { { { 600, 86000 } }, { { 0, 600 } }, { { 0, true, true } }, "no room before the set for ten minutes" },
    };

    for (const auto& c : cases)
    {
        const auto result = proposeNewSetTimecodeStarts (c.targetSets, c.rows, 300);
        // Stops here on a difference in size, because the loop below indexes both lists with one
        // counter.
        ASSERT_EQ (result.size(), c.expected.size()) << c.why;

        for (size_t i = 0; i < result.size(); ++i)
        {
            EXPECT_EQ (result[i].start, c.expected[i].start) << c.why << " (row " << i << ")";
            EXPECT_EQ (result[i].marked, c.expected[i].marked) << c.why << " (row " << i << ")";
            EXPECT_EQ (result[i].noFreeStart, c.expected[i].noFreeStart) << c.why << " (row " << i << ")";
            // Holds for rows without a free start too: they carry the noFreeStart flag and a start
            // within the day, never -1.
            EXPECT_TRUE (result[i].start >= 0 && result[i].start <= 86399) << c.why;
        }
    }
}
