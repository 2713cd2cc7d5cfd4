#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

//==============================================================================
/** The trigger editors' white-on-transparent icons, drawn once and kept in the
    framework's image cache. Message thread only. */
namespace TriggerIcons
{
/** 71 x 71: the outlines of two overlapping squares. */
juce::Image copyIcon();
/** 71 x 71: a cross. */
juce::Image deleteIcon();
/** 450 x 450: a ring with a filled diamond inside. */
juce::Image conditionsIcon();

/** Gives `button` `image` as its normal image only. */
void setIcon (juce::DrawableButton& button, const juce::Image& image);
} // namespace TriggerIcons
