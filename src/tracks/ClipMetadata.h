#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_data_structures/juce_data_structures.h>

#include <vector>

//==============================================================================
/** A cue point of a clip's file. */
struct CueMarker
{
    /** Time of the cue in the file, seconds. */
    double seconds = 0.0;
    /** The tempo written in the cue's label ("Tempo: 120"), 0 when it carries none. */
    float bpm = 0.0f;
};

/**
    The cue points of a file's metadata table, sorted by time. Only keys of the form
    "Cue<digits>Offset" are cues (the position in sample frames); their label is the
    value of "CueLabel<digits>Text". Other keys that mention an offset (the WAV
    reader's "SmpteOffset") are not cues.
*/
std::vector<CueMarker> readCueMarkers (const juce::StringPairArray& metadata, double sampleRate);

/** The key of a clip's file in the thumbnail cache, the thumbnail registry and the
    waveform documents: the framework's 32-bit hash of the full path, sign-extended. */
juce::int64 clipFileHash (const juce::File& file);

/** The chooser's and the lane drop's file pattern. */
inline constexpr const char* audioFilePattern = "*.wav,*.mp3,*.aiff,*.aif,*.flac,*.m4a,*.ogg,*.mp4";

/**
    Gives the item's `channelConfiguration` child exactly `numChannels` `fileChannel`
    children (no undo): extra ones go from the end; new ones route file channel 1 to
    output 1, file channel 2 to output 2 and further channels nowhere (-1). Returns
    the `channelConfiguration` node, appended to the item when it had none.
*/
juce::ValueTree updateChannelConfiguration (juce::ValueTree item, int numChannels);

/** Clamps the item's trim into the file (no undo): `contentStart` to 0 or more,
    `contentEnd` to the file's length or less (the length when missing). */
void clampTrimToMedia (juce::ValueTree item, double mediaLengthSeconds);
