/*
 * Checks the conversions between the comma-separated text of an OSC message, its editable rows and
 * the message that is sent. One table runs each text through both readers. Further tests write
 * rows back to text, bring typed values into their canonical form and feed in malformed UTF-8.
 */
#include "triggers/OscMessageText.h"

#include <gtest/gtest.h>

using OscMessageText::Argument;

namespace
{
// Flattens a message to one line, so that a table row can state the result as one string. The type
// letter tells an int 5 from a string "5", and the brackets make an empty string visible as
// "s:[]".
juce::String describe (const juce::OSCMessage& m)
{
    juce::String s = m.getAddressPattern().toString();

    for (const auto& a : m)
    {
        if (a.isInt32())
            s << " i:" << a.getInt32();
        else if (a.isFloat32())
            s << " f:" << juce::String (a.getFloat32());
        else if (a.isString())
            s << " s:[" << a.getString() << "]";
    }

    return s;
}
} // namespace

// The two readings of one text side by side: the editor trims and repairs the
// address, the sender refuses a text without "/"; both take a string without the
// blanks around it and keep those inside, so what is shown is what is sent.
TEST (OscMessageText, BothReadingsOfATable)
{
    struct Case
    {
        juce::String text;
        juce::String editAddress;
        std::vector<Argument> rows;
        juce::String sent; // empty: nothing can be sent
    };

    // After the address the text is read in pairs of type and value. In "/a, x, 1, i, 2" the
    // unknown type x is dropped together with its value and reading goes on at i. A type without a
    // value gives no row, but the comma after "s," makes an empty one. In "s, x,y" the comma ends
    // the value, which leaves y as a type without a value.
    const Case cases[] = {
        { "/cue/go, i, 5, s, hello", "/cue/go", { { "i", "5" }, { "s", "hello" } }, "/cue/go i:5 s:[hello]" },
        { "cue/go,i,5", "/cue/go", { { "i", "5" } }, {} },
        { "  /a b , f, 2.5", "/a b", { { "f", "2.5" } }, "/a_b f:2.5" },
        { "/a, x, 1, i, 2", "/a", { { "i", "2" } }, "/a i:2" },
        { "/a, i", "/a", {}, "/a" },
        { "/a, i, 1, s", "/a", { { "i", "1" } }, "/a i:1" },
        { "/a, s,", "/a", { { "s", "" } }, "/a s:[]" },
        { "", "/address", {}, {} },
        { "/[address],[type_1],[value_1],[type_2],[value_2]...", "/[address]", {}, "/[address]" },
        { "/a, S, x, int, 3", "/a", {}, "/a" },
        { "/a, s, x,y", "/a", { { "s", "x" } }, "/a s:[x]" },
        { "/a, s,  two  words ", "/a", { { "s", "two  words" } }, "/a s:[two  words]" },
        { "/a#b, i, 1", "/a#b", { { "i", "1" } }, {} },
        { "/a/, i, 12abc, f, 1e3", "/a/", { { "i", "12abc" }, { "f", "1e3" } }, "/a i:12 f:1000" },
    };

    for (const auto& c : cases)
    {
        const auto parsed = OscMessageText::readForEditing (c.text);
        EXPECT_EQ (parsed.address, c.editAddress) << c.text;
        EXPECT_EQ (parsed.arguments, c.rows) << c.text;

        // An OSCMessage cannot be made without an address pattern; "/" only holds the place until
        // the reader fills it.
        juce::OSCMessage sent { juce::OSCAddressPattern ("/") };
        const bool ok = OscMessageText::readForSending (c.text, sent);
        EXPECT_EQ (ok, c.sent.isNotEmpty()) << c.text;

        if (ok)
        {
            EXPECT_EQ (describe (sent), c.sent) << c.text;
        }
    }
}

TEST (OscMessageText, ComposeLeavesEmptyValuesOutAndReadsBack)
{
    // An empty value takes its type with it, so four rows become two pairs and the last two rows
    // do not come back.
    const std::vector<Argument> rows { { "i", "5" }, { "s", "hello" }, { "f", "" }, { "s", "" } };
    const auto text = OscMessageText::compose ("/cue/go", rows);
    EXPECT_EQ (text, "/cue/go, i, 5, s, hello");

    const auto back = OscMessageText::readForEditing (text);
    EXPECT_EQ (back.address, "/cue/go");
    EXPECT_EQ (back.arguments, (std::vector<Argument> { { "i", "5" }, { "s", "hello" } }));

    EXPECT_EQ (OscMessageText::normaliseAddress ("  go/on "), "/go/on");
    EXPECT_EQ (OscMessageText::normaliseAddress (""), "/");
}

TEST (OscMessageText, CanonicalValues)
{
    struct Case { const char* type; juce::String typed; juce::String canonical; };
    // Ints stop at the first character that is no digit and are held to the int range. Floats are
    // rounded to six decimals, so -0.0000001 becomes "0" without a sign. Strings keep their outer
    // blanks here. 4294967297 is 2^32 + 1: wrapped to 32 bits it would be 1, and the result 10
    // instead of "inf".
    const Case cases[] = {
        { "i", "007", "7" }, { "i", "12abc", "12" }, { "i", " 7", "7" }, { "i", "-5", "-5" }, { "i", "", "0" },
        { "i", "  ", "0" }, { "i", "1.50", "1" }, { "i", "99999999999", "2147483647" },
        { "f", "1.50", "1.5" }, { "f", "3.", "3" }, { "f", "abc", "0" }, { "f", "1e3", "1000" }, { "f", "", "0.0" },
        { "f", "2", "2" }, { "f", "0.1234567", "0.123457" }, { "f", "-0.0000001", "0" }, { "f", "-2.25", "-2.25" },
        // Exponents longer than an int are read as written, not wrapped round.
        { "f", "1e-4294967297", "0" }, { "f", "1e4294967297", "inf" }, { "f", "-1e99999999999", "-inf" },
        { "s", " a b ", " a b " }, { "s", "", "" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (OscMessageText::normaliseValue (c.type, c.typed), c.canonical) << c.type << " [" << c.typed << "]";
}

// A project may hold malformed UTF-8 in the text: both readings take it without
// walking past the string, bad bytes reading as U+FFFD.
TEST (OscMessageText, MalformedUtf8IsReadSafely)
{
    const char bytes[] = { '/', 'a', (char) 0xf6, '1', (char) 0xdb, (char) 0x9c, ',', ' ', 's', ',', (char) 0xac, (char) 0x8b, '9', 't', '/' };
    // The length is passed because the array has no terminating zero.
    const auto text = juce::String::fromUTF8 (bytes, (int) sizeof (bytes));

    const auto parsed = OscMessageText::readForEditing (text);
    EXPECT_TRUE (parsed.address.startsWith ("/a"));
    ASSERT_EQ (parsed.arguments.size(), 1u);
    EXPECT_TRUE (parsed.arguments[0].value.endsWith ("9t/"));

    juce::OSCMessage sent { juce::OSCAddressPattern ("/") };
    EXPECT_FALSE (OscMessageText::readForSending (text, sent)) << "U+FFFD is no OSC address character";
    // These three bytes begin with a bad one, so the number ends before the digit 1 is reached.
    EXPECT_EQ (OscMessageText::normaliseValue ("i", juce::String::fromUTF8 (bytes + 2, 3)), "0");
}
