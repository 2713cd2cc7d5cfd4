#pragma once

#include "process/ProcessWideState.h"
#include "engine/AudioFileBufferThread.h"
#include "tracks/QuelvoThumbnailCache.h"

#include <memory>

/** The thumbnail cache and the read-ahead thread that clips reach through the
    process-wide pointers: set while this object lives, which must outlive the clips. */
struct ClipPlaybackGlobals
{
    ClipPlaybackGlobals()
    {
        globalThumbnailCache = cache;
        globalAudioFileBufferThread = &readAhead;
    }

    ~ClipPlaybackGlobals()
    {
        globalAudioFileBufferThread = nullptr;
        globalThumbnailCache = nullptr;
    }

    ClipPlaybackGlobals (const ClipPlaybackGlobals&) = delete;
    ClipPlaybackGlobals& operator= (const ClipPlaybackGlobals&) = delete;

    std::shared_ptr<QuelvoThumbnailCache> cache = std::make_shared<QuelvoThumbnailCache> (16);
    AudioFileBufferThread readAhead;
};
