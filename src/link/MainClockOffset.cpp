/*
 * Estimates a clock offset as the minimum over a ring that fills from index 0, so its first
 * `count` slots are the valid ones.
 */
#include "link/MainClockOffset.h"

#include <algorithm>

void MainClockOffset::note (std::int64_t mainMicros, std::int64_t localMicros) noexcept
{
    differences[next] = localMicros - mainMicros;
    next = (next + 1) % window;
    count = std::min (count + 1, window);
    offset = *std::min_element (differences.begin(), differences.begin() + static_cast<std::ptrdiff_t> (count));
}

void MainClockOffset::reset() noexcept
{
    count = 0;
    next = 0;
    offset = 0;
}
