#include "tracks/RegionTrack.h"

#include "app/MainComponent.h"
#include "engine/MainTimeline.h"
#include "model/Identifiers.h"
#include "model/StoredNumbers.h"
#include "timeline/TimelineView.h"
#include "tracks/SetContentSlot.h"
#include "tracks/TrackStrip.h"

#include <algorithm>

namespace
{
bool byStoredStart (const std::shared_ptr<RegionContent>& a, const std::shared_ptr<RegionContent>& b)
{
    return a->storedStartTicks < b->storedStartTicks;
}

} // namespace

//==============================================================================
RegionTrack::RegionTrack (MainTimeline* owner, juce::UndoManager* um, juce::ValueTree regionTrackNode)
    : TimelineTrack (owner, std::move (regionTrackNode), um)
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

    masterSets = masterSetsNode;

    if (masterSets.isValid())
    {
        valueTreePropertyChanged (masterSets, IDs::selectedSetIndex);
        masterSets.addListener (this);
    }

    laneHeight = 50;

    if (owner != nullptr && strip != nullptr)
        owner->addHeaderStrip (*strip, true);

    if (strip != nullptr)
        strip->nameLabel.setEditable (false, false, false);

    for (int set = 0; set < numSets; ++set)
    {
        auto& list = regions[(size_t) set];

        if (! std::is_sorted (list.begin(), list.end(), ByLiveStart{}))
            std::stable_sort (list.begin(), list.end(), ByLiveStart{});

        applyContentDurationType (set, 0);
    }

    trackNode.addListener (this);
}

RegionTrack::~RegionTrack()
{
    trackNode.removeListener (this);

    if (masterSets.isValid())
        masterSets.removeListener (this);

    for (auto& list : regions)
        while (! list.empty())
            list.pop_back();

    movingRegions.clear();
}

//==============================================================================
bool RegionTrack::belongsToThisTrack (const juce::ValueTree& node) const
{
    return contentSetsNode.isValid() && node.isAChildOf (contentSetsNode);
}

RegionContent* RegionTrack::findRegion (const juce::ValueTree& regionNode, int* setIndexOut)
{
    for (int set = 0; set < numSets; ++set)
        for (auto& region : regions[(size_t) set])
            if (region->item == regionNode)
            {
                if (setIndexOut != nullptr)
                    *setIndexOut = set;

                return region.get();
            }

    return nullptr;
}

void RegionTrack::sortSet (int setIndex)
{
    auto& list = regions[(size_t) setIndex];

    if (! std::is_sorted (list.begin(), list.end(), byStoredStart))
        std::stable_sort (list.begin(), list.end(), byStoredStart);
}

//==============================================================================
void RegionTrack::valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child)
{
    if (parent == trackNode && child.hasType (IDs::contentSets))
    {
        for (auto set : child)
            valueTreeChildAdded (child, set);

        return;
    }

    if (parent == contentSetsNode && child.hasType (IDs::contentSet))
    {
        for (auto region : child)
            valueTreeChildAdded (child, region);

        return;
    }

    if (! (parent.hasType (IDs::contentSet) && child.hasType (IDs::regionContentNode) && belongsToThisTrack (parent)))
        return;

    addRegion (parent, child);
    toBack();
}

void RegionTrack::addRegion (juce::ValueTree contentSet, juce::ValueTree regionNode)
{
    const int setIndex = setIndexOf (contentSet) & 255;

    if (regionNode.hasProperty (IDs::suppressCreation))
    {
        regionNode.removeProperty (IDs::suppressCreation, nullptr);

        // Keep the object of a region moved here from another set.
        auto moving = std::find_if (movingRegions.begin(), movingRegions.end(),
                                    [&regionNode] (const auto& r) { return r->item == regionNode; });

        if (moving != movingRegions.end())
        {
            (*moving)->setIndex = (juce::uint8) setIndex;
            (*moving)->subRegion.setIndex = setIndex;
            regions[(size_t) setIndex].push_back (std::move (*moving));
            movingRegions.erase (moving);
            startOrderDirty = true;
            triggerAsyncUpdate();
            return;
        }

        if (findRegion (regionNode) != nullptr)
            return;

        // No object was kept for it: build one, or the region would be lost from the lane.
    }

    if (! regionNode.hasProperty (IDs::color))
        regionNode.setProperty (IDs::color, "ffd2d2d2", nullptr);

    regionNode.setProperty (IDs::contentType, "region", nullptr);

    auto region = std::make_shared<RegionContent> (regionNode, this);
    registerContent (region);
    regions[(size_t) setIndex].push_back (std::move (region));
    startOrderDirty = true;
    triggerAsyncUpdate();
}

void RegionTrack::valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree& child, int)
{
    if ((child.hasType (IDs::contentSet) || child.hasType (IDs::contentSets))
        && (parent == trackNode || parent.isAChildOf (trackNode)))
    {
        // A set removed as a whole (an undone set copy) takes its regions along: kept,
        // they would outlive their nodes and come back twice when the set returns.
        for (int set = 0; set < numSets; ++set)
        {
            auto& list = regions[(size_t) set];
            const auto before = list.size();
            list.erase (std::remove_if (list.begin(), list.end(),
                                        [&child] (const auto& r) { return r->item.isAChildOf (child); }),
                        list.end());

            if (list.size() != before && set == shownSetIndex)
                repaint();
        }

        return;
    }

    if (! (parent.hasType (IDs::contentSet) && child.hasType (IDs::regionContentNode) && belongsToThisTrack (parent)))
        return;

    int setIndex = 0;
    auto* region = findRegion (child, &setIndex);

    if (region == nullptr)
        return;

    auto& list = regions[(size_t) setIndex];
    auto it = std::find_if (list.begin(), list.end(), [region] (const auto& r) { return r.get() == region; });

    if (child.hasProperty (IDs::suppressDeletion))
    {
        child.removeProperty (IDs::suppressDeletion, nullptr);
        movingRegions.push_back (std::move (*it));
        list.erase (it);
        return;
    }

    list.erase (it);

    if (setIndex == shownSetIndex)
        repaint();
}

//==============================================================================
void RegionTrack::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    if (tree == trackNode && property == IDs::trackIsMa3)
    {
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

    if (tree == masterSets && property == IDs::selectedSetIndex)
    {
        shownSetIndex = (juce::uint8) readStoredInt (masterSets.getProperty (IDs::selectedSetIndex), 0, 0, numSets - 1);
        repaint();
        return;
    }

    if (tree == trackNode && property == IDs::contentDurationType)
    {
        const int previous = contentDurationType;
        // Stored 1..3; every other value means "Duration", as 0 and 4 do.
        contentDurationType = readStoredInt (trackNode.getProperty (IDs::contentDurationType), 0, 0, 4) - 1;

        for (int set = 0; set < numSets; ++set)
            applyContentDurationType (set, previous);

        repaint();
        return;
    }

    if (tree.hasType (IDs::regionContentNode) && belongsToThisTrack (tree))
    {
        if (auto* region = findRegion (tree))
        {
            // The region itself has taken the change (it listens to its node first).
            if (property == IDs::startTicks)
            {
                startOrderDirty = true;
                triggerAsyncUpdate();
            }
            else if (region->setIndex == shownSetIndex)
            {
                repaint();
            }
        }
    }

    handleTrackPropertyChange (tree, property);
}

//==============================================================================
void RegionTrack::handleAsyncUpdate()
{
    if (! startOrderDirty)
        return;

    startOrderDirty = false;

    for (int set = 0; set < numSets; ++set)
    {
        sortSet (set);
        applyContentDurationType (set, 0);

        if (set == shownSetIndex)
        {
            needsRepaint = true;
            repaint();
        }
    }
}

void RegionTrack::applyContentDurationType (int setIndex, int previousMode)
{
    ::applyContentDurationType (*this, regions[(size_t) (setIndex & 255)], previousMode);
}

//==============================================================================
TimelineTrack::ContentRange RegionTrack::getContentRange()
{
    ContentRange range;
    bool any = false;
    juce::int64 first = 0, lastEnd = 0;

    for (const auto& region : regions[viewedSetIndex.load()])
    {
        const juce::int64 start = region->startTicks;
        const juce::int64 end = start + region->durationTicks;
        first = any ? juce::jmin (first, start) : start;
        lastEnd = any ? juce::jmax (lastEnd, end) : end;
        any = true;
    }

    if (any)
    {
        range.start = (juce::int32) first;
        range.end = (juce::int32) lastEnd;
    }

    return range;
}

void RegionTrack::selectAllContents()
{
    if (auto* owner = ownerTimeline.get())
    {
        auto& selection = owner->selectedItems;

        for (auto& region : regions[shownSetIndex])
        {
            auto* content = static_cast<ContentBase*> (region.get());
            auto pos = std::lower_bound (selection.begin(), selection.end(), content);

            if (pos == selection.end() || *pos != content)
                selection.insert (pos, content);
        }

        MainComponent::refreshTrackInfo();
        owner->repaint();
    }
}

void RegionTrack::updateContentTimes (int setIndex)
{
    if (setIndex < 0 || setIndex >= numSets)
        return;

    for (auto& region : regions[(size_t) setIndex])
        region->recomputeSeconds();
}

void RegionTrack::clearSet (int setIndex)
{
    removeContentSet (setIndex);
}

void RegionTrack::insertTime (int setIndex, int atTick, int lengthTicks)
{
    sortSet (setIndex & 255);
    auto* um = getProjectUndoManager();

    // Write from the last region on: the writes re-sort the list only later.
    std::vector<juce::ValueTree> nodes;

    for (const auto& region : regions[(size_t) (setIndex & 255)])
        nodes.push_back (region->item);

    for (auto it = nodes.rbegin(); it != nodes.rend(); ++it)
    {
        const int start = readStoredTicks ((*it)[IDs::startTicks]);

        if (start <= atTick)
            break;

        it->setProperty (IDs::startTicks, start + lengthTicks, um);
    }
}

void RegionTrack::removeTime (int setIndex, int fromTick, int toTick)
{
    sortSet (setIndex & 255);
    auto* um = getProjectUndoManager();
    const int length = toTick - fromTick;

    std::vector<juce::ValueTree> nodes;

    for (const auto& region : regions[(size_t) (setIndex & 255)])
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
            if (start < fromTick && end > toTick)
            {
                node.setProperty (IDs::durationTick, duration - length, um);
            }
            else if (start >= fromTick && end > toTick)
            {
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
            node.getParent().removeChild (node, um);
        }
    }
}

//==============================================================================
void RegionTrack::paint (juce::Graphics& g)
{
    paintLaneBackground (g);

    auto& list = regions[viewedSetIndex.load()];

    if (! std::is_sorted (list.begin(), list.end(), ByLiveStart{}))
        std::stable_sort (list.begin(), list.end(), ByLiveStart{});

    const int mode = contentDurationType;
    const int laneWidth = getWidth();
    const int height = getHeight();
    const int viewEnd = viewEndTicks;

    if (mode == 0)
        g.saveState();

    int lastX = laneWidth + 1;
    int minRight = laneWidth + 1;
    int minRightTick = 0;

    const auto regionWidth = [&] (size_t i, int x, bool forHighlight)
    {
        const auto& region = *list[i];
        const bool isLast = i + 1 == list.size();
        const int nextX = isLast ? 0 : (int) ticksToX (list[i + 1]->startTicks);
        const int ownEndX = (int) ticksToX (region.startTicks + region.durationTicks);

        if (mode == 1)
        {
            if (forHighlight)
                return laneWidth - x;

            const int w = (isLast ? laneWidth : nextX) - x;
            return w < 5 ? 4 : w;
        }

        if (mode == 2)
        {
            int t = (isLast ? ownEndX : nextX) - x;

            if (forHighlight)
                return t;

            return juce::jmin (t < 9 ? 8 : t, lastX - x);
        }

        const int w = ownEndX - x;
        return w < 9 ? 8 : w;
    };

    for (size_t i = list.size(); i-- > 0;)
    {
        auto& region = *list[i];

        if (region.startTicks > viewEnd)
            continue;

        if (region.startTicks + region.durationTicks < minRightTick && i > 0
            && (int) ticksToX (list[i - 1]->startTicks) > lastX - 8)
            continue;

        const int x = (int) ticksToX (region.startTicks);
        const int w = regionWidth (i, x, false);

        if (x + w < 0)
            continue;

        if (x + w < minRight)
        {
            minRight = x + w;
            minRightTick = xToTicks (minRight);
        }

        region.drawLabel (g, x, w, height, false);

        if (mode == 0)
            g.excludeClipRegion ({ x, 0, w, height });

        lastX = x;
    }

    if (mode == 0)
        g.restoreState();

    // The region under the hover view (shown while the mouse is on it or it is being
    // dragged) is drawn once more, highlighted.
    for (size_t i = list.size(); i-- > 0;)
    {
        auto& region = *list[i];

        if (region.view == nullptr)
            continue;

        const int x = (int) ticksToX (region.startTicks);
        const int w = regionWidth (i, x, true);
        region.drawLabel (g, x, mode == 0 ? juce::jmax (w, 8) : w, height, true);
        break;
    }

    if (cursorTrack.get() == this)
    {
        g.setColour (juce::Colour (0x66646464u));
        g.drawVerticalLine ((int) ticksToX (cursorTick), 20.0f, (float) height);
    }
}
