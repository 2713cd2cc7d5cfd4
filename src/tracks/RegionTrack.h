#pragma once

#include "tracks/TimelineTrack.h"
#include "timeline/RegionsViewSubRegion.h"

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
    /** One region: the cached state of its node and its block in the regions view. */
    struct Region
    {
        Region (juce::ValueTree node, int setIndex, juce::UndoManager*);

        /** Sets the length so the region ends at endTick + fadeOutTicks, through the
            undo manager and only when it changes. */
        void fitToNext (int endTick, int fadeOutTicks, bool isLast);

        /** Re-reads one property of the node into the cache. */
        void update (const juce::Identifier& property);

        int getEndTicks() const noexcept { return startTicks + durationTick; }

        /** Draws the region's box with its name and comment. */
        void drawLabel (juce::Graphics&, int x, int width, int height, bool highlighted) const;

        juce::ValueTree node;
        juce::UndoManager* undoManager;
        int startTicks = 0;           // committed start
        int displayedStartTicks = 0;  // differs from startTicks only while dragged
        int durationTick = 0;
        int fadeIn = 0;               // regions have no fades
        int setIndex = 0;
        juce::Colour colour;
        bool last = false;
        RegionsViewSubRegion block;
    };

    RegionTrack (MainTimeline* owner, juce::UndoManager* undoManager, juce::ValueTree regionTrackNode);
    ~RegionTrack() override;

    void paint (juce::Graphics&) override;
    void resized() override { needsRepaint = true; }
    ContentRange getContentRange() override;
    void handleAsyncUpdate() override;
    void clearSet (int setIndex) override;
    void insertTime (int setIndex, int atTick, int lengthTicks) override;
    void removeTime (int setIndex, int fromTick, int toTick) override;

    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;
    void valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child) override;
    void valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree& child, int) override;
    void valueTreeChildOrderChanged (juce::ValueTree&, int, int) override {}
    void valueTreeParentChanged (juce::ValueTree&) override {}

    /** Re-times one set's regions by the duration mode (0 "Duration", 1 "Go", 2 "Span"). */
    void applyContentDurationType (int setIndex, int previousMode);

    /** The regions of a set, by committed start once the deferred update has run. */
    const std::vector<std::unique_ptr<Region>>& getRegions (int setIndex) const { return regions[(size_t) (setIndex & 255)]; }

private:
    void sortSet (int setIndex);
    void addRegion (juce::ValueTree contentSet, juce::ValueTree regionNode);
    Region* findRegion (const juce::ValueTree& regionNode, int* setIndexOut = nullptr);
    bool belongsToThisTrack (const juce::ValueTree& node) const;

    std::array<std::vector<std::unique_ptr<Region>>, numSets> regions;
    // Regions whose node is being moved (it left its set carrying `suppressDeletion`):
    // kept here until the node arrives in its new set.
    std::vector<std::unique_ptr<Region>> movingRegions;
    juce::ValueTree masterSets;

    JUCE_DECLARE_NON_COPYABLE (RegionTrack)
};
