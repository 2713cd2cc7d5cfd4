#include "tracks/QuelvoThumbnailCache.h"

#include "app/ProcessWideState.h"
#include "tracks/FfmpegAudioFormat.h"

std::shared_ptr<QuelvoThumbnailCache> globalThumbnailCache;
std::unordered_map<juce::int64, std::weak_ptr<juce::AudioThumbnail>> thumbnailRegistry;

void QuelvoThumbnailCache::saveNewlyFinishedThumbnail (const juce::AudioThumbnailBase&, juce::int64)
{
    // The cache's thread: a single store, read and cleared by the save.
    thumbnailCacheDirty.store (true);
}

juce::AudioFormatManager& thumbnailFormatManager()
{
    struct ClipFormats
    {
        ClipFormats() { registerClipFormats (manager); }
        juce::AudioFormatManager manager;
    };

    static ClipFormats formats;
    return formats.manager;
}
