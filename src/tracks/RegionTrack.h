#pragma once

#include "tracks/TimelineTrack.h"
#include "tracks/RegionContent.h"

#include <array>
#include <memory>
#include <vector>

class MainTimeline;

//==============================================================================
/**
    The special lane holding the named regions of every set (song parts).

    Keeps one list of region objects per set, built from the `regionContentNode`s
    below its `contentSets`, draws the viewed set's regions as labelled boxes,
    re-times them by the content duration type and takes part in clearing a set
    and inserting or removing time. No real-time thread reads regions: the lists
    are message-thread only and never published.
*/
class RegionTrack : public TimelineTrack,
                    public juce::ValueTree::Listener
{
public:
    using RegionList = std::vector<std::shared_ptr<RegionContent>>;

    RegionTrack (MainTimeline* owner, juce::UndoManager* undoManager, juce::ValueTree regionTrackNode);
    ~RegionTrack() override;

    void paint (juce::Graphics&) override;
    void resized() override { needsRepaint = true; }
    ContentRange getContentRange() override;
    void handleAsyncUpdate() override;
    void clearSet (int setIndex) override;
    void insertTime (int setIndex, int atTick, int lengthTicks) override;
    void removeTime (int setIndex, int fromTick, int toTick) override;
    void updateContentTimes (int setIndex) override;
    /** Selects every region of the viewed set (only those) and rebuilds the inspector. */
    void selectAllContents() override;

    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;
    void valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child) override;
    void valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree& child, int) override;
    void valueTreeChildOrderChanged (juce::ValueTree&, int, int) override {}
    void valueTreeParentChanged (juce::ValueTree&) override {}

    /** Re-times one set's regions by the duration mode (0 "Duration", 1 "Go", 2 "Span"). */
    void applyContentDurationType (int setIndex, int previousMode);

    /** The regions of a set, by stored start once the deferred update has run. */
    const RegionList& getRegions (int setIndex) const { return regions[(size_t) (setIndex & 255)]; }

private:
    void sortSet (int setIndex);
    void addRegion (juce::ValueTree contentSet, juce::ValueTree regionNode);
    RegionContent* findRegion (const juce::ValueTree& regionNode, int* setIndexOut = nullptr);
    bool belongsToThisTrack (const juce::ValueTree& node) const;

    std::array<RegionList, numSets> regions;
    // Regions whose node is being moved (it left its set carrying `suppressDeletion`):
    // kept here until the node arrives in its new set.
    RegionList movingRegions;
    juce::ValueTree masterSets;

    JUCE_DECLARE_NON_COPYABLE (RegionTrack)
};
