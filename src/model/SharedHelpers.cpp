/*
 * Turns times, timecodes, versions, colours, addresses and OSC templates into text or back, and
 * edits ValueTree nodes. No state is kept between calls. Time, version and address parsing leans
 * on one integer reader that clamps instead of overflowing, and on a splitter that keeps empty
 * parts, so a part's position keeps its meaning. The tree functions change the node they are
 * given, since a ValueTree is a handle onto shared data, and those that take an undo manager pass
 * it on to their edits.
 */
#include "model/SharedHelpers.h"

#include "model/Identifiers.h"
#include "model/StoredNumbers.h"
#include "model/StrictUtf8.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

namespace
{
// Doubles converted to integers are first held within +-2^53, the range in which a
// double holds every integer exactly: every real time stays bit-identical, while a
// NaN or an absurd value can neither invoke undefined conversions nor overflow the
// integer arithmetic that follows (the drop-frame search in particular).
constexpr double integerLimit = 9007199254740992.0;

juce::int64 truncateToInt64 (double value) noexcept
{
    // A NaN needs its own test: it fails both comparisons inside jlimit and would reach the cast
    // unchanged.
    if (std::isnan (value))
        return 0;

    // The cast cuts toward zero, so -1.7 becomes -1; an infinity ends up on the nearer limit.
    return static_cast<juce::int64> (juce::jlimit (-integerLimit, integerLimit, value));
}

// Halves away from zero: adding the largest double below 0.5 (rather than 0.5) keeps
// 0.49999999999999994 itself from rounding up.
juce::int64 roundHalfAwayFromZero (double value) noexcept
{
    return truncateToInt64 (value >= 0.0 ? value + 0.49999999999999994
                                          : value - 0.49999999999999994);
}

} // namespace

// Skips leading whitespace, takes at most one sign and reads digits up to the first other
// character. " -12x" gives -12; a text with no digits there gives 0. Values outside the int range
// come back as the nearest int limit.
int leadingInteger (const juce::String& text) noexcept
{
    auto p = text.getCharPointer();

    while (juce::CharacterFunctions::isWhitespace (*p))
        ++p;

    bool negative = false;

    if (*p == '-' || *p == '+')
    {
        negative = (*p == '-');
        ++p;
    }

    juce::int64 magnitude = 0;

    for (; isAsciiDigit (*p); ++p)
    {
        magnitude = magnitude * 10 + (*p - '0');

        // Holding the magnitude at 2147483648, one above the largest int, keeps a long run of
        // digits from overflowing the 64-bit product and still lets "-2147483648" through exactly.
        // The final clamp brings the positive case down to 2147483647.
        if (magnitude > static_cast<juce::int64> (std::numeric_limits<int>::max()) + 1)
            magnitude = static_cast<juce::int64> (std::numeric_limits<int>::max()) + 1;
    }

    const auto value = negative ? -magnitude : magnitude;
    return static_cast<int> (juce::jlimit (static_cast<juce::int64> (std::numeric_limits<int>::min()),
                                           static_cast<juce::int64> (std::numeric_limits<int>::max()),
                                           value));
}

namespace
{
// Splits on any of the separators, keeping empty parts; an empty text has no parts.
juce::StringArray splitKeepingEmpty (const juce::String& text, const char* separators)
{
    juce::StringArray parts;
    parts.addTokens (text, separators, "");
    return parts;
}

/** The last `count` decimal digits of a value that is not negative. */
template <int count>
char* writeDigits (char* out, juce::int64 value) noexcept
{
    // Filled from the right, so leading zeros appear by themselves: 7 with two digits gives "07".
    // Higher digits are lost, so a caller must pass a value that fits the count.
    for (int i = count - 1; i >= 0; --i, value /= 10)
        out[i] = static_cast<char> ('0' + value % 10);

    return out + count;
}

// printf's "%0<width>lld" without its cost: the exporters format every item's times.
char* writeZeroPadded (char* out, juce::int64 value, int width) noexcept
{
    if (value >= 0 && value < 100 && width == 2)
        return writeDigits<2> (out, value);

    char digits[24];
    // Subtracting in unsigned arithmetic gives the right magnitude even for the smallest 64-bit
    // value, whose signed negation would overflow.
    const auto magnitude = value < 0 ? 0 - static_cast<unsigned long long> (value) : static_cast<unsigned long long> (value);
    const auto end = std::to_chars (digits, digits + sizeof (digits), magnitude).ptr;
    const int length = static_cast<int> (end - digits);

    if (value < 0)
        *out++ = '-';

    // The sign counts toward the width, so -5 at width 3 gives "-05". A number longer than the
    // width is written in full: 123 at width 2 stays "123".
    const auto zeros = static_cast<size_t> (std::max (0, width - length - (value < 0 ? 1 : 0)));
    std::memset (out, '0', zeros);
    std::memcpy (out + zeros, digits, static_cast<size_t> (length));
    return out + zeros + static_cast<size_t> (length);
}

// Widths stay small: the text has room for 20 digits, a sign and 24 zeros.
juce::String zeroPadded (juce::int64 value, int width)
{
    char text[48];
    return juce::String (text, static_cast<size_t> (writeZeroPadded (text, value, juce::jmin (width, 24)) - text));
}

juce::String twoDigits (juce::int64 value)
{
    return zeroPadded (value, 2);
}

bool isContentTrackType (const juce::Identifier& type)
{
    // clearTrackContentSets relies on this list: a node of a type not named here, and not a group,
    // is left where it is.
    return type == IDs::audioTrackNode || type == IDs::noteTrackNode
        || type == IDs::timecodeTrackNode || type == IDs::triggerTrackNode
        || type == IDs::clickTrackNode || type == IDs::videoTrackNode
        || type == IDs::cameraTrackNode;
}
} // namespace

//==============================================================================
char* writeFormattedTime (char* out, double seconds, bool forceHours) noexcept
{
    // Rounding happens once, before the time is split into fields, so a carry reaches the higher
    // ones: 59.9996 s becomes 60000 ms and reads "01:00.000", not "60.000".
    const auto totalMs = roundHalfAwayFromZero (seconds * 1000.0);

    // Below a million million milliseconds (31 years) whole milliseconds give exactly
    // the fields of the general form below, without its floating-point steps.
    if (totalMs >= 0 && totalMs < 1000000000000)
    {
        const auto s = totalMs / 1000;

        // Hours show from 3600 s on, minutes from 60 s on, and forceHours brings in both. So 5 s
        // gives "05.000", 75.5 s gives "01:15.500" and 3661 s gives "01:01:01.000".
        if (s >= 3600 || forceHours)
        {
            out = writeZeroPadded (out, s / 3600, 2);
            *out++ = ':';
        }

        if (s >= 60 || forceHours)
        {
            out = writeDigits<2> (out, s % 3600 / 60);
            *out++ = ':';
        }

        out = writeDigits<2> (out, s % 60);
        *out++ = '.';
        // The result points just past the last character and no terminating zero is written, so
        // callers take the length from the pointer difference.
        return writeDigits<3> (out, totalMs % 1000);
    }

    // Negative times and very large ones come this way. Fields may carry a sign here, which
    // writeDigits cannot write, hence the general writer throughout.
    const double x = static_cast<double> (totalMs) / 1000.0;
    const auto s = truncateToInt64 (x);
    const auto ms = roundHalfAwayFromZero ((x - std::floor (x)) * 1000.0);

    if (s >= 3600 || forceHours)
    {
        out = writeZeroPadded (out, s / 3600, 2);
        *out++ = ':';
    }

    if (s >= 60 || forceHours)
    {
        out = writeZeroPadded (out, s % 3600 / 60, 2);
        *out++ = ':';
    }

    out = writeZeroPadded (out, s % 60, 2);
    *out++ = '.';
    return writeZeroPadded (out, ms, 3);
}

void appendFormattedTime (std::string& out, double seconds, bool forceHours)
{
    char text[maxFormattedTimeLength];
    out.append (text, static_cast<size_t> (writeFormattedTime (text, seconds, forceHours) - text));
}

juce::String formatTime (double seconds, bool forceHours)
{
    std::string text;
    appendFormattedTime (text, seconds, forceHours);
    return juce::String (text);
}

double parseTimeText (const juce::String& text)
{
    // A result of -1 marks a rejected text. It cannot be mistaken for a time, because the allowed
    // characters include no minus sign and an accepted text gives zero or more.
    if (text.isEmpty() || ! text.containsOnly ("0123456789:."))
        return -1.0;

    const auto parts = splitKeepingEmpty (text, ":");

    if (parts.size() < 1 || parts.size() > 3)
        return -1.0;

    const bool hasFraction = text.containsChar ('.');
    static constexpr double weights[] = { 3600.0, 60.0, 1.0 };
    // Lines the parts up with the right end of the weights. "1:30.5" has two parts, so it starts
    // at weight 60 and gives 1 * 60 + 30.5 = 90.5.
    const int firstWeight = 3 - parts.size();
    double total = 0.0;

    for (int i = 0; i < parts.size(); ++i)
    {
        const bool isLast = (i == parts.size() - 1);
        // Only the last part can hold a fraction; an earlier one is read up to its dot. Empty
        // parts count as 0, and no part is limited to 59, so "90:00" gives 5400.
        const double value = (isLast && hasFraction) ? parts[i].getDoubleValue()
                                                     : static_cast<double> (leadingInteger (parts[i]));
        total += value * weights[firstWeight + i];
    }

    return total;
}

juce::String formatTimecode (double seconds, FpsType fpsType, bool withFrames)
{
    const int f = framesPerSecond (fpsType);
    juce::int64 label = 0;

    // Drop-frame labels skip numbers, so the time is first turned into a count of real frames and
    // then into the label for that frame. The other types can compute the label directly.
    if (isDropFrame (fpsType))
    {
        // The labels repeat every 24 hours and the text shows hours modulo 24, so a
        // later day is brought back into the first one.
        auto n = truncateToInt64 (std::floor (seconds * 1000.0 * 0.001 * 29.970029970029973));
        if (n >= dropFrameRealFramesPerDay)
            n %= dropFrameRealFramesPerDay;

        label = labelAtOrAfterRealFrame (fpsType, n);
    }
    else
    {
        // The added millisecond keeps a time that lies exactly on a frame boundary
        // from landing one frame short through binary rounding.
        const auto ms = static_cast<double> (roundHalfAwayFromZero (seconds * 1000.0));
        // With f at 25, 0.04 s is 40 ms, and (40 + 1) * 0.001 * 25 = 1.025 gives label 1.
        label = truncateToInt64 (std::floor ((ms * 0.001 * 1000.0 + 1.0) * 0.001 * static_cast<double> (f)));
    }

    const auto time = timecodeOfLabel (label, f);
    auto result = twoDigits (time.hours) + ":" + twoDigits (time.minutes) + ":" + twoDigits (time.seconds);

    if (withFrames)
        result << ":" << twoDigits (time.frames);

    return result;
}

// Reads from the right, with colons and dots as equal separators. The last part is the fraction of
// a second, so a lone number counts as frames and not as seconds. Parts further left than the
// hours are ignored.
double parseTimecodeText (const juce::String& text, FpsType fpsType)
{
    const int f = framesPerSecond (fpsType);
    const auto parts = splitKeepingEmpty (text, ":.");
    const int count = parts.size();

    if (count == 0)
        return 0.0;

    const auto& last = parts[count - 1];
    float fraction = 0.0f;

    // The length decides the unit: exactly three characters mean milliseconds, anything else means
    // frames, held within 0 to f - 1. "00:00:01.500" gives 1.5, and "00:00:01:12" with f at 25
    // gives 1 + 12 / 25 = 1.48.
    if (last.length() == 3)
        fraction = static_cast<float> (leadingInteger (last)) * 0.001f;
    else
        fraction = static_cast<float> (juce::jlimit (0, f - 1, leadingInteger (last))) / static_cast<float> (f);

    // Offset 0 is the last part. A part that does not exist reads as 0 and one above its limit is
    // lowered to it, so 75 seconds count as 59.
    auto partFromEnd = [&] (int offset, int maxValue)
    {
        const int index = count - 1 - offset;
        return index >= 0 ? juce::jlimit (0, maxValue, leadingInteger (parts[index])) : 0;
    };

    const int secs = partFromEnd (1, 59);
    const int minutes = partFromEnd (2, 59);
    const int hours = partFromEnd (3, 23);

    return static_cast<double> (secs + hours * 3600 + minutes * 60) + static_cast<double> (fraction);
}

juce::String formatDuration (double seconds, bool compact)
{
    if (seconds <= 0.0)
        return "0s";

    // For 3661.5 s this gives t = 3661500, h = 1, rest = 61500, m = 1 and ms = 1500, which reads
    // "1h 1m 1.5s" when not compact. Note that ms holds the seconds as well.
    const auto t = roundHalfAwayFromZero (seconds * 1000.0);
    const auto h = t / 3600000;
    const auto rest = t % 3600000;
    const auto m = rest / 60000;
    const auto ms = rest - m * 60000;
    const juce::String separator (compact ? "" : " ");

    juce::String result;

    // Hours bring the minutes along even when they are zero, so 3605 s reads "1h 0m 5s". Without
    // hours, zero minutes are left out.
    if (h > 0)
        result << juce::String (h) << "h" << separator << juce::String (m) << "m";
    else if (rest >= 60000)
        result << juce::String (m) << "m";

    if (result.isNotEmpty())
        result << separator;

    if (ms % 1000 == 0)
        return result + juce::String (ms / 1000) + "s";

    // Three decimals carry each millisecond, and the trailing zeros are then cut: 1500 gives
    // "1.500" and then "1.5".
    auto secondsText = juce::String (static_cast<double> (ms) / 1000.0, 3)
                           .trimCharactersAtEnd ("0")
                           .trimCharactersAtEnd (".");
    return result + secondsText + "s";
}

// Handles one unit per call, adding to total and changing text in place. For "1h30m" with unit "h"
// and factor 3600 it adds 1 * 3600. The first occurrence counts, even inside a longer unit: "m" is
// also found in "5ms".
void addDurationToken (juce::String& text, double& total, const juce::String& unit, double factor)
{
    const int unitIndex = text.indexOf (unit);

    if (unitIndex < 0)
        return;

    int start = unitIndex;

    // Walks back over the number in front of the unit. Any other character ends the walk, so a
    // unit with no number directly before it adds 0.
    while (start > 0 && (isAsciiDigit (text[start - 1]) || text[start - 1] == '.'))
        --start;

    const auto number = text.substring (start, unitIndex);
    total += number.getDoubleValue() * factor;
    text = text.replaceFirstOccurrenceOf (number + unit, "");
}

juce::String twoDigitText (int value)
{
    // Keeps large values from widening the text: from 100 on it falls back to "00".
    if (value >= 100)
        return "00";

    if (value >= 10)
        return juce::String (value);

    return "0" + juce::String (value);
}

//==============================================================================
double parseClampedNumber (const juce::String& text, int maxDecimals, double min, double max)
{
    // Collects the characters that can form a number, skips the others and clamps the result. With
    // two decimals allowed, "a1b2.345" keeps "12.34": the letters are skipped and reading stops at
    // the second decimal.
    juce::String output;
    bool inDecimals = false;
    int decimalCount = 0;

    auto p = text.getCharPointer();

    if (! p.isEmpty())
    {
        const auto first = p.getAndAdvance();

        if (isAsciiDigit (first))
            output << juce::String::charToString (first);
        else if (first == '.')
        {
            output << "0.";
            inDecimals = true;
        }
        else if (first == '-')
            output << "-";
    }

    while (! p.isEmpty())
    {
        const auto c = p.getAndAdvance();

        if (isAsciiDigit (c))
        {
            output << juce::String::charToString (c);

            if (inDecimals && ++decimalCount >= maxDecimals)
                break;
        }
        else if (c == '.')
        {
            // Later dots are skipped while the digits after them still count, so "1.2.3" reads as
            // 1.23.
            if (! inDecimals)
            {
                output << ".";
                inDecimals = true;
            }
        }
        else if (c == '-' && output.isEmpty())
        {
            output << "-";
        }
    }

    if (output.endsWithChar ('.'))
        output = output.dropLastCharacters (1);

    // A text that leaves nothing, or only a minus, reads as 0 here and is then clamped like any
    // other value, so the result can be min or max.
    const double value = output.getDoubleValue();

    if (value < min)
        return min;

    if (value > max)
        return max;

    return value;
}

double nearestValue (const std::vector<double>& sortedValues, double x)
{
    // In an empty vector begin equals end, and the test below would read through it.
    if (sortedValues.empty())
        throw std::runtime_error ("Vector is empty.");

    // Finds the first value not below x, which needs the values in ascending order. The nearest
    // value is then this one or the one just before it.
    const auto it = std::lower_bound (sortedValues.begin(), sortedValues.end(), x);

    if (it == sortedValues.begin())
        return *it;

    if (it == sortedValues.end())
        return sortedValues.back();

    if (*it == x)
        return *it;

    const double below = *(it - 1);
    // A tie goes to the upper value: for 1 and 3 with x = 2 both distances are 1 and the result is
    // 3.
    return (x - below) < (*it - x) ? below : *it;
}

//==============================================================================
juce::String colourToHtml (const juce::String& colourText)
{
    // Expects eight hex digits with alpha first, and drops the alpha: "ff3296ff" gives "#3296ff".
    // Anything of seven characters or fewer gives white.
    if (colourText.length() > 7)
        return "#" + colourText.substring (2, 8);

    return "#ffffff";
}

juce::String colourToRgbText (const juce::String& colourText)
{
    // The alpha byte is ignored: "ff3296ff" gives "50,150,255".
    const auto value = static_cast<juce::uint32> (colourText.getHexValue32());
    return juce::String ((value >> 16) & 0xff) + "," + juce::String ((value >> 8) & 0xff) + ","
         + juce::String (value & 0xff);
}

juce::Colour contrastingTextColour (juce::uint32 argb)
{
    const float r = static_cast<float> ((argb >> 16) & 0xff) / 255.0f;
    const float g = static_cast<float> ((argb >> 8) & 0xff) / 255.0f;
    const float b = static_cast<float> (argb & 0xff) / 255.0f;
    // The weights add up to 1, so brightness runs from 0 to 1, with green counting most. Pure
    // green gives about 0.83 and gets black text, pure blue about 0.26 and gets white. Alpha plays
    // no part.
    const float brightness = std::sqrt (0.241f * r * r + 0.691f * g * g + 0.068f * b * b);

    return brightness < 0.5f ? juce::Colour (0xffffffff) : juce::Colour (0xff000000);
}

juce::String randomColourHex()
{
    juce::Random random;
    random.setSeedRandomly();

    const auto red = static_cast<juce::uint32> (random.nextInt (255));
    const auto green = static_cast<juce::uint32> (random.nextInt (255));
    const auto blue = static_cast<juce::uint32> (random.nextInt (255));

    // Each channel stays below 256, so the sum cannot carry into the next one. The full alpha also
    // keeps the text at eight digits, the form colourToHtml expects.
    return juce::String::toHexString (0xff000000u + red * 65536u + green * 256u + blue);
}

//==============================================================================
int compareVersions (const juce::String& a, const juce::String& b)
{
    // Gives 1 when a is older, -1 when a is newer, 0 when they are equal and 2 when the part
    // counts differ, so "1.2" against "1.2.0" gives 2. It is therefore no ordering to sort by.
    // Parts compare as numbers, which makes "1.9.0" older than "1.10.0".
    const auto partsA = splitKeepingEmpty (a, ".");
    const auto partsB = splitKeepingEmpty (b, ".");

    if (partsA.size() != partsB.size())
        return 2;

    for (int i = 0; i < partsA.size(); ++i)
    {
        const int valueA = leadingInteger (partsA[i]);
        const int valueB = leadingInteger (partsB[i]);

        if (valueA < valueB)
            return 1;

        if (valueA > valueB)
            return -1;
    }

    return 0;
}

bool isValidIPv4Address (const juce::String& text)
{
    const auto parts = splitKeepingEmpty (text.trim(), ".");

    if (parts.size() != 4)
        return false;

    for (const auto& part : parts)
    {
        if (part.isEmpty() || part.length() > 3 || ! part.containsOnly ("0123456789"))
            return false;

        // Some address parsers read a leading zero as octal, taking "010" for 8, so such parts are
        // refused; a single "0" passes.
        if (part.length() > 1 && part[0] == '0')
            return false;

        if (part.getIntValue() > 255)
            return false;
    }

    return true;
}

juce::IPAddress parseIPv4Address (const juce::String& text)
{
    // Does not validate: each part keeps only its low byte, so 256 becomes 0. Callers that must
    // reject bad text need isValidIPv4Address first, as isLocalIPv4Address does.
    const auto parts = splitKeepingEmpty (text, ".");

    // StringArray's [] gives an empty text past the end, so missing parts read as 0.
    auto byte = [&] (int index) { return static_cast<juce::uint8> (leadingInteger (parts[index]) & 0xff); };
    return juce::IPAddress (byte (0), byte (1), byte (2), byte (3));
}

bool isLocalIPv4Address (const juce::String& text)
{
    if (! isValidIPv4Address (text))
        return false;

    const auto wanted = parseIPv4Address (text.trim());

    // Every 127/8 address is local on Linux; the interface list names only 127.0.0.1.
    if (wanted.address[0] == 127)
        return true;

    // The interfaces are asked for on each call, so a changed network shows up at once. The false
    // leaves out IPv6 addresses.
    for (const auto& local : juce::IPAddress::getAllAddresses (false))
        if (local == wanted)
            return true;

    return false;
}

juce::String timestampText()
{
    // Local time, largest unit first, so the texts sort by time within one clock setting. Two
    // calls within the same second give the same text.
    return juce::Time::getCurrentTime().formatted ("%Y%m%d_%H%M%S");
}

juce::String sanitizeUtf8 (const juce::String& text)
{
    // The pointer leads into the string's own storage, so it must not outlive text.
    const auto* bytes = text.toRawUTF8();
    const auto length = std::strlen (bytes);

    if (StrictUtf8::isWellFormed (bytes, length))
        return text;

    return StrictUtf8::toStringReplacingBadBytes (bytes, length);
}

juce::OSCMessage parseOscMessageTemplate (const juce::String& rawText)
{
    // The template is an address followed by pairs of type and value. "/cue/go, i, 5" gives the
    // address "/cue/go" and the integer 5. Values cannot contain a comma, since it separates the
    // parts.
    const auto parts = splitKeepingEmpty (sanitizeUtf8 (rawText), ",");

    if (parts.isEmpty() || ! parts[0].trimStart().startsWithChar ('/'))
        return juce::OSCMessage (juce::OSCAddressPattern ("/"));

    // OSC addresses cannot contain spaces, so inner ones become underscores after the outer ones
    // are trimmed.
    const auto address = parts[0].trim().replace (" ", "_");

    try
    {
        juce::OSCMessage message { juce::OSCAddressPattern (address) };

        // Steps over whole pairs: a last type without a value is dropped, and a pair with an
        // unknown type adds nothing. String values are not trimmed, so a blank after the comma is
        // sent too.
        for (int i = 1; i + 1 < parts.size(); i += 2)
        {
            const auto type = parts[i].trim();
            const auto& value = parts[i + 1];

            if (type == "i")
                message.addInt32 (leadingInteger (value));
            else if (type == "f")
            {
                // A double beyond the float range has no float value: it is sent as an infinity.
                const auto number = readLeadingDouble (value);
                // Casting a double beyond the float range is undefined in C++, so both ends are
                // tested first. A NaN fails both tests and is cast as a NaN.
                constexpr auto largest = (double) std::numeric_limits<float>::max();
                message.addFloat32 (number > largest    ? std::numeric_limits<float>::infinity()
                                    : number < -largest ? -std::numeric_limits<float>::infinity()
                                                        : static_cast<float> (number));
            }
            else if (type == "s")
                message.addString (value);
        }

        return message;
    }
    catch (const juce::OSCFormatError&)
    {
        // An address OSC cannot carry ('#', a tab, non-ASCII): same as no address.
        return juce::OSCMessage (juce::OSCAddressPattern ("/"));
    }
}

//==============================================================================
void renewGuids (juce::ValueTree node)
{
    // Nodes without a guid get none. The change cannot be undone, and other properties that refer
    // to an old guid are not adjusted.
    if (node.hasProperty (IDs::guid))
        node.setProperty (IDs::guid, juce::Uuid().toString(), nullptr);

    for (auto child : node)
        renewGuids (child);
}

juce::String guidOf (const juce::ValueTree& node)
{
    // A node without the property gives an empty text.
    return node.getProperty (IDs::guid).toString();
}

namespace
{
bool holdsEmptyBlock (const juce::var& value)
{
    // An empty block may have a null data pointer, which memcmp must not be given even for zero
    // bytes. Arrays are searched to any depth, as a block may sit inside nested ones.
    if (const auto* block = value.getBinaryData())
        return block->isEmpty();

    if (const auto* array = value.getArray())
        return std::any_of (array->begin(), array->end(), holdsEmptyBlock);

    return false;
}

/** var's own comparison, except that two blocks are compared by size first and their
    bytes only when there are some. Only a block and a block reach memcmp in JUCE. */
bool sameTreeValue (const juce::var& a, const juce::var& b)
{
    const auto* blockA = a.getBinaryData();
    const auto* blockB = b.getBinaryData();

    if (blockA != nullptr && blockB != nullptr)
        return blockA->getSize() == blockB->getSize()
            && (blockA->isEmpty() || std::memcmp (blockA->getData(), blockB->getData(), blockA->getSize()) == 0);

    const auto* arrayA = a.getArray();
    const auto* arrayB = b.getArray();

    // Sizes are compared first because std::equal reads as many elements from the second array as
    // the first one has. Calling itself for the elements gives nested blocks the same care.
    if (arrayA != nullptr && arrayB != nullptr)
        return arrayA->size() == arrayB->size() && std::equal (arrayA->begin(), arrayA->end(), arrayB->begin(), sameTreeValue);

    return a == b;
}
} // namespace

void setTreeProperty (juce::ValueTree node, const juce::Identifier& name, const juce::var& value,
                      juce::UndoManager* undoManager)
{
    const auto* old = node.getPropertyPointer (name);

    // The detour is needed only when the old and the new value both hold an empty block. Otherwise
    // setProperty compares the two itself and leaves an equal value alone.
    if (old != nullptr && old->hasSameTypeAs (value) && holdsEmptyBlock (*old) && holdsEmptyBlock (value))
    {
        if (sameTreeValue (*old, value))
            return; // JUCE would leave it too

        // Removed and added again, so nothing compares the two: neither step compares
        // values, nor does undoing them, and an undo manager never merges them into
        // one change whose undo would. The property moves to the end of the node.
        node.removeProperty (name, undoManager);
    }

    node.setProperty (name, value, undoManager);
}

void copyTreeProperties (juce::ValueTree target, const juce::ValueTree& source, juce::UndoManager* undoManager)
{
    // Counts down because removing a property shifts the ones after it.
    for (auto i = target.getNumProperties(); --i >= 0;)
        if (const auto name = target.getPropertyName (i); ! source.hasProperty (name))
            target.removeProperty (name, undoManager);

    for (int i = 0; i < source.getNumProperties(); ++i)
    {
        const auto name = source.getPropertyName (i);
        setTreeProperty (target, name, source[name], undoManager);
    }
}

void copyTreePropertiesAndChildren (juce::ValueTree target, const juce::ValueTree& source, juce::UndoManager* undoManager)
{
    // This compares the nodes themselves, not their contents. Without it, clearing the target's
    // children would also empty the source before they were copied.
    if (target == source)
        return;

    copyTreeProperties (target, source, undoManager);
    target.removeAllChildren (undoManager);

    // Copies are added because a node can have only one parent, and the source must keep its own
    // children.
    for (const auto& child : source)
        target.appendChild (child.createCopy(), undoManager);
}

juce::ValueTree getOrAppendChild (juce::ValueTree parent, const juce::Identifier& type)
{
    auto child = parent.getChildWithName (type);

    // An invalid parent gives an invalid child, which the caller must be ready for. A new child is
    // added without undo.
    if (! child.isValid() && parent.isValid())
    {
        child = juce::ValueTree (type);
        parent.appendChild (child, nullptr);
    }

    return child;
}

void clearTrackContentSets (juce::ValueTree track, juce::UndoManager* undoManager)
{
    if (track.hasType (IDs::groupTrackNode))
    {
        // A call may take the track out of this group, so counting down keeps the remaining
        // indices right. The group node itself stays.
        for (int i = track.getNumChildren(); --i >= 0;)
            clearTrackContentSets (track.getChild (i), undoManager);

        return;
    }

    if (! isContentTrackType (track.getType()))
        return;

    const auto contentSets = track.getChildWithName (IDs::contentSets);

    // Without a contentSets child this is an invalid tree and the loop does nothing.
    for (auto contentSet : contentSets)
    {
        if (! contentSet.hasType (IDs::contentSet))
            continue;

        for (int i = contentSet.getNumChildren(); --i >= 0;)
            contentSet.removeChild (i, undoManager);
    }

    auto parent = track.getParent();

    // The track goes after its items, so an undo puts the track back before them. A track without
    // a parent is only emptied.
    if (parent.isValid())
        parent.removeChild (track, undoManager);
}
