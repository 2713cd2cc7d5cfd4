#include "timeline/MainTimeline.h"

#include "engine/AudioEngine.h"
#include "tracks/MissingMedia.h"
#include "engine/Quantize.h"
#include "engine/ViewZoom.h"
#include "engine/WakeWord.h"
#include "sync/TcNetSidebar.h"

#include "process/ProcessWideState.h"
#include "model/Identifiers.h"
#include "model/StoredNumbers.h"
#include "media/VideoTrack.h"
#include "model/TrackKinds.h"
#include "switchers/CameraTrack.h"
#include "tempo/BpmPoint.h"
#include "tempo/BpmTrack.h"
#include "tempo/SignatureMap.h"
#include "tempo/SignatureTrack.h"
#include "tracks/AudioFile.h"
#include "tracks/AudioTrack.h"
#include "tracks/ClickTrack.h"
#include "tracks/ContentBase.h"
#include "tracks/ContentComponent.h"
#include "tracks/ContentGui.h"
#include "tracks/GroupTrack.h"
#include "tracks/InputCapableTrack.h"
#include "tracks/NoteTrack.h"
#include "tracks/RegionTrack.h"
#include "tracks/TimecodeTrack.h"
#include "tracks/TimelineTrack.h"
#include "tracks/ViewAxis.h"
#include "tracks/TrackStrip.h"
#include "tracks/TriggerTrack.h"
#include "ui/DialogService.h"
#include "ui/DisplayWake.h"
#include "ui/TextEntryFocus.h"

#include <algorithm>
#include <cmath>

namespace
{
/** Sets a value the position displays follow and tells them at once, when it
    changed: they repaint in this turn, so that the display clock draws them with
    the rest of its frame (a juce::Value tells its listeners in a later turn). */
void setPlayheadDisplayValue (juce::Value& value, const juce::var& newValue)
{
    if (value.getValue().equalsWithSameType (newValue))
        return;

    value = newValue;
    value.getValueSource().sendChangeMessage (true);
}
} // namespace

//==============================================================================
// Playhead

LocateTargets MainTimeline::locateTargets (bool withPendingSeek)
{
    LocateTargets targets;
    targets.positionSeconds = &positionSeconds;
    targets.returnPosition = &returnPosition;
    auto* eventThread = playback.findEventThread();
    targets.eventThread = eventThread != nullptr ? &eventThread->seek : nullptr;
    targets.jumpFlag = &jumpFlag;

    if (withPendingSeek && owner != nullptr)
        targets.pendingSeek = &ownerEngine()->pendingSeek;

    return targets;
}

void MainTimeline::setPlayHeadPositionS (double seconds, bool takeTransport)
{
    const double p = juce::jmin (seconds, GridComponent::maxTimeSeconds);

    if (owner != nullptr)
        setOwnerPlaybackPosition (p, takeTransport);

    // The pending seek went through setPlaybackPosition above.
    handOverLocate (locateTargets (false), p, playedSetForLocate(), juce::Time::getMillisecondCounter());

    const bool onMessageThread = juce::MessageManager::existsAndIsCurrentThread();

    if (onMessageThread && viewedSetIndex.load() == playedSetForLocate())
        refreshTimecodeItems();

    if (onMessageThread)
    {
        refreshTimecodeHeaders();
        locateViewStep();
        return;
    }

    juce::MessageManager::callAsync ([weak = selfWeak]
    {
        if (auto* t = dynamic_cast<MainTimeline*> (weak.get()))
        {
            if (viewedSetIndex.load() == playedSetForLocate())
                t->refreshTimecodeItems();

            t->refreshTimecodeHeaders();
            t->locateViewStep();
        }
    });
}

void MainTimeline::refreshTimecodeHeaders()
{
    const auto located = lastLocate();

    for (auto& t : tracks)
        if (auto* lane = dynamic_cast<TimecodeTrack*> (t.get()))
            lane->showFrameAtPosition (located.setIndex, located.seconds);
}

MainTimeline::LocatedPosition MainTimeline::lastLocate() const
{
    // The position the event thread was handed: the set and the position travel together.
    if (auto* eventThread = playback.findEventThread(); eventThread != nullptr)
    {
        const auto record = laterLocate (eventThread->seek.seekRecord.load(), eventThread->target.callbackLocate.load());
        return { (int) record.setIndex, record.seconds };
    }

    return { playedSetForLocate(), positionSeconds.load() };
}

void MainTimeline::refreshTimecodeItems()
{
    const double position = lastLocate().seconds;
    const auto viewed = viewedSetIndex.load();

    for (auto& t : tracks)
        if (auto* lane = dynamic_cast<TimecodeTrack*> (t.get()))
            for (auto& item : lane->getItemsByStart (viewed))
                item->refreshDisplayFromPosition (position);
}

void MainTimeline::locateViewStep()
{
    followPaged = false;
    const double playhead = positionSeconds.load();

    // The played set's clips read ahead from where the playhead now is, before the
    // callback reaches them.
    const auto played = playedSetForLocate();

    for (auto& t : tracks)
    {
        auto* lane = dynamic_cast<AudioTrack*> (t.get());

        if (lane == nullptr)
            continue;

        for (auto& clip : lane->getItems (played))
        {
            auto& player = clip->clip.transport;
            const auto* stream = player.getPublished();

            if (stream == nullptr || clip->clip.mediaUnavailable.load() || ! (stream->getDeviceRate() > 0.0))
                continue;

            const auto cs = clip->getContentStartSeconds();
            const auto p = playhead - clip->getStartSeconds() + cs;
            player.seekAhead (std::llround (stream->getDeviceRate() * (p < cs ? cs : std::min (p, clip->getContentEndSeconds()))));
        }
    }

    if (grid != nullptr
        && (playhead < viewStartSeconds || (isShowing() && playhead > viewEndSeconds)))
        scrollToPlayhead();

    updateTimeDisplay (playedSetIndex.load(), positionSeconds.load());
}

void MainTimeline::returnToStartPosition()
{
    const auto& set = (*setList)[viewedSetIndex.load()];
    const double start = set.inUse.load() ? set.startSeconds.load() : 0.0;
    const double playhead = positionSeconds.load();
    const double remembered = returnPosition.load();

    if (playhead == start)
        setPlayHeadPositionS (0.0, true);
    else if (playhead == remembered)
        setPlayHeadPositionS (start, true);
    else
        setPlayHeadPositionS (remembered, true);
}

void MainTimeline::updateTimeDisplay (int setIndex, double seconds)
{
    if (readStoredInt (viewSelector.getValue(), 0) != viewId)
        return;

    positionValue = seconds;
    setPlayheadDisplayValue (positionDisplayValue, seconds);

    if (grid != nullptr)
        setPlayheadDisplayValue (musicalPositionDisplayValue, grid->formatMusicalPosition (setIndex, seconds + 0.0001));

    if (bpmTrack != nullptr)
    {
        const int tempoSet = setIndex < 0 ? (int) bpmTrack->shownSetIndex : juce::jlimit (0, BpmTrack::numSets - 1, setIndex);
        tempoDisplayValue = tempoAtSeconds (bpmTrack->pointsBySet[(size_t) tempoSet], seconds);
    }
    else
    {
        tempoDisplayValue = BpmPoint::defaultTempo;
    }

    const SignaturePoint* part = nullptr;

    if (signatureTrack != nullptr)
        part = signaturePartAtTick (signatureTrack->partsOf (setIndex), currentSecondsToTicks (-1, seconds));

    signatureDisplayValue = part != nullptr ? signatureToString (part->numerator, part->denominator)
                                            : signatureToString (4, 4);

    playRateDisplayValue = owner != nullptr ? (double) ownerEngine()->followedSpeed.load() : 1.0;

    if (followEnabled && transport.load() == 0)
        followPlayhead();

    repaintMovedParts();
}

MainTimeline::FrameView MainTimeline::currentFrameView() const
{
    return { viewStartTicks, viewEndTicks, absoluteTimeMode, getWidth(), getHeight(), viewStartSeconds, viewEndSeconds,
             playheadBelongsToViewedSet() };
}

bool MainTimeline::playheadBelongsToViewedSet() const
{
    return playedSetForLocate() == (int) viewedSetIndex.load();
}

int MainTimeline::playheadColumn() const
{
    const double x = getPlayheadXFor (positionSeconds.load());
    return std::isfinite (x) ? (int) juce::jlimit (-1.0e6, 1.0e6, std::floor (x)) : 0;
}

void MainTimeline::repaintMovedParts()
{
    const auto view = currentFrameView();
    const int column = playheadColumn();

    if (lastFrameView != view)
    {
        lastFrameView = view;
        lastFramePlayheadX = column;
        repaint();
    }
    else if (column != lastFramePlayheadX)
    {
        // The playhead is a one-pixel bar at a fractional x, so it touches two columns;
        // one more either side takes the edges of its antialiasing.
        for (const int c : { lastFramePlayheadX, column })
            repaint (c - 1, 0, 4, getHeight());

        lastFramePlayheadX = column;
    }

    refreshMeters();
}

bool MainTimeline::refreshMeters()
{
    // The meters are drawn by the lanes' sliders from the level the audio callback
    // keeps; a lane whose level moved asked for its meter to be drawn again, and only
    // the columns of the meter that change are. A repaint in a hidden strip or column
    // goes nowhere; isShowing() would ask the window system whether the window is
    // minimised, once for every lane and frame.
    bool moved = false;

    for (auto& t : tracks)
        if (t != nullptr && t->meterRepaintRequested.exchange (false, std::memory_order_relaxed))
        {
            moved = true;

            if (auto* strip = t->getStrip(); strip != nullptr && strip->isVisible())
                strip->showMeterLevel();
        }

    return moved;
}

void MainTimeline::setViewedSet (int setIndex)
{
    if (! juce::MessageManager::existsAndIsCurrentThread())
    {
        juce::MessageManager::callAsync ([weak = selfWeak, setIndex]
        {
            if (auto* t = dynamic_cast<MainTimeline*> (weak.get()))
                t->setViewedSet (setIndex);
        });
        return;
    }

    // Listeners hear it at once: viewedSetIndex follows before this returns.
    masterSets.setProperty (IDs::selectedSetIndex, juce::jlimit (0, 255, setIndex), nullptr);

    juce::MessageManager::callAsync ([weak = selfWeak]
    {
        auto* t = dynamic_cast<MainTimeline*> (weak.get());

        if (t == nullptr)
            return;

        const double playhead = t->positionSeconds.load();

        if (playhead < viewStartSeconds || (t->isShowing() && playhead > viewEndSeconds))
            t->scrollToPlayhead();
    });

    updateTimeDisplay (playedSetIndex.load(), positionSeconds.load());
}

juce::String MainTimeline::lostCycleLogText (std::uint32_t frames, double sampleRate)
{
    const auto ms = sampleRate > 0.0 ? (double) frames * 1000.0 / sampleRate : 0.0;
    return "Lost audio cycle: " + juce::String (frames) + " frames (" + juce::String (ms, 2) + " ms)";
}

void MainTimeline::logLostCycles (AudioEngine& engine)
{
    // Each cycle the device ran without the engine, in the trigger log with its length
    // and when the clock came back (its cues kept their times: the loss cost its audio).
    for (AudioEngine::LostCycle lost; engine.takeLostCycle (lost);)
    {
        const auto wallMs = juce::Time::currentTimeMillis()
                          - (juce::int64) std::llround (juce::Time::getMillisecondCounterHiRes() - lost.resumedMs);
        triggerLog.logOscMessage (false, false, wallMs, lostCycleLogText (lost.frames, lost.sampleRate), 0, 0);
    }
}

bool MainTimeline::applyAudioThreadRequests()
{
    if (owner == nullptr)
        return false;

    const auto requests = ownerEngine()->pollAudioThreadRequests();

    logLostCycles (*ownerEngine());

    if (requests.showSet)
        setViewedSet (requests.setIndex);

    if (requests.locate)
    {
        // The callback already plays from there, raised the jump flag and handed the
        // event thread its own locate: no new seek, no second locate for the event thread.
        auto targets = locateTargets (false);
        targets.eventThread = nullptr;
        handOverLocate (targets, requests.locateSeconds, playedSetIndex.load(),
                        juce::Time::getMillisecondCounter(), false);
        refreshTimecodeHeaders();
        locateViewStep();
    }

    return requests.showSet || requests.locate;
}

bool MainTimeline::pollDisplay()
{
    // The item registry is purged in passes of a short step per call, so that the
    // registry of a large project never holds up the message loop; a pass begins a
    // second after the last one ended. While sets are built in slices it waits: they
    // only add entries, and its step would share the slices' turns of the loop.
    if (const auto now = juce::Time::getMillisecondCounter();
        ! deferredSetsCall.isScheduled() && (isContentPurgeUnderway() || now - lastRegistryPurgeMs > 1000))
        if (purgeExpiredContentSlice (1 << 16, 2.0))
            lastRegistryPurgeMs = now;

    const bool playing = transport.load() == 0 && owner != nullptr;
    bool busy = applyAudioThreadRequests();
    busy = busy || playing || isContentPurgeUnderway();

    if (currentTimeline == this && ! playing)
    {
        // Stopped: the playhead stays where it is, but the meters fall to rest.
        showStopPosition();
        busy = refreshMeters() || stopPositionPending || busy;
    }

    // Stopped with nothing to show, the timer only looks now and then; while levels
    // move it runs on at 30 Hz, so a meter that starts moving is late once.
    if (currentTimeline != this || ! playing)
        return busy;

    double pending = 0.0;
    const double played = ownerEngine()->playPositionSeconds.load();
    positionSeconds.store (ownerEngine()->pendingSeek.peek (pending) ? pending : played);
    updateTimeDisplay (playedSetIndex.load(), played);
    stopPositionPending = true;
    lastPulledSeconds = played;
    return busy;
}

void MainTimeline::showStopPosition()
{
    if (! stopPositionPending || owner == nullptr)
        return;

    auto& engine = *ownerEngine();

    // A locate made since the stop shows its own position.
    if (engine.pendingSeek.isPending())
    {
        stopPositionPending = false;
        return;
    }

    // The callback plays on until its next block sees the stop, up to a few frames
    // past the last one shown: what it played since is taken until a block has been
    // timed as stopped. Nothing else moves the playhead here.
    TimingSlot newest;
    const bool stopSeen = tryReadNewerTimingSlot (engine.timingSlots, newest) && ! newest.playing;
    const double stoppedAt = engine.playPositionSeconds.load();
    stopPositionPending = ! stopSeen;

    if (stoppedAt != lastPulledSeconds)
    {
        lastPulledSeconds = stoppedAt;
        positionSeconds.store (stoppedAt);
        updateTimeDisplay (playedSetIndex.load(), stoppedAt);
    }
}
