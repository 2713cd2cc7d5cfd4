#pragma once

#include "media/VideoDecoder.h"
#include "media/VideoImagesContent.h"
#include "model/Identifiers.h"
#include "tracks/ContentComponent.h"

#include <array>
#include <atomic>
#include <memory>
#include <mutex>

class MetalComponent;

//==============================================================================
/**
    A visual media item (`videoFileNodeType`): a video file or a still image placed on
    a visual media lane. It is its own component over the lane and keeps its times from
    the item node.

    Loading a `filePath` opens the video (VideoDecoderClass) or reads the still image;
    the trim is then clamped to the media's length, but only after an open that found a
    real length. A file that cannot be opened leaves the item unavailable and listed
    with the main timeline's missing media.

    Message thread, except what the lane's playback thread and the audio callback read:
    `active`, `isStill`, `playStart`/`playEnd`, the trim, `channelRouting`,
    `videoRotationValue`, the still image (under `itemLock`) and the decoder (under
    `itemLock`; the audio callback reaches its ring only through `acquireAudioRing`).
*/
class VideoContent : public ContentComponent
{
public:
    VideoContent (TimelineTrack* track, Timeline& timeline, juce::ValueTree itemNode);
    ~VideoContent() override;

    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;
    void recomputeSeconds() override;
    void fitDurationToMedia() override;
    void handleAsyncUpdate() override;
    void paint (juce::Graphics&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;

    bool hasMedia() const override { return ! isStill.load(); }
    bool isMediaAvailable() override { return ! unavailable.load(); }
    juce::String chooseMediaFile() override;
    juce::String getMediaFilePath() override { return filePathText; }

    double getContentStartSeconds() const override { return contentStartSeconds.load(); }
    double getContentLengthSeconds() const override { return contentEndSeconds.load() - contentStartSeconds.load(); }
    double getContentEndSeconds() const override { return contentEndSeconds.load(); }

    //==============================================================================
    // Playback (the lane's playback thread)

    /** The renderer the frame upload hands frames to: set by the playback thread before
        it lets the decoder run (so only that thread reads it). */
    MetalComponent* uploadTarget = nullptr;
    /** Playback thread: the decoder delivered a frame while the item was inactive (read
        ahead before its start), and the renderer has not had it. */
    bool frameHeldBack = false;

    /** Audio callback: the ring to mix, held until releaseAudioRing(); null when the item
        has no sound. Never blocks. */
    const VideoAudioRing* acquireAudioRing() noexcept;
    void releaseAudioRing() noexcept { ringReaders.fetch_sub (1); }

    //==============================================================================
    std::atomic<float> gain { 1.0f };
    std::unique_ptr<VideoImagesContent> imagesStrip;
    float frameRate = 24.0f;
    juce::String resolvedPath;
    juce::String filePathText;
    bool needsMediaInfo = false;
    std::atomic<double> playStart { 0.0 }, playEnd { 0.0 };

    /** The still image and the generation of its load, so that a new picture in the
        item on screen is shown (read by the playback thread under `itemLock`). Every
        load of every item takes the next number of one process-wide count, so a
        generation never comes round again, not even in an item made later at the
        address of one that is gone; 0 is an item that never loaded a picture. */
    juce::Image stillImage, thumbnailImage;
    std::atomic<uint64_t> stillGeneration { 0 };

    /** The generation for a new load: one more than any handed out before. */
    static uint64_t nextStillGeneration() noexcept;

    std::atomic<bool> unavailable { true };
    std::atomic<bool> isStill { true };
    std::unique_ptr<VideoDecoderClass> decoderClass;
    std::atomic<bool> active { false };
    std::mutex itemLock;

    static constexpr int routedChannels = 10;
    std::array<std::atomic<int32_t>, routedChannels> channelRouting {};
    std::atomic<juce::uint8> videoRotationValue { 1 };
    juce::ValueTree channelConfigurationNode;
    int audioChannelCount = 1;

    /** How "Show in Finder" shows a file (tests replace it). */
    static std::function<void (const juce::File&)> revealFile;

private:
    void load (const juce::String& storedPath);
    void updateChannelConfiguration();
    void applyRouting (const juce::ValueTree& fileChannel);
    void replaceDecoder();
    void uploadFrame (const VideoPicture* picture, int rotationCode, float aspect);

    std::atomic<const VideoAudioRing*> mixedRing { nullptr };
    std::atomic<int> ringReaders { 0 };
    bool listedAsMissing = false;

    JUCE_DECLARE_WEAK_REFERENCEABLE (VideoContent)
    JUCE_DECLARE_NON_COPYABLE (VideoContent)
};
