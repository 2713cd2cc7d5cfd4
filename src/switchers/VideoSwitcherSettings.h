#pragma once

#include "switchers/VideoSwitcherConfiguration.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

//==============================================================================
/**
    The process-wide home of the open project's switcher configurations: one
    for every `videoSwitcherConfiguration` child of the `videoSwitcherSettings`
    node, the last one added shown in the viewport. Camera tracks use the first.
    Message thread only.
*/
class VideoSwitcherSettings : public juce::Component,
                              private juce::ValueTree::Listener
{
public:
    /** Builds on the `videoSwitcherSettings` child of `projectSettings` (added
        without undo when missing), with one empty configuration when it has none. The
        configurations' edits are steps of `undoManager` (the project's; null: without
        undo). */
    explicit VideoSwitcherSettings (juce::ValueTree projectSettings, juce::UndoManager* undoManager = nullptr);
    ~VideoSwitcherSettings() override;

    void resized() override;

    juce::UndoManager* const undoManager;
    juce::ValueTree node;
    juce::Viewport viewport;
    std::vector<std::shared_ptr<VideoSwitcherConfiguration>> configurations;

private:
    void valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child) override;

    JUCE_DECLARE_NON_COPYABLE (VideoSwitcherSettings)
};
