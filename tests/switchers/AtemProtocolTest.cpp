/*
 * Checks the bytes AtemProtocol writes and its decisions about the bytes it is given, on plain
 * buffers with no socket. Built packets are compared with literal bytes. For the incoming side, a
 * report is laid into a zero-filled buffer and handed over with callbacks that append to an
 * AtemHeard, whose lists are then compared. The link test passes one LinkState through a fixed
 * sequence, so its rows depend on the ones before.
 */
#include "switchers/AtemProtocol.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
using Bytes = std::vector<std::uint8_t>;

// The three value reports share one list, so their order across kinds is checked too. The
// callbacks capture this, so the object must stay in place while they are in use.
struct AtemHeard
{
    std::vector<std::tuple<char, int, int>> reports; // 'P'rogram, 'V'preview, 'A'ux
    std::vector<std::pair<int, float>> positions;

    AtemProtocol::Reports callbacks()
    {
        AtemProtocol::Reports r;
        r.program = [this] (int i, int v) { reports.emplace_back ('P', i, v); };
        r.preview = [this] (int i, int v) { reports.emplace_back ('V', i, v); };
        r.aux = [this] (int i, int v) { reports.emplace_back ('A', i, v); };
        r.transitionPosition = [this] (int i, float p) { positions.emplace_back (i, p); };
        return r;
    }
};

// The copy does not grow the buffer, so offset plus body size must not exceed length: 8 bytes at
// 12 need at least 20.
Bytes atemPacketWith (size_t length, size_t offset, Bytes body)
{
    Bytes p (length, 0);
    std::copy (body.begin(), body.end(), p.begin() + (long) offset);
    return p;
}
} // namespace

TEST (AtemProtocol, PacketsAreByteExact)
{
    const auto hello = AtemProtocol::hello();
    EXPECT_EQ (Bytes (hello.begin(), hello.end()),
               (Bytes { 0x10, 0x14, 0x53, 0xAB, 0, 0, 0, 0, 0, 0x3A, 0, 0, 0x01, 0, 0, 0, 0, 0, 0, 0 }));
    const auto ack = AtemProtocol::acknowledgement (0x5C, 0x1234);
    EXPECT_EQ (Bytes (ack.begin(), ack.end()), (Bytes { 0x80, 0x0C, 0x80, 0x5C, 0x12, 0x34, 0, 0, 0, 0x41, 0, 0 }));
    const auto keep = AtemProtocol::keepAlive (7);
    EXPECT_EQ (Bytes (keep.begin(), keep.end()), (Bytes { 0x08, 0, 0x80, 7, 0, 0, 0, 0, 0, 0, 0, 0 }));

    std::uint8_t out[24];
    const std::uint8_t data[4] = { 0, 0, 0x0B, 0xB9 };
    // The total of 24 (0x18 in byte 1) is 12 header bytes, 8 for the command's own header and 4 of
    // data; byte 13 counts the last two, 12. Counter 0x10203 leaves only 0x02 0x03 in bytes 10 and
    // 11.
    ASSERT_EQ (AtemProtocol::writeCommand (out, 0x5C, 0x10203, "CPgI", data, 4), 24);
    EXPECT_EQ (Bytes (out, out + 24), (Bytes { 0x08, 0x18, 0x80, 0x5C, 0, 0, 0, 0, 0, 0, 0x02, 0x03, 0, 0x0C, 0, 0, 'C', 'P', 'g', 'I', 0, 0,
                                               0x0B, 0xB9 }))
        << "the packet number is the counter's low 16 bits";
    ASSERT_EQ (AtemProtocol::writeCommand (out, 1, 3, "DAut", nullptr, 0), 20);
    EXPECT_EQ (out[1], 20);
    EXPECT_EQ (out[13], 8) << "command length of a command without data";
}

TEST (AtemProtocol, ReportsAreFoundAtAnyOffsetWithinTheBytes)
{
    struct Case
    {
        const char* what;
        Bytes packet;
        std::vector<std::tuple<char, int, int>> reports;
        std::vector<std::pair<int, float>> positions;
    };
    // In the first three reports the index follows the name and the value is big-endian in bytes 6
    // and 7 from the name: 0x0BB9 is 3001, 0x1F41 is 8001. A position sits in bytes 8 and 9:
    // 0x1388 is 5000, reported as 0.5. A program report at 12 therefore needs 20 bytes and a
    // position 22, so lengths 19 and 21 report nothing.
    const std::vector<Case> cases {
        { "program at 12", atemPacketWith (30, 12, { 'P', 'r', 'g', 'I', 0, 0, 0x0B, 0xB9 }), { { 'P', 0, 3001 } }, {} },
        { "preview and aux at odd offsets", atemPacketWith (40, 13, { 'P', 'r', 'v', 'I', 2, 9, 0, 5, 'A', 'u', 'x', 'S', 3, 0, 0x1F, 0x41 }),
          { { 'V', 2, 5 }, { 'A', 3, 8001 } }, {} },
        { "transition position", atemPacketWith (24, 12, { 'T', 'r', 'P', 's', 1, 0, 0, 0, 0x13, 0x88 }), {}, { { 1, 0.5f } } },
        { "program cut short by the end", atemPacketWith (19, 12, { 'P', 'r', 'g', 'I', 0, 0, 0x0B }), {}, {} },
        { "program whose last byte is the last", atemPacketWith (20, 12, { 'P', 'r', 'g', 'I', 0, 0, 0x0B, 0xB9 }), { { 'P', 0, 3001 } }, {} },
        { "position cut short", atemPacketWith (21, 12, { 'T', 'r', 'P', 's', 1, 0, 0, 0, 0x13 }), {}, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        AtemHeard heard;
        AtemProtocol::scanReports (c.packet.data(), (int) c.packet.size(), heard.callbacks());
        EXPECT_EQ (heard.reports, c.reports);
        // Must stop the test on a mismatch, because the loop below indexes both lists by the
        // expected size.
        ASSERT_EQ (heard.positions.size(), c.positions.size());
        for (size_t i = 0; i < c.positions.size(); ++i)
        {
            EXPECT_EQ (heard.positions[i].first, c.positions[i].first);
            EXPECT_NEAR (heard.positions[i].second, c.positions[i].second, 1.0e-6);
        }
    }

    // Empty callbacks skip their reports.
    const auto packet = atemPacketWith (30, 12, { 'P', 'r', 'g', 'I', 0, 0, 0x0B, 0xB9 });
    // The packet does hold a whole report, so the scan reaches the unset callback; returning
    // normally is the check.
    AtemProtocol::scanReports (packet.data(), (int) packet.size(), {});
}

TEST (AtemProtocol, ReceiveStepDecidesLinkAndAcknowledgement)
{
    struct Step
    {
        const char* what;
        size_t length;
        int number;
        std::uint8_t session;
        bool dropped, becameConnected, acknowledge, heard;
    };
    // One link, in order.
    const std::vector<Step> steps {
        { "9 bytes: neither scanned nor acknowledged", 9, 0, 'r', true, false, false, false },
        { "11 bytes before the link", 11, 0, 'r', false, false, false, false },
        { "12 bytes numbered 1: no link, no acknowledgement", 12, 1, 'r', false, false, false, false },
        { "a long packet is acknowledged before the link", 30, 1, 'r', false, false, true, false },
        { "12 bytes numbered 2 bring the link up", 12, 2, 'r', false, true, true, false },
        { "later 12-byte packets are acknowledged only", 12, 3, 'r', false, false, true, true },
        { "another session is dropped", 30, 4, 0x11, true, false, false, false },
        { "10 bytes are scanned, not acknowledged", 10, 0, 'r', false, false, false, true },
    };

    // Kept across all steps: the row numbered 2 brings the link up, and only after it do taken
    // packets count as heard.
    AtemProtocol::LinkState link;
    link.session = 'r';
    AtemHeard heard;

    for (const auto& s : steps)
    {
        SCOPED_TRACE (s.what);
        Bytes p (s.length, 0);
        // A program report at offset 2 puts 'r' in the session byte: the link's session.
        if (s.length >= 10)
            std::copy_n ("PrgI", 4, p.begin() + 2);
        // For 'r' this changes nothing. The value 0x11 replaces both the session and the second
        // letter of "PrgI", so that packet holds no report either.
        if (s.length > 3)
            p[3] = s.session;
        // Shorter packets have no room for the number, so their rows' number is unused.
        if (s.length >= 12)
        {
            p[10] = (std::uint8_t) (s.number >> 8);
            p[11] = (std::uint8_t) s.number;
        }
        // Reports pile up over the steps, so each step looks only for growth.
        const auto before = heard.reports.size();
        const auto r = AtemProtocol::receive (link, p.data(), (int) p.size(), heard.callbacks());
        EXPECT_EQ (r.dropped, s.dropped);
        EXPECT_EQ (r.becameConnected, s.becameConnected);
        EXPECT_EQ (r.acknowledge, s.acknowledge);
        EXPECT_EQ (r.heard, s.heard);
        EXPECT_EQ (heard.reports.size() > before, ! s.dropped) << "taken packets are scanned";
        if (s.acknowledge)
        {
            EXPECT_EQ (r.remotePacketNumber, s.number);
        }
    }
}

TEST (AtemProtocol, OnlyAWholeTwentyByteAnswerGivesASession)
{
    Bytes answer (20, 0);
    answer[15] = 0x5C;
    EXPECT_EQ (AtemProtocol::sessionFromHelloAnswer (answer.data(), 20), 0x5C);
    EXPECT_EQ (AtemProtocol::sessionFromHelloAnswer (answer.data(), 16), -1);
    // Growing keeps byte 15 at 0x5C, so the length alone causes the refusal; the 16-byte call
    // above likewise still covers that byte.
    answer.resize (30);
    EXPECT_EQ (AtemProtocol::sessionFromHelloAnswer (answer.data(), 30), -1);
}
