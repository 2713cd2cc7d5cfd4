#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace testing_support
{
/** The open pop-up menu window on the desktop, or null. */
inline juce::Component* findOpenMenu()
{
    auto& desktop = juce::Desktop::getInstance();

    for (int i = desktop.getNumComponents(); --i >= 0;)
        if (auto* c = desktop.getComponent (i); c != nullptr && c->isShowing())
            if (auto* handler = c->getAccessibilityHandler(); handler != nullptr && handler->getRole() == juce::AccessibilityRole::popupMenu)
                return c;

    return nullptr;
}
} // namespace testing_support
