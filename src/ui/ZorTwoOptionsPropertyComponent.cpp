/*
 * Builds a row of two joined buttons that show one boolean. The constructor sets the buttons from
 * the value, then installs the callback that keeps the first opposite to the second, and last
 * binds the second button to the value. resized() picks one of two layouts, depending on whether
 * the row has a name.
 */
#include "ui/ZorTwoOptionsPropertyComponent.h"

ZorTwoOptionsPropertyComponent::ZorTwoOptionsPropertyComponent (juce::String name, juce::String option1,
                                                                juce::String option2, juce::Value value, bool)
    : juce::PropertyComponent (name.isEmpty() ? option1 + "/" + option2 : name, 35),
      nameLabel ({}, {})
{
    if (name.isNotEmpty())
    {
        nameLabel.setText (name, juce::dontSendNotification);
        nameLabel.setJustificationType (juce::Justification::centredLeft);
        addAndMakeVisible (nameLabel);
    }

    // A radio group spans only siblings in one parent, so every row can use id 1.
    option1Button.setRadioGroupId (1);
    option1Button.setConnectedEdges (juce::Button::ConnectedOnRight);
    option1Button.setClickingTogglesState (true);
    option1Button.setButtonText (option1);
    addAndMakeVisible (option1Button);

    option2Button.setRadioGroupId (1);
    option2Button.setConnectedEdges (juce::Button::ConnectedOnLeft);
    option2Button.setClickingTogglesState (true);
    option2Button.setButtonText (option2);
    addAndMakeVisible (option2Button);

    if ((bool) value.getValue())
        option2Button.setToggleState (true, juce::dontSendNotification);
    else
        option1Button.setToggleState (true, juce::dontSendNotification);

    // This also runs on hover and press changes; repeating the assignment then alters nothing.
    option2Button.onStateChange = [this]
    {
        option1Button.setToggleState (! option2Button.getToggleState(), juce::dontSendNotification);
    };

    // From here on the second button's state is the value itself: a click writes it,
    // a change made elsewhere (undo) flips both buttons.
    option2Button.getToggleStateValue().referTo (value);
}

ZorTwoOptionsPropertyComponent::~ZorTwoOptionsPropertyComponent() = default;

void ZorTwoOptionsPropertyComponent::refresh() {}
void ZorTwoOptionsPropertyComponent::paint (juce::Graphics&) {}

void ZorTwoOptionsPropertyComponent::resized()
{
    const auto w = (double) getWidth();
    const auto h = getHeight();

    // Only a named row makes its label visible, so visibility tells the layouts apart.
    if (nameLabel.isVisible())
    {
        // At width 400 each button is 82 wide, from 230 and 312, so their edges meet.
        const auto optionWidth = (int) (0.25 * w - 18.0);
        nameLabel.setBounds (20, 0, (int) (w * 0.5 - 20.0), h);
        option1Button.setBounds ((int) (0.5 * w + 30.0), 4, optionWidth, h - 8);
        option2Button.setBounds ((int) (0.75 * w + 12.0), 4, optionWidth, h - 8);
    }
    else
    {
        const auto optionWidth = (int) (w * 0.5 - 5.0);
        option1Button.setBounds (5, 2, optionWidth, h - 4);
        option2Button.setBounds ((int) (w * 0.5), 2, optionWidth, h - 4);
    }
}
