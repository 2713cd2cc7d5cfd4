#include "engine/DigitalCollectorThread.h"

#include "process/OutputHold.h"
#include "process/ProcessWideState.h"
#include "engine/ConsoleCommand.h"
#include "engine/WakeWord.h"
#include "engine/MidiActionMessage.h"
#include "engine/MidiOutputSet.h"
#include "engine/RealtimePriority.h"
#include "model/SharedHelpers.h"
#include "model/TrackKinds.h"
#include "timeline/MasterSets.h"
#include "timeline/TriggerLog.h"
#include "tracks/InputCapableTrack.h"
#include "tracks/ItemLaneTrack.h"
#include "tracks/TimelineTrack.h"
#include "tracks/TriggerInfo.h"
#include "tracks/TriggerNoteBase.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <limits>
#include <pthread.h>

DigitalCollectorThread::DigitalCollectorThread (TrackListPublication<TimelineTrack>& t, MidiOutputSet& outputs,
                                                bool startRunning)
    : NamedThread ("digital_collector"), tracks (t), midiOutputs (outputs)
{
    // Any local port; every message names its own destination.
    if (oscSocket.bindToPort (0))
    {
        const int handle = oscSocket.getRawSocketHandle();
        ::fcntl (handle, F_SETFL, ::fcntl (handle, F_GETFL) | O_NONBLOCK);
    }

    oscSender.connectToSocket (oscSocket, "127.0.0.1", 0);

    if (startRunning)
        threadStarted = startThread();

    if (threadStarted)
        OutputHold::noteEventThreadRunning (true);
}

DigitalCollectorThread::~DigitalCollectorThread()
{
    signalThreadShouldExit();
    notify();
    wakeEventThreads();
    stopThread (-1); // the loop checks its exit flag between passes: this only joins

    // JUCE's join polls a flag of its own; this makes everything runThread() did
    // happen before the members are destroyed, also for ThreadSanitizer.
    while (threadStarted && ! runFinished.load (std::memory_order_acquire))
        juce::Thread::yield();

    if (threadStarted)
        OutputHold::noteEventThreadRunning (false);

    // A thread driven by a test lets go of the MIDI lock here.
    if (! threadStarted)
        midiOutputs.releaseForSending();
}

std::pair<int, int> DigitalCollectorThread::getScheduling() const noexcept
{
    const auto handle = getThreadId();

    if (! threadStarted || handle == nullptr)
        return { -1, 0 };

    return schedulingOf ((pthread_t) handle);
}

bool DigitalCollectorThread::holdsMidiLock() const noexcept
{
    return collectorHoldsMidiLock;
}

void DigitalCollectorThread::runThread()
{
    askForRealtimeTiming (realtimePriority);

    // The MIDI lock first, without ever waiting for it: a change of the outputs
    // wakes the thread when it lets the lock go.
    for (;;)
    {
        const auto seen = handOverWake().read();

        if (threadShouldExit() || midiOutputs.tryAcquireForSending())
            break;

        handOverWake().sleep (seen, juce::Time::getMillisecondCounterHiRes() + passIntervalMs);
    }

    // The span the watch for each moment is measured against: a wake in between (each
    // block the callback hands over) leaves the watch for the same moment as long as
    // it was, a quarter of the span from the moment before at most.
    DueWatchSpan watchSpan;

    // A pass when something is due: the earliest moment of the played set on the
    // clock the audio callback hands over, a block from the callback, a locate, an
    // edit or a test send. The wake word is read before the pass, so whatever is
    // handed over during it ends the sleep that follows at once.
    while (! threadShouldExit())
    {
        const auto seen = handOverWake().read();
        const auto hiRes = juce::Time::getMillisecondCounterHiRes();
        runPass (static_cast<std::uint32_t> (static_cast<std::uint64_t> (hiRes)), hiRes);

        if (threadShouldExit())
            break;

        if (const auto deadline = nextPassDeadline (hiRes); deadline.sharp)
            handOverWake().sleepUntilDue (seen, deadline.ms, watchSpan.startFor (deadline.moment, deadline.ms, hiRes));
        else
            handOverWake().sleep (seen, deadline.ms);
    }

    midiOutputs.releaseForSending();
    collectorHoldsMidiLock = false;
    runFinished.store (true, std::memory_order_release);
}

DigitalCollectorThread::PassDeadline DigitalCollectorThread::nextPassDeadline (double passMs) noexcept
{
    constexpr PassDeadline never;

    if (hasQueuedOscTestSends() || (hasQueuedMidiTestSends() && ! midiOutputsReconfiguring.load()))
        return { passMs + passIntervalMs };

    // Stopped, the next pass waits for the callback, a locate or an edit.
    if (! wasMoving)
        return never;

    // A jump not played yet, or a block the thread cannot place on the clock: the
    // next block wakes the thread.
    TimingSlot newest;

    if (jumped || ! target.timing.tryLoad (newest) || ! newest.playing || ! (newest.rate > 0.0f)
        || ! (newest.timeMsHiRes > 0.0))
        return never;

    LaneMoment moment;

    {
        TrackListPublication<TimelineTrack>::ScopedRead read (tracks, TrackListReader::event);

        if (const auto* list = read.get())
            for (const auto& lane : list->tracks)
                if (lane != nullptr)
                    moment = LaneMoment::earlier (moment, lane->nextEventMoment (previousEnd, currentSet));
    }

    const auto next = moment.seconds;

    // Beyond the blocks the window may follow the clock into (playsOnFrom), nothing fires
    // before a block wakes the thread.
    if (! (next <= playsOnFrom (newest, target.targetPosition.load())))
        return never;

    // When the audio plays there, and not before the window may reach it: it moves at
    // most twice as fast as the clock from where this pass left it.
    const auto audioThere = newest.timeMsHiRes + (next - newest.position) * 1000.0 / (double) newest.rate;
    const auto windowThere = passMs + (next - previousEnd) * 500.0;

    // A moment already due is taken at once, though never in a pass back to back with
    // this one: at real-time priority a loop that found nothing to move would starve
    // the rest.
    return { std::max ({ audioThere, windowThere, passMs + minimumSleepMs }), moment.sharp, next };
}

double DigitalCollectorThread::playsOnFrom (const TimingSlot& newest, double handedOverEnd) noexcept
{
    // The newer slot's block ends where the audio position stands; more blocks of the
    // same length follow it unless a later callback stops or moves the play.
    const auto blockLength = handedOverEnd - newest.position;
    return blockLength > 0.0 ? handedOverEnd + blocksFollowedPastHandOver * blockLength : handedOverEnd;
}

//==============================================================================
// The pass

void DigitalCollectorThread::runPass (std::uint32_t passTimeMs, double passTimeHiResMs) noexcept
{
    passHiResMs = passTimeHiResMs;
    runPass (passTimeMs);
    passHiResMs = -1.0;
}

void DigitalCollectorThread::runPass (std::uint32_t passTimeMs) noexcept
{
    passCount.fetch_add (1);

    // A locate: a record stored since the last one taken (every store has a version
    // of its own, also two in one millisecond), read whole with its set, from the
    // message side's seek record or from the record of the audio callback's own
    // locates (chase relocations, set switches); of two, the later one counts. The
    // audio position is read before them: the callback stores its locate before the
    // position that follows it, so a position from after a callback locate comes with
    // that locate. A record busy through every try is taken by the next pass.
    const auto audioTarget = target.targetPosition.load();
    SeekRecord record, callbackRecord;
    std::uint64_t recordVersion = 0, callbackVersion = 0;
    const bool recordRead = seek.seekRecord.tryLoad (record, recordVersion);
    const bool callbackRead = target.callbackLocate.tryLoad (callbackRecord, callbackVersion);

    // A process frozen, or its heartbeats paused, while playing: a backup may have taken
    // over meanwhile, so the fence holds the outputs before this pass sends anything.
    if (wasMoving && passHiResMs >= 0.0 && lastPassHiResMs >= 0.0)
        OutputHold::noteStoodStill (passHiResMs - lastPassHiResMs, passHiResMs);

    collectorHoldsMidiLock = midiOutputs.tryAcquireForSending();

    if (collectorHoldsMidiLock)
        passesWithMidiLock.fetch_add (1);

    sendQueuedOscTestSends();

    if (collectorHoldsMidiLock)
        sendQueuedMidiTestSends();

    {
        const bool newRecord = recordRead && recordVersion != seenSeekVersion;
        const bool newCallbackRecord = callbackRead && callbackVersion != seenCallbackLocateVersion;
        const SeekRecord* arrived = nullptr;

        if (newRecord)
        {
            seenSeekVersion = recordVersion;
            arrived = &record;
        }

        if (newCallbackRecord)
        {
            seenCallbackLocateVersion = callbackVersion;
            arrived = arrived != nullptr ? &laterLocate (*arrived, callbackRecord) : &callbackRecord;
        }

        // Window: behind the audio position, at most two seconds of position per second.
        passTarget = audioTarget;

        if (arrived != nullptr && arrived->order >= takenLocate.order)
        {
            takenLocate = *arrived;
            previousEnd = takenLocate.seconds;
            target.targetPosition.exchange (takenLocate.seconds);
            passTarget = takenLocate.seconds;
            jumped = true;
        }

        currentSet = static_cast<juce::uint8> (takenLocate.setIndex & 0xff);
    }

    // The time since the last pass, on the high-resolution counter when both passes
    // have a stamp there: in whole milliseconds two passes less than a millisecond
    // apart can fall into the same one, and the window would not move in the second.
    windowStart = previousEnd;
    const auto elapsedMs = passHiResMs >= 0.0 && lastPassHiResMs >= 0.0
                               ? std::max (0.0, passHiResMs - lastPassHiResMs)
                               : (double) (passTimeMs - lastPassMs); // wrap-safe: unsigned difference

    // Where the newer block is now, extrapolated from its start at its rate.
    TimingSlot newest;
    const bool newestPlaying = target.timing.tryLoad (newest) && newest.blockNumber != 0 && newest.playing;
    const bool onHiResClock = passHiResMs >= 0.0 && newest.timeMsHiRes > 0.0;
    auto playingNow = 0.0;

    if (newestPlaying)
    {
        // Both stamps on the high-resolution counter when both have one: whole
        // milliseconds would put the position up to a millisecond off.
        const auto sinceBlock = onHiResClock ? std::max (0.0, passHiResMs - newest.timeMsHiRes)
                                             : (double) std::max (0, static_cast<std::int32_t> (passTimeMs - newest.timeMs));
        playingNow = newest.position + sinceBlock * (double) newest.rate / 1000.0;

        // A callback that runs late hands its block over after the moments at its start
        // are due, and a lost cycle hands none: the window follows the device's clock on
        // into those blocks, at most blocksFollowedPastHandOver past the block handed
        // over (see playsOnFrom).
        if (! jumped && onHiResClock)
            passTarget = std::max (passTarget, std::min (playingNow, playsOnFrom (newest, audioTarget)));
    }

    windowEnd = std::min (windowStart + elapsedMs / 500.0, passTarget);

    // The audio computes a block ahead of what is heard: the window stops where the
    // newer block is now when that is short of the audio position. It never goes
    // back: a window it leaves empty fires nothing, and the next one starts where this
    // one started.
    bool heldBack = false;

    if (newestPlaying && playingNow < windowEnd)
    {
        windowEnd = std::max (windowStart, playingNow);
        heldBack = ! (windowEnd > windowStart);
    }

    if (passTarget > windowStart)
        target.moving.exchange (true);

    const bool movingNow = target.moving.load();
    takeOverAtMark (movingNow, passTarget > windowStart && ! heldBack);

    {
        TrackListPublication<TimelineTrack>::ScopedRead read (tracks, TrackListReader::event);
        const auto* list = read.get();

        // Transitions: the states outputs should be in. Only tracked moments fire
        // here; whatever lies inside the window fires once, in the main pass below.
        if (wasMoving && jumped && currentSet != previousSet)
        {
            jumped = false;
            walkItemLanes (list, false, true, false, previousSet);
            walkItemLanes (list, false, false, true, currentSet);
            startSwitcherLanes (list);
        }
        else if (wasMoving && jumped)
        {
            // The main pass handles a jump within the set.
        }
        else if (wasMoving && ! movingNow)
        {
            wasMoving = false;
            walkItemLanes (list, false, true, false, currentSet);
        }
        else if (! wasMoving && movingNow)
        {
            wasMoving = true;
            jumped = false;
            walkItemLanes (list, false, false, true, currentSet);
            startSwitcherLanes (list);
        }

        if (passTarget > windowStart && ! heldBack)
            mainPass (list);
    }

    // Where the window followed the clock past the block handed over (a late callback),
    // up to the next window inside the audio position or a locate.
    if (jumped)
        clockFollowedTo = -std::numeric_limits<double>::infinity();
    else if (windowEnd > audioTarget)
        clockFollowedTo = std::max (clockFollowedTo, windowEnd);
    else if (windowEnd > windowStart)
        clockFollowedTo = -std::numeric_limits<double>::infinity();

    // A locate not yet played keeps the window where it put it, even when a block
    // that began before the locate reports the old position afterwards: following
    // that back would sweep everything between the two positions. So does a block
    // that stops short of where the window followed the clock: those moments fired.
    if ((jumped || windowStart <= clockFollowedTo) && ! (passTarget > windowStart))
        previousEnd = windowStart;
    else
        previousEnd = std::min (windowEnd, passTarget);

    previousSet = currentSet;
    lastPassMs = passTimeMs;
    lastPassHiResMs = passHiResMs;
}

void DigitalCollectorThread::takeOverAtMark (bool movingNow, bool windowMoves) noexcept
{
    if (! takeoverPending)
        takeoverPending = OutputHold::takeTakeover (takeover);

    if (! takeoverPending)
        return;

    // Stopped, in another set than the main's mark, or without one: nothing lies
    // between the main's sends and this machine's, so the outputs go at once.
    if (! movingNow || ! takeover.hasMark || takeover.mark.set != (int) currentSet)
    {
        OutputHold::release (takeover);
        takeoverPending = false;
        return;
    }

    // Held until the window passes the mark; then the window starts at the mark: what
    // the main sent before it stays unsent, what this machine's window passed after it
    // while held fires now, once.
    if (windowMoves && windowEnd > takeover.mark.seconds)
    {
        windowStart = takeover.mark.seconds;
        OutputHold::release (takeover);
        takeoverPending = false;
    }
}

void DigitalCollectorThread::walkItemLanes (const TrackList* list, bool jumpedFlag, bool stopping, bool starting,
                                            juce::uint8 set) noexcept
{
    if (list == nullptr)
        return;

    for (const auto& lane : list->tracks)
    {
        if (lane == nullptr)
            continue;

        const int kind = lane->getTrackType();

        if (kind != TrackType::note && kind != TrackType::trigger)
            continue;

        if (auto* itemLane = dynamic_cast<ItemLaneTrack*> (lane.get()))
        {
            if (kind == TrackType::note)
                processNoteTrack (*itemLane, *list, jumpedFlag, stopping, starting, set);
            else
                processTriggerTrack (*itemLane, *list, jumpedFlag, stopping, starting, set);
        }
    }
}

void DigitalCollectorThread::startSwitcherLanes (const TrackList* list) noexcept
{
    if (list == nullptr)
        return;

    for (const auto& lane : list->tracks)
        if (lane != nullptr && lane->getTrackType() == TrackType::camera)
            lane->processSwitcherCues (false, true, currentSet, windowStart, windowEnd,
                                       previousWindowStart, previousWindowEnd);
}

void DigitalCollectorThread::mainPass (const TrackList* list) noexcept
{
    if (list != nullptr)
    {
        const TimecodeStepWindow step { windowStart, windowEnd, currentSet, ::playRate.load(),
                                        collectorHoldsMidiLock, &midiOutputs };

        for (const auto& lane : list->tracks)
            if (lane != nullptr)
                lane->stepTimecode (step);

        walkItemLanes (list, jumped, false, false, currentSet);

        for (const auto& lane : list->tracks)
            if (lane != nullptr && lane->getTrackType() == TrackType::camera)
                lane->processSwitcherCues (jumped, false, currentSet, windowStart, windowEnd,
                                           previousWindowStart, previousWindowEnd);
    }

    jumped = false;
    previousWindowStart = windowStart;
    previousWindowEnd = windowEnd;

    OutputHold::noteSentUpTo (currentSet, windowEnd, sendsThisPass > 0);
    sendsThisPass = 0;
}
