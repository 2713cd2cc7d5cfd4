#include "sync/TransportDisplayText.h"

#include "model/FpsType.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace TransportDisplayText;

namespace
{
juce::String timecodeText (const TimecodeColumns& c)
{
    return c.hours + ":" + c.minutes + ":" + c.seconds + ":" + c.frames;
}

juce::String clockText (const TimecodeColumns& c)
{
    return c.hours + ":" + c.minutes + ":" + c.seconds + "." + c.millis;
}

constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();
} // namespace

//==============================================================================
TEST (TransportDisplayText, ProjectTimecodeAtEachRate)
{
    struct Case { double seconds; int fpsIndex; const char* shown; };
    const Case cases[] = {
        { 3661.5, 1, "01:01:01:12" },     // n = floor((3661500 + 1) × 0.025) = 91537
        { 60.0, 2, "00:00:59:28" },       // 1798 real frames: no label skipped yet
        { 61.0, 2, "00:01:01:00" },       // 1828 real frames → label 1830
        { 600.0, 2, "00:10:00:00" },      // the tenth minute keeps its frame 00
        { 1.5, 0, "00:00:01:12" },
        { 0.999, 3, "00:00:01:00" },      // the added millisecond reaches the boundary
        { 0.998, 3, "00:00:00:29" },
        { 0.04, 1, "00:00:00:01" },       // an exact frame boundary is not one short
        { 1.5, 7, "00:00:01:15" },        // an unknown index counts at 30
        { 1.5, -1, "00:00:01:15" },
        { 90000.0, 1, "01:00:00:00" },    // hours wrap at 24
        { 86400.0 * 1000 + 3661.5, 1, "01:01:01:12" },
        { -0.001, 1, "00:00:00:00" },
        { -1.0e300, 2, "00:00:00:00" },
        { notANumber, 1, "00:00:00:00" },
        { infinity, 2, "00:00:00:00" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (timecodeText (projectTimecodeColumns (c.seconds, c.fpsIndex)), c.shown) << c.seconds << " @ " << c.fpsIndex;

    // Huge finite positions still give columns within range at every rate.
    for (int fps = 0; fps < 4; ++fps)
        for (double huge : { 1.0e15, 1.0e300, std::numeric_limits<double>::max() })
        {
            const auto c = projectTimecodeColumns (huge, fps);
            EXPECT_LT (c.hours.getIntValue(), 24);
            EXPECT_LT (c.frames.getIntValue(), 30);
        }
}

TEST (TransportDisplayText, DropFrameLabelsAgreeWithTheFrameHelpersOverALongRun)
{
    // Every 7 ms over the first 25 hours (the day wraps), plus both sides of every
    // minute boundary: the display's own search gives the label the frame helpers give
    // for the same real frame, and never a skipped one.
    const auto check = [] (double t)
    {
        const auto realFrames = static_cast<std::int64_t> (std::floor ((t + 0.0001) * 29.970029970029973));
        const auto label = labelAtOrAfterRealFrame (FpsTypes::fps2997DropFrame, realFrames % dropFrameRealFramesPerDay);
        ASSERT_FALSE (isSkippedDropFrameLabel (label));
        const auto f = timecodeOfLabel (label, 30);
        const auto c = projectTimecodeColumns (t, FpsTypes::fps2997DropFrame);
        ASSERT_EQ (c.hours.getIntValue(), f.hours) << t;
        ASSERT_EQ (c.minutes.getIntValue(), f.minutes) << t;
        ASSERT_EQ (c.seconds.getIntValue(), f.seconds) << t;
        ASSERT_EQ (c.frames.getIntValue(), f.frames) << t;
    };

    for (std::int64_t ms = 0; ms < 25LL * 3600 * 1000; ms += 7919)
        check (static_cast<double> (ms) * 0.001);

    for (int minute = 1; minute < 24 * 60; ++minute)
        for (double d : { -0.05, -0.0334, 0.0, 0.0334, 0.05 })
            check (minute * 60.0 * 1.001 + d);
}

TEST (TransportDisplayText, ClockTime)
{
    struct Case { double seconds; const char* shown; };
    const Case cases[] = {
        { 3725.4567, "01:02:05.457" },
        { 90000.0, "01:00:00.000" },
        { 1.001, "00:00:01.001" },        // 1.001 × 1000 lies just below 1001
        { 4.004, "00:00:04.004" },
        { 0.0005, "00:00:00.001" },       // halves away from zero
        { 0.00049, "00:00:00.000" },
        { 59.9996, "00:01:00.000" },
        { -0.2, "00:00:00.000" },
        { notANumber, "00:00:00.000" },
        { -infinity, "00:00:00.000" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (clockText (clockTimeColumns (c.seconds)), c.shown) << c.seconds;

    EXPECT_LT (clockTimeColumns (1.0e300).hours.getIntValue(), 24);
}

TEST (TransportDisplayText, MusicalPositionColumns)
{
    struct Case { const char* text; BarBeatColumns columns; };
    const Case cases[] = {
        { "12.3.1.2", { "12", "3", "1", "2" } },
        { "5", { "5", "5", "5", "5" } },
        { "7.2", { "7", "7", "7", "2" } },
        { "1.2.3", { "1", "1", "2", "3" } },
        { "9.1.2.3.4", { "1", "2", "3", "4" } },
        { "-3.1.1.1", { "-3", "1", "1", "1" } },
        { "", { "", "", "", "" } },
    };

    for (const auto& c : cases)
        EXPECT_EQ (splitMusicalPosition (c.text), c.columns) << c.text;
}

TEST (TransportDisplayText, TempoIsRoundedInSinglePrecision)
{
    struct Case { double bpm; const char* shown; };
    const Case cases[] = {
        { 120.0, "120.0" }, { 119.96, "120.0" }, { 119.94, "119.9" },
        { 100.05, "100.1" },  // as a double 100.0499…, as a float 100.0500…
        { 99.95, "99.9" },    // as a double 99.9500…, as a float 99.9499…
        { 0.0, "0.0" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (tempoText (c.bpm), c.shown) << c.bpm;
}

TEST (TransportDisplayText, SpeedMovesOnlyBeyondHalfAPercent)
{
    struct Step { double rate; bool moved; const char* shown; };
    const Step steps[] = {
        { 1.0, false, "100%" },
        { 1.004, false, "100%" },
        { 0.985, true, "98%" },
        { 0.989, true, "98%" },   // 0.9 away from 98: redrawn, still the integer part
        { 0.984, false, "98%" },  // 0.4 away
        { 0.3, true, "50%" },     // clamped
        { 2.5, true, "200%" },
        { std::numeric_limits<double>::quiet_NaN(), false, "200%" },
        { 1.0, true, "100%" },
    };

    SpeedReading reading;
    EXPECT_EQ (reading.text(), "100%");

    for (const auto& s : steps)
    {
        EXPECT_EQ (reading.takeRate (s.rate), s.moved) << s.rate;
        EXPECT_EQ (reading.text(), s.shown) << s.rate;
    }
}

TEST (TransportDisplayText, ClipboardTimes)
{
    struct Case { const char* text; int fps; std::optional<double> seconds; };
    const Case cases[] = {
        { "01:02:03:04", 25, 3723.16 },
        { "1:02:03.5", 25, 3723.5 },
        { "02:03.250", 25, 123.25 },
        { "02:03", 25, std::nullopt },          // no fraction
        { "01:02:03", 25, std::nullopt },
        { "10:60:00:00", 25, std::nullopt },    // minutes 60
        { "10:00:60:00", 25, std::nullopt },
        { "01:02:03:123", 25, 3723.123 },       // three digits are a fraction
        { "00:00:00:99", 25, 3.96 },            // frames are not checked
        { "00:00:00:12", 24, 0.5 },
        { "::", 25, std::nullopt },             // three fields, no dot
        { ":::", 25, 0.0 },                     // empty fields count as 0
        { ":.5", 25, 0.5 },
        { "1:2:.", 25, 3720.0 },
        { "", 25, std::nullopt },
        { "5", 25, std::nullopt },
        { "1:2:3:4:5", 25, std::nullopt },
        { "-1:00:00:00", 25, std::nullopt },
        { "01:02:03:04\n", 25, std::nullopt },
        { " 01:02:03:04", 25, std::nullopt },
        { "01:02:03.5.5", 25, std::nullopt },
        { "a:b:c.d", 25, std::nullopt },
        { "2147483647:00:00:00", 25, 2147483647.0 * 3600 },
        // A field too long for an int is invalid rather than wrapping into a wild seek.
        { "2147483648:00:00:00", 25, std::nullopt },
        { "99999999999999999999999:00:00:00", 25, std::nullopt },
        { "00:0000000000000000000059:00:00", 25, 3540.0 },  // leading zeros are no overflow
        { "00:00:00.99999999999999999999999999", 25, 0.99999999999999999999 },
        { "00:00:00:0000000000000000000000000001", 25, 0.0 },
    };

    for (const auto& c : cases)
    {
        const auto parsed = parseClipboardTime (c.text, c.fps);
        ASSERT_EQ (parsed.has_value(), c.seconds.has_value()) << c.text;

        if (parsed)
        {
            EXPECT_NEAR (*parsed, *c.seconds, 1.0e-9) << c.text;
        }
    }

    // Pasted bytes that are no UTF-8 are read as bytes: invalid, never a crash.
    const char broken[] = "00:00:00:999999999999\xba" "9999:1";
    EXPECT_FALSE (parseClipboardTime (juce::String::fromUTF8 (broken, (int) sizeof (broken) - 1), 25).has_value());
    const char brokenFraction[] = "00:00:00.5\xc3";
    EXPECT_FALSE (parseClipboardTime (juce::String::fromUTF8 (brokenFraction, (int) sizeof (brokenFraction) - 1), 25).has_value());
}
