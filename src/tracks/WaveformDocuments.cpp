/*
 * Reduces a loaded audio thumbnail to a row of level bytes and files it in the session's
 * thumbnails document with a reference count. useSessionThumbnails() must have named a document
 * before the overload without a target can publish; forgetSessionThumbnails() ends that. The
 * document is touched only under its mutex, while the levels are computed outside it. A successful
 * publish also leaves the thumbnail's hash on the item.
 */
#include "tracks/WaveformDocuments.h"

#include "model/Identifiers.h"

#include <algorithm>
#include <optional>

std::atomic<bool> sessionDocumentsActive { false };

namespace
{
constexpr int levelsPerSecond = 50;

// The session server's thumbnails document and the server that handed it in.
std::optional<ThumbnailsDocument> sessionThumbnails;
const void* sessionThumbnailsOwner = nullptr;

// JSON object keys are strings, so the hash is written in decimal, with its sign if negative.
std::string keyOf (juce::int64 hash)
{
    return std::to_string ((long long) hash);
}
} // namespace

std::uint8_t thumbnailLevel (const float* channelMaxima, int numChannels)
{
    if (numChannels <= 0)
        return 0;

    float peak = channelMaxima[0], sum = 0.0f;

    for (int channel = 0; channel < numChannels; ++channel)
    {
        peak = std::max (peak, channelMaxima[channel]);
        sum += channelMaxima[channel];
    }

    // Half peak, half mean over the channels: maxima of 0.8 and 0.4 give (0.4 + 0.3) * 255 =
    // 178.5, stored as 178.
    const auto level = (peak * 0.5f + sum / (float) numChannels * 0.5f) * 255.0f;
    // A NaN fails the comparison and becomes 0, as does a negative level; neither reaches the
    // cast.
    return (std::uint8_t) (level >= 0.0f ? (int) std::min (level, 255.0f) : 0);
}

std::vector<std::uint8_t> computeThumbnailLevels (const juce::AudioThumbnail& thumbnail)
{
    const auto total = thumbnail.getTotalLength();
    // 2.5 seconds give 125 levels and, with the extra element below, 126 bytes, the last staying
    // 0. A remainder shorter than one step gets no level.
    const auto n = std::max (0, (int) (levelsPerSecond * total));
    const auto channels = thumbnail.getNumChannels();
    std::vector<std::uint8_t> levels ((size_t) n + 1, 0);

    // A thumbnail without channels has no levels to give: all zero.
    if (channels <= 0)
        return levels;

    for (int i = 0; i < n; ++i)
    {
        const auto start = (double) i / levelsPerSecond;
        const auto end = std::min (total, (double) (i + 1) / levelsPerSecond);
        float maxima[64] {};
        // The buffer holds 64 maxima; further channels are left out of the level.
        const auto used = std::min (channels, 64);

        for (int channel = 0; channel < used; ++channel)
        {
            float low = 0.0f;
            thumbnail.getApproximateMinMax (start, end, channel, low, maxima[channel]);
        }

        levels[(size_t) i] = thumbnailLevel (maxima, used);
    }

    return levels;
}

bool publishThumbnail (const juce::AudioThumbnail* thumbnail, juce::int64 fileHash, juce::ValueTree item)
{
    if (! sessionThumbnails.has_value())
        return false;

    return publishThumbnail (*sessionThumbnails, thumbnail, fileHash, item);
}

void useSessionThumbnails (const void* owner, ThumbnailsDocument target)
{
    sessionThumbnails.reset();
    // The document holds references, so it cannot be assigned over; the old one is destroyed and a
    // new one built in place.
    sessionThumbnails.emplace (target);
    sessionThumbnailsOwner = owner;
}

void forgetSessionThumbnails (const void* owner)
{
    // A former owner that signs off late must not remove the document a newer owner has set.
    if (owner != sessionThumbnailsOwner)
        return;

    sessionThumbnails.reset();
    sessionThumbnailsOwner = nullptr;
}

bool publishThumbnail (ThumbnailsDocument target, const juce::AudioThumbnail* thumbnail, juce::int64 fileHash, juce::ValueTree item)
{
    // A partly loaded thumbnail would leave levels missing for good, since an existing entry is
    // not computed again.
    if (thumbnail == nullptr || ! thumbnail->isFullyLoaded() || ! sessionDocumentsActive.load())
        return false;

    const auto thumbnailHash = thumbnail->getHashCode();
    bool exists = false;

    {
        std::lock_guard<std::mutex> lock (target.documentMutex);
        const auto& document = target.thumbnails;
        exists = document.is_object() && document.contains (keyOf (thumbnailHash));
    }

    if (! exists)
    {
        // Only the message thread makes entries: none can appear while this computes.
        const auto levels = computeThumbnailLevels (*thumbnail);

        // Locked anew for the write: the check's lock has ended, so other threads were not held up
        // by the computation.
        std::lock_guard<std::mutex> lock (target.documentMutex);
        auto& document = target.thumbnails;

        if (! document.is_object())
            document = nlohmann::json::object();

        auto& entry = document[keyOf (fileHash)];
        entry["data"] = levels;
        entry["refCount"] = 1;
        target.thumbnailsChanged.store (true);
    }
    else
    {
        std::lock_guard<std::mutex> lock (target.documentMutex);
        auto& document = target.thumbnails;
        const auto key = keyOf (fileHash);

        if (document.is_object() && document.contains (key))
        {
            auto& entry = document[key];
            // A missing or non-integer count reads as 0, so the entry continues with 1.
            const auto count = entry.is_object() && entry.contains ("refCount") && entry["refCount"].is_number_integer()
                                   ? entry["refCount"].get<long long>() : 0;
            entry["refCount"] = count + 1;
        }
    }

    // Presence is tested separately because a missing property reads as 0, which would pass for a
    // stored hash of 0.
    if (! item.hasProperty (IDs::thumbnailHash) || (juce::int64) item.getProperty (IDs::thumbnailHash) != thumbnailHash)
        item.setProperty (IDs::thumbnailHash, thumbnailHash, nullptr);

    return true;
}
