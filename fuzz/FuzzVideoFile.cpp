// Writes arbitrary bytes as a video item's file and runs what reads one: the two
// probes, the frame grabber, and the decoder's open with a few passes stopped at
// times the bytes choose (each delivering its frame and reading sound ahead).
//
// - Nothing may crash or hang, and nothing may ask for an absurd amount of memory
//   (libFuzzer's -rss_limit_mb catches that).
// - A picture handed to the frame callback has planes of its own size.
//
// Seeds: fuzz/corpus/video_file. Run, from a fuzz build:
//   ./fuzz/fuzz_video_file -max_len=65536 -timeout=10 -rss_limit_mb=2048 fuzz/corpus/video_file

#include "media/MediaProbe.h"
#include "media/VideoDecoder.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    static const juce::File file = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                       .getChildFile ("quelvo-fuzz-video-" + juce::String (::getpid()) + ".mp4");

    if (! file.replaceWithData (data, size))
        return 0;

    const auto path = file.getFullPathName();
    isPlayableVideoFile (path);
    getVideoDurationSeconds (path.toRawUTF8());

    // Times from the last bytes: 0 .. 25.5 s.
    const double first = size > 0 ? data[size - 1] / 10.0 : 0.0;
    const double second = size > 1 ? data[size - 2] / 10.0 : 1.0;

    VideoFrameGrabber grabber (path.toRawUTF8());
    grabber.grabFrame (first, 90);

    VideoDecoder decoder;

    if (decoder.open (path))
    {
        decoder.frameCallback = [] (const VideoPicture* picture, double, int, float)
        {
            if (picture == nullptr || picture->luma.size() != (size_t) picture->width * (size_t) picture->height
                || picture->chroma.size() != (size_t) picture->chromaWidth * (size_t) picture->chromaHeight * 2)
            {
                std::fprintf (stderr, "fuzz_video_file: picture planes of the wrong size\n");
                std::abort();
            }
        };

        for (const double t : { first, second, 0.0 })
        {
            decoder.setTiming (0, t, false, 1.0f);
            decoder.decodePass (0);
        }
    }

    file.deleteFile();
    return 0;
}
