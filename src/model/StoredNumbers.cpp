#include "model/StoredNumbers.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace
{
// Blanks, an optional sign, then a digit or a '.' followed by a digit: the texts that
// String::getDoubleValue reads a number from rather than giving 0 for want of one.
bool startsWithNumber (const juce::String& text) noexcept
{
    auto p = text.getCharPointer();

    while (juce::CharacterFunctions::isWhitespace (*p))
        ++p;

    if (*p == '-' || *p == '+')
        ++p;

    if (*p == '.')
        ++p;

    return isAsciiDigit (*p);
}

bool isBlank (char c) noexcept
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Whether a number that std::from_chars found out of range lies above the double
// range rather than below it: the power of ten of its first significant digit,
// plus its exponent (read saturated), is positive.
bool isBeyondLargest (const char* p, const char* end) noexcept
{
    constexpr juce::int64 exponentLimit = 1000000000;
    juce::int64 integerDigits = 0, zerosAfterPoint = 0;
    bool significant = false;

    for (; p < end && isAsciiDigit (*p); ++p)
        if (significant || *p != '0')
        {
            significant = true;
            ++integerDigits;
        }

    if (p < end && *p == '.')
        for (++p; p < end && isAsciiDigit (*p); ++p)
            if (! significant)
            {
                if (*p == '0')
                    ++zerosAfterPoint;
                else
                    significant = true;
            }

    auto power = integerDigits > 0 ? integerDigits - 1 : -(zerosAfterPoint + 1);

    if (p < end && (*p == 'e' || *p == 'E'))
    {
        ++p;
        const bool negative = p < end && *p == '-';

        if (p < end && (*p == '-' || *p == '+'))
            ++p;

        juce::int64 exponent = 0;

        for (; p < end && isAsciiDigit (*p); ++p)
            exponent = std::min (exponentLimit, exponent * 10 + (*p - '0'));

        power += negative ? -exponent : exponent;
    }

    return power > 0;
}
} // namespace

double readLeadingDouble (const juce::String& text) noexcept
{
    const char* p = text.toRawUTF8();
    const char* const end = p + std::strlen (p);

    while (p < end && isBlank (*p))
        ++p;

    bool negative = false;

    if (p < end && (*p == '-' || *p == '+'))
        negative = *p++ == '-';

    // from_chars takes no sign of its own; a second one ("--1") is no number.
    if (p < end && (*p == '-' || *p == '+'))
        return 0.0;

    double value = 0.0;
    const auto [used, error] = std::from_chars (p, end, value, std::chars_format::general);

    if (error == std::errc::invalid_argument)
        return 0.0;

    if (error == std::errc::result_out_of_range)
        value = isBeyondLargest (p, used) ? std::numeric_limits<double>::infinity() : 0.0;

    return negative ? -value : value;
}

int truncateToIntRange (double value, int nanValue, int minValue, int maxValue) noexcept
{
    if (std::isnan (value))
        return nanValue;

    // Every int is exact as a double, so the limited value converts without loss and
    // truncating after limiting gives the same as limiting after truncating.
    return static_cast<int> (juce::jlimit (static_cast<double> (minValue), static_cast<double> (maxValue), value));
}

int clampToIntRange (juce::int64 value) noexcept
{
    return static_cast<int> (juce::jlimit (static_cast<juce::int64> (INT_MIN), static_cast<juce::int64> (INT_MAX), value));
}

int readStoredInt (const juce::var& value, int defaultValue, int minValue, int maxValue)
{
    if (value.isInt() || value.isBool())
        return juce::jlimit (minValue, maxValue, static_cast<int> (value));

    if (value.isInt64())
        return static_cast<int> (juce::jlimit (static_cast<juce::int64> (minValue), static_cast<juce::int64> (maxValue),
                                               static_cast<juce::int64> (value)));

    if (value.isDouble())
        return truncateToIntRange (static_cast<double> (value), defaultValue, minValue, maxValue);

    if (value.isString())
    {
        const auto text = value.toString();

        if (startsWithNumber (text))
            return truncateToIntRange (readLeadingDouble (text), defaultValue, minValue, maxValue);
    }

    return defaultValue;
}
