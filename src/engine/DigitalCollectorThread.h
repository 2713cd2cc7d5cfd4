#pragma once

#include "engine/EventSendObserver.h"
#include "engine/EventThreadTarget.h"
#include "engine/LocateHandOver.h"
#include "engine/RealtimePriority.h"
#include "engine/TrackListPublication.h"
#include "preferences/OscOutputTable.h"
#include "process/OutputHold.h"
#include "process/NamedThread.h"

#include <juce_core/juce_core.h>
#include <juce_osc/juce_osc.h>

#include "tracks/OscMessageTemplate.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <limits>
#include <utility>

class ItemLaneTrack;
class MasterSets;
class MidiOutputSet;
class TimelineTrack;
class TriggerNoteBase;
struct Ma3Trigger;
struct MidiTriggerAction;
struct OscTriggerAction;
struct TriggerInfo;

//==============================================================================
/**
    The event thread "digital_collector": a pass over the published lane list,
    through the event reader slot, whenever something is due (at real-time priority
    below the audio threads where the system allows). Between passes it sleeps on
    an absolute deadline of the monotonic clock, the moment the audio reaches the
    next moment of any lane (nextEventSeconds()), extrapolated from the block the
    callback handed over last; every playing block, the block that stops, a locate,
    an edit of the lanes or their items, a test send and a change of the MIDI
    outputs wake it early (wakeEventThreads()). Stopped, it sleeps until woken. It
    starts when built and is asked to stop and joined when destroyed (never
    stopped by force).

    What others write into it: the audio callback its target position and moving
    flag (`target`), every locate its seek record (`seek`), the message thread
    `triggerTracking` and the set list. Each pass takes part in the MIDI lock
    hand-over first (it gives the lock up while the message thread reconfigures
    the outputs and never waits for it), sends the OSC test sends the message
    thread queued, takes a new seek, and advances its window of set positions
    behind the audio position, at most twice as fast as the wall clock (while a
    callback runs late or a cycle is lost, on along the device's clock into the
    blocks it has not handed over yet, see playsOnFrom()). On the
    start and stop of playback, and on a seek into another set, it sends the
    states the outputs should be in (tracked moments); then every main pass steps
    the timecode lanes, fires the note and trigger lanes' moments inside the
    window and hands the switcher lanes their window.

    A moment fires once: tracked moments in the transitions, moments inside the
    window in the main pass that follows them in the same pass.

    OSC goes out through one non-blocking UDP socket to the outputs of this
    thread's copy of the process-wide OSC output table, refreshed before each
    send when something was published.

    A pass allocates only to fill an OSC message that goes out (and its console
    text); MIDI sends and passes that send nothing allocate nothing.
*/
class DigitalCollectorThread : private NamedThread
{
public:
    /** The retry of a pass that could not finish its work (the MIDI lock at the
        start, a test send still queued). */
    static constexpr int passIntervalMs = 1;

    /** The least time between two passes the thread schedules for itself. */
    static constexpr double minimumSleepMs = 0.02;

    /** The real-time priority the thread asks for (SCHED_FIFO): the lowest, so that
        the audio threads, which run above it, always preempt it. Where the system
        refuses, the thread runs at normal priority. */
    static constexpr int realtimePriority = sendTimingPriority;

    using TrackList = TrackListSnapshotOf<TimelineTrack>;

    /** Starts the thread unless `startRunning` is false: then nothing runs a pass
        but runPass(), called by a test on a scripted clock. */
    DigitalCollectorThread (TrackListPublication<TimelineTrack>& tracks, MidiOutputSet& midiOutputs,
                            bool startRunning = true);
    ~DigitalCollectorThread() override;

    /** Written by the audio callback every block. */
    EventThreadTarget target;
    /** Written by every locate, from any thread. */
    EventThreadSeek seek;

    /** The project setting `triggerTracking`: send the states of items already under
        way on starts, stops and jumps. Written by the message thread. */
    std::atomic<bool> triggerTracking { true };

    /** The set list the set names come from ("$setname"); null sends empty names.
        Message thread; cleared before the set list goes. */
    void setSetList (const MasterSets* sets) noexcept { setList.store (sets); }

    /** Watches every send (tests); set it before the passes run. */
    void setSendObserver (EventSendObserver* o) noexcept { observer.store (o); }

    //==============================================================================
    /** One pass with `passTimeMs` as the millisecond counter's value. The thread's
        own loop calls it with the real counter; a test calls it on a thread built
        not running, with the clock and target position it scripts. */
    void runPass (std::uint32_t passTimeMs) noexcept;

    /** As runPass(), with the pass's time also on the high-resolution counter, so that
        the position playing now is extrapolated to a fraction of a millisecond. */
    void runPass (std::uint32_t passTimeMs, double passTimeHiResMs) noexcept;

    /** The window of the last pass (start exclusive, end inclusive), and whether the
        thread sees playback moving. Event thread, or the test driving runPass(). The
        window stops short of the audio position at the position the newer timing
        slot puts at the pass time (`target.timing`); a slot busy being
        written through every try holds nothing back. */
    double getWindowStart() const noexcept { return windowStart; }
    double getWindowEnd() const noexcept { return windowEnd; }
    bool isPlaying() const noexcept { return wasMoving; }
    bool holdsMidiLock() const noexcept;

    /** The scheduling policy and priority the thread runs at; {-1, 0} when it is
        not running. Any thread. */
    std::pair<int, int> getScheduling() const noexcept;

    /** Passes run so far; passes in which the MIDI lock was held. Any thread. */
    std::uint64_t getPassCount() const noexcept { return passCount.load(); }
    std::uint64_t getPassesWithMidiLock() const noexcept { return passesWithMidiLock.load(); }

    //==============================================================================
    // OSC and lighting-console senders

    /** Event thread: sends `message` to the configured OSC output in `slotIndex`
        when that output is not blocked, has the id `outputId` and a host; its
        prefix goes in front of the address. Every message sent is logged, a failed
        send as not handled; a message whose prefixed address OSC cannot carry is
        dropped. Other threads hand their messages over with queueOscTestSend(). */
    void sendOsc (juce::uint8 slotIndex, juce::int16 outputId, juce::OSCMessage& message) noexcept;

    /** Message thread (the OSC editor's test send): queues a copy of `message` for
        sendOsc() on the event thread, which sends it in its next pass. Returns
        false, queueing nothing, while `testSendQueueSize` sends are still waiting. */
    bool queueOscTestSend (juce::uint8 slotIndex, juce::int16 outputId, const juce::OSCMessage& message);

    /** Whether queued test sends are still waiting for the event thread. Any thread. */
    bool hasQueuedOscTestSends() const noexcept { return testSendsTaken.load() != testSendsQueued.load(); }

    /** Message thread (the MIDI editor's test send): queues `message` for the first open
        output whose device name is `outputName` exactly. The event thread sends it
        through that output's sender in its next pass that holds the MIDI lock and logs
        it; with no such output nothing is sent or logged. Returns false, queueing
        nothing, while `testSendQueueSize` MIDI test sends are still waiting. */
    bool queueMidiTestSend (const juce::String& outputName, const juce::MidiMessage& message);

    /** Whether queued MIDI test sends are still waiting for the event thread. Any thread. */
    bool hasQueuedMidiTestSends() const noexcept { return midiTestSendsTaken.load() != midiTestSendsQueued.load(); }

    /** Event thread: the command line of a track's console target, from the firing
        item's plain values (see buildConsoleCommandText), sent by sendConsoleText().
        Builds nothing while no grandMA output can receive it. */
    void sendConsoleCommand (const Ma3Trigger& consoleTarget, const juce::String& noteName, bool itemIsNote,
                             bool on, float fadeSeconds) noexcept;

    /** Event thread, only while holding the MIDI lock: the action's message at
        `fade` (0 start value, 1 end value) on the first open output named as the
        action names it, then logged. With `skipRepeats` (fade steps) a value equal
        to the last one sent, the start or the end value is not sent; the last value
        sent is kept in this thread's own table, never in the published action.
        Allocates nothing. */
    void sendMidiAction (const MidiTriggerAction& action, bool skipRepeats, float fade) noexcept;

    //==============================================================================
    // Item firing (event thread), one walk of a note or trigger lane's items in `set`

    void processTriggerTrack (ItemLaneTrack& track, const TrackList& list, bool jumped, bool stopping,
                              bool starting, juce::uint8 set) noexcept;
    void processNoteTrack (ItemLaneTrack& track, const TrackList& list, bool jumped, bool stopping,
                           bool starting, juce::uint8 set) noexcept;

    /** Event thread: sends `text` as the one string argument of "/cmd" to the grandMA
        output (a slot 0..255 that is not blocked, has the pair's id and a host; its
        prefix goes in front), logged as sendOsc() logs. Empty text sends nothing. */
    void sendConsoleText (const juce::String& text) noexcept;

    static constexpr int testSendQueueSize = 16;

private:
    /** The firing times of one item and what a walk knows while it fires them. */
    struct ItemWalk;

    enum Moment : int
    {
        onStart = 1,
        onEnd = 2,
        onFadeInComplete = 3,
        onFadeOut = 4,
        onValueChange = 5,
        duringFadeIn = 6,
        duringFadeOut = 7,
        onSpecialTrigger = 8
    };

    void runThread() override;
    /** When the next pass is due on the high-resolution counter (infinity when only a
        wake can bring work), and whether an item's own moment falls due then: the
        thread then watches the clock for the last stretch (futexWaitUntilDue). */
    struct PassDeadline
    {
        double ms = std::numeric_limits<double>::infinity();
        bool sharp = false;
        /** The moment's position in the set, when a moment sets the deadline. */
        double moment = std::numeric_limits<double>::quiet_NaN();
    };

    /** After a pass at `passMs`: the next pass's deadline. */
    PassDeadline nextPassDeadline (double passMs) noexcept;

    /** How many blocks the window may follow the device's clock past the block handed
        over last while no callback hands it another: the block whose callback runs
        late, and two more. A device loses one or two cycles at a time when another
        client overruns its own, and its callback then runs up to a cycle and a half
        late: the moments due meanwhile still fire on time, so a lost cycle costs its
        audio and no cue. */
    static constexpr int blocksFollowedPastHandOver = 3;

    /** How far the window may follow the device's clock, as it placed the newer block
        `newest` (stamped with its cycle's first frame), when the audio position stands
        at `handedOverEnd`: blocksFollowedPastHandOver more blocks of the same length.
        A callback that runs late, or a cycle the device lost, thus holds back no moment
        whose time has come; a block that then stops or moves the play has the moments
        before its own time fired already, as on time they would have been. */
    static double playsOnFrom (const TimingSlot& newest, double handedOverEnd) noexcept;
    void sendQueuedOscTestSends() noexcept;
    void sendQueuedMidiTestSends() noexcept;

    /** Walks every note and trigger lane with one of the flags, on `set`. */
    /** A takeover asked for (OutputHold::takeOverFrom): carried out in the pass whose
        window moves past the main's mark, the window then starting at the mark. */
    void takeOverAtMark (bool movingNow, bool windowMoves) noexcept;

    void walkItemLanes (const TrackList* list, bool jumpedFlag, bool stopping, bool starting, juce::uint8 set) noexcept;
    void startSwitcherLanes (const TrackList* list) noexcept;
    void mainPass (const TrackList* list) noexcept;

    void processItemLane (ItemLaneTrack& track, const TrackList& list, bool jumpedFlag, bool stopping,
                          bool starting, juce::uint8 set, bool noteLane) noexcept;
    void fireMoment (ItemWalk& walk, Moment moment, bool tracked) noexcept;
    void fireMidiAndSpecials (ItemWalk& walk, const TriggerInfo& record, Moment moment, double time,
                              bool fadePresent, bool nextNeedsGroup) noexcept;
    void processContinuousMidi (const TriggerInfo& record, bool jumpedFlag, double t0, double t1,
                                double t2, double t3) noexcept;
    void sendContinuous (const TriggerInfo& record, Moment during, float fade, bool skipRepeats) noexcept;
    void fireSpecialTrigger (ItemWalk& walk, double momentTime, bool previous) noexcept;

    /** The OSC action send of both kinds: checks the output first, then fills the
        compiled message with `values` and sends it. */
    void sendOscAction (const OscTriggerAction& action, const OscPlaceholderValues& values, OscFillStyle style,
                        juce::uint8 set) noexcept;

    /** The slot `slotIndex` when it can receive a message from an action naming
        `outputId`; null otherwise. Takes the newest table first. */
    const OscOutputSlot* findSendableSlot (juce::uint8 slotIndex, juce::int16 outputId) noexcept;
    /** The grandMA output when it can receive a command; null otherwise. */
    const OscOutputSlot* findConsoleSlot() noexcept;

    /** Prefix, send and log; the slot was checked by the caller. */
    void sendToSlot (const OscOutputSlot& slot, juce::OSCMessage& message) noexcept;

    TrackListPublication<TimelineTrack>& tracks;
    MidiOutputSet& midiOutputs;
    std::atomic<std::uint64_t> passCount { 0 }, passesWithMidiLock { 0 };
    std::atomic<bool> runFinished { false };
    bool threadStarted = false;

    std::atomic<const MasterSets*> setList { nullptr };
    std::atomic<EventSendObserver*> observer { nullptr };

    //==============================================================================
    // The pass's state: event thread only (or the test driving runPass()).
    bool jumped = false;
    std::uint32_t lastPassMs = 0;
    /** This pass's time on the high-resolution counter, or negative (scripted passes). */
    double passHiResMs = -1.0;
    /** The last pass's time on the high-resolution counter, or negative. */
    double lastPassHiResMs = -1.0;
    std::uint64_t seenSeekVersion = 0, seenCallbackLocateVersion = 0;
    /** The locate taken last, from either record: its set is the set the pass plays. */
    SeekRecord takenLocate;
    double passTarget = 0.0;
    double windowStart = 0.0, windowEnd = 0.0;
    double previousEnd = 0.0;
    /** The furthest window end past the audio position, reached by following the clock
        while a callback ran late; -infinity once a window ends inside the audio again. */
    double clockFollowedTo = -std::numeric_limits<double>::infinity();
    bool wasMoving = false;
    double previousWindowStart = 0.0, previousWindowEnd = 0.0;
    juce::uint8 currentSet = 0, previousSet = 0;
    bool collectorHoldsMidiLock = false;
    /** Sends that went out in this pass (OSC, MIDI actions). */
    int sendsThisPass = 0;
    /** A takeover taken and not yet carried out. */
    bool takeoverPending = false;
    OutputHold::Takeover takeover;

    /** The last value a fade step sent, by action id (event thread only): a direct
        mapped table whose entry counts only for the id stored in it, so an action
        it has lost track of sends its next step again. */
    struct FadeStepSent
    {
        std::uint32_t actionId = 0;
        juce::uint8 value = 0;
    };

    static constexpr std::size_t fadeStepTableSize = 4096;
    std::array<FadeStepSent, fadeStepTableSize> fadeStepsSent {};

    // Event thread only: the one UDP sender; the OSC output table is read in place
    // (snapshotOscOutputTable). The socket is non-blocking, so a full send buffer
    // fails a send instead of holding up the pass; hosts are numeric, so no send
    // waits for a name lookup.
    juce::DatagramSocket oscSocket { true };
    juce::OSCSender oscSender;

    // Test sends from the message thread: one producer, the event thread drains.
    // A slot's message is replaced by the producer only, so the event thread never frees one.
    struct QueuedOscTestSend
    {
        juce::uint8 slotIndex = 0;
        juce::int16 outputId = 0;
        juce::OSCMessage message { juce::OSCAddressPattern ("/") };
    };

    std::array<QueuedOscTestSend, testSendQueueSize> testSendQueue;
    std::atomic<std::uint32_t> testSendsQueued { 0 }, testSendsTaken { 0 };

    // MIDI test sends, the same way. A channel message (at most 8 bytes) sits inside
    // its MidiMessage, so taking one allocates nothing; the name is the producer's own copy.
    struct QueuedMidiTestSend
    {
        juce::String outputName;
        juce::MidiMessage message;
    };

    std::array<QueuedMidiTestSend, testSendQueueSize> midiTestSendQueue;
    std::atomic<std::uint32_t> midiTestSendsQueued { 0 }, midiTestSendsTaken { 0 };

    JUCE_DECLARE_NON_COPYABLE (DigitalCollectorThread)
};
