#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>
#include <vector>

class AudioFile;
class TempoDerivation;

//==============================================================================
/**
    "Analyze click track": finds the clicks of a clip played as a click track and
    writes one bar and beat marker pattern per bar.

    Channel 0 carries every click (level 0.3 and above), channel 1 the downbeats
    (0.15 and above); whichever channel has fewer clicks gives the bars, the other
    the beats. A click is two consecutive samples at or above the level, searched in
    windows of 1000 samples; after a click the search resumes one sixth of a second
    after the start of the window that held it.

    Message thread; the analysis reads the whole clip synchronously.
*/
namespace ClickTrackAnalysis
{
/** Size of one search window, samples. */
inline constexpr int windowSamples = 1000;
/** Levels of the two channels' clicks, as fractions of full scale. */
inline constexpr double beatLevel = 0.3, barLevel = 0.15;

/** The messages of the analysis' two failures. */
inline constexpr const char* noClicksMessage = "The click track could not be analyzed.\nMake sure the level of the click track is high enough.";
inline constexpr const char* tempoTooHighMessage = "The click track could not be analyzed";

/** What an analysis came to. */
enum class Outcome
{
    markersWritten,   ///< markers written and the derivation run
    noClicks,         ///< a channel without clicks, an empty clip or no readable file
    tempoTooHigh      ///< a bar above the derivation's maximum tempo
};

/** The click detector: the sample index of the first of two consecutive samples of
    `channel` at or above `threshold` in the 1000 samples from `startSample`, or -1.
    Float data matches within threshold..1.0; integer data by magnitude in 64 bits
    against round(threshold x 2147483647). Samples outside the file, a channel the
    file does not have and a window that cannot be read are silence.
*/
juce::int64 findLevelInWindow (juce::AudioFormatReader& reader, juce::int64 startSample, int channel, double threshold);

/** The click times (seconds, ascending) of both channels, found window by window
    exactly as findLevelInWindow finds them, in one pass over the file. */
struct Clicks
{
    std::vector<double> onChannel0, onChannel1;
};
Clicks findClicks (juce::AudioFormatReader& reader);

/** Runs the analysis over `reader` into the derivation's markers, as one undoable
    step: clears the markers and `offsetSeconds`, writes the markers found, derives.
    A null reader shows the first failure message and writes nothing.
*/
Outcome analyze (TempoDerivation& derivation, juce::AudioFormatReader* reader);

/** The same for a clip: reads the clip's file through a reader of its own (the
    clip's format manager, which reads ".m4a" and ".mp4" through FFmpeg). */
Outcome analyze (TempoDerivation& derivation, AudioFile& clip);

/** A fresh reader of the clip's resolved file, or null when it cannot be read. */
std::unique_ptr<juce::AudioFormatReader> openClipReader (AudioFile& clip);
} // namespace ClickTrackAnalysis
