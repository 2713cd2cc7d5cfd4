#include "tracks/QuelvoThumbnailCache.h"

#include "process/ProcessWideState.h"

#include <cstring>

std::shared_ptr<QuelvoThumbnailCache> globalThumbnailCache;
std::unordered_map<juce::int64, std::weak_ptr<juce::AudioThumbnail>> thumbnailRegistry;

void QuelvoThumbnailCache::saveNewlyFinishedThumbnail (const juce::AudioThumbnailBase&, juce::int64)
{
    // The cache's thread: a single store, read and cleared by the save.
    thumbnailCacheDirty.store (true);
}

namespace
{
/** The framework's cache file header: "ThmC" read as a little-endian int. */
const int cacheFileMagic = (int) juce::ByteOrder::littleEndianInt ("ThmC");

/** "jatm", samples per point, total and finished samples, points, channels, rate, 16
    reserved bytes; then per point, per channel, a minimum and a maximum byte. */
constexpr juce::int64 thumbnailHeaderBytes = 4 + 4 + 8 + 8 + 4 + 4 + 4 + 16;

bool isWholeClipThumbnail (const juce::MemoryBlock& data)
{
    juce::MemoryInputStream in (data, false);
    char magic[4] {};

    if (in.read (magic, 4) != 4 || std::memcmp (magic, "jatm", 4) != 0)
        return false;

    const auto samplesPerPoint = in.readInt();
    const auto total = in.readInt64();
    const auto finished = in.readInt64();
    const auto points = in.readInt();
    const auto channels = in.readInt();
    const auto rate = in.readInt();

    if (samplesPerPoint != thumbnailSamplesPerPoint || channels < 1 || channels > 256 || rate < 1000 || rate > 1000000
        || points < 0 || total < 0 || finished < 0 || finished > total
        || total > (juce::int64) points * samplesPerPoint
        || (double) total / rate > maxCachedThumbnailSeconds)
        return false;

    return (juce::int64) data.getSize() == thumbnailHeaderBytes + (juce::int64) points * channels * 2;
}
} // namespace

bool readThumbnailCacheFile (juce::AudioThumbnailCache& cache, juce::InputStream& input)
{
    if (input.readInt() != cacheFileMagic)
        return false;

    // The entries that pass, written again in the file's own layout for the cache to read.
    juce::MemoryOutputStream kept;
    int numKept = 0;

    for (auto remaining = input.readInt(); remaining > 0 && ! input.isExhausted(); --remaining)
    {
        const auto hash = input.readInt64();
        const auto size = input.readInt64();
        juce::MemoryBlock data;

        if (size < 0 || size > input.getNumBytesRemaining()
            || input.readIntoMemoryBlock (data, (ssize_t) size) != (size_t) size)
            break;

        if (! isWholeClipThumbnail (data))
            continue;

        kept.writeInt64 (hash);
        kept.writeInt64 ((juce::int64) data.getSize());
        kept << data;
        ++numKept;
    }

    juce::MemoryOutputStream file;
    file.writeInt (cacheFileMagic);
    file.writeInt (numKept);
    file << kept.getMemoryBlock();

    juce::MemoryInputStream checked (file.getData(), file.getDataSize(), false);
    return cache.readFromStream (checked);
}
