#pragma once

#include "engine/TimingSlot.h"
#include "tracks/SnapshotHandOver.h"

#include <cstdint>
#include <memory>

//==============================================================================
/** The timing snapshot video rendering follows: the newest audio block's clock. */
struct TargetTiming
{
    bool playing = false;
    float rate = 1.0f;
    double position = 0.0;
    std::uint32_t timeMs = 0;
};

/** Reader blocks of the timing snapshot: one per thread of video rendering, so one per
    visual media lane (claimed in a 32-bit mask). */
inline constexpr int targetTimingReaders = 32;

/** Hands TargetTiming snapshots from the "playback" thread, their only publisher (which
    also frees the retired ones), to the video threads. */
using TargetTimingHandOver = SnapshotHandOver<TargetTiming, targetTimingReaders>;

/** What a publication found: a block later than the one published before, the same
    one (or an older one, not published), or neither slot readable. */
enum class TimingPublication
{
    newer,
    unchanged,
    unreadable
};

/** Publishes the slot the callback completed last as a new snapshot (in an object
    the hand-over reuses once no reader holds it) and releases the snapshots no reader
    holds any more. Never publishes an older block than the snapshot before it: a slot
    copied just as the callback completed the other one can be older than what the
    previous call saw. Publisher thread only. */
inline TimingPublication publishNewerTiming (const TimingSlotPair& slots, TargetTimingHandOver& target,
                                             std::uint64_t& lastPublishedBlock)
{
    TimingSlot newest;
    auto result = TimingPublication::unreadable;

    if (tryReadNewerTimingSlot (slots, newest))
    {
        result = newest.blockNumber > lastPublishedBlock ? TimingPublication::newer : TimingPublication::unchanged;

        if (newest.blockNumber >= lastPublishedBlock)
        {
            lastPublishedBlock = newest.blockNumber;
            target.publishCopy ({ newest.playing, newest.rate, newest.position, newest.timeMs });
        }
    }

    target.releaseRetired();
    return result;
}

/** As above for a publisher that keeps no record of what it published. */
inline TimingPublication publishNewerTiming (const TimingSlotPair& slots, TargetTimingHandOver& target)
{
    std::uint64_t unused = 0;
    return publishNewerTiming (slots, target, unused);
}
