#pragma once

#include "sync/TimecodeSample.h"
#include "sync/TransportSource.h"

#include <atomic>
#include <cstdint>
#include <vector>

//==============================================================================
/**
    One external timecode source as the receive thread follows it: its recent
    frames, its lock state, and the `TransportSource` record it hands out once
    locked. Only the timecode receive thread writes it; the audio callback reads
    `transport` (through its sequence-locked anchor).
*/
struct SyncSource
{
    enum State : std::int32_t { idle = 0, acquiring = 1, locked = 3 };

    /** What differs between the kinds of source. */
    struct Kind
    {
        /** Frames between two samples: 1, or 2 for MIDI timecode (quarter frames
            complete a timecode every second frame). */
        int frameStep = 1;
        /** History capacity while the history is empty. */
        int emptyHistoryCapacity = 30;
        /** The least number of frames a lock needs, and the share of the pre-roll
            that must pass (0.5 for MIDI timecode, whose samples come every second frame). */
        int minimumLockFrames = 3;
        float preRollShare = 1.0f;
    };

    static constexpr Kind artNetKind { 1, 30, 3, 1.0f };
    static constexpr Kind mtcKind { 2, 15, 2, 0.5f };
    static constexpr Kind ltcKind { 1, 30, 3, 1.0f };

    /** Samples a history ever holds: pre- and post-roll of 10 s at 30 fps need 300. */
    static constexpr int maxHistorySize = 512;

    SyncSource (Kind kindToUse, std::uint32_t key) : kind (kindToUse), priorityKey (key)
    {
        history.reserve (maxHistorySize);
    }

    SyncSource (const SyncSource&) = delete;
    SyncSource& operator= (const SyncSource&) = delete;

    const Kind kind;

    std::int32_t state = idle;
    /** Breaks ties between sources in the same state, lower first. */
    const std::uint32_t priorityKey;
    /** Timecode minus arrival of the least late frame in microseconds, taken at each
        lock and re-anchor. */
    std::int64_t latencyOffsetMicros = 0;
    TransportSource transport;
    /** Oldest first. */
    std::vector<TimecodeSample> history;
    /** Arrival of the last accepted frame (lock, re-anchor or a frame within tolerance). */
    std::uint32_t lastFrameArrivalMs = 0;
    /** The filtered speed (variable speed only). */
    float speedEstimate = 1.0f;
    std::uint32_t speedAnchorArrivalMs = 0;
    std::int32_t speedAnchorFrame = 0;
    std::int32_t lastSpeedUpdateFrame = 0;
    /** Added to the post-roll before a silent source counts as lost: 0 for Art-Net,
        40 ms for MIDI timecode, one audio block for LTC; the polls add the time from a
        frame's start, where its arrival lies, to when it is known (one frame for LTC,
        seven quarter frames for MIDI timecode), so silence counts from the signal's end. */
    std::int32_t lossMarginMs = 0;

    /** What the sync panel shows of the source: written by the receive thread, read
        on the message thread. */
    struct Status
    {
        std::atomic<std::int32_t> state { idle };
        /** Raised when the locked source fell silent; lowered when it locks again. */
        std::atomic<bool> lost { false };
        /** The newest frame taken: timecode << 32 | arrival (0 = none yet). */
        std::atomic<std::uint64_t> lastFrame { 0 };
        /** Art-Net: the sender of the newest frame taken (IPv4, host order, and port). */
        std::atomic<std::uint32_t> senderAddress { 0 };
        std::atomic<std::int32_t> senderPort { 0 };
        /** Frames the program sent itself that came back and were left out, and when the last did. */
        std::atomic<std::uint32_t> ownFramesIgnored { 0 };
        std::atomic<std::uint32_t> lastOwnFrameMs { 0 };
    };

    Status status;
};

/** True when `a` goes before `b` in the selection: the higher state first, then the
    smaller priority key. */
bool compareSyncSources (const SyncSource* a, const SyncSource* b) noexcept;

/** The three newest samples are consecutive frames (by `frameStep`) that arrived, and
    whose timecode advanced, as a running stream's do. Fewer than 4 samples fail. */
bool isTimecodeStreamStable (const std::vector<TimecodeSample>& history, bool variableSpeed, int frameStep) noexcept;

/** The pre-roll test: the last pre-roll's worth of samples (`preRollMs`) counts at most
    three frames out of step, and arrived at the frame rate (fixed speed: each within a
    frame of its due time; variable speed: on average between 0.3 and 3 frames apart).
    When it passes, samples older than the window and the one before it are removed. */
bool checkPreRollWindow (std::vector<TimecodeSample>& history, bool variableSpeed, int frameStep, int preRollMs) noexcept;
