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

/** The open project's cache; empty while no project is open. Every clip keeps a copy
    of the pointer while it lives. Message thread. */
extern std::shared_ptr<QuelvoThumbnailCache> globalThumbnailCache;

/** The thumbnails of clip files by file hash, so that clips of the same file share
    one. Entries are added and overwritten, never erased; an entry whose thumbnail has
    gone counts as absent. Message thread. */
extern std::unordered_map<juce::int64, std::weak_ptr<juce::AudioThumbnail>> thumbnailRegistry;

/** The format manager every clip thumbnail reads through (the clip formats); it
    outlives every thumbnail. */
juce::AudioFormatManager& thumbnailFormatManager();
