#pragma once

#include <mutex>
#include <utility>

//==============================================================================
/**
    Hands pictures from one producer thread to one drawing thread without either
    waiting on the other's work: three pictures, the producer's spare (filled outside
    any lock), the newest handed over, and the one drawn last (kept, so that a new GL
    context can show it again). Only pointer-sized swaps happen under `textureLock`,
    and the pictures' storage is reused, so a steady stream allocates nothing.
*/
template <typename Picture>
class PictureHandOver
{
public:
    /** Producer: the picture to fill before handOver(). */
    Picture& spare() noexcept { return spareSlot; }

    /** Producer: the filled spare becomes the newest picture. */
    void handOver()
    {
        const std::lock_guard<std::mutex> hold (textureLock);
        std::swap (spareSlot, latestSlot);
        fresh = true;
    }

    /** Drawing thread: takes the newest picture when one came since the last call; true
        then. drawn() is the picture to show either way. */
    bool takeNewest()
    {
        const std::lock_guard<std::mutex> hold (textureLock);

        if (! fresh)
            return false;

        std::swap (latestSlot, drawnSlot);
        fresh = false;
        return true;
    }

    /** Drawing thread: the picture taken last. */
    const Picture& drawn() const noexcept { return drawnSlot; }

private:
    std::mutex textureLock;
    Picture spareSlot, latestSlot, drawnSlot;
    bool fresh = false;
};
