#pragma once

#include <juce_core/juce_core.h>

#include <climits>

//==============================================================================
/*
    Reading numbers that come from a project file.

    A number in a project tree may be stored as an int, an int64, a double, a bool or
    a text, whatever the schema says, and a damaged or hostile file may hold any value
    there: NaN, an infinity, 1e300, a text that is no number. A plain cast of the
    juce::var to int (JUCE's own conversion is one) is undefined for a double outside
    the int range, so every stored value that becomes an integer goes through
    readStoredInt, which limits it to the range its reader can work with.

    Stateless; any thread.
*/

/** Positions and lengths in ticks read from a project are held within
    -maxStoredTick..maxStoredTick: about 93 hours at 200 bpm, far beyond any show,
    and small enough that the sum of three of them cannot overflow an int.
*/
inline constexpr int maxStoredTick = 1 << 29;
static_assert (3LL * maxStoredTick <= INT_MAX);

/** A stored number as an int within minValue..maxValue.

    - int, int64, bool (1 or 0) and double: limited to the range; a double is
      truncated toward zero, as the cast it replaces did, and ±infinity gives the
      nearer end of the range.
    - text: the number it starts with (blanks first allowed, as "12", " -3", "2.5"),
      read as a double.
    - NaN, a missing value and anything else (text that does not start with a
      number, arrays, objects, binary data): defaultValue, which is not limited.

    Inside the range, and for texts of whole numbers, the result equals what
    `(int) value` gives.
*/
int readStoredInt (const juce::var& value, int defaultValue,
                   int minValue = INT_MIN, int maxValue = INT_MAX);

/** A stored position or length in ticks, held within ±maxStoredTick (0 when unreadable). */
inline int readStoredTicks (const juce::var& value)
{
    return readStoredInt (value, 0, -maxStoredTick, maxStoredTick);
}

/** Whether the character is one of the ASCII digits 0-9 (and no other script's). */
inline bool isAsciiDigit (juce::juce_wchar c) noexcept
{
    return c >= '0' && c <= '9';
}

/** A double as an int within minValue..maxValue, truncated toward zero; NaN gives
    nanValue. For positions computed from stored numbers (a part's bars times its bar
    length, say) that may lie beyond the int range.
*/
int truncateToIntRange (double value, int nanValue,
                        int minValue = INT_MIN, int maxValue = INT_MAX) noexcept;

/** A 64-bit result (the sum of two ints, say) held within the int range. */
int clampToIntRange (juce::int64 value) noexcept;

/** The number a text starts with, read as String::getDoubleValue reads it (blanks,
    an optional sign, digits with an optional fraction and exponent, or "inf" or
    "nan"), 0 when it starts with none. Read with std::from_chars, so an exponent of
    any length is read as written (JUCE's reader wraps a long one around the int
    range): a magnitude beyond the double range gives an infinity of its sign, one
    below its smallest value a zero. */
double readLeadingDouble (const juce::String& text) noexcept;
