#pragma once

#include <juce_core/juce_core.h>

// Questions about a media file answered without opening it for playback. Any thread;
// no state is kept between calls.

/** True when the file holds a video stream whose first frame decodes. Every failure
    (empty path, missing file, a folder, no video stream, no decoder) is a plain false. */
bool isPlayableVideoFile (const juce::String& path);

/** The file's duration in seconds; 0 when it cannot be opened or reports none, never NaN. */
double getVideoDurationSeconds (const char* utf8Path);
