/*
 * Builds region objects from the nodes of every set, keeps each set's list ordered by start, and
 * edits the nodes when time is inserted or removed. A new region or a changed start marks the
 * order as dirty and asks for a deferred update; handleAsyncUpdate() then sorts and re-times every
 * set, so many changes cost one pass. Until it has run a list may be out of order, which is why
 * painting and the time edits sort first.
 */
#include "tracks/RegionTrack.h"

#include "timeline/MainTimeline.h"
#include "model/Identifiers.h"
#include "model/StoredNumbers.h"
#include "tracks/ViewAxis.h"
#include "tracks/ContentItemBoxes.h"
#include "tracks/SetContentSlot.h"
#include "tracks/TrackStrip.h"

#include <algorithm>

namespace
{
// Compares the stored start, which RegionContent::moveToTick() leaves alone, so regions don't
// change places in this order while one is being dragged.
bool byStoredStart (const std::shared_ptr<RegionContent>& a, const std::shared_ptr<RegionContent>& b)
{
    return a->storedStartTicks < b->storedStartTicks;
}

} // namespace

//==============================================================================
RegionTrack::RegionTrack (MainTimeline* owner, juce::UndoManager* um, juce::ValueTree regionTrackNode)
    : ContentLane (owner, std::move (regionTrackNode), um, IDs::regionContentNode)
{
    trackType = TrackType::region;

    trackNode.setProperty (IDs::specialTrack, true, nullptr);
    trackNode.setProperty (IDs::name, "Regions", nullptr);
    trackNode.setProperty (IDs::trackInClient,
                           trackNode.hasProperty (IDs::trackInClient) ? (bool) trackNode[IDs::trackInClient] : true,
                           nullptr);

    moveContentIntoSets (IDs::regionContentNode);

    for (auto child : trackNode)
        valueTreeChildAdded (trackNode, child);

    for (int i = 0; i < trackNode.getNumProperties(); ++i)
        valueTreePropertyChanged (trackNode, trackNode.getPropertyName (i));

    listenToSets();

    laneHeight = 50;

    if (owner != nullptr && strip != nullptr)
        owner->addHeaderStrip (*strip, true);

    if (strip != nullptr)
        strip->nameLabel.setEditable (false, false, false);

    for (int set = 0; set < numSets; ++set)
    {
        sortSet (set);
        applyContentDurationType (set, 0);
    }

    // Registered after the set-up, so that the property writes and replays above don't arrive a
    // second time through this listener.
    trackNode.addListener (this);
}

void RegionTrack::sortSetByStoredStart (int setIndex)
{
    auto& list = contentSlots[(size_t) setIndex].itemsByStart;

    // The stable sort keeps regions with the same stored start in their present order.
    if (! std::is_sorted (list.begin(), list.end(), byStoredStart))
        std::stable_sort (list.begin(), list.end(), byStoredStart);
}

//==============================================================================
std::shared_ptr<RegionContent> RegionTrack::makeItem (juce::ValueTree& regionNode)
{
    // The default has to be in the node before the object is made, as RegionContent's constructor
    // takes over the colour only if the node has one.
    if (! regionNode.hasProperty (IDs::color))
        regionNode.setProperty (IDs::color, "ffd2d2d2", nullptr);

    regionNode.setProperty (IDs::contentType, "region", nullptr);
    return std::make_shared<RegionContent> (regionNode, this);
}

void RegionTrack::itemAdded (RegionContent& region, int setIndex, Arrival)
{
    region.subRegion.setIndex = setIndex;
    startOrderDirty = true;
    triggerAsyncUpdate();
}

void RegionTrack::itemRemoved (RegionContent&, int setIndex)
{
    if (setIndex == shownSetIndex)
        repaint();
}

//==============================================================================
void RegionTrack::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    if (tree == trackNode && property == IDs::trackIsMa3)
    {
        // Undo and redo bring the child node back or take it away themselves, since it is edited
        // through the undo manager; changing it here as well would be a second edit.
        if (isUndoingOrRedoing())
            return;

        auto existing = trackNode.getChildWithName (IDs::ma3Node);

        if ((bool) trackNode.getProperty (IDs::trackIsMa3))
        {
            if (! existing.isValid())
            {
                juce::ValueTree ma3 (IDs::ma3Node);
                ma3.setProperty (IDs::actionType, contentDurationType == 1 ? 1 : 2, nullptr);
                trackNode.appendChild (ma3, getProjectUndoManager());
            }
        }
        else if (existing.isValid())
        {
            trackNode.removeChild (existing, getProjectUndoManager());
        }

        return;
    }

    if (followShownSet (tree, property))
        return;

    if (tree == trackNode && property == IDs::contentDurationType)
    {
        // Re-timing is given the mode being left as well as the new one, so the old one is saved
        // first. A stored 2 becomes mode 1, "Go".
        const int previous = contentDurationType;
        // Stored 1..3; every other value means "Duration", as 0 and 4 do.
        contentDurationType = readStoredInt (trackNode.getProperty (IDs::contentDurationType), 0, 0, 4) - 1;

        for (int set = 0; set < numSets; ++set)
            applyContentDurationType (set, previous);

        repaint();
        return;
    }

    if (isItemOfThisLane (tree))
    {
        // The region itself has taken the change (it listens to its node first).
        if (property == IDs::startTicks)
        {
            startOrderDirty = true;
            triggerAsyncUpdate();
        }
        else if (laneSetIndex (tree.getParent()) == shownSetIndex)
        {
            repaint();
        }
    }

    handleTrackPropertyChange (tree, property);
}

//==============================================================================
void RegionTrack::handleAsyncUpdate()
{
    updateContent();

    if (! startOrderDirty)
        return;

    // Cleared before the loop, so that a start changed during re-timing marks the order dirty
    // again and isn't lost.
    startOrderDirty = false;

    for (int set = 0; set < numSets; ++set)
    {
        sortSetByStoredStart (set);
        applyContentDurationType (set, 0);

        if (set == shownSetIndex)
        {
            needsRepaint = true;
            repaint();
        }
    }
}

// The leading :: is needed: without it the name would find this member instead of the free
// function, and the call would not compile.
void RegionTrack::applyContentDurationType (int setIndex, int previousMode)
{
    ::applyContentDurationType (*this, contentSlots[(size_t) (setIndex & 255)].itemsByStart, previousMode);
}

//==============================================================================
void RegionTrack::clearSet (int setIndex)
{
    removeContentSet (setIndex);
}

// Moves the regions that start after atTick and keeps their lengths; a region that spans atTick
// isn't stretched. With 500 ticks inserted at 1000, starts of 0, 1000 and 2000 become 0, 1000 and
// 2500.
void RegionTrack::insertTime (int setIndex, int atTick, int lengthTicks)
{
    sortSetByStoredStart (setIndex & 255);
    auto* um = getProjectUndoManager();

    // Write from the last region on: the writes re-sort the list only later.
    std::vector<juce::ValueTree> nodes;

    for (const auto& region : contentSlots[(size_t) (setIndex & 255)].itemsByStart)
        nodes.push_back (region->item);

    for (auto it = nodes.rbegin(); it != nodes.rend(); ++it)
    {
        const int start = readStoredTicks ((*it)[IDs::startTicks]);

        // The nodes are in start order, so the ones still to come start no later than this one and
        // stay too.
        if (start <= atTick)
            break;

        it->setProperty (IDs::startTicks, start + lengthTicks, um);
    }
}

// Visits every region, since even an early one can reach into the removed time. The examples below
// remove 1000 to 2000, a length of 1000.
void RegionTrack::removeTime (int setIndex, int fromTick, int toTick)
{
    sortSetByStoredStart (setIndex & 255);
    auto* um = getProjectUndoManager();
    const int length = toTick - fromTick;

    std::vector<juce::ValueTree> nodes;

    for (const auto& region : contentSlots[(size_t) (setIndex & 255)].itemsByStart)
        nodes.push_back (region->item);

    for (auto it = nodes.rbegin(); it != nodes.rend(); ++it)
    {
        auto node = *it;
        const int start = readStoredTicks (node[IDs::startTicks]);
        const int duration = readStoredTicks (node[IDs::durationTick]);
        const int end = start + duration;

        if (start >= toTick)
        {
            // Everything from the end of the removed time on moves back, also a region
            // that starts exactly there.
            node.setProperty (IDs::startTicks, start - length, um);
        }
        else if (start < fromTick || end > toTick)
        {
            // A region that ends at or before fromTick matches none of these three cases and stays
            // as it is.
            if (start < fromTick && end > toTick)
            {
                // Spans the removed time: with start 500 and duration 2000 the start stays and the
                // duration becomes 1000.
                node.setProperty (IDs::durationTick, duration - length, um);
            }
            else if (start >= fromTick && end > toTick)
            {
                // Starts inside and ends after: start 1500 and duration 1000 become start 1000 and
                // duration 500, the part beyond 2000.
                node.setProperty (IDs::startTicks, fromTick, um);
                node.setProperty (IDs::durationTick, end - toTick, um);
            }
            else if (start < fromTick && end > fromTick)
            {
                // Ends inside the removed time, or exactly at its end.
                node.setProperty (IDs::durationTick, fromTick - start, um);
            }
        }
        else
        {
            // Lies wholly inside, bounds included: a region from 1000 to 2000 goes, and so does an
            // empty one at 1200.
            node.getParent().removeChild (node, um);
        }
    }
}

//==============================================================================
void RegionTrack::paint (juce::Graphics& g)
{
    paintLaneBackground (g);

    sortSet (viewedSetIndex.load());
    const auto& list = contentSlots[viewedSetIndex.load()].itemsByStart;
    const ContentItemArea area { getWidth(), getHeight(), viewEndTicks, contentDurationType };
    paintContentItems (g, list, area);

    // The region under the hover view (shown while the mouse is on it or it is being
    // dragged) is drawn once more, highlighted.
    for (size_t i = list.size(); i-- > 0;)
        if (list[i]->view != nullptr)
        {
            // One region at most is highlighted: the search runs from the end of the list, so the
            // last one with a view wins.
            paintHighlightedItem (g, list, i, area);
            break;
        }

    if (cursorTrack.get() == this)
    {
        g.setColour (juce::Colour (0x66646464u));
        g.drawVerticalLine ((int) ticksToX (cursorTick), 20.0f, (float) area.height);
    }
}
