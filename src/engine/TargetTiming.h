#pragma once

#include "engine/TimingSlot.h"
#include "tracks/SnapshotHandOver.h"

#include <cmath>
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

/** What a publication found: a block later than the one published before, a later
    block that carries on the timing announced last (see continuesTiming), the same
    one (or an older one, not published), or neither slot readable. */
enum class TimingPublication
{
    newer,
    continued,
    unchanged,
    unreadable
};

/** How far a playing block's position may stray from the announced timing carried on
    at its rate and still continue it: the callback stamps a block when it runs, a
    little late now and then, at millisecond steps. A locate of less goes unannounced;
    a reader that looks again at the next picture sees it then. */
inline constexpr double continuedTimingToleranceSeconds = 0.010;

/** True when `next` plays on from `announced` at the same rate: the position `next`
    holds is where `announced` would be by `next`'s stamp. A reader that worked out when
    to look again from `announced` (the next picture's moment) needs no word of `next`. */
inline bool continuesTiming (const TargetTiming& announced, const TargetTiming& next) noexcept
{
    if (! announced.playing || ! next.playing || announced.rate != next.rate)
        return false;

    const auto elapsedSeconds = (double) static_cast<std::int32_t> (next.timeMs - announced.timeMs) * 0.001;
    const auto expected = announced.position + (double) announced.rate * elapsedSeconds;
    return std::abs (next.position - expected) <= continuedTimingToleranceSeconds;
}

/** Publishes the slot the callback completed last as a new snapshot (in an object
    the hand-over reuses once no reader holds it) and releases the snapshots no reader
    holds any more. Never publishes an older block than the snapshot before it: a slot
    copied just as the callback completed the other one can be older than what the
    previous call saw. With `lastAnnounced`, a later block that continues it
    (continuesTiming) is `continued`, and any other later block becomes it. Publisher
    thread only. */
inline TimingPublication publishNewerTiming (const TimingSlotPair& slots, TargetTimingHandOver& target,
                                             std::uint64_t& lastPublishedBlock, TargetTiming* lastAnnounced = nullptr)
{
    TimingSlot newest;
    auto result = TimingPublication::unreadable;

    if (tryReadNewerTimingSlot (slots, newest))
    {
        result = newest.blockNumber > lastPublishedBlock ? TimingPublication::newer : TimingPublication::unchanged;

        if (newest.blockNumber >= lastPublishedBlock)
        {
            const TargetTiming timing { newest.playing, newest.rate, newest.position, newest.timeMs };
            lastPublishedBlock = newest.blockNumber;
            target.publishCopy (timing);

            if (result == TimingPublication::newer && lastAnnounced != nullptr)
            {
                if (continuesTiming (*lastAnnounced, timing))
                    result = TimingPublication::continued;
                else
                    *lastAnnounced = timing;
            }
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
