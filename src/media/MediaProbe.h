#pragma once

#include <juce_graphics/juce_graphics.h>

#include <memory>

// Questions about a media file answered without opening it for playback. Any thread;
// no state is kept between calls. Files are opened only as local regular files.

/** True when the file holds a video stream whose first frame decodes. Every failure
    (empty path, missing file, a folder, no video stream, no decoder) is a plain false. */
bool isPlayableVideoFile (const juce::String& path);

/** The file's duration in seconds; 0 when it cannot be opened or reports none, never NaN. */
double getVideoDurationSeconds (const char* utf8Path);

//==============================================================================
class MediaStreamReader;

/**
    Grabs still pictures from one video file: the frame at or before a time, in display
    orientation (turned as the file's display matrix says). Made for one file; one thread
    at a time.
*/
class VideoFrameGrabber
{
public:
    explicit VideoFrameGrabber (const char* utf8Path);
    ~VideoFrameGrabber();

    /** False when the file has no decodable video stream (every grab is then empty). */
    bool isValid() const noexcept { return reader != nullptr; }

    /** The frame shown at `seconds` of media time, scaled to at most `maxHeight` pixels
        high when that is above 0 (the width follows the aspect); an invalid image when
        there is none. Stops early, empty, when the calling thread is asked to exit. */
    juce::Image grabFrame (double seconds, int maxHeight = 0);

    /** Width / height of the picture as shown. */
    double getDisplayAspect() const noexcept { return displayAspect; }

private:
    std::unique_ptr<MediaStreamReader> reader;
    struct SwsContext* scaler = nullptr;
    struct AVFrame* held = nullptr;
    int clockwiseTurns = 0;
    double displayAspect = 16.0 / 9.0;

    JUCE_DECLARE_NON_COPYABLE (VideoFrameGrabber)
};
