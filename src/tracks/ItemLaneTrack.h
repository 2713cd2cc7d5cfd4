#pragma once

#include "tracks/ContentLane.h"
#include "tracks/InputCapableTrack.h"
#include "tracks/TriggerNoteBase.h"

#include <atomic>
#include <memory>
#include <vector>

class MainTimeline;

//==============================================================================
/**
    What note and trigger lanes share: per set, the item objects in two sorted
    lists (`itemsByStart`, `itemsByEnd`, see ContentLane), published to the event
    thread; the track-level actions, the grandMA3 target, the trigger offset and
    live recording.

    The concrete lane (NoteTrack, TriggerTrack, CameraTrack) decides the order of its
    construction steps and the few rules in which the two kinds differ.

    Thread rules: message thread, except takeItems()/dropItems(),
    getTriggerOffsetMs() and areTriggersEnabled(), which the event thread calls.
    A replaced item list is freed on the message thread only, once the event
    thread's mark has left it.
*/
class ItemLaneTrack : public ContentLane<TriggerNoteBase, 1, true>, // reader 0: the event thread
                      public InputCapableTrack
{
public:
    ~ItemLaneTrack() override;

    //==============================================================================
    void paint (juce::Graphics&) override;
    void handleAsyncUpdate() override;
    bool areTriggersEnabled() override { return ! triggersBlockedEffective.load(); }
    void clearSet (int setIndex) override;
    void insertTime (int setIndex, int atTick, int deltaTicks) override;
    void removeTime (int setIndex, int fromTick, int toTick) override;

    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;
    void valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child) override;
    void valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree& child, int) override;
    void valueTreeParentChanged (juce::ValueTree&) override;

    void inputPressed (int tick, int setIndex, bool fixedLength) override;
    void inputReleased (int tick) override;
    juce::ValueTree& getTrackState() override { return trackNode; }

    /** Re-times one set by the lane's content duration type. */
    virtual void retimeSet (int setIndex, int previousType) = 0;

    //==============================================================================
    // Event thread (with takeItems() and dropItems())

    /** Milliseconds added to every firing time of the lane's items, -1000..1000. */
    int getTriggerOffsetMs() const noexcept { return triggerOffsetMs.load(); }

    /** The earliest moment of an item after `after` (start, end, fade ends, with the
        lane's offset; sharp), or `after` plus fadeStepSeconds while an item whose
        actions step MIDI values through a fade is inside that fade. */
    LaneMoment nextEventMoment (double after, juce::uint8 set) noexcept override;

    /** How often MIDI values step through a fade, in seconds of position. */
    static constexpr double fadeStepSeconds = 0.001;

    //==============================================================================
    // Message thread

    juce::ValueTree triggersNode;
    std::atomic<int> triggerOffsetMs { 0 };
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

    std::shared_ptr<TriggerNoteBase> makeItem (juce::ValueTree& itemNode) override;
    void itemAdded (TriggerNoteBase& item, int setIndex, Arrival arrival) override;
    void itemRemoved (TriggerNoteBase& item, int setIndex) override;

    /** The rule in which notes and trigger items differ (the item type is the other). */
    const bool isNoteLane;

    /** Shots are timed and recorded as notes are: an edit re-times the set, and a
        change of the lists tells the enclosing groups. */
    bool timesItemsAsNotes() const noexcept { return isNoteLane || trackType == TrackType::camera; }

private:
    void markForResort (int setIndex, bool byStart, bool byEnd);
    void refitBeforeFadeIn (const juce::ValueTree& itemNode, int setIndex);
    /** While a key records an item: its live length reaches the play position (at
        least 40 ticks); painted here and read by the event thread, not written. */
    void growRecordingItem();
    void sendGroupContentChange();
    /** A child came or went below the lane, outside the items: the track-level actions
        are compiled again. */
    void noteTriggerTreeChange (const juce::ValueTree& parent);

    std::vector<InputCapableTrack*>* kindList = nullptr;
    std::weak_ptr<int> kindListAlive;

    JUCE_DECLARE_NON_COPYABLE (ItemLaneTrack)
};
