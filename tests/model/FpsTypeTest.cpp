/*
 * Checks frame-rate and timecode arithmetic in three groups: the rate as a project stores it, the
 * conversion between real frames and labels, and the ten bytes of an LTC frame. A real frame
 * counts pictures that pass, a label counts the timecodes shown, and the two part only at the
 * drop-frame rate. Tables hold the boundary values. A sweep over a whole day then ties the label
 * functions to each other, so a change to one of them has to keep the others in step.
 */
#include "model/FpsType.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace
{
// Gives the fields as the text the tables hold, two digits to a field, and also names the timecode
// in failure messages.
std::string text (const TimecodeFields& t)
{
    return juce::String::formatted ("%02d:%02d:%02d:%02d", t.hours, t.minutes, t.seconds, t.frames).toStdString();
}
} // namespace

TEST (FpsType, StoredValuesCountedFromOneConvertBothWays)
{
    // The stored value is a juce::var because the reader has to cope with ints, 64-bit ints,
    // doubles, text and nothing at all.
    struct Case { juce::var stored; FpsType expected; };
    // Stored numbers are one above the type: 1 reads as type 0 (24 fps) and 4 as type 3 (30 fps).
    // Values out of range go to the nearer end, so 0 gives fps24 and 7 gives fps30. The 64-bit
    // 4294967297 is 2^32 + 1 and would turn into 1 if cut to 32 bits first, so the range has to be
    // applied before narrowing.
    const Case cases[] = {
        { 1, FpsTypes::fps24 },
        { 2, FpsTypes::fps25 },
        { "3", FpsTypes::fps2997DropFrame }, // timecode tracks store the rate as text
        { 4.0, FpsTypes::fps30 },            // and numbers may come back as doubles
        { juce::var(), FpsTypes::fps24 },    // missing: the default "1"
        { 0, FpsTypes::fps24 },
        { 7, FpsTypes::fps30 },
        // Damaged values: out of the int range on either side, or not a number.
        { 1.0e300, FpsTypes::fps30 },
        { (juce::int64) 4294967297LL, FpsTypes::fps30 },
        { -1.0e300, FpsTypes::fps24 },
        { std::numeric_limits<double>::quiet_NaN(), FpsTypes::fps24 },
        { "99999999999999999999", FpsTypes::fps30 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (fpsTypeFromProperty (c.stored), c.expected) << c.stored.toString();

    // Writing and then reading must give the same type for the four rates, or a project would
    // change its rate by being saved.
    for (FpsType type = FpsTypes::fps24; type <= FpsTypes::fps30; ++type)
        EXPECT_EQ (fpsTypeFromProperty (fpsTypeToProperty (type)), type);

    // A type outside the four is stored as 4, the 30 fps value, on either side. Reading differs
    // here: a stored number that is too low becomes fps24.
    EXPECT_EQ (fpsTypeToProperty (9), 4);
    EXPECT_EQ (fpsTypeToProperty (-1), 4);
}

TEST (FpsType, OnlyStoredRatesOneToFourAreValid)
{
    // The strict reader answers with an empty optional where the lenient one above falls back to a
    // rate, so a caller can tell a stored rate from a guess.
    struct Case { juce::var stored; std::optional<FpsType> expected; };
    // Type conversion is still allowed: the text "2" and the double 3.0 count as valid. A missing
    // value, 0 and 5 are refused here, though the lenient reader gives a rate for the first two
    // and would do so for numbers above the range as well.
    const Case cases[] = {
        { 1, FpsTypes::fps24 },
        { "2", FpsTypes::fps25 },
        { 3.0, FpsTypes::fps2997DropFrame },
        { (juce::int64) 4, FpsTypes::fps30 },
        { juce::var(), std::nullopt },
        { 0, std::nullopt },
        { 5, std::nullopt },
        { -3, std::nullopt },
        { "abc", std::nullopt },
        { std::numeric_limits<double>::quiet_NaN(), std::nullopt },
        { 1.0e300, std::nullopt },
        { -1.0e300, std::nullopt },
        { (juce::int64) 4294967297LL, std::nullopt }, // 1 after wrapping round
    };

    for (const auto& c : cases)
        EXPECT_EQ (fpsTypeFromPropertyIfValid (c.stored), c.expected) << c.stored.toString();
}

TEST (FpsType, FrameRates)
{
    // The nominal rate is the whole number of labels in a second; the exact rate is the number of
    // real frames in a second.
    struct Case { FpsType type; int nominal; double exact; bool dropFrame; };
    // Drop-frame counts 30 labels to the second but runs at 30000/1001, about 29.97 frames. Types
    // outside the four, here 4 and -1, behave as plain 30 fps in all three functions.
    const Case cases[] = {
        { 0, 24, 24.0, false }, { 1, 25, 25.0, false }, { 2, 30, 29.970029970029973, true },
        { 3, 30, 30.0, false }, { 4, 30, 30.0, false }, { -1, 30, 30.0, false },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (framesPerSecond (c.type), c.nominal) << c.type;
        // Compared for exact equality, so the function must return the double nearest to
        // 30000/1001 and not a rounded 29.97.
        EXPECT_EQ (exactFramesPerSecond (c.type), c.exact) << c.type;
        EXPECT_EQ (isDropFrame (c.type), c.dropFrame) << c.type;
    }
}

//==============================================================================
// Labels against real frames at the minute, ten-minute and day boundaries.

TEST (FpsTypeLabels, BoundariesOfMinutesTenMinutesAndDays)
{
    // Each row ties one real frame to its label and to the text of that label.
    struct Case { FpsType type; std::int64_t realFrame; std::int64_t label; const char* timecode; };
    // Without drop-frame the label equals the real frame, and a day is the rate times 86400, so 24
    // fps wraps at 2073600. With drop-frame, ten minutes hold 18000 labels but 18000 - 9 * 2 =
    // 17982 real frames, and a day holds 144 * 17982 = 2589408.
    const Case cases[] = {
        { FpsTypes::fps24, 1439, 1439, "00:00:59:23" },
        { FpsTypes::fps24, 1440, 1440, "00:01:00:00" },
        { FpsTypes::fps24, 14399, 14399, "00:09:59:23" },
        { FpsTypes::fps24, 14400, 14400, "00:10:00:00" },
        { FpsTypes::fps24, 2073599, 2073599, "23:59:59:23" },
        { FpsTypes::fps24, 2073600, 2073600, "00:00:00:00" },

        { FpsTypes::fps25, 1499, 1499, "00:00:59:24" },
        { FpsTypes::fps25, 1500, 1500, "00:01:00:00" },
        { FpsTypes::fps25, 14999, 14999, "00:09:59:24" },
        { FpsTypes::fps25, 15000, 15000, "00:10:00:00" },
        { FpsTypes::fps25, 2159999, 2159999, "23:59:59:24" },
        { FpsTypes::fps25, 2160000, 2160000, "00:00:00:00" },

        { FpsTypes::fps30, 1799, 1799, "00:00:59:29" },
        { FpsTypes::fps30, 1800, 1800, "00:01:00:00" },
        { FpsTypes::fps30, 17999, 17999, "00:09:59:29" },
        { FpsTypes::fps30, 18000, 18000, "00:10:00:00" },
        { FpsTypes::fps30, 2591999, 2591999, "23:59:59:29" },
        { FpsTypes::fps30, 2592000, 2592000, "00:00:00:00" },

        // Drop-frame: labels 00 and 01 skipped at every minute but every tenth.
        { FpsTypes::fps2997DropFrame, 0, 0, "00:00:00:00" },
        { FpsTypes::fps2997DropFrame, 1799, 1799, "00:00:59:29" },
        { FpsTypes::fps2997DropFrame, 1800, 1802, "00:01:00:02" },
        { FpsTypes::fps2997DropFrame, 1801, 1803, "00:01:00:03" },
        { FpsTypes::fps2997DropFrame, 3597, 3599, "00:01:59:29" },
        { FpsTypes::fps2997DropFrame, 3598, 3602, "00:02:00:02" },
        { FpsTypes::fps2997DropFrame, 17981, 17999, "00:09:59:29" },
        { FpsTypes::fps2997DropFrame, 17982, 18000, "00:10:00:00" },
        { FpsTypes::fps2997DropFrame, 17983, 18001, "00:10:00:01" },
        { FpsTypes::fps2997DropFrame, 19781, 19799, "00:10:59:29" },
        { FpsTypes::fps2997DropFrame, 19782, 19802, "00:11:00:02" },
        { FpsTypes::fps2997DropFrame, 107891, 107999, "00:59:59:29" },
        { FpsTypes::fps2997DropFrame, 107892, 108000, "01:00:00:00" },
        { FpsTypes::fps2997DropFrame, 2589407, 2591999, "23:59:59:29" },
        { FpsTypes::fps2997DropFrame, 2589408, 2592000, "00:00:00:00" },
        { FpsTypes::fps2997DropFrame, 2589408 + 1800, 2592000 + 1802, "00:01:00:02" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "rate " << c.type << ", real frame " << c.realFrame);
        // Labels are split into fields with the nominal rate, 30 for drop-frame too: the skipping
        // is already in the label, so timecodeOfLabel needs no rate type.
        const auto rate = framesPerSecond (c.type);
        const auto fields = timecodeOfLabel (c.label, rate);

        EXPECT_EQ (labelAtOrAfterRealFrame (c.type, c.realFrame), c.label);
        EXPECT_EQ (realFrameOfLabel (c.type, c.label), c.realFrame);
        // The text wraps at midnight while the label runs on: label 2592000 at 30 fps reads
        // 00:00:00:00.
        EXPECT_EQ (text (fields), c.timecode);
        // The fields name the label within its day.
        EXPECT_EQ (labelOfTimecode (fields, rate), c.label % (rate * 86400LL));

        // Stepping on from the label of the previous real frame must land on this one. For
        // drop-frame real frame 1800 the previous label is 1799, and nextLabel jumps from there to
        // 1802. Frame 0 is left out as its predecessor would be negative.
        if (c.realFrame > 0)
        {
            EXPECT_EQ (nextLabel (c.type, labelAtOrAfterRealFrame (c.type, c.realFrame - 1)), c.label);
        }
    }
}

TEST (FpsTypeLabels, SkippedDropFrameLabels)
{
    const auto df = FpsTypes::fps2997DropFrame;

    // Unlike the rows above, these start from the label, because a skipped label has no real frame
    // of its own that would lead to it.
    struct Case { std::int64_t label; bool skipped; std::int64_t realFrame; std::int64_t next; };
    // Label 1800 is 00:01:00:00 and skipped, so it takes the real frame of label 1798, which is
    // 1798. Label 18000 is 00:10:00:00, a tenth minute, and stands. Label 19800 is 00:11:00:00,
    // skipped again: it counts as 19798, real frame 19780. From a skipped label the next one is
    // the first that exists, 1802 or 19802.
    const Case cases[] = {
        { 1799, false, 1799, 1802 },
        { 1800, true, 1798, 1802 }, // a skipped label counts as the one two before it
        { 1801, true, 1799, 1802 },
        { 1802, false, 1800, 1803 },
        { 17999, false, 17981, 18000 },
        { 18000, false, 17982, 18001 },
        { 18001, false, 17983, 18002 },
        { 19800, true, 19780, 19802 },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (isSkippedDropFrameLabel (c.label), c.skipped) << c.label;
        EXPECT_EQ (realFrameOfLabel (df, c.label), c.realFrame) << c.label;
        EXPECT_EQ (nextLabel (df, c.label), c.next) << c.label;
    }

    // Without drop-frame nothing is skipped.
    EXPECT_EQ (nextLabel (FpsTypes::fps30, 1799), 1800);
    // Label 1800 is a real one at 30 fps, although it is skipped at the drop-frame rate with the
    // same nominal 30.
    EXPECT_EQ (realFrameOfLabel (FpsTypes::fps30, 1800), 1800);
    EXPECT_EQ (labelAtOrAfterRealFrame (FpsTypes::fps25, 1800), 1800);
}

TEST (FpsTypeLabels, NegativeCountsStayWhereTheSearchStarts)
{
    struct Case { std::int64_t realFrame; std::int64_t label; };
    // Below zero the label runs ahead of the frame in the same measure as above it: -1800 gives
    // -1802, two further out, and -18000 gives -18018, eighteen further out.
    const Case cases[] = { { -1, -1 }, { -1799, -1799 }, { -1800, -1802 }, { -18000, -18018 } };

    for (const auto& c : cases)
    {
        const auto label = labelAtOrAfterRealFrame (FpsTypes::fps2997DropFrame, c.realFrame);
        EXPECT_EQ (label, c.label) << c.realFrame;
        // Only the lower bound is asked for here: the label found may not stand for a real frame
        // before the one requested.
        EXPECT_GE (realFrameOfLabel (FpsTypes::fps2997DropFrame, label), c.realFrame);
    }

    // A negative label is not wrapped into the day before; the minus sign stays in the frames
    // field.
    EXPECT_EQ (timecodeOfLabel (-1, 30), (TimecodeFields { 0, 0, 0, -1 }));
}

// Every frame of a day and into the next at each rate: the labels run on with
// nextLabel, each one is the first label of its real frame, never a skipped one, and
// its fields name it.
TEST (FpsTypeLabels, EveryFrameOfADayAtEachRate)
{
    for (FpsType type = FpsTypes::fps24; type <= FpsTypes::fps30; ++type)
    {
        const auto rate = framesPerSecond (type);
        const std::int64_t labelsPerDay = rate * 86400LL;
        // The sweep is measured in real frames, and a drop-frame day has 2592 fewer of them than
        // it has labels.
        const auto realFramesPerDay = isDropFrame (type) ? dropFrameRealFramesPerDay : labelsPerDay;
        std::int64_t label = 0, failures = 0, firstFailure = -1;

        // The extra 20000 frames reach past midnight and past the first ten-minute block of 17982
        // in the new day. At the drop-frame rate the loop therefore ends at label 2592000 + 20020.
        const auto end = realFramesPerDay + 20000;

        // The label moves by nextLabel alone, while the conversions inside start afresh from the
        // real frame, so a slip in either shows as a difference.
        for (std::int64_t real = 0; real < end; ++real, label = nextLabel (type, label))
        {
            const auto fields = timecodeOfLabel (label, rate);
            // The last condition restates the drop-frame rule on the fields: in second 0, frames 0
            // and 1 may appear only when the minute divides by ten.
            const auto ok = labelAtOrAfterRealFrame (type, real) == label
                         && realFrameOfLabel (type, label) == real
                         && ! (isDropFrame (type) && isSkippedDropFrameLabel (label))
                         && labelOfTimecode (fields, rate) == label % labelsPerDay
                         && fields.frames >= 0 && fields.frames < rate
                         && (! isDropFrame (type) || fields.seconds != 0 || fields.frames >= 2 || fields.minutes % 10 == 0);

            // Failures are counted and the first one is kept, since an expectation on each of some
            // two million frames could flood the log. The postfix increment makes the comparison
            // true for the first failure only.
            if (! ok && failures++ == 0)
                firstFailure = real;
        }

        EXPECT_EQ (failures, 0) << "rate " << type << ", first at real frame " << firstFailure;
        // The second day counts on as the first.
        EXPECT_EQ (label, labelsPerDay + labelAtOrAfterRealFrame (type, 20000)) << "rate " << type;
    }
}

//==============================================================================
// The LTC frame layout.

TEST (FpsTypeLtc, FrameBytesOfATimecode)
{
    struct Case { TimecodeFields time; bool dropFrame; LtcFrameBytes bytes; };
    // Units and tens of a field sit in the low bits of successive bytes, from frames up to hours,
    // so 12:34:56:17 gives 7, 1, 6, 5, 4, 3, 2, 1. In the first row byte 1 is 0x06: frame tens 2
    // plus the flag's 4.
    const Case cases[] = {
        // Each digit least significant bit first; the drop-frame flag is bit 2 of byte 1.
        { { 23, 59, 59, 29 }, true, { 0x09, 0x06, 0x09, 0x05, 0x09, 0x05, 0x03, 0x02, 0xfc, 0xbf } },
        { { 0, 0, 0, 0 }, false, { 0, 0, 0, 0, 0, 0, 0, 0, 0xfc, 0xbf } },
        { { 12, 34, 56, 17 }, false, { 0x07, 0x01, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 0xfc, 0xbf } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (text (c.time));
        const auto bytes = makeLtcFrame (c.time, c.dropFrame);
        EXPECT_EQ (bytes, c.bytes);
        EXPECT_TRUE (hasLtcSyncWord (bytes));
        EXPECT_EQ (readLtcDigits (bytes).fields(), c.time);
        EXPECT_EQ (readLtcDropFrameFlag (bytes), c.dropFrame);
    }

    // Each field through every value it takes, the others holding values of their own.
    for (int value = 0; value < 60; ++value)
    {
        // The counter is folded into the shorter ranges, so 45 tests hour 21 and frame 15. The
        // drop-frame flag alternates with the counter, which shows that it does not leak into the
        // frame tens beside it.
        const TimecodeFields times[] = { { value % 24, 17, 42, 13 }, { 9, value, 42, 13 },
                                         { 9, 17, value, 13 }, { 9, 17, 42, value % 30 } };

        for (const auto& time : times)
            EXPECT_EQ (readLtcDigits (makeLtcFrame (time, value % 2 == 0)).fields(), time) << text (time);
    }

    // The sync word as it goes out, bit 64 first.
    const auto bytes = makeLtcFrame ({}, false);
    // Bits leave each byte lowest first: 0xfc gives 00111111 and 0xbf gives 11111101.
    std::string sync;

    for (int bit = 64; bit < 80; ++bit)
        sync += ltcFrameBit (bytes, bit) ? '1' : '0';

    EXPECT_EQ (sync, "0011111111111101");
}

TEST (FpsTypeLtc, DigitsOfAReceivedFrameAreTakenAsTheyCome)
{
    // Every BCD field at its widest: nibbles of 15 and tens of 3 or 7.
    LtcFrameBytes bytes {};
    // With all bits set, the flag and other bits that share a byte with a digit must be masked
    // off, or the digits below would come out larger.
    bytes.fill (0xff);
    const auto digits = readLtcDigits (bytes);

    // Digits are neither checked nor clamped: hours of 3 tens and 15 units come to 45, minutes of
    // 7 tens and 15 units to 85. A caller has to judge the range itself.
    EXPECT_EQ (digits, (LtcDigits { 3, 15, 7, 15, 7, 15, 3, 15 }));
    EXPECT_EQ (digits.fields(), (TimecodeFields { 45, 85, 85, 45 }));
    EXPECT_TRUE (readLtcDropFrameFlag (bytes));
    EXPECT_FALSE (hasLtcSyncWord (bytes));
}

TEST (FpsTypeLtc, PolarityBitMakesTheZerosEven)
{
    struct Case { FpsType type; int bit; };
    // The polarity bit sits at 59 for 25 fps and at 27 for the other three rates.
    const Case cases[] = { { FpsTypes::fps24, 27 }, { FpsTypes::fps25, 59 }, { FpsTypes::fps2997DropFrame, 27 }, { FpsTypes::fps30, 27 } };

    for (const auto& c : cases)
    {
        EXPECT_EQ (ltcPolarityBit (c.type), c.bit);

        for (const TimecodeFields time : { TimecodeFields { 0, 0, 0, 0 }, TimecodeFields { 0, 0, 0, 1 }, TimecodeFields { 23, 59, 59, 23 } })
        {
            // The frame is built with the polarity bit clear, which the last comparison of this
            // loop relies on.
            const auto plain = makeLtcFrame (time, isDropFrame (c.type));
            auto bytes = plain;
            setLtcPolarityBit (bytes, c.type);

            // Zeros are counted over all 80 bits, sync word included. Timecode 00:00:00:00 without
            // the flag has 13 ones, all in the sync word, and so 67 zeros; the bit has to be set
            // to bring them to 66. With frame 1 there are 66 already and it stays clear.
            int zeros = 0;
            for (int k = 0; k < 80; ++k)
                zeros += ltcFrameBit (bytes, k) ? 0 : 1;

            EXPECT_EQ (zeros % 2, 0) << text (time);

            // Only the polarity bit may have changed.
            setLtcFrameBit (bytes, c.bit, false);
            EXPECT_EQ (bytes, plain) << text (time);
        }
    }
}
