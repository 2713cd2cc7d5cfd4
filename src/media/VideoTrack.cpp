#include "media/VideoTrack.h"

#include "app/ProcessWideState.h"
#include "engine/MainTimeline.h"
#include "model/Identifiers.h"
#include "model/SharedHelpers.h"
#include "model/StoredNumbers.h"
#include "timeline/Timeline.h"
#include "tracks/SetContentSlot.h"

#include <algorithm>

//==============================================================================
void VideoTrack::PreviewContainer::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff1e1e1eu));
    g.setColour (juce::Colours::white);
    g.setFont (14.0f);
    g.drawText (title, getLocalBounds().removeFromTop (titleHeight).reduced (6, 0), juce::Justification::centredLeft, true);
}

void VideoTrack::PreviewContainer::resized()
{
    auto area = getLocalBounds().withTrimmedTop (titleHeight);

    for (auto* child : getChildren())
        child->setBounds (area);
}

//==============================================================================
VideoTrack::VideoTrack (Timeline* owner, juce::ValueTree node, juce::UndoManager* um)
    : ContentLane (owner, std::move (node), um, IDs::videoFileNodeType)
{
    trackType = TrackType::video; // before the replay: the items take their kind from the lane

    // Written without undo: opening a project makes no undo step.
    const std::pair<juce::Identifier, juce::var> defaults[] {
        { IDs::audioOutput, "Stereo 1/2" }, { IDs::muteTrack, false }, { IDs::soloTrack, false },
        { IDs::ndiFps, 5 }, { IDs::ndiCanvas, 4 },
    };

    for (const auto& [property, value] : defaults)
        if (! trackNode.hasProperty (property))
            trackNode.setProperty (property, value, nullptr);

    for (int i = 0; i < trackNode.getNumProperties(); ++i)
        valueTreePropertyChanged (trackNode, trackNode.getPropertyName (i));

    for (auto child : trackNode)
        valueTreeChildAdded (trackNode, child);

    trackNode.addListener (this);
    listenToSets();

    container.title = trackNode.getProperty (IDs::name).toString();
    container.addAndMakeVisible (videoView);
}

VideoTrack::~VideoTrack()
{
    if (auto* owner = getOwnerTimeline())
    {
        owner->removeFromSoundTracks (this);
        auto& list = owner->visualMediaTracks;
        list.erase (std::remove (list.begin(), list.end(), static_cast<TimelineTrack*> (this)), list.end());

        // The preview goes and the sidebar lays out the rest (a hidden sidebar is not
        // told that a child left).
        if (owner->videoSidebar.content.getIndexOfChildComponent (&container) >= 0)
        {
            owner->videoSidebar.content.removeChildComponent (&container);
            owner->videoSidebar.resized();
        }
    }

}

//==============================================================================
// Items in the tree

std::shared_ptr<VideoContent> VideoTrack::makeItem (juce::ValueTree& itemNode)
{
    return makeItemOverTrackArea (itemNode);
}

void VideoTrack::itemAdded (VideoContent& item, int setIndex, Arrival)
{
    item.placeInHomeArea (setIndex == (int) shownSetIndex);
}

void VideoTrack::itemRemoved (VideoContent& item, int)
{
    item.setVisible (false);
}

void VideoTrack::handleAsyncUpdate()
{
    updateContent();
}

//==============================================================================
// Tree callbacks

void VideoTrack::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    if (followShownSet (tree, property))
        return;

    if (tree == trackNode && property == IDs::name)
    {
        container.title = trackNode.getProperty (IDs::name).toString();
        container.repaint();
    }
    else if (isItemOfThisLane (tree) && (property == IDs::startTicks || property == IDs::durationTick))
    {
        if (const int set = laneSetIndex (tree.getParent()); set >= 0)
            sortSet (set);
    }

    handleTrackPropertyChange (tree, property);
}

//==============================================================================
// Lane-wide edits

void VideoTrack::clearSet (int setIndex)
{
    removeContentSet (setIndex);
}

void VideoTrack::collectMediaFiles (std::map<juce::String, bool>& files)
{
    for (const auto& slot : contentSlots)
        for (const auto& item : slot.itemsByStart)
            files[resolveMediaPath (item->item.getProperty (IDs::filePath).toString())] = true;
}
