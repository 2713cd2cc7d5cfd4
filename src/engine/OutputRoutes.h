#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

//==============================================================================
/** One selectable output as the audio callback routes to it: the device output
    channels of "Mono 3" or "Stereo 1/2", found by the key a lane keeps of its
    `audioOutput` text (the text's 64-bit hash). Fixed size, so that the callback
    copies a table without allocating. */
struct OutputRoute
{
    static constexpr int maxChannels = 10;

    std::int64_t key = 0;
    std::array<int, maxChannels> channels {};
    int channelCount = 0;
};

/** The outputs of the open device, in the order the route names were built. */
struct OutputRouteTable
{
    static constexpr int maxRoutes = 128;

    std::array<OutputRoute, maxRoutes> routes {};
    int count = 0;

    /** The first route with `key`, or null (the lane is then not heard). */
    const OutputRoute* find (std::int64_t key) const noexcept
    {
        for (int i = 0; i < count; ++i)
            if (routes[(size_t) i].key == key)
                return &routes[(size_t) i];

        return nullptr;
    }
};

//==============================================================================
/** Audio thread: when `changed` is raised and `lock` is free at once, copies `pending`
    into `own` (fixed storage: nothing is allocated) and lowers the flag. While the
    lock is busy the old routes stay and the next block tries again. True when the
    routes were taken over. */
inline bool takeOverOutputRoutes (std::atomic<bool>& changed, std::mutex& lock,
                                  const OutputRouteTable& pending, OutputRouteTable& own) noexcept
{
    if (! changed.load (std::memory_order_acquire))
        return false;

    std::unique_lock<std::mutex> hold (lock, std::try_to_lock);

    if (! hold.owns_lock())
        return false;

    own = pending;
    changed.store (false, std::memory_order_release);
    return true;
}
