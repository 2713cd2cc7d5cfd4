#pragma once

#include <juce_graphics/juce_graphics.h>

//==============================================================================
/** The text colour of a set's timecode start that overlaps another set, or that an
    import proposes in place of the one a row held: the operator should look at it. */
inline const juce::Colour setStartWarningColour { 0xffff6432 };
