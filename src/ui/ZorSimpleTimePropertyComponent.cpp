/*
 * Shows a stored number of seconds as one editable hh:mm:ss text and writes a typed time back as
 * whole seconds. The label is rewritten from the shared value when that changes and after each
 * edit, without a notification, so refreshing the text can't trigger another commit. Marking the
 * time affects only the text colour.
 */
#include "ui/ZorSimpleTimePropertyComponent.h"

#include "model/SharedHelpers.h"
#include "ui/WarningColours.h"

#include <cmath>
#include <limits>

namespace
{
// 23 * 3600 + 59 * 60 + 59, that is 23:59:59.
constexpr double lastSecondOfDay = 86399.0;
} // namespace

ZorSimpleTimePropertyComponent::ZorSimpleTimePropertyComponent (const juce::String& name, juce::Value seconds,
                                                                bool isHighlighted)
    : juce::PropertyComponent ("name", 40)
{
    nameLabel.setText (name, juce::dontSendNotification);
    nameLabel.setJustificationType (juce::Justification::centredLeft);
    addAndMakeVisible (nameLabel);

    highlighted = isHighlighted;

    addAndMakeVisible (valueLabel);
    valueLabel.setEditable (true, false, false);
    valueLabel.onEditorShow = [this]
    {
        if (auto* editor = valueLabel.getCurrentTextEditor())
            editor->setJustification (juce::Justification::centredLeft);
    };
    valueLabel.onTextChange = [this] { commit(); };

    // The listener hears only later changes, so the label is filled by a direct call once the
    // value refers to the caller's source.
    value.referTo (seconds);
    valueChanged (value);
    value.addListener (this);
}

ZorSimpleTimePropertyComponent::~ZorSimpleTimePropertyComponent()
{
    value.removeListener (this);
}

void ZorSimpleTimePropertyComponent::valueChanged (juce::Value&)
{
    const auto seconds = (double) value.getValue();
    // Casting a double outside the int range is undefined, so the value is clamped first, and NaN
    // or infinity reads as 0.
    const auto whole = std::isfinite (seconds)
                           ? (int) juce::jlimit ((double) std::numeric_limits<int>::min(),
                                                 (double) std::numeric_limits<int>::max(), seconds)
                           : 0;
    valueLabel.setText (formatTimecode (whole, FpsTypes::fps24, false), juce::dontSendNotification);
}

void ZorSimpleTimePropertyComponent::commit()
{
    valueLabel.setColour (juce::Label::textColourId, marked ? setStartWarningColour : juce::Colour (0xffffffff));

    const auto typed = std::round (parseTimeText (valueLabel.getText()));

    // NaN fails both comparisons and writes nothing. Rounding came first: 86399.4 becomes 86399
    // and passes, 86399.5 becomes 86400 and does not.
    if (typed >= 0.0 && typed <= lastSecondOfDay)
        value = (int) typed;

    // Also after a rejected text, or a time equal to the stored one.
    valueChanged (value);
}

void ZorSimpleTimePropertyComponent::setMarked (bool shouldBeMarked)
{
    marked = shouldBeMarked;
    valueLabel.setColour (juce::Label::textColourId, marked ? setStartWarningColour : juce::Colour (0xffffffff));
}

void ZorSimpleTimePropertyComponent::paint (juce::Graphics& g)
{
    if (highlighted)
        g.fillAll (juce::Colour (0x1a646464));

    g.setColour (juce::Colour (0xff373737));
    g.drawLine ((float) getWidth() * 0.5f, 0.0f, (float) getWidth() * 0.5f, (float) getHeight());
}

void ZorSimpleTimePropertyComponent::resized()
{
    const auto w = getWidth();
    const auto h = getHeight();
    nameLabel.setBounds (20, 0, (int) (w * 0.5 - 20), h);
    valueLabel.setBounds ((int) (25 + w * 0.5), 0, (int) (w * 0.5 - 20), h);
}
