/*
 * Loads a clip's audio file in the background and installs it for playback and for the waveform
 * thumbnail. The message thread opens two streams and hands them to a loader thread, which builds
 * a reader from each and posts both back to the message thread for installation. A generation
 * number taken at the start of a load lets the installation discard results that a newer load has
 * overtaken. The media counts as unavailable from the start of a load until its installation is
 * nearly done.
 */
#include "tracks/AudioClipMedia.h"

#include "process/ProcessWideState.h"
#include "model/Identifiers.h"
#include "model/StoredNumbers.h"
#include "tracks/FfmpegAudioFormat.h"
#include "tracks/QuelvoThumbnailCache.h"
#include "tracks/RegularFileInputStream.h"

#include <algorithm>
#include <cmath>

// Carries the two readers from the loader thread to the message thread, along with the generation
// of the load that made them.
struct AudioClipMedia::LoadResult
{
    std::uint64_t generation = 0;
    std::unique_ptr<juce::AudioFormatReader> playbackReader, thumbnailReader;
};

//==============================================================================
AudioClipMedia::AudioClipMedia (juce::ValueTree itemNode)
    : item (std::move (itemNode)),
      thumbnailCacheRef (globalThumbnailCache),
      formatManager (sharedClipFormats())
{
    for (auto& route : channelRouting)
        route.store (0);
}

AudioClipMedia::~AudioClipMedia()
{
    {
        std::lock_guard<std::mutex> lock (loaderMutex);
        stopLoading = true;
    }

    if (loaderThread.joinable())
        loaderThread.join();

    // Runs after the join, when no loader can be using the clip any more. An installation already
    // posted is stopped by its own check that the clip is alive.
    transport.clearSource();
}

//==============================================================================
void AudioClipMedia::readFile (const juce::File& file, double sampleRate, double blockSize)
{
    mediaUnavailable.exchange (true);
    deviceSampleRate = sampleRate;
    deviceBlockSize = blockSize;

    // A newer load makes every earlier one's result stale, whether or not it starts.
    ++loadGeneration;
    loading = false;

    if (file.getFullPathName().equalsIgnoreCase (juce::String()))
        return;

    transport.clearSource();

    inputSource = std::make_unique<juce::FileInputSource> (file, false);
    fileHash = (juce::int64) inputSource->hashCode();

    // Opened without blocking and only as a regular file: a FIFO or a device named by
    // the project is missing media, not a stalled message thread.
    std::unique_ptr<juce::InputStream> s1 (RegularFileInputStream::open (file));
    // Two streams, since each reader takes ownership of its own and moves its read position
    // independently: one for playback, one for the thumbnail.
    std::unique_ptr<juce::InputStream> s2 (s1 != nullptr ? RegularFileInputStream::open (file) : nullptr);

    if (s1 == nullptr || s2 == nullptr)
    {
        streamFailed();
        return;
    }

    // The previous thread must be joined first: assigning to a std::thread that is still joinable
    // terminates the program.
    endLoader();

    {
        std::lock_guard<std::mutex> lock (loaderMutex);
        loading = true;
        loaderFinished = false;
        // The generation is captured by value, so the thread keeps the number of its own load even
        // when the member moves on.
        loaderThread = std::thread ([this, generation = loadGeneration, a = std::move (s1), b = std::move (s2)]() mutable
        {
            readStreams (generation, std::move (a), std::move (b));
            loaderFinished = true;
        });
    }

    if (onLoadStarted)
        onLoadStarted();
}

// Stops and joins a running loader, then lowers the flag so that the next one can run. The loader
// checks the flag between steps, so the caller may wait for a step in progress, such as creating a
// reader.
void AudioClipMedia::endLoader()
{
    stopLoading = true;

    {
        std::lock_guard<std::mutex> lock (loaderMutex);

        if (loaderThread.joinable())
            loaderThread.join();
    }

    stopLoading = false;
}

void AudioClipMedia::streamFailed()
{
    if ((bool) item.getProperty (IDs::knownInvalid, false))
    {
        // The operator declined to locate it: the box keeps its stored length.
        const auto duration = static_cast<double> (item.getProperty (IDs::duration, 0.0));
        // A stored duration that is NaN or infinite counts as 0, which keeps it out of later
        // length calculations.
        mediaLengthSeconds = std::isfinite (duration) ? duration : 0.0;
        return;
    }

    if (onMissing)
        onMissing();
}

//==============================================================================
// The loader thread: touches no member but stopLoading (the clip joins it before it goes)

void AudioClipMedia::readStreams (std::uint64_t generation, std::unique_ptr<juce::InputStream> s1,
                                  std::unique_ptr<juce::InputStream> s2)
{
    std::weak_ptr<int> clipAlive = alive;
    const auto stopped = [&] { return stopLoading.load() || clipAlive.expired(); };

    if (stopped())
        return;

    auto manager = formatManager;
    // Shared rather than unique because the posted callback is kept in a std::function, which must
    // be copyable, and the readers are not.
    auto result = std::make_shared<LoadResult>();
    result->generation = generation;
    // The manager takes over the stream and returns null when no registered format can read it;
    // the load then ends without an installation.
    result->playbackReader.reset (manager->createReaderFor (std::move (s1)));

    if (result->playbackReader == nullptr || stopped())
        return;

    result->thumbnailReader.reset (manager->createReaderFor (std::move (s2)));

    if (result->thumbnailReader == nullptr || stopped())
        return;

    // The alive check runs on the message thread, right before the installation, because the clip
    // may be destroyed while the callback is still queued.
    juce::MessageManager::callAsync ([result, clipAlive, self = this]
    {
        // Only a clip that is still there; the readers go with `result` otherwise.
        if (clipAlive.expired())
            return;

        self->install (*result);
    });
}

//==============================================================================
// Installing, message thread

void AudioClipMedia::install (LoadResult& result)
{
    // Passing this check also means that the file hash used below belongs to this result, as a
    // newer load raises the generation before it changes the hash.
    if (result.generation != loadGeneration)
        return; // an earlier load: a newer one is running or installed

    loading = false;
    // Valid only until the playback reader is moved into the transport, so length, rate, channel
    // count and markers are all read before that.
    auto& reader = *result.playbackReader;

    cueMarkers = readCueMarkers (reader.metadataValues, reader.sampleRate);

    // A missing property counts as true, so the first successful load writes false; one that is
    // already false is left alone. No undo manager is passed, so the change cannot be undone.
    if (item.hasProperty (IDs::knownInvalid) ? (bool) item.getProperty (IDs::knownInvalid) : true)
        item.setProperty (IDs::knownInvalid, false, nullptr);

    // For example, 441000 samples at 44100 Hz give 10 seconds; a rate of 0 gives 0 instead of a
    // division by zero.
    mediaLengthSeconds = reader.sampleRate > 0.0 ? (double) reader.lengthInSamples / reader.sampleRate : 0.0;
    const int channels = std::min ((int) reader.numChannels, maxChannels);
    numChannels.store (channels);

    if (globalAudioFileBufferThread != nullptr)
        transport.setSource (std::move (result.playbackReader), *globalAudioFileBufferThread, channels, deviceSampleRate);

    // The node has to be set before the routing is refreshed, which does nothing without a valid
    // one.
    channelConfigurationNode = updateChannelConfiguration (item, channels);
    refreshChannelRouting();

    clampTrimToMedia (item, mediaLengthSeconds);

    mediaUnavailable.exchange (false);

    // Clips of the same file share one thumbnail.
    if (auto shared = thumbnailRegistry[fileHash].lock())
    {
        thumbnail = shared;
        result.thumbnailReader = nullptr;
    }
    else if (thumbnailCacheRef != nullptr)
    {
        thumbnail = std::make_shared<juce::AudioThumbnail> (thumbnailSamplesPerPoint, *formatManager, *thumbnailCacheRef);
        // The thumbnail takes ownership of the reader, hence the release.
        thumbnail->setReader (result.thumbnailReader.release(), fileHash);
        thumbnailRegistry[fileHash] = thumbnail;
    }

    if (onInstalled)
        onInstalled();
}

// The stored rate is also used by a load that finishes later, when its source is set on the
// transport.
void AudioClipMedia::deviceChanged (double sampleRate, double blockSize)
{
    deviceSampleRate = sampleRate;
    deviceBlockSize = blockSize;
    transport.prepare (sampleRate);
}

void AudioClipMedia::refreshChannelRouting()
{
    if (! channelConfigurationNode.isValid())
        return;

    for (int i = 0; i < std::min (channelConfigurationNode.getNumChildren(), maxChannels); ++i)
        routeChannelChanged (channelConfigurationNode.getChild (i));
}

void AudioClipMedia::routeChannelChanged (const juce::ValueTree& fileChannel)
{
    if (! channelConfigurationNode.isValid())
        return;

    const auto index = channelConfigurationNode.indexOf (fileChannel);

    // A node that is not a child of the configuration has index -1 and is ignored. Stored routes
    // are one higher than those kept here: 3 becomes 2, and 0 becomes -1.
    if (index >= 0 && index < maxChannels)
        channelRouting[(size_t) index].store (readStoredInt (fileChannel.getProperty (IDs::routeChannel), 0, -1000, 1000) - 1);
}
