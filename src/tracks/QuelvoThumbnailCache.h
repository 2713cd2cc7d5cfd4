#pragma once

#include <juce_audio_utils/juce_audio_utils.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

//==============================================================================
/**
    The project's waveform thumbnail cache. The framework stores every thumbnail it
    finishes in the cache; this one also raises `thumbnailCacheDirty`, on the cache's
    own thread, so that the next project save writes the cache to the project's
    "Metadata" folder.
*/
class QuelvoThumbnailCache : public juce::AudioThumbnailCache
{
public:
    explicit QuelvoThumbnailCache (int maxNumThumbsToStore) : juce::AudioThumbnailCache (maxNumThumbsToStore) {}

protected:
    void saveNewlyFinishedThumbnail (const juce::AudioThumbnailBase&, juce::int64 hashCode) override;
};

/** Source samples per point of every clip thumbnail. */
inline constexpr int thumbnailSamplesPerPoint = 512;

/** The longest source a cached thumbnail may describe: 48 hours. */
inline constexpr double maxCachedThumbnailSeconds = 48.0 * 3600.0;

/**
    Fills `cache` from a cache file (as juce::AudioThumbnailCache::writeToStream
    writes it: "ThmC", the entry count, then each entry's hash, size and data),
    keeping only the entries whose thumbnail the clips could have made: "jatm" with
    `thumbnailSamplesPerPoint` samples per point, 1 to 256 channels, a rate of
    1,000 to 1,000,000 Hz, at most `maxCachedThumbnailSeconds` of finished source,
    and exactly the points its header announces. The framework's own reading trusts
    those numbers (a damaged file would allocate without bound, loop for billions of
    points or divide by zero). False when the stream is no cache file.
*/
bool readThumbnailCacheFile (juce::AudioThumbnailCache& cache, juce::InputStream& input);

/** The open project's cache; empty while no project is open. Every clip keeps a copy
    of the pointer while it lives. Message thread. */
extern std::shared_ptr<QuelvoThumbnailCache> globalThumbnailCache;

/** The thumbnails of clip files by file hash, so that clips of the same file share
    one. Entries are added and overwritten, never erased; an entry whose thumbnail has
    gone counts as absent. Message thread. */
extern std::unordered_map<juce::int64, std::weak_ptr<juce::AudioThumbnail>> thumbnailRegistry;

