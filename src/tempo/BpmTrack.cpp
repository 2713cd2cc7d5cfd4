#include "tempo/BpmTrack.h"

#include "model/Identifiers.h"
#include "model/StoredNumbers.h"
#include "tempo/MasterSetsNode.h"
#include "tempo/TempoMapMath.h"
#include "timeline/Timeline.h"
#include "tracks/TrackStrip.h"
#include "tracks/ViewAxis.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>
#include <vector>

namespace
{
/** Sort key of a point: its startTicks, with a damaged (NaN) value read as 0 so the
    ordering stays a strict weak one.
*/
double sortKey (const BpmPoint& p) noexcept
{
    return std::isnan (p.startTicks) ? 0.0 : p.startTicks;
}

/** The stored start of a point in whole ticks, as the time edits move it. */
int pointStartTicks (const juce::ValueTree& pointNode)
{
    return readStoredTicks (pointNode.getProperty (IDs::startTicks));
}
} // namespace

//==============================================================================
BpmTrack::BpmTrack (Timeline* owner, juce::UndoManager* um, juce::ValueTree tempoTrackNode)
    : TimelineTrack (owner, tempoTrackNode, um),
      TempoMap (shownSetIndex)
{
    pruneDuplicateContentSets();
    dropStrayInitialPoints();
    moveContentIntoSets (IDs::bpmPoint);

    writeWithoutUndo (trackNode, IDs::color, "ff1e1e28");
    writeWithoutUndo (trackNode, IDs::height, 200);
    trackType = TrackType::tempo;
    writeWithoutUndo (trackNode, IDs::specialTrack, true);

    if (owner != nullptr && strip != nullptr)
        owner->addHeaderStrip (*strip, true);

    minBpm = juce::jlimit (0.0, 250.0, static_cast<double> (trackNode.getProperty (IDs::minBpm, defaultMinBpm)));
    maxBpm = juce::jlimit (80.0, 400.0, static_cast<double> (trackNode.getProperty (IDs::maxBpm, defaultMaxBpm)));

    for (auto child : trackNode)
        valueTreeChildAdded (trackNode, child);

    for (int i = 0; i < trackNode.getNumProperties(); ++i)
        valueTreePropertyChanged (trackNode, trackNode.getPropertyName (i));

    writeWithoutUndo (trackNode, IDs::name, "Tempo");
    trackNode.addListener (this);
    ensureInitialPoint();

    if (! belongsToTempoEditor())
        followViewedSet (getLaneView(), masterSetsNode, *this);

    rebuildTempoMap();

    if (strip != nullptr)
        strip->nameLabel.setEditable (false, false, false);

    bpmTooltip.setInterceptsMouseClicks (false, false);
    bpmTooltip.setColour (juce::Label::backgroundColourId, juce::Colour (0xee202020));
    bpmTooltip.setColour (juce::Label::textColourId, juce::Colours::white);
    bpmTooltip.setJustificationType (juce::Justification::centred);
    addChildComponent (bpmTooltip);
    addChildComponent (bpmGrid);
    addChildComponent (preventEditOverlay);
    bpmGrid.minBpm = minBpm;
    bpmGrid.maxBpm = maxBpm;
}

BpmTrack::~BpmTrack()
{
    stopTimer();
    cancelPendingUpdate();

    // The selection holds this track's points only; none may outlive them there.
    if (auto* owner = getOwnerTimeline())
    {
        owner->selectedTempoPoints.clear();
        owner->dragStartTempoPoints.clear();
    }

    masterSetsNode.removeListener (this);
    trackNode.removeListener (this);

    for (auto& list : pointsBySet)
        list.clear();
}

bool BpmTrack::belongsToTempoEditor() const noexcept
{
    auto* owner = getOwnerTimeline();
    return owner != nullptr && owner->isTempoEditor;
}

//==============================================================================
// Rebuild

void BpmTrack::ensureInitialPoint()
{
    if (trackNode.getNumChildren() > 0)
        return;

    // A brand-new node gets its first point inside set 0 rather than directly under
    // the track node, where no map would see it and where a later load would move it
    // beside set 0's own first point.
    juce::ValueTree point (IDs::bpmPoint);
    point.setProperty (IDs::bpm, 120.0, nullptr);
    point.setProperty (IDs::startTicks, 0.0, nullptr);

    juce::ValueTree contentSet (IDs::contentSet);
    contentSet.setProperty (IDs::setIndex, 0, nullptr);
    contentSet.appendChild (point, nullptr);

    juce::ValueTree sets (IDs::contentSets);
    sets.appendChild (contentSet, nullptr);

    contentSetsNode = sets;
    trackNode.appendChild (sets, nullptr);
}

juce::ValueTree BpmTrack::getOrCreateContentSet (int setIndex)
{
    auto sets = trackNode.getChildWithName (IDs::contentSets);

    if (! sets.isValid())
    {
        sets = juce::ValueTree (IDs::contentSets);
        trackNode.appendChild (sets, nullptr);
    }

    contentSetsNode = sets;

    for (auto child : sets)
        if (child.hasType (IDs::contentSet) && setIndexOf (child) == setIndex)
            return child;

    juce::ValueTree contentSet (IDs::contentSet);
    contentSet.setProperty (IDs::setIndex, setIndex, nullptr);
    sets.appendChild (contentSet, nullptr);
    return contentSet;
}

void BpmTrack::rebuildTempoMap()
{
    const juce::ScopedValueSetter<bool> guard (rebuilding, true);

    ensureInitialPoint();

    for (int s = 0; s < numSets; ++s)
    {
        auto& points = pointsBySet[static_cast<size_t> (s)];
        searchable[static_cast<size_t> (s)] = false;

        if (points.isEmpty())
        {
            juce::ValueTree point (IDs::bpmPoint);
            point.setProperty (IDs::bpm, 120, nullptr);
            point.setProperty (IDs::startTicks, 0, nullptr);
            getOrCreateContentSet (s).appendChild (point, nullptr);

            if (points.isEmpty())
                return;
        }

        std::stable_sort (points.begin(), points.end(),
                          [] (const BpmPoint* a, const BpmPoint* b) { return sortKey (*a) < sortKey (*b); });

        TempoMapMath::chainSortedPoints (points);
        searchable[static_cast<size_t> (s)] = TempoMapMath::searchKeysAscending (points);

        if (! belongsToTempoEditor())
        {
            tempoChangePending[static_cast<size_t> (s)] = true;
            triggerAsyncUpdate();
        }
    }
}

void BpmTrack::handleAsyncUpdate()
{
    if (rebuildPending)
    {
        rebuildPending = false;
        rebuildTempoMap();

        for (int s = 0; s < numSets; ++s)
        {
            if (! changedSets[static_cast<size_t> (s)])
                continue;

            changedSets[static_cast<size_t> (s)] = false;

            if (onTempoMapChanged)
                onTempoMapChanged (s);
        }
    }

    if (bpmRangeChanged)
    {
        writeWithoutUndo (trackNode, IDs::minBpm, minBpm);
        writeWithoutUndo (trackNode, IDs::maxBpm, maxBpm);
    }

    if (tempoChangePending.none())
        return;

    // One walk finds every pending set's node (an open announces all 256; a lookup
    // per set walked the nodes once each), each set's first node as a lookup finds it.
    // The listeners may change the nodes: they hear it after the walk.
    auto pending = std::exchange (tempoChangePending, {});
    std::vector<juce::ValueTree> announced;

    for (const auto& set : masterSetsNode)
    {
        const auto index = set.hasType (IDs::masterSet) ? readStoredInt (set.getProperty (IDs::setIndex), 0) : -1;

        if (index >= 0 && index < numSets && pending[static_cast<size_t> (index)])
        {
            pending[static_cast<size_t> (index)] = false;
            announced.push_back (set);
        }
    }

    for (auto& set : announced)
        set.sendPropertyChangeMessage (IDs::tempoChange);
}

void BpmTrack::requestRebuild (int setIndex)
{
    if (setIndex >= 0 && setIndex < numSets)
    {
        searchable[static_cast<size_t> (setIndex)] = false;

        if (rebuilding)
            return;

        changedSets[static_cast<size_t> (setIndex)] = true;
    }

    if (rebuilding)
        return;

    rebuildPending = true;
    triggerAsyncUpdate();
}

//==============================================================================
// Load-time repairs

void BpmTrack::dropStrayInitialPoints()
{
    // A point at tick 0 directly under the track node is the first point an earlier
    // version gave a brand-new node. Moved into set 0 it would stand beside set 0's
    // own first point and could take over its tempo, so it goes when set 0 already
    // has points. Points of the older layout without sets (set 0 empty) still move.
    auto sets = trackNode.getChildWithName (IDs::contentSets);
    bool setZeroHasPoints = false;

    for (const auto& child : sets)
        if (child.hasType (IDs::contentSet) && setIndexOf (child) == 0
            && child.getChildWithName (IDs::bpmPoint).isValid())
            setZeroHasPoints = true;

    if (! setZeroHasPoints)
        return;

    for (int i = trackNode.getNumChildren(); --i >= 0;)
    {
        auto child = trackNode.getChild (i);
        if (child.hasType (IDs::bpmPoint) && static_cast<double> (child.getProperty (IDs::startTicks)) == 0.0)
            trackNode.removeChild (i, nullptr);
    }
}

//==============================================================================
// Set operations

void BpmTrack::clearSet (int setIndex)
{
    removeContentSet (setIndex);
}

void BpmTrack::insertTime (int setIndex, int atTick, int lengthTicks)
{
    if (setIndex < 0 || setIndex >= numSets)
        return;

    std::vector<juce::ValueTree> moved;
    const auto& points = pointsBySet[static_cast<size_t> (setIndex)];

    for (int i = points.size(); --i >= 0;)
    {
        const auto& node = points.getUnchecked (i)->node;
        if (pointStartTicks (node) <= atTick)
            break;

        moved.push_back (node);
    }

    auto* um = getProjectUndoManager();
    for (auto& node : moved)
        node.setProperty (IDs::startTicks, clampToIntRange (static_cast<juce::int64> (pointStartTicks (node)) + lengthTicks), um);
}

void BpmTrack::removeTime (int setIndex, int fromTick, int toTick)
{
    if (setIndex < 0 || setIndex >= numSets)
        return;

    // Collected first: removing a node destroys its point object.
    std::vector<juce::ValueTree> shifted, removed;
    const auto& points = pointsBySet[static_cast<size_t> (setIndex)];

    for (int i = points.size(); --i >= 0;)
    {
        const auto* point = points.getUnchecked (i);

        if (point->startTicks > toTick)
            shifted.push_back (point->node);
        else if (point->startTicks >= fromTick)
            removed.push_back (point->node);
        else
            break;
    }

    auto* um = getProjectUndoManager();

    for (auto& node : shifted)
        node.setProperty (IDs::startTicks,
                          clampToIntRange (static_cast<juce::int64> (pointStartTicks (node)) + fromTick - toTick), um);

    for (auto& node : removed)
    {
        auto parent = node.getParent();
        if (parent.isValid())
            parent.removeChild (node, um);
    }
}

//==============================================================================
// Tree callbacks

void BpmTrack::handlePointAdded (const juce::ValueTree& parent, const juce::ValueTree& child)
{
    if (! parent.isAChildOf (trackNode))
        return;

    const int s = setIndexOf (parent);
    if (s < 0 || s >= numSets)
        return;

    pointsBySet[static_cast<size_t> (s)].add (new BpmPoint (child, getProjectUndoManager()));
    requestRebuild (s);
}

void BpmTrack::valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child)
{
    if (child.hasType (IDs::contentSets))
    {
        if (child.isAChildOf (trackNode))
            for (auto grandChild : child)
                valueTreeChildAdded (child, grandChild);
    }
    else if (child.hasType (IDs::contentSet))
    {
        if (parent.isAChildOf (trackNode))
            for (auto grandChild : child)
                valueTreeChildAdded (child, grandChild);
    }
    else if (child.hasType (IDs::bpmPoint))
    {
        handlePointAdded (parent, child);
    }
}

void BpmTrack::valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree& child, int)
{
    if (child.hasType (IDs::bpmPoint))
    {
        const int s = setIndexOf (parent);
        if (s < 0 || s >= numSets)
            return;

        // Searched from the back: points are mostly removed last first (a whole list
        // replaced, an undone append), which keeps replacing n points linear.
        auto& points = pointsBySet[static_cast<size_t> (s)];
        for (int i = points.size(); --i >= 0;)
        {
            if (points.getUnchecked (i)->node == child)
            {
                forgetPoint (points.getUnchecked (i));
                points.remove (i);
                break;
            }
        }

        requestRebuild (s);

        if (auto* owner = getOwnerTimeline())
            owner->triggerRelayout();
    }
    else if (child.hasType (IDs::contentSet) || child.hasType (IDs::contentSets))
    {
        // A set removed as a whole (an undone set copy, say) takes its points along;
        // without this their objects would outlive their nodes and keep the old map.
        bool anyRemoved = false;

        for (int s = 0; s < numSets; ++s)
        {
            auto& points = pointsBySet[static_cast<size_t> (s)];

            for (int i = points.size(); --i >= 0;)
            {
                if (points.getUnchecked (i)->node.isAChildOf (child))
                {
                    forgetPoint (points.getUnchecked (i));
                    points.remove (i);
                    requestRebuild (s);
                    anyRemoved = true;
                }
            }
        }

        if (anyRemoved)
            if (auto* owner = getOwnerTimeline())
                owner->triggerRelayout();
    }
}

void BpmTrack::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    if (tree == masterSetsNode && masterSetsNode.isValid() && property == IDs::selectedSetIndex)
    {
        shownSetIndex = static_cast<juce::uint8> (readStoredInt (tree.getProperty (property), 0, 0, numSets - 1));
        rebuildPending = true;
        changedSets[shownSetIndex] = true;
        triggerAsyncUpdate();
    }
    else if (tree == trackNode && property == IDs::refresh)
    {
        handleTrackPropertyChange (tree, property);
        return;
    }

    handleTrackPropertyChange (tree, property);

    if (tree.hasType (IDs::bpmPoint))
    {
        auto parent = tree.getParent();
        requestRebuild (parent.isValid() ? setIndexOf (parent) : 0);
    }
}
