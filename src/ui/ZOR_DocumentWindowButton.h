#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

//==============================================================================
/**
    Close, minimise or maximise button of a document window that draws its own
    title bar. Draws a glyph only; the title bar shows through everywhere else.
    What a click does is the window's business.

    Built by IosLookAndFeel::createDocumentWindowButton; the window's title bar
    owns and deletes it.
*/
class ZOR_DocumentWindowButton : public juce::Button
{
public:
    ZOR_DocumentWindowButton (const juce::String& name, juce::Colour colour,
                              const juce::Path& normalShape, const juce::Path& toggledShape);
    ~ZOR_DocumentWindowButton() override;

    void paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted,
                      bool shouldDrawButtonAsDown) override;

    /** Glyph colour; drawn at alpha 0x99 while disabled or pressed. */
    juce::Colour colour;
    /** Glyph while the toggle state is off. */
    juce::Path normalShape;
    /** Glyph while the toggle state is on (the maximise button's full-screen mark). */
    juce::Path toggledShape;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZOR_DocumentWindowButton)
};
