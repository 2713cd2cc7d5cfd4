#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

//==============================================================================
/**
    A tool strip a view lends to the main component, which shows it at the top of
    its left sidebar at the strip's preferred height.
*/
class ToolbarComponent : public juce::Component
{
public:
    explicit ToolbarComponent (int height) : preferredHeight (height) {}

    /** Height in pixels the main component gives the strip. */
    const int preferredHeight;

private:
    JUCE_DECLARE_NON_COPYABLE (ToolbarComponent)
};
