#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** True while a text editor (a label's editor too) holds the keyboard focus: every key
    is then text for it, and no shortcut, key trigger or transport key may act on one
    that it let pass. Message thread. */
inline bool textEntryHasKeyboardFocus()
{
    return dynamic_cast<juce::TextEditor*> (juce::Component::getCurrentlyFocusedComponent()) != nullptr;
}
