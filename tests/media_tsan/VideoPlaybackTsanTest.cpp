// The video hand-overs under ThreadSanitizer: a playback thread runs the real decoder on
// a real file, handing its frames over as the renderer's producer does; an audio thread
// reads the sound ring as the audio callback does; a render thread takes the newest
// picture as the GL draw does; the test's own thread moves the timing about, seeking
// both ways, as the message thread and the timing publisher do.

#include "media/PictureHandOver.h"
#include "media/VideoDecoder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

// FFmpeg's decoder threads share frame buffers through C11 atomics inside the
// uninstrumented libraries, which ThreadSanitizer cannot see: races whose stacks lie in
// them are FFmpeg's own bookkeeping, not ours (our threads never share FFmpeg objects;
// pictures cross as copies).
extern "C" const char* __tsan_default_suppressions()
{
    return "race:libavcodec.so\nrace:libavutil.so\n";
}

TEST (VideoPlaybackTsan, DecoderRingsAndPictureHandOverRunTogetherWithoutARace)
{
    VideoDecoder decoder;
    ASSERT_TRUE (decoder.open (juce::String (QUELVO_MEDIA_FIXTURES_DIR) + "/ramp30.mov"));
    ASSERT_TRUE (decoder.hasAudio.load());
    const auto& ring = *decoder.audioRing;

    PictureHandOver<VideoPicture> pictures;
    std::atomic<bool> stop { false };
    std::atomic<int> delivered { 0 }, drawn { 0 };
    std::atomic<float> heard { 0.0f };

    decoder.frameCallback = [&] (const VideoPicture* picture, double, int, float) {
        auto& spare = pictures.spare();
        spare.setSize (picture->width, picture->height);
        std::copy (picture->luma.begin(), picture->luma.end(), spare.luma.begin());
        std::copy (picture->chroma.begin(), picture->chroma.end(), spare.chroma.begin());
        pictures.handOver();
        ++delivered;
    };

    const auto now = [] { return (uint32_t) std::chrono::duration_cast<std::chrono::milliseconds> (
                              std::chrono::steady_clock::now().time_since_epoch()).count(); };

    std::thread playback ([&] {
        while (! stop.load())
        {
            decoder.decodePass (now());
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
    });

    std::thread audio ([&] {
        std::vector<float> block (512);

        while (! stop.load())
        {
            std::fill (block.begin(), block.end(), 0.0f);
            const int64_t frame = ring.writeEnd.load() - 4096;
            ring.addChannelTo (block.data(), 512, frame, 1, 1.0f);
            heard.store (std::max (heard.load(), ring.peakOf (512, frame, 1)));
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    });

    std::thread render ([&] {
        while (! stop.load())
        {
            if (pictures.takeNewest())
            {
                const auto& picture = pictures.drawn();
                unsigned sum = 0;
                for (size_t i = 0; i < picture.luma.size(); i += 97)
                    sum += picture.luma[i];
                if (sum > 0)
                    ++drawn;
            }

            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    });

    // Play, jump back, scrub forward while stopped, play on at double speed.
    const std::pair<double, bool> moves[] = { { 0.2, true }, { 1.5, true }, { 0.4, true }, { 0.9, false },
                                              { 1.2, false }, { 0.1, true } };

    for (const auto& [target, playing] : moves)
    {
        decoder.setTiming (now(), target, playing, playing ? 2.0f : 0.0f);
        std::this_thread::sleep_for (std::chrono::milliseconds (250));
    }

    // Playing on from the last move until the three threads have each seen enough
    // (a loaded machine decodes fewer frames in the moves' time).
    for (const auto deadline = now() + 20000u; (delivered.load() <= 10 || drawn.load() == 0 || heard.load() <= 0.0f)
                                               && (int32_t) (deadline - now()) > 0;)
        std::this_thread::sleep_for (std::chrono::milliseconds (5));

    stop.store (true);
    playback.join();
    audio.join();
    render.join();

    EXPECT_GT (delivered.load(), 10);
    EXPECT_GT (drawn.load(), 0);
    EXPECT_GT (heard.load(), 0.0f);
}
