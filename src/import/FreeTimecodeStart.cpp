/*
 * Finds a place in the day for a start time that must keep its distance from others. The search
 * turns the sorted starts into an ascending list of gaps, then picks the wanted second or the
 * nearest gap edge. The batch function runs it once per row and adds accepted results to its own
 * copy of the starts, so earlier rows take a place and later ones move aside.
 */
#include "import/FreeTimecodeStart.h"

#include <cstddef>
#include <algorithm>
#include <cstdint>

namespace
{
constexpr std::int64_t secondsPerDay = 86400;

struct Gap
{
    std::int64_t start, end; // start <= s < end; may be empty
};
} // namespace

int findFreeTimecodeStart (const std::vector<int>& starts, int wanted, int margin)
{
    // 64-bit arithmetic: a start near the int limits plus a margin must not wrap.
    const std::int64_t m = margin;
    std::vector<Gap> gaps;
    gaps.reserve (starts.size() + 1);

    if (starts.empty())
    {
        gaps.push_back ({ 0, secondsPerDay });
    }
    else
    {
        if (starts.front() >= m)
            gaps.push_back ({ 0, (std::int64_t) starts.front() - m });

        for (std::size_t i = 0; i + 1 < starts.size(); ++i)
        {
            const std::int64_t a = starts[i], b = starts[i + 1];

            // Starts exactly two margins apart leave an empty gap: 100 and 120 with margin 10 give
            // 110 to 110. It holds no wanted second, but its edge can still be picked below.
            if (b - a >= 2 * m)
                gaps.push_back ({ a + m, b - m });
        }

        const std::int64_t last = starts.back();

        if (last + m < secondsPerDay - m)
            gaps.push_back ({ last + m, secondsPerDay });
    }

    const std::int64_t w = wanted;

    for (const auto& gap : gaps)
        if (gap.start <= w && w < gap.end)
            return wanted;

    std::int64_t next = -1;

    for (const auto& gap : gaps)
    {
        if (gap.start >= w)
        {
            next = gap.start;
            break;
        }
    }

    bool hasPrevious = false;
    std::int64_t previous = 0;

    for (const auto& gap : gaps)
    {
        // An end is one margin from the next start, so it is a valid result. With starts 100 and
        // 200 and margin 10, wanted 195 lies 5 after the end 190 and 15 before the start 210, so
        // 190 is returned.
        if (gap.end <= w)
        {
            hasPrevious = true;
            previous = gap.end;
        }
    }

    if (hasPrevious && (next < 0 || w - previous < next - w))
        return (int) previous;

    return (int) next;
}

std::vector<ProposedTimecodeStart> proposeNewSetTimecodeStarts (std::vector<int> starts,
                                                                const std::vector<double>& rowStarts,
                                                                int margin)
{
    constexpr int lastSecond = (int) secondsPerDay - 1;
    std::vector<ProposedTimecodeStart> result;
    result.reserve (rowStarts.size());

    for (const double stored : rowStarts)
    {
        // NaN and values beyond the int range become the nearest second of the day.
        const int wanted = stored >= (double) lastSecond ? lastSecond
                         : stored > 0.0                  ? (int) stored
                                                         : 0;
        // The search needs ascending starts, and the proposal appended in the previous pass may
        // have broken that order.
        std::sort (starts.begin(), starts.end());
        int proposal = findFreeTimecodeStart (starts, wanted, margin);
        const bool noGap = proposal < 0;

        if (noGap)
            proposal = wanted;
        else if (proposal > lastSecond)
            proposal = lastSecond;

        if (! noGap && proposal <= 86395)
            starts.push_back (proposal);

        // A stored start outside the day is rewritten even when the search keeps it.
        const bool storedInDay = stored >= 0.0 && stored < (double) secondsPerDay;
        result.push_back ({ proposal, noGap || proposal != wanted || ! storedInDay });
    }

    return result;
}
