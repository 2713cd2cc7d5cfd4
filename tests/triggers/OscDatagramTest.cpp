/*
 * Sends OSC messages through the encoder and back, and feeds the decoder byte sequences written
 * out by hand. Every input ends in one of the decoder's three answers: message, bundle or
 * malformed. The helpers only build the block and hand over its pointer and size.
 */
#include "triggers/OscDatagram.h"

#include <gtest/gtest.h>

namespace
{
// Values are ints because 0xff and the like do not fit a signed char; one byte of each goes into
// the block.
juce::MemoryBlock bytes (std::initializer_list<int> values)
{
    juce::MemoryBlock block;
    for (auto v : values)
        block.append (&v, 1);
    return block;
}

OscDatagramKind decode (const juce::MemoryBlock& block, OscInputMessage& out)
{
    return decodeOscDatagram (block.getData(), block.getSize(), out);
}
} // namespace

TEST (OscDatagramTest, MessagesRoundTripThroughTheEncoder)
{
    // The lengths cover different paddings: "/region/next" has 12 characters and needs four zero
    // bytes, "Chorus" needs two and "abc" one.
    const OscInputMessage sent { "/region/next", { OscArgument::ofInt (-7), OscArgument::ofFloat (2.5f),
                                                   OscArgument::ofString ("Chorus"), OscArgument::ofString ("abc") } };
    const auto block = encodeOscMessage (sent);
    EXPECT_EQ (block.getSize() % 4, 0u);

    OscInputMessage received;
    ASSERT_EQ (decode (block, received), OscDatagramKind::message);
    EXPECT_EQ (received.address, "/region/next");
    ASSERT_EQ (received.arguments.size(), 4u);
    EXPECT_EQ (received.arguments[0].intValue, -7);
    EXPECT_EQ (received.arguments[1].floatValue, 2.5f);
    EXPECT_EQ (received.arguments[2].stringValue, "Chorus");
    EXPECT_EQ (received.arguments[3].stringValue, "abc");
}

TEST (OscDatagramTest, OtherTypesAreSkippedAndBrokenDatagramsRefused)
{
    // "/a", ",bhTs": a blob of 5 bytes, an int64, true, then a string.
    const auto mixed = bytes ({ '/', 'a', 0, 0, ',', 'b', 'h', 'T', 's', 0, 0, 0,
                                0, 0, 0, 5, 1, 2, 3, 4, 5, 0, 0, 0,
                                0, 0, 0, 0, 0, 0, 0, 9,
                                'x', 0, 0, 0 });
    OscInputMessage m;
    ASSERT_EQ (decode (mixed, m), OscDatagramKind::message);
    // A skipped argument keeps its place, so the string is at index 3. To get there the decoder
    // has to step over the blob's 5 bytes and their 3 bytes of padding.
    ASSERT_EQ (m.arguments.size(), 4u);
    EXPECT_EQ (m.arguments[0].type, OscArgument::Type::other);
    EXPECT_EQ (m.arguments[3].stringValue, "x");

    const std::pair<const char*, juce::MemoryBlock> cases[] = {
        { "bundle", bytes ({ '#', 'b', 'u', 'n', 'd', 'l', 'e', 0, 0, 0, 0, 0, 0, 0, 0, 1 }) },
        { "empty", bytes ({}) },
        { "not a multiple of 4", bytes ({ '/', 'a', 0, 0, ',' }) },
        { "unterminated address", bytes ({ '/', 'a', 'b', 'c' }) },
        { "unknown tag", bytes ({ '/', 'a', 0, 0, ',', 'x', 0, 0 }) },
        { "tags without comma", bytes ({ '/', 'a', 0, 0, 'i', 0, 0, 0, 0, 0, 0, 1 }) },
        { "missing int", bytes ({ '/', 'a', 0, 0, ',', 'i', 0, 0 }) },
        { "trailing bytes", bytes ({ '/', 'a', 0, 0, ',', 0, 0, 0, 1, 2, 3, 4 }) },
        { "blob longer than datagram", bytes ({ '/', 'a', 0, 0, ',', 'b', 0, 0, 0x7f, 0xff, 0xff, 0xff }) },
        { "not UTF-8", bytes ({ '/', 0xff, 0xfe, 0 }) },
        // Forms JUCE's own check lets through:
        { "overlong address", bytes ({ '/', 'q', 0xc0, 0x80, 0xc0, 0x80, 0, 0 }) },
        { "overlong string", bytes ({ '/', 'a', 0, 0, ',', 's', 0, 0, 0xc1, 0x97, 0, 0 }) },
        { "surrogate", bytes ({ '/', 0xed, 0xa0, 0x80, 0, 0, 0, 0 }) },
        { "above U+10FFFF", bytes ({ '/', 0xf4, 0x90, 0x80, 0x80, 0, 0, 0 }) },
    };

    for (const auto& [name, block] : cases)
    {
        SCOPED_TRACE (name);
        // The first row alone is a bundle; every other row has to be refused as malformed.
        const auto expected = juce::String (name) == "bundle" ? OscDatagramKind::bundle : OscDatagramKind::malformed;
        EXPECT_EQ (decode (block, m), expected);
    }

    // Older senders leave the type tags out: a message without arguments.
    ASSERT_EQ (decode (bytes ({ '/', 'p', 'l', 'a', 'y', 0, 0, 0 }), m), OscDatagramKind::message);
    EXPECT_EQ (m.address, "/play");
    // The same message object went through all the decodes above, so an empty list also shows that
    // no earlier arguments are left in it.
    EXPECT_TRUE (m.arguments.empty());
}
