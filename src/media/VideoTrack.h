#pragma once

#include "media/VideoContent.h"
#include "tracks/ContentLane.h"

//==============================================================================
/**
    The visual media lane (`videoTrackNode`, TrackType 9): video files and still
    images (VideoContent), kept per set in start order (see ContentLane). Its picture is shown in a
    preview row (`container`) of the video sidebar.

    Playback is not part of this lane yet: `videoView` is a plain component where
    the picture will be drawn, and no real-time thread reads the item lists.
    Message thread only.
*/
class VideoTrack : public ContentLane<VideoContent, 0, false>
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
    void handleAsyncUpdate() override;
    void clearSet (int setIndex) override;
    void collectMediaFiles (std::map<juce::String, bool>& files) override;

    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;

    /** The items of a set in start order. */
    const ItemList& getItems (int setIndex) const { return getItemsByStart (setIndex); }

    PreviewContainer container;
    /** Where the picture will be drawn; fills `container` below its title. */
    juce::Component videoView;

private:
    std::shared_ptr<VideoContent> makeItem (juce::ValueTree& itemNode) override;
    void itemAdded (VideoContent& item, int setIndex, Arrival arrival) override;
    void itemRemoved (VideoContent& item, int setIndex) override;

    JUCE_DECLARE_NON_COPYABLE (VideoTrack)
};
