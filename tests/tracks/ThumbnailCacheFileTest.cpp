#include "support/TestSupport.h"
#include "tracks/QuelvoThumbnailCache.h"
#include "tracks/WaveformDocuments.h"

#include <gtest/gtest.h>

namespace
{
/** A finished clip thumbnail of a 3000-sample sine, stored in `cache` under `hash`. */
void storeFinishedThumbnail (juce::AudioThumbnailCache& cache, juce::int64 hash, int channels)
{
    juce::MemoryBlock wav;
    {
        juce::WavAudioFormat format;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            format.createWriterFor (new juce::MemoryOutputStream (wav, false), 44100.0, (unsigned) channels, 16, {}, 0));
        juce::AudioBuffer<float> buffer (channels, 3000);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < 3000; ++i)
                buffer.setSample (c, i, 0.5f * std::sin ((float) i * 0.05f));
        writer->writeFromAudioSampleBuffer (buffer, 0, 3000);
    }

    juce::AudioFormatManager formats;
    formats.registerFormat (new juce::WavAudioFormat(), true);
    juce::AudioThumbnail thumbnail (thumbnailSamplesPerPoint, formats, cache);
    juce::WavAudioFormat format;
    thumbnail.setReader (format.createReaderFor (new juce::MemoryInputStream (wav, true), true), hash);
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return thumbnail.isFullyLoaded(); }));
    cache.storeThumb (thumbnail, hash);
}

/** One cache entry holding a thumbnail header with the given numbers and `points`
    points of data. */
void writeEntry (juce::OutputStream& out, juce::int64 hash, int samplesPerPoint, juce::int64 total, int announcedPoints,
                 int channels, int rate, int points)
{
    juce::MemoryOutputStream data;
    data.write ("jatm", 4);
    data.writeInt (samplesPerPoint);
    data.writeInt64 (total);
    data.writeInt64 (total);
    data.writeInt (announcedPoints);
    data.writeInt (channels);
    data.writeInt (rate);
    data.writeRepeatedByte (0, 16);
    data.writeRepeatedByte (0x40, (size_t) (points * channels * 2));
    out.writeInt64 (hash);
    out.writeInt64 ((juce::int64) data.getDataSize());
    out << data.getMemoryBlock();
}
} // namespace

// A project's cache file gives back the thumbnails the program stored; entries whose
// numbers no clip thumbnail has are left out before the framework reads them (it
// would divide by zero, allocate for billions of points or compute levels for
// millions of hours), and the entries after them are still read.
TEST (ThumbnailCacheFile, KeepsWholeThumbnailsAndDropsDamagedEntries)
{
    QuelvoThumbnailCache stored (16);
    storeFinishedThumbnail (stored, 1, 2);
    juce::MemoryOutputStream good;
    stored.writeToStream (good);

    juce::MemoryOutputStream file;
    file.write (good.getData(), 4);                                // "ThmC"
    file.writeInt (7);
    file.write (static_cast<const char*> (good.getData()) + 8, good.getDataSize() - 8); // entry 1
    writeEntry (file, 2, 0, 1000, 2, 1, 44100, 2);                  // no samples per point
    writeEntry (file, 3, 512, 1000, 0x7fffffff, 2, 44100, 2);       // points the data does not hold
    writeEntry (file, 4, 512, 0x7fffffffffff, 2, 1, 1, 2);          // a rate of 1 Hz, endless
    writeEntry (file, 5, 512, 1000, 2, 0, 44100, 2);                // no channels
    writeEntry (file, 6, 512, 1000, 2, 1, 44100, 3);                // more data than announced
    writeEntry (file, 7, 512, 1000, 2, 1, 44100, 2);                // whole

    QuelvoThumbnailCache cache (16);
    juce::MemoryInputStream in (file.getData(), file.getDataSize(), false);
    ASSERT_TRUE (readThumbnailCacheFile (cache, in));

    juce::AudioFormatManager formats;
    for (const juce::int64 hash : { 1, 2, 3, 4, 5, 6, 7 })
    {
        SCOPED_TRACE (hash);
        juce::AudioThumbnail thumbnail (thumbnailSamplesPerPoint, formats, cache);
        const bool whole = hash == 1 || hash == 7;
        EXPECT_EQ (cache.loadThumb (thumbnail, hash), whole);

        if (hash == 1)
        {
            EXPECT_EQ (thumbnail.getNumChannels(), 2);
            EXPECT_EQ (computeThumbnailLevels (thumbnail).size(), (size_t) (int) (50 * 3000 / 44100.0) + 1);
        }
    }

    // Bytes that are no cache file fill nothing.
    juce::MemoryInputStream junk ("not a cache", 11, false);
    EXPECT_FALSE (readThumbnailCacheFile (cache, junk));
}
