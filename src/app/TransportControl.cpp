/*
 * Decides which source drives the transport and moves the play-head for the program's own
 * controls, MMC, external timecode or a deck. activeTransportSource names the source in charge,
 * externalTransportSource the one on offer, and externalChase tells whether that one is to be
 * followed. The source-change callbacks store atomics and raise flags; ExternalSourceNotice then
 * does the work on timeline and transport on the message thread. In the transport state 0 is
 * playing and 1 is stopped.
 */
#include "app/TransportControl.h"

#include "process/ProcessWideState.h"
#include "timeline/MainTimeline.h"
#include "sync/ExternalSyncSettings.h"
#include "tempo/BpmTrack.h"
#include "tempo/TempoEditor.h"
#include "timeline/MasterSets.h"
#include "tracks/ViewAxis.h"
#include "tracks/InputCapableTrack.h"

TransportControl::TransportControl (AudioEngine& engineToUse,
                                    const std::unique_ptr<MainTimeline>& mainTimelineSlot,
                                    const std::unique_ptr<TempoEditor>& tempoEditorSlot,
                                    std::function<void (double)> onLocatedToUse,
                                    std::function<void()> onStateChangedToUse)
    : engine (engineToUse),
      mainTimeline (mainTimelineSlot),
      tempoEditor (tempoEditorSlot),
      onLocated (std::move (onLocatedToUse)),
      onStateChanged (std::move (onStateChangedToUse))
{
    // The weak-reference master exists before a MIDI thread can ask for it: the first
    // reference is otherwise made lazily, by whichever thread comes first.
    [[maybe_unused]] const juce::WeakReference<TransportControl> madeOnThisThread (this);
}

// Chase goes off only when another source was in charge. If the own source already is, as after an
// external one was lost, chase stays on and goes on waiting for the next source.
void TransportControl::takeOwnTransportSource() noexcept
{
    auto* own = &engine.ownTransportSource;

    if (activeTransportSource.load() != own)
        externalChase.store (false);

    activeTransportSource.exchange (own);
}

void TransportControl::releaseTransportSources() noexcept
{
    // Cleared only where the active source is still one of these two; a source that somebody else
    // has put in charge stays. The loop variable is a copy, because a failed exchange writes the
    // current value into it.
    for (auto* ours : { &engine.ownTransportSource, externalTransportSource.load() })
        if (ours != nullptr)
            activeTransportSource.compare_exchange_strong (ours, nullptr);

    externalTransportSource.store (nullptr);
}

void TransportControl::stopRecordings()
{
    if (mainTimeline == nullptr)
        return;

    // The play-head in ticks of the played set; 0 without a tempo map to convert with.
    int ticks = 0;

    if (const auto* tempo = currentTimeline != nullptr ? currentTimeline->axisTempoMap() : nullptr)
        ticks = tempo->secondsToTicks (static_cast<int> (playedSetIndex.load()), mainTimeline->positionSeconds.load());

    // All tracks of the three lists get the same tick, so whatever they end here ends at one
    // position.
    for (auto* list : { &mainTimeline->noteTracks, &mainTimeline->triggerTracks, &mainTimeline->cameraTracks })
        for (auto* track : *list)
            track->inputReleased (ticks);
}

void TransportControl::setTransportState (int newState, bool makeActiveSource)
{
    externalPending.store (false);

    // Only on a change to stopped, and before the new state is stored; a repeated stop does not
    // release the inputs again.
    if (newState == 1 && transportState.load() != 1)
        stopRecordings();

    if (makeActiveSource)
        takeOwnTransportSource();

    transportState.exchange (newState);

    if (newState == 0)
    {
        // While the tempo editor is open, it alone is prepared for playing, and the main
        // timeline's follow settings stay as they are.
        if (tempoEditor != nullptr)
        {
            // The open tempo editor's playhead follows the play position while playing.
            tempoEditor->returnPosition.store (tempoEditor->positionSeconds.load());
            tempoEditor->startTimer (30);
        }
        else if (mainTimeline != nullptr)
        {
            mainTimeline->followEnabled = true;
            mainTimeline->followPaged = false;
        }
    }
    else if (newState == 1 && tempoEditor != nullptr)
    {
        tempoEditor->stopTimer();
    }

    // After the choice of source above, so the state reaches the source now in charge: the own one
    // if it was just taken, else possibly an external one.
    if (auto* source = activeTransportSource.load())
        source->playState.exchange (newState);

    onStateChanged();
}

// The sync button's state: 0 chase off and no source, 1 following a source, 2 a source is there
// but chase is off, 3 chase waits for a source, 4 the same while the transport rolls on after a
// loss. `pending` counts only with chase on and no source.
int TransportControl::externalSyncStateFor (bool chase, bool hasSource, bool pending) noexcept
{
    if (hasSource)
        return chase ? 1 : 2;

    if (! chase)
        return 0;

    return pending ? 4 : 3;
}

int TransportControl::getExternalSyncState() const noexcept
{
    return externalSyncStateFor (externalChase.load(), externalTransportSource.load() != nullptr, externalPending.load());
}

void TransportControl::locateToMasterTime (double masterSeconds)
{
    if (mainTimeline == nullptr)
        return;

    MasterSets::SetAtMasterTime found;

    // A set being rewritten throughout the search: the locate is dropped.
    if (! mainTimeline->getSetList().findSetAtMasterTime (masterSeconds, found))
        return;

    // The set is requested before the play-head moves, since the position found belongs to that
    // set.
    requestPlayedSet (found.setIndex);
    mainTimeline->setViewedSet (found.setIndex);
    mainTimeline->setPlayHeadPositionS (found.position, false);
}

void TransportControl::setPlaybackPositionMmc (double masterSeconds, bool flag)
{
    // Off the message thread the call posts itself there and returns. The weak reference comes
    // back null if this object is gone by then, and the call is dropped.
    if (! juce::MessageManager::existsAndIsCurrentThread())
    {
        juce::MessageManager::callAsync ([weakSelf = juce::WeakReference<TransportControl> (this), masterSeconds, flag]
        {
            if (auto* self = weakSelf.get())
                self->setPlaybackPositionMmc (masterSeconds, flag);
        });
        return;
    }

    // Ahead of the checks, so even a locate that is then refused ends the pending state.
    externalPending.store (false);

    if (mainTimeline == nullptr || currentTimeline != mainTimeline.get() || ! externalChase.load())
        return;

    locateToMasterTime (masterSeconds);
}

void TransportControl::setOpenToTimecode (bool enable)
{
    if (! enable)
        externalPending.store (false);

    // Without a change nothing is located again; a pending state has been cleared above all the
    // same.
    if (externalChase.load() == enable)
        return;

    externalChase.exchange (enable);

    auto* external = externalTransportSource.load();

    if (! enable || external == nullptr || mainTimeline == nullptr)
        return;

    // In this mode the source's time counts from the start of its set, not along the master time,
    // so it needs a valid set index to be placed.
    if (external->mode.load() == TransportSource::setRelativeMode)
    {
        const auto setIndex = external->setIndex.load();

        if (setIndex < 0 || setIndex >= MasterSets::numSets)
        {
            activeTransportSource.exchange (&engine.ownTransportSource);
            return;
        }

        seekIntoDeckSet (*external);

        juce::MessageManager::callAsync ([weakSelf = juce::WeakReference<TransportControl> (this)]
        {
            if (auto* self = weakSelf.get())
                self->setTransportState (0, false);
        });
        return;
    }

    // followExternalSource() checks source and chase again, as either may have changed before the
    // posted call runs.
    juce::MessageManager::callAsync ([weakSelf = juce::WeakReference<TransportControl> (this)]
    {
        if (auto* self = weakSelf.get())
            self->followExternalSource();
    });
}

double TransportControl::clockMs() const noexcept
{
    // Without a running device the audio clock stands still: the counter itself.
    const bool audioRuns = mainTimeline != nullptr && mainTimeline->playback.audioRunning.load();
    return audioRuns ? engine.blockStartMs.load() : juce::Time::getMillisecondCounterHiRes();
}

double TransportControl::sourceTimeMs (const TransportSource& source) const
{
    const auto anchor = source.anchor.load();
    // The unsigned subtraction survives the wrap of the 32-bit millisecond counter: arrival
    // 4294967290 and now 10 give 16. The signed result lets an anchor newer than the clock count
    // backwards: arrival 1005 and now 1000 give -5.
    const auto sinceArrival = static_cast<std::int32_t> (static_cast<std::uint32_t> (clockMs()) - anchor.arrivalMs);
    // Runs on from the last anchor at its speed: timecode 10000, speed 0.5 and 200 ms since
    // arrival give 10100.
    return sinceArrival * static_cast<double> (anchor.speed) + anchor.timecodeMs;
}

double TransportControl::externalSourceMasterSeconds (const TransportSource& source) const
{
    // Milliseconds to seconds, then the user's offset: 10200 ms with an offset of -2 gives 8.2.
    return sourceTimeMs (source) * 0.001 + externalSyncSettings.offsetSeconds.load();
}

void TransportControl::followExternalSource()
{
    auto* source = externalTransportSource.load();

    // The source went away, or chase went off, before this ran: nothing to follow.
    if (source == nullptr || ! externalChase.load())
        return;

    // In charge before the transport starts, so that the play state set below goes to this source.
    // The start passes false, because taking the own source would also switch chase off.
    activeTransportSource.exchange (source);
    const auto master = externalSourceMasterSeconds (*source);
    engine.masterTimeSeconds.exchange (master);
    locateToMasterTime (master);
    setTransportState (0, false);
}

void TransportControl::onExternalSourceChanged (TransportSource* source) noexcept
{
    if (mainTimeline == nullptr)
        return;

    // Kept even with chase off, so that setOpenToTimecode() finds the source when chase is
    // switched on later.
    externalTransportSource.store (source);

    if (! externalChase.load())
        return;

    if (source != nullptr)
    {
        activeTransportSource.exchange (source);
        externalSourceNotice.found.store (true);
    }
    else
    {
        // The own source takes over at once; whether the transport then stops or rolls on is
        // decided in the notice.
        activeTransportSource.exchange (&engine.ownTransportSource);
        externalSourceNotice.lost.store (true);
    }

    externalSourceNotice.triggerAsyncUpdate();
}

// Needs an open main timeline and a set index within range; the callers check both. A deck 2500 ms
// into a set that starts at 60 s puts the master time and the play-head at 62.5 s.
void TransportControl::seekIntoDeckSet (TransportSource& deck)
{
    const auto setIndex = deck.setIndex.load();
    activeTransportSource.exchange (&deck);
    const auto elapsedMs = sourceTimeMs (deck);

    // The set's start on its own axis, as the audio callback's chase adds it: the
    // first block after the hand-over finds the play-head where it chases.
    engine.masterTimeSeconds.exchange (elapsedMs * 0.001 + mainTimeline->getSetList().setStartSeconds (setIndex));
    requestPlayedSet (setIndex);
    mainTimeline->setViewedSet (setIndex);
    mainTimeline->setPlayHeadPositionS (engine.masterTimeSeconds.load(), false);
}

void TransportControl::onDeckSourceChanged (TransportSource* source) noexcept
{
    if (mainTimeline == nullptr)
        return;

    // A withdrawal when no deck was handed over (TCNet off at start-up, another deck
    // losing its set) leaves the transport and any other external source alone.
    if (source == nullptr)
    {
        auto* current = externalTransportSource.load();

        if (current == nullptr || current->mode.load() != TransportSource::setRelativeMode)
            return;
    }

    externalTransportSource.store (source);

    // With chase off a new deck is only remembered.
    if (source != nullptr && ! externalChase.load())
        return;

    // A deck without a valid set is treated like a withdrawn one.
    if (source == nullptr || source->setIndex.load() < 0 || source->setIndex.load() >= MasterSets::numSets)
    {
        activeTransportSource.exchange (&engine.ownTransportSource);
        externalSourceNotice.deckStopped.store (true);
    }
    else
    {
        activeTransportSource.exchange (source);
        externalSourceNotice.deckFound.store (true);
    }

    externalSourceNotice.triggerAsyncUpdate();
}

// Several triggers may arrive as one call, so each event has its own flag, and the exchange
// consumes it once. Losses come before finds: a source lost and found again in between ends up
// followed. The branches read the current source again, so an outdated flag does not start a
// source that has gone.
void TransportControl::ExternalSourceNotice::handleAsyncUpdate()
{
    if (deckStopped.exchange (false))
        owner.setTransportState (1, true);

    if (deckFound.exchange (false))
    {
        auto* deck = owner.externalTransportSource.load();

        // The deck may have been replaced, withdrawn or moved to another set since the flag was
        // raised.
        if (deck != nullptr && deck == activeTransportSource.load() && owner.mainTimeline != nullptr
            && deck->mode.load() == TransportSource::setRelativeMode
            && deck->setIndex.load() >= 0 && deck->setIndex.load() < MasterSets::numSets)
        {
            owner.seekIntoDeckSet (*deck);
            owner.setTransportState (0, false);
        }
    }

    if (lost.exchange (false))
    {
        // Rolling on leaves the transport playing and marks it pending. Otherwise it stops, unless
        // a new source has arrived meanwhile.
        if (owner.rollOnWhenLost && owner.rollOnWhenLost())
            owner.externalPending.store (true);
        else if (owner.externalTransportSource.load() == nullptr)
            owner.setTransportState (1, true);
    }

    if (found.exchange (false))
        owner.followExternalSource();
}

// Moves the play-head to the source's present time without touching the play state, and only while
// that source is chased and in charge.
void TransportControl::locateToExternalSource()
{
    auto* source = externalTransportSource.load();

    if (source == nullptr || ! externalChase.load() || activeTransportSource.load() != source)
        return;

    const auto master = externalSourceMasterSeconds (*source);
    engine.masterTimeSeconds.exchange (master);
    locateToMasterTime (master);
}

void TransportControl::setPlaybackPosition (double seconds, bool takeTransport) noexcept
{
    externalPending.store (false);

    if (takeTransport)
        takeOwnTransportSource();

    engine.pendingSeek.request (seconds);

    // The click queue follows the new position (the message thread fills it).
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        onLocated (seconds);
    }
    else
    {
        // Stored before the trigger, so the handler finds it; of several quick locates the last
        // position wins.
        locatedNotice.seconds.store (seconds);
        locatedNotice.triggerAsyncUpdate();
    }
}
