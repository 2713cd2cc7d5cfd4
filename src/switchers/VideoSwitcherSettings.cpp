/*
 * Keeps one configuration panel per configuration node of the project. Existing children and later
 * additions take the same path, which creates the panel and shows it in the viewport.
 */
#include "switchers/VideoSwitcherSettings.h"

#include "model/Identifiers.h"

VideoSwitcherSettings::VideoSwitcherSettings (juce::ValueTree projectSettings, juce::UndoManager* undo)
    : undoManager (undo)
{
    node = projectSettings.getChildWithName (IDs::videoSwitcherSettings);
    if (! node.isValid())
    {
        node = juce::ValueTree (IDs::videoSwitcherSettings);
        projectSettings.appendChild (node, nullptr);
    }

    if (node.getNumChildren() == 0)
        node.appendChild (juce::ValueTree (IDs::videoSwitcherConfiguration), nullptr);

    // Existing children send no notification, so they are passed to the handler by hand.
    for (auto child : node)
        valueTreeChildAdded (node, child);

    node.addListener (this);
    addAndMakeVisible (viewport);
}

VideoSwitcherSettings::~VideoSwitcherSettings()
{
    node.removeListener (this);
    // The viewport does not own its panel, so it must let go before the panels are destroyed.
    viewport.setViewedComponent (nullptr, false);
    configurations.clear();
}

void VideoSwitcherSettings::valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child)
{
    if (parent != node || ! child.hasType (IDs::videoSwitcherConfiguration))
        return;

    configurations.push_back (std::make_shared<VideoSwitcherConfiguration> (child, undoManager));
    viewport.setViewedComponent (configurations.back().get(), false);
    resized();
}

void VideoSwitcherSettings::resized()
{
    viewport.setBounds (getLocalBounds());
    // The panel always fills the viewport, so it does not scroll.
    if (auto* shown = viewport.getViewedComponent())
        shown->setSize (getWidth(), getHeight());
}
