#pragma once

#include "tracks/ContentLane.h"
#include "tracks/RegionContent.h"

class MainTimeline;

//==============================================================================
/**
    The special lane holding the named regions of every set (song parts).

    Keeps one list of region objects per set (see ContentLane), built from the
    `regionContentNode`s below its `contentSets`, draws the viewed set's regions as labelled boxes,
    re-times them by the content duration type and takes part in clearing a set
    and inserting or removing time. No real-time thread reads regions: the lists
    are message-thread only and never published.
*/
class RegionTrack : public ContentLane<RegionContent, 0, false>
{
public:
    using RegionList = ItemList;

    RegionTrack (MainTimeline* owner, juce::UndoManager* undoManager, juce::ValueTree regionTrackNode);

    void paint (juce::Graphics&) override;
    void resized() override { needsRepaint = true; }
    void handleAsyncUpdate() override;
    void clearSet (int setIndex) override;
    void insertTime (int setIndex, int atTick, int lengthTicks) override;
    void removeTime (int setIndex, int fromTick, int toTick) override;

    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;

    /** Re-times one set's regions by the duration mode (0 "Duration", 1 "Go", 2 "Span"). */
    void applyContentDurationType (int setIndex, int previousMode);

    /** The regions of a set, by stored start once the deferred update has run. */
    const RegionList& getRegions (int setIndex) const { return getItemsByStart (setIndex); }

private:
    std::shared_ptr<RegionContent> makeItem (juce::ValueTree& regionNode) override;
    void itemAdded (RegionContent& region, int setIndex, Arrival arrival) override;
    void itemRemoved (RegionContent& region, int setIndex) override;

    void sortSetByStoredStart (int setIndex);

    JUCE_DECLARE_NON_COPYABLE (RegionTrack)
};
