#pragma once

#include "tracks/ItemLaneTrack.h"

//==============================================================================
/**
    The lane of trigger items (`triggerTrackNode`, TrackType 7). Its items carry
    no actions of their own: each fires the lane's actions. Adding an item does
    not re-time its set; in span mode the last item reaches the end of its set.
*/
class TriggerTrack : public ItemLaneTrack
{
public:
    /** Builds the lane from its node; the caller lists it in the owner's trigger lanes. */
    TriggerTrack (MainTimeline* owner, juce::ValueTree triggerTrackNode, juce::UndoManager* undoManager);
    ~TriggerTrack() override;

    void resized() override { needsRepaint = true; }

    void retimeSet (int setIndex, int previousType) override { applyContentDurationType ((juce::uint8) (setIndex & 255), previousType); }

    /** Re-times one set through ContentBase::fitToNext, with undo (never while undoing
        or redoing): one tick, span to the next item (the last to the set's end, at
        least one bar), or one bar after leaving one-tick mode. */
    void applyContentDurationType (juce::uint8 setIndex, int previousType);

private:
    JUCE_DECLARE_NON_COPYABLE (TriggerTrack)
};
