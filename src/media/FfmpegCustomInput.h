#pragma once

extern "C"
{
#include <libavformat/avformat.h>
}

/** The demuxers our readers run. */
enum class FfmpegContainer
{
    mp4, ///< QuickTime/MP4, opened whatever its bytes look like
    mp3  ///< MP3, opened only for bytes FFmpeg's probe takes for MP3 and nothing else
};

/** Opens one demuxer (QuickTime/MP4 unless told otherwise) over our own read and seek
    callbacks: FFmpeg opens nothing by itself, and references to other files inside
    the container are refused. `io` and `format` receive what was allocated even when
    opening fails part-way; the caller frees both (avformat_close_input, then the IO
    context and its buffer). True once the stream information has been read. */
bool openFfmpegCustomInput (void* opaque,
                            int (*read) (void*, uint8_t*, int),
                            int64_t (*seek) (void*, int64_t, int),
                            AVIOContext*& io,
                            AVFormatContext*& format,
                            FfmpegContainer container = FfmpegContainer::mp4);
