#pragma once

#include "tracks/BufferedClipPlayer.h"
#include "tracks/ClipMetadata.h"
#include "tracks/QuelvoThumbnailCache.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

//==============================================================================
/**
    The media side of an audio clip: opening its file off the message thread,
    installing what was read (length, channels, player, cue markers, channel
    routing nodes, trim, shared thumbnail), and what the audio callback reads.

    A load: readFile() (message thread) stops playback, opens two streams and
    starts the loader thread, which finds a reader for each; a posted call installs
    them on the message thread. Each load carries a generation number and only the
    newest load's result is installed, so an earlier load can never show up, even
    for a moment, after a later one. The loader touches no member but `stopLoading`
    and is joined before the next load and by the destructor.

    Message thread, except what the audio callback reads: `mediaUnavailable`,
    `numChannels`, `channelRouting` and the player.
*/
class AudioClipMedia
{
public:
    static constexpr int maxChannels = 10;

    /** `item` is the clip's `audioFileNode`. */
    explicit AudioClipMedia (juce::ValueTree item);
    ~AudioClipMedia();

    //==============================================================================
    /** Starts loading `file`; the player is prepared for `sampleRate`. The empty file
        leaves the clip unavailable. */
    void readFile (const juce::File& file, double sampleRate, double blockSize);

    /** After a device change: positions follow the new rate. */
    void deviceChanged (double sampleRate, double blockSize);

    /** Takes `routeChannel` of every `fileChannel` child into `channelRouting`. */
    void refreshChannelRouting();
    /** Takes one `fileChannel` child's `routeChannel` (from the clip's property handler). */
    void routeChannelChanged (const juce::ValueTree& fileChannel);

    /** Whether a load is running (its result not yet installed). */
    bool isLoading() const noexcept { return loading; }
    /** Whether the loader thread has finished its work (its result, if any, posted). */
    bool hasLoaderFinished() const noexcept { return loaderFinished.load(); }

    //==============================================================================
    /** Called when the file cannot be opened and the operator has not declined to
        locate it before: the owner registers the clip for the relinking question. */
    std::function<void()> onMissing;
    /** Called after readFile() started a load, and after a load was installed. */
    std::function<void()> onLoadStarted, onInstalled;

    //==============================================================================
    juce::ValueTree item;

    double deviceSampleRate = 44100.0;
    double deviceBlockSize = 64.0;
    std::atomic<int> numChannels { 1 };
    std::atomic<bool> mediaUnavailable { true };
    double mediaLengthSeconds = 0.0;
    std::vector<CueMarker> cueMarkers;

    /** Plays the clip (the read-ahead player). */
    BufferedClipPlayer transport;
    std::unique_ptr<juce::InputSource> inputSource;
    juce::int64 fileHash = 0;
    std::shared_ptr<juce::AudioThumbnail> thumbnail;
    std::shared_ptr<QuelvoThumbnailCache> thumbnailCacheRef;
    juce::ValueTree channelConfigurationNode;
    /** Output channel of each file channel (-1: nowhere); the audio callback reads it. */
    std::array<std::atomic<int>, maxChannels> channelRouting {};
    std::shared_ptr<juce::AudioFormatManager> formatManager;

    std::thread loaderThread;
    std::atomic<bool> stopLoading { false };
    std::mutex loaderMutex;
    /** Number of the newest load; a result of any other is dropped. */
    std::uint64_t loadGeneration = 0;

private:
    struct LoadResult;
    void readStreams (std::uint64_t generation, std::unique_ptr<juce::InputStream> s1, std::unique_ptr<juce::InputStream> s2);
    void install (LoadResult& result);
    void endLoader();
    void streamFailed();

    std::shared_ptr<int> alive = std::make_shared<int> (0);
    bool loading = false;
    std::atomic<bool> loaderFinished { true };

    JUCE_DECLARE_NON_COPYABLE (AudioClipMedia)
};
