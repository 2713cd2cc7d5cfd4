#pragma once

#include "media/VideoContent.h"
#include "tracks/TimelineTrack.h"

#include <array>
#include <memory>
#include <unordered_map>
#include <vector>

//==============================================================================
/**
    The visual media lane (`videoTrackNode`, TrackType 9): video files and still
    images (VideoContent), kept per set in start order. Its picture is shown in a
    preview row (`container`) of the video sidebar.

    Playback is not part of this lane yet: `videoView` is a plain component where
    the picture will be drawn, and no real-time thread reads the item lists.
    Message thread only.
*/
class VideoTrack : public TimelineTrack,
                   public juce::ValueTree::Listener
{
public:
    /** The sidebar row holding the picture, titled with the track name. */
    class PreviewContainer : public juce::Component
    {
    public:
        void paint (juce::Graphics&) override;
        /** The picture fills the row below its title. */
        void resized() override;

        juce::String title;
        static constexpr int titleHeight = 25;
    };

    /** Builds the lane from its node; the caller lists it in the owner's visual media
        lanes and sound lanes, and puts `container` into the video sidebar. */
    VideoTrack (Timeline* owner, juce::ValueTree videoTrackNode, juce::UndoManager* undoManager);
    /** Leaves the owner's sound lanes and visual media lanes. */
    ~VideoTrack() override;

    /** The lane itself draws only its base background; its items are components. */
    void paint (juce::Graphics& g) override { paintLaneBackground (g); }

    //==============================================================================
    ContentRange getContentRange() override;
    void handleAsyncUpdate() override;
    void updateContentTimes (int setIndex) override;
    void selectAllContents() override;
    void clearSet (int setIndex) override;
    void collectMediaFiles (std::map<juce::String, bool>& files) override;

    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;
    void valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child) override;
    void valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree& child, int) override;
    void valueTreeChildOrderChanged (juce::ValueTree&, int, int) override {}
    void valueTreeParentChanged (juce::ValueTree&) override {}

    /** The items of a set in start order. */
    const std::vector<std::shared_ptr<VideoContent>>& getItems (int setIndex) const { return setItems[(size_t) (setIndex & 255)]; }

    PreviewContainer container;
    /** Where the picture will be drawn; fills `container` below its title. */
    juce::Component videoView;

private:
    bool isItemOfThisLane (const juce::ValueTree& node) const;
    void addItem (juce::ValueTree& contentSet, juce::ValueTree& itemNode);
    void markItemRemoved (const juce::ValueTree& itemNode);
    void showSet (int setIndex, bool show);

    std::array<std::vector<std::shared_ptr<VideoContent>>, numSets> setItems;
    std::unordered_map<juce::String, std::shared_ptr<VideoContent>> removedItems;
    bool itemsRemoved = false;
    juce::ValueTree masterSetsListened;

    JUCE_DECLARE_NON_COPYABLE (VideoTrack)
};
