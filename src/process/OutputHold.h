#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>

//==============================================================================
/**
    The outputs a backup machine keeps quiet while its main lives, one switch per
    kind. Written on the message thread by the shell's main/backup link (`MachineLink`);
    read, lock-free and without allocation, at the point where each kind is sent: the
    event thread (OSC, MIDI actions and test sends, camera lanes' switcher commands) and
    the timecode lanes (Art-Net and MIDI timecode). A held send is dropped, as if the
    output were not there; nothing is queued for later.

    The TCNet node sends only its announcements and data requests, which is how it
    listens to decks: nothing of it is held (`tcNet` is kept for a TCNet timecode
    output).

    Besides the switches, the hand-over of the held outputs between two machines:
    - the "sent up to" mark: after each pass that moved its window, the event thread
      writes the set and the position in it up to which it has fired items (its window
      end), and counts the passes that sent something; a main reads them for its
      heartbeats (readSentMark());
    - a takeover (takeOverFrom()): the message thread asks the event thread to release
      the held kinds at the main's mark. The event thread, in its next pass that moves
      its window past the mark, starts that window at the mark and releases them:
      what lies after the mark fires once (also what its own window passed while held),
      nothing before it fires again.
*/
namespace OutputHold
{
enum class Kind : int
{
    osc = 0,
    midi,
    midiTimecode,
    artNetTimecode,
    tcNet,
    switcherCuts
};

constexpr size_t numKinds = 6;

/** Whether sends of `kind` are held now. Any thread, real-time ones included. */
bool isHeld (Kind kind) noexcept;

/** Holds or releases `kind`. Message thread, or the event thread taking over. */
void setHeld (Kind kind, bool held) noexcept;

//==============================================================================
/** A position in a set, packed in 64 bits as it travels in a heartbeat: the set in
    the top byte, the position in microseconds (never negative) below it. */
struct SetPosition
{
    int set = 0;
    double seconds = 0.0;

    std::uint64_t pack() const noexcept;
    static SetPosition unpack (std::uint64_t) noexcept;
};

struct SentMark
{
    bool valid = false;              // the event thread has fired up to somewhere
    SetPosition upTo;
    std::uint64_t sendingPasses = 0; // passes that sent something so far
};

/** Event thread: its window end after a pass; `sentSomething` when the pass sent
    (sendsWord() then moves on, and its waiters are woken). */
void noteSentUpTo (int set, double seconds, bool sentSomething) noexcept;

/** A word that moves on after every pass that sent something, with a futex wake of
    whoever waits on it: the link's heartbeat thread, so that the backups hear of a
    send at once, also while the message thread is held up. */
const std::atomic<std::uint32_t>& sendsWord() noexcept;

/** Any thread: the last mark the event thread wrote. */
SentMark readSentMark() noexcept;

/** Message thread: releases the kinds in `kindMask` (bit 1 << Kind) at `mark` (the
    main's, or none: at once). Released at once when no event thread runs. */
void takeOverFrom (std::uint32_t kindMask, std::optional<SetPosition> mark) noexcept;

/** A takeover the event thread is to carry out. */
struct Takeover
{
    std::uint32_t kindMask = 0;
    bool hasMark = false;
    SetPosition mark;
};

/** Event thread: the takeover asked for and not yet taken, if any; it is taken now. */
bool takeTakeover (Takeover& takeover) noexcept;

/** Message thread: a takeover asked for and not yet carried out is dropped (the
    machine holds its outputs again). */
void cancelTakeover() noexcept;

/** Event thread: releases the kinds of `takeover`. */
void release (const Takeover& takeover) noexcept;

/** The event threads running their own loop (a takeover waits for one of them). */
void noteEventThreadRunning (bool running) noexcept;

//==============================================================================
/** A main that sends while backups follow it: a backup counts its main's silence from
    the last message it heard, which may be up to a heartbeat's pause before the main
    froze. So the event thread, when it finds that it stood still (the process was
    frozen) or that no heartbeat went out for `thresholdMs` or more while playing,
    holds the kinds in `kindMask` itself before it sends anything, keeps the "sent up
    to" mark where its sends ended (readSentMark() tells that one until the outputs go
    again), and raises the fence for the link to sort out: the link asks its backups
    whether one took over, and lifts the fence (liftFence()) or stands down.
    Message thread; a mask of 0 sets no fence (and forgets the heartbeats noted). */
void setFence (std::uint32_t kindMask, int thresholdMs) noexcept;

/** The main's link sent a heartbeat at `nowMs` (the millisecond counter). Any thread. */
void noteHeartbeatSent (double nowMs) noexcept;

/** Event thread, at the start of a pass while playing: it stood still for `stillMs`
    since the last one, and the pass runs at `nowMs` (the millisecond counter). */
void noteStoodStill (double stillMs, double nowMs) noexcept;

/** What raised the fence: the event thread's stillness and the pause of the main's
    heartbeats (0 when none was sent yet), both in ms. */
struct RaisedFence
{
    double stillMs = 0.0;
    double heartbeatGapMs = 0.0;
};

/** Message thread: true once after the event thread raised the fence, with what raised
    it. A takeover asked for before it is dropped: it was asked without knowing of the
    stillness. Until this is taken, the event thread carries out no takeover. */
bool takeRaisedFence (RaisedFence&) noexcept;

/** Message thread: the held outputs go again from the mark where the sends ended when
    the fence rose: what the held passes passed fires once, late, nothing twice. */
void liftFence() noexcept;
} // namespace OutputHold
