#include "model/StoredNumbers.h"

#include <cmath>

namespace
{
bool isAsciiDigit (juce::juce_wchar c) noexcept
{
    return c >= '0' && c <= '9';
}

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
} // namespace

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
            return truncateToIntRange (text.getDoubleValue(), defaultValue, minValue, maxValue);
    }

    return defaultValue;
}
