#pragma once

#include "ui/ZorTextButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

class MainTimeline;
class RegionsViewSubRegion;

//==============================================================================
/**
    The content of the regions view: parent of the rows; draws each shown set's
    name and colour bar. Follows the same walk over the sets as the view's layout.
*/
class RegionPlayerViewport : public juce::Component
{
public:
    RegionPlayerViewport (MainTimeline* mainTimeline, const bool* showAllSets);
    ~RegionPlayerViewport() override;

    void paint (juce::Graphics&) override;
    void resized() override {}

private:
    MainTimeline* mainTimeline;
    const bool* showAllSets;

    JUCE_DECLARE_NON_COPYABLE (RegionPlayerViewport)
};

//==============================================================================
/**
    The regions view: runs the show by its regions. Lists the region lane's regions
    grouped by set in set-list order, either of the viewed set only ("Current Set")
    or of all sets ("All Sets", kept as `viewAllSets` of `regionViewSettings`). Each
    row (owned by its region item) plays from the region's start. Message thread only.
*/
class RegionsView : public juce::Component,
                    private juce::ValueTree::Listener,
                    private juce::Value::Listener,
                    private juce::AsyncUpdater
{
public:
    explicit RegionsView (MainTimeline* mainTimeline);
    ~RegionsView() override;

    void paint (juce::Graphics&) override {}
    void paintOverChildren (juce::Graphics&) override;
    /** Buttons, rows by set (40 px title band, 30 px per region, 10 px gap), viewport. */
    void resized() override;

    /** The rows of one set in the region lane's order; empty without a lane. */
    static std::vector<RegionsViewSubRegion*> rowsOfSet (MainTimeline* mainTimeline, int setIndex);

    /** Runs a pending layout at once (tests). */
    void flushLayout() { handleUpdateNowIfNeeded(); }

    MainTimeline* mainTimeline;
    juce::Viewport viewport;
    RegionPlayerViewport content;
    juce::ValueTree regionTrackNode, projectRoot;
    juce::Value selectedSetValue, showAllValue;
    bool showAllSets = false;
    ZorTextButton currentSetButton { "Current Set" }, allSetsButton { "All Sets" };

private:
    void handleAsyncUpdate() override { resized(); }
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;
    void valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child) override;
    void valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree& child, int) override;
    void valueTreeChildOrderChanged (juce::ValueTree&, int, int) override {}
    void valueTreeParentChanged (juce::ValueTree&) override {}
    void valueChanged (juce::Value&) override;

    JUCE_DECLARE_NON_COPYABLE (RegionsView)
};
