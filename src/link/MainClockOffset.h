#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

//==============================================================================
/**
    A backup's reading of the main's monotonic clock on its own: the difference
    (own clock at arrival - main's stamp) of recent messages. A message can only be
    late, never early, so the smallest recent difference is the closest to the
    clocks' true offset (plus the link's quickest delivery); older differences leave
    the window, so a slow drift between the machines' clocks is followed.

    Not thread-safe: one thread notes and converts.
*/
class MainClockOffset
{
public:
    /** Messages whose differences are kept (at the heartbeat's pace, a few seconds). */
    static constexpr size_t window = 32;

    /** A message the main stamped `mainMicros` arrived at `localMicros` (own clock). */
    void note (std::int64_t mainMicros, std::int64_t localMicros) noexcept;

    bool isKnown() const noexcept { return count > 0; }

    /** The main's clock reading `mainMicros` on the own clock (unchanged while unknown). */
    std::int64_t toLocalMicros (std::int64_t mainMicros) const noexcept { return mainMicros + offset; }

    /** The current estimate of (own clock - main's clock). */
    std::int64_t getOffsetMicros() const noexcept { return offset; }

    /** Forgets every difference (another main, or a new connection). */
    void reset() noexcept;

private:
    std::array<std::int64_t, window> differences {};
    size_t count = 0, next = 0;
    std::int64_t offset = 0;
};
