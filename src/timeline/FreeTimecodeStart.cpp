#include "timeline/FreeTimecodeStart.h"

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

int findFreeTimecodeStart (const std::vector<TimecodeSpan>& spans, int wanted, int margin, int length)
{
    // 64-bit arithmetic: a start near the int limits plus a margin must not wrap.
    const std::int64_t m = margin;
    // A start before a set must leave room for the new set's own length too.
    const std::int64_t before = m + std::max (0, length);
    std::vector<Gap> gaps;
    gaps.reserve (spans.size() + 1);

    if (spans.empty())
    {
        gaps.push_back ({ 0, secondsPerDay });
    }
    else
    {
        if (spans.front().start >= before)
            gaps.push_back ({ 0, (std::int64_t) spans.front().start - before });

        // The latest end so far: a set inside a longer one ends no gap early.
        std::int64_t end = std::max (spans.front().start, spans.front().end);

        for (std::size_t i = 0; i + 1 < spans.size(); ++i)
        {
            const std::int64_t next = spans[i + 1].start;

            if (next - end >= m + before)
                gaps.push_back ({ end + m, next - before });

            end = std::max ({ end, next, (std::int64_t) spans[i + 1].end });
        }

        if (end + m < secondsPerDay - m)
            gaps.push_back ({ end + m, secondsPerDay });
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

int findFreeTimecodeStart (const std::vector<int>& starts, int wanted, int margin)
{
    std::vector<TimecodeSpan> spans;
    spans.reserve (starts.size());

    for (const int start : starts)
        spans.push_back ({ start, start });

    return findFreeTimecodeStart (spans, wanted, margin);
}

std::vector<ProposedTimecodeStart> proposeNewSetTimecodeStarts (std::vector<TimecodeSpan> sets,
                                                                const std::vector<NewSetRequest>& rows,
                                                                int margin)
{
    constexpr int lastSecond = (int) secondsPerDay - 1;
    std::vector<ProposedTimecodeStart> result;
    result.reserve (rows.size());

    for (const auto& row : rows)
    {
        const double stored = row.start;
        // NaN and values beyond the int range become the nearest second of the day.
        const int wanted = stored >= (double) lastSecond ? lastSecond
                         : stored > 0.0                  ? (int) stored
                                                         : 0;
        std::sort (sets.begin(), sets.end(), [] (const TimecodeSpan& a, const TimecodeSpan& b) { return a.start < b.start; });
        int proposal = findFreeTimecodeStart (sets, wanted, margin, row.lengthSeconds);
        const bool noGap = proposal < 0;

        if (noGap)
            proposal = wanted;
        else if (proposal > lastSecond)
            proposal = lastSecond;

        if (! noGap && proposal <= 86395)
            sets.push_back ({ proposal, (int) std::min<std::int64_t> ((std::int64_t) proposal + std::max (0, row.lengthSeconds), secondsPerDay) });

        // A stored start outside the day is rewritten even when the search keeps it.
        const bool storedInDay = stored >= 0.0 && stored < (double) secondsPerDay;
        result.push_back ({ proposal, noGap || proposal != wanted || ! storedInDay, noGap });
    }

    return result;
}
