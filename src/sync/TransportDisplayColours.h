#pragma once

#include <juce_graphics/juce_graphics.h>

/** The shared look of the transport bar's displays. */
namespace TransportDisplayColours
{
inline const juce::Colour panel { 0xff2a2a2a };
inline const juce::Colour digits { 0xffc8c8c8 };
inline const juce::Colour separator { 0xff8c8c8c };
inline const juce::Colour label { 0xff787878 };
} // namespace TransportDisplayColours
