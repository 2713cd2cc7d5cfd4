/*
 * Lays out three buttons side by side in one property row and forwards each click to the matching
 * stored function. The row has no value of its own, so refreshing and painting are empty and the
 * buttons do all the drawing.
 */
#include "ui/TwoFunctionsButtonPropertyComponent.h"

TwoFunctionsButtonPropertyComponent::TwoFunctionsButtonPropertyComponent (juce::String text1, std::function<void()> a1,
                                                                          juce::String text2, std::function<void()> a2,
                                                                          juce::String text3, std::function<void()> a3,
                                                                          bool, bool)
    : juce::PropertyComponent (text1 + text2, 40),
      action1 (std::move (a1)), action2 (std::move (a2)), action3 (std::move (a3)),
      button1 (text1), button2 (text2), button3 (text3)
{
    // Marks the sides where neighbours meet, so that the three can be drawn as one strip.
    button1.setConnectedEdges (juce::Button::ConnectedOnRight | juce::Button::ConnectedOnTop);
    button2.setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);
    button3.setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnTop);

    // A button without an action does nothing.
    button1.onClick = [this] { if (action1) action1(); };
    button2.onClick = [this] { if (action2) action2(); };
    button3.onClick = [this] { if (action3) action3(); };

    addAndMakeVisible (button1);
    addAndMakeVisible (button2);
    addAndMakeVisible (button3);
}

TwoFunctionsButtonPropertyComponent::~TwoFunctionsButtonPropertyComponent() = default;

void TwoFunctionsButtonPropertyComponent::refresh() {}
// Overridden as empty so that the base class does not draw its usual background and property name
// behind the buttons.
void TwoFunctionsButtonPropertyComponent::paint (juce::Graphics&) {}

void TwoFunctionsButtonPropertyComponent::resized()
{
    // At width 310, a is 100: the buttons span 4 to 104, 105 to 205 and 206 to 306, leaving
    // one-pixel gaps and 4 pixels at each end.
    const auto a = (getWidth() - 10) / 3;
    button1.setBounds (4, 0, a, 35);
    button2.setBounds (a + 5, 0, a, 35);
    button3.setBounds (2 * a + 6, 0, a, 35);
}
