// Feeds arbitrary bytes as an audio clip's file through the clip formats' detection
// (WAV, AIFF, FLAC, Ogg, the FFmpeg MP4 reader and MP3, in the clips' order), the cue
// reading and a few reads of whatever reader is made, from the start and from
// positions the bytes choose (the FFmpeg reader's seeks included).
//
// - Nothing may crash or hang.
// - Every cue marker has a finite time and tempo and the markers are sorted.
//
// Seeds: the audio fixtures in tests/fixtures/audio. Run, from a fuzz build:
//   ./fuzz/fuzz_clip_file -max_len=65536 -timeout=10 fuzz/corpus/clip_file ../tests/fixtures/audio

#include "tracks/ClipMetadata.h"
#include "tracks/FfmpegAudioFormat.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    static juce::AudioFormatManager* manager = []
    {
        auto* m = new juce::AudioFormatManager();
        registerClipFormats (*m);
        return m;
    }();

    auto stream = std::make_unique<juce::MemoryInputStream> (data, size, false);
    std::unique_ptr<juce::AudioFormatReader> reader (manager->createReaderFor (std::move (stream)));

    if (reader == nullptr)
        return 0;

    const auto markers = readCueMarkers (reader->metadataValues, reader->sampleRate);

    for (size_t i = 0; i < markers.size(); ++i)
    {
        if (! std::isfinite (markers[i].seconds) || ! std::isfinite (markers[i].bpm)
            || (i > 0 && markers[i].seconds < markers[i - 1].seconds))
        {
            std::fprintf (stderr, "fuzz_clip_file: bad cue marker\n");
            std::abort();
        }
    }

    const int channels = (int) std::min (reader->numChannels, 16u);

    if (channels <= 0)
        return 0;

    juce::AudioBuffer<float> buffer (channels, 256);
    const auto length = std::max<juce::int64> (1, reader->lengthInSamples);
    std::uint32_t chooser = 0;
    std::memcpy (&chooser, data + (size >= 4 ? size - 4 : 0), std::min<std::size_t> (size, 4));

    for (const auto start : { (juce::int64) 0, (juce::int64) (chooser % (std::uint32_t) std::min<juce::int64> (length, 1 << 30)),
                              (juce::int64) 0, length - 10 })
        reader->read (buffer.getArrayOfWritePointers(), channels, start, buffer.getNumSamples());

    return 0;
}
