#pragma once

#include <array>
#include <cstdint>
#include <optional>

// Free of JUCE apart from the stored-value readers, so that the real-time code and
// the programs built without JUCE (sanitizer and fuzz programs) share this arithmetic.
namespace juce { class var; }

//==============================================================================
/**
    The frame-rate index used by every timecode text, display and generator:
        0 = 24 fps, 1 = 25 fps, 2 = 29.97 fps drop-frame, 3 = 30 fps.
    Any other value reads as 30 fps.

    Two stored encodings exist in the project tree:
    - Counted from 0, the index itself: `fpsType` of `projectSettings` (the project
      frame rate).
    - Counted from 1 (1 = 24, 2 = 25, 3 = 29.97 drop-frame, 4 = 30): `fpsType` of a
      `timecodeTrackNode` (written as the text "1" by default, and as combo ids 1..4
      by the inspector's "Frame rate" row), `fpsType` of a `timecodeContentNode` (an
      item runs at its track's rate), and `ltcFpsIndex` of `externalSync`.
    Values of the second kind pass through fpsTypeFromProperty,
    fpsTypeFromPropertyIfValid and fpsTypeToProperty, and nowhere else.
*/
using FpsType = int;

namespace FpsTypes
{
inline constexpr FpsType fps24 = 0;
inline constexpr FpsType fps25 = 1;
inline constexpr FpsType fps2997DropFrame = 2;
inline constexpr FpsType fps30 = 3;
} // namespace FpsTypes

/** Reads a property counted from 1 (int, double or text such as "1") as an FpsType.
    Values below 1, a missing property and values that are no number (NaN, "abc") read
    as the default 24 fps, values above 4 as 30 fps.
*/
FpsType fpsTypeFromProperty (const juce::var& storedValue);

/** Reads a property counted from 1 only when it names a rate: the FpsType of a stored
    1..4 (read as fpsTypeFromProperty reads numbers and texts), nothing for a missing
    property, a value that is no number or one outside 1..4. For readers that keep
    their rate when the stored one is not valid.
*/
std::optional<FpsType> fpsTypeFromPropertyIfValid (const juce::var& storedValue);

/** The value to store in a property counted from 1; indices outside 0..3 store as 30 fps. */
int fpsTypeToProperty (FpsType fpsType) noexcept;

/** True only for 29.97 fps drop-frame. */
constexpr bool isDropFrame (FpsType fpsType) noexcept
{
    return fpsType == FpsTypes::fps2997DropFrame;
}

/** Frames counted per second of timecode: 24, 25, 30 (29.97 drop-frame counts its labels
    at 30) and 30; any other index gives 30.
*/
constexpr int framesPerSecond (FpsType fpsType) noexcept
{
    switch (fpsType)
    {
        case FpsTypes::fps24: return 24;
        case FpsTypes::fps25: return 25;
        default:              return 30;
    }
}

/** The rate as a display names it beside a timecode: "24 fps", "25 fps", "29.97 DF",
    "30 fps" (any other index: "30 fps"). */
constexpr const char* frameRateText (FpsType fpsType) noexcept
{
    switch (fpsType)
    {
        case FpsTypes::fps24:            return "24 fps";
        case FpsTypes::fps25:            return "25 fps";
        case FpsTypes::fps2997DropFrame: return "29.97 DF";
        default:                         return "30 fps";
    }
}

/** Real frames per second: 29.970029970029973 (30000 / 1001) for drop-frame, else as
    framesPerSecond.
*/
constexpr double exactFramesPerSecond (FpsType fpsType) noexcept
{
    if (isDropFrame (fpsType))
        return 29.970029970029973;

    return static_cast<double> (framesPerSecond (fpsType));
}

//==============================================================================
/*
    Frame labels and real frames.

    A label counts framesPerSecond labels per second of timecode from 00:00:00:00
    (label = frames + rate × (seconds + 60 × minutes + 3600 × hours)); a real frame
    count counts the frames actually played. They are the same number except at
    29.97 drop-frame, which counts its labels at 30 per second but skips the labels
    00 and 01 at the start of every minute except every tenth: 17982 real frames per
    ten minutes, 2589408 per day against 2592000 labels.

    Labels and frame counts are whole numbers; how a time becomes a frame (rounding,
    truncation, the millisecond added by some callers) stays with each caller.
    Divisions truncate toward zero, as in the callers' own integer arithmetic, so
    negative labels give negative fields.
*/

/** Labels per ten minutes and real frames per ten minutes at drop-frame. */
inline constexpr std::int64_t dropFrameLabelsPerTenMinutes = 18000;
inline constexpr std::int64_t dropFrameRealFramesPerTenMinutes = 17982;
/** Real frames per 24 hours at drop-frame: after this many the labels repeat. */
inline constexpr std::int64_t dropFrameRealFramesPerDay = 2589408;

/** True for a drop-frame label that is never shown: frame 00 or 01 of a minute
    other than every tenth. */
constexpr bool isSkippedDropFrameLabel (std::int64_t label) noexcept
{
    const auto inMinute = label % 1800;
    const auto inTenMinutes = label % 18000;
    return (inMinute == 0 || inMinute == 1) && inTenMinutes != inMinute;
}

/** The real frame count of a label: label − 2 × (label ÷ 1800) + 2 × (label ÷ 18000) at
    drop-frame, the label itself otherwise. A skipped label gives the count of the
    label two before it (1800 → 1798).
*/
constexpr std::int64_t realFrameOfLabel (FpsType fpsType, std::int64_t label) noexcept
{
    if (! isDropFrame (fpsType))
        return label;

    return label - 2 * (label / 1800) + 2 * (label / 18000);
}

/** The first label whose real frame count is at least realFrame: realFrame itself
    except at drop-frame, where it is the label shown for that real frame (1800 →
    1802, 17982 → 18000), never a skipped one.

    For a negative count it is n + 2 × (n ÷ 1800) − 2 × (n ÷ 18000), from which a search
    upward would not move.
*/
constexpr std::int64_t labelAtOrAfterRealFrame (FpsType fpsType, std::int64_t realFrame) noexcept
{
    if (! isDropFrame (fpsType))
        return realFrame;

    if (realFrame < 0)
        return realFrame + 2 * (realFrame / 1800) - 2 * (realFrame / 18000);

    // Whole ten-minute blocks skip 18 labels; inside a block, the first minute
    // (1800 real frames) skips none and every further minute (1798 real frames)
    // skips two more.
    const auto blocks = realFrame / dropFrameRealFramesPerTenMinutes;
    const auto inBlock = realFrame % dropFrameRealFramesPerTenMinutes;
    const auto minutesSkipping = inBlock < 2 ? 0 : (inBlock - 2) / 1798;
    return realFrame + 18 * blocks + 2 * minutesSkipping;
}

/** The label after `label` in the rate's counting: label + 1, except at drop-frame
    where the skipped labels are passed over (1799 → 1802, 17999 → 18000).
*/
constexpr std::int64_t nextLabel (FpsType fpsType, std::int64_t label) noexcept
{
    auto next = label + 1;

    if (isDropFrame (fpsType))
    {
        if (next % 1800 == 0 && next % 18000 != 0)
            next += 2;
        else if (next % 1800 == 1 && next % 18000 != 1)
            next += 1;
    }

    return next;
}

//==============================================================================
/** Hours, minutes, seconds and frames of a timecode label. */
struct TimecodeFields
{
    int hours = 0, minutes = 0, seconds = 0, frames = 0;

    constexpr bool operator== (const TimecodeFields&) const noexcept = default;
};

/** The fields of a label counted at `labelsPerSecond` (framesPerSecond of the rate:
    30 at drop-frame): hours = label ÷ 3600 ÷ rate mod 24, minutes = label ÷ 60 ÷ rate
    mod 60, seconds = label ÷ rate mod 60, frames = label mod rate. Hours wrap at 24.
*/
constexpr TimecodeFields timecodeOfLabel (std::int64_t label, int labelsPerSecond) noexcept
{
    const std::int64_t rate = labelsPerSecond > 0 ? labelsPerSecond : 30;
    return { static_cast<int> (label / 3600 / rate % 24),
             static_cast<int> (label / 60 / rate % 60),
             static_cast<int> (label / rate % 60),
             static_cast<int> (label % rate) };
}

/** The label of the fields: frames + rate × (seconds + 60 × minutes + 3600 × hours).
    Fields beyond their range (as an LTC frame may carry) are taken as they are. */
constexpr std::int64_t labelOfTimecode (const TimecodeFields& fields, int labelsPerSecond) noexcept
{
    const auto seconds = std::int64_t { fields.hours } * 3600 + std::int64_t { fields.minutes } * 60 + fields.seconds;
    return fields.frames + std::int64_t { labelsPerSecond } * seconds;
}

//==============================================================================
/*
    The 80 bits of an LTC frame (SMPTE 12M) as 10 bytes: byte k holds frame bits
    8k..8k+7, bit 0 of byte 0 being frame bit 0, the first one sent. The time is BCD,
    each digit least significant bit first: frame units 0-3, frame tens 8-9, the
    drop-frame flag 10, second units 16-19, second tens 24-26, minute units 32-35,
    minute tens 40-42, hour units 48-51, hour tens 56-57; bits 64-79 are the forward
    sync word (0, 0, twelve 1s, 0, 1 as sent). User bits and other flags are 0.
*/
using LtcFrameBytes = std::array<std::uint8_t, 10>;

/** Frame bit index of the drop-frame flag. */
inline constexpr int ltcDropFrameBit = 10;

/** The sync word as it stands in bytes 8 and 9. */
inline constexpr std::uint8_t ltcSyncByte8 = 0xfc;
inline constexpr std::uint8_t ltcSyncByte9 = 0xbf;

/** The BCD digits of an LTC frame, most significant first. Read from a received frame
    a digit may lie beyond 9 (up to 15 for units, 3 or 7 for tens). */
struct LtcDigits
{
    int hourTens = 0, hourUnits = 0, minuteTens = 0, minuteUnits = 0;
    int secondTens = 0, secondUnits = 0, frameTens = 0, frameUnits = 0;

    constexpr bool operator== (const LtcDigits&) const noexcept = default;

    /** Each field as 10 × tens + units. */
    constexpr TimecodeFields fields() const noexcept
    {
        return { 10 * hourTens + hourUnits, 10 * minuteTens + minuteUnits,
                 10 * secondTens + secondUnits, 10 * frameTens + frameUnits };
    }
};

constexpr bool ltcFrameBit (const LtcFrameBytes& bytes, int bit) noexcept
{
    return ((bytes[static_cast<std::size_t> (bit / 8)] >> (bit % 8)) & 1) != 0;
}

constexpr void setLtcFrameBit (LtcFrameBytes& bytes, int bit, bool value) noexcept
{
    auto& byte = bytes[static_cast<std::size_t> (bit / 8)];
    const auto mask = static_cast<std::uint8_t> (1 << (bit % 8));
    byte = static_cast<std::uint8_t> (value ? (byte | mask) : (byte & ~mask));
}

namespace ltc_detail
{
constexpr int readBits (const LtcFrameBytes& bytes, int firstBit, int width) noexcept
{
    int value = 0;

    for (int k = width - 1; k >= 0; --k)
        value = (value << 1) | (ltcFrameBit (bytes, firstBit + k) ? 1 : 0);

    return value;
}

constexpr void writeBits (LtcFrameBytes& bytes, int firstBit, int width, int value) noexcept
{
    for (int k = 0; k < width; ++k)
        setLtcFrameBit (bytes, firstBit + k, ((value >> k) & 1) != 0);
}
} // namespace ltc_detail

/** True when frame bits 64-79 hold the forward sync word. */
constexpr bool hasLtcSyncWord (const LtcFrameBytes& bytes) noexcept
{
    return bytes[8] == ltcSyncByte8 && bytes[9] == ltcSyncByte9;
}

constexpr LtcDigits readLtcDigits (const LtcFrameBytes& bytes) noexcept
{
    using ltc_detail::readBits;
    return { readBits (bytes, 56, 2), readBits (bytes, 48, 4), readBits (bytes, 40, 3), readBits (bytes, 32, 4),
             readBits (bytes, 24, 3), readBits (bytes, 16, 4), readBits (bytes, 8, 2), readBits (bytes, 0, 4) };
}

constexpr bool readLtcDropFrameFlag (const LtcFrameBytes& bytes) noexcept
{
    return ltcFrameBit (bytes, ltcDropFrameBit);
}

/** A whole frame for the fields (each within its timecode range: hours 0-23 and so on),
    with the drop-frame flag and the sync word; every other bit 0. */
constexpr LtcFrameBytes makeLtcFrame (const TimecodeFields& fields, bool dropFrame) noexcept
{
    using ltc_detail::writeBits;
    LtcFrameBytes bytes {};
    writeBits (bytes, 0, 4, fields.frames % 10);
    writeBits (bytes, 8, 2, fields.frames / 10);
    writeBits (bytes, 16, 4, fields.seconds % 10);
    writeBits (bytes, 24, 3, fields.seconds / 10);
    writeBits (bytes, 32, 4, fields.minutes % 10);
    writeBits (bytes, 40, 3, fields.minutes / 10);
    writeBits (bytes, 48, 4, fields.hours % 10);
    writeBits (bytes, 56, 2, fields.hours / 10);
    setLtcFrameBit (bytes, ltcDropFrameBit, dropFrame);
    bytes[8] = ltcSyncByte8;
    bytes[9] = ltcSyncByte9;
    return bytes;
}

/** The frame bit that keeps the number of 0 bits even (the biphase polarity correction):
    bit 59 at 25 fps, bit 27 at the other rates. */
constexpr int ltcPolarityBit (FpsType fpsType) noexcept
{
    return fpsType == FpsTypes::fps25 ? 59 : 27;
}

/** Sets or clears the polarity bit so that the frame's 80 bits hold an even number of 0s. */
constexpr void setLtcPolarityBit (LtcFrameBytes& bytes, FpsType fpsType) noexcept
{
    const auto bit = ltcPolarityBit (fpsType);
    setLtcFrameBit (bytes, bit, false);
    int zeros = 0;

    for (int k = 0; k < 80; ++k)
        zeros += ltcFrameBit (bytes, k) ? 0 : 1;

    // With the bit at 0 an odd count of zeros becomes even by setting it to 1.
    setLtcFrameBit (bytes, bit, zeros % 2 != 0);
}
