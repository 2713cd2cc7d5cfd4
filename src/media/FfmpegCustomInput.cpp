#include "media/FfmpegCustomInput.h"

#include <cerrno>
#include <cstring>

namespace
{
constexpr int ioBufferSize = 32768;

int refuseOpen (AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**)
{
    return AVERROR (EPERM);
}
} // namespace

bool openFfmpegCustomInput (void* opaque,
                            int (*read) (void*, uint8_t*, int),
                            int64_t (*seek) (void*, int64_t, int),
                            AVIOContext*& io,
                            AVFormatContext*& format,
                            FfmpegContainer container)
{
    auto* buffer = static_cast<unsigned char*> (av_malloc (ioBufferSize));

    if (buffer == nullptr)
        return false;

    io = avio_alloc_context (buffer, ioBufferSize, 0, opaque, read, nullptr, seek);

    if (io == nullptr)
    {
        av_free (buffer);
        return false;
    }

    format = avformat_alloc_context();

    if (format == nullptr)
        return false;

    format->pb = io;
    format->flags |= AVFMT_FLAG_CUSTOM_IO;
    format->io_open = &refuseOpen;

    const AVInputFormat* demuxer = nullptr;

    if (container == FfmpegContainer::mp3)
    {
        // The MP3 demuxer would resynchronise on any bytes: only what the probe (which
        // reads through our callbacks, then rewinds) judges MP3 by its content goes to it.
        if (av_probe_input_buffer2 (io, &demuxer, nullptr, nullptr, 0, 0) < 0 || demuxer == nullptr
            || std::strcmp (demuxer->name, "mp3") != 0)
            return false;
    }
    else
    {
        demuxer = av_find_input_format ("mov");
    }

    if (demuxer == nullptr || avformat_open_input (&format, nullptr, demuxer, nullptr) < 0)
    {
        format = nullptr; // freed by the failed open
        return false;
    }

    return avformat_find_stream_info (format, nullptr) >= 0;
}
