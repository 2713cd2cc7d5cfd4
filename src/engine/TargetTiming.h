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

/** Reader blocks of the timing snapshot: one per thread of video rendering. */
inline constexpr int targetTimingReaders = 8;

/** Hands TargetTiming snapshots from the "playback" thread, their only publisher (which
    also frees the retired ones), to the video threads. */
using TargetTimingHandOver = SnapshotHandOver<TargetTiming, targetTimingReaders>;

/** Publishes the newer of the two timing slots as a new snapshot and frees the
    snapshots no reader holds any more. Publisher thread only. */
inline void publishNewerTiming (const TimingSlotPair& slots, TargetTimingHandOver& target)
{
    const auto newest = readNewerTimingSlot (slots);
    target.publish (std::make_shared<const TargetTiming> (TargetTiming { newest.playing, newest.rate,
                                                                         newest.position, newest.timeMs }));
    target.releaseRetired();
}
