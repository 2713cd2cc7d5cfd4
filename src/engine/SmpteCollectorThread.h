#pragma once

#include "engine/TrackListPublication.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>

class TimelineTrack;

//==============================================================================
/**
    The LTC generation thread "smpte": one pass every 10 ms while the transport
    plays and the published lane list, walked through the LTC reader slot, holds a
    timecode lane; otherwise a pass when the audio callback hands over a move, a
    locate or an edit wakes it, and every idleCheckMs. It starts when built and is asked to
    stop and joined when destroyed (never stopped by force).

    A pass is skipped while the main timeline's jump flag is raised: the next
    audio block restarts LTC from the new position first. Otherwise every
    timecode lane tops up the LTC rings of the played set's items at the device
    rate (TimelineTrack::generateItemLtc).
*/
class SmpteCollectorThread : private juce::Thread
{
public:
    static constexpr int passIntervalMs = 10;
    static constexpr double idleCheckMs = 100.0;

    SmpteCollectorThread (TrackListPublication<TimelineTrack>& tracks, const std::atomic<bool>& jumpFlag);
    ~SmpteCollectorThread() override;

    /** Passes run so far (walked or skipped); any thread. */
    std::uint64_t getPassCount() const noexcept { return passCount.load(); }
    /** Millisecond counter of the last pass; any thread. */
    std::uint32_t getLastPassMs() const noexcept { return lastPassMs.load(); }

private:
    void run() override;
    /** One pass; true when it walked a timecode lane. */
    bool pass() noexcept;

    TrackListPublication<TimelineTrack>& tracks;
    const std::atomic<bool>& jumpFlag;
    std::atomic<std::uint64_t> passCount { 0 };
    std::atomic<std::uint32_t> lastPassMs { 0 };
    std::atomic<bool> runFinished { false };
    bool threadStarted = false;

    JUCE_DECLARE_NON_COPYABLE (SmpteCollectorThread)
};
