/*
 * Message templates are tested from text to finished OSC message: the text is compiled once, then
 * filled with the values of the moment. The helper fill does both steps and copies the outcome
 * into plain types, and expectArgs compares the arguments by type and value. Most tests run a
 * table of cases through this pair, while the others call the compile, fill or clean-up functions
 * directly to check the compiled record, lifetimes and damaged text. Placeholder values hold
 * pointers to the names, so the strings must live until the fill is done.
 */
#include "tracks/OscMessageTemplate.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <variant>
#include <vector>

namespace
{
using Arg = std::variant<int, float, juce::String>;

// When sent is false, the address and the arguments stay empty and say nothing about the message.
struct Filled
{
    bool sent = false;
    juce::String address;
    std::vector<Arg> args;
};

Filled fill (const juce::String& text, const OscPlaceholderValues& values = {},
             OscFillStyle style = OscFillStyle::momentAction, const juce::String& trackName = {})
{
    const auto compiled = compileOscMessageTemplate (text, trackName);
    // The message starts with an address and an argument of its own. A fill that added to it
    // instead of replacing its content would show up as an extra 99.
    juce::OSCMessage message ("/previous", 99);
    Filled result;
    result.sent = fillOscMessage (compiled, values, style, message);

    if (! result.sent)
        return result;

    result.address = message.getAddressPattern().toString();

    for (const auto& a : message)
    {
        if (a.isInt32())
            result.args.emplace_back (a.getInt32());
        else if (a.isFloat32())
            result.args.emplace_back (a.getFloat32());
        else
            result.args.emplace_back (a.getString());
    }

    return result;
}

void expectArgs (const Filled& filled, const std::vector<Arg>& wanted)
{
    // ASSERT leaves just this helper, not the calling test, but it keeps the loop below from
    // reading past the shorter list.
    ASSERT_EQ (filled.args.size(), wanted.size());

    for (size_t i = 0; i < wanted.size(); ++i)
    {
        SCOPED_TRACE ("argument " + std::to_string (i));
        // The types are compared first because std::get throws when the variant holds another
        // type. It also means that an integer 7 does not pass for a float 7.
        ASSERT_EQ (filled.args[i].index(), wanted[i].index());

        if (std::holds_alternative<float> (wanted[i]))
            EXPECT_FLOAT_EQ (std::get<float> (filled.args[i]), std::get<float> (wanted[i]));
        else
            EXPECT_EQ (filled.args[i], wanted[i]);
    }
}
} // namespace

//==============================================================================
TEST (OscMessageTemplate, NamesNeverAddOrShiftArguments)
{
    struct Case
    {
        const char* name;
        int asInteger; // what an "i" argument makes of it
    };

    const Case cases[] {
        { "a, i, 5, s, x", 0 },
        { "12, i, 3", 12 },
        { "\"quoted\", f, 2", 0 },
        { "slash/in/name", 0 },
        { "comma,", 0 },
        { ",", 0 },
        { "$setname", 0 },
        { "", 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The values store the addresses of these two strings, so they are named variables that
        // outlive the call to fill.
        const juce::String name (c.name), setName ("Set, s, extra");
        OscPlaceholderValues values;
        values.noteName = &name;
        values.setName = &setName;

        const auto filled = fill ("/cue,s,$notename, i, 7,s,[$setname], i, $notename", values);
        ASSERT_TRUE (filled.sent);
        EXPECT_EQ (filled.address, "/cue");
        expectArgs (filled, { name, 7, "[Set, s, extra]", c.asInteger });
    }
}

TEST (OscMessageTemplate, PlaceholdersFillByArgumentType)
{
    // Each case is a template, the style it is filled in and the arguments it must give. The style
    // decides how numbers are written into text: 12.75 becomes "12.75" in a moment action and
    // "12.750000" from a special trigger.
    struct Case
    {
        const char* text;
        OscFillStyle style;
        std::vector<Arg> args;
    };

    OscPlaceholderValues values;
    values.fadeIn = 1.5;
    values.fadeOut = 0.25;
    values.duration = 12.75;
    // The note name begins with digits, so an integer argument made from it has something to read:
    // "42 Intro" gives 42.
    const juce::String note ("42 Intro"), set ("Encore");
    values.noteName = &note;
    values.setName = &set;

    // Text and value are joined before the conversion: "1$fadein" becomes "11.50" and so 11.5,
    // while "-$fadeout" becomes "-0.25", whose leading integer is 0.
    const Case cases[] {
        // Numbers become the value of "i" (leading integer) and "f" arguments.
        { "/x, i, $duration, f, $fadein,s,$fadeout", OscFillStyle::momentAction, { 12, 1.5f, "0.25" } },
        { "/x, f, 1$fadein, i, -$fadeout", OscFillStyle::momentAction, { 11.5f, 0 } },
        { "/x, i, $notename,s,$notename/$setname", OscFillStyle::momentAction, { 42, "42 Intro/Encore" } },
        // Any capitals in a moment action, only exact ones from a special trigger.
        { "/x,s,$FadeIn|$DURATION", OscFillStyle::momentAction, { "1.50|12.75" } },
        { "/x,s,$FadeIn|$duration", OscFillStyle::specialTrigger, { "$FadeIn|12.750000" } },
        { "/x, f, $fadein", OscFillStyle::specialTrigger, { 1.5f } },
        // A placeholder runs into the text after it; an unknown one stays.
        { "/x,s,$fadeinx $other $", OscFillStyle::momentAction, { "1.50x $other $" } },
        // Values put in are not searched again; a type holding a placeholder is no type.
        { "/x,s,$notename, $duration, 5", OscFillStyle::momentAction, { "42 Intro" } },
        // Arguments without placeholders are converted when compiled; an "s" goes out
        // without the blanks around it, filled or not, and keeps those inside.
        { "/x, i, 7, f, 2.5, s,  hi  there ", OscFillStyle::momentAction, { 7, 2.5f, "hi  there" } },
        { "/x, s, \t$notename \n", OscFillStyle::momentAction, { "42 Intro" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        const auto filled = fill (c.text, values, c.style);
        ASSERT_TRUE (filled.sent);
        EXPECT_EQ (filled.address, "/x");
        expectArgs (filled, c.args);
    }
}

// Blanks in a filled address become underscores, slashes and commas from a name stay, and a slash
// left at the end is cut off. If nothing is left after that, or a character such as # or a tab
// remains, the message is not sent.
TEST (OscMessageTemplate, AddressIsFilledAndCheckedAfterFilling)
{
    struct Case
    {
        const char* text;
        const char* name;
        const char* address; // null: dropped
    };

    const Case cases[] {
        { "/show/$notename, i, 1", "Intro Song", "/show/Intro_Song" },
        { "/show/$notename, i, 1", "a/b", "/show/a/b" },
        { "/show/$notename, i, 1", "a, s, b", "/show/a,_s,_b" },
        { "/show/$notename, i, 1", "", "/show" },
        { "/$notename, i, 1", "", nullptr },          // would go out without an address
        { "//, i, 1", "", nullptr },
        { "/, i, 1", "", nullptr },
        { "/show/$notename, i, 1", "#1", nullptr },
        { "/show/$notename, i, 1", "tab\there", nullptr },
        { "/show/$notename, i, 1", "caf\xc3\xa9", nullptr },
        { "/show/$NoteName/$fadein", "x", "/show/x/1.50" },
        { "$notename, i, 1", "/abs", nullptr },        // no address of its own: never sent
        { "/a#b/$notename, i, 1", "x", nullptr },      // no value mends the literal part
        { "light 1, i, 1", "x", nullptr },
        { "  /light 1/ , i, 1", "x", "/light_1" },
        { "", "x", nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text + std::string (" / ") + c.name);
        // One of the names has bytes beyond ASCII, so it is read explicitly as UTF-8.
        const auto name = juce::String::fromUTF8 (c.name);
        OscPlaceholderValues values;
        values.fadeIn = 1.5;
        values.noteName = &name;

        const auto filled = fill (c.text, values);
        EXPECT_EQ (filled.sent, c.address != nullptr);

        if (c.address != nullptr && filled.sent)
        {
            EXPECT_EQ (filled.address, c.address);
            // One case has no arguments and the others have one, so more than one would mean that
            // a name had added some.
            EXPECT_LE (filled.args.size(), 1u);
        }
    }
}

// Unlike the other placeholders, $trackname is replaced at compile time, and only in this exact
// spelling. It is still kept to its own argument: "Drums, i, 9" adds none, and as an integer it
// gives 0 because it does not begin with a number.
TEST (OscMessageTemplate, TrackNameGoesInWhenCompiledAndCaseMatters)
{
    const auto filled = fill ("/$trackname/go,s,$trackname and $TRACKNAME, i, $trackname", {},
                              OscFillStyle::momentAction, "Drums, i, 9");
    ASSERT_TRUE (filled.sent);
    EXPECT_EQ (filled.address, "/Drums,_i,_9/go");
    expectArgs (filled, { "Drums, i, 9 and $TRACKNAME", 0 });

    const auto compiled = compileOscMessageTemplate ("/$trackname, s, $trackname", "Lead");
    EXPECT_TRUE (compiled.valid);
    EXPECT_FALSE (compiled.needsFill()) << "nothing is left to do when the action fires";
    EXPECT_EQ (compiled.message.getAddressPattern().toString(), "/Lead");
}

TEST (OscMessageTemplate, FilledMessageSharesNoTextWithTheRecord)
{
    juce::OSCMessage message ("/x");

    {
        const juce::String name ("Chorus");
        OscPlaceholderValues values;
        values.noteName = &name;
        // The record lives on the heap so that it can be destroyed before the name and the
        // message. The checks after the block then run with both sources of the text gone.
        auto compiled = std::make_unique<OscMessageTemplate> (compileOscMessageTemplate ("/a/$notename,s,static,s,$notename", {}));
        ASSERT_TRUE (fillOscMessage (*compiled, values, OscFillStyle::momentAction, message));
        compiled.reset(); // the record goes first; the message must stay whole
    }

    EXPECT_EQ (message.getAddressPattern().toString(), "/a/Chorus");
    ASSERT_EQ (message.size(), 2);
    EXPECT_EQ (message[0].getString(), "static");
    EXPECT_EQ (message[1].getString(), "Chorus");
}

// A float ends near 3.4e38, so 1e300 and the literal 1e39 become infinite and keep their sign,
// whether converted at the fill or at compile time. The integer argument stops at the largest int.
TEST (OscMessageTemplate, NumbersBeyondTheFloatRangeBecomeInfinite)
{
    OscPlaceholderValues values;
    values.duration = 1.0e300;
    values.fadeIn = -1.0e300;

    const auto filled = fill ("/x, f, $duration, f, $fadein, f, 1e39, i, $duration", values);
    ASSERT_TRUE (filled.sent);
    const auto inf = std::numeric_limits<float>::infinity();
    expectArgs (filled, { inf, -inf, inf, std::numeric_limits<int>::max() });
}

// Each byte that is not part of a valid character is replaced by one U+FFFD, so the three bytes of
// the surrogate give three of them. Valid text around them is kept.
TEST (OscMessageTemplate, DamagedTextsAreMadeWholeUtf8)
{
    // Bytes as a damaged project holds them, copied unchecked.
    const auto damaged = [] (const char* raw)
    {
        return juce::String (juce::CharPointer_UTF8 (raw), juce::CharPointer_UTF8 (raw + std::strlen (raw)));
    };

#define R "\xef\xbf\xbd" // U+FFFD
    const std::pair<const char*, const char*> cases[] {
        { "Caf\xc3\xa9 \xf0\x9f\x8e\xb8", "Caf\xc3\xa9 \xf0\x9f\x8e\xb8" }, // whole: unchanged
        { "cut \xc3", "cut " R },
        { "a\xc0\x80z", "a" R R "z" },   // an overlong NUL would end the text early
        { "\xed\xa0\x80!", R R R "!" },  // a surrogate
        { "\xff\xfe x", R R " x" },
        { "\xf4\x90\x80\x80", R R R R }, // beyond U+10FFFF
    };

    for (auto [raw, whole] : cases)
        EXPECT_EQ (sanitizeUtf8 (damaged (raw)).toStdString(), whole) << whole;

    // A damaged text compiles to the arguments it names; a damaged address sends nothing.
    EXPECT_FALSE (compileOscMessageTemplate (damaged ("/go\xc3,s,x"), "T").valid);
    // The count of 2 shows that the damaged bytes neither end the text early nor swallow the
    // integer argument behind them.
    const auto args = compileOscMessageTemplate (damaged ("/go,s,\xc0\x80x,i,3"), "T");
    ASSERT_TRUE (args.valid);
    ASSERT_EQ (args.message.size(), 2);
    EXPECT_EQ (args.message[0].getString().toStdString(), R R "x");
#undef R
}
