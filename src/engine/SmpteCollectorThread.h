#pragma once

#include "engine/TrackListPublication.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>

class TimelineTrack;

//==============================================================================
/**
    The LTC generation thread "smpte": one pass every 10 ms while the transport
    plays and an item's LTC is taken (a ring read from, restarted or refilled within
    the last idleAfterMs). While the transport plays and every ring of the timecode
    lanes in the published lane list (walked through the LTC reader slot) stays
    full, or there is no such lane, it sleeps until the audio callback reads from a
    ring, restarts one or waits for one to be primed (ltcGenerationWake()), or
    idleCheckMs passed. Stopped, it sleeps until the audio callback hands over a
    move, a locate or an edit wakes it, or idleCheckMs passed. It starts when built and is asked to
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
    /** How long after an item's LTC was last taken the 10 ms passes go on: longer
        than a device block, so that passes between two blocks do not put the thread
        to sleep while a ring drains. */
    static constexpr double idleAfterMs = 100.0;

    SmpteCollectorThread (TrackListPublication<TimelineTrack>& tracks, const std::atomic<bool>& jumpFlag);
    ~SmpteCollectorThread() override;

    /** Passes run so far (walked or skipped); any thread. */
    std::uint64_t getPassCount() const noexcept { return passCount.load(); }
    /** Millisecond counter of the last pass; any thread. */
    std::uint32_t getLastPassMs() const noexcept { return lastPassMs.load(); }

private:
    void run() override;
    /** What a pass found. */
    enum class Pass
    {
        noTimecode,  ///< no timecode lane walked (or the pass skipped for a jump)
        ringsFull,   ///< timecode lanes walked, no ring read from, restarted or written to
        generating   ///< an item's LTC is being taken
    };

    Pass pass() noexcept;

    TrackListPublication<TimelineTrack>& tracks;
    const std::atomic<bool>& jumpFlag;
    std::atomic<std::uint64_t> passCount { 0 };
    std::atomic<std::uint32_t> lastPassMs { 0 };
    std::atomic<bool> runFinished { false };
    bool threadStarted = false;

    JUCE_DECLARE_NON_COPYABLE (SmpteCollectorThread)
};
