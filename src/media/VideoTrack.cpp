#include "media/VideoTrack.h"

#include "app/MainComponent.h"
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
    : TimelineTrack (owner, std::move (node), um)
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

    if (masterSetsNode.isValid())
    {
        valueTreePropertyChanged (masterSetsNode, IDs::selectedSetIndex);
        masterSetsListened = masterSetsNode;
        masterSetsListened.addListener (this);
    }

    container.title = trackNode.getProperty (IDs::name).toString();
    container.addAndMakeVisible (videoView);
}

VideoTrack::~VideoTrack()
{
    trackNode.removeListener (this);
    masterSetsListened.removeListener (this);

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

    for (auto& items : setItems)
    {
        for (auto& item : items)
            if (item != nullptr && item->track == this)
                item->track = nullptr;

        items.clear();
    }

    removedItems.clear();
}

//==============================================================================
// Items in the tree

bool VideoTrack::isItemOfThisLane (const juce::ValueTree& node) const
{
    return node.hasType (IDs::videoFileNodeType) && node.getParent().hasType (IDs::contentSet)
        && contentSetsNode.isValid() && node.getParent().getParent() == contentSetsNode;
}

void VideoTrack::addItem (juce::ValueTree& contentSet, juce::ValueTree& itemNode)
{
    const int set = setIndexOf (contentSet);

    if (set < 0 || set >= numSets)
        return;

    auto& items = setItems[(size_t) set];
    const auto guid = guidOf (itemNode);
    std::shared_ptr<VideoContent> item;

    if (guid.isNotEmpty())
        if (auto live = contentRegistry[guid].lock())
            item = std::dynamic_pointer_cast<VideoContent> (live);

    if (item != nullptr)
    {
        const bool inSet = std::find (items.begin(), items.end(), item) != items.end();
        const bool wasRemoved = removedItems.erase (guid) > 0;

        if (! (wasRemoved && inSet))
        {
            // New on this lane or in this set: out of any other list first.
            for (auto& list : setItems)
                list.erase (std::remove (list.begin(), list.end(), item), list.end());

            insertContentSorted (item, items, true);
        }

        item->track = this;
    }
    else if (auto* owner = getOwnerTimeline())
    {
        item = std::make_shared<VideoContent> (this, *owner, itemNode);
        insertContentSorted (item, items, true);
        registerContent (item);
        (pinnedToTop ? owner->pinnedTrackArea : owner->regularTrackArea).addChildComponent (*item);
    }
    else
    {
        return;
    }

    item->setVisible (set == (int) shownSetIndex);
    item->updateBounds();
    toBack();
}

void VideoTrack::markItemRemoved (const juce::ValueTree& itemNode)
{
    itemsRemoved = true;
    const auto guid = guidOf (itemNode);

    if (guid.isNotEmpty())
    {
        if (auto live = std::dynamic_pointer_cast<VideoContent> (contentRegistry[guid].lock()))
        {
            removedItems[guid] = live;
            live->setVisible (false);
        }
    }

    triggerAsyncUpdate();
}

void VideoTrack::showSet (int setIndex, bool show)
{
    for (auto& item : setItems[(size_t) (setIndex & 255)])
    {
        if (show)
        {
            item->setVisible (true);
            item->updateBounds();
        }
        else
        {
            item->setVisible (false);
        }
    }
}

void VideoTrack::handleAsyncUpdate()
{
    if (! itemsRemoved)
        return;

    // An item stays where its node still sits in this set of this lane (a move back).
    for (int set = 0; set < numSets; ++set)
    {
        auto& items = setItems[(size_t) set];

        for (auto i = (int) items.size(); --i >= 0;)
        {
            const auto& node = items[(size_t) i]->item;
            const bool stillHere = isItemOfThisLane (node) && setIndexOf (node.getParent()) == set;

            if (removedItems.count (guidOf (node)) > 0 && ! stillHere)
                items.erase (items.begin() + i);
        }
    }

    removedItems.clear();
    itemsRemoved = false;
}

//==============================================================================
// Tree callbacks

void VideoTrack::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    if (tree == masterSetsListened && tree.isValid() && property == IDs::selectedSetIndex)
    {
        showSet (shownSetIndex, false);
        shownSetIndex = (juce::uint8) readStoredInt (tree.getProperty (IDs::selectedSetIndex), 0, 0, numSets - 1);
        showSet (shownSetIndex, true);
        return;
    }

    if (tree == trackNode && property == IDs::name)
    {
        container.title = trackNode.getProperty (IDs::name).toString();
        container.repaint();
    }
    else if (isItemOfThisLane (tree) && (property == IDs::startTicks || property == IDs::durationTick))
    {
        if (const int set = setIndexOf (tree.getParent()); set >= 0 && set < numSets)
        {
            auto& items = setItems[(size_t) set];

            if (! std::is_sorted (items.begin(), items.end(), ByLiveStart{}))
                std::stable_sort (items.begin(), items.end(), ByLiveStart{});
        }
    }

    handleTrackPropertyChange (tree, property);
}

void VideoTrack::valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child)
{
    if (parent == trackNode && child.hasType (IDs::contentSets))
    {
        if (child == contentSetsNode || ! contentSetsNode.isValid())
        {
            contentSetsNode = child;

            for (auto set : child)
                valueTreeChildAdded (child, set);
        }
    }
    else if (parent == contentSetsNode && contentSetsNode.isValid() && child.hasType (IDs::contentSet))
    {
        for (auto item : child)
            valueTreeChildAdded (child, item);
    }
    else if (isItemOfThisLane (child))
    {
        addItem (parent, child);
    }
}

void VideoTrack::valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree& child, int)
{
    const auto takeSet = [this] (const juce::ValueTree& set)
    {
        if (set.hasType (IDs::contentSet))
            for (auto item : set)
                if (item.hasType (IDs::videoFileNodeType))
                    markItemRemoved (item);
    };

    if (child.hasType (IDs::videoFileNodeType) && parent.hasType (IDs::contentSet) && contentSetsNode.isValid()
        && parent.getParent() == contentSetsNode)
    {
        if (child.hasProperty (IDs::suppressDeletion))
            child.removeProperty (IDs::suppressDeletion, nullptr);

        markItemRemoved (child);
    }
    else if (parent == contentSetsNode && child.hasType (IDs::contentSet))
    {
        takeSet (child);
    }
    else if (parent == trackNode && child == contentSetsNode)
    {
        for (auto set : child)
            takeSet (set);
    }
}

//==============================================================================
// Lane-wide edits

TimelineTrack::ContentRange VideoTrack::getContentRange()
{
    const auto& items = setItems[viewedSetIndex.load()];
    ContentRange range;

    if (items.empty())
        return range;

    range.start = items.front()->startTicks;
    range.end = 0;

    for (auto& item : items)
        range.end = std::max (range.end, item->startTicks + item->durationTicks);

    return range;
}

void VideoTrack::updateContentTimes (int setIndex)
{
    if (setIndex < 0 || setIndex >= numSets)
        return;

    for (auto& item : setItems[(size_t) setIndex])
        item->recomputeSeconds();
}

void VideoTrack::selectAllContents()
{
    if (auto* owner = getOwnerTimeline())
    {
        auto& selection = owner->selectedItems;

        for (auto& item : setItems[viewedSetIndex.load()])
        {
            auto* content = static_cast<ContentBase*> (item.get());
            auto pos = std::lower_bound (selection.begin(), selection.end(), content);

            if (pos == selection.end() || *pos != content)
                selection.insert (pos, content);
        }

        owner->repaint();
    }

    MainComponent::refreshTrackInfo();
}

void VideoTrack::clearSet (int setIndex)
{
    removeContentSet (setIndex);
}

void VideoTrack::collectMediaFiles (std::map<juce::String, bool>& files)
{
    for (const auto& items : setItems)
        for (const auto& item : items)
            files[resolveMediaPath (item->item.getProperty (IDs::filePath).toString())] = true;
}
