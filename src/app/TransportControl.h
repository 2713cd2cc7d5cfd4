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

    /** The external sync panel's source callback, on its receive thread: remembers the
        locked source (null: lost). While chasing, a source becomes the followed record
        at once and the message thread then seeks to it and plays; a loss takes the own
        clock back and stops, or only marks the source pending in infinite post-roll
        (`rollOnWhenLost`). Allocates nothing and never waits. */
    void onExternalSourceChanged (TransportSource* source) noexcept;

    /** The TCNet sidebar's hand-over callback, on the node or the message thread: a
        deck's record (its set to play) or null. While chasing, a record with a set
        becomes the followed one at once and the message thread then moves into its
        set and plays; null, or a record without a set, takes the own clock back and
        stops. Allocates nothing and never waits. */
    void onDeckSourceChanged (TransportSource* source) noexcept;

    /** The offset changed (message thread, under `transportSourceMutex`): while chasing
        the followed external source, the play-head moves to its position with the new
        offset, without taking the transport. */
    void locateToExternalSource();

    /** The clock a followed source's time is read on: the audio callback's block clock
        while the device runs, else the millisecond counter. Any thread. */
    double clockMs() const noexcept;

    /** Whether a lost external source leaves playback rolling (`infinityRollEnabled`). */
    std::function<bool()> rollOnWhenLost;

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
    /** The source's time now in milliseconds (no offset). */
    double sourceTimeMs (const TransportSource& source) const;
    /** The followed external source's master position now, offset included. */
    double externalSourceMasterSeconds (const TransportSource& source) const;
    /** Message thread: seeks to the followed external source and plays, when it still is
        the external record. */
    void followExternalSource();
    /** Message thread: follows the deck and moves the play-head into its set. */
    void seekIntoDeckSet (TransportSource& deck);

    /** What the receive thread leaves for the message thread. */
    struct ExternalSourceNotice final : public juce::AsyncUpdater
    {
        explicit ExternalSourceNotice (TransportControl& o) : owner (o) {}
        void handleAsyncUpdate() override;
        TransportControl& owner;
        std::atomic<bool> lost { false }, found { false }, deckStopped { false }, deckFound { false };
    };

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
    ExternalSourceNotice externalSourceNotice { *this };

    JUCE_DECLARE_WEAK_REFERENCEABLE (TransportControl)
    JUCE_DECLARE_NON_COPYABLE (TransportControl)
};
