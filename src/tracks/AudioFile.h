#pragma once

#include "tracks/AudioClipMedia.h"
#include "tracks/ContentComponent.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <functional>

//==============================================================================
/**
    An audio clip (`audioFileNode`): the item's model and its own component on the
    lane. It keeps the clip's trim (content start and end, seconds into the file),
    its place in seconds and the routing of its file channels; its media (loading,
    player, cue markers, thumbnail) is `clip`.

    Message thread, except what the audio callback reads while the clip is
    published: `clip.mediaUnavailable`, the times in seconds, the trim,
    `clip.numChannels`, `clip.channelRouting` and the player.
*/
class AudioFile : public ContentComponent,
                  public juce::KeyListener,
                  private juce::Timer
{
public:
    /** Built by the lane (always through std::make_shared). */
    AudioFile (TimelineTrack* track, Timeline& timeline, juce::ValueTree item);
    ~AudioFile() override;

    //==============================================================================
    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

    /** Fits `durationTick` to the trim range, once the range is known and not empty:
        a clip without `contentEnd` plays the whole file, whose length is known once
        the file is read (the load writes `contentEnd`), and keeps its stored length
        until then. */
    void fitDurationToMedia() override;
    bool isMediaAvailable() override { return ! clip.mediaUnavailable.load(); }
    juce::String chooseMediaFile() override;
    juce::String getMediaFilePath() override { return filePath; }

    bool keyPressed (const juce::KeyPress&, juce::Component*) override { return false; }
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;
    void valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&) override {}
    void valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int) override {}
    void valueTreeChildOrderChanged (juce::ValueTree&, int, int) override {}
    void recomputeSeconds() override;
    double getContentStartSeconds() const override { return contentStartSeconds.load(); }
    double getContentLengthSeconds() const override { return contentEndSeconds.load() - contentStartSeconds.load(); }
    double getContentEndSeconds() const override { return contentEndSeconds.load(); }
    bool hasMedia() const override { return true; }

    /** Publishes the finished thumbnail to the browser clients' document. */
    void publishThumbnail();

    /** Starts loading the item's file (queued by the `filePath` handler; the queue
        reads a slice of clips per message). */
    void startLoading();

    //==============================================================================
    // The queue of the clips' reads (message thread)

    /** Whether clips wait in the queue for their reads to start. */
    static bool hasFileReadsWaiting();

    /** While held (the holds count), the queue starts no reads from messages of its
        own: the holder starts them with startWaitingFileReads() inside its own slices,
        so that its work and the reads share one slice per turn of the message loop
        instead of following each other in the queue. The last release lets the queue
        go on by itself with what is left. */
    static void holdFileReads();
    static void releaseFileReads();

    /** Starts queued reads, in order, until the clock (getMillisecondCounterHiRes)
        reaches `untilMs` or none is left; true when none is left. */
    static bool startWaitingFileReads (double untilMs);

    //==============================================================================
    /** Ids of the clip's own entries in its context menu; the item menu's shared
        entries use 1 to 102. */
    enum ClipMenuId
    {
        editTempoMenuId = 201,
        applyTempoMenuId,
        locateFileMenuId,
        showInFinderMenuId
    };

    /** Appends the clip's entries to the context menu the item component builds:
        "Edit tempo and signature", "Apply tempo and signature" (only with a marked
        range longer than 0.25 s), then "Locate file" while the media is unavailable,
        else "Show in Finder". */
    void addClipEntriesToMenu (juce::PopupMenu& menu);

    /** Runs the clip entry `itemId` chosen from that menu; false for any other id. */
    bool performClipMenuEntry (int itemId);

    /** "Edit tempo and signature": the main component shows the tempo editor for this
        clip in place of the main timeline. */
    void openTempoEditor();

    /** A reader of the clip's file of its own (the tempo editor plays the clip through
        it); null when the file cannot be read. */
    std::unique_ptr<juce::AudioFormatReader> createFileReader() const;
    /** "Apply tempo and signature": the set's tempo and signature from the clip's
        marked range; asks first when the clip must move onto a bar. */
    void applyTempoAndSignature();

    /** "Show in Finder": the folder of the resolved file in the desktop's file browser. */
    void showFileInBrowser();

    /** How a file is shown in the desktop's file browser: showInFileBrowser, which
        opens its folder (it cannot select the file). Tests replace it. */
    static std::function<void (const juce::File&)> revealFile;

    /** The marked tempo range of the clip's metadata is longer than 0.25 s. */
    bool hasMarkedTempoRange() const;

    //==============================================================================
    /** The waveform's vertical zoom for the project's waveform zoom setting: 0.4, 0.6,
        1.0, 1.2 for settings 1 to 4 in the time view, 0.4, 0.6, 1.2, 1.6 in the
        musical view, 0.8 for any other setting. */
    static float waveformVerticalZoom (int setting, bool musicalView) noexcept;

    /** Times the waveform image was drawn anew. */
    int getWaveformRenderCount() const noexcept { return waveformRenders; }

    //==============================================================================
    AudioClipMedia clip;
    juce::String filePath;
    double offsetSeconds = 0.0;

    /** The waveform as last drawn; null until the first paint with a thumbnail. */
    juce::Image waveformImage;
    /** The musical view's image must be drawn anew even when its keys hold (the set's
        tempo changed). */
    bool waveformStale = false;

private:
    /** What the cached waveform image was drawn for. */
    struct WaveformKeys
    {
        double start = 0.0, end = 0.0;
        float ticksPerSlice = 0.0f;
        int sliceCount = 0;
        int width = 0, height = 0, drawnWidth = 0;
        bool fullyLoaded = false;
        bool timeView = false;
        int zoom = 0;
        const void* thumbnail = nullptr;
        int channels = 0;
        bool valid = false;

        bool operator== (const WaveformKeys&) const = default;
    };

    void timerCallback() override;
    void paintWaveform (juce::Graphics&, bool markerStrip);
    void paintMarkerStrip (juce::Graphics&);
    bool reservesMarkerStrip() const;
    /** x in this component of a time on the timeline (through the current set's tempo
        map in the musical view). */
    float timelineSecondsToX (double seconds) const;
    void updateDuration();
    void placeOverLane();

    WaveformKeys waveformKeys;
    int waveformRenders = 0;
    /** While the constructor replays the node's properties: the trim is fitted once, after. */
    bool replayingProperties = false;

    JUCE_DECLARE_NON_COPYABLE (AudioFile)
};
