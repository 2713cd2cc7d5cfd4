#pragma once

#include "model/FpsType.h"

#include <array>
#include <atomic>
#include <cstdint>

//==============================================================================
/**
    The LTC of one timecode item: a generator that the LTC thread ("smpte") runs
    ahead of the play position in whole frames, and the ring of samples between it
    and the audio callback, which drains the ring at the play rate.

    Roles: generate() runs on the LTC thread only; restart(), followPlayPosition()
    and readSamples() on the audio thread only; the rest is read-only from any
    thread. Nothing here allocates, locks or waits.

    The k-th frame after a (re)start begins at the sample nearest to k × R ÷ exact
    rate, so the frames keep their average length and the LTC does not drift from
    the timeline however long it runs.

    The audio thread wakes the LTC thread (ltcGenerationWake()) when it reads from a
    ring, restarts one or waits for one to be primed, so that thread may sleep while
    every ring is full and nothing reads.

    Restarting: the audio thread cannot empty a ring that the LTC thread may be
    writing at that moment. It counts a restart instead and discards what it finds
    until the LTC thread answers that count with the ring position where the
    regenerated LTC begins; frames written for the old position are never played.
*/
class ItemLtcGenerator
{
public:
    /** Ring capacity in samples; one slot always stays free. */
    static constexpr int ringCapacity = 48000;

    ItemLtcGenerator();

    //==============================================================================
    // LTC thread

    /** Writes whole frames while the ring has room for one (capacity − used − 1 ≥ its
        length). An unprimed generator first picks its starting frame from the play
        position the audio thread left: e = max(0, position − itemStartSeconds) +
        timecodeStartSeconds. Returns the number of frames written. */
    int generate (double sampleRate, double itemStartSeconds, FpsType fpsIndex, double timecodeStartSeconds) noexcept;

    /** Whether the last generate() answered a restart or found the ring read since the
        one before it: the audio thread is taking this item's LTC. */
    bool wasBusy() const noexcept { return busy; }

    //==============================================================================
    // Audio thread

    /** Starts the LTC again from `playPosition` (a jump, or an edit asked for it). */
    void restart (double playPosition) noexcept;

    /** While unprimed: the position the next start will be taken from. */
    void followPlayPosition (double playPosition) noexcept;

    /** Takes up the LTC thread's answer to the last restart: from then on the ring is
        read from where the new LTC begins. Until the answer comes, what the ring holds
        is discarded and false is returned. The LTC thread counts its free space from
        the read position, so a ring that was full at the restart is refilled only
        after this: call it every block, not only when samples are wanted. */
    bool syncReader() noexcept;

    /** Moves up to n samples of the ring into dest and returns how many. Nothing
        while a restart is unanswered; what the ring holds then is discarded. */
    int readSamples (float* dest, int n) noexcept;

    //==============================================================================
    /** Whether the LTC thread has started generating since the last restart. */
    bool isPrimed() const noexcept { return (std::uint32_t) (startTag.load() >> 32) == restartSerial.load(); }
    /** The label of the next frame to generate. */
    std::int64_t getFrameLabel() const noexcept { return frameLabel.load(); }
    double getGeneratorPosition() const noexcept { return generatorPosition.load(); }
    /** Samples waiting in the ring (as the audio thread would see them). */
    int getNumReady() const noexcept;

private:
    void prime (double itemStartSeconds, FpsType fpsIndex, double timecodeStartSeconds) noexcept;
    void writeFrame (int length, FpsType fpsIndex) noexcept;

    static std::uint64_t packTag (std::uint32_t serial, std::uint32_t start) noexcept
    {
        return (std::uint64_t { serial } << 32) | start;
    }

    std::array<float, (size_t) ringCapacity> ring {};
    std::atomic<std::uint32_t> readIndex { 0 }, writeIndex { 0 };

    // Restart hand-over: the audio thread's count, the LTC thread's answer (count in
    // the high half, the ring index where that start's LTC begins in the low half).
    std::atomic<std::uint32_t> restartSerial { 0 };
    std::atomic<std::uint64_t> startTag { packTag (0xffffffffu, 0) };
    bool readerSynced = false; // audio thread

    std::atomic<std::int64_t> frameLabel { 0 };
    std::atomic<double> generatorPosition { 0.0 };

    // LTC thread only.
    std::uint32_t answeredSerial = 0xffffffffu;
    std::uint32_t readIndexSeen = 0;
    bool busy = false;
    std::int64_t framesSinceStart = 0;
    double countedSampleRate = 0.0;
    int biphaseLevel = -1;
    std::array<int, 160> halfCells {};
};

static_assert (std::atomic<std::uint64_t>::is_always_lock_free && std::atomic<double>::is_always_lock_free,
               "the audio and LTC threads never wait on each other");
