/*
 * Answers questions about a video file by opening it afresh: whether a frame decodes, how long it
 * lasts, and what it shows at a given time. The first and last go through a MediaStreamReader,
 * while the duration needs only the demuxer. VideoFrameGrabber keeps its reader, scaler and held
 * frame between grabs, and each grab seeks, decodes forward, scales and then turns the picture.
 */
#include "media/MediaProbe.h"

#include "media/MediaFileInput.h"

extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <cmath>

namespace
{
/** Frames decoded past the target before a grab gives up (a damaged stream whose
    timestamps never reach it). */
constexpr int maxFramesPerGrab = 2000;
} // namespace

//==============================================================================
bool isPlayableVideoFile (const juce::String& path)
{
    if (path.isEmpty())
        return false;

    MediaStreamReader reader;

    if (! reader.open (path.toRawUTF8(), true))
        return false;

    const auto* parameters = reader.stream->codecpar;

    // The declared size is checked first, so an oversized picture is refused before anything is
    // decoded.
    if (parameters->width > MediaLimits::maxPictureSide || parameters->height > MediaLimits::maxPictureSide)
        return false;

    return reader.next (reader.frame) && reader.frame->width > 0 && reader.frame->height > 0;
}

double getVideoDurationSeconds (const char* utf8Path)
{
    MediaFileInput input;

    if (! input.open (utf8Path))
        return 0.0;

    const auto& format = *input.format;
    double seconds = 0.0;

    if (format.duration != AV_NOPTS_VALUE && format.duration > 0)
    {
        // The container's duration counts in AV_TIME_BASE units, so 12500000 is 12.5 seconds.
        seconds = (double) format.duration / AV_TIME_BASE;
    }
    else
    {
        // Without a container duration: the longest stream's own.
        for (unsigned int i = 0; i < format.nb_streams; ++i)
        {
            const auto* stream = format.streams[i];

            // Each stream counts in its own time base, so durations are compared in seconds:
            // 450000 at 1/90000 is 5.
            if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0 && stream->time_base.den > 0)
                seconds = std::max (seconds, (double) stream->duration * av_q2d (stream->time_base));
        }
    }

    return std::isfinite (seconds) && seconds > 0.0 ? seconds : 0.0;
}

//==============================================================================
VideoFrameGrabber::VideoFrameGrabber (const char* utf8Path)
{
    // The reader stays local until every check has passed; an early return leaves the member null,
    // which isValid and grabFrame test.
    auto opened = std::make_unique<MediaStreamReader>();

    if (! opened->open (utf8Path, true))
        return;

    const auto& parameters = *opened->stream->codecpar;

    if (parameters.width <= 0 || parameters.height <= 0 || parameters.width > MediaLimits::maxPictureSide
        || parameters.height > MediaLimits::maxPictureSide)
        return;

    held = av_frame_alloc();

    if (held == nullptr)
        return;

    clockwiseTurns = displayQuarterTurns (*opened->stream);
    const auto sampleAspect = parameters.sample_aspect_ratio;
    const double pixelAspect = sampleAspect.num > 0 && sampleAspect.den > 0 ? av_q2d (sampleAspect) : 1.0;
    // Pixels need not be square: 1440 x 1080 with a 4:3 pixel aspect shows as 1.778, or 0.5625
    // after an odd number of turns.
    const double codedAspect = parameters.width * pixelAspect / parameters.height;
    displayAspect = (clockwiseTurns & 1) != 0 ? 1.0 / codedAspect : codedAspect;
    reader = std::move (opened);
}

VideoFrameGrabber::~VideoFrameGrabber()
{
    av_frame_free (&held);
    sws_freeContext (scaler);
}

juce::Image VideoFrameGrabber::grabFrame (double seconds, int maxHeight)
{
    if (reader == nullptr || ! std::isfinite (seconds))
        return {};

    reader->seekTo (seconds);
    av_frame_unref (held);
    bool haveFrame = false;

    for (int frames = 0; frames < maxFramesPerGrab && reader->next (reader->frame); ++frames)
    {
        // The first frame counts even when it lies after the time (a seek before the
        // stream's first picture).
        if (haveFrame && reader->secondsOf (*reader->frame) > seconds + 1.0e-6)
            break;

        av_frame_unref (held);
        // Moving the reference hands over the picture without copying it and leaves the reader's
        // frame empty for the next call.
        av_frame_move_ref (held, reader->frame);
        haveFrame = true;
    }

    av_frame_unref (reader->frame);

    if (! haveFrame || held->width <= 0 || held->height <= 0)
        return {};

    // Scaled in coded orientation, then turned.
    int width = held->width, height = held->height;
    const bool sideways = (clockwiseTurns & 1) != 0;
    // The height limit applies to the turned picture: 1920 x 1080 turned once is 1920 high, so a
    // limit of 480 scales it to 480 x 270 here and 270 x 480 when shown.
    const int shownHeight = sideways ? width : height;

    if (maxHeight > 0 && shownHeight > maxHeight)
    {
        const double scale = (double) maxHeight / shownHeight;
        width = std::max (1, (int) std::lround (width * scale));
        height = std::max (1, (int) std::lround (height * scale));
    }

    // The scaler is reused while sizes and format stay the same; otherwise this call frees the old
    // one, so its result must replace the member.
    scaler = sws_getCachedContext (scaler, held->width, held->height, (AVPixelFormat) held->format, width, height,
                                   AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);

    if (scaler == nullptr)
        return {};

    juce::Image coded (juce::Image::ARGB, width, height, false);

    {
        // The block ends this write access before the pixels are read again below.
        juce::Image::BitmapData pixels (coded, juce::Image::BitmapData::writeOnly);
        uint8_t* planes[] = { pixels.data, nullptr, nullptr, nullptr };
        const int strides[] = { pixels.lineStride, 0, 0, 0 };

        if (sws_scale (scaler, held->data, held->linesize, 0, held->height, planes, strides) <= 0)
            return {};
    }

    if (clockwiseTurns == 0)
        return coded;

    const int shownWidth = sideways ? height : width;
    juce::Image shown (juce::Image::ARGB, shownWidth, sideways ? width : height, false);
    const juce::Image::BitmapData from (coded, juce::Image::BitmapData::readOnly);
    juce::Image::BitmapData to (shown, juce::Image::BitmapData::writeOnly);

    for (int y = 0; y < height; ++y)
    {
        for (int x = 0; x < width; ++x)
        {
            int tx = x, ty = y;

            // Zero turns returned above, so default means 3. For a coded 3 x 2 picture, the top
            // left pixel goes to (1, 0) in case 1, to (2, 1) in case 2 and to (0, 2) in default.
            switch (clockwiseTurns)
            {
                case 1: tx = height - 1 - y; ty = x; break;
                case 2: tx = width - 1 - x; ty = height - 1 - y; break;
                default: tx = y; ty = width - 1 - x; break;
            }

            std::memcpy (to.getPixelPointer (tx, ty), from.getPixelPointer (x, y), 4);
        }
    }

    return shown;
}
