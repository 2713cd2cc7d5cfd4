#pragma once

extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <cstdint>

//==============================================================================
/**
    A media file opened for FFmpeg through our own descriptor, so that only a local
    regular file is ever read: the descriptor is opened without blocking and checked
    with fstat before anything reads it (a FIFO, device or folder named like a video
    would otherwise stall or mislead the caller), and openFfmpegCustomInput runs only
    the QuickTime/MP4 demuxer, refusing every further resource the container names.
    Paths such as "http:", "concat:" or "pipe:" are plain (missing) file names here.

    One thread at a time; the object owns the demuxer and closes it with itself.
*/
class MediaFileInput
{
public:
    MediaFileInput() = default;
    ~MediaFileInput();

    /** False for an empty or missing path, anything but a non-empty regular file, and
        a file the demuxer does not take. */
    bool open (const char* utf8Path);

    AVFormatContext* format = nullptr;

private:
    static int readPacket (void* opaque, uint8_t* buffer, int size);
    static int64_t seekStream (void* opaque, int64_t offset, int whence);

    int fd = -1;
    int64_t fileSize = 0;
    AVIOContext* io = nullptr;

    MediaFileInput (const MediaFileInput&) = delete;
    MediaFileInput& operator= (const MediaFileInput&) = delete;
};

//==============================================================================
/**
    One demuxer over a media file with the decoder of one of its streams (the first
    video stream or the best audio stream); every other stream is discarded, so reading
    runs over this stream's packets only. Reading stops between packets when the calling
    juce::Thread is asked to exit. One thread at a time.
*/
class MediaStreamReader
{
public:
    MediaStreamReader() = default;
    ~MediaStreamReader();

    bool open (const char* utf8Path, bool wantVideo, int decoderThreads = 1);

    /** Seeks to the keyframe at or before `seconds` of media time and forgets what the
        decoder held. */
    void seekTo (double seconds);

    /** The next decoded frame into `into`; false at the end of the stream, on a read
        error, or when the calling thread is asked to exit. Damaged packets are skipped. */
    bool next (AVFrame* into);

    /** Media time of a decoded frame in seconds. */
    double secondsOf (const AVFrame& frame) const;

    MediaFileInput input;
    AVStream* stream = nullptr;
    AVCodecContext* codec = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    int index = -1;

private:
    bool draining = false, ended = false;

    MediaStreamReader (const MediaStreamReader&) = delete;
    MediaStreamReader& operator= (const MediaStreamReader&) = delete;
};

/** The first video stream that is a moving picture (cover art does not count), or -1. */
int findFirstVideoStream (const AVFormatContext& format);

/** Media time in seconds of a timestamp of the stream: counted from the stream's start
    (the container's edit list already applied by the demuxer). */
double streamSeconds (const AVStream& stream, int64_t timestamp);

/** Quarter turns clockwise that the stream's display matrix asks for (0..3), as FFmpeg's
    own autorotation turns the picture. */
int displayQuarterTurns (const AVStream& stream);

/** Limits beyond which a stream counts as damaged rather than real. */
namespace MediaLimits
{
constexpr int maxSampleRate = 768000;
constexpr int maxChannels = 64;
constexpr int maxPictureSide = 16384;
}
