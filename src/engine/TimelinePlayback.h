#pragma once

#include "engine/DigitalCollectorThread.h"
#include "engine/MidiOutputSet.h"
#include "engine/PlayedSet.h"
#include "engine/SmpteCollectorThread.h"
#include "engine/TargetTiming.h"
#include "engine/TrackListPublication.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>

class TimelineTrack;

/** The lane list as the real-time threads see it. */
using TrackListSnapshot = TrackListSnapshotOf<TimelineTrack>;

//==============================================================================
/**
    What plays the main timeline: the published lane list and its three readers'
    slots (audio, event, LTC), the event thread, the LTC thread, the MIDI outputs they
    send to, and "playback", which republishes the audio callback's newest timing slot
    for the video threads.

    The event and LTC threads run from construction; they find no lane list until the
    first publication. "playback" runs from startPublishing() until stopPublishing().
    Teardown in this order: stopPublishing(), hand every reader an empty lane list,
    then stopRealtimeThreads(); the destructor does what is left of it.
*/
class TimelinePlayback : private juce::Thread
{
public:
    /** Takes the audio callback's newest timing slot into the hand-over (the audio
        engine's publishTargetTiming()). */
    using TimingSource = std::function<TimingPublication (TargetTimingHandOver&)>;

    /** With `runEventThread` false the event thread is built but never started: a test
        drives its passes. `jumpFlag` is the timeline's, raised by every locate. */
    TimelinePlayback (const std::atomic<bool>& jumpFlag, bool runEventThread);
    ~TimelinePlayback() override;

    /** Starts "playback" (once). Without a source (a timeline without an audio side)
        it has nothing to publish and only waits to be stopped. */
    void startPublishing (TimingSource source);
    /** Stops "playback" and waits for it. */
    void stopPublishing();
    /** Stops the event and LTC threads, then releases the lane lists they may still
        have held. Only after every reader was handed an empty lane list. */
    void stopRealtimeThreads();

    /** The published lane list and its reader slots (audio, event, LTC). */
    TrackListPublication<TimelineTrack> trackListPublication;
    /** Raised while the audio device runs (its start and stop callbacks). */
    std::atomic<bool> audioRunning { false };

    MidiOutputSet& getMidiOutputs() noexcept { return midiOutputs; }
    /** Until stopRealtimeThreads(). */
    DigitalCollectorThread& getEventThread() noexcept { return *eventThread; }
    SmpteCollectorThread& getSmpteThread() noexcept { return *smpteThread; }
    /** The event thread, null once stopped. */
    DigitalCollectorThread* findEventThread() noexcept { return eventThread.get(); }
    const DigitalCollectorThread* findEventThread() const noexcept { return eventThread.get(); }
    TargetTimingHandOver& getPublishedTiming() noexcept { return publishedTiming; }

private:
    void run() override; // "playback"

    MidiOutputSet midiOutputs;
    std::unique_ptr<SmpteCollectorThread> smpteThread;
    std::unique_ptr<DigitalCollectorThread> eventThread;
    TargetTimingHandOver publishedTiming;
    TimingSource timingSource;

    JUCE_DECLARE_NON_COPYABLE (TimelinePlayback)
};
