#pragma once

#include "tracks/TimelineTrack.h"

//==============================================================================
/**
    A folder lane: its node holds further track nodes (groups nest). It builds
    its children's lanes through the owning timeline, lays them out below itself
    one level deeper, folds them away (`groupUnfold`) and passes its trigger
    blocking down to them. It has no items. Message thread only.
*/
class GroupTrack : public TimelineTrack,
                   public juce::ValueTree::Listener
{
public:
    GroupTrack (LaneView* owner, juce::ValueTree groupNode, juce::UndoManager* undoManager);
    ~GroupTrack() override;

    void paint (juce::Graphics&) override;
    void resized() override { needsRepaint = true; }
    void handleAsyncUpdate() override {}
    int layoutTrack (int x, int y, int width, int depth) override;

    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;
    void valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child) override;
    void valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree& child, int) override;
    void valueTreeChildOrderChanged (juce::ValueTree&, int, int) override {}
    void valueTreeParentChanged (juce::ValueTree&) override {}

    /** Whether a trigger, note or video switcher track inside the group (at any
        depth) blocks its triggers, or a nested group blocks by itself. */
    static bool anyChildTriggersBlocked (const juce::ValueTree& groupNode);

    /** Takes the lanes of every descendant out of the owning timeline's track list. */
    void removeChildTracksFromTimeline();

private:
    void passBlockingTo (const juce::ValueTree& childNode);
    void refreshChildBlocking();

    JUCE_DECLARE_NON_COPYABLE (GroupTrack)
};
