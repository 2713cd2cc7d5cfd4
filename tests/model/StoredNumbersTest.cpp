/*
 * Runs tables of stored values, computed numbers and text through four number helpers and compares
 * each result with the expected one. Integer reads must truncate toward zero, limit what lies
 * outside the range to its nearest end, and give the caller's default where there is no number to
 * read. The text reader has no default: it gives 0 for text without a leading number and infinity
 * for one too large. Each test stands alone and shares only the constants below.
 */
#include "model/StoredNumbers.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();
constexpr auto int64Max = std::numeric_limits<juce::int64>::max();
constexpr auto int64Min = std::numeric_limits<juce::int64>::min();
} // namespace

// The default -7 lies inside the range but is neither an end of it nor the expected value of a
// numeric row, so a result of -7 can only mean that nothing could be read. Out-of-range numbers
// must not fall back to it: 1001 gives 1000, while "abc" gives -7.
TEST (StoredNumbers, ReadsEveryKindOfStoredValueWithinTheRange)
{
    struct Case { juce::var stored; int expected; };

    // Default -7, range -1000..1000.
    const Case limited[] = {
        { 12, 12 },
        { -1000, -1000 },
        { 1001, 1000 },
        { 2.9, 2 },                     // truncated toward zero, as the cast was
        { -2.9, -2 },
        { 1.0e300, 1000 },
        { -1.0e300, -1000 },
        { infinity, 1000 },
        { -infinity, -1000 },
        { notANumber, -7 },
        { (juce::int64) 999, 999 },
        { int64Max, 1000 },
        { int64Min, -1000 },
        { true, 1 },
        { false, 0 },
        { "123", 123 },
        { " -45", -45 },
        { "7.8", 7 },
        { ".5", 0 },
        { "99999999999999999999", 1000 },
        { "1e4294967297", 1000 },       // an exponent past the int range is not wrapped round to 1
        { "-1e4294967297", -1000 },
        { "abc", -7 },
        { "", -7 },
        { "-", -7 },
        { juce::var(), -7 },            // missing
        { juce::var (juce::Array<juce::var> { 1, 2 }), -7 },
        { juce::var (juce::MemoryBlock (4, true)), -7 },
    };

    // The stored value's own text labels a failure, as the rows have no names.
    for (const auto& c : limited)
        EXPECT_EQ (readStoredInt (c.stored, -7, -1000, 1000), c.expected) << c.stored.toString();

    // The full int range.
    const Case full[] = {
        { std::numeric_limits<int>::max(), std::numeric_limits<int>::max() },
        { std::numeric_limits<int>::min(), std::numeric_limits<int>::min() },
        { 2147483647.9, std::numeric_limits<int>::max() },
        { -2147483648.9, std::numeric_limits<int>::min() },
        { 1.0e20, std::numeric_limits<int>::max() },
        { -infinity, std::numeric_limits<int>::min() },
        { int64Max, std::numeric_limits<int>::max() },
        { int64Min, std::numeric_limits<int>::min() },
        { (juce::int64) 4294967297LL, std::numeric_limits<int>::max() }, // not wrapped round to 1
        { "-99999999999", std::numeric_limits<int>::min() },
        { notANumber, 0 },
    };

    // No range is passed here, so the helper's own limits apply, and the rows show them to be
    // those of int. Only the NaN row reaches the default, 0.
    for (const auto& c : full)
        EXPECT_EQ (readStoredInt (c.stored, 0), c.expected) << c.stored.toString();
}

TEST (StoredNumbers, LimitsComputedPositions)
{
    // The second argument is the result for NaN alone; infinities and huge values go to the nearer
    // end of the range.
    EXPECT_EQ (truncateToIntRange (1.0e300, -1), std::numeric_limits<int>::max());
    EXPECT_EQ (truncateToIntRange (-infinity, -1), std::numeric_limits<int>::min());
    EXPECT_EQ (truncateToIntRange (notANumber, -1), -1);
    EXPECT_EQ (truncateToIntRange (-3.7, -1), -3);
    EXPECT_EQ (truncateToIntRange (300.0, -1, 0, 255), 255);

    // The cast comes before the addition, so the sum is made in 64 bits. In plain int, adding 1 to
    // the maximum would overflow before the helper was called.
    EXPECT_EQ (clampToIntRange ((juce::int64) std::numeric_limits<int>::max() + 1), std::numeric_limits<int>::max());
    EXPECT_EQ (clampToIntRange ((juce::int64) std::numeric_limits<int>::min() - 1), std::numeric_limits<int>::min());
    EXPECT_EQ (clampToIntRange (-5), -5);
}

// JUCE's reader wraps a long exponent around the int range ("1e4294967297" read as
// 10, "1e-4294967297" as 0.1); these are read as written.
TEST (StoredNumbers, ReadLeadingDoubleTakesExponentsOfAnyLength)
{
    struct Case { const char* text; double expected; };
    const Case cases[] = {
        { "1e4294967297", infinity },
        { "-1e4294967297", -infinity },
        { "1e-4294967297", 0.0 },
        { "5e99999999999999999999999", infinity },
        { "1e400", infinity },
        { "1e-400", 0.0 },
        { "0.00001e309", 1.0e304 },
        { "0e99999", 0.0 },
        { "0.01e311", infinity },       // out of range through the exponent alone
        { "0.0001e-320", 0.0 },
        { "  +2.5e1x", 25.0 },
        { "\t-.5", -0.5 },
        { "1e", 1.0 },
        { "7.", 7.0 },
        { "inf", infinity },
        { "--1", 0.0 },
        { "abc", 0.0 },
        { "", 0.0 },
        { "-", 0.0 },
    };

    // The comparison is exact, without a tolerance: "0.00001e309" must give the very double
    // 1.0e304, though 1e309 alone is beyond the range of double. Infinity compares equal to
    // itself, so those rows work too, but a zero passes with either sign.
    for (const auto& c : cases)
        EXPECT_EQ (readLeadingDouble (c.text), c.expected) << "'" << c.text << "'";
}
