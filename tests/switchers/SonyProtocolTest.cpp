/*
 * Feeds bytes straight into the Sony stream parser, without a socket, and compares the decoded
 * reports as lines of text. SonyHeard turns the parser's callbacks into those lines and a count of
 * acknowledges, so one table can cover many messages and splits. The other tests bound the
 * parser's buffer, check the rounding and limits of frame counts and pin the query bytes.
 */
#include "switchers/SonyProtocol.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
using Bytes = std::vector<std::uint8_t>;

struct SonyHeard
{
    std::vector<std::string> lines;
    int acknowledges = 0;

    // The callbacks hold a pointer to this object, so it must outlive the feed() calls that use
    // them.
    SonyProtocol::Reports callbacks()
    {
        SonyProtocol::Reports r;
        r.acknowledged = [this] { ++acknowledges; };
        r.program = [this] (int b, int s) { lines.push_back ("program " + std::to_string (b) + " " + std::to_string (s)); };
        r.preview = [this] (int b, int s) { lines.push_back ("preview " + std::to_string (b) + " " + std::to_string (s)); };
        r.aux = [this] (int b, int s) { lines.push_back ("aux " + std::to_string (b) + " " + std::to_string (s)); };
        r.sourceName = [this] (int n, const juce::String& name) { lines.push_back ("name " + std::to_string (n) + " " + name.toStdString()); };
        r.stateA = [this] (int i, bool on) { lines.push_back ("A " + std::to_string (i) + (on ? " on" : " off")); };
        r.stateB = [this] (int i, bool on) { lines.push_back ("B " + std::to_string (i) + (on ? " on" : " off")); };
        return r;
    }
};
} // namespace

TEST (SonyProtocol, MessagesAreReportedOnceWholeWhateverTheSplit)
{
    struct Case
    {
        const char* what;
        std::vector<Bytes> chunks;
        std::vector<std::string> lines;
        int acknowledges = 0;
    };
    // A message starts with the number of bytes that follow, except for 0x84, which stands alone.
    // The source number has 9 bits in the last two bytes: 0x01 0x2C is 256 + 44 = 300. The last
    // case is the longest message, 0xFF plus 255 bytes; it reports nothing but must still leave
    // the buffer empty.
    const std::vector<Case> cases {
        { "program with 9 bits", { { 0x04, 0x01, 0xC0, 0x01, 0x2C } }, { "program 1 300" } },
        { "only the low bit of byte 3 counts", { { 0x04, 0x01, 0xC0, 0x03, 0x2C } }, { "program 1 300" } },
        { "preview", { { 0x04, 0x05, 0xC1, 0x00, 0x07 } }, { "preview 5 7" } },
        { "aux index from 0x30", { { 0x04, 0x32, 0xC0, 0x00, 0x07 } }, { "aux 2 7" } },
        { "aux at bus byte 64 is index 16", { { 0x04, 0x40, 0xC0, 0x01, 0x00 } }, { "aux 16 256" } },
        { "bus 96 is dropped", { { 0x04, 0x60, 0xC0, 0x00, 0x07 } }, {} },
        { "a bus 6 crosspoint is dropped", { { 0x04, 0x06, 0xC0, 0x00, 0x07 } }, {} },
        { "source name", { { 0x08, 0x20, 0x70, 0x50, 0x00, 0x05, 0x43, 0x41, 0x4D } }, { "name 5 CAM" } },
        { "name ends at a zero byte", { { 0x08, 0x20, 0x70, 0x50, 0x00, 0x05, 0x43, 0x00, 0x4D } }, { "name 5 C" } },
        { "an empty name is not reported", { { 0x06, 0x20, 0x70, 0x50, 0x00, 0x05, 0x00 } }, {} },
        { "state messages", { { 0x04, 0x26, 0x81, 0x02, 0x01, 0x04, 0x26, 0x80, 0x03, 0x00 } }, { "B 2 on", "A 3 on" } },
        { "split across reads", { { 0x04, 0x01 }, { 0xC0, 0x00, 0x05 } }, { "program 1 5" } },
        { "acknowledges between messages", { { 0x84, 0x04, 0x01, 0xC0, 0x00, 0x05, 0x84 } }, { "program 1 5" }, 2 },
        { "unknown messages are skipped whole", { { 0x03, 0x01, 0x02, 0x03, 0x04, 0x00, 0xC0, 0x00, 0x01 } }, { "program 0 1" } },
        { "a long message over three reads", { { 0xFF }, Bytes (200, 0x11), Bytes (55, 0x22) }, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // One parser serves the whole case, since an unfinished message has to survive from one
        // chunk to the next.
        SonyProtocol::StreamParser parser;
        SonyHeard heard;
        for (const auto& chunk : c.chunks)
            parser.feed (chunk.data(), (int) chunk.size(), heard.callbacks());
        EXPECT_EQ (heard.lines, c.lines);
        EXPECT_EQ (heard.acknowledges, c.acknowledges);
        EXPECT_EQ (parser.buffered(), 0);
    }
}

TEST (SonyProtocol, TheBufferStaysBoundedUnderEndlessInput)
{
    SonyProtocol::StreamParser parser;
    Bytes noise (1024);
    // 37 is odd, so 256 bytes in a row contain each byte value once, with long lengths and 0x84
    // among them.
    for (size_t i = 0; i < noise.size(); ++i)
        noise[i] = (std::uint8_t) (i * 37 + 11);
    for (int round = 0; round < 200; ++round)
    {
        parser.feed (noise.data(), (int) noise.size(), {});
        // A length byte is at most 255, so an unfinished message holds at most 255 bytes, its
        // length byte included.
        ASSERT_LT (parser.buffered(), 256);
    }
    Bytes huge (5000, 0x01);
    parser.feed (huge.data(), (int) huge.size(), {}); // longer than one read: only the first 1024 bytes count
    EXPECT_LT (parser.buffered(), 256);
}

TEST (SonyProtocol, FrameCountsAndQueries)
{
    // Halves round up (1.5 gives 2, 2.5 gives 3) and the result is held within 1 to 999.
    for (auto [x, frames] : std::vector<std::pair<double, int>> { { 0.25, 1 }, { 1.5, 2 }, { 2.5, 3 }, { 50.0, 50 }, { 1500.0, 999 }, { -3.0, 1 } })
        EXPECT_EQ (SonyProtocol::frameCount (x), frames) << x;

    Bytes all;
    SonyProtocol::forEachQuery ([&] (const SonyProtocol::Message& m) { all.insert (all.end(), m.bytes.begin(), m.bytes.begin() + m.length); });
    Bytes expected;
    // 0x40 and 0x41 are the program and preview codes 0xC0 and 0xC1 without their top bit; the
    // buses from 0x30 up are asked with 0x40 alone.
    for (std::uint8_t bus = 0; bus <= 5; ++bus)
        expected.insert (expected.end(), { 0x02, bus, 0x40, 0x02, bus, 0x41 });
    for (std::uint8_t bus = 0x30; bus <= 0x3F; ++bus)
        expected.insert (expected.end(), { 0x02, bus, 0x40 });
    expected.insert (expected.end(), { 0x03, 0x02, 0x26, 0x01 });
    EXPECT_EQ (all, expected);
}
