#pragma once

#include <juce_core/juce_core.h>

#include <optional>

//==============================================================================
/*
    The texts of the transport bar's displays, free of components so that they can be
    checked as tables and fuzzed: the timecode and clock columns of a position, the
    bar/beat columns of a musical position text, the tempo and speed texts, and the
    time read from pasted clipboard text.

    Pure functions of their arguments; any thread.
*/
namespace TransportDisplayText
{
/** The columns of a position display: hours, minutes, seconds and frames (two
    digits each) and milliseconds (three digits). */
struct TimecodeColumns
{
    juce::String hours { "00" }, minutes { "00" }, seconds { "00" }, frames { "00" }, millis { "000" };

    bool operator== (const TimecodeColumns&) const = default;
};

/** Labels per second the position displays count at for a frame-rate index: 24, 25,
    30 (drop-frame counted at nominal 30), 30; any other index 30. */
int displayFramesPerSecond (int fpsIndex) noexcept;

/** The project timecode of `seconds` (already moved onto the show's timecode by the
    played set) at the frame-rate index. The frame count adds one millisecond before
    truncating; at drop-frame the real frames elapsed (a tenth of a millisecond added)
    are turned into the first label that covers them. Hours wrap at 24. A negative time,
    NaN or infinity shows all zeros. */
TimecodeColumns projectTimecodeColumns (double seconds, int fpsIndex);

/** The clock time of `seconds`: rounded to whole milliseconds (halves away from zero),
    then hours (wrapping at 24), minutes, seconds and milliseconds. A negative time, NaN
    or infinity shows all zeros. */
TimecodeColumns clockTimeColumns (double seconds);

/** Bar, beat and the two subdivisions of a musical position text "bar.beat.div1.div2",
    split from the right at dots: with fewer fields the left columns repeat the
    left-most field ("7.2" gives 7, 7, 7, 2), with more the extra left fields are dropped. */
struct BarBeatColumns
{
    juce::String bar { "1" }, beat { "1" }, div1 { "1" }, div2 { "1" };

    bool operator== (const BarBeatColumns&) const = default;
};

BarBeatColumns splitMusicalPosition (const juce::String& text);

/** The tempo as shown: taken to single precision, one decimal ("120.0"). */
juce::String tempoText (double bpm);

/** What the speed display shows of play rates: the percent of the last change and the
    whole percent last turned into text. */
struct SpeedReading
{
    float speedPercent = 100.0f;
    int shownPercent = 100;

    /** Takes a play rate (1.0 = normal): the percent becomes rate × 100 in single
        precision, clamped to 50..200; the shown whole percent moves only when the new
        percent lies more than half a percent away from it. True when it moved. */
    bool takeRate (double rate) noexcept;

    juce::String text() const { return juce::String (shownPercent) + "%"; }
};

/** The time in seconds that pasted text names, or nothing when it names none.
    Accepted forms: "H:M:S:F" (a last field of three or more digits is a decimal
    fraction of the second instead of frames), "H:M:S.fraction" and "M:S.fraction";
    empty fields count as 0. Every field holds digits only; minutes and seconds are at
    most 59; frames are not checked against `framesPerSecond`. A field whose value does
    not fit an int makes the text invalid. The result is finite and not negative. */
std::optional<double> parseClipboardTime (const juce::String& text, int framesPerSecond);
} // namespace TransportDisplayText
