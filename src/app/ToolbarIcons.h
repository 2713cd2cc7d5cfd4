#pragma once

#include "ui/ZorDrawableButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

//==============================================================================
/** The main window's toolbar buttons and their artwork. Message thread. */
namespace ToolbarIcons
{
/** Simple artwork: a few bars in white on transparent, one picture per button. */
juce::Image makeIcon (int index);

/** A toolbar button showing `icon`, joined to its neighbours on `connectedEdges`. */
std::unique_ptr<ZorDrawableButton> makeButton (const juce::Image& icon, int connectedEdges);
} // namespace ToolbarIcons
