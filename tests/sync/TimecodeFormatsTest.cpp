/*
 * Pins down the decoders in TimecodeFormats with tables of raw bytes and the results they must
 * give. Art-Net timecode packets and MTC quarter frames both end in a TimecodeSample with frame,
 * milliseconds, rate and arrival time, while an MMC locate message gives a plain number of
 * seconds. Accepted rows check the values, and refused rows must give an empty optional. Quarter
 * frames are the one format with state kept between calls, so each of those rows gets its own
 * assembly.
 */
#include "sync/TimecodeFormats.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
// Builds a 19-byte packet whose time fields run frames, seconds, minutes, hours, the reverse of
// the parameter order. Values up to 255 pass through the casts unchanged, so the refusal test can
// send hour 24 or minute 60.
std::vector<std::uint8_t> artTimeCode (int hours, int minutes, int seconds, int frames, int type)
{
    return { 'A', 'r', 't', '-', 'N', 'e', 't', 0, 0x00, 0x97, 0, 14, 0, 0,
             static_cast<std::uint8_t> (frames), static_cast<std::uint8_t> (seconds),
             static_cast<std::uint8_t> (minutes), static_cast<std::uint8_t> (hours), static_cast<std::uint8_t> (type) };
}
} // namespace

TEST (TimecodeFormats, ArtTimeCodeTable)
{
    struct Case { int h, m, s, f, type; std::int32_t frame, timecodeMs, fps; };

    // The frame number counts at the whole rate, while the milliseconds follow real time and are
    // cut, not rounded: 0:00:02:29 at 30 fps is frame 2 * 30 + 29 = 89, and 89000 / 30 = 2966.67
    // gives 2966. In drop-frame one hour is still frame 108000, but its time comes from the real
    // frames: 107892 * 1001 / 30 = 3599996.4 ms.
    const Case cases[] {
        { 1, 0, 0, 0, 2, 108000, 3599996, 30 },       // drop-frame: 107892 real frames
        { 0, 10, 0, 0, 2, 18000, 599999, 30 },        // 17982 real frames
        { 0, 0, 1, 12, 0, 36, 1500, 24 },
        { 0, 0, 1, 23, 0, 47, 1958, 24 },
        { 10, 0, 0, 0, 1, 900000, 36000000, 25 },
        { 0, 0, 2, 29, 3, 89, 2966, 30 },
        { 0, 0, 1, 1, 7, 25, 1041, 24 },              // an unknown type reads as 24 fps
        { 23, 59, 59, 24, 1, 2159999, 86399960, 25 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.h << ":" << c.m << ":" << c.s << ":" << c.f << " type " << c.type);
        const auto packet = artTimeCode (c.h, c.m, c.s, c.f, c.type);
        const auto sample = TimecodeFormats::parseArtTimeCode (packet.data(), packet.size(), 1234);
        ASSERT_TRUE (sample.has_value());
        EXPECT_EQ (sample->frame, c.frame);
        EXPECT_EQ (sample->timecodeMs, c.timecodeMs);
        EXPECT_EQ (sample->fps, c.fps);
        EXPECT_EQ (sample->arrivalMs, 1234u);
    }
}

TEST (TimecodeFormats, ArtTimeCodeRefusals)
{
    // Each packet starts out valid and is changed in one place, so its refusal can be pinned on
    // that place: the ID, the opcode, or a length of 18 or 20 instead of exactly 19.
    auto foreign = artTimeCode (0, 0, 0, 0, 1);
    foreign[6] = 'x';
    auto otherOp = artTimeCode (0, 0, 0, 0, 1);
    otherOp[9] = 0x50;
    auto shortPacket = artTimeCode (0, 0, 0, 0, 1);
    shortPacket.pop_back();
    auto longPacket = artTimeCode (0, 0, 0, 0, 1);
    longPacket.push_back (0);

    // The frame limit follows the type: 24 is refused for type 0 and 25 for type 1, although 24 is
    // the last good frame at 25 fps in the table above.
    const std::vector<std::vector<std::uint8_t>> refused {
        foreign, otherOp, shortPacket, longPacket,
        artTimeCode (24, 0, 0, 0, 1), artTimeCode (0, 60, 0, 0, 1), artTimeCode (0, 0, 60, 0, 1),
        artTimeCode (0, 0, 0, 25, 1), artTimeCode (0, 0, 0, 24, 0), artTimeCode (0, 0, 0, 30, 3), artTimeCode (255, 255, 255, 255, 255),
    };

    for (size_t i = 0; i < refused.size(); ++i)
        EXPECT_FALSE (TimecodeFormats::parseArtTimeCode (refused[i].data(), refused[i].size(), 0).has_value()) << i;

    // The length is the right one here, so the refusal must come from the null pointer.
    EXPECT_FALSE (TimecodeFormats::parseArtTimeCode (nullptr, 19, 0).has_value());
}

TEST (TimecodeFormats, QuarterFramesAssembleOneTimecodeFromAllEightPieces)
{
    struct Case { int h, m, s, f, rateCode; std::int32_t frame, timecodeMs, fps; };

    const Case cases[] {
        { 10, 0, 0, 0, 1, 900000, 36000000, 25 },
        { 1, 0, 0, 0, 2, 108000, 3599996, 30 },
        { 0, 0, 1, 29, 3, 59, 1966, 30 },
        { 23, 59, 59, 23, 0, 2073599, 86399958, 24 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.h << ":" << c.m << ":" << c.s << ":" << c.f);
        // Each field is split into a low and a high nibble, low first. The last piece shares its
        // nibble between the top bit of the hour and the rate: hour 23 is 0x17, so piece 6 carries
        // 7 and piece 7 carries 1 | (0 << 1) = 1, while 10 h at rate code 1 gives 10 and 2.
        const int values[8] { c.f & 15, c.f >> 4, c.s & 15, c.s >> 4, c.m & 15, c.m >> 4, c.h & 15, ((c.h >> 4) & 1) | (c.rateCode << 1) };
        TimecodeFormats::QuarterFrameAssembly assembly;
        std::optional<TimecodeSample> complete;

        // Piece 7 before the others completes nothing.
        EXPECT_FALSE (assembly.add (static_cast<std::uint8_t> (0x70 | values[7]), 5, complete));

        // A quarter frame every 10 ms: the timecode is that of piece 0's arrival.
        for (int piece = 0; piece < 8; ++piece)
            EXPECT_EQ (assembly.add (static_cast<std::uint8_t> ((piece << 4) | values[piece]),
                                     static_cast<std::uint32_t> (100 + 10 * piece), complete), piece == 7);

        // Neither the early piece 7, stamped 5, nor the closing one, stamped 170, may show up as
        // the arrival time.
        ASSERT_TRUE (complete.has_value());
        EXPECT_EQ (complete->arrivalMs, 100u);
        EXPECT_EQ (complete->frame, c.frame);
        EXPECT_EQ (complete->timecodeMs, c.timecodeMs);
        EXPECT_EQ (complete->fps, c.fps);

        // All pieces are needed again for the next one.
        complete.reset();
        EXPECT_FALSE (assembly.add (static_cast<std::uint8_t> (0x70 | values[7]), 6, complete));
    }
}

TEST (TimecodeFormats, MmcLocateTable)
{
    using Bytes = std::vector<std::uint8_t>;
    struct Case { Bytes bytes; double seconds; };

    // The hour byte also carries the rate above its low five bits, so 0x21 is hour 1 at 25 fps.
    // The second row adds up as 60 + 2 + 12 / 24 = 62.5 s. The third byte differs between rows and
    // must not affect acceptance.
    const Case located[] {
        { { 0xf0, 0x7f, 0x7f, 0x06, 0x44, 0x06, 0x01, 0x21, 0x00, 0x00, 0x00, 0x00, 0xf7 }, 3600.0 },
        { { 0xf0, 0x7f, 0x00, 0x06, 0x44, 0x06, 0x01, 0x00, 0x01, 0x02, 0x0c, 0x00, 0xf7 }, 62.5 },
        { { 0xf0, 0x7f, 0x10, 0x06, 0x44, 0x06, 0x01, 0x41, 0x00, 0x00, 0x00, 0x00, 0xf7 }, 107892 * 1.001 / 30.0 },
        { { 0xf0, 0x7f, 0x7f, 0x06, 0x44, 0x06, 0x01, 0x60, 0x00, 0x00, 0x0f, 0x00, 0xf7 }, 0.5 },
    };

    for (const auto& c : located)
    {
        const auto seconds = TimecodeFormats::parseMmcLocate (c.bytes.data(), c.bytes.size());
        ASSERT_TRUE (seconds.has_value());
        EXPECT_DOUBLE_EQ (*seconds, c.seconds);
    }

    // The first row lacks one byte, the next three differ from a good message in a single leading
    // byte, and the last two are well formed but hold a time out of range.
    const Bytes refused[] {
        { 0xf0, 0x7f, 0x7f, 0x06, 0x44, 0x06, 0x01, 0x21, 0x00, 0x00, 0x00, 0xf7 },            // 12 bytes
        { 0xf0, 0x7e, 0x7f, 0x06, 0x44, 0x06, 0x01, 0x21, 0x00, 0x00, 0x00, 0x00, 0xf7 },
        { 0xf0, 0x7f, 0x7f, 0x06, 0x45, 0x06, 0x01, 0x21, 0x00, 0x00, 0x00, 0x00, 0xf7 },
        { 0xf0, 0x7f, 0x7f, 0x06, 0x44, 0x06, 0x00, 0x21, 0x00, 0x00, 0x00, 0x00, 0xf7 },
        { 0xf0, 0x7f, 0x7f, 0x06, 0x44, 0x06, 0x01, 0x38, 0x00, 0x00, 0x00, 0x00, 0xf7 },      // hour 24
        { 0xf0, 0x7f, 0x7f, 0x06, 0x44, 0x06, 0x01, 0x20, 0x00, 0x00, 0x19, 0x00, 0xf7 },      // frame 25 at 25 fps
    };

    for (const auto& bytes : refused)
        EXPECT_FALSE (TimecodeFormats::parseMmcLocate (bytes.data(), bytes.size()).has_value());
}
