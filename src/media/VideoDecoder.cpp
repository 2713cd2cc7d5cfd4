/*
 * Decodes one media file into NV12 pictures timed to a playback clock, and its sound into a ring
 * buffer that another thread can mix from. A pass turns the latest timing into a target in
 * seconds, then either reads on or seeks both streams. Frames up to the target replace one another
 * in currentFrame, the first one beyond it is parked in pendingFrame, and sound is then decoded
 * ahead of the picture. The time of the last frame ties these steps together: it decides whether
 * the next pass seeks and how far the sound reading goes.
 */
#include "media/VideoDecoder.h"

#include "media/MediaFileInput.h"

extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <limits>

//==============================================================================
void VideoPicture::setSize (int w, int h)
{
    width = w;
    height = h;
    // Odd sizes round up so the last column and row still have colour: 5 x 3 luma gives 3 x 2
    // chroma pairs, 12 bytes.
    chromaWidth = (w + 1) / 2;
    chromaHeight = (h + 1) / 2;
    luma.resize ((size_t) w * (size_t) h);
    chroma.resize ((size_t) chromaWidth * (size_t) chromaHeight * 2);
}

//==============================================================================
VideoAudioRing::VideoAudioRing (int rate, int numChannels)
    : sampleRate (rate),
      channels (numChannels),
      capacity ((int64_t) 5 * (int64_t) rate),
      samples (new float[(size_t) (capacity * numChannels)]())
{
}

void VideoAudioRing::resetAt (int64_t frame)
{
    // validStart first: a reader that still sees the old writeEnd then finds nothing valid.
    validStart.store (frame);
    writeEnd.store (frame);
    validStart.store (frame);
}

void VideoAudioRing::write (int64_t firstFrame, const float* interleaved, int numFrames, int sourceChannels)
{
    if (numFrames <= 0 || sourceChannels <= 0)
        return;

    const int64_t end = firstFrame + numFrames;
    // A buffer longer than the ring keeps only its tail: with a capacity of 240000, 300000 frames
    // from frame 0 start at 60000.
    int64_t from = std::max (firstFrame, end - capacity);
    const int64_t oldEnd = writeEnd.load();
    from = std::max (from, oldEnd);

    if (from >= end)
        return;

    // The frames about to be overwritten leave the valid span before they change.
    const int64_t newValidStart = std::max (validStart.load(), end - capacity);
    // At 48000 Hz the capacity is 240000, so a write ending at frame 250000 moves the start to
    // 10000: frames 0 to 9999 share their slots with 240000 to 249999.
    validStart.store (newValidStart);

    const int shared = std::min (channels, sourceChannels);

    for (int64_t k = from; k < end; ++k)
    {
        const float* source = interleaved + (size_t) (k - firstFrame) * (size_t) sourceChannels;
        // The second modulo brings negative frame numbers into range: with a capacity of 240000,
        // frame -1 lands at index 239999.
        float* target = samples.get() + (size_t) ((k % capacity + capacity) % capacity) * (size_t) channels;

        for (int c = 0; c < shared; ++c)
            target[c] = source[c];

        // Ring channels the source lacks are cleared, since the slot may still hold sound from one
        // lap earlier.
        for (int c = shared; c < channels; ++c)
            target[c] = 0.0f;
    }

    // Published after the samples are in place, so a reader that sees the new end also sees the
    // sound below it.
    writeEnd.store (end);
}

void VideoAudioRing::addChannelTo (float* destination, int numFrames, int64_t firstFrame, int channel, float gain) const
{
    if (channel < 0 || channel >= channels || numFrames <= 0)
        return;

    // Start after end: frames the writer leaves valid while we read are the ones below
    // the end we saw and above the start we see afterwards.
    const int64_t end = writeEnd.load();
    const int64_t start = validStart.load();
    const int64_t from = std::max (firstFrame, start);
    const int64_t to = std::min (firstFrame + numFrames, end);

    for (int64_t k = from; k < to; ++k)
        destination[k - firstFrame] += gain * samples[(size_t) ((k % capacity + capacity) % capacity) * (size_t) channels + (size_t) channel];
}

float VideoAudioRing::peakOf (int numFrames, int64_t firstFrame, int channel) const noexcept
{
    if (channel < 0 || channel >= channels || numFrames <= 0)
        return 0.0f;

    const int64_t end = writeEnd.load();
    const int64_t start = validStart.load();
    float peak = 0.0f;

    for (int64_t k = std::max (firstFrame, start); k < std::min (firstFrame + numFrames, end); ++k)
        peak = std::max (peak, std::abs (samples[(size_t) ((k % capacity + capacity) % capacity) * (size_t) channels + (size_t) channel]));

    return peak;
}

//==============================================================================
VideoDecoderClass::VideoDecoderClass()
{
    resetDecoder();
}

// Replacing the decoder destroys the previous one with its frames and contexts. The lambdas look
// the outer callbacks up at each call, so those may be assigned after the reset; they capture
// this, so the object must stay at its address while the decoder lives.
void VideoDecoderClass::resetDecoder()
{
    decoder = std::make_unique<VideoDecoder>();
    decoder->frameCallback = [this] (const VideoPicture* picture, double time, int rotation, float aspect) {
        if (frameCallback != nullptr)
            frameCallback (picture, time, rotation, aspect);
    };
    decoder->pictureTarget = [this]() -> VideoPicture* { return pictureTarget != nullptr ? pictureTarget() : nullptr; };
}

//==============================================================================
VideoDecoder::VideoDecoder() = default;

VideoDecoder::~VideoDecoder()
{
    // These FFmpeg functions accept null, so a decoder that was never opened, or whose open
    // stopped halfway, is torn down the same way.
    av_frame_free (&currentFrame);
    av_frame_free (&pendingFrame);
    sws_freeContext (scaler);
    swr_free (&resampler);
    ready = false;
}

// The local pointer hides the member called picture and becomes video only once the checks have
// passed. Trouble with the picture stream fails the open, whereas trouble with the sound leaves a
// decoder that delivers pictures only.
bool VideoDecoder::open (const juce::String& path)
{
    auto picture = std::make_unique<MediaStreamReader>();

    if (! picture->open (path.toRawUTF8(), true, 2))
        return false;

    const auto& parameters = *picture->stream->codecpar;

    if (parameters.width <= 0 || parameters.height <= 0
        || parameters.width > MediaLimits::maxPictureSide || parameters.height > MediaLimits::maxPictureSide)
        return false;

    currentFrame = av_frame_alloc();
    pendingFrame = av_frame_alloc();

    if (currentFrame == nullptr || pendingFrame == nullptr)
        return false;

    naturalWidth = parameters.width;
    naturalHeight = parameters.height;

    const auto sampleAspect = parameters.sample_aspect_ratio;
    const double pixelAspect = sampleAspect.num > 0 && sampleAspect.den > 0 ? av_q2d (sampleAspect) : 1.0;
    // The width is stretched by the shape of a pixel: 720 x 576 with 16:15 pixels gives 768 / 576,
    // about 1.333. A missing ratio counts as square pixels.
    aspect = (float) ((double) naturalWidth * pixelAspect / (double) naturalHeight);

    const auto rate = picture->stream->avg_frame_rate.num > 0 ? picture->stream->avg_frame_rate
                                                              : picture->stream->r_frame_rate;
    // 25 frames a second gives 0.04 s. A missing rate, or one of 1000 and above, leaves the
    // default of 1/30 s.
    if (rate.num > 0 && rate.den > 0 && av_q2d (rate) < 1000.0)
        frameDuration = 1.0 / av_q2d (rate);

    // Counter-clockwise quarter turns that bring the picture upright, as FFmpeg's
    // autorotation shows it.
    rotationCode = (4 - displayQuarterTurns (*picture->stream)) & 3;

    // FFmpeg counts this duration in microseconds, so 12500000 becomes 12.5 s. It has to be read
    // before the move below empties the local pointer.
    if (const auto* format = picture->input.format; format->duration != AV_NOPTS_VALUE && format->duration > 0)
        durationSeconds = (double) format->duration / AV_TIME_BASE;

    video = std::move (picture);

    auto sound = std::make_unique<MediaStreamReader>();

    if (sound->open (path.toRawUTF8(), false))
    {
        const auto& audioParameters = *sound->codec;
        const int rateHz = audioParameters.sample_rate;
        const int numChannels = audioParameters.ch_layout.nb_channels;

        if (rateHz > 0 && rateHz <= MediaLimits::maxSampleRate && numChannels > 0 && numChannels <= MediaLimits::maxChannels)
        {
            AVChannelLayout layout {};

            if (audioParameters.ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
                av_channel_layout_default (&layout, numChannels);
            else
                av_channel_layout_copy (&layout, &audioParameters.ch_layout);

            // Input and output share rate and layout, so only the sample format changes, to the
            // interleaved float that the ring takes.
            if (swr_alloc_set_opts2 (&resampler, &layout, AV_SAMPLE_FMT_FLT, rateHz,
                                     &layout, audioParameters.sample_fmt, rateHz, 0, nullptr) >= 0
                && swr_init (resampler) >= 0)
            {
                audioSampleRate = rateHz;
                audioChannels = numChannels;
                audioRing = std::make_unique<VideoAudioRing> (rateHz, numChannels);
                audio = std::move (sound);
                // Set once the ring, the rate and the channel count are in place, so a thread that
                // sees it true finds them filled in.
                hasAudio.store (true);
            }
            else
            {
                swr_free (&resampler);
            }

            av_channel_layout_uninit (&layout);
        }
    }

    ready = true;
    return true;
}

void VideoDecoder::setTiming (uint32_t timeMs, double mediaTime, bool playing, float rate)
{
    {
        // The four values change together under the lock, so a pass cannot mix the time of one
        // call with the rate of another.
        const std::lock_guard<std::mutex> hold (timingLock);
        timingMs = timeMs;
        timingMediaTime = mediaTime;
        timingPlaying = playing;
        timingRate = rate;
    }

    hasNewTiming.store (true);
}

//==============================================================================
double VideoDecoder::targetAt (uint32_t nowMs) const noexcept
{
    // The unsigned difference survives a wrap of the millisecond counter: from 4294967290 to 10 is
    // 16 ms. At rate 2, 500 ms move the target by one second.
    return appliedPlaying ? appliedMediaTime + (double) appliedRate * (double) (uint32_t) (nowMs - appliedMs) * 0.001
                          : appliedMediaTime;
}

double VideoDecoder::msUntilNextFrame (uint32_t nowMs) const noexcept
{
    if (! ready || ! readerOpen || ! appliedPlaying || appliedRate <= 0.0f || nextSampleTime < 0.0)
        return std::numeric_limits<double>::infinity();

    // The target reaches the frame after `dueMs` milliseconds; the counter's next whole
    // step past that is the first pass to see it (on a step that lands just on it the
    // target may round short of the frame, so that one counts as before it).
    const double elapsedMs = (double) (uint32_t) (nowMs - appliedMs);
    // With the next frame at 1.04 s, media time 1.0 s, rate 1 and nothing elapsed, this is 40 and
    // the result is 41; 39.5 would give 40. The small addition makes a 40 that came out as
    // 39.9999999 give 41 too.
    const double dueMs = (nextSampleTime - appliedMediaTime) * 1000.0 / (double) appliedRate - elapsedMs;
    return dueMs < 0.0 ? 0.0 : std::floor (dueMs + 1.0e-6) + 1.0;
}

void VideoDecoder::decodePass (uint32_t nowMs, uint32_t (*clock)())
{
    if (! ready)
        return;

    if (hasNewTiming.load())
    {
        const std::lock_guard<std::mutex> hold (timingLock);
        appliedMs = timingMs;
        appliedMediaTime = timingMediaTime;
        appliedPlaying = timingPlaying;
        appliedRate = timingRate;
        // Lowered while the lock is held, so timing stored after this copy raises the flag again
        // and is not lost.
        hasNewTiming.store (false);
    }

    const double t = targetAt (nowMs);

    // Forward, a reopen pays only beyond `appliedRate` seconds past both the last frame
    // and the last reopen's target: reading on is cheaper. (Past the reopen's target
    // too, or a still target between two frames would reopen on every pass.) The first
    // pass always opens the reader, whatever the rate.
    const bool reopen = ! readerOpen || lastFrameTime > t || t > std::max (lastFrameTime, lastReopenTarget) + (double) appliedRate;

    // At rate 1, with the last frame and the last reopen at 2.0 s, a target of 2.5 s reads on and
    // one of 3.5 s seeks. A target of 1.9 s seeks as well, since reading only goes forward.
    if (reopen)
        reopenAt (t);

    // nowMs was taken before any seek above, so the time the seek took counts when the clock is
    // read again between frames.
    passStartMs = nowMs;
    readFrames (t, reopen, appliedPlaying && appliedRate > 0.0f ? clock : nullptr);
    readAudio();
}

void VideoDecoder::reopenAt (double t)
{
    ++reopenCount;
    // -1 stands for no frame read ahead: it lets the reading loop start and makes msUntilNextFrame
    // report infinity.
    nextSampleTime = -1.0;
    // Both frames belong to the position before the seek; a pending one left here could be taken
    // up by a later pass.
    av_frame_unref (currentFrame);
    av_frame_unref (pendingFrame);

    video->seekTo (t);
    readerOpen = true;

    if (audio != nullptr)
    {
        audio->seekTo (t);

        audioFramePosition = std::llround ((double) audioRing->sampleRate * t);

        // Sound already held at the target is kept: the stretch is decoded again and write skips
        // what lies below the end. Otherwise the ring starts afresh there, and audioTime moves to
        // the target so that readAudio measures its lead from the new position.
        if (audioFramePosition < audioRing->validStart.load() || audioFramePosition >= audioRing->writeEnd.load())
        {
            audioRing->resetAt (audioFramePosition);
            audioTime = t;
        }
    }

    // If no frame turns up at or before the target, this value keeps the next pass at the same
    // target from seeking again.
    lastFrameTime = t;
    lastReopenTarget = t;
}

void VideoDecoder::readFrames (double t, bool reopened, uint32_t (*clock)())
{
    if (! readerOpen || t < nextSampleTime)
        return;

    bool due = false, delivered = false;
    bool first = true;

    // With a pending frame at 1.04 s and a target of 1.05 s, the first turn makes it current and
    // sets nextSampleTime back to -1. The second decodes the frame at 1.08 s, parks it and sets
    // nextSampleTime to 1.08, which ends the loop.
    while (t >= nextSampleTime)
    {
        AVFrame* sample = nullptr;

        if (first && ! reopened && pendingFrame->buf[0] != nullptr)
        {
            sample = pendingFrame;
        }
        else if (video->next (video->frame))
        {
            sample = video->frame;
        }
        else
        {
            break;
        }

        first = false;
        const double p = video->secondsOf (*sample);

        // Playing forward, the target moved on while this frame was decoded (followed for
        // half a second at most, so a decoder slower than the clock still ends its pass).
        if (clock != nullptr)
            t = std::max (t, targetAt (passStartMs + std::min ((uint32_t) (clock() - passStartMs), (uint32_t) 500)));

        if (t >= p)
        {
            // Moving the reference hands the buffers over without copying pixels and leaves the
            // source frame empty for its next use.
            av_frame_unref (currentFrame);
            av_frame_move_ref (currentFrame, sample);
            lastFrameTime = p;
            due = true;
            delivered = false;

            // The frame that covers `t` goes out as soon as it is decoded (after a reopen,
            // the frame sought); the next one is read ahead afterwards.
            if (t < p + frameDuration && frameCallback != nullptr)
                delivered = deliver (*currentFrame);
        }
        else
        {
            // Unreferencing the target first would empty a frame that is already the pending one.
            if (sample != pendingFrame)
            {
                av_frame_unref (pendingFrame);
                av_frame_move_ref (pendingFrame, sample);
            }

            nextSampleTime = p;
        }

        // The frame read ahead has been used up. At the stream's end nothing replaces it, and
        // without this reset msUntilNextFrame would keep reporting 0 while playing.
        if (sample == pendingFrame && t >= p)
            nextSampleTime = -1.0;
    }

    // Catches a frame that lasts longer than frameDuration: with 0.04 s, frames at 1.0 s and 2.0 s
    // and a target of 1.5 s, the loop does not deliver the first, and reading ahead shows that it
    // is still the one due.
    if (due && ! delivered && frameCallback != nullptr)
        deliver (*currentFrame);
}

bool VideoDecoder::deliver (AVFrame& frame)
{
    // Checked for each frame, since a stream can change size after the open and the planes are
    // sized from these values.
    if (frame.width <= 0 || frame.height <= 0 || frame.width > MediaLimits::maxPictureSide
        || frame.height > MediaLimits::maxPictureSide)
        return false;

    // The context is reused while size and format stay the same and rebuilt when they change. Both
    // sizes match, so this converts the pixel format without resizing.
    scaler = sws_getCachedContext (scaler, frame.width, frame.height, (AVPixelFormat) frame.format,
                                   frame.width, frame.height, AV_PIX_FMT_NV12, SWS_POINT, nullptr, nullptr, nullptr);

    if (scaler == nullptr)
        return false;

    auto* given = pictureTarget != nullptr ? pictureTarget() : nullptr;
    auto& target = given != nullptr ? *given : picture;
    target.setSize (frame.width, frame.height);
    uint8_t* planes[] = { target.luma.data(), target.chroma.data(), nullptr, nullptr };
    const int strides[] = { target.width, target.chromaWidth * 2, 0, 0 };

    if (sws_scale (scaler, frame.data, frame.linesize, 0, frame.height, planes, strides) <= 0)
        return false;

    switch (frame.colorspace)
    {
        case AVCOL_SPC_BT470BG:
        case AVCOL_SPC_SMPTE170M:
        case AVCOL_SPC_FCC:
            target.matrix = VideoPicture::Matrix::bt601;
            break;
        case AVCOL_SPC_BT2020_NCL:
        case AVCOL_SPC_BT2020_CL:
            target.matrix = VideoPicture::Matrix::bt2020;
            break;
        default:
            target.matrix = VideoPicture::Matrix::bt709;
            break;
    }

    // The YUVJ420P format implies full range even when the range tag is not set.
    target.fullRange = frame.color_range == AVCOL_RANGE_JPEG || frame.format == AV_PIX_FMT_YUVJ420P;
    // redeliverLastFrame relies on this to avoid repeating an older picture of the decoder's own
    // after a newer one went elsewhere.
    lastDeliveredOwnPicture = given == nullptr;
    frameCallback (&target, lastFrameTime, rotationCode, aspect);
    return true;
}

bool VideoDecoder::redeliverLastFrame()
{
    if (! ready || ! lastDeliveredOwnPicture || picture.width <= 0 || frameCallback == nullptr)
        return false;

    frameCallback (&picture, lastFrameTime, rotationCode, aspect);
    return true;
}

void VideoDecoder::readAudio()
{
    if (audio == nullptr || ! readerOpen)
        return;

    auto& ring = *audioRing;

    // 2.5 s is half of the ring's five, which leaves room for sound around the current position as
    // well as ahead of it.
    while (audioTime < lastFrameTime + 2.5)
    {
        if (! audio->next (audio->frame))
            return;

        auto& frame = *audio->frame;
        audioTime = audio->secondsOf (frame);
        const int n = frame.nb_samples;

        if (n > 0)
        {
            // An upper bound used to size the scratch buffer; the conversion returns the actual
            // count.
            const int outFrames = swr_get_out_samples (resampler, n);

            if (outFrames > 0)
            {
                audioScratch.resize ((size_t) outFrames * (size_t) audioChannels);
                auto* out = reinterpret_cast<uint8_t*> (audioScratch.data());
                const int converted = swr_convert (resampler, &out, outFrames,
                                                   const_cast<const uint8_t**> (frame.extended_data), n);

                // The position comes from the frame's timestamp, not a running count, so sound
                // lands at its own time after a seek: 1.5 s at 48000 Hz is frame 72000.
                if (converted > 0)
                    ring.write (std::llround (audioTime * ring.sampleRate), audioScratch.data(), converted, audioChannels);
            }
        }

        av_frame_unref (&frame);
    }
}
