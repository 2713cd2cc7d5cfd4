/*
 * Checks the link's message format by encoding messages, decoding the bytes and, for damaged
 * bytes, looking at the reason given for the refusal. oneOfEveryMessage supplies the samples for
 * the round trip and for the cut and lengthened copies, so a sample added there is covered by
 * both. The malformed cases depend on the layout, a type byte and then the fields with the high
 * byte first, so a change of layout means new offsets here.
 */
#include "link/LinkMessages.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{
std::vector<std::uint8_t> encoded (const LinkMessage& message)
{
    std::vector<std::uint8_t> bytes;
    encodeLinkMessage (message, bytes);
    return bytes;
}

juce::MemoryBlock messageBlockOf (const char* text)
{
    return juce::MemoryBlock (text, std::strlen (text));
}

/** One message of every type, with fields away from their defaults. */
std::vector<LinkMessage> oneOfEveryMessage()
{
    LinkHello hello;
    hello.role = LinkRole::main;
    hello.nonce.fill (7);
    // Eight different bytes, so a reader that loses or swaps one of them cannot give the same
    // number.
    hello.held = { 0x1122334455667788ull, 42 };
    hello.machineName = juce::CharPointer_UTF8 ("B\xc3\xbchne links");

    LinkChallenge challenge;
    challenge.nonce.fill (9);
    challenge.proof.fill (0xab);
    challenge.machineName = "main-host";

    LinkResponse response;
    response.proof.fill (0xcd);

    LinkHeartbeat heartbeat;
    heartbeat.generation = 3;
    heartbeat.playState = 1;
    heartbeat.playedSet = 2;
    heartbeat.positionSeconds = 3723.25;
    heartbeat.mainClockMicros = -5;
    heartbeat.sent = { { LinkOutputKind::osc, 17 }, { LinkOutputKind::switcherCuts, 1ull << 40 } };

    LinkMediaReport media;
    media.entries = { { "Audio/intro.wav", LinkMediaState::missing, 0, "" },
                      { "Video/loop.mp4", LinkMediaState::different, 123456789, "9f86d081884c7d65" } };

    // The order counts: the round trip test takes the heartbeat as element 5 and the takeover
    // answer as the last one.
    return { hello, challenge, response, LinkAccept { 9 }, LinkRefuse { LinkRefusal::secondMain, 1 }, heartbeat,
             LinkProjectSnapshot { { 5, 6 }, messageBlockOf ("<project/>") }, LinkTreeChange { { 5, 7 }, messageBlockOf ("\x01\x02\x00\x03") },
             LinkTransportCommand { LinkTransportAction::locate, 1, 61.5, 1000 }, media, LinkTakeover { 4, "backup-host" },
             LinkHandOver { 5, "main-host" },
             LinkMediaManifest { { { "Media/intro.wav", 48000, "9f86d081884c7d65" }, { "/srv/show/loop.mp4", 1ull << 33, "ab" } } },
             LinkSyncReport { 0.25 }, LinkProbe {}, LinkTakeoverQuery { 0x0102030405060708ull },
             LinkTakeoverAnswer { 0x0102030405060708ull, true, 12 } };
}
} // namespace

// Every message reads back as it was written, and re-encodes to the same bytes.
TEST (LinkMessagesTest, EveryMessageRoundTrips)
{
    const auto messages = oneOfEveryMessage();
    // Fails once a type is added to LinkMessage without a sample above. It compares counts only,
    // so a second sample of one type would hide a missing one.
    ASSERT_EQ (messages.size(), std::variant_size_v<LinkMessage>);

    for (const auto& message : messages)
    {
        const auto bytes = encoded (message);
        juce::String reason;
        const auto decoded = decodeLinkMessage (bytes.data(), bytes.size(), reason);
        ASSERT_TRUE (decoded.has_value()) << "type " << (int) getLinkMessageType (message) << ": " << reason;
        EXPECT_EQ (decoded->index(), message.index());
        // Comparing bytes cannot notice a field that the encoder leaves out, since both encodings
        // then lack it; the spot checks below compare values instead.
        EXPECT_EQ (encoded (*decoded), bytes) << "type " << (int) getLinkMessageType (message);
    }

    // Spot checks that the fields are the fields, not just the same bytes.
    const auto bytes = encoded (messages[5]);
    juce::String reason;
    const auto heartbeat = std::get<LinkHeartbeat> (*decodeLinkMessage (bytes.data(), bytes.size(), reason));
    EXPECT_EQ (heartbeat.positionSeconds, 3723.25);
    EXPECT_EQ (heartbeat.sent, (std::vector<LinkSentMark> { { LinkOutputKind::osc, 17 }, { LinkOutputKind::switcherCuts, 1ull << 40 } }));
    EXPECT_EQ (heartbeat.mainClockMicros, -5);

    const auto answerBytes = encoded (messages.back());
    const auto answer = std::get<LinkTakeoverAnswer> (*decodeLinkMessage (answerBytes.data(), answerBytes.size(), reason));
    EXPECT_EQ (answer.query, 0x0102030405060708ull);
    EXPECT_TRUE (answer.active);
    EXPECT_EQ (answer.generation, 12u);
}

// Every message cut short, and every message with a byte too many, is refused with a
// reason (and nothing reads past the bytes given: the copies are exactly sized).
TEST (LinkMessagesTest, TruncatedAndOverlongMessagesAreRefused)
{
    for (const auto& message : oneOfEveryMessage())
    {
        const auto bytes = encoded (message);
        // Every proper prefix, from no bytes up to one short of the whole, must fail, so no field
        // may be quietly shortened to what is left. At size 0 the copy's data() may be null, and
        // the decoder gets that pointer with a length of 0.
        for (size_t size = 0; size < bytes.size(); ++size)
        {
            const std::vector<std::uint8_t> cut (bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t> (size));
            juce::String reason;
            EXPECT_FALSE (decodeLinkMessage (cut.data(), cut.size(), reason).has_value())
                << "type " << (int) getLinkMessageType (message) << " cut to " << size;
            EXPECT_TRUE (reason.isNotEmpty());
        }

        auto longer = bytes;
        longer.push_back (0);
        juce::String reason;
        EXPECT_FALSE (decodeLinkMessage (longer.data(), longer.size(), reason).has_value());
        EXPECT_EQ (reason, "bytes follow the end of the message");
    }
}

// Malformed fields, each refused with its own reason.
TEST (LinkMessagesTest, MalformedFieldsAreRefusedWithTheirReason)
{
    // Overwrites one byte of a valid message; index 0 is the type. at() throws when the index lies
    // outside the message, so a shorter layout cannot lead to a write out of bounds.
    const auto withByte = [] (LinkMessage message, size_t index, std::uint8_t value)
    {
        auto bytes = encoded (message);
        bytes.at (index) = value;
        return bytes;
    };

    LinkHeartbeat notFinite;
    notFinite.positionSeconds = std::numeric_limits<double>::quiet_NaN();

    LinkHeartbeat manyMarks;
    auto manyMarksBytes = encoded (manyMarks);
    // A heartbeat without marks ends in their count, so its last byte is the low one. No marks
    // follow the 200, yet the reason expected is the limit: the count is checked before the marks
    // are read.
    manyMarksBytes.at (manyMarksBytes.size() - 1) = 200;   // count of sent marks, low byte

    LinkMediaReport badText;
    badText.entries = { { "ab", LinkMediaState::missing, 0, "" } };
    auto badTextBytes = encoded (badText);
    badTextBytes.at (1 + 4 + 4) = 0xff;   // type, count, text length, then the text

    // Offsets in the rows: a hello has its mark in bytes 1 to 4, its version in 5 and 6 and its
    // role in 7; a takeover answer has its query in 1 to 8 and its state in 9. The last row claims
    // 4294967295 bytes with none left, so the length must be held against what remains.
    struct Case
    {
        const char* name;
        std::vector<std::uint8_t> bytes;
        const char* reason;
    } cases[] {
        { "nothing", {}, "empty message" },
        { "unknown type", { 99 }, "unknown message type 99" },
        { "type zero", { 0 }, "unknown message type 0" },
        { "hello without the mark", withByte (LinkHello {}, 1, 0x00), "the hello does not start with the link's mark" },
        { "unknown role", withByte (LinkHello {}, 1 + 4 + 2, 7), "unknown role 7" },
        { "unknown transport action", withByte (LinkTransportCommand {}, 1, 9), "unknown transport action 9" },
        { "position not a number", encoded (notFinite), "the position is not a finite number" },
        { "more marks than allowed", manyMarksBytes, "too many sent marks" },
        { "text not UTF-8", badTextBytes, "a text is not valid UTF-8" },
        { "takeover answer neither following nor active", withByte (LinkTakeoverAnswer {}, 1 + 8, 2),
          "the takeover answer is neither following nor active" },
        { "byte field past the end", { 8, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0xff, 0xff, 0xff, 0xff },
          "a byte field runs past the end of the message" },
    };

    for (const auto& c : cases)
    {
        juce::String reason;
        EXPECT_FALSE (decodeLinkMessage (c.bytes.data(), c.bytes.size(), reason).has_value()) << c.name;
        EXPECT_EQ (reason, c.reason) << c.name;
    }
}

// A hello of another version is read as far as its version, whatever follows, so
// that it can be refused for its version rather than as garbage.
TEST (LinkMessagesTest, HelloOfAnotherVersionIsReadUpToItsVersion)
{
    LinkHello old;
    old.version = 0;
    auto bytes = encoded (old);
    // Keeps 7 bytes: type, mark and version. The 0x55 after them stands for whatever another
    // version may send next, which must not be read as a role.
    bytes.resize (1 + 4 + 2);
    bytes.push_back (0x55);

    juce::String reason;
    const auto decoded = decodeLinkMessage (bytes.data(), bytes.size(), reason);
    ASSERT_TRUE (decoded.has_value()) << reason;
    EXPECT_EQ (std::get<LinkHello> (*decoded).version, 0);
}

TEST (LinkMessagesTest, RefusalTexts)
{
    EXPECT_EQ (describeLinkRefusal (LinkRefusal::wrongKey, 1, 1), "Link refused: the peer holds another link key");
    EXPECT_EQ (describeLinkRefusal (LinkRefusal::secondMain, 1, 1), "Link refused: both machines are set as main");
    // The second argument is this machine's version and the third the peer's; differing values
    // show that they are not swapped in the text.
    EXPECT_EQ (describeLinkRefusal (LinkRefusal::otherVersion, 2, 1),
               "Link refused: the peer speaks link protocol version 1, this machine version 2");
    // A reason without a name here still gets a text, with its number.
    EXPECT_EQ (describeLinkRefusal (static_cast<LinkRefusal> (77), 1, 1), "Link refused by the peer (reason 77)");
}
