#pragma once

#include "engine/AudioEngine.h"
#include "sync/TransportSource.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>

class MainTimeline;
class TempoEditor;

//==============================================================================
/**
    Play, stop and locate for the open project, and the external sync state: which
    record the audio callback follows (the own clock, an external source or a TCNet
    deck), whether it chases it, and whether a lost source left playback rolling.

    The flags and the handed-over record are atomics the audio side reads; locates
    may come from any thread and only store, everything that touches views runs on
    the message thread.
*/
class TransportControl final
{
public:
    /** `mainTimeline` and `tempoEditor` are the project's slots, read each time (null
        while there is none). `onLocated` runs on the message thread after every locate
        with the new position; `onStateChanged` after every play or stop. */
    TransportControl (AudioEngine& engine,
                      const std::unique_ptr<MainTimeline>& mainTimeline,
                      const std::unique_ptr<TempoEditor>& tempoEditor,
                      std::function<void (double seconds)> onLocated,
                      std::function<void()> onStateChanged);

    /** Plays (0) or stops (1) the transport; `makeActiveSource` makes the own clock
        record the one the audio callback follows (and switches chase off when that
        changes the followed record). The only writer of `transportState`. Stopping
        ends the live recordings at the play-head. Message thread. */
    void setTransportState (int newState, bool makeActiveSource);

    /** The external sync state code: 0 no external sync, 1 following an external
        source, 2 a source is present but not followed, 3 waiting for a source,
        4 source lost while playback rolls on. */
    int getExternalSyncState() const noexcept;
    static int externalSyncStateFor (bool chase, bool hasSource, bool pending) noexcept;

    /** An MMC locate to `masterSeconds` on the master axis: while chasing on the main
        timeline, plays the set found there from the found position; the transport
        state is kept. Any thread: off the message thread it reposts itself, and the
        posted call does nothing once this object is gone. */
    void setPlaybackPositionMmc (double masterSeconds, bool);

    /** The external sync switch: `enable` follows the present external source (a
        TCNet deck within its set, other sources by master time, starting playback);
        disabling leaves the followed record as it is. Message thread. */
    void setOpenToTimecode (bool enable);

    /** Hands a locate to the audio side: clears the pending external sync, takes the
        own clock back when asked and makes the next block seek to `seconds`. Any thread;
        only stores. */
    void setPlaybackPosition (double seconds, bool takeTransport) noexcept;

    /** Once the device has stopped at teardown: no block follows a record of this
        project any more. The followed record goes back to none when it is the own one
        or the external one (another project may already follow its own). */
    void releaseTransportSources() noexcept;

    /** Raised while the audio callback chases an external source; cleared when the own
        source is taken back. */
    std::atomic<bool> externalChase { false };
    /** The external source was lost while playback rolls on in infinite post-roll;
        cleared by every explicit transport change, seek and MMC locate. */
    std::atomic<bool> externalPending { false };
    /** The record last handed over by the external sync panel or a TCNet deck; null
        when none. Reset by `releaseTransportSources`. */
    std::atomic<TransportSource*> externalTransportSource { nullptr };

private:
    /** Stops every live recording at the play-head (playback stops). */
    void stopRecordings();
    /** Makes the own record the followed one; chase goes off when that changes it. */
    void takeOwnTransportSource() noexcept;
    /** The located set and position: the played set, the viewed set and the play-head follow. */
    void locateToMasterTime (double masterSeconds);

    /** Locates from threads other than the message thread reach `onLocated` here. */
    struct LocatedNotice final : public juce::AsyncUpdater
    {
        explicit LocatedNotice (TransportControl& o) : owner (o) {}
        void handleAsyncUpdate() override { owner.onLocated (seconds.load()); }
        TransportControl& owner;
        std::atomic<double> seconds { 0.0 };
    };

    AudioEngine& engine;
    const std::unique_ptr<MainTimeline>& mainTimeline;
    const std::unique_ptr<TempoEditor>& tempoEditor;
    std::function<void (double)> onLocated;
    std::function<void()> onStateChanged;
    LocatedNotice locatedNotice { *this };

    JUCE_DECLARE_WEAK_REFERENCEABLE (TransportControl)
    JUCE_DECLARE_NON_COPYABLE (TransportControl)
};
