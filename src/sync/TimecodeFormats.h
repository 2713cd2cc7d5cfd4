#pragma once

#include "sync/TimecodeSample.h"

#include <cstddef>
#include <cstdint>
#include <optional>

//==============================================================================
/** The SMPTE rate codes shared by Art-Net, MIDI timecode and MMC: 0 24 fps, 1 25 fps,
    2 29.97 drop-frame, 3 30 fps. */
namespace TimecodeFormats
{
    /** 24, 25 or 30 for a rate code; codes outside 0..3 read as 24 (Art-Net's rule). */
    int framesPerSecondForRateCode (int rateCode) noexcept;

    /** A frame label at a rate code as a sample with `arrivalMs`; nothing when the label
        cannot exist (hours above 23, minutes or seconds above 59, frames at or above the rate). */
    std::optional<TimecodeSample> makeSample (int hours, int minutes, int seconds, int frames,
                                              int rateCode, std::uint32_t arrivalMs) noexcept;

    /** An ArtTimeCode datagram of exactly 19 bytes ("Art-Net\0", OpTimeCode 0x9700
        low byte first, frames, seconds, minutes, hours, type) as a sample. */
    std::optional<TimecodeSample> parseArtTimeCode (const std::uint8_t* data, std::size_t size,
                                                    std::uint32_t arrivalMs) noexcept;

    /** An MMC locate (F0 7F <device> 06 44 06 01 hr mn sc fr st F7, 13 bytes) as its
        target in seconds of the master axis; nothing for any other message. */
    std::optional<double> parseMmcLocate (const std::uint8_t* data, std::size_t size) noexcept;

    /** The frame-count assembly of MIDI timecode quarter frames. */
    struct QuarterFrameAssembly
    {
        std::int32_t pieces[8] {};
        bool piecesReceived[8] {};
        std::uint32_t firstPieceArrivalMs = 0;

        /** Takes one quarter frame's data byte; true when it was piece 7 and all eight
            pieces had arrived since the last complete timecode, which `complete` then
            holds (invalid labels give no timecode but still restart the assembly). The
            eight carry the time of the frame in which piece 0 was sent: the timecode
            arrives with piece 0, not with piece 7 almost two frames later. */
        bool add (std::uint8_t dataByte, std::uint32_t arrivalMs, std::optional<TimecodeSample>& complete) noexcept;
    };
}
