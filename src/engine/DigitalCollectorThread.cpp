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

    // A process frozen while playing: a backup may have taken over meanwhile, so the
    // fence holds the outputs before this pass sends anything.
    if (wasMoving && passHiResMs >= 0.0 && lastPassHiResMs >= 0.0)
        OutputHold::noteStoodStill (passHiResMs - lastPassHiResMs);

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

//==============================================================================
namespace
{
/** A copy whose texts share no buffer with `message`, so that the caller may keep
    and drop its message while the event thread sends the copy. */
juce::OSCMessage copyWithOwnTexts (const juce::OSCMessage& message)
{
    auto own = [] (const juce::String& text) { return juce::String (text.getCharPointer()); };
    juce::OSCMessage copy { juce::OSCAddressPattern (own (message.getAddressPattern().toString())) };

    for (const auto& argument : message)
    {
        if (argument.isString())
            copy.addString (own (argument.getString()));
        else
            copy.addArgument (argument);
    }

    return copy;
}
} // namespace

bool DigitalCollectorThread::queueOscTestSend (juce::uint8 slotIndex, juce::int16 outputId, const juce::OSCMessage& message)
{
    const auto queued = testSendsQueued.load (std::memory_order_relaxed);

    if (queued - testSendsTaken.load (std::memory_order_acquire) >= (std::uint32_t) testSendQueueSize)
        return false;

    // The event thread is done with this entry: assigning frees its old message here.
    auto& entry = testSendQueue[queued % (std::uint32_t) testSendQueueSize];
    entry.slotIndex = slotIndex;
    entry.outputId = outputId;
    entry.message = copyWithOwnTexts (message);

    testSendsQueued.store (queued + 1, std::memory_order_release);
    wakeEventThreads();
    return true;
}

void DigitalCollectorThread::sendQueuedOscTestSends() noexcept
{
    auto taken = testSendsTaken.load (std::memory_order_relaxed);
    const auto queued = testSendsQueued.load (std::memory_order_acquire);

    while (taken != queued)
    {
        auto& entry = testSendQueue[taken % (std::uint32_t) testSendQueueSize];
        sendOsc (entry.slotIndex, entry.outputId, entry.message);
        testSendsTaken.store (++taken, std::memory_order_release);
    }
}

bool DigitalCollectorThread::queueMidiTestSend (const juce::String& outputName, const juce::MidiMessage& message)
{
    const auto queued = midiTestSendsQueued.load (std::memory_order_relaxed);

    if (queued - midiTestSendsTaken.load (std::memory_order_acquire) >= (std::uint32_t) testSendQueueSize)
        return false;

    auto& entry = midiTestSendQueue[queued % (std::uint32_t) testSendQueueSize];
    entry.outputName = juce::String (outputName.getCharPointer()); // shares no storage with the tree
    entry.message = message;

    midiTestSendsQueued.store (queued + 1, std::memory_order_release);
    wakeEventThreads();
    return true;
}

void DigitalCollectorThread::sendQueuedMidiTestSends() noexcept
{
    auto taken = midiTestSendsTaken.load (std::memory_order_relaxed);
    const auto queued = midiTestSendsQueued.load (std::memory_order_acquire);

    while (taken != queued)
    {
        const auto& entry = midiTestSendQueue[taken % (std::uint32_t) testSendQueueSize];

        auto* output = OutputHold::isHeld (OutputHold::Kind::midi) ? nullptr : midiOutputs.findOutput (entry.outputName);

        if (output != nullptr)
        {
            output->sendMessageNow (entry.message); // through the output's sender, as every action

            if (auto* o = observer.load())
                o->midiSent (entry.outputName, entry.message);

            if (auto* log = globalTriggerLog.load())
                log->logMidiMessage (false, true, juce::Time::currentTimeMillis(), entry.outputName, entry.message);
        }

        midiTestSendsTaken.store (++taken, std::memory_order_release);
    }
}

const OscOutputSlot* DigitalCollectorThread::findSendableSlot (juce::uint8 slotIndex, juce::int16 outputId) noexcept
{
    const auto* table = snapshotOscOutputTable();

    if (table == nullptr)
        return nullptr;

    const auto& slot = table->slots[slotIndex];

    if (slot.blocked || slot.outputId != (std::uint16_t) outputId || slot.host.isEmpty())
        return nullptr;

    return &slot;
}

const OscOutputSlot* DigitalCollectorThread::findConsoleSlot() noexcept
{
    const auto* table = snapshotOscOutputTable();

    if (table == nullptr)
        return nullptr;

    const auto grandMaOutput = table->maOutput;

    // Compared unsigned, so -1 ("none") is outside.
    if ((std::uint32_t) grandMaOutput.slotIndex >= (std::uint32_t) OscOutputTable::numSlots)
        return nullptr;

    const auto& slot = table->slots[(size_t) grandMaOutput.slotIndex];

    if (slot.blocked || (std::int32_t) slot.outputId != grandMaOutput.outputId || slot.host.isEmpty())
        return nullptr;

    return &slot;
}

void DigitalCollectorThread::sendOsc (juce::uint8 slotIndex, juce::int16 outputId, juce::OSCMessage& message) noexcept
{
    if (const auto* slot = findSendableSlot (slotIndex, outputId))
        sendToSlot (*slot, message);
}

void DigitalCollectorThread::sendConsoleCommand (const Ma3Trigger& consoleTarget, const juce::String& noteName,
                                                 bool itemIsNote, bool on, float fadeSeconds) noexcept
{
    // Nothing is built for a console nobody listens to.
    if (findConsoleSlot() == nullptr)
        return;

    try
    {
        sendConsoleText (buildConsoleCommandText (consoleTarget.sequence, noteName, itemIsNote,
                                                  consoleTarget.actionType, on, fadeSeconds));
    }
    catch (...)
    {
        // Out of memory while building the text: this command is dropped.
    }
}

void DigitalCollectorThread::sendConsoleText (const juce::String& text) noexcept
{
    if (text.isEmpty())
        return;

    const auto* slot = findConsoleSlot();

    if (slot == nullptr)
        return;

    try
    {
        juce::OSCMessage message { juce::OSCAddressPattern ("/cmd") };
        message.addString (text);
        sendToSlot (*slot, message);
    }
    catch (...)
    {
    }
}

void DigitalCollectorThread::sendToSlot (const OscOutputSlot& slot, juce::OSCMessage& message) noexcept
{
    // A backup machine keeps its OSC quiet while its main lives.
    if (OutputHold::isHeld (OutputHold::Kind::osc))
        return;

    try
    {
        if (slot.prefix.isNotEmpty())
            message.setAddressPattern (juce::OSCAddressPattern (slot.prefix + message.getAddressPattern().toString()));
    }
    catch (...)
    {
        // The prefixed address is no OSC address pattern: nothing can be sent.
        return;
    }

    bool sent = false;

    try
    {
        sent = oscSender.sendToIPAddress (slot.host, (int) slot.port, message);
    }
    catch (...)
    {
        sent = false;
    }

    ++sendsThisPass;

    if (auto* o = observer.load())
        o->oscSent (slot, message, sent);

    if (auto* log = globalTriggerLog.load())
    {
        const auto address = parseIPv4Address (slot.host);
        const auto ipv4 = ((std::uint32_t) address.address[0] << 24) | ((std::uint32_t) address.address[1] << 16)
                        | ((std::uint32_t) address.address[2] << 8) | (std::uint32_t) address.address[3];
        log->logOscMessage (false, sent, juce::Time::currentTimeMillis(), message, ipv4, (int) slot.port);
    }
}

//==============================================================================
// MIDI actions

void DigitalCollectorThread::sendMidiAction (const MidiTriggerAction& action, bool skipRepeats, float fade) noexcept
{
    if (! collectorHoldsMidiLock || OutputHold::isHeld (OutputHold::Kind::midi))
        return;

    const int value = midiActionValue (action.startValue, action.endValue, fade);
    auto& sent = fadeStepsSent[action.id % fadeStepTableSize];
    const int lastSent = sent.actionId == action.id ? (int) sent.value : 0; // 0 until one was sent

    // A fade step never repeats itself, nor sends the values its ends send.
    if (skipRepeats
        && (value == lastSent
            || value == midiActionValue (action.startValue, action.endValue, 0.0f)
            || value == midiActionValue (action.startValue, action.endValue, 1.0f)))
        return;

    auto* output = midiOutputs.findOutput (action.outputName);

    if (output == nullptr)
        return;

    if (skipRepeats)
        sent = { action.id, (juce::uint8) value };

    const auto message = midiActionMessage (action.type, action.channel, action.number, value);
    output->sendMessageNow (message); // queued for the output's sender: never waits for the device
    ++sendsThisPass;

    if (auto* o = observer.load())
        o->midiSent (action.outputName, message);

    if (auto* log = globalTriggerLog.load())
        log->logMidiMessage (false, true, juce::Time::currentTimeMillis(), action.outputName, message);
}

//==============================================================================
// Item firing

struct DigitalCollectorThread::ItemWalk
{
    ItemLaneTrack& track;
    const TrackList& list;
    const ItemLaneTrack::ItemList& items;
    const TriggerInfo* trackRecord;   // the lane's actions, marked for the whole walk
    const Ma3Trigger* console;        // the lane's console target, marked for the whole walk
    const TimelineTrack* parentGroup; // null at the top level
    juce::uint8 set;
    bool noteLane;
    bool stopping;
    bool transition;                  // a start or stop walk: tracked moments only

    // The item being fired, its name and (a note's) own actions marked.
    TriggerNoteBase* item = nullptr;
    const TriggerInfo* itemRecord = nullptr;
    TriggerNoteBase::FiringTimes times;
};

namespace
{
/** Bits of an action's `conditions`: 2 only with the fade, 4 only without it. */
bool conditionsPass (int conditions, bool fadePresent) noexcept
{
    if ((conditions & TriggerInfo::onlyWithFade) != 0 && ! fadePresent)
        return false;

    if ((conditions & TriggerInfo::onlyWithoutFade) != 0 && fadePresent)
        return false;

    return true;
}

float positiveSeconds (double seconds) noexcept
{
    return std::max (0.0f, (float) seconds);
}

/** The item of `items` (in start order) starting last before `time`, or first after it. */
TriggerNoteBase* findAdjacentItem (const ItemLaneTrack::ItemList& items, double time, bool previous) noexcept
{
    const auto startOf = [] (const std::shared_ptr<TriggerNoteBase>& item)
    {
        return item != nullptr ? item->getStartSeconds() : 0.0;
    };

    if (previous)
    {
        const auto firstNotBefore = std::partition_point (items.begin(), items.end(),
                                                          [&] (const auto& item) { return startOf (item) < time; });
        return firstNotBefore == items.begin() ? nullptr : std::prev (firstNotBefore)->get();
    }

    const auto firstAfter = std::partition_point (items.begin(), items.end(),
                                                  [&] (const auto& item) { return startOf (item) <= time; });
    return firstAfter == items.end() ? nullptr : firstAfter->get();
}
} // namespace

void DigitalCollectorThread::processTriggerTrack (ItemLaneTrack& track, const TrackList& list, bool jumpedFlag,
                                                  bool stopping, bool starting, juce::uint8 set) noexcept
{
    processItemLane (track, list, jumpedFlag, stopping, starting, set, false);
}

void DigitalCollectorThread::processNoteTrack (ItemLaneTrack& track, const TrackList& list, bool jumpedFlag,
                                               bool stopping, bool starting, juce::uint8 set) noexcept
{
    processItemLane (track, list, jumpedFlag, stopping, starting, set, true);
}

void DigitalCollectorThread::processItemLane (ItemLaneTrack& track, const TrackList& list, bool jumpedFlag,
                                              bool stopping, bool starting, juce::uint8 set, bool noteLane) noexcept
{
    if (! track.areTriggersEnabled())
        return;

    const auto* items = track.takeItems (set);

    if (items == nullptr || items->empty())
    {
        track.dropItems (set);
        return;
    }

    const int offsetMs = track.getTriggerOffsetMs();
    const bool tracking = triggerTracking.load (std::memory_order_relaxed);

    ItemWalk walk { track, list, *items, track.takeTrackTriggers(), track.takeMa3Trigger(),
                    track.parentTrack.load(), set, noteLane, stopping, stopping || starting };

    for (const auto& entry : *items)
    {
        if (entry == nullptr)
            continue;

        auto& item = *entry;
        const auto t = item.getFiringTimes (offsetMs);
        const bool inWindow = t.end > windowStart && t.start <= windowEnd;
        const bool inPrevious = t.end > previousWindowStart && t.start <= previousWindowEnd;

        if (! inWindow && ! inPrevious)
            continue;

        // Tracked moments: the states of an item already under way, sent at once.
        bool trackedStart = false, trackedEnd = false, trackedFadeIn = false, trackedFadeOut = false;

        if (tracking)
        {
            if (jumpedFlag && inWindow)
            {
                const bool endedBeforePrevious = t.end < previousWindowStart;
                const auto fresh = [&] (double time) { return time > previousWindowEnd || endedBeforePrevious; };
                trackedStart = windowStart >= t.start && fresh (t.start);
                trackedFadeIn = windowStart >= t.fadeInEnd && fresh (t.fadeInEnd);
                trackedFadeOut = windowStart >= t.fadeOutStart && fresh (t.fadeOutStart);
            }
            else if (jumpedFlag && inPrevious)
            {
                trackedEnd = t.end > previousWindowEnd;
                trackedFadeIn = t.fadeInEnd > previousWindowEnd;
                trackedFadeOut = t.fadeOutStart > previousWindowEnd;
            }
            else if (starting && inWindow)
            {
                trackedStart = windowStart >= t.start;
                trackedFadeIn = windowStart >= t.fadeInEnd;
                trackedFadeOut = windowStart >= t.fadeOutStart;
            }
            else if (stopping && inPrevious)
            {
                trackedEnd = t.end > previousWindowStart;
                trackedFadeIn = t.fadeInEnd > previousWindowStart;
                trackedFadeOut = t.fadeOutStart > previousWindowStart;
            }
        }

        if (walk.transition && ! (trackedStart || trackedEnd || trackedFadeIn || trackedFadeOut))
            continue;

        item.takePendingName();
        walk.item = &item;
        walk.times = t;
        walk.itemRecord = noteLane ? item.takeTriggerInfo() : nullptr;

        // Value changes and fade steps belong to the window: main passes only.
        if (collectorHoldsMidiLock && ! walk.transition)
        {
            if (walk.trackRecord != nullptr)
                processContinuousMidi (*walk.trackRecord, jumpedFlag, t.start, t.end, t.fadeInEnd, t.fadeOutStart);

            if (walk.itemRecord != nullptr)
                processContinuousMidi (*walk.itemRecord, jumpedFlag, t.start, t.end, t.fadeInEnd, t.fadeOutStart);
        }

        fireMoment (walk, onStart, trackedStart);
        fireMoment (walk, onFadeInComplete, trackedFadeIn);
        fireMoment (walk, onFadeOut, trackedFadeOut);
        fireMoment (walk, onEnd, trackedEnd);

        if (noteLane)
            item.dropTriggerInfo();

        item.dropLiveName();
        walk.item = nullptr;
        walk.itemRecord = nullptr;
    }

    track.dropMa3Trigger();
    track.dropTrackTriggers();
    track.dropItems (set);
}

void DigitalCollectorThread::fireMoment (ItemWalk& walk, Moment moment, bool tracked) noexcept
{
    const auto& t = walk.times;
    const double firingTime = moment == onStart ? t.start
                            : moment == onEnd ? t.end
                            : moment == onFadeInComplete ? t.fadeInEnd
                                                         : t.fadeOutStart;
    const double time = tracked ? windowEnd : firingTime;

    if (! tracked && (walk.transition || ! (windowStart < time && time <= windowEnd)))
        return;

    // Start and end ask about the fade-in, the fade moments about the fade-out.
    const bool fadePresent = (moment == onStart || moment == onEnd) ? t.fadeInEnd > t.start : t.end > t.fadeOutStart;
    const auto index = (size_t) (moment - 1);
    auto& item = *walk.item;

    if (collectorHoldsMidiLock)
    {
        if (walk.trackRecord != nullptr)
            fireMidiAndSpecials (walk, *walk.trackRecord, moment, time, fadePresent, true);

        if (walk.itemRecord != nullptr)
            fireMidiAndSpecials (walk, *walk.itemRecord, moment, time, fadePresent, false);
    }

    const float fadeInValue = tracked && moment == onStart ? positiveSeconds (t.fadeInEnd - windowEnd)
                                                           : item.fadeInLengthS.load();
    float fadeOutValue = item.fadeOutLengthS.load();

    if (tracked && moment == onFadeOut)
        fadeOutValue = walk.stopping || t.fadeOutStart > windowEnd ? 0.0f : positiveSeconds (t.end - windowEnd);

    OscPlaceholderValues values;
    values.fadeIn = fadeInValue;
    values.fadeOut = fadeOutValue;
    values.duration = item.getDurationSeconds();
    values.noteName = &item.getLiveName();

    if (walk.trackRecord != nullptr)
        for (const auto& action : walk.trackRecord->oscActions[index])
            if (conditionsPass (action.conditions, fadePresent))
                sendOscAction (action, values, OscFillStyle::momentAction, walk.set);

    if (walk.console != nullptr && moment == onStart)
        sendConsoleCommand (*walk.console, item.getLiveName(), walk.noteLane, true, fadeInValue);

    if (walk.console != nullptr && moment == onFadeOut)
        sendConsoleCommand (*walk.console, item.getLiveName(), walk.noteLane, false, fadeOutValue);

    if (walk.itemRecord != nullptr)
        for (const auto& action : walk.itemRecord->oscActions[index])
            if (conditionsPass (action.conditions, fadePresent))
                sendOscAction (action, values, OscFillStyle::momentAction, walk.set);
}

void DigitalCollectorThread::fireMidiAndSpecials (ItemWalk& walk, const TriggerInfo& record, Moment moment, double time,
                                                  bool fadePresent, bool trackLevel) noexcept
{
    const auto index = (size_t) (moment - 1);

    for (const auto& action : record.midiActions[index])
        if (conditionsPass (action.conditions, fadePresent))
            sendMidiAction (action, false, 0.0f);

    for (const auto& special : record.specialActions[index])
    {
        if (! conditionsPass (special.conditions, fadePresent))
            continue;

        if (special.type == 2)
            fireSpecialTrigger (walk, time, true);
        else if (special.type == 1 && (! trackLevel || walk.parentGroup != nullptr))
            fireSpecialTrigger (walk, time, false);
    }
}

void DigitalCollectorThread::processContinuousMidi (const TriggerInfo& record, bool jumpedFlag, double t0, double t1,
                                                    double t2, double t3) noexcept
{
    const double ws = windowStart, we = windowEnd;
    const bool fadeInPresent = t2 > t0, fadeOutPresent = t1 > t3;

    const auto send = [&] (Moment during, float fade, bool skipRepeats, bool fadePresent)
    {
        for (auto m : { onValueChange, during })
            for (const auto& action : record.midiActions[(size_t) (m - 1)])
                if (conditionsPass (action.conditions, fadePresent))
                    sendMidiAction (action, skipRepeats, fade);
    };

    if ((jumpedFlag && t3 > we && ws >= t2) || (ws < t2 && t2 <= we))
        send (duringFadeIn, 0.0f, false, fadeInPresent);
    else if (ws < t0 && t0 <= we)
        send (duringFadeIn, 1.0f, false, fadeInPresent);
    else if (ws > t0 && t2 > we)
        send (duringFadeIn, (float) (1.0 - ((ws + we) / 2.0 - t0) / (t2 - t0)), true, fadeInPresent);

    if (ws < t1 && t1 <= we)
        send (duringFadeOut, 1.0f, false, fadeOutPresent);
    else if (ws < t3 && t3 <= we)
        send (duringFadeOut, 0.0f, false, fadeOutPresent);
    else if (ws > t3 && t1 > we)
        send (duringFadeOut, (float) (((ws + we) / 2.0 - t3) / (t1 - t3)), true, fadeOutPresent);
}

void DigitalCollectorThread::fireSpecialTrigger (ItemWalk& walk, double momentTime, bool previous) noexcept
{
    // The nearest item of a sibling lane (same group, or both at the top level) in
    // the walk's set. The chosen lane's list stays marked until its item has fired;
    // the walked lane's list is the walk's own.
    ItemLaneTrack* chosenLane = nullptr;
    TriggerNoteBase* chosen = nullptr;
    double chosenStart = 0.0;

    const auto release = [&walk] (ItemLaneTrack* lane)
    {
        if (lane != nullptr && lane != &walk.track)
            lane->dropItems (walk.set);
    };

    for (const auto& entry : walk.list.tracks)
    {
        if (entry == nullptr || entry->parentTrack.load() != walk.parentGroup)
            continue;

        const int kind = entry->getTrackType();

        if (kind != TrackType::note && kind != TrackType::trigger)
            continue;

        auto* lane = dynamic_cast<ItemLaneTrack*> (entry.get());

        if (lane == nullptr)
            continue;

        const bool walked = lane == &walk.track;
        const auto* items = walked ? &walk.items : lane->takeItems (walk.set);
        auto* candidate = items != nullptr ? findAdjacentItem (*items, momentTime, previous) : nullptr;

        if (candidate == nullptr)
        {
            release (lane);
            continue;
        }

        const double start = candidate->getStartSeconds();

        if (chosen == nullptr || (previous ? start > chosenStart : start < chosenStart))
        {
            if (chosenLane != lane)
                release (chosenLane);

            chosenLane = lane;
            chosen = candidate;
            chosenStart = start;
        }
        else
        {
            release (lane);
        }
    }

    if (chosen == nullptr)
        return;

    const bool ownLane = chosenLane == &walk.track;
    const auto* record = ownLane ? walk.trackRecord : chosenLane->takeTrackTriggers();

    if (record != nullptr)
    {
        const auto index = (size_t) (onSpecialTrigger - 1);

        for (const auto& action : record->midiActions[index])
            sendMidiAction (action, false, 0.0f);

        if (! record->oscActions[index].empty())
        {
            // The item being fired already holds its name; any other takes its newest.
            const bool firing = chosen == walk.item;
            const auto& name = firing ? chosen->getLiveName() : chosen->takePendingName();

            OscPlaceholderValues values;
            values.fadeIn = chosen->fadeInLengthS.load();
            values.fadeOut = chosen->fadeOutLengthS.load();
            values.duration = chosen->getDurationSeconds();
            values.noteName = &name;

            for (const auto& action : record->oscActions[index])
                sendOscAction (action, values, OscFillStyle::specialTrigger, walk.set);

            if (! firing)
                chosen->dropLiveName();
        }
    }

    if (! ownLane)
        chosenLane->dropTrackTriggers();

    release (chosenLane);
}

//==============================================================================
// OSC actions

void DigitalCollectorThread::sendOscAction (const OscTriggerAction& action, const OscPlaceholderValues& values,
                                            OscFillStyle style, juce::uint8 set) noexcept
{
    if (! action.parsed.valid)
        return;

    const auto* slot = findSendableSlot (action.outputIndex, action.outputId);

    if (slot == nullptr)
        return;

    // From here the message goes out: filling it and its log entry may allocate.
    try
    {
        juce::String setName;

        if (const auto* sets = setList.load(); sets != nullptr && (*sets)[set].inUse.load())
        {
            MasterSet::Record record;

            if ((*sets)[set].readRecord (record))
                setName = juce::String::fromUTF8 (record.name);
        }

        auto filledValues = values;
        filledValues.setName = &setName;

        juce::OSCMessage message { juce::OSCAddressPattern ("/") };

        // A message whose address is no OSC address once filled is dropped.
        if (fillOscMessage (action.parsed, filledValues, style, message))
            sendToSlot (*slot, message);
    }
    catch (...)
    {
    }
}
