#include "ui/ZorColorPicker.h"

#include "ui/ColourText.h"

namespace zor
{
ColorPicker::ColorPicker (juce::Value value)
    : selector (ColourSelector::showColourSpace, 1, 1)
{
    colourValue.referTo (value);
    // Listening first: a broadcaster with no listener sends nothing, and the change
    // made here is what rewrites the value in its normal form shortly after opening.
    selector.addChangeListener (this);
    selector.setCurrentColour (colourFromValue (colourValue.getValue()), juce::sendNotification);
    addAndMakeVisible (selector);
}

ColorPicker::~ColorPicker()
{
    // A change still on its way must not reach the value of an editor that is closing.
    stopWriting();
}

void ColorPicker::stopWriting()
{
    selector.removeChangeListener (this);
    cancelPendingUpdate();
}

void ColorPicker::paint (juce::Graphics&) {}

void ColorPicker::resized()
{
    selector.setBounds (0, 0, getWidth(), getHeight());
}

void ColorPicker::changeListenerCallback (juce::ChangeBroadcaster*)
{
    triggerAsyncUpdate();
}

void ColorPicker::handleAsyncUpdate()
{
    colourValue = colourToText (selector.getCurrentColour());
}
} // namespace zor
