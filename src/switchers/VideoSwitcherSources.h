#pragma once

#include "switchers/SwitcherModels.h"
#include "tracks/SnapshotHandOver.h"
#include "ui/ZorColorButton.h"
#include "ui/ZorDrawableButton.h"
#include "ui/ZorTextButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <atomic>
#include <memory>
#include <unordered_map>

class VideoSwitcherConfiguration;

/** Camera source index (0..255) to switcher input number; negative: none. */
using SourceToDestinationMap = std::array<int, 256>;

//==============================================================================
/** One camera source of the list: block toggle, name, default shot, destination,
    colour and remove buttons, all bound to its `videoSwitcherSource` node. */
class VideoSwitcherSourceRow : public juce::Component,
                               private juce::ValueTree::Listener
{
public:
    VideoSwitcherSourceRow (juce::ValueTree sourceNode, VideoSwitcherConfiguration& owner);
    ~VideoSwitcherSourceRow() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** Refills the destination box for the configuration's current model. */
    void fillDestinationMenu();

    juce::ValueTree node;
    VideoSwitcherConfiguration& configuration;
    juce::Label nameLabel, defaultShotLabel;
    juce::String cachedName;
    juce::uint32 cachedColour = 0;
    ZorTextButton colourButton;
    ZorTextButton blockToggle { "B" };
    juce::ComboBox destinationBox;
    ZorDrawableButton removeButton;

private:
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;
    void openColourCallOut();

    JUCE_DECLARE_NON_COPYABLE (VideoSwitcherSourceRow)
};

//==============================================================================
/**
    The editable list of camera sources of one switcher configuration, and the
    map from camera source to switcher input it publishes.

    The map reaches the event thread through a snapshot hand-over: the message
    thread publishes a new record and then counts `mapChangeCount` up; the event
    thread, seeing the count above 0, copies the newest record into `realtimeMap`,
    the only map it cuts from.
*/
class VideoSwitcherSourcesComponent : public juce::Component,
                                      private juce::ValueTree::Listener,
                                      private juce::Timer
{
public:
    VideoSwitcherSourcesComponent (juce::ValueTree cameraSourcesNode, VideoSwitcherConfiguration& owner);
    ~VideoSwitcherSourcesComponent() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    void rebuildSourceToDestinationMap();
    /** Adds a source with the smallest free index; false when all 256 are taken. */
    bool addSource();
    /** The smallest index no row holds; -1 when all 256 are taken. */
    int smallestFreeIndex() const;

    //==============================================================================
    // Event thread

    /** Brings `realtimeMap` up to date when the map changed (one exchange otherwise). */
    void refreshRealtimeMap() noexcept;

    //==============================================================================
    std::unordered_map<juce::uint8, std::unique_ptr<VideoSwitcherSourceRow>> sourceRows;
    std::unordered_map<int, juce::uint8> destinationToSource;
    SnapshotHandOver<SourceToDestinationMap, 1> publishedMap;
    SourceToDestinationMap realtimeMap;
    std::atomic<int> mapChangeCount { 0 };
    ZorColorButton addButton;
    juce::Viewport viewport;
    juce::Component content;
    VideoSwitcherConfiguration& configuration;
    juce::ValueTree node;

private:
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;
    void valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child) override;
    void valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree& child, int) override;
    void valueTreeChildOrderChanged (juce::ValueTree&, int, int) override {}
    void timerCallback() override;

    JUCE_DECLARE_NON_COPYABLE (VideoSwitcherSourcesComponent)
};
