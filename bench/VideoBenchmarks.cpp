// Video decoding and drawing.
//
// videoDecodePass/<fps>: the playback thread's work per frame of a 1080p H.264 clip
// (B-frames, 2 s GOP) played at rate 1: the decoder's pass (decode, NV12 conversion)
// and the renderer's hand-over (the picture converted into the spare and swapped in, as
// the program's video items do).
// bareDecodeAndConvert/<fps>: FFmpeg alone on the same frames: decode and the same
// NV12 conversion; bareDecodeAndConvertPaced/<fps> the same with each frame started
// on its period boundary (beside videoDecodeAndDrawPaced: paced, the decoder's frame
// threads work on between frames). Counters: "p50" and "p99" of one frame's time as a
// fraction of the frame period (target: p99 under 0.5 at 30 fps; the pass's mean
// within 1.5 x the bare figure).
//
// videoDecodeAndDraw/<fps>: as videoDecodePass, with the frames going to a real
// renderer in a 1920x1080 window (Mesa's llvmpipe on the X server): each frame timed
// from the pass's start until the GL thread has uploaded and drawn it (before the
// swap; llvmpipe rasterises at the flush, so the draw call itself is cheap).
// "upP50"/"upP99" (and "upP50ms"/"upP99ms", "upMeanMs"): the same frames timed only
// until the GL thread has uploaded the planes, before the draw: decode, NV12
// conversion, hand-over and GL upload. glUploadAndDraw: the hand-over, upload and
// draw alone of decoded 1080p frames. Counters as above, and "p50ms"/"p99ms";
// "meanMs" everywhere is the mean of the timed frames (to set beside the bare one).
// videoDecodeAndDrawPaced/<fps>: as videoDecodeAndDraw, each pass starting on its
// frame's period boundary as playback runs them (videoDecodeAndDraw runs the passes
// back to back, so each also meets the GL thread still rasterising and presenting the
// frame before).
//
// frameAccuracy60s: 60 s of a 1080p25 clip played at rate 1 through the decoder into
// the renderer by a thread doing the playback thread's 2 ms passes, seeking forward
// and back every 5 s. Each draw reads the frame number it drew back from GL and
// compares it with the frame at the draw's media time. Counters: "exact" (fraction of
// draws showing that frame), "withinOne" (fraction within one frame, outside each
// seek's settle time), "settleMs" (mean and "settleMaxMs" longest: from a seek to the
// first draw of the due frame), "bareSeekMs" (FFmpeg alone: seek to the keyframe and
// decode up to the target, the same targets), "settleOverBare" (largest settle over
// its own bare time), "meanSettleOverMeanBare". Targets: exact >= 0.9, withinOne 1,
// settle within 2 x bare.
// The hand-over settle, like for like with the bare figure: "handOverMs" (mean) and
// "handOverMaxMs", from a seek until the due frame (the frame at that moment's media
// time) is handed to the renderer, decoded and converted to NV12; "bareConvertMs": the
// bare seek and decode to each target plus the same NV12 conversion of the target
// frame; "handOverOverBare" (largest per seek) and "meanHandOverOverMeanBare". The
// draw-inclusive settle is also given over the converting bare figure:
// "settleOverBareConvert", "meanSettleOverMeanBareConvert". Before the run the decoder
// has shown three frames (from 62 s, no target), as the playback thread has before
// anyone seeks, and the bare reader has decoded one there; each bare figure is the
// median of three runs, each over all targets in the spans' order.
// QUELVO_BENCH_SEEKS=1 prints each seek's figures.
//
// The clips are made once with ffmpeg into the temporary folder.

#include "media/MediaFileInput.h"
#include "media/MetalComponent.h"
#include "media/PictureHandOver.h"
#include "media/VideoDecoder.h"

extern "C"
{
#include <libswscale/swscale.h>
}

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace
{
juce::File clip1080 (int fps)
{
    auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("quelvo-video-bench");
    folder.createDirectory();
    auto file = folder.getChildFile ("clip1080p" + juce::String (fps) + ".mp4");

    if (! file.existsAsFile())
    {
        const auto command = "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=" + juce::String (fps)
                           + ":duration=8 -c:v libx264 -preset veryfast -bf 2 -g " + juce::String (2 * fps)
                           + " -pix_fmt yuv420p '" + file.getFullPathName() + "'";
        if (std::system (command.toRawUTF8()) != 0)
            return {};
    }

    return file;
}

/** A counter's name: `base` as it is, or after `prefix` with its first letter raised. */
std::string counterName (const std::string& prefix, std::string base)
{
    if (prefix.empty())
        return base;

    base[0] = (char) std::toupper ((unsigned char) base[0]);
    return prefix + base;
}

/** The NV12 conversion the decoder makes, done by FFmpeg alone. */
void convertToNv12 (SwsContext*& scaler, const AVFrame& f, VideoPicture& picture)
{
    scaler = sws_getCachedContext (scaler, f.width, f.height, (AVPixelFormat) f.format, f.width, f.height,
                                   AV_PIX_FMT_NV12, SWS_POINT, nullptr, nullptr, nullptr);
    picture.setSize (f.width, f.height);
    uint8_t* planes[] = { picture.luma.data(), picture.chroma.data(), nullptr, nullptr };
    const int strides[] = { picture.width, picture.chromaWidth * 2, 0, 0 };
    sws_scale (scaler, f.data, f.linesize, 0, f.height, planes, strides);
}

/** "p50", "p99" (fractions of the frame period) and "meanMs" of the frame times, each
    name after `prefix` when one is given. */
void reportFractions (benchmark::State& state, std::vector<double>& seconds, int fps, const std::string& prefix = "")
{
    if (seconds.empty())
        return;

    double sum = 0.0;
    for (const auto s : seconds)
        sum += s;

    std::sort (seconds.begin(), seconds.end());
    const double period = 1.0 / fps;
    state.counters[counterName (prefix, "p50")] = seconds[seconds.size() / 2] / period;
    state.counters[counterName (prefix, "p99")] = seconds[std::min (seconds.size() - 1, seconds.size() * 99 / 100)] / period;
    state.counters[counterName (prefix, "meanMs")] = 1000.0 * sum / (double) seconds.size();
}

/** Plays `decoder` at rate 1 from 0, each iteration one frame period later (back to
    the start after 7 s of media): the time of each pass with `afterPass` (given the
    pass's start), which returns false to end the run. Unpaced, the passes follow one
    another at once; paced, each starts on its frame's period boundary, as in playback
    (the wait is not timed). */
std::vector<double> timePassesAtRateOne (benchmark::State& state, VideoDecoder& decoder, int fps, bool paced,
                                         const std::function<bool (std::chrono::steady_clock::time_point)>& afterPass)
{
    uint32_t now = 1000;
    decoder.setTiming (now, 0.0, true, 1.0f);
    int frame = 0;
    std::vector<double> seconds;
    const auto period = std::chrono::nanoseconds (1000000000 / fps);
    auto nextStart = std::chrono::steady_clock::now();

    for (auto _ : state)
    {
        if (++frame >= 7 * fps)
        {
            state.PauseTiming();
            frame = 1;
            now += 100000;
            decoder.setTiming (now, 0.0, true, 1.0f);
            state.ResumeTiming();
        }

        if (paced)
        {
            state.PauseTiming();
            nextStart += period;
            std::this_thread::sleep_until (nextStart);
            state.ResumeTiming();
        }

        // At the first whole millisecond at or after the frame's time, so that each pass
        // has its own frame due (rounded down, two passes in three at 30 fps would fall
        // short of theirs and the third would decode two).
        const auto start = std::chrono::steady_clock::now();
        decoder.decodePass (now + (uint32_t) ((frame * 1000 + fps - 1) / fps));

        if (! afterPass (start))
            return {};

        seconds.push_back (std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count());
    }

    return seconds;
}

void videoDecodePass (benchmark::State& state)
{
    const int fps = (int) state.range (0);
    const auto file = clip1080 (fps);
    VideoDecoder decoder;

    if (file == juce::File() || ! decoder.open (file.getFullPathName()))
    {
        state.SkipWithError ("no 1080p clip (is ffmpeg installed?)");
        return;
    }

    // As the renderer takes them: converted into its spare picture and swapped in.
    PictureHandOver<VideoPicture> pictures;
    decoder.pictureTarget = [&pictures] { return &pictures.spare(); };
    decoder.frameCallback = [&pictures] (const VideoPicture*, double, int, float) { pictures.handOver(); };

    auto seconds = timePassesAtRateOne (state, decoder, fps, false, [] (auto) { return true; });
    reportFractions (state, seconds, fps);
}

void bareDecodeAndConvert (benchmark::State& state, bool paced)
{
    const int fps = (int) state.range (0);
    const auto file = clip1080 (fps);
    MediaStreamReader reader;

    if (file == juce::File() || ! reader.open (file.getFullPathName().toRawUTF8(), true, 2))
    {
        state.SkipWithError ("no 1080p clip (is ffmpeg installed?)");
        return;
    }

    VideoPicture picture;
    SwsContext* scaler = nullptr;
    std::vector<double> seconds;
    int frames = 0;
    const auto period = std::chrono::nanoseconds (1000000000 / fps);
    auto nextStart = std::chrono::steady_clock::now();

    for (auto _ : state)
    {
        if (++frames >= 7 * fps)
        {
            state.PauseTiming();
            reader.seekTo (0.0);
            frames = 1;
            state.ResumeTiming();
        }

        if (paced)
        {
            state.PauseTiming();
            nextStart += period;
            std::this_thread::sleep_until (nextStart);
            state.ResumeTiming();
        }

        const auto start = std::chrono::steady_clock::now();

        if (reader.next (reader.frame))
        {
            convertToNv12 (scaler, *reader.frame, picture);
            av_frame_unref (reader.frame);
        }

        seconds.push_back (std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count());
    }

    sws_freeContext (scaler);
    reportFractions (state, seconds, fps);
}

void bareDecodeAndConvert (benchmark::State& state)
{
    bareDecodeAndConvert (state, false);
}

void bareDecodeAndConvertPaced (benchmark::State& state)
{
    bareDecodeAndConvert (state, true);
}
} // namespace

namespace
{
/** A renderer of 1920x1080 in a window of its own, its GL context made, and the
    counter of its last draw (set by the GL thread after each draw). */
struct DrawingRenderer
{
    DrawingRenderer()
    {
        outer.setSize (1920, 1080);
        outer.setVisible (true);
        outer.addToDesktop (0);
        outer.setTopLeftPosition (0, 0);
        outer.impl->setAfterDrawForTests ([this] (uint64_t counter, int width, int height) {
            if (afterDraw)
                afterDraw (counter, width, height);

            drawn.store (counter);
        });
        outer.impl->setAfterUploadForTests ([this] (uint64_t counter) {
            // The first upload of each counter (a repaint of the same counter uploads nothing).
            if (counter > uploaded.load())
            {
                uploadedAt.store (std::chrono::steady_clock::now().time_since_epoch().count());
                uploaded.store (counter);
            }
        });

        // The context is made once the window is on the screen: the message loop runs
        // until then.
        for (int i = 0; i < 1000 && ! ready; ++i)
        {
            juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
            ready = outer.impl->getRendererName().isNotEmpty();
        }
    }

    ~DrawingRenderer()
    {
        outer.impl->setAfterDrawForTests (nullptr);
        outer.impl->setAfterUploadForTests (nullptr);
        outer.removeFromDesktop();
    }

    /** Spins until the GL thread has drawn `counter`; false after 5 s. */
    bool waitForDraw (uint64_t counter) const
    {
        const auto start = std::chrono::steady_clock::now();

        while (drawn.load() < counter)
        {
            if (std::chrono::steady_clock::now() - start > std::chrono::seconds (5))
                return false;

            std::this_thread::yield();
        }

        return true;
    }

    /** When the GL thread finished uploading the pictures of `counter` last, in
        steady_clock ticks (set before the counter). */
    std::chrono::steady_clock::time_point uploadTimeOf (uint64_t counter) const
    {
        if (uploaded.load() < counter)
            return {};

        return std::chrono::steady_clock::time_point (std::chrono::steady_clock::duration (uploadedAt.load()));
    }

    MetalComponentClass outer;
    std::atomic<uint64_t> drawn { 0 }, uploaded { 0 };
    std::atomic<std::chrono::steady_clock::rep> uploadedAt { 0 };
    std::function<void (uint64_t, int, int)> afterDraw;
    bool ready = false;
};

void reportMilliseconds (benchmark::State& state, const std::vector<double>& sortedSeconds, const std::string& prefix = "")
{
    if (sortedSeconds.empty())
        return;

    state.counters[counterName (prefix, "p50ms")] = 1000.0 * sortedSeconds[sortedSeconds.size() / 2];
    state.counters[counterName (prefix, "p99ms")] = 1000.0 * sortedSeconds[std::min (sortedSeconds.size() - 1, sortedSeconds.size() * 99 / 100)];
}

void videoDecodeAndDraw (benchmark::State& state, bool paced)
{
    const int fps = (int) state.range (0);
    const auto file = clip1080 (fps);
    VideoDecoder decoder;
    DrawingRenderer renderer;

    if (file == juce::File() || ! decoder.open (file.getFullPathName()) || ! renderer.ready)
    {
        state.SkipWithError ("no 1080p clip or no GL renderer");
        return;
    }

    auto& picture = *renderer.outer.impl;
    decoder.pictureTarget = [&picture] { return &picture.videoFrameSpare(); };
    decoder.frameCallback = [&picture] (const VideoPicture* frame, double, int, float aspect) {
        picture.submitVideoFrame (frame, 0, aspect);
    };

    // Untimed: the first frame makes the textures.
    decoder.setTiming (1000, 0.0, false, 0.0f);
    decoder.decodePass (1000);

    if (! renderer.waitForDraw (picture.frameCounter.load()))
    {
        state.SkipWithError ("the first frame was never drawn");
        return;
    }

    // Until the upload: from the pass's start until both the pass has returned (its
    // decoding counts, whichever frame it was for) and the GL thread has uploaded the
    // frame it handed over.
    std::vector<double> uploadSeconds;

    auto seconds = timePassesAtRateOne (state, decoder, fps, paced, [&] (std::chrono::steady_clock::time_point start) {
        const auto passEnd = std::chrono::steady_clock::now();
        const auto counter = picture.frameCounter.load();

        if (! renderer.waitForDraw (counter))
        {
            state.SkipWithError ("a frame was never drawn");
            return false;
        }

        const auto uploadEnd = std::max (passEnd, renderer.uploadTimeOf (counter));
        uploadSeconds.push_back (std::chrono::duration<double> (uploadEnd - start).count());
        return true;
    });

    reportFractions (state, seconds, fps);
    reportMilliseconds (state, seconds);
    reportFractions (state, uploadSeconds, fps, "up");
    reportMilliseconds (state, uploadSeconds, "up");
}

void videoDecodeAndDraw (benchmark::State& state)
{
    videoDecodeAndDraw (state, false);
}

void videoDecodeAndDrawPaced (benchmark::State& state)
{
    videoDecodeAndDraw (state, true);
}

void glUploadAndDraw (benchmark::State& state)
{
    const auto file = clip1080 (25);
    VideoDecoder decoder;
    DrawingRenderer renderer;

    if (file == juce::File() || ! decoder.open (file.getFullPathName()) || ! renderer.ready)
    {
        state.SkipWithError ("no 1080p clip or no GL renderer");
        return;
    }

    // Two different decoded frames, so that every upload changes the picture.
    std::vector<VideoPicture> frames;
    decoder.frameCallback = [&frames] (const VideoPicture* frame, double, int, float) { frames.push_back (*frame); };
    decoder.setTiming (1000, 0.0, false, 0.0f);
    decoder.decodePass (1000);
    decoder.setTiming (1000, 1.0, false, 0.0f);
    decoder.decodePass (1000);

    if (frames.size() < 2)
    {
        state.SkipWithError ("no frames decoded");
        return;
    }

    auto& picture = *renderer.outer.impl;
    std::vector<double> seconds, uploadSeconds;
    size_t i = 0;

    // Untimed: the first frame makes the textures.
    picture.submitVideoFrame (&frames[0], 0, 16.0f / 9.0f);

    if (! renderer.waitForDraw (picture.frameCounter.load()))
    {
        state.SkipWithError ("the first frame was never drawn");
        return;
    }

    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        picture.submitVideoFrame (&frames[++i % 2], 0, 16.0f / 9.0f);

        const auto counter = picture.frameCounter.load();

        if (! renderer.waitForDraw (counter))
        {
            state.SkipWithError ("a frame was never drawn");
            return;
        }

        seconds.push_back (std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count());
        uploadSeconds.push_back (std::chrono::duration<double> (renderer.uploadTimeOf (counter) - start).count());
    }

    reportFractions (state, seconds, 30);
    reportMilliseconds (state, seconds);
    reportFractions (state, uploadSeconds, 30, "up");
    reportMilliseconds (state, uploadSeconds, "up");
}

//==============================================================================
constexpr int accuracyFps = 25, codeBits = 12;

/** 66 s of 1920x1080 at 25 fps, H.264 with B-frames and a 2 s GOP; each frame's number
    as twelve blocks across the top sixth (bit 11 leftmost, white = 1), made from a tiny
    stream scaled up by nearest neighbour and laid over testsrc2. */
juce::File numberedClip()
{
    auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("quelvo-video-bench");
    folder.createDirectory();
    auto file = folder.getChildFile ("numbered1080p25.mp4");

    if (! file.existsAsFile())
    {
        const auto command = juce::String ("ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=25:duration=66 ")
                           + "-f lavfi -i nullsrc=size=12x1:rate=25:duration=66 -filter_complex "
                           + "\"[1:v]format=gray,geq=lum='if(mod(floor(N/pow(2,11-X)),2),235,16)',scale=1920:180:flags=neighbor[code];"
                           + "[0:v][code]overlay=0:0\" -c:v libx264 -preset veryfast -bf 2 -g 50 -keyint_min 50 -sc_threshold 0 "
                           + "-pix_fmt yuv420p '" + file.getFullPathName() + ".tmp.mp4' && mv '" + file.getFullPathName()
                           + ".tmp.mp4' '" + file.getFullPathName() + "'";
        if (std::system (command.toRawUTF8()) != 0)
            return {};
    }

    return file;
}

/** The frame number the GL thread drew, read back from its back buffer (GL rows count
    from the bottom); the picture fills the 16:9 view. */
int drawnCode (int width, int height)
{
    std::vector<uint8_t> row ((size_t) width * 4);
    juce::gl::glPixelStorei (juce::gl::GL_PACK_ALIGNMENT, 1);
    juce::gl::glReadPixels (0, height - 1 - height / 12, width, 1, juce::gl::GL_RGBA, juce::gl::GL_UNSIGNED_BYTE, row.data());
    int code = 0;

    for (int bit = 0; bit < codeBits; ++bit)
    {
        const auto x = (size_t) ((bit * 2 + 1) * width / (codeBits * 2));
        code = (code << 1) | (row[x * 4] + row[x * 4 + 1] + row[x * 4 + 2] > 3 * 128 ? 1 : 0);
    }

    return code;
}

void frameAccuracy60s (benchmark::State& state)
{
    const auto file = numberedClip();
    VideoDecoder decoder;
    DrawingRenderer renderer;

    if (file == juce::File() || ! decoder.open (file.getFullPathName()) || ! renderer.ready)
    {
        state.SkipWithError ("no numbered clip or no GL renderer");
        return;
    }

    // Where each 5 s span of the run plays from: forward and back in turn.
    const double starts[] = { 0.0, 30.0, 12.0, 45.0, 20.0, 55.0, 5.0, 40.0, 15.0, 58.0, 25.0, 50.0 };
    constexpr int spans = (int) std::size (starts);
    constexpr double primePosition = 62.0;

    // The timing, as the playback thread holds it: set by the seeking loop below.
    std::atomic<uint32_t> seekMs { 0 };
    std::atomic<int> span { -1 };

    struct Draw
    {
        double ms;
        int span, shown, expected;
    };

    std::vector<Draw> draws (20000);
    std::atomic<size_t> drawCount { 0 };

    renderer.afterDraw = [&] (uint64_t, int width, int height) {
        const auto now = juce::Time::getMillisecondCounterHiRes();
        const int current = span.load();

        if (current < 0 || renderer.outer.impl->renderMode.load() != MetalComponent::video)
            return;

        const double media = starts[current] + (now - (double) seekMs.load()) * 0.001;
        const auto index = drawCount.load();

        if (index < draws.size())
        {
            draws[index] = { now - (double) seekMs.load(), current, drawnCode (width, height),
                             (int) std::floor (media * accuracyFps + 1.0e-9) };
            drawCount.store (index + 1);
        }
    };

    // When each span's due frame was first handed over (ms after its seek; -1: not yet).
    std::vector<double> handOver (spans, -1.0);

    auto& picture = *renderer.outer.impl;
    decoder.pictureTarget = [&picture] { return &picture.videoFrameSpare(); };
    decoder.frameCallback = [&] (const VideoPicture* frame, double time, int, float aspect) {
        picture.setRenderMode (MetalComponent::video);
        picture.submitVideoFrame (frame, 0, aspect);

        const auto now = juce::Time::getMillisecondCounterHiRes();
        const int current = span.load();

        if (current < 0 || handOver[(size_t) current] >= 0.0)
            return;

        const double sinceSeek = now - (double) seekMs.load();
        const int due = (int) std::floor ((starts[current] + sinceSeek * 0.001) * accuracyFps + 1.0e-9);

        if ((int) std::lround (time * accuracyFps) == due)
            handOver[(size_t) current] = sinceSeek;
    };

    // Untimed, as the playback thread has done by the time anyone seeks: the decoder has
    // decoded and the renderer drawn a few frames (away from every target), so the first
    // span is a seek like the others rather than the decoder's and llvmpipe's first use,
    // or the hand-over's: its three pictures get their storage with the first three
    // frames a renderer is given.
    for (int frame = 0; frame < 3; ++frame)
    {
        decoder.setTiming (juce::Time::getMillisecondCounter(), primePosition + frame / (double) accuracyFps, false, 0.0f);
        decoder.decodePass (juce::Time::getMillisecondCounter());

        if (! renderer.waitForDraw (picture.frameCounter.load()))
        {
            state.SkipWithError ("the first frames were never drawn");
            return;
        }
    }

    for (auto _ : state)
    {
        std::atomic<bool> stop { false };

        // The playback thread's passes, every 2 ms.
        std::thread passes ([&] {
            while (! stop.load())
            {
                decoder.decodePass (juce::Time::getMillisecondCounter(), &juce::Time::getMillisecondCounter);
                std::this_thread::sleep_for (std::chrono::milliseconds (2));
            }
        });

        for (int i = 0; i < spans; ++i)
        {
            const auto now = juce::Time::getMillisecondCounter();
            seekMs.store (now);
            span.store (i);
            decoder.setTiming (now, starts[i], true, 1.0f);
            std::this_thread::sleep_for (std::chrono::seconds (5));
        }

        stop.store (true);
        passes.join();
        span.store (-1);
    }

    // FFmpeg alone: seek to the keyframe at or before each target, decode up to it; and
    // the same with the target frame converted to NV12 as the decoder converts it. The
    // reader first decodes a frame at the decoder's untimed first position, and each
    // target's figure is the median of three runs over all targets.
    std::vector<double> bareMs, bareConvertMs;
    MediaStreamReader reader;
    VideoPicture converted;
    SwsContext* scaler = nullptr;

    if (reader.open (file.getFullPathName().toRawUTF8(), true, 2))
    {
        reader.seekTo (primePosition);

        if (reader.next (reader.frame))
            av_frame_unref (reader.frame);

        // runs[convert][target]: each run goes through the targets in the order the
        // spans seek to them, so each seek comes from another place as in the spans.
        std::vector<double> runs[2][spans];

        for (int run = 0; run < 3; ++run)
        {
            for (const bool convert : { false, true })
            {
                for (int i = 0; i < spans; ++i)
                {
                    const double target = starts[i];
                    const auto start = std::chrono::steady_clock::now();
                    reader.seekTo (target);

                    while (reader.next (reader.frame))
                    {
                        auto& f = *reader.frame;
                        const bool reached = reader.secondsOf (f) + 1.0 / accuracyFps > target + 1.0e-6;

                        if (reached && convert)
                            convertToNv12 (scaler, f, converted);

                        av_frame_unref (&f);

                        if (reached)
                            break;
                    }

                    runs[convert ? 1 : 0][i].push_back (std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count());
                }
            }
        }

        for (const bool convert : { false, true })
        {
            for (auto& times : runs[convert ? 1 : 0])
            {
                std::sort (times.begin(), times.end());
                (convert ? bareConvertMs : bareMs).push_back (times[1]);
            }
        }
    }

    sws_freeContext (scaler);

    // Settle: from a seek to the first draw of the due frame; outside it, how far the
    // drawn frame lies from the due one.
    const auto count = drawCount.load();
    std::vector<double> settle (spans, -1.0);
    size_t exact = 0, withinOne = 0, outside = 0;
    int worst = 0;

    for (size_t i = 0; i < count; ++i)
    {
        const auto& d = draws[i];
        const int difference = d.shown - (d.expected % (1 << codeBits));

        if (difference == 0)
            ++exact;

        if (settle[(size_t) d.span] < 0.0)
        {
            if (difference == 0)
                settle[(size_t) d.span] = d.ms;

            continue;
        }

        ++outside;
        withinOne += std::abs (difference) <= 1 ? 1 : 0;
        worst = std::max (worst, std::abs (difference));
    }

    double settleSum = 0.0, settleMax = 0.0, ratioMax = 0.0;
    int settled = 0;

    for (int i = 0; i < spans; ++i)
    {
        if (settle[(size_t) i] < 0.0)
            continue;

        ++settled;
        settleSum += settle[(size_t) i];
        settleMax = std::max (settleMax, settle[(size_t) i]);

        if ((size_t) i < bareMs.size() && bareMs[(size_t) i] > 0.0)
            ratioMax = std::max (ratioMax, settle[(size_t) i] / bareMs[(size_t) i]);
    }

    double bareSum = 0.0, bareConvertSum = 0.0;
    for (const auto ms : bareMs)
        bareSum += ms;
    for (const auto ms : bareConvertMs)
        bareConvertSum += ms;

    // The draw-inclusive settle and the hand-over settle, each over the converting bare time.
    double settleOverConvertMax = 0.0, handOverSum = 0.0, handOverMax = 0.0, handOverRatioMax = 0.0;
    int handedOver = 0;

    for (int i = 0; i < spans && (size_t) i < bareConvertMs.size(); ++i)
    {
        const auto bare = bareConvertMs[(size_t) i];

        if (bare <= 0.0)
            continue;

        if (settle[(size_t) i] >= 0.0)
            settleOverConvertMax = std::max (settleOverConvertMax, settle[(size_t) i] / bare);

        if (handOver[(size_t) i] >= 0.0)
        {
            ++handedOver;
            handOverSum += handOver[(size_t) i];
            handOverMax = std::max (handOverMax, handOver[(size_t) i]);
            handOverRatioMax = std::max (handOverRatioMax, handOver[(size_t) i] / bare);
        }
    }

    const double bareConvertMean = bareConvertMs.empty() ? -1.0 : bareConvertSum / (double) bareConvertMs.size();

    if (std::getenv ("QUELVO_BENCH_SEEKS") != nullptr)
        for (int i = 0; i < spans && (size_t) i < bareConvertMs.size(); ++i)
            std::fprintf (stderr, "seek %5.1f s: settle %6.1f handOver %6.1f bare %6.1f bareConvert %6.1f ms\n", starts[i],
                          settle[(size_t) i], handOver[(size_t) i], bareMs[(size_t) i], bareConvertMs[(size_t) i]);

    state.counters["draws"] = (double) count;
    state.counters["exact"] = count > 0 ? (double) exact / (double) count : 0.0;
    state.counters["withinOne"] = outside > 0 ? (double) withinOne / (double) outside : 0.0;
    state.counters["worstFrames"] = worst;
    state.counters["settled"] = settled;
    state.counters["settleMs"] = settled > 0 ? settleSum / settled : -1.0;
    state.counters["settleMaxMs"] = settleMax;
    state.counters["bareSeekMs"] = bareMs.empty() ? -1.0 : bareSum / (double) bareMs.size();
    state.counters["settleOverBare"] = ratioMax;
    state.counters["meanSettleOverMeanBare"] = settled > 0 && bareSum > 0.0 ? (settleSum / settled) / (bareSum / (double) bareMs.size()) : -1.0;
    state.counters["bareConvertMs"] = bareConvertMean;
    state.counters["settleOverBareConvert"] = settleOverConvertMax;
    state.counters["meanSettleOverMeanBareConvert"] = settled > 0 && bareConvertMean > 0.0 ? (settleSum / settled) / bareConvertMean : -1.0;
    state.counters["handedOver"] = handedOver;
    state.counters["handOverMs"] = handedOver > 0 ? handOverSum / handedOver : -1.0;
    state.counters["handOverMaxMs"] = handOverMax;
    state.counters["handOverOverBare"] = handOverRatioMax;
    state.counters["meanHandOverOverMeanBare"] = handedOver > 0 && bareConvertMean > 0.0 ? (handOverSum / handedOver) / bareConvertMean : -1.0;
}
} // namespace

BENCHMARK (videoDecodeAndDraw)->Arg (25)->Arg (30)->MinTime (3.0)->Unit (benchmark::kMillisecond);
BENCHMARK (videoDecodeAndDrawPaced)->Arg (25)->Arg (30)->Iterations (300)->Unit (benchmark::kMillisecond);
BENCHMARK (glUploadAndDraw)->MinTime (3.0)->Unit (benchmark::kMillisecond);
BENCHMARK (frameAccuracy60s)->Iterations (1)->Unit (benchmark::kSecond);
BENCHMARK (videoDecodePass)->Arg (25)->Arg (30)->Unit (benchmark::kMillisecond);
BENCHMARK (bareDecodeAndConvert)->Arg (25)->Arg (30)->Unit (benchmark::kMillisecond);
BENCHMARK (bareDecodeAndConvertPaced)->Arg (25)->Arg (30)->Iterations (300)->Unit (benchmark::kMillisecond);
