// Arbitrary bytes as a project's waveform thumbnail cache ("Metadata/thumbnailCache.dat"):
// the program's reading of the file into the project's cache, then, for every entry
// the file names, a clip thumbnail filled from the cache as a clip of that file gets
// it, its levels for the browser clients and its drawing on a lane.
//
// - Nothing may crash, hang or allocate without bound.
// - A thumbnail taken from the cache has n + 1 levels, n = 50 × its length in seconds.

#include "tracks/FfmpegAudioFormat.h"
#include "tracks/QuelvoThumbnailCache.h"
#include "tracks/WaveformDocuments.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace
{
void fail (const char* what)
{
    std::fprintf (stderr, "fuzz_thumbnail_cache: %s\n", what);
    std::abort();
}

/** The hashes of the entries the file names, read in the file's layout. */
std::vector<juce::int64> namedHashes (const std::uint8_t* data, std::size_t size)
{
    std::vector<juce::int64> hashes;
    juce::MemoryInputStream in (data, size, false);
    in.readInt();

    for (auto remaining = in.readInt(); remaining > 0 && ! in.isExhausted() && hashes.size() < 32; --remaining)
    {
        hashes.push_back (in.readInt64());
        const auto length = in.readInt64();

        if (length < 0 || length > in.getNumBytesRemaining())
            break;

        in.skipNextBytes (length);
    }

    return hashes;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    // Never shut down: JUCE's own statics may be gone by the time a static destructor
    // would run at exit.
    static auto* juce = new juce::ScopedJuceInitialiser_GUI();
    static auto* cache = new QuelvoThumbnailCache (256);
    juce::ignoreUnused (juce);

    juce::MemoryInputStream file (data, size, false);
    readThumbnailCacheFile (*cache, file);

    juce::Image lane (juce::Image::ARGB, 64, 24, true);

    for (const auto hash : namedHashes (data, size))
    {
        juce::AudioThumbnail thumbnail (thumbnailSamplesPerPoint, *sharedClipFormats(), *cache);

        if (! cache->loadThumb (thumbnail, hash))
            continue;

        const auto levels = computeThumbnailLevels (thumbnail);
        const auto expected = std::max (0, (int) (50 * thumbnail.getTotalLength())) + 1;

        if ((int) levels.size() != expected)
            fail ("a thumbnail has another number of levels than its length gives");

        juce::Graphics g (lane);
        thumbnail.drawChannels (g, lane.getBounds(), 0.0, thumbnail.getTotalLength(), 1.0f);
        thumbnail.drawChannels (g, lane.getBounds(), thumbnail.getTotalLength() * 0.25, thumbnail.getTotalLength() * 0.5, 0.5f);
    }

    cache->clear();
    return 0;
}
