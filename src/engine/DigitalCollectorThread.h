#pragma once

#include "engine/EventThreadTarget.h"
#include "engine/LocateHandOver.h"
#include "engine/TrackListPublication.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>

class MidiOutputSet;
class TimelineTrack;

//==============================================================================
/**
    The event thread "digital_collector": one pass every millisecond over the
    published lane list, through the event reader slot. It starts when built and
    is asked to stop and joined when destroyed (never stopped by force).

    What others write into it: the audio callback its target position and moving
    flag (`target`), every locate its seek record and stamp (`seek`). Each pass
    takes part in the MIDI lock hand-over first (it gives the lock up while the
    message thread reconfigures the outputs and never waits for it); it lets go
    of the lock when it ends. What a pass fires is filled in with the lanes'
    triggers and senders.
*/
class DigitalCollectorThread : private juce::Thread
{
public:
    static constexpr int passIntervalMs = 1;

    DigitalCollectorThread (TrackListPublication<TimelineTrack>& tracks, MidiOutputSet& midiOutputs);
    ~DigitalCollectorThread() override;

    /** Written by the audio callback every block. */
    EventThreadTarget target;
    /** Written by every locate, from any thread. */
    EventThreadSeek seek;

    /** Passes run so far; passes in which the MIDI lock was held. Any thread. */
    std::uint64_t getPassCount() const noexcept { return passCount.load(); }
    std::uint64_t getPassesWithMidiLock() const noexcept { return passesWithMidiLock.load(); }

private:
    void run() override;
    void pass() noexcept;

    TrackListPublication<TimelineTrack>& tracks;
    MidiOutputSet& midiOutputs;
    std::atomic<std::uint64_t> passCount { 0 }, passesWithMidiLock { 0 };

    JUCE_DECLARE_NON_COPYABLE (DigitalCollectorThread)
};
