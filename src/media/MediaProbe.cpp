#include "media/MediaProbe.h"

#include "media/FfmpegCustomInput.h"

extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
/** Packets read while looking for the first picture before the file counts as undecodable. */
constexpr int maxPacketsForFirstFrame = 2000;

//==============================================================================
/**
    A media file opened for probing: FFmpeg reads it through our own descriptor, so
    only a local regular file is ever read. The descriptor is opened without blocking
    and checked with fstat before anything reads it (a FIFO or a device named like a
    video would otherwise stall the caller), only the QuickTime/MP4 demuxer runs, and every further resource the container
    names (external data references, playlists) is refused.
*/
class ProbeInput
{
public:
    ~ProbeInput()
    {
        if (format != nullptr)
            avformat_close_input (&format);

        if (io != nullptr)
        {
            av_freep (&io->buffer);
            avio_context_free (&io);
        }

        if (fd >= 0)
            ::close (fd);
    }

    /** False for an empty or missing path, anything but a regular file, and a file no
        demuxer recognises. */
    bool open (const char* path)
    {
        if (path == nullptr || *path == 0)
            return false;

        // Files that fail to probe are an answer here, not something to print.
        av_log_set_level (AV_LOG_QUIET);

        fd = ::open (path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);

        if (fd < 0)
            return false;

        struct stat info {};

        if (::fstat (fd, &info) != 0 || ! S_ISREG (info.st_mode))
            return false;

        fileSize = (int64_t) info.st_size;

        if (fileSize <= 0)
            return false;

        return openFfmpegCustomInput (this, &readPacket, &seekStream, io, format);
    }

    AVFormatContext* format = nullptr;

private:
    static int readPacket (void* opaque, uint8_t* buffer, int size)
    {
        auto& self = *static_cast<ProbeInput*> (opaque);

        for (;;)
        {
            const auto n = ::read (self.fd, buffer, (size_t) size);

            if (n > 0)
                return (int) n;

            if (n == 0)
                return AVERROR_EOF;

            if (errno != EINTR)
                return AVERROR (EIO);
        }
    }

    static int64_t seekStream (void* opaque, int64_t offset, int whence)
    {
        auto& self = *static_cast<ProbeInput*> (opaque);

        if ((whence & AVSEEK_SIZE) != 0)
            return self.fileSize;

        whence &= ~AVSEEK_FORCE;
        const auto result = ::lseek (self.fd, (off_t) offset, whence);
        return result < 0 ? (int64_t) AVERROR (EIO) : (int64_t) result;
    }

    int fd = -1;
    int64_t fileSize = 0;
    AVIOContext* io = nullptr;
};

/** The first video stream that is a moving picture (cover art does not count), or -1. */
int findVideoStream (const AVFormatContext& format)
{
    for (unsigned int i = 0; i < format.nb_streams; ++i)
    {
        const auto* stream = format.streams[i];

        if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO
            && (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) == 0)
            return (int) i;
    }

    return -1;
}

/** Whether the stream's decoder delivers one picture from the file's packets. */
bool decodesFirstFrame (AVFormatContext& format, int streamIndex)
{
    const auto* parameters = format.streams[streamIndex]->codecpar;
    const auto* decoder = avcodec_find_decoder (parameters->codec_id);

    if (decoder == nullptr)
        return false;

    AVCodecContext* codec = avcodec_alloc_context3 (decoder);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    bool decoded = false;

    if (codec != nullptr && packet != nullptr && frame != nullptr
        && avcodec_parameters_to_context (codec, parameters) >= 0)
    {
        codec->thread_count = 1;

        if (avcodec_open2 (codec, decoder, nullptr) >= 0)
        {
            bool flushed = false;

            for (int packets = 0; ! decoded && ! flushed && packets < maxPacketsForFirstFrame; ++packets)
            {
                const int readResult = av_read_frame (&format, packet);

                if (readResult < 0)
                {
                    // End of file (or a read error): drain what the decoder holds.
                    avcodec_send_packet (codec, nullptr);
                    flushed = true;
                }
                else if (packet->stream_index != streamIndex)
                {
                    av_packet_unref (packet);
                    continue;
                }
                else
                {
                    const int sent = avcodec_send_packet (codec, packet);
                    av_packet_unref (packet);

                    if (sent < 0 && sent != AVERROR (EAGAIN))
                        continue;
                }

                decoded = avcodec_receive_frame (codec, frame) >= 0 && frame->width > 0 && frame->height > 0;
            }
        }
    }

    av_frame_free (&frame);
    av_packet_free (&packet);
    avcodec_free_context (&codec);
    return decoded;
}
} // namespace

//==============================================================================
bool isPlayableVideoFile (const juce::String& path)
{
    if (path.isEmpty())
        return false;

    ProbeInput input;

    if (! input.open (path.toRawUTF8()))
        return false;

    const int stream = findVideoStream (*input.format);
    return stream >= 0 && decodesFirstFrame (*input.format, stream);
}

double getVideoDurationSeconds (const char* utf8Path)
{
    ProbeInput input;

    if (! input.open (utf8Path))
        return 0.0;

    const auto& format = *input.format;
    double seconds = 0.0;

    if (format.duration != AV_NOPTS_VALUE && format.duration > 0)
    {
        seconds = (double) format.duration / AV_TIME_BASE;
    }
    else
    {
        // Without a container duration: the longest stream's own.
        for (unsigned int i = 0; i < format.nb_streams; ++i)
        {
            const auto* stream = format.streams[i];

            if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0 && stream->time_base.den > 0)
                seconds = std::max (seconds, (double) stream->duration * av_q2d (stream->time_base));
        }
    }

    return std::isfinite (seconds) && seconds > 0.0 ? seconds : 0.0;
}
