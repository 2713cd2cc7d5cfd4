#pragma once

#include "tracks/InputCapableTrack.h"
#include "tracks/SetContentSlot.h"
#include "tracks/TimelineTrack.h"
#include "tracks/TriggerNoteBase.h"

#include <array>
#include <atomic>
#include <memory>
#include <unordered_map>
#include <vector>

class MainTimeline;

//==============================================================================
/**
    What note and trigger lanes share: per set, the item objects in two sorted
    lists (`itemsByStart`, `itemsByEnd`), published to the event thread; the
    item objects found again by `guid` through contentRegistry; the track-level
    actions, the grandMA3 target, the trigger offset and live recording.

    The concrete lane (NoteTrack, TriggerTrack, CameraTrack) decides the order of its
    construction steps and the few rules in which the two kinds differ.

    Thread rules: message thread, except takeItems()/dropItems(),
    getTriggerOffsetMs() and areTriggersEnabled(), which the event thread calls.
    A replaced item list is freed on the message thread only, once the event
    thread's mark has left it.
*/
class ItemLaneTrack : public TimelineTrack,
                      public juce::ValueTree::Listener,
                      public InputCapableTrack
{
public:
    /** Reader 0: the event thread. */
    using Slot = SetContentSlot<TriggerNoteBase, 1>;
    using ItemList = Slot::ItemList;

    ~ItemLaneTrack() override;

    //==============================================================================
    void paint (juce::Graphics&) override;
    ContentRange getContentRange() override;
    void handleAsyncUpdate() override;
    void updateContentTimes (int setIndex) override;
    void selectAllContents() override;
    bool areTriggersEnabled() override { return ! triggersBlockedEffective.load(); }
    void clearSet (int setIndex) override;
    void insertTime (int setIndex, int atTick, int deltaTicks) override;
    void removeTime (int setIndex, int fromTick, int toTick) override;

    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;
    void valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child) override;
    void valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree& child, int) override;
    void valueTreeChildOrderChanged (juce::ValueTree&, int, int) override {}
    void valueTreeParentChanged (juce::ValueTree&) override;

    void inputPressed (int tick, int setIndex, bool fixedLength) override;
    void inputReleased (int tick) override;
    juce::ValueTree& getTrackState() override { return trackNode; }

    /** Publishes every set that ever had items (message thread). */
    void publishItems();

    /** Re-times one set by the lane's content duration type. */
    virtual void retimeSet (int setIndex, int previousType) = 0;

    //==============================================================================
    // Event thread: pair every take with its drop once the set has been walked.

    /** The published items of a set in start order, or null while it never had any. */
    const ItemList* takeItems (juce::uint8 setIndex) noexcept { return contentSlots[setIndex].take (0); }
    void dropItems (juce::uint8 setIndex) noexcept { contentSlots[setIndex].drop (0); }

    /** Milliseconds added to every firing time of the lane's items, -1000..1000. */
    int getTriggerOffsetMs() const noexcept { return triggerOffsetMs.load(); }

    //==============================================================================
    // Message thread

    const ItemList& getItemsByStart (int setIndex) const { return contentSlots[(size_t) (setIndex & 255)].itemsByStart; }
    const ItemList& getItemsByEnd (int setIndex) const { return contentSlots[(size_t) (setIndex & 255)].itemsByEnd; }
    bool hasContent (int setIndex) const { return contentSlots[(size_t) (setIndex & 255)].hasContent; }

    juce::ValueTree triggersNode;
    std::unordered_map<juce::String, std::shared_ptr<TriggerNoteBase>> removedItems;
    std::array<Slot, numSets> contentSlots;
    std::atomic<int> triggerOffsetMs { 0 };
    bool listChanged = false;
    bool itemsRemoved = false;
    bool ma3Changed = false;
    bool trackTriggersChanged = false;
    bool ready = false;

protected:
    /** kindList: the owner's list of lanes of this kind, which the destructor leaves. */
    ItemLaneTrack (MainTimeline* owner, juce::ValueTree node, juce::UndoManager* undoManager,
                   int kind, std::vector<InputCapableTrack*>* kindList);

    /** The node's `inputTriggers` child, added without undo when missing. */
    static juce::ValueTree ensureInputTriggers (juce::ValueTree trackNode);

    void writeLaneDefaults (bool withTrackInClient);
    void replayProperties();
    void replayChildren();
    void ensureTriggersNode();
    void replayKeyTrigger();
    void listenToSets();

    /** The rules in which notes and trigger items differ. */
    const juce::Identifier itemType;
    const bool isNoteLane;

private:
    bool isItemOfThisLane (const juce::ValueTree& node) const;
    /** The set of a `contentSet` below this lane, or -1 when its index is outside 0..255. */
    int laneSetIndex (const juce::ValueTree& contentSet) const;
    void addItem (juce::ValueTree& contentSet, juce::ValueTree& itemNode);
    void removeItem (juce::ValueTree& contentSet, juce::ValueTree& itemNode);
    void takeItemsOf (const juce::ValueTree& removedTree);
    void eraseFromLists (const std::shared_ptr<TriggerNoteBase>& item);
    void markForResort (int setIndex, bool byStart, bool byEnd);
    void refitBeforeFadeIn (const juce::ValueTree& itemNode, int setIndex);
    void sortSetByStart (int setIndex);
    /** While a key records an item: its live length reaches the play position (at
        least 40 ticks); painted here and read by the event thread, not written. */
    void growRecordingItem();
    void sendGroupContentChange();

    std::vector<InputCapableTrack*>* kindList = nullptr;
    std::weak_ptr<int> kindListAlive;
    juce::ValueTree masterSetsListened;

    JUCE_DECLARE_NON_COPYABLE (ItemLaneTrack)
};
