/*
 * Feeds FFmpeg from a file descriptor and turns one stream of that file into decoded frames.
 * MediaStreamReader::open has its input open the descriptor and demuxer, then picks a stream and
 * sets up its decoder; next alternates between decoder and demuxer, whose reads and seeks come
 * back through readPacket and seekStream. open must have succeeded before seekTo, next or
 * secondsOf, which use the stream or codec unchecked.
 */
#include "media/MediaFileInput.h"

#include "media/FfmpegCustomInput.h"

extern "C"
{
#include <libavutil/display.h>
}

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

MediaFileInput::~MediaFileInput()
{
    // The demuxer goes first because it may still use io, and the descriptor last because the
    // callbacks read from it.
    if (format != nullptr)
        avformat_close_input (&format);

    if (io != nullptr)
    {
        // avio_context_free leaves the buffer alone, and FFmpeg may have replaced it, so the
        // current pointer is taken from the context.
        av_freep (&io->buffer);
        avio_context_free (&io);
    }

    if (fd >= 0)
        ::close (fd);
}

bool MediaFileInput::open (const char* path)
{
    // Once fd is set, even by an attempt that failed later, further calls return false, so the
    // descriptor is not overwritten before the destructor closes it.
    if (path == nullptr || *path == 0 || fd >= 0)
        return false;

    // Files that fail to open are an answer to the caller, not something to print.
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

int MediaFileInput::readPacket (void* opaque, uint8_t* buffer, int size)
{
    auto& self = *static_cast<MediaFileInput*> (opaque);

    for (;;)
    {
        const auto n = ::read (self.fd, buffer, (size_t) size);

        if (n > 0)
            return (int) n;

        if (n == 0)
            return AVERROR_EOF;

        // A signal may interrupt the read before any byte arrives; only that case is retried.
        if (errno != EINTR)
            return AVERROR (EIO);
    }
}

int64_t MediaFileInput::seekStream (void* opaque, int64_t offset, int whence)
{
    auto& self = *static_cast<MediaFileInput*> (opaque);

    // A size query is answered with the size taken in open and leaves the file position alone.
    if ((whence & AVSEEK_SIZE) != 0)
        return self.fileSize;

    // lseek does not know FFmpeg's force flag, so only the plain origin is passed on.
    whence &= ~AVSEEK_FORCE;
    const auto result = ::lseek (self.fd, (off_t) offset, whence);
    return result < 0 ? (int64_t) AVERROR (EIO) : (int64_t) result;
}

//==============================================================================
int findFirstVideoStream (const AVFormatContext& format)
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

double streamSeconds (const AVStream& stream, int64_t timestamp)
{
    if (timestamp == AV_NOPTS_VALUE || stream.time_base.den <= 0 || stream.time_base.num <= 0)
        return 0.0;

    // With a start of 900 and a time base of 1/90000, timestamp 90900 is 1.0 second.
    const int64_t start = stream.start_time != AV_NOPTS_VALUE ? stream.start_time : 0;
    return (double) (timestamp - start) * av_q2d (stream.time_base);
}

int displayQuarterTurns (const AVStream& stream)
{
    size_t size = 0;
    const auto* matrix = av_stream_get_side_data (&stream, AV_PKT_DATA_DISPLAYMATRIX, &size);

    if (matrix == nullptr || size < 9 * sizeof (int32_t))
        return 0;

    const double degrees = av_display_rotation_get (reinterpret_cast<const int32_t*> (matrix));

    if (! std::isfinite (degrees))
        return 0;

    // FFmpeg gives the counter-clockwise angle of the matrix; its autorotation turns
    // the picture clockwise by the opposite of that.
    const long quarters = std::lround (-degrees / 90.0);
    // The remainder keeps its sign in C++: an angle of 90 gives -1 quarters, which adding 4 turns
    // into 3.
    return (int) (((quarters % 4) + 4) % 4);
}

//==============================================================================
MediaStreamReader::~MediaStreamReader()
{
    // The decoder is freed before the input member closes the demuxer. These calls accept null, so
    // a reader whose open failed halfway is cleaned up too.
    av_frame_free (&frame);
    av_packet_free (&packet);
    avcodec_free_context (&codec);
}

bool MediaStreamReader::open (const char* path, bool wantVideo, int decoderThreads)
{
    if (! input.open (path))
        return false;

    auto& format = *input.format;
    index = wantVideo ? findFirstVideoStream (format)
                      : av_find_best_stream (&format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);

    if (index < 0)
        return false;

    for (unsigned int i = 0; i < format.nb_streams; ++i)
        format.streams[i]->discard = (int) i == index ? AVDISCARD_DEFAULT : AVDISCARD_ALL;

    stream = format.streams[index];
    const auto* parameters = stream->codecpar;
    const auto* decoder = avcodec_find_decoder (parameters->codec_id);

    // seekTo divides by the time base, so a zero one must be refused here.
    if (decoder == nullptr || stream->time_base.num <= 0 || stream->time_base.den <= 0)
        return false;

    codec = avcodec_alloc_context3 (decoder);
    packet = av_packet_alloc();
    frame = av_frame_alloc();

    if (codec == nullptr || packet == nullptr || frame == nullptr
        || avcodec_parameters_to_context (codec, parameters) < 0)
        return false;

    codec->thread_count = decoderThreads;
    return avcodec_open2 (codec, decoder, nullptr) >= 0;
}

void MediaStreamReader::seekTo (double seconds)
{
    const int64_t start = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
    const double units = std::max (0.0, seconds) / av_q2d (stream->time_base);
    // The cap keeps the cast within int64_t for huge times. With a start of 1000 and a time base
    // of 1/1000, 2.5 seconds becomes 3500.
    const int64_t timestamp = start + (int64_t) std::min (units, 9.0e15);

    if (av_seek_frame (input.format, index, timestamp, AVSEEK_FLAG_BACKWARD) < 0)
        av_seek_frame (input.format, index, start, AVSEEK_FLAG_BACKWARD);

    // Besides dropping old frames, the flush takes the decoder out of its drained state, so next
    // works again after the end was reached.
    avcodec_flush_buffers (codec);
    draining = false;
    ended = false;
}

bool MediaStreamReader::next (AVFrame* into)
{
    while (! ended)
    {
        if (juce::Thread::currentThreadShouldExit())
            return false;

        const int received = avcodec_receive_frame (codec, into);

        if (received >= 0)
            return true;

        // While draining there are no packets left to send, so any error ends the stream, and
        // ended stays set until seekTo.
        if (received == AVERROR_EOF || draining)
        {
            ended = true;
            break;
        }

        if (received != AVERROR (EAGAIN))
            continue; // a damaged frame: the decoder goes on with the next one

        if (av_read_frame (input.format, packet) < 0)
        {
            // The null packet makes the decoder hand out the frames it still holds back; a read
            // error is treated like the end of the file.
            avcodec_send_packet (codec, nullptr);
            draining = true;
            continue;
        }

        if (packet->stream_index == index)
            avcodec_send_packet (codec, packet); // a refused (damaged) packet is simply lost

        av_packet_unref (packet);
    }

    return false;
}

double MediaStreamReader::secondsOf (const AVFrame& f) const
{
    const int64_t timestamp = f.best_effort_timestamp != AV_NOPTS_VALUE ? f.best_effort_timestamp : f.pts;
    return streamSeconds (*stream, timestamp);
}
