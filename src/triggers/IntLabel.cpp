/*
 * Lets a number be typed or stepped, with the label's text and `value` both referring to the
 * caller's Value. A step button or the text editor changes that shared value, and valueChanged()
 * then pulls it into the range.
 */
#include "triggers/IntLabel.h"

#include "ui/IntegerInputFilter.h"

IntLabel::IntLabel (juce::Value v, int minimumValue, int maximumValue)
    : minimum (minimumValue), maximum (maximumValue)
{
    numberLabel.setEditable (true, false, false);
    numberLabel.setJustificationType (juce::Justification::centredLeft);
    numberLabel.getTextValue().referTo (v);
    numberLabel.onEditorShow = [this]
    {
        // JUCE makes a new editor each time the label opens, so the filter is set here; the editor
        // takes ownership of it.
        if (auto* editor = numberLabel.getCurrentTextEditor())
        {
            editor->setInputFilter (new IntegerInputFilter (0), true);
            editor->setJustification (juce::Justification::centredLeft);
        }
    };
    addAndMakeVisible (numberLabel);

    upButton = std::make_unique<juce::TextButton> (">");
    upButton->setConnectedEdges (juce::Button::ConnectedOnLeft);
    upButton->onClick = [this]
    {
        // In a range of 1 to 16, ">" at 16 gives 17 and wraps to 1, while "<" at 1 wraps to 16.
        const int next = value.toString().getIntValue() + 1;
        store (next > maximum ? minimum : next);
    };
    addAndMakeVisible (*upButton);

    downButton = std::make_unique<juce::TextButton> ("<");
    downButton->setConnectedEdges (juce::Button::ConnectedOnRight);
    downButton->onClick = [this]
    {
        const int next = value.toString().getIntValue() - 1;
        store (next < minimum ? maximum : next);
    };
    addAndMakeVisible (*downButton);

    value.referTo (v);
    // Listening starts after referTo(), so construction itself triggers no clamping.
    value.addListener (this);
}

IntLabel::~IntLabel()
{
    value.removeListener (this);
}

void IntLabel::store (int v)
{
    value = v;
}

void IntLabel::valueChanged (juce::Value&)
{
    // Text without a number reads as 0 before clamping: with 1 to 16, an empty entry becomes 1 and
    // 40 becomes 16.
    const int clamped = juce::jlimit (minimum, maximum, value.toString().getIntValue());

    // Only a value that is not its clamped number already is written back.
    if (value.getValue() != juce::var (clamped))
        value = clamped;
}

void IntLabel::paint (juce::Graphics& g)
{
    g.setColour (juce::Colour (0xff282828));
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 5.0f);
}

void IntLabel::resized()
{
    const int w = getWidth(), h = getHeight();
    // The label runs on beneath the step buttons, which were added later and so lie on top and get
    // the clicks.
    numberLabel.setBounds (2, 0, w - 2, h);
    downButton->setBounds (w - 40, 5, 18, h - 10);
    upButton->setBounds (w - 21, 5, 18, h - 10);
}
