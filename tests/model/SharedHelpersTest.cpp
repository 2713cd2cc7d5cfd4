/*
 * Pins down the exact results of free helper functions for time, number and colour texts,
 * versions, IPv4 addresses, OSC message templates and edits of juce::ValueTree. Most tests walk a
 * table of inputs and expected results and print the input of a failing row; many rows fix odd but
 * intended results, so a small change in a helper can show up here. The tree tests build small
 * trees, watch them through listeners and use undo to check that the edits went through the
 * UndoManager. Each test creates its own data, so the tests can run in any order.
 */
#include "model/SharedHelpers.h"

#include "model/Identifiers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <limits>
#include <set>
#include <stdexcept>

namespace
{
// Seconds that fall in the middle of real 29.97 fps frame n, so the frame count is unambiguous.
double dropFrameSeconds (int realFrame)
{
    // The rate is 30000/1001. Half a frame is about 16.7 ms, far more than rounding errors or the
    // extra millisecond formatTimecode adds, so neither can push the time into a neighbouring
    // frame. Frame 1800 gives 1800.5 / 29.97003, about 60.077 s.
    return (realFrame + 0.5) / 29.970029970029973;
}
} // namespace

//==============================================================================
TEST (SharedHelpersTime, FormatTime)
{
    struct Case { double seconds; bool forceHours; const char* expected; };
    // The time becomes whole milliseconds before it is split: 59.9996 s is 60000 ms, hence one
    // minute and no seconds, where splitting first would show 60.000. Leading hours and minutes
    // that are zero are left out unless forceHours is set. The last two rows are around 10^12 ms,
    // which does not fit in 32 bits.
    const Case cases[] = {
        { 59.9996, false, "01:00.000" },    // rounds to 60.000 s first
        { 59.9994, false, "59.999" },
        { 61.25, false, "01:01.250" },
        { 3600.0, false, "01:00:00.000" },
        { 5.0, true, "00:00:05.000" },
        { 0.0, false, "00.000" },
        { 0.0005, false, "00.001" },        // half a millisecond rounds up
        { 90061.5, false, "25:01:01.500" }, // hours do not wrap at 24
        { 360000.0, false, "100:00:00.000" },
        { 0.9995, false, "01.000" },
        { 12.3456, true, "00:00:12.346" },
        { -0.0004, false, "00.000" },
        { -1.25, false, "-1.750" },         // negative times keep their old, odd form
        { 999999999.999, true, "277777:46:39.999" },
        { 1.0e9, true, "277777:46:40.000" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (formatTime (c.seconds, c.forceHours), c.expected) << c.seconds;
}

// Parts count from the right as seconds, minutes and hours, so "1:2:3" is 3600 + 120 + 3 = 3723.
// An empty part counts 0, but a wholly empty text is refused. The result -1.0 means the text is no
// time; a fourth part, a comma, a sign or a space leads to it.
TEST (SharedHelpersTime, ParseTimeText)
{
    struct Case { const char* text; double expected; };
    const Case cases[] = {
        { "1:02.5", 62.5 },
        { "1:2:3", 3723.0 },
        { "90", 90.0 },
        { "12.25", 12.25 },
        { "1.5:30", 90.0 },  // only the last part keeps its fraction
        { "::5", 5.0 },
        { "2:", 120.0 },
        { "1:2:3:4", -1.0 },
        { "1,5", -1.0 },
        { "1:-2", -1.0 },
        { " 5", -1.0 },
        { "", -1.0 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (parseTimeText (c.text), c.expected) << c.text;
}

// Covers the plain rates and 29.97 drop frame, where labels are skipped so that the text keeps
// pace with the clock.
TEST (SharedHelpersTime, FormatTimecode)
{
    struct Case { double seconds; FpsType fpsType; bool withFrames; const char* expected; };
    // Drop-frame rows can be checked by counting: a minute has 1800 labels, and nine of every ten
    // minutes skip two, so ten minutes hold 18000 - 18 = 17982 real frames and an hour 107892. At
    // 60.0 s only 1798 real frames have passed, which gives 59:28. At 60.06 s there are 1800, and
    // the skipped labels 00 and 01 turn that into 01:00:02.
    const Case cases[] = {
        { 0.04, FpsTypes::fps25, true, "00:00:00:01" },
        // Exact frame boundaries that plain binary arithmetic puts one frame short.
        { 1.16, FpsTypes::fps25, true, "00:00:01:04" },
        { 4.1, FpsTypes::fps30, true, "00:00:04:03" },
        // The added millisecond shows a frame one millisecond early.
        { 0.039, FpsTypes::fps25, true, "00:00:00:01" },
        { 0.038, FpsTypes::fps25, true, "00:00:00:00" },
        { 3599.99, FpsTypes::fps24, true, "00:59:59:23" },
        { 3600.5, FpsTypes::fps24, false, "01:00:00" },
        { 86401.0, FpsTypes::fps30, true, "00:00:01:00" }, // hours wrap at 24
        { 1.5, 9, true, "00:00:01:15" },                   // unknown index counts 30 fps

        { 60.0, FpsTypes::fps2997DropFrame, true, "00:00:59:28" },
        { 60.06, FpsTypes::fps2997DropFrame, true, "00:01:00:02" },
        { 600.0, FpsTypes::fps2997DropFrame, true, "00:10:00:00" },
        { 60.06, FpsTypes::fps2997DropFrame, false, "00:01:00" },
        // Labels 00 and 01 are skipped at every minute...
        { dropFrameSeconds (1799), FpsTypes::fps2997DropFrame, true, "00:00:59:29" },
        { dropFrameSeconds (1800), FpsTypes::fps2997DropFrame, true, "00:01:00:02" },
        { dropFrameSeconds (3597), FpsTypes::fps2997DropFrame, true, "00:01:59:29" },
        { dropFrameSeconds (3598), FpsTypes::fps2997DropFrame, true, "00:02:00:02" },
        // ... except every tenth one.
        { dropFrameSeconds (17981), FpsTypes::fps2997DropFrame, true, "00:09:59:29" },
        { dropFrameSeconds (17982), FpsTypes::fps2997DropFrame, true, "00:10:00:00" },
        { dropFrameSeconds (17983), FpsTypes::fps2997DropFrame, true, "00:10:00:01" },
        { dropFrameSeconds (19781), FpsTypes::fps2997DropFrame, true, "00:10:59:29" },
        { dropFrameSeconds (19782), FpsTypes::fps2997DropFrame, true, "00:11:00:02" },
        { dropFrameSeconds (107892), FpsTypes::fps2997DropFrame, true, "01:00:00:00" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (formatTimecode (c.seconds, c.fpsType, c.withFrames), c.expected)
            << c.seconds << " s at type " << c.fpsType;
}

TEST (SharedHelpersTime, DropFrameTimecodeOfAnyLaterDayMatchesTheFirstDay)
{
    // 24 hours of 107892 real frames. Wrapping has to use this number and not the 2592000 labels
    // that 30 per second would give, or each later day would drift away from the first.
    constexpr int realFramesPerDay = 2589408;
    struct Case { double seconds; const char* expected; };
    // The first two rows sit on either side of midnight, and the last lies a hundred days on,
    // where any error per day would have added up.
    const Case cases[] = {
        { dropFrameSeconds (realFramesPerDay - 1), "23:59:59:29" },
        { dropFrameSeconds (realFramesPerDay), "00:00:00:00" },
        { dropFrameSeconds (realFramesPerDay + 1800), "00:01:00:02" },
        { dropFrameSeconds (3 * realFramesPerDay + 17982), "00:10:00:00" },
        { (100.0 * realFramesPerDay + 107892.5) / 29.970029970029973, "01:00:00:00" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (formatTimecode (c.seconds, FpsTypes::fps2997DropFrame, true), c.expected) << c.seconds;

    // Absurd times, as a damaged project can yield, come back at once instead of
    // holding the caller for seconds.
    auto formatting = std::async (std::launch::async, []
    {
        // These values lie far outside the range of an int frame count, and infinity has no frame
        // at all. No particular label is expected, only the length of "HH:MM:SS:FF".
        for (const double seconds : { std::numeric_limits<double>::infinity(), 1.0e300, 1.0e15 })
            EXPECT_EQ (formatTimecode (seconds, FpsTypes::fps2997DropFrame, true).length(), 11) << seconds;
    });
    // launch::async forces a thread of its own; a deferred task would not start by itself and
    // wait_for would never report ready. The future's destructor waits for the task, so the lambda
    // cannot outlive the test.
    EXPECT_EQ (formatting.wait_for (std::chrono::seconds (5)), std::future_status::ready);
}

// The frame part is a float quotient widened to double and then added to the whole seconds.
// Dividing in double instead would change the result by about 1e-8 and fail the exact comparisons.
TEST (SharedHelpersTime, ParseTimecodeTextAddsFramesInSinglePrecision)
{
    // 12 frames at 25 fps are 0.48f, not 0.48: the float's bits reach the result.
    const double parsed = parseTimecodeText ("01:00:00:12", FpsTypes::fps25);
    EXPECT_EQ (parsed, 3600.479999989271);
    EXPECT_EQ (parsed, 3600.0 + static_cast<double> (12.0f / 25.0f));
    EXPECT_NE (parsed, 3600.48);

    struct Case { const char* text; FpsType fpsType; double expected; };
    // Parts count from the right as frames, seconds, minutes and hours, split at ':' or '.', and
    // further parts on the left are ignored: "7:02:03:04:05" drops the 7. Each part is limited by
    // itself, so 99:99:99 becomes 23:59:59 and frame 40 at 24 fps becomes 23. Three digits at the
    // end are milliseconds, and parts that are empty or not numeric count 0.
    const Case cases[] = {
        { "00:00:01.500", FpsTypes::fps24, 1.5 },                        // three digits: milliseconds
        { "00:00:00:40", FpsTypes::fps24, static_cast<double> (23.0f / 24.0f) }, // frames clamp to 0..f-1
        { "00:00:00:-5", FpsTypes::fps24, 0.0 },
        { "99:99:99:10", FpsTypes::fps25, 23 * 3600 + 59 * 60 + 59 + static_cast<double> (10.0f / 25.0f) },
        { "7:02:03:04:05", FpsTypes::fps30, 2 * 3600 + 3 * 60 + 4 + static_cast<double> (5.0f / 30.0f) },
        { "00:00:00:29", -1, static_cast<double> (29.0f / 30.0f) },      // unknown index counts 30 fps
        { "00:00:00:29", 2, static_cast<double> (29.0f / 30.0f) },
        { "3:4", FpsTypes::fps25, 3 + static_cast<double> (4.0f / 25.0f) },
        { "1.2.3.4", FpsTypes::fps25, 3600 + 120 + 3 + static_cast<double> (4.0f / 25.0f) },
        { "00:00:05:abc", FpsTypes::fps25, 5.0 },
        { " 1: 2", FpsTypes::fps25, 1 + static_cast<double> (2.0f / 25.0f) },
        { ":::", FpsTypes::fps25, 0.0 },
        { "", FpsTypes::fps25, 0.0 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (parseTimecodeText (c.text, c.fpsType), c.expected) << c.text;
}

TEST (SharedHelpersTime, FormatTimecodeAndParseTimecodeTextAgreeOnWholeFrames)
{
    for (FpsType type : { FpsTypes::fps24, FpsTypes::fps25, FpsTypes::fps30 })
    {
        const int f = framesPerSecond (type);

        // 997 is prime and shares no factor with 24, 25 or 30, so the steps reach every frame
        // number within a second while spreading over two hours.
        for (int frame = 0; frame < 2 * 3600 * f; frame += 997)
        {
            // The cast comes before the division; dividing two ints would lose the frames.
            const double seconds = static_cast<double> (frame) / f;
            const auto text = formatTimecode (seconds, type, true);
            // The frame part passes through a float, so the result is not exact, but the tolerance
            // is still far smaller than one frame.
            EXPECT_NEAR (parseTimecodeText (text, type), seconds, 1.0e-6) << text;
        }
    }
}

//==============================================================================
TEST (SharedHelpersText, FormatDuration)
{
    struct Case { double seconds; bool compact; const char* expected; };
    // Rounding to milliseconds comes first, so 59.9996 gives "1m 0s" and 0.0001 gives "0s". Larger
    // units that are zero are left out at the front, but once one is shown the smaller ones follow
    // even at zero: 3600 gives "1h0m0s". Seconds are always shown, without trailing zeros, and
    // negative durations count as zero.
    const Case cases[] = {
        { 3725.5, false, "1h 2m 5.5s" },
        { 120.0, false, "2m 0s" },
        { 0.25, false, "0.25s" },
        { 3600.0, true, "1h0m0s" },
        { 5.25, false, "5.25s" },
        { 7200.001, true, "2h0m0.001s" },
        { 59.9996, false, "1m 0s" },
        { 0.0001, false, "0s" },
        { 0.0, false, "0s" },
        { -5.0, false, "0s" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (formatDuration (c.seconds, c.compact), c.expected) << c.seconds;
}

// The helper finds the first occurrence of the unit, adds the number in front of it times the
// factor to total, and cuts number and unit out of the text. For "2m 15s" and "s" that adds 15 and
// leaves "2m ". A text without the unit stays as it is.
TEST (SharedHelpersText, AddDurationToken)
{
    struct Case { const char* text; const char* unit; double factor; double total; const char* remaining; };
    const Case cases[] = {
        { "1.5h", "h", 3600.0, 5400.0, "" },
        { "2m 15s", "s", 1.0, 15.0, "2m " },
        { "10m 5m", "m", 60.0, 600.0, " 5m" },  // only the first occurrence
        { "h", "h", 3600.0, 0.0, "" },          // no number counts 0
        { "5m", "s", 1.0, 0.0, "5m" },
    };

    for (const auto& c : cases)
    {
        juce::String text (c.text);
        double total = 0.0;
        addDurationToken (text, total, c.unit, c.factor);
        EXPECT_EQ (total, c.total) << c.text;
        EXPECT_EQ (text, c.remaining) << c.text;
    }

    juce::String text ("1h2m3.5s250ms");
    // Starts at 1.0 to show that the helper adds to the total and does not overwrite it.
    double total = 1.0;
    // "ms" has to come before "m" and "s", whose letters it contains: in a text like "250ms" a
    // search for "m" would count 250 minutes. The parts here add up to 0.25 + 3600 + 120 + 3.5 =
    // 3723.75.
    for (auto [unit, factor] : { std::pair { "ms", 0.001 }, { "h", 3600.0 }, { "m", 60.0 }, { "s", 1.0 } })
        addDurationToken (text, total, unit, factor);

    EXPECT_DOUBLE_EQ (total, 1.0 + 3723.75);
    EXPECT_EQ (text, "");
}

TEST (SharedHelpersText, TwoDigitText)
{
    struct Case { int value; const char* expected; };
    // Values from 100 up give "00" and not their last two digits, as 250 shows. Below 10 a zero is
    // put in front of the plain number, which is how -3 becomes "0-3".
    const Case cases[] = { { 100, "00" }, { 250, "00" }, { 99, "99" }, { 10, "10" },
                           { 7, "07" }, { 0, "00" }, { -3, "0-3" } };

    for (const auto& c : cases)
        EXPECT_EQ (twoDigitText (c.value), c.expected) << c.value;
}

//==============================================================================
TEST (SharedHelpersNumbers, ParseClampedNumber)
{
    struct Case { const char* text; int maxDecimals; double min, max, expected; };
    // The text is filtered first, then read, then clamped. Digits and the first '.' are kept, and
    // a '-' only while nothing else was kept, so "5-3" reads as 53 and "1.2.3" as 1.23. Surplus
    // decimals are cut, not rounded: ".456" gives 0.45. Clamping comes last, so "12abc" ends at
    // 10, and an empty text counts 0 and is raised to the minimum 1.
    const Case cases[] = {
        { ".456", 2, 0, 10, 0.45 },
        { "12abc", 2, 0, 10, 10 },
        { "--5", 2, -10, 10, -5 },
        { "1.2.3", 3, 0, 10, 1.23 },
        { "1.999", 0, 0, 10, 1.9 },  // one decimal even when none are allowed
        { "a-5", 2, -10, 10, -5 },   // a '-' still counts while nothing was kept
        { "5-3", 2, 0, 100, 53 },
        { "x.5", 2, 0, 10, 0.5 },
        { "3.", 2, 0, 10, 3 },
        { ".", 2, 0, 10, 0 },
        { "-", 2, -10, 10, 0 },
        { "", 2, 1, 10, 1 },
        { "-20", 0, -10, 10, -10 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (parseClampedNumber (c.text, c.maxDecimals, c.min, c.max), c.expected) << c.text;
}

TEST (SharedHelpersNumbers, NearestValue)
{
    const std::vector<double> rates { 24.0, 25.0, 30.0 };

    struct Case { double x, expected; };
    // A value halfway between two entries goes to the larger one: 27.5 is 2.5 away from both 25
    // and 30 and gives 30. Values outside the list go to its nearest end.
    const Case cases[] = { { 27.5, 30.0 }, { 27.0, 25.0 }, { 24.5, 25.0 }, { 25.0, 25.0 },
                           { 10.0, 24.0 }, { 40.0, 30.0 } };

    for (const auto& c : cases)
        EXPECT_EQ (nearestValue (rates, c.x), c.expected) << c.x;

    // Caught by hand because the message is checked as well as the type. FAIL returns from the
    // test and throws nothing here, so the handler below does not see it.
    try
    {
        nearestValue ({}, 1.0);
        FAIL() << "an empty list must throw";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ (e.what(), "Vector is empty.");
    }
}

//==============================================================================
TEST (SharedHelpersColours, HtmlAndRgbTexts)
{
    struct Case { const char* colour; const char* html; const char* rgb; };
    // Both helpers drop the alpha byte but treat short texts differently. For "fff" the HTML form
    // falls back to white, while the RGB form reads the hex number 0x00000fff, which is red 0,
    // green 15 and blue 255.
    const Case cases[] = {
        { "ff3296ff", "#3296ff", "50,150,255" },
        { "80102030", "#102030", "16,32,48" },
        { "fff", "#ffffff", "0,15,255" },
        { "", "#ffffff", "0,0,0" },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (colourToHtml (c.colour), c.html) << c.colour;
        EXPECT_EQ (colourToRgbText (c.colour), c.rgb) << c.colour;
    }
}

TEST (SharedHelpersColours, ContrastingTextColour)
{
    struct Case { juce::uint32 background, expected; };
    // Pure green gets black text while pure red and pure blue get white, so the channels must be
    // weighted differently; a plain average would be the same for all three.
    const Case cases[] = {
        { 0xff000000, 0xffffffff }, { 0xffffffff, 0xff000000 }, { 0xff2d5bc1, 0xffffffff },
        { 0xff00ff00, 0xff000000 }, { 0xffff0000, 0xffffffff }, { 0xff0000ff, 0xffffffff },
        { 0x00ffff00, 0xff000000 }, // alpha plays no part
    };

    for (const auto& c : cases)
        EXPECT_EQ (contrastingTextColour (c.background).getARGB(), c.expected) << std::hex << c.background;
}

// The values are random, so the test checks the form of each text and the spread of the whole
// series, not single results.
TEST (SharedHelpersColours, RandomColourHexIsOpaqueLowerCaseAndNeverFullComponent)
{
    std::set<juce::String> seen;

    for (int i = 0; i < 300; ++i)
    {
        const auto text = randomColourHex();
        ASSERT_EQ (text.length(), 8) << text;
        ASSERT_TRUE (text.startsWith ("ff")) << text;
        ASSERT_TRUE (text.containsOnly ("0123456789abcdef")) << text;

        // Starts at 2 to skip the alpha byte, which is "ff" in every text.
        for (int component = 2; component < 8; component += 2)
            EXPECT_NE (text.substring (component, component + 2), "ff") << text;

        seen.insert (text);
    }

    // There are millions of possible colours, so repeats among 300 draws are rare and the limit
    // leaves ample room for them. A generator that started again from the same seed on each call
    // would fail here.
    EXPECT_GT (seen.size(), 250u);
}

//==============================================================================
TEST (SharedHelpersVersions, CompareVersions)
{
    struct Case { const char* a; const char* b; int expected; };
    // The sign is the reverse of strcmp: -1 means the first version is newer, 1 that the second
    // is. The result 2 means the number of parts differs, as with "1.2" and "1.2.0", so callers
    // must not test only for positive or negative. Parts compare as numbers, which puts 1.10.0
    // above 1.9.0, and "1beta" counts as 1.
    const Case cases[] = {
        { "1.5.1", "1.2.0", -1 }, { "1.1.9", "1.2.0", 1 }, { "1.2", "1.2.0", 2 },
        { "1.2.0", "1.2.0", 0 },  { "1.10.0", "1.9.0", -1 }, { "1.2.0", "1.2.1beta", 1 },
        { "", "", 0 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (compareVersions (c.a, c.b), c.expected) << c.a << " vs " << c.b;
}

TEST (SharedHelpersAddresses, IsValidIPv4Address)
{
    struct Case { const char* text; bool valid; };
    // White space is accepted around the address but not inside it. There must be four parts of
    // digits only, each from 0 to 255 and without a leading zero. The part with eleven digits does
    // not fit in 32 bits and must not wrap round into the valid range.
    const Case cases[] = {
        { " 10.0.0.255 \t", true }, { "0.0.0.0", true }, { "192.168.1.20", true },
        { "192.168.01.1", false },  { "256.1.1.1", false }, { "1.2.3", false },
        { "1.2.3.4.5", false },     { "1..2.3", false },    { "1.2.3.a", false },
        { "1.2.3.-1", false },      { "1.2.3.+1", false },  { "1.2.3.99999999999", false },
        { "1.2 .3.4", false },      { "", false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (isValidIPv4Address (c.text), c.valid) << "'" << c.text << "'";
}

TEST (SharedHelpersAddresses, ParseIPv4AddressKeepsLowBytes)
{
    struct Case { const char* text; const char* expected; };
    // Unlike isValidIPv4Address, this helper refuses none of these texts. Each part keeps its
    // lowest eight bits, so 300 becomes 300 - 256 = 44 and -1 becomes 255, and missing parts are
    // 0.
    const Case cases[] = { { "192.168.1.20", "192.168.1.20" }, { "300.1", "44.1.0.0" },
                           { "10.0.0.-1", "10.0.0.255" },      { "", "0.0.0.0" } };

    for (const auto& c : cases)
        EXPECT_EQ (parseIPv4Address (c.text).toString(), c.expected) << c.text;
}

TEST (SharedHelpersTimestamp, TimestampTextIsTheLocalTimeNow)
{
    // The clock is read on both sides of the call because the second may change in between; the
    // text then has to equal one of the two readings.
    const auto before = juce::Time::getCurrentTime().formatted ("%Y%m%d_%H%M%S");
    const auto text = timestampText();
    const auto after = juce::Time::getCurrentTime().formatted ("%Y%m%d_%H%M%S");

    ASSERT_EQ (text.length(), 15);
    // Eight digits of date come first, so the separator sits at index 8.
    EXPECT_EQ (text[8], '_');
    EXPECT_TRUE (text.removeCharacters ("_").containsOnly ("0123456789"));
    EXPECT_TRUE (text == before || text == after) << text;
}

//==============================================================================
TEST (SharedHelpersOsc, ParseOscMessageTemplate)
{
    // The type letter says which of the other three fields holds the expected value; the rest are
    // fillers.
    struct Arg { char type; int i; float f; const char* s; };
    struct Case { const char* text; const char* address; bool wildcard; std::vector<Arg> args; };

    // The text is split at commas into an address followed by pairs of type and value. Blanks
    // inside the address become underscores, and a slash at its end is dropped. String values keep
    // their leading blank, while numbers ignore it. A pair of unknown type is skipped along with
    // its value, and a last type without a value is dropped, though "s," still has an empty one.
    // An unusable address gives "/" with no arguments.
    const Case cases[] = {
        { "/light 1, i, 5, s, on", "/light_1", false, { { 'i', 5, 0, "" }, { 's', 0, 0, " on" } } },
        { "/cue, s, go", "/cue", false, { { 's', 0, 0, " go" } } },
        { "  /a/b/ , f, 2.5, x, 9, i", "/a/b", false, { { 'f', 0, 2.5f, "" } } },
        { "/fx/*, i, -12abc, i,  +7", "/fx/*", true, { { 'i', -12, 0, "" }, { 'i', 7, 0, "" } } },
        { "/x, f, abc, s,", "/x", false, { { 'f', 0, 0.0f, "" }, { 's', 0, 0, "" } } },
        { "light, i, 5", "/", false, {} },
        { "", "/", false, {} },
        { "/a#b, i, 1", "/", false, {} },  // not representable as an OSC address
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        const auto message = parseOscMessageTemplate (c.text);
        EXPECT_EQ (message.getAddressPattern(), juce::OSCAddressPattern (c.address));
        EXPECT_EQ (message.getAddressPattern().containsWildcards(), c.wildcard);
        // Must stop the test on a mismatch, since the loop below uses the same index for the
        // message and for c.args.
        ASSERT_EQ (message.size(), static_cast<int> (c.args.size()));

        for (int i = 0; i < message.size(); ++i)
        {
            const auto& arg = message[i];
            const auto& want = c.args[static_cast<size_t> (i)];

            // The type is asserted before the value is read, because JUCE's getters are only meant
            // for the matching type.
            switch (want.type)
            {
                case 'i': ASSERT_TRUE (arg.isInt32()); EXPECT_EQ (arg.getInt32(), want.i); break;
                case 'f': ASSERT_TRUE (arg.isFloat32()); EXPECT_EQ (arg.getFloat32(), want.f); break;
                default:  ASSERT_TRUE (arg.isString()); EXPECT_EQ (arg.getString(), want.s); break;
            }
        }
    }
}

TEST (SharedHelpersOsc, DamagedUtf8IsMadeWholeBeforeTheTemplateIsSplit)
{
    // Bytes as a damaged project holds them, copied unchecked: a cut sequence at the
    // end and an overlong NUL in an argument.
    const char raw[] = "/go,s,\xc0\x80x,i,3,s,cut \xc3";
    // Built from a pair of pointers so that the bytes are taken over as they are. The -1 leaves
    // out the terminating zero.
    const juce::String text (juce::CharPointer_UTF8 (raw), juce::CharPointer_UTF8 (raw + sizeof (raw) - 1));

    const auto message = parseOscMessageTemplate (text);
    EXPECT_EQ (message.getAddressPattern(), juce::OSCAddressPattern ("/go"));
    ASSERT_EQ (message.size(), 3);
    // The bytes c0 and 80 are replaced one by one, each with U+FFFD, which is ef bf bd in UTF-8.
    // The lone c3 at the end of the last argument likewise becomes a single replacement character.
    EXPECT_EQ (message[0].getString().toStdString(), "\xef\xbf\xbd\xef\xbf\xbdx");
    EXPECT_EQ (message[1].getInt32(), 3);
    EXPECT_EQ (message[2].getString().toStdString(), "cut \xef\xbf\xbd");
}

//==============================================================================
TEST (SharedHelpersTree, RenewGuidsDepthFirstAndOnlyWhereAGuidExists)
{
    juce::ValueTree root (IDs::regularTracksNode);
    juce::ValueTree group (IDs::groupTrackNode);
    juce::ValueTree nested (IDs::noteTrackNode);
    juce::ValueTree withoutGuid (IDs::contentSets);
    juce::ValueTree last (IDs::audioTrackNode);

    // Copying the handles in the list and the loop is harmless, since they share their data with
    // the variables. withoutGuid is left out on purpose, to check below that it is not given a
    // guid.
    for (auto node : { root, group, nested, last })
        node.setProperty (IDs::guid, "old", nullptr);

    root.appendChild (group, nullptr);
    group.appendChild (nested, nullptr);
    group.appendChild (withoutGuid, nullptr);
    root.appendChild (last, nullptr);

    // A listener on the root also hears about changes further down. The nodes that change all have
    // different types, so the recorded types show the exact order of the changes.
    struct Recorder : juce::ValueTree::Listener
    {
        juce::Array<juce::Identifier> order;
        void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier&) override
        {
            order.add (tree.getType());
        }
    } recorder;
    // Attached only after the tree is built, so that the setup does not end up in the recorded
    // order.
    root.addListener (&recorder);

    juce::UndoManager undoManager;
    renewGuids (root);

    const juce::Array<juce::Identifier> depthFirst { IDs::regularTracksNode, IDs::groupTrackNode,
                                                     IDs::noteTrackNode, IDs::audioTrackNode };
    EXPECT_EQ (recorder.order, depthFirst);
    // The node is passed over but still lies in the path of the walk; only nodes that already had
    // a guid get a new one.
    EXPECT_FALSE (withoutGuid.hasProperty (IDs::guid));

    std::set<juce::String> guids;
    for (auto node : { root, group, nested, last })
    {
        const auto guid = node[IDs::guid].toString();
        // 32 hex digits without dashes, which also rules out the placeholder "old".
        EXPECT_EQ (guid.length(), 32) << guid;
        EXPECT_FALSE (juce::Uuid (guid).isNull()) << guid;
        guids.insert (guid);
    }
    // A set drops duplicates, so four entries mean that the four guids all differ.
    EXPECT_EQ (guids.size(), 4u);

    // The recorder is destroyed before root, so it has to be detached first.
    root.removeListener (&recorder);
}

namespace
{
// Builds a track with two content sets. Their indices 0 and 3 leave a gap, so a set's index
// differs from its position in the list. The items are noteNode for every track type, and their
// names start again at "item 0" in each set.
juce::ValueTree makeContentTrack (const juce::Identifier& type, int itemsPerSet)
{
    juce::ValueTree track (type);
    track.setProperty (IDs::guid, juce::Uuid().toString(), nullptr);
    juce::ValueTree sets (IDs::contentSets);

    for (int setIndex : { 0, 3 })
    {
        juce::ValueTree set (IDs::contentSet);
        set.setProperty (IDs::setIndex, setIndex, nullptr);

        for (int i = 0; i < itemsPerSet; ++i)
        {
            juce::ValueTree item (IDs::noteNode);
            item.setProperty (IDs::guid, juce::Uuid().toString(), nullptr);
            item.setProperty (IDs::name, "item " + juce::String (i), nullptr);
            set.appendChild (item, nullptr);
        }

        sets.appendChild (set, nullptr);
    }

    track.appendChild (sets, nullptr);
    return track;
}

// Writes each removal as parent type, child type and child name, so one list shows both what was
// removed and in which order. The name part stays empty for a child without one, such as the
// tracks built above.
struct RemovalRecorder : juce::ValueTree::Listener
{
    juce::StringArray removed;
    void valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree& child, int) override
    {
        removed.add (parent.getType().toString() + ">" + child.getType().toString() + ":"
                     + child[IDs::name].toString());
    }
};
} // namespace

TEST (SharedHelpersTree, ClearTrackContentSetsRemovesItemsThenTheTrackAsOneUndoableSequence)
{
    const juce::Identifier contentTrackTypes[] = { IDs::audioTrackNode,    IDs::noteTrackNode,
                                                   IDs::timecodeTrackNode, IDs::triggerTrackNode,
                                                   IDs::clickTrackNode,    IDs::videoTrackNode,
                                                   IDs::cameraTrackNode };

    // Every type gets its own UndoManager and tree, so the canUndo check at the end sees only this
    // round's steps.
    for (const auto& type : contentTrackTypes)
    {
        SCOPED_TRACE (type.toString());
        juce::UndoManager undoManager;
        juce::ValueTree tracks (IDs::regularTracksNode);
        auto track = makeContentTrack (type, 2);
        tracks.appendChild (track, nullptr);
        // A deep copy, as the original is about to be emptied and is compared with this after
        // undo.
        const auto before = tracks.createCopy();

        RemovalRecorder recorder;
        tracks.addListener (&recorder);
        undoManager.beginNewTransaction();
        clearTrackContentSets (track, &undoManager);
        tracks.removeListener (&recorder);

        // Each item leaves on its own, last first, before the track goes.
        const juce::StringArray expected { "contentSet>noteNode:item 1", "contentSet>noteNode:item 0",
                                           "contentSet>noteNode:item 1", "contentSet>noteNode:item 0",
                                           "regularTracksNode>" + type.toString() + ":" };
        // Two sets of two items give four removals, and the track follows as the fifth. The
        // contentSet nodes do not appear, because they stay inside the removed track.
        EXPECT_EQ (recorder.removed, expected);
        EXPECT_EQ (tracks.getNumChildren(), 0);

        // The track handle stays valid after its removal from the parent, as trees are reference
        // counted, so the emptied sets can still be examined.
        for (auto set : track.getChildWithName (IDs::contentSets))
            EXPECT_EQ (set.getNumChildren(), 0);

        ASSERT_TRUE (undoManager.undo());
        EXPECT_TRUE (tracks.isEquivalentTo (before));
        // With nothing left to undo, the single undo above covered every removal in one
        // transaction.
        EXPECT_FALSE (undoManager.canUndo());
    }
}

// The group holds a track on each side of an inner group that stays. A loop that lost its place
// while removing children would leave one of those tracks behind.
TEST (SharedHelpersTree, ClearTrackContentSetsEmptiesGroupsRecursivelyAndKeepsThem)
{
    juce::UndoManager undoManager;
    juce::ValueTree tracks (IDs::regularTracksNode);
    juce::ValueTree group (IDs::groupTrackNode);
    juce::ValueTree innerGroup (IDs::groupTrackNode);

    group.appendChild (makeContentTrack (IDs::noteTrackNode, 1), nullptr);
    innerGroup.appendChild (makeContentTrack (IDs::triggerTrackNode, 3), nullptr);
    group.appendChild (innerGroup, nullptr);
    group.appendChild (makeContentTrack (IDs::timecodeTrackNode, 2), nullptr);
    tracks.appendChild (group, nullptr);
    tracks.appendChild (makeContentTrack (IDs::audioTrackNode, 1), nullptr);
    const auto before = tracks.createCopy();

    undoManager.beginNewTransaction();
    clearTrackContentSets (group, &undoManager);

    ASSERT_EQ (tracks.getNumChildren(), 2);
    // Comparing trees with == asks whether both handles mean the same node, so this shows that the
    // group was kept and not replaced by a copy.
    EXPECT_EQ (tracks.getChild (0), group);
    ASSERT_EQ (group.getNumChildren(), 1);
    EXPECT_EQ (group.getChild (0), innerGroup);
    EXPECT_EQ (innerGroup.getNumChildren(), 0);
    // The track beside the group lies outside the cleared node and must not change.
    EXPECT_TRUE (tracks.getChild (1).isEquivalentTo (before.getChild (1)));

    ASSERT_TRUE (undoManager.undo());
    EXPECT_TRUE (tracks.isEquivalentTo (before));
}

TEST (SharedHelpersTree, ClearTrackContentSetsLeavesOtherNodesAlone)
{
    // makeContentTrack gives these nodes the same filled contentSets as a real content track, so
    // only the type can be the reason they are left alone.
    for (const auto& type : { IDs::regionTrackNode, IDs::tempoTrackNode, IDs::contentSet })
    {
        SCOPED_TRACE (type.toString());
        juce::UndoManager undoManager;
        juce::ValueTree parent (IDs::specialTracksNode);
        auto node = makeContentTrack (type, 2);
        parent.appendChild (node, nullptr);
        const auto before = parent.createCopy();

        clearTrackContentSets (node, &undoManager);

        EXPECT_TRUE (parent.isEquivalentTo (before));
        // Not even an empty step may be recorded, or the user would have an undo that does
        // nothing.
        EXPECT_FALSE (undoManager.canUndo());
    }
}

namespace
{
// strlen leaves out the terminating zero, so "ab" makes a block of two bytes.
juce::var blockOf (const char* bytes) { return juce::var (juce::MemoryBlock (bytes, std::strlen (bytes))); }

/** The value as text, blocks by their bytes: compared without JUCE's own comparison,
    which is what meets two empty blocks with memcmp on null pointers. */
juce::String describeTreeValue (const juce::var& value)
{
    // The wrapper keeps an empty block, written "block[]", apart from an empty text. An empty
    // block has no data to read, so its text is supplied directly.
    if (const auto* block = value.getBinaryData())
        return "block[" + juce::String (block->isEmpty() ? "" : block->toString()) + "]";

    if (const auto* array = value.getArray())
    {
        // Elements are described by the same function, so blocks inside arrays are also compared
        // by their bytes: an empty block and 1 give "(block[],1)".
        juce::StringArray elements;
        for (const auto& element : *array)
            elements.add (describeTreeValue (element));
        return "(" + elements.joinIntoString (",") + ")";
    }

    // Void would otherwise turn into an empty string and look the same as an empty text.
    return value.isVoid() ? "void" : value.toString();
}

// Only whether any change was reported matters to the test below, since replacing a value may take
// more than one notification.
struct PropertyChangeCounter final : juce::ValueTree::Listener
{
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override { ++changes; }
    int changes = 0;
};
} // namespace

TEST (SharedHelpersTree, SetTreePropertyChangesWhatDiffersAndLeavesEqualEmptyBlocksAlone)
{
    const juce::var emptyBlock { juce::MemoryBlock() };
    const juce::Identifier name ("data");

    // `index`: where the property is afterwards, among "first" and "last".
    struct Case { const char* what; juce::var before, after; bool changes; int index; };
    // The property starts between "first" and "last", at index 1. A value changed in place stays
    // there; one that is removed and set again ends up last, at index 2, as happens with the
    // arrays that differ after an empty block. A property that did not exist before is also added
    // at the end.
    const Case cases[] {
        { "empty block over empty block", emptyBlock, emptyBlock, false, 1 },
        { "block over empty block", emptyBlock, blockOf ("ab"), true, 1 },
        { "empty block over block", blockOf ("ab"), emptyBlock, true, 1 },
        { "same bytes", blockOf ("ab"), blockOf ("ab"), false, 1 },
        { "text over empty block", emptyBlock, "ab", true, 1 },
        { "equal arrays holding empty blocks", juce::Array<juce::var> { emptyBlock, 1 }, juce::Array<juce::var> { emptyBlock, 1 }, false, 1 },
        { "arrays differing after an empty block", juce::Array<juce::var> { emptyBlock, 1 }, juce::Array<juce::var> { emptyBlock, 2 }, true, 2 },
        { "new property", juce::var(), emptyBlock, true, 2 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        juce::ValueTree node ("node");
        node.setProperty ("first", 1, nullptr);
        // A void value stands for a property that does not exist yet, so it is not set at all.
        if (! c.before.isVoid())
            node.setProperty (name, c.before, nullptr);
        node.setProperty ("last", 2, nullptr);

        juce::UndoManager undoManager;
        PropertyChangeCounter counter;
        // Attached after the setup, so only the call under test is counted.
        node.addListener (&counter);
        undoManager.beginNewTransaction();
        setTreeProperty (node, name, c.after, &undoManager);

        EXPECT_EQ (counter.changes > 0, c.changes);
        // A missing property reads as void, so the same comparison also serves the case that
        // starts without one.
        EXPECT_EQ (describeTreeValue (node[name]), describeTreeValue (c.after));
        EXPECT_EQ (node.getPropertyName (c.index), name);

        // One step of undo puts the old value back.
        undoManager.undo();
        // Also holds for a value that was removed and set again, as both steps belong to one
        // transaction. Where nothing changed, undo has nothing to do and the old value is still
        // there.
        EXPECT_EQ (describeTreeValue (node[name]), describeTreeValue (c.before));
        // The counter is destroyed before the node, so it must not stay attached.
        node.removeListener (&counter);
    }
}

TEST (SharedHelpersTree, CopyTreePropertiesAndChildrenReplacesWhatATargetHolds)
{
    const juce::var emptyBlock { juce::MemoryBlock() };
    juce::ValueTree target ("item");
    // Exists only in the target, so a copy that merely overwrote matching names would leave it
    // behind.
    target.setProperty ("gone", 1, nullptr);
    // Both sides hold an empty block under this name, which is the pair of values that JUCE's own
    // comparison must not be given.
    target.setProperty ("logo", emptyBlock, nullptr);
    target.setProperty ("name", "old", nullptr);
    target.appendChild (juce::ValueTree ("oldChild"), nullptr);

    juce::ValueTree source ("item");
    source.setProperty ("logo", emptyBlock, nullptr);
    source.setProperty ("name", "new", nullptr);
    juce::ValueTree child ("newChild");
    child.setProperty ("logo", emptyBlock, nullptr);
    source.appendChild (child, nullptr);

    copyTreePropertiesAndChildren (target, source, nullptr);

    // Two properties are left of the target's three, so "gone" was removed. "logo" is first, as it
    // is in the source.
    ASSERT_EQ (target.getNumProperties(), 2);
    EXPECT_EQ (target.getPropertyName (0), juce::Identifier ("logo"));
    EXPECT_EQ (describeTreeValue (target["logo"]), "block[]");
    EXPECT_EQ (target["name"].toString(), "new");
    ASSERT_EQ (target.getNumChildren(), 1);
    EXPECT_TRUE (target.getChild (0).hasType ("newChild"));
    // Also an identity check. A node can have only one parent, so the source keeps its child and
    // the target needs its own copy.
    EXPECT_NE (target.getChild (0), child) << "the children are copies";
    EXPECT_EQ (describeTreeValue (target.getChild (0)["logo"]), "block[]");
}
