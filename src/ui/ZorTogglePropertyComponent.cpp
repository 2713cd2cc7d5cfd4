/*
 * Builds a property row with its name on the left and a switch on the right. The switch receives
 * the juce::Value in the constructor, so refresh() has nothing to reload.
 */
#include "ui/ZorTogglePropertyComponent.h"

ZorTogglePropertyComponent::ZorTogglePropertyComponent (juce::String name, juce::Value value, bool highlight)
    : juce::PropertyComponent (name, 30), highlighted (highlight), nameLabel ({}, {})
{
    nameLabel.setText (name, juce::dontSendNotification);
    nameLabel.setJustificationType (juce::Justification::centredLeft);
    addAndMakeVisible (nameLabel);
    toggle = std::make_unique<ZorButtonSlider> (value);
    addAndMakeVisible (*toggle);
}

ZorTogglePropertyComponent::~ZorTogglePropertyComponent() = default;

void ZorTogglePropertyComponent::refresh() {}

void ZorTogglePropertyComponent::paint (juce::Graphics& g)
{
    if (highlighted)
        g.fillAll (juce::Colour (0x1a646464));
}

void ZorTogglePropertyComponent::resized()
{
    const auto w = (double) getWidth();
    const auto h = (double) getHeight();
    nameLabel.setBounds (20, 0, (int) (w * 0.5 - 20.0), getHeight());
    // In a row 400 by 30 the switch lands at x 230, y 5, centred in the height.
    toggle->setBounds ((int) (w * 0.5 + 30.0), (int) ((h - 20.0) * 0.5), 35, 20);
}
