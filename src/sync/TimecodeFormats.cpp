/*
 * Turns timecode from Art-Net datagrams, MMC locates and MIDI quarter frames into checked times.
 * Each reader picks out the label and rate code by its own byte layout and passes them to
 * makeSample, which rejects impossible labels and works out the milliseconds. The quarter-frame
 * reader alone keeps state between calls, as its label is spread over eight messages.
 */
#include "sync/TimecodeFormats.h"

#include <cstring>

namespace TimecodeFormats
{
int framesPerSecondForRateCode (int rateCode) noexcept
{
    switch (rateCode)
    {
        case 1:  return 25;
        case 2:
        case 3:  return 30;
        default: return 24;
    }
}

std::optional<TimecodeSample> makeSample (int hours, int minutes, int seconds, int frames,
                                          int rateCode, std::uint32_t arrivalMs) noexcept
{
    const int fps = framesPerSecondForRateCode (rateCode);

    if (hours < 0 || hours > 23 || minutes < 0 || minutes > 59 || seconds < 0 || seconds > 59
        || frames < 0 || frames >= fps)
        return std::nullopt;

    const std::int32_t labelSeconds = hours * 3600 + minutes * 60 + seconds;
    TimecodeSample sample;
    sample.fps = fps;
    sample.arrivalMs = arrivalMs;
    // This counts labels, so at rate 2 it runs ahead of the frames really sent; the switch below
    // corrects the time, not this count.
    sample.frame = labelSeconds * fps + frames;

    switch (rateCode)
    {
        case 1:
            sample.timecodeMs = labelSeconds * 1000 + frames * 40;
            break;
        case 2:
        {
            // Drop-frame: two labels skipped every minute but every tenth.
            const std::int64_t n = sample.frame;
            // For 00:01:00:02, n is 1802, less 2 for one minute is 1800 real frames, or 60060 ms.
            // At ten minutes, 18000 - 20 + 2 gives 17982.
            const auto realFrames = n - 2 * (n / 1800) + 2 * (n / 18000);
            sample.timecodeMs = static_cast<std::int32_t> (static_cast<double> (realFrames) * 1001.0 / 30.0);
            break;
        }
        case 3:
            sample.timecodeMs = labelSeconds * 1000 + static_cast<std::int32_t> (frames * 33.333333333333336);
            break;
        default:
            sample.timecodeMs = labelSeconds * 1000 + static_cast<std::int32_t> (frames * 41.666666666666664);
            break;
    }

    return sample;
}

std::optional<TimecodeSample> parseArtTimeCode (const std::uint8_t* data, std::size_t size, std::uint32_t arrivalMs) noexcept
{
    static constexpr std::uint8_t header[10] { 'A', 'r', 't', '-', 'N', 'e', 't', 0, 0x00, 0x97 };

    // The size is tested before the header is read. pollArtNet cuts longer datagrams to 19 bytes,
    // so there the header alone turns other packets away.
    if (data == nullptr || size != 19 || std::memcmp (data, header, sizeof (header)) != 0)
        return std::nullopt;

    const int type = data[18];
    return makeSample (data[17], data[16], data[15], data[14], type <= 3 ? type : 0, arrivalMs);
}

std::optional<double> parseMmcLocate (const std::uint8_t* data, std::size_t size) noexcept
{
    if (data == nullptr || size != 13 || data[0] != 0xf0 || data[1] != 0x7f || data[3] != 0x06
        || data[4] != 0x44 || data[5] != 0x06 || data[6] != 0x01)
        return std::nullopt;

    // The hour byte also carries the rate: 0x41 is rate 2, hour 1.
    const int rateCode = (data[7] >> 5) & 3;
    const auto sample = makeSample (data[7] & 0x1f, data[8], data[9], data[10], rateCode, 0);

    if (! sample.has_value())
        return std::nullopt;

    if (rateCode == 2)
    {
        // Worked out again in floating point because timecodeMs has lost the fraction: one hour is
        // 107892 real frames, or 3599.9964 seconds.
        const std::int64_t n = sample->frame;
        return static_cast<double> (n - 2 * (n / 1800) + 2 * (n / 18000)) * 1.001 / 30.0;
    }

    const int labelSeconds = (data[7] & 0x1f) * 3600 + data[8] * 60 + data[9];
    return labelSeconds + data[10] / static_cast<double> (sample->fps);
}

bool QuarterFrameAssembly::add (std::uint8_t dataByte, std::uint32_t arrivalMs, std::optional<TimecodeSample>& complete) noexcept
{
    const int piece = (dataByte >> 4) & 7;
    pieces[piece] = dataByte & 0x0f;
    piecesReceived[piece] = true;

    if (piece == 0)
        firstPieceArrivalMs = arrivalMs;

    if (piece != 7)
        return false;

    // When listening starts at piece 3, the first piece 7 finds 0 to 2 missing. The marks stay
    // set, so the next piece 7 can complete a timecode.
    for (bool received : piecesReceived)
        if (! received)
            return false;

    for (bool& received : piecesReceived)
        received = false;

    // Piece 7 holds the rate above the top hour bit: a 3 there means rate 1 and adds 16 hours, so
    // with 5 in piece 6 the hour is 21.
    const int rateCode = (pieces[7] >> 1) & 3;
    const int hours = ((pieces[7] & 1) << 4) | pieces[6];
    complete = makeSample (hours, (pieces[5] << 4) | pieces[4], (pieces[3] << 4) | pieces[2],
                           (pieces[1] << 4) | pieces[0], rateCode, firstPieceArrivalMs);
    return true;
}
}
