/*
 * Paints a dimming layer with a rounded panel behind one centred content component, and hides
 * itself on Escape or a click beside the content. The constructor parents the content and makes
 * the overlay its own key listener; each resize places the content, and painting derives the panel
 * from those bounds.
 */
#include "ui/OverlayComponent.h"

OverlayComponent::OverlayComponent (juce::Component* contentToShow)
    : content (contentToShow)
{
    if (content != nullptr)
        addAndMakeVisible (content.getComponent());

    addKeyListener (this);
    setWantsKeyboardFocus (true);
}

OverlayComponent::~OverlayComponent()
{
    removeKeyListener (this);
}

void OverlayComponent::resized()
{
    if (isVisible())
        grabKeyboardFocus();

    if (content == nullptr)
        return;

    const auto width = getWidth();
    const auto height = getHeight();
    // An overlay of 1000 x 700 with the default sizes gives content of 800 x 600 at (100, 50).
    const auto contentW = juce::jmin (contentWidth, width - 100);
    const auto contentH = juce::jmin (contentHeight, height - 100);

    content->setBounds ((int) ((width - contentW) * 0.5), (int) ((height - contentH) * 0.5), contentW, contentH);
}

void OverlayComponent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xb2141414));

    const auto contentBounds = content != nullptr ? content->getBounds() : juce::Rectangle<int>();
    const auto panel = contentBounds.toFloat().expanded (2.0f);

    g.setColour (juce::Colour (0xff141414));
    g.fillRoundedRectangle (panel, 10.0f);
    g.setColour (juce::Colour (0x1affffff));
    g.drawRoundedRectangle (panel, 10.0f, 1.0f);
}

void OverlayComponent::mouseUp (const juce::MouseEvent& event)
{
    // Rectangle::contains keeps the left and top edges and excludes the right and bottom ones.
    if (content != nullptr && content->getBounds().contains (event.getPosition()))
        return;

    setVisible (false);
}

bool OverlayComponent::keyPressed (const juce::KeyPress& key, juce::Component*)
{
    // Returning false lets other keys travel on to further handlers.
    if (key.getKeyCode() != juce::KeyPress::escapeKey)
        return false;

    setVisible (false);
    return true;
}
