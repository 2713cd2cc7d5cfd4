/*
 * Keeps a group lane in step with its tree node, lays out its children and carries trigger
 * blocking both ways. The constructor replays the node's children and properties through the
 * listener callbacks, so loading and later edits share one path. Blocking goes down to direct
 * children through setBlockedByParent and comes up through anyChildTriggersBlocked, which searches
 * the tree. Layout recurses, each lane returning the y where the next begins.
 */
#include "tracks/GroupTrack.h"

#include "model/Identifiers.h"
#include "tracks/TrackStrip.h"

#include <algorithm>

GroupTrack::GroupTrack (LaneView* owner, juce::ValueTree groupNode, juce::UndoManager* um)
    : TimelineTrack (owner, std::move (groupNode), um)
{
    for (auto child : trackNode)
        valueTreeChildAdded (trackNode, child);

    for (int i = 0; i < trackNode.getNumProperties(); ++i)
        valueTreePropertyChanged (trackNode, trackNode.getPropertyName (i));

    childTriggersBlocked = anyChildTriggersBlocked (trackNode);
    updateTriggersBlocked();

    // Added last, so changes the replay makes to the node are not reported back while it runs.
    trackNode.addListener (this);
    trackType = TrackType::group;
}

GroupTrack::~GroupTrack()
{
    // trackNode belongs to the base class and outlives this part of the object, so it must not
    // keep a pointer to it.
    trackNode.removeListener (this);
}

void GroupTrack::paint (juce::Graphics& g)
{
    paintLaneBackground (g);
}

// With y 100 and a height of 40, the middle is stored as 120 and children start at 140; two open
// children of 30 each make the result 200.
int GroupTrack::layoutTrack (int x, int y, int width, int depth)
{
    const int h = storeHeight();
    setBounds (x, y, width, h);
    writeWithoutUndo (trackNode, IDs::trackMidY, y + h * 0.5);

    int next = y + h;

    // Folded children are hidden and take no room, so the group then ends at its own lower edge.
    if (! (bool) trackNode.getProperty (IDs::groupUnfold))
    {
        for (auto& child : childTracks)
            child->updateVisibility (false);
    }
    else
    {
        for (auto& child : childTracks)
        {
            child->updateVisibility (true);
            next = child->layoutTrack (x, next, width, depth + 1);
        }
    }

    writeWithoutUndo (trackNode, IDs::trackEndY, next);

    if (strip != nullptr)
        strip->nestingDepth = depth;

    return next;
}

// Reads the property stored on each node, not a lane's effective state, so blocking that children
// inherit from this group does not count as their own.
bool GroupTrack::anyChildTriggersBlocked (const juce::ValueTree& groupNode)
{
    for (const auto& child : groupNode)
    {
        const auto type = child.getType();
        const bool blocked = (bool) child.getProperty (IDs::triggersBlocked);

        if ((type == IDs::triggerTrackNode || type == IDs::noteTrackNode || type == IDs::cameraTrackNode) && blocked)
            return true;

        if (type == IDs::groupTrackNode && (blocked || anyChildTriggersBlocked (child)))
            return true;
    }

    return false;
}

// Looks the lane up by node in the timeline's list, since a new lane may not be in childTracks
// yet. Does nothing if no lane exists for the node.
void GroupTrack::passBlockingTo (const juce::ValueTree& childNode)
{
    auto* owner = getLaneView();

    if (owner == nullptr)
        return;

    for (auto& t : owner->laneList())
        if (t != nullptr && t->trackNode == childNode)
            t->setBlockedByParent (triggersBlockedEffective.load());
}

void GroupTrack::refreshChildBlocking()
{
    childTriggersBlocked = anyChildTriggersBlocked (trackNode);
    updateTriggersBlocked();
}

void GroupTrack::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    if (property == IDs::groupUnfold)
    {
        if (auto* owner = getLaneView())
            owner->relayoutLanes();
    }
    else if (property == IDs::triggersBlocked && tree == trackNode)
    {
        const bool own = (bool) trackNode.getProperty (IDs::triggersBlocked);
        triggersBlockedEffective.store (own);

        // If an enclosing group blocks, the children stay blocked even when this group's own
        // switch goes off.
        for (auto& child : childTracks)
            child->setBlockedByParent (own || blockedByParent);

        updateTriggersBlocked();
    }
    else if (property == IDs::triggersBlocked && tree.isAChildOf (trackNode))
    {
        refreshChildBlocking();
    }

    handleTrackPropertyChange (tree, property);
}

void GroupTrack::valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child)
{
    // The listener also hears of changes deeper in the tree, so the parent is checked first.
    if (parent != trackNode && ! parent.isAChildOf (trackNode))
        return;

    // Only direct children inherit from this group: a lane deeper down inherits from
    // its own enclosing group, which may block by itself.
    if (parent == trackNode)
        passBlockingTo (child);

    refreshChildBlocking();

    // Deeper additions affect only the blocking state here; lanes are made for direct children
    // alone.
    if (parent != trackNode)
        return;

    // A one-time mark: it is removed and no lane is built for this addition.
    if (child.hasProperty (IDs::suppressCreation))
    {
        child.removeProperty (IDs::suppressCreation, nullptr);
    }
    else if (auto* owner = getLaneView(); owner != nullptr && owner->laneOfNode (child) == nullptr)
    {
        owner->addLane (trackNode, child);
    }

    // A lane that arrives after construction (built or moved in) joins the child list
    // at once, so the next layout places it.
    collectChildTracks();
    // Repeated because the lane may have been built only just now, too late for the first call.
    passBlockingTo (child);

    if (auto* owner = getLaneView())
        owner->relayoutLanes();
}

void GroupTrack::valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree& child, int)
{
    if (parent == trackNode)
    {
        childTracks.erase (std::remove_if (childTracks.begin(), childTracks.end(),
                                           [&child] (const auto& t) { return t->trackNode == child; }),
                           childTracks.end());

        // The lane has left the group: it no longer inherits the group's blocking
        // (a group it enters next passes its own state down).
        if (auto* owner = getLaneView())
            if (auto t = owner->laneOfNode (child))
            {
                t->parentTrack = nullptr;
                t->setBlockedByParent (false);
            }

        // The child that left may have been the only one blocking.
        refreshChildBlocking();
    }
    else if (parent.isAChildOf (trackNode))
    {
        refreshChildBlocking();
    }
}

void GroupTrack::removeChildTracksFromTimeline()
{
    auto* owner = getLaneView();

    if (owner == nullptr)
        return;

    for (auto& child : childTracks)
    {
        auto& list = owner->laneList();
        auto it = std::find (list.begin(), list.end(), child);

        if (it == list.end())
            continue;

        // Nested lanes go first. That call erases from the same list and makes `it` invalid, which
        // is why the position is searched again below.
        if (child->trackType == TrackType::group)
            if (auto* nested = dynamic_cast<GroupTrack*> (child.get()))
                nested->removeChildTracksFromTimeline();

        owner->deselectLane (child.get());
        list.erase (std::find (list.begin(), list.end(), child));
    }
}
