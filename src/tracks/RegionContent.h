#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "timeline/RegionsViewSubRegion.h"
#include "tracks/ContentBase.h"
#include "tracks/TriggerNoteBase.h"

//==============================================================================
/**
    One region of a set (a song part such as a verse or a chorus): the model of a
    `regionContentNode` below the region lane. It has no component on the timeline:
    the region lane paints it with drawLabel() and the hover view edits it. It
    carries its block of the regions overview (`subRegion`).

    Besides what ContentBase caches it keeps the node's `durationSeconds` current
    (without undo) and repaints its lane when its text or colour changes.
    Message thread only: no real-time thread reads regions.
*/
class RegionContent : public ContentBase
{
public:
    /** Built by the region lane for a node of its set (the lane replays no property:
        the constructor does). */
    RegionContent (juce::ValueTree item, TimelineTrack* track);

    /** Takes the hover view showing this region with it. */
    ~RegionContent() override;

    //==============================================================================
    /** Start, length and colour through ContentBase; `durationSeconds` of the node after
        a change of `startTicks` or `durationTick`; a repaint of the lane after a change
        of `name`, `color` or `contentComment` of a region in view. */
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;
    void valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&) override {}
    void valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int) override {}
    void valueTreeChildOrderChanged (juce::ValueTree&, int, int) override {}

    /** Drag: the live start (never below 0); the lane repaints and the hover view follows. */
    void moveToTick (int deltaTicks) override;

    /** Seconds of start and end after the tempo map of the region's set changed. */
    void recomputeSeconds() override;

    /** Draws the region into the lane's rectangle (x, 0, width, height): a flag with a
        stem on a "Go" lane, else a box with a header, its name and its comment as room
        allows. A non-highlighted "Go" flag records its place in `labelX` and `labelWidth`. */
    void drawLabel (juce::Graphics&, int x, int width, int height, bool highlighted);

    int getEndTicks() const noexcept { return startTicks + durationTicks; }

    //==============================================================================
    RegionsViewSubRegion subRegion;
    /** The hover view while it shows this region, else null. */
    ContentItemView* view = nullptr;
    /** The "Go" flag as last drawn; the track area's hover test reads the width. */
    juce::int32 labelX = 0, labelWidth = 0;

private:
    void writeDurationSeconds();

    JUCE_DECLARE_NON_COPYABLE (RegionContent)
};
