#pragma once

#include "ui/ZorDocumentWindow.h"
#include "engine/TargetTiming.h"
#include "media/MetalComponent.h"
#include "media/VideoContent.h"
#include "tracks/ContentLane.h"

#include <atomic>

class MainTimeline;

//==============================================================================
/**
    The visual media lane (`videoTrackNode`, TrackType 9): video files and still
    images (VideoContent), kept per set in start order (see ContentLane) and published
    to two real-time readers: the audio callback (reader 0, the items' sound) and the
    lane's own playback thread "video_track" (reader 1, the picture).

    The picture is the lane's `renderer`, shown in a preview row (`container`) of the
    video sidebar. Each pass of the playback thread takes the main timeline's newest
    timing, hands it to the video items of the played set, lets the decoder of the item
    under the play position deliver its due frame to the renderer, uploads stills, and
    turns the renderer black when no item is under the play position.

    Message thread, except `run` (the playback thread).
*/
class VideoTrack : public ContentLane<VideoContent, 2, false>,
                   public juce::FileDragAndDropTarget,
                   private juce::Thread
{
public:
    /** The sidebar row holding the picture, titled with the track name. */
    class PreviewContainer : public juce::Component
    {
    public:
        void paint (juce::Graphics&) override;
        /** The picture fills the row below its title. */
        void resized() override;

        /** Makes `component` the hosted one (null: none) and lays it out. */
        void setContentComponent (juce::Component* component);

        juce::String title;
        /** Set while the hosted picture is shown in the player window. */
        bool showsExternalNotice = false;
        juce::Component::SafePointer<juce::Component> content;
        static constexpr int titleHeight = 25;
    };

    /** Readers of the published item lists. */
    static constexpr int audioReader = 0, playbackReader = 1;

    /** Builds the lane from its node; the caller lists it in the owner's visual media
        lanes and sound lanes, and puts `container` into the video sidebar. */
    VideoTrack (Timeline* owner, juce::ValueTree videoTrackNode, juce::UndoManager* undoManager);
    /** Stops the playback thread, then leaves the owner's sound and visual media lanes. */
    ~VideoTrack() override;

    void paint (juce::Graphics& g) override;

    //==============================================================================
    void handleAsyncUpdate() override;
    /** The items' seconds follow a new tempo map, and so do the effective spans. */
    void updateContentTimes (int setIndex) override;
    void clearSet (int setIndex) override;
    void insertTime (int setIndex, int atTick, int lengthTicks) override;
    void removeTime (int setIndex, int fromTick, int toTick) override;
    void collectMediaFiles (std::map<juce::String, bool>& files) override;
    /** The level the audio callback meters the items' sound at, for the header's meter. */
    double getOutputLevel() const override { return levelMeter.load(); }

    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;

    /** The items of a set in start order. */
    const ItemList& getItems (int setIndex) const { return getItemsByStart (setIndex); }

    /** Works out each item's effective span (`playStart`, `playEnd`) in every set: an
        item starts playing when the one before it ends. */
    void updateEffectiveSpans();

    /** Opens the player window (or shows it again) and moves the picture there. */
    void showVideoPlayer();

    //==============================================================================
    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void fileDragEnter (const juce::StringArray& files, int x, int y) override;
    void fileDragMove (const juce::StringArray& files, int x, int y) override;
    void fileDragExit (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    //==============================================================================
    std::unique_ptr<ZorDocumentWindow> playerWindow;
    bool playerStateChanged = false, playerWanted = false;
    PreviewContainer container;
    MetalComponentClass renderer;
    bool videoInPlayerWindow = false;

    /** The millisecond clock the playback thread measures the timing's age with: the
        clock the timing's publisher stamps it with (tests inject the engine's). */
    std::atomic<juce::uint32 (*)()> millisecondClock { &juce::Time::getMillisecondCounter };

    /** Passes of the playback thread so far (tests wait for a pass to have run). */
    std::atomic<juce::uint64> passCount { 0 };

private:
    std::shared_ptr<VideoContent> makeItem (juce::ValueTree& itemNode) override;
    void itemAdded (VideoContent& item, int setIndex, Arrival arrival) override;
    void itemRemoved (VideoContent& item, int setIndex) override;

    void run() override;
    /** One pass of the playback thread; whether an item was active. */
    /** One pass over the played set's items at the published timing, which it returns. */
    TargetTiming playbackPass();

    /** Passes at 2 ms after a wake before the thread sleeps until the next one. */
    static constexpr int settlingPasses = 50;
    /** While nothing plays, the thread looks again this often unwoken. */
    static constexpr double idleCheckMs = 100.0;
    /** The shortest sleep after a playing pass that expects an item's edge: until the
        published timing crosses it (the next block's), the pass looks again this often. */
    static constexpr double edgeCheckMs = 2.0;
    bool playItem (VideoContent& item, const TargetTiming& timing);
    /** Playing forward: brings the next pass forward to when the published timing
        reaches the next of the item's edges where it enters or leaves the decoding
        window or the play span. */
    void expectItemEdges (const TargetTiming& timing, std::initializer_list<double> edges);
    void applyPlayerRequest();
    int dropStartTick() const;

    MainTimeline* mainTimeline = nullptr;
    int timingReader = -1;
    /** Playing: milliseconds from the pass until the next one, lowered by the items to
        their next picture or edge (playback thread). */
    double nextPassInMs = idleCheckMs;

    // Playback thread: which still was uploaded last (item and its load generation).
    const VideoContent* shownStillItem = nullptr;
    uint64_t shownStillGeneration = 0;
    int shownStillQuarterTurns = -1;

    // Drag preview (message thread)
    float dragX = 0.0f;
    bool dragActive = false;
    double dragDurationSeconds = 1.0;
    bool dragIsImage = false;
    juce::String dragPath;

    JUCE_DECLARE_NON_COPYABLE (VideoTrack)
};
