/*
 * Ranks timecode sources and judges from their sample histories whether a stream runs steadily.
 * Both tests compare frame numbers and arrival times: isTimecodeStreamStable() looks at the three
 * newest samples, checkPreRollWindow() at a longer window, which it also trims the history to when
 * it passes. The functions keep no state between calls.
 */
#include "sync/SyncSource.h"

#include <algorithm>
#include <cmath>

bool compareSyncSources (const SyncSource* a, const SyncSource* b) noexcept
{
    if (a->state != b->state)
        return a->state > b->state;

    return a->priorityKey < b->priorityKey;
}

bool isTimecodeStreamStable (const std::vector<TimecodeSample>& history, bool variableSpeed, int frameStep) noexcept
{
    const auto n = history.size();

    if (n < 4)
        return false;

    const auto& last = history[n - 1];
    const auto& middle = history[n - 2];
    const auto& third = history[n - 3];

    if (middle.frame != third.frame + frameStep || last.frame != middle.frame + frameStep)
        return false;

    if (! variableSpeed)
    {
        const float period = static_cast<float> (frameStep) * 1000.0f / static_cast<float> (last.fps);

        for (int k = 1; k <= 2; ++k)
        {
            // Subtracting unsigned and then reading the result as signed keeps the interval right
            // when the millisecond counter wraps.
            const auto sinceThird = static_cast<std::int32_t> (history[n - 3 + static_cast<std::size_t> (k)].arrivalMs - third.arrivalMs);

            // At 25 fps and a step of 1 the period is 40 ms, so the middle sample may arrive 0 to
            // 80 ms after the third newest.
            if (std::abs (static_cast<float> (sinceThird) - static_cast<float> (k) * period) > period)
                return false;
        }
    }

    const auto timecodeAdvance = static_cast<std::int32_t> (static_cast<std::uint32_t> (last.timecodeMs) - static_cast<std::uint32_t> (third.timecodeMs));
    const auto arrivalAdvance = static_cast<std::int32_t> (last.arrivalMs - third.arrivalMs);

    if (! variableSpeed)
        return std::abs (static_cast<std::int64_t> (timecodeAdvance) - arrivalAdvance) <= 9;

    // Also fails when the arrivals did not advance, since no timecode advance can then satisfy
    // both limits.
    return timecodeAdvance > 0.3 * arrivalAdvance && timecodeAdvance < 3.0 * arrivalAdvance;
}

bool checkPreRollWindow (std::vector<TimecodeSample>& history, bool variableSpeed, int frameStep, int preRollMs) noexcept
{
    if (history.empty())
        return false;

    const auto n = static_cast<int> (history.size());
    const auto& last = history.back();
    const auto window = static_cast<int> (last.fps * (static_cast<double> (static_cast<float> (preRollMs)) * 0.001));
    // At 25 fps a pre-roll of 1000 ms gives a window of 25 samples; with 40 in the history the
    // start is 15, and a pass erases the oldest 14, leaving 26.
    const int start = std::max (0, n - window);
    const auto& base = history[static_cast<std::size_t> (start)];
    const float period = 1000.0f / static_cast<float> (last.fps);
    int misses = 0;

    for (int j = 1; start + j < n; ++j)
    {
        const auto& sample = history[static_cast<std::size_t> (start + j)];

        // The counter moves only on a frame out of step, so three are tolerated and the fourth
        // fails the window.
        if (sample.frame != history[static_cast<std::size_t> (start + j - 1)].frame + frameStep && ++misses >= 4)
            return false;

        // Unsigned: an arrival before the window's first reads as far too late.
        const auto sinceBase = static_cast<float> (sample.arrivalMs - base.arrivalMs);

        if (variableSpeed)
        {
            const auto averageInterval = sinceBase / static_cast<float> (j);

            if (averageInterval < 0.3f * period || averageInterval > 3.0f * period)
                return false;
        }
        else if (std::abs (sinceBase - static_cast<float> (j * frameStep) * period) > period)
        {
            return false;
        }
    }

    // The window and the one sample before it stay.
    if (n > window && start > 1)
        history.erase (history.begin(), history.begin() + (start - 1));

    return true;
}
