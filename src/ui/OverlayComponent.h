#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/**
    Dims its parent's area and shows one content component centred on a dark
    rounded panel. Escape, or a click outside the content, hides it; hidden is
    its only "closed", and showing it again brings back the same content.

    The caller adds the overlay to its parent and sizes it to the area to cover.
    The content is held weakly and never deleted here: once it is gone the overlay
    shows only the dimmed background, and a click anywhere hides it.
*/
class OverlayComponent : public juce::Component,
                         public juce::KeyListener
{
public:
    explicit OverlayComponent (juce::Component* content);
    ~OverlayComponent() override;

    void mouseUp (const juce::MouseEvent& event) override;
    void paint (juce::Graphics& g) override;
    void resized() override;
    bool keyPressed (const juce::KeyPress& key, juce::Component* originatingComponent) override;

    juce::Component::SafePointer<juce::Component> content;
    /** The content's preferred size; it shrinks to leave 50 px free on every side. */
    int contentWidth = 800;
    int contentHeight = 800;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OverlayComponent)
};
