#pragma once

#include "engine/LocateHandOver.h"
#include "engine/TimingSlot.h"

#include <atomic>

//==============================================================================
/**
    What the audio callback hands the event thread every block. The event thread
    owns it; the callback keeps a pointer.
*/
struct EventThreadTarget
{
    /** End position of the last block played, seconds within the played set: the
        event thread's window never runs past it. */
    std::atomic<double> targetPosition { 0.0 };

    /** The window has somewhere to go; set by the event thread, cleared by every
        block while the transport is stopped. */
    std::atomic<bool> moving { false };

    /** The locates the callback makes on its own (a chase relocation, a set switch
        while following): written by the callback alone, stored before the
        `targetPosition` of the block that made it, and read by the event thread
        beside the message side's seek record in the same pass. */
    SequenceLock<SeekRecord> callbackLocate;

    /** A copy of the timing slot the callback wrote last, stored with it every block
        (block number 0: none yet). The event thread extrapolates from it the
        position playing now, and its window stops there when that is short of
        `targetPosition`. */
    SequenceLock<TimingSlot> timing;
};
