#include "media/FfmpegCustomInput.h"

#include <cerrno>

namespace
{
constexpr int ioBufferSize = 32768;
constexpr const char* demuxerName = "mov";

int refuseOpen (AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**)
{
    return AVERROR (EPERM);
}
} // namespace

bool openFfmpegCustomInput (void* opaque,
                            int (*read) (void*, uint8_t*, int),
                            int64_t (*seek) (void*, int64_t, int),
                            AVIOContext*& io,
                            AVFormatContext*& format)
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

    const auto* demuxer = av_find_input_format (demuxerName);

    if (demuxer == nullptr || avformat_open_input (&format, nullptr, demuxer, nullptr) < 0)
    {
        format = nullptr; // freed by the failed open
        return false;
    }

    return avformat_find_stream_info (format, nullptr) >= 0;
}
