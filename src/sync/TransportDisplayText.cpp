#include "sync/TransportDisplayText.h"

#include "model/FpsType.h"

#include <cmath>
#include <limits>
#include <string_view>
#include <vector>

namespace TransportDisplayText
{
namespace
{
juce::String digits (std::int64_t value, int width)
{
    return juce::String (value).paddedLeft ('0', width);
}

// A whole number held in a double, brought within one period of the display (the
// texts repeat after it) so that it converts to an integer exactly: fmod of whole
// numbers is exact, so every time a double can tell apart shows unchanged. A count
// that overflowed to infinity (a time near the largest double) reads as 0.
std::int64_t wrapWhole (double whole, std::int64_t period)
{
    if (! std::isfinite (whole))
        return 0;

    return static_cast<std::int64_t> (std::fmod (whole, static_cast<double> (period)));
}

TimecodeColumns columnsOfLabel (std::int64_t label, int fps)
{
    const auto fields = timecodeOfLabel (label, fps);
    TimecodeColumns columns;
    columns.hours = digits (fields.hours, 2);
    columns.minutes = digits (fields.minutes, 2);
    columns.seconds = digits (fields.seconds, 2);
    columns.frames = digits (fields.frames, 2);
    return columns;
}

bool isDigitsOnly (std::string_view text)
{
    for (auto c : text)
        if (c < '0' || c > '9')
            return false;

    return true;
}

// The value of a field of digits (empty reads 0); nothing when it does not fit an int.
std::optional<std::int64_t> fieldValue (std::string_view field)
{
    std::int64_t value = 0;

    for (auto c : field)
    {
        value = value * 10 + (c - '0');

        if (value > std::numeric_limits<int>::max())
            return std::nullopt;
    }

    return value;
}

// "0." followed by the digits (ASCII digits only), as a number in [0, 1]; digits
// beyond the 40th cannot change a double.
double decimalFraction (std::string_view fractionDigits)
{
    const auto kept = fractionDigits.substr (0, 40);
    return ("0." + juce::String (kept.data(), kept.size())).getDoubleValue();
}
} // namespace

int displayFramesPerSecond (int fpsIndex) noexcept
{
    return framesPerSecond (fpsIndex);
}

TimecodeColumns projectTimecodeColumns (double seconds, int fpsIndex)
{
    if (! std::isfinite (seconds) || seconds < 0.0)
        return {};

    const int fps = displayFramesPerSecond (fpsIndex);

    if (isDropFrame (fpsIndex))
    {
        // Real frames elapsed; the labels repeat after a day of them.
        const auto realFrames = wrapWhole (std::floor ((seconds + 0.0001) * 1000.0 * 0.001 * 29.970029970029973),
                                           dropFrameRealFramesPerDay);
        auto label = realFrames + 2 * (realFrames / 1800 - realFrames / 18000);

        while (label - 2 * (label / 1800 - label / 18000) < realFrames)
            ++label;

        return columnsOfLabel (label, fps);
    }

    // The added millisecond keeps a time on a frame boundary from landing one frame short.
    const auto label = wrapWhole (std::floor ((seconds * 1000.0 + 1.0) * 0.001 * fps), std::int64_t { 86400 } * fps);
    return columnsOfLabel (label, fps);
}

TimecodeColumns clockTimeColumns (double seconds)
{
    if (! std::isfinite (seconds) || seconds < 0.0)
        return {};

    // Whole milliseconds, halves away from zero; taken as an integer so that a time
    // such as 1.001 s keeps its last millisecond (1.001 × 1000 falls just below 1001).
    const auto wholeMs = std::floor (seconds * 1000.0 + 0.5);
    const auto ms = wrapWhole (wholeMs, std::int64_t { 86400000 });
    const auto wholeSeconds = ms / 1000;

    TimecodeColumns columns;
    columns.millis = digits (ms % 1000, 3);
    columns.seconds = digits (wholeSeconds % 60, 2);
    columns.minutes = digits (wholeSeconds / 60 % 60, 2);
    columns.hours = digits (wholeSeconds / 3600 % 24, 2);
    return columns;
}

BarBeatColumns splitMusicalPosition (const juce::String& text)
{
    auto rest = text;

    // The part after the last dot (all of it without one); the rest keeps what lies
    // before that dot, or stays whole.
    const auto takeLast = [&rest]
    {
        const auto dot = rest.lastIndexOfChar ('.');

        if (dot < 0)
            return rest;

        auto last = rest.substring (dot + 1);
        rest = rest.substring (0, dot);
        return last;
    };

    BarBeatColumns columns;
    columns.div2 = takeLast();
    columns.div1 = takeLast();
    columns.beat = takeLast();
    columns.bar = takeLast();
    return columns;
}

juce::String tempoText (double bpm)
{
    return juce::String::formatted ("%.1f", static_cast<double> (static_cast<float> (bpm)));
}

bool SpeedReading::takeRate (double rate) noexcept
{
    const auto percent = static_cast<float> (rate) * 100.0f;

    // A rate that is no number leaves the reading as it is.
    if (std::isnan (percent))
        return false;

    speedPercent = juce::jlimit (50.0f, 200.0f, percent);

    if (std::abs (speedPercent - static_cast<float> (shownPercent)) <= 0.5f)
        return false;

    shownPercent = static_cast<int> (speedPercent);
    return true;
}

std::optional<double> parseClipboardTime (const juce::String& text, int framesPerSecond)
{
    // Read as bytes: pasted text may hold anything, invalid UTF-8 included, and every
    // accepted character is an ASCII digit, ':' or '.'.
    const std::string_view bytes (text.toRawUTF8(), text.getNumBytesAsUTF8());

    if (bytes.empty())
        return std::nullopt;

    std::vector<std::string_view> fields;

    for (std::size_t start = 0;;)
    {
        const auto colon = bytes.find (':', start);
        fields.push_back (bytes.substr (start, colon == std::string_view::npos ? std::string_view::npos : colon - start));

        if (colon == std::string_view::npos || fields.size() > 4)
            break;

        start = colon + 1;
    }

    if (fields.size() < 2 || fields.size() > 4)
        return std::nullopt;

    if (fields.size() == 2)
        fields.insert (fields.begin(), std::string_view ("0"));

    const auto fps = static_cast<double> (framesPerSecond);
    std::string_view secondsField;
    double fraction = 0.0;

    if (fields.size() == 4)
    {
        for (const auto& field : fields)
            if (! isDigitsOnly (field))
                return std::nullopt;

        secondsField = fields[2];

        if (fields[3].size() < 3)
            fraction = static_cast<double> (*fieldValue (fields[3])) / fps;
        else
            fraction = decimalFraction (fields[3]);
    }
    else
    {
        const auto dot = fields[2].find ('.');

        if (dot == std::string_view::npos)
            return std::nullopt;

        secondsField = fields[2].substr (0, dot);
        const auto fractionDigits = fields[2].substr (dot + 1);

        if (! isDigitsOnly (fields[0]) || ! isDigitsOnly (fields[1]) || ! isDigitsOnly (secondsField)
            || ! isDigitsOnly (fractionDigits))
            return std::nullopt;

        fraction = decimalFraction (fractionDigits);
    }

    const auto hours = fieldValue (fields[0]);
    const auto minutes = fieldValue (fields[1]);
    const auto secs = fieldValue (secondsField);

    if (! hours || ! minutes || ! secs || *minutes > 59 || *secs > 59)
        return std::nullopt;

    return static_cast<double> (*hours * 3600 + *minutes * 60 + *secs) + fraction;
}
} // namespace TransportDisplayText
