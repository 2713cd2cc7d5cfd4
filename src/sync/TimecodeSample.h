#pragma once

#include <cstdint>

//==============================================================================
/**
    One received timecode frame: an element of an external source's history and of
    the LTC frame queue between the audio callback and the timecode receive thread.
*/
struct TimecodeSample
{
    /** Frames since 00:00:00:00 at the sample's rate; for 29.97 drop-frame the label
        count without dropping (30 × seconds of the label + frame of the label). */
    std::int32_t frame = 0;
    /** The frame's time in milliseconds (real time: drop-frame after the drop correction). */
    std::int32_t timecodeMs = 0;
    /** 24, 25 or 30 (30 also for 29.97 drop-frame). */
    std::int32_t fps = 0;
    /** Millisecond counter at the start of the frame the label names: LTC's first bit,
        the first of MIDI timecode's eight quarter frames, an ArtTimeCode's arrival. */
    std::uint32_t arrivalMs = 0;
    /** Microseconds past `arrivalMs` (0..999) where the arrival is known finer than the
        millisecond: LTC's first bit, to the sample; an ArtTimeCode's kernel receive time. */
    std::int32_t arrivalMicros = 0;
    std::uint8_t reservedByte = 0;
};

/** A time on the millisecond counter's clock given in microseconds, as the counter's
    whole milliseconds (wrapping with it) and the microseconds past them (0..999). */
struct CounterTime
{
    std::uint32_t ms = 0;
    std::int32_t micros = 0;

    static CounterTime ofMicros (std::int64_t micros) noexcept
    {
        const auto wholeMs = micros >= 0 ? micros / 1000 : -((-micros + 999) / 1000);
        return { static_cast<std::uint32_t> (static_cast<std::uint64_t> (wholeMs)), static_cast<std::int32_t> (micros - wholeMs * 1000) };
    }
};
