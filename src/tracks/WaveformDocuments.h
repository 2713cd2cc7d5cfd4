#pragma once

#include <juce_audio_utils/juce_audio_utils.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

//==============================================================================
/**
    Where the thumbnails document shared with browser clients lies (the session
    document keeper holds it). The document: per media file (keyed by
    its file hash as signed decimal text) {"data": levels, "refCount": n}. The
    session server's document keeper sends it (message type 19) whenever
    `thumbnailsChanged` is raised; every access to the document holds
    `documentMutex`, since the server's threads read it.
*/
struct ThumbnailsDocument
{
    std::mutex& documentMutex;
    nlohmann::json& thumbnails;
    /** Raised when an entry is made (not when a count goes up); the sender clears it. */
    std::atomic<bool>& thumbnailsChanged;
};

/** Raised when sharing with browser clients is first switched on; never lowered
    during the run. Thumbnails are published and counted only while it is set. */
extern std::atomic<bool> sessionDocumentsActive;

/**
    The levels of a finished thumbnail, one per fiftieth of a second, and a final 0:
    n + 1 values, n = (int) (50 × length in seconds). Each level is the mean of the
    window's loudest channel peak and the channels' average peak, × 255, clamped to
    0..255 (peaks above 1.0 give 255, never a wrapped value).
*/
std::vector<std::uint8_t> computeThumbnailLevels (const juce::AudioThumbnail& thumbnail);

/** One level from the channels' maxima of a window: (loudest × 0.5 + mean × 0.5) ×
    255 in single precision, truncated, clamped to 0..255 (NaN gives 0). */
std::uint8_t thumbnailLevel (const float* channelMaxima, int numChannels);

/**
    Publishes a clip's thumbnail to the document (message thread): nothing while the
    thumbnail is missing or unfinished or sharing has never been on; otherwise makes
    the file's entry with "refCount" 1 (and raises `thumbnailsChanged`), or counts one
    more publication of an existing entry; then writes the hash to the item's
    `thumbnailHash` (no undo). True when it wrote.
*/
bool publishThumbnail (ThumbnailsDocument target, const juce::AudioThumbnail* thumbnail, juce::int64 fileHash, juce::ValueTree item);

/** publishThumbnail() into the session server's document keeper; nothing (false)
    while there is no server. */
bool publishThumbnail (const juce::AudioThumbnail* thumbnail, juce::int64 fileHash, juce::ValueTree item);

/** The session server hands in its document keeper's thumbnails document when it builds
    the keeper (the newest server's is the one written) and takes it back before letting
    the keeper go; forgetSessionThumbnails() forgets it only while it is still `owner`'s.
    Message thread. */
void useSessionThumbnails (const void* owner, ThumbnailsDocument target);
void forgetSessionThumbnails (const void* owner);
