// Video decoding.
//
// videoDecodePass/<fps>: the playback thread's work per frame of a 1080p H.264 clip
// (B-frames, 2 s GOP) played at rate 1: the decoder's pass (decode, NV12 conversion)
// and the renderer's hand-over (the picture copied into the spare and swapped in).
// bareDecodeAndConvert/<fps>: FFmpeg alone on the same frames: decode and the same
// NV12 conversion. Counters: "p50" and "p99" of one frame's time as a fraction of the
// frame period (target: p99 under 0.5 at 30 fps; the pass's mean within 1.5 x the bare
// figure). The GL upload is not timed here (it needs a GL context).
//
// The clips are made once with ffmpeg into the temporary folder.

#include "media/MediaFileInput.h"
#include "media/PictureHandOver.h"
#include "media/VideoDecoder.h"

extern "C"
{
#include <libswscale/swscale.h>
}

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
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

void reportFractions (benchmark::State& state, std::vector<double>& seconds, int fps)
{
    if (seconds.empty())
        return;

    std::sort (seconds.begin(), seconds.end());
    const double period = 1.0 / fps;
    state.counters["p50"] = seconds[seconds.size() / 2] / period;
    state.counters["p99"] = seconds[std::min (seconds.size() - 1, seconds.size() * 99 / 100)] / period;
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

    PictureHandOver<VideoPicture> pictures;
    decoder.frameCallback = [&pictures] (const VideoPicture* picture, double, int, float) {
        auto& spare = pictures.spare();
        spare.setSize (picture->width, picture->height);
        std::copy (picture->luma.begin(), picture->luma.end(), spare.luma.begin());
        std::copy (picture->chroma.begin(), picture->chroma.end(), spare.chroma.begin());
        pictures.handOver();
    };

    // Playing at rate 1 from 0: each iteration is one frame period later.
    uint32_t now = 1000;
    decoder.setTiming (now, 0.0, true, 1.0f);
    int frame = 0;
    std::vector<double> seconds;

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

        const auto start = std::chrono::steady_clock::now();
        decoder.decodePass (now + (uint32_t) (frame * 1000 / fps));
        seconds.push_back (std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count());
    }

    reportFractions (state, seconds, fps);
}

void bareDecodeAndConvert (benchmark::State& state)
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

    for (auto _ : state)
    {
        if (++frames >= 7 * fps)
        {
            state.PauseTiming();
            reader.seekTo (0.0);
            frames = 1;
            state.ResumeTiming();
        }

        const auto start = std::chrono::steady_clock::now();

        if (reader.next (reader.frame))
        {
            auto& f = *reader.frame;
            scaler = sws_getCachedContext (scaler, f.width, f.height, (AVPixelFormat) f.format, f.width, f.height,
                                           AV_PIX_FMT_NV12, SWS_POINT, nullptr, nullptr, nullptr);
            picture.setSize (f.width, f.height);
            uint8_t* planes[] = { picture.luma.data(), picture.chroma.data(), nullptr, nullptr };
            const int strides[] = { picture.width, picture.chromaWidth * 2, 0, 0 };
            sws_scale (scaler, f.data, f.linesize, 0, f.height, planes, strides);
            av_frame_unref (&f);
        }

        seconds.push_back (std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count());
    }

    sws_freeContext (scaler);
    reportFractions (state, seconds, fps);
}
} // namespace

BENCHMARK (videoDecodePass)->Arg (25)->Arg (30)->Unit (benchmark::kMillisecond);
BENCHMARK (bareDecodeAndConvert)->Arg (25)->Arg (30)->Unit (benchmark::kMillisecond);
