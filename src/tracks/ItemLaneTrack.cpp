/*
 * Keeps a lane of notes, triggers or camera shots in step with its tree node. The tree callbacks
 * set dirty flags or apply small changes at once, and handleAsyncUpdate later publishes the lists,
 * rebuilds the console target and trigger record, sorts and re-times, in one pass for many edits.
 * Live input adds an item on the press, paint grows its live length, and the release stores it.
 * nextEventMoment reads what was published through take and drop pairs and returns the next time
 * at which the lane needs the event thread. Time edits go through the undo manager.
 */
#include "tracks/ItemLaneTrack.h"

#include "process/ProcessWideState.h"
#include "timeline/MainTimeline.h"
#include "model/Identifiers.h"
#include "model/SharedHelpers.h"
#include "model/StoredNumbers.h"
#include "tempo/TempoMap.h"
#include "tracks/ItemLanePainting.h"
#include "tracks/SetContentSlot.h"

#include <algorithm>
#include <limits>

namespace
{
// Used both while the item grows on screen and when the release stores it, so the two lengths
// agree.
constexpr int minimumRecordedTicks = 40;
constexpr int maxTriggerOffsetMs = 1000;

juce::Identifier itemTypeOfLaneKind (int kind)
{
    return kind == TrackType::note ? IDs::noteNode : kind == TrackType::camera ? IDs::cameraNode : IDs::triggerNodeType;
}

} // namespace

//==============================================================================
ItemLaneTrack::ItemLaneTrack (MainTimeline* owner, juce::ValueTree node, juce::UndoManager* um,
                              int kind, std::vector<InputCapableTrack*>* list)
    : ContentLane (owner, node, um, itemTypeOfLaneKind (kind)),
      InputCapableTrack (ensureInputTriggers (node)),
      isNoteLane (kind == TrackType::note),
      kindList (list)
{
    trackType = kind;

    // The lane may outlive the owner's list of lanes; this token tells the destructor whether the
    // list still exists.
    if (owner != nullptr)
        kindListAlive = owner->kindListsAlive;

    setBufferedToImage (true);
}

ItemLaneTrack::~ItemLaneTrack()
{
    // Without an owner the token stays empty and the list is left untouched. The cast selects the
    // InputCapableTrack part, whose address is what the list holds.
    if (kindList != nullptr && kindListAlive.lock() != nullptr)
        kindList->erase (std::remove (kindList->begin(), kindList->end(), static_cast<InputCapableTrack*> (this)),
                         kindList->end());
}

juce::ValueTree ItemLaneTrack::ensureInputTriggers (juce::ValueTree node)
{
    // Added without undo: opening a project makes no undo step.
    return node.getOrCreateChildWithName (IDs::inputTriggers, nullptr);
}

//==============================================================================
// Construction steps

void ItemLaneTrack::writeLaneDefaults (bool withTrackInClient)
{
    const auto writeDefault = [this] (const juce::Identifier& property, const juce::var& value)
    {
        // Only missing properties are written, so a project's stored values win.
        if (! trackNode.hasProperty (property))
            trackNode.setProperty (property, value, nullptr);
    };

    writeDefault (IDs::contentDurationType, 1);
    writeDefault (IDs::triggerOffsetMs, 0);

    if (withTrackInClient)
        writeDefault (IDs::trackInClient, true);
}

void ItemLaneTrack::replayProperties()
{
    // Sends stored properties through the callback that live edits use, so loading and editing
    // share one path. The count is read again on each turn because a callback may write to the
    // node.
    for (int i = 0; i < trackNode.getNumProperties(); ++i)
        valueTreePropertyChanged (trackNode, trackNode.getPropertyName (i));
}

void ItemLaneTrack::replayChildren()
{
    for (auto child : trackNode)
        valueTreeChildAdded (trackNode, child);
}

void ItemLaneTrack::ensureTriggersNode()
{
    triggersNode = trackNode.getOrCreateChildWithName (IDs::triggersNode, nullptr);
}

void ItemLaneTrack::replayKeyTrigger()
{
    auto key = inputTriggersNode.getChildWithName (IDs::keyInputTrigger);

    if (! key.isValid())
        return;

    for (int i = 0; i < key.getNumProperties(); ++i)
        valueTreePropertyChanged (key, key.getPropertyName (i));
}

//==============================================================================
// Items in the tree

void ItemLaneTrack::markForResort (int setIndex, bool byStart, bool byEnd)
{
    // setIndex must be a real set: a negative index would become a huge one in the cast. Requests
    // made before the update runs merge into one, so many edits to a set lead to a single pass.
    if (byStart)
    {
        startOrderDirtySets.set ((size_t) setIndex);
        startOrderDirty = true;
    }

    if (byEnd)
    {
        endOrderDirtySets.set ((size_t) setIndex);
        endOrderDirty = true;
    }

    triggerAsyncUpdate();
}

std::shared_ptr<TriggerNoteBase> ItemLaneTrack::makeItem (juce::ValueTree& itemNode)
{
    return std::make_shared<TriggerNoteBase> (itemNode, this);
}

void ItemLaneTrack::itemAdded (TriggerNoteBase&, int setIndex, Arrival)
{
    // Notes and shots re-time their neighbours by the lane's duration type.
    if (timesItemsAsNotes())
        markForResort (setIndex, true, false);
}

void ItemLaneTrack::itemRemoved (TriggerNoteBase&, int setIndex)
{
    if (timesItemsAsNotes())
        markForResort (setIndex, true, false);
}

//==============================================================================
// Tree callbacks

void ItemLaneTrack::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    if (tree == trackNode && property == IDs::trackIsMa3)
    {
        // Undo and redo bring the child node back or take it away themselves; acting here too
        // would add edits to the history while it is being replayed.
        if (isUndoingOrRedoing())
            return;

        auto existing = trackNode.getChildWithName (IDs::ma3Node);

        if ((bool) trackNode.getProperty (IDs::trackIsMa3))
        {
            if (! existing.isValid())
            {
                // Filled before it is attached, so undo removes the complete node in one step. An
                // existing node is kept with its values.
                juce::ValueTree ma3 (IDs::ma3Node);
                ma3.setProperty (IDs::datapool, "Default", nullptr);
                ma3.setProperty (IDs::sequence, trackNode.getProperty (IDs::name).toString(), nullptr);
                ma3.setProperty (IDs::actionType, 23, nullptr);
                ma3.setProperty (IDs::trackNameAsSequence, true, nullptr);
                trackNode.appendChild (ma3, getProjectUndoManager());
            }
        }
        else if (existing.isValid())
        {
            trackNode.removeChild (existing, getProjectUndoManager());
        }

        return;
    }

    if (tree.hasType (IDs::ma3Node))
    {
        if (tree.getParent() == trackNode)
        {
            ma3Changed = true;
            triggerAsyncUpdate();
        }

        return;
    }

    if (tree == trackNode && property == IDs::contentDurationType)
    {
        // Saved before the overwrite because retimeSet also takes the old mode. Stored 2 becomes
        // 1, the one-tick mode, and every set is re-timed, not only the viewed one.
        const int previous = contentDurationType;
        // Stored 1..3; anything else means free lengths.
        contentDurationType = readStoredInt (trackNode.getProperty (IDs::contentDurationType), 0, 0, 4) - 1;

        for (int set = 0; set < numSets; ++set)
            retimeSet (set, previous);

        repaint();
        return;
    }

    if (tree.hasType (IDs::keyInputTrigger) && tree.getParent() == inputTriggersNode)
    {
        updateKeyTrigger();
        return;
    }

    if (tree.hasType (IDs::midiInputTrigger) && tree.getParent() == inputTriggersNode)
    {
        updateMidiInputTrigger();
        return;
    }

    if (followShownSet (tree, property))
        return;

    if (tree == trackNode && property == IDs::name)
    {
        ma3Changed = true;
        trackTriggersChanged = true;
        triggerAsyncUpdate();
        handleTrackPropertyChange (tree, property); // the items follow the lane's name
        return;
    }

    // Descendants that no branch above took ask for a rebuild of the console target and the
    // trigger record; item nodes go on to their own branch below.
    if (tree != trackNode && tree.isAChildOf (trackNode) && ! tree.hasType (itemType))
    {
        ma3Changed = true;
        trackTriggersChanged = true;
        triggerAsyncUpdate();
        return;
    }

    if (tree == trackNode && property == IDs::triggerOffsetMs)
    {
        const int value = readStoredInt (trackNode.getProperty (IDs::triggerOffsetMs), 0);
        // 1500 is published as 1000 and then written back. If that write calls this method again,
        // the value is in range and nothing more is written.
        const int clamped = juce::jlimit (-maxTriggerOffsetMs, maxTriggerOffsetMs, value);
        triggerOffsetMs.exchange (clamped);

        if (clamped != value)
            writeWithoutUndo (trackNode, IDs::triggerOffsetMs, clamped);

        return;
    }

    if (tree == trackNode && property == IDs::triggersBlocked)
    {
        updateTriggersBlocked();
        return;
    }

    if (isItemOfThisLane (tree))
    {
        const int set = laneSetIndex (tree.getParent());

        if (set >= 0)
        {
            if (property == IDs::startTicks || property == IDs::durationTick)
            {
                markForResort (set, true, true);
                repaint();
            }
            else if (property == IDs::fadeIn && timesItemsAsNotes() && contentDurationType == 2)
            {
                refitBeforeFadeIn (tree, set);
            }
        }
    }

    handleTrackPropertyChange (tree, property);
}

void ItemLaneTrack::refitBeforeFadeIn (const juce::ValueTree& itemNode, int setIndex)
{
    // Span mode: the item before this one ends where this one's fade-in ends.
    const auto& list = contentSlots[(size_t) setIndex].itemsByStart;
    const int start = readStoredTicks (itemNode.getProperty (IDs::startTicks));
    const int fadeIn = readStoredTicks (itemNode.getProperty (IDs::fadeIn));

    // Needs the list in stored start order. It finds the first item starting at or after start, so
    // the one before it is the nearest with an earlier start: with starts 0, 480 and 960 and a
    // fade on 960, the item at 480 is refitted. At the front there is none.
    auto pos = std::lower_bound (list.begin(), list.end(), start,
                                 [] (const std::shared_ptr<TriggerNoteBase>& i, int tick) { return i->storedStartTicks < tick; });

    if (pos != list.begin())
        (*std::prev (pos))->fitToNext (start, fadeIn, false);
}

void ItemLaneTrack::valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child)
{
    if (parent == trackNode && child.hasType (IDs::ma3Node))
    {
        ma3Changed = true;
        triggerAsyncUpdate();
        return;
    }

    ContentLane::valueTreeChildAdded (parent, child);
    noteTriggerTreeChange (parent);
}

void ItemLaneTrack::valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree& child, int index)
{
    if (parent == trackNode && child.hasType (IDs::ma3Node))
    {
        ma3Changed = true;
        triggerAsyncUpdate();
        return;
    }

    ContentLane::valueTreeChildRemoved (parent, child, index);
    noteTriggerTreeChange (parent);
}

void ItemLaneTrack::noteTriggerTreeChange (const juce::ValueTree& parent)
{
    // The parent is tested, not the child: a change directly inside an item node is left out,
    // while an item joining or leaving a set does count.
    if ((parent == trackNode || parent.isAChildOf (trackNode)) && ! parent.hasType (itemType))
    {
        trackTriggersChanged = true;
        triggerAsyncUpdate();
    }
}

void ItemLaneTrack::valueTreeParentChanged (juce::ValueTree& tree)
{
    // Left its group for the top level: no group blocks it any more.
    if (tree == trackNode && trackNode.getParent().hasType (IDs::regularTracksNode))
    {
        blockedByParent = false;
        updateTriggersBlocked();
    }
}

//==============================================================================
// Publication and the deferred update

void ItemLaneTrack::sendGroupContentChange()
{
    // Tells the lane's node and every ancestor; nothing is stored.
    trackNode.sendPropertyChangeMessage (IDs::groupContentChangeMessage);
}

void ItemLaneTrack::handleAsyncUpdate()
{
    repaint();

    const auto content = updateContent();
    bool again = content.listsStillRead;
    // The release call stands left of ||, so it runs even when another pass is already due.
    again = releaseRetiredTrackTriggers() || again;
    again = releaseRetiredMa3Trigger() || again;

    if (content.listsChanged && timesItemsAsNotes())
        sendGroupContentChange();

    if (ma3Changed)
    {
        // Cleared before the work, so a change reported during it survives for the next pass.
        ma3Changed = false;
        updateMa3Trigger (trackNode.getChildWithName (IDs::ma3Node));
    }

    if (trackTriggersChanged)
    {
        trackTriggersChanged = false;
        rebuildTrackTriggers();
    }

    // Comes before the end pass because re-timing may alter lengths, and end marks made here are
    // then handled in the same run.
    if (startOrderDirty)
    {
        startOrderDirty = false;

        for (int set = 0; set < numSets; ++set)
        {
            if (! startOrderDirtySets.test ((size_t) set))
                continue;

            startOrderDirtySets.reset ((size_t) set);
            sortSet (set);
            retimeSet (set, 0);
        }
    }

    if (endOrderDirty)
    {
        endOrderDirty = false;

        for (int set = 0; set < numSets; ++set)
        {
            if (! endOrderDirtySets.test ((size_t) set))
                continue;

            endOrderDirtySets.reset ((size_t) set);
            sortSet (set);
        }
    }

    // A list, record or target the event thread still reads is freed by a later pass.
    if (again)
        triggerAsyncUpdate();
}

//==============================================================================
// Operations

void ItemLaneTrack::paint (juce::Graphics& g)
{
    growRecordingItem();
    paintLaneBackground (g);
    sortSet (viewedSetIndex.load());
    ItemLanePainting::paintLane (*this, g);
}

void ItemLaneTrack::growRecordingItem()
{
    if (! recordingItem.isValid())
        return;

    // The tree node leads to the live item by its guid. live holds it for the rest of the method,
    // and an item already gone ends it here.
    const auto found = contentRegistry.find (recordingItem.getProperty (IDs::guid).toString());
    auto live = found != contentRegistry.end() ? found->second.lock() : nullptr;
    auto* item = dynamic_cast<TriggerNoteBase*> (live.get());

    if (item == nullptr)
        return;

    // Without an owner or tempo map this stays 0 and the minimum length applies. With a start of
    // 960, a play position of 970 gives 40 ticks and 1200 gives 240.
    int playTick = 0;

    if (auto* owner = getOwnerTimeline(); owner != nullptr && owner->laneTempoMap() != nullptr)
        playTick = owner->laneTempoMap()->secondsToTicks (playedSetIndex.load(), owner->positionSeconds.load());

    // Only the live length grows; the tree gets it once, when the key is released.
    item->setLiveDuration (juce::jmax (playTick - item->startTicks, minimumRecordedTicks));

    // The end order is put right by the next update, without asking for one.
    endOrderDirty = true;
    endOrderDirtySets.set (item->setIndex);
}

void ItemLaneTrack::clearSet (int setIndex)
{
    removeContentSet (setIndex);
}

void ItemLaneTrack::insertTime (int setIndex, int atTick, int deltaTicks)
{
    if (setIndex < 0 || setIndex >= numSets)
        return;

    sortSet (setIndex);
    const auto items = contentSlots[(size_t) setIndex].itemsByStart; // the writes below change no list
    auto* um = getProjectUndoManager();

    for (auto it = items.rbegin(); it != items.rend(); ++it)
    {
        auto node = (*it)->item;
        const int start = readStoredTicks (node.getProperty (IDs::startTicks));

        // An item starting exactly at atTick stays. Inserting 480 at 960 moves a start of 1440 to
        // 1920 and leaves 480 and 960.
        if (start <= atTick)
            break;

        node.setProperty (IDs::startTicks, start + deltaTicks, um);
    }
}

void ItemLaneTrack::removeTime (int setIndex, int fromTick, int toTick)
{
    if (setIndex < 0 || setIndex >= numSets || toTick <= fromTick)
        return;

    sortSet (setIndex);
    // A copy, because removing a node below may change the lane's own list during the walk.
    const auto items = contentSlots[(size_t) setIndex].itemsByStart;
    auto* um = getProjectUndoManager();
    const int removed = toTick - fromTick;

    // Every item is visited: one that lies before the removed time says nothing about
    // the items that start earlier and may still reach into it.
    for (auto it = items.rbegin(); it != items.rend(); ++it)
    {
        auto& item = **it;
        auto node = item.item;

        if (! node.getParent().isValid())
            continue;

        // Read before the writes, which may change the live values through the callbacks. Removing
        // 100 to 200: 250-300 moves to start 150; 120-180 goes; 50-300 shrinks to 150 ticks;
        // 150-260 starts at 100 with 60 ticks; 50-150 keeps 50 ticks.
        const int f = item.startTicks;
        const int h = f + item.durationTicks;

        if (f >= toTick)
            node.setProperty (IDs::startTicks, item.storedStartTicks - removed, um);
        else if (f >= fromTick && h <= toTick)
            node.getParent().removeChild (node, um);
        else if (f < fromTick && h > toTick)
            node.setProperty (IDs::durationTick, item.durationTicks - removed, um);
        else if (f >= fromTick && h > toTick)
        {
            node.setProperty (IDs::startTicks, fromTick, um);
            node.setProperty (IDs::durationTick, h - toTick, um);
        }
        else if (f < fromTick && h > fromTick)
            node.setProperty (IDs::durationTick, fromTick - f, um); // ends inside, or exactly at the end
    }
}

//==============================================================================
// Live recording

void ItemLaneTrack::inputPressed (int tick, int, bool fixedLength)
{
    // A second press closes the item still open, so at most one is recording.
    inputReleased (tick);

    juce::ValueTree node (itemType);

    // Shots are recorded as notes are.
    const bool noteLike = timesItemsAsNotes();

    if (noteLike)
        node.setProperty (IDs::name, "Untitled note", nullptr);

    node.setProperty (IDs::startTicks, tick, nullptr);

    // Notes in span mode get a finished length; trigger items only when asked.
    const bool finished = fixedLength || (noteLike && contentDurationType == 2);

    // One-tick lanes store a length at once and leave nothing open. An open item gets no length
    // yet; recordingItem shares the node, not a copy, and is set before the node joins the tree,
    // so callbacks already see it as recording.
    if (contentDurationType == 1)
        node.setProperty (IDs::durationTick, 1, nullptr);
    else if (finished)
        node.setProperty (IDs::durationTick, getDefaultContentDuration (trackType, tick), nullptr);
    else
        recordingItem = node;

    // The properties above were set without undo, so only this append enters the undo history.
    getContentSet (true, true).appendChild (node, getProjectUndoManager());
}

void ItemLaneTrack::inputReleased (int tick)
{
    if (! recordingItem.isValid())
        return;

    const int start = readStoredTicks (recordingItem.getProperty (IDs::startTicks));
    recordingItem.setProperty (IDs::durationTick, juce::jmax (tick - start, minimumRecordedTicks), getProjectUndoManager());
    recordingItem = {};
    repaint();
}

//==============================================================================
namespace
{
/** Whether `record` steps MIDI values through a fade: actions on a value change or
    during a fade in or out. */
bool stepsMidiThroughFades (const TriggerInfo* record) noexcept
{
    if (record == nullptr)
        return false;

    constexpr std::size_t onValueChange = 4, duringFadeIn = 5, duringFadeOut = 6;

    for (auto moment : { onValueChange, duringFadeIn, duringFadeOut })
        if (! record->midiActions[moment].empty())
            return true;

    return false;
}
} // namespace

LaneMoment ItemLaneTrack::nextEventMoment (double after, juce::uint8 set) noexcept
{
    LaneMoment next;

    if (! areTriggersEnabled())
        return next;

    const auto* items = takeItems (set);

    if (items == nullptr)
    {
        // Each takeItems is matched by a dropItems, also when it returned null, on every way out
        // of this method.
        dropItems (set);
        return next;
    }

    const int offsetMs = getTriggerOffsetMs();
    // A camera lane moves the switcher's fader through a shot's fade, a step a pass.
    const bool steppedLane = trackType == TrackType::camera || stepsMidiThroughFades (takeTrackTriggers());
    dropTrackTriggers();

    const auto consider = [&next, after] (double time, bool sharp)
    {
        // Strictly later than after, so passing in the last returned moment moves on instead of
        // repeating it.
        if (time > after)
            next = LaneMoment::earlier (next, { time, sharp });
    };

    for (const auto& entry : *items)
    {
        if (entry == nullptr)
            continue;

        auto& item = *entry;
        const auto t = item.getFiringTimes (offsetMs);

        // With next at 12.0 s, an item starting at 12.5 s ends the search, as its other times lie
        // no earlier than its start.
        if (t.start >= next.seconds)
            break; // in start order: nothing later starts sooner

        // An ended item is passed over without ending the loop, as later starts may still be
        // ahead.
        if (t.end <= after)
            continue;

        consider (t.start, true);
        consider (t.fadeInEnd, true);
        consider (t.fadeOutStart, true);
        consider (t.end, true);

        // Strict comparisons on both sides mean that a fade of zero length never counts.
        const bool inFade = (t.start < after && after < t.fadeInEnd) || (t.fadeOutStart < after && after < t.end);

        if (inFade)
        {
            bool stepped = steppedLane;

            if (! stepped && isNoteLane)
            {
                stepped = stepsMidiThroughFades (item.takeTriggerInfo());
                item.dropTriggerInfo();
            }

            // A soft moment one step ahead; an item boundary that comes sooner still wins in
            // LaneMoment::earlier.
            if (stepped)
                consider (after + fadeStepSeconds, false);
        }
    }

    // No entry may be used after this: the list can be freed once it is dropped.
    dropItems (set);
    return next;
}
