#include "tempo/TempoMapMath.h"

#include <climits>
#include <cmath>

namespace TempoMapMath
{
namespace
{
// The conversions call a segment constant when its tempos differ by less than this;
// the rebuild calls it constant only when they differ by this much or less.
constexpr double tempoEpsilon = 0.0001;

/** Index k of the segment [k, k+1) holding `key`, or 0 when no segment holds it:
    the smallest i in 0..n-2 with key(i) <= key < key(i+1).
*/
template <typename KeyOf>
int findSegment (const juce::OwnedArray<BpmPoint>& points, double key, bool keysAscending, KeyOf keyOf) noexcept
{
    const int n = points.size();

    if (! keysAscending)
    {
        for (int i = 0; i < n - 1; ++i)
            if (keyOf (*points.getUnchecked (i)) <= key && key < keyOf (*points.getUnchecked (i + 1)))
                return i;

        return 0;
    }

    // First index whose key is above `key`; with ascending keys the segment ending
    // there is the smallest one that holds `key`.
    int lo = 0, hi = n;
    while (lo < hi)
    {
        const int mid = lo + (hi - lo) / 2;
        if (keyOf (*points.getUnchecked (mid)) > key)
            hi = mid;
        else
            lo = mid + 1;
    }

    return (lo >= 1 && lo <= n - 1) ? lo - 1 : 0;
}

double constantSeconds (const BpmPoint& p, double quarters) noexcept
{
    return p.startTime + (quarters - p.beat) / (p.bpm / 60.0);
}

int constantTicks (const BpmPoint& p, double seconds) noexcept
{
    return truncateToInt32 (((seconds - p.startTime) * (p.bpm / 60.0) + p.beat) * ticksPerQuarter + 0.00001);
}
} // namespace

void chainSortedPoints (juce::OwnedArray<BpmPoint>& points) noexcept
{
    if (points.isEmpty())
        return;

    auto* first = points.getUnchecked (0);
    first->startTicks = 0.0;
    first->beat = 0.0;
    first->startTime = 0.0;
    first->prev = nullptr;

    for (int i = 1; i < points.size(); ++i)
    {
        auto* previous = points.getUnchecked (i - 1);
        auto* point = points.getUnchecked (i);

        previous->next = point;
        point->prev = previous;
        point->beat = point->startTicks / ticksPerQuarter;
        point->startTime = previous->startTime + segmentDuration (*previous, *point);
    }

    points.getLast()->next = nullptr;
}

double segmentDuration (const BpmPoint& a, const BpmPoint& b) noexcept
{
    auto d = (b.beat - a.beat) / (a.bpm / 60.0);

    if (std::abs (b.bpm - a.bpm) > tempoEpsilon)
    {
        const auto r = b.bpm / a.bpm;
        d = (d * std::log (r)) / (r - 1.0);
    }

    return d;
}

int truncateToInt32 (double value) noexcept
{
    if (! (value > -2147483649.0 && value < 2147483648.0))
        return INT_MIN;

    return static_cast<int> (value);
}

double ticksToSeconds (const juce::OwnedArray<BpmPoint>& points, int ticks, bool keysAscending) noexcept
{
    const int n = points.size();
    if (n == 0)
        return 0.0;

    const auto q = ticks / ticksPerQuarter;
    const auto& last = *points.getUnchecked (n - 1);

    if (static_cast<double> (ticks) >= last.startTicks || n == 1)
        return constantSeconds (last, q);

    const int k = findSegment (points, q, keysAscending, [] (const BpmPoint& p) { return p.beat; });
    const auto& a = *points.getUnchecked (k);
    const auto& b = *points.getUnchecked (k + 1);

    if (std::abs (b.bpm - a.bpm) < tempoEpsilon)
        return constantSeconds (a, q);

    const auto f = a.bpm / 60.0;
    const auto g = b.bpm / 60.0;
    const auto r = g / f;
    const auto T = b.startTime - a.startTime;
    const auto lnR = std::log (r);
    const auto inner = 1.0 + ((q - a.beat) * lnR) / (f * T);

    // A segment of no length, or a position so far before a ramp that the ramp has
    // no value there, continues at the segment's starting tempo instead of yielding
    // an undefined time.
    if (! (T > 0.0) || ! (inner > 0.0))
        return constantSeconds (a, q);

    return a.startTime + std::log (inner) * T / lnR;
}

int secondsToTicks (const juce::OwnedArray<BpmPoint>& points, double seconds, bool keysAscending) noexcept
{
    const int n = points.size();
    if (n == 0)
        return 0;

    const auto& last = *points.getUnchecked (n - 1);

    if (seconds >= last.startTime || n == 1)
        return constantTicks (last, seconds);

    const int k = findSegment (points, seconds, keysAscending, [] (const BpmPoint& p) { return p.startTime; });
    const auto& a = *points.getUnchecked (k);
    const auto& b = *points.getUnchecked (k + 1);

    if (std::abs (b.bpm - a.bpm) < tempoEpsilon)
        return constantTicks (a, seconds);

    const auto f = a.bpm / 60.0;
    const auto r = (b.bpm / 60.0) / f;
    const auto T = b.startTime - a.startTime;

    if (! (T > 0.0))
        return constantTicks (a, seconds);

    const auto u = (seconds - a.startTime) / T;
    return truncateToInt32 ((a.beat + ((f * T) * (std::pow (r, u) - 1.0)) / std::log (r)) * ticksPerQuarter + 0.001);
}

bool searchKeysAscending (const juce::OwnedArray<BpmPoint>& points) noexcept
{
    for (int i = 1; i < points.size(); ++i)
    {
        const auto& a = *points.getUnchecked (i - 1);
        const auto& b = *points.getUnchecked (i);
        if (! (b.beat >= a.beat) || ! (b.startTime >= a.startTime))
            return false;
    }

    return true;
}
} // namespace TempoMapMath
