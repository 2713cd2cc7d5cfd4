#pragma once

#include "support/TestSupport.h"
#include "ui/UiTestSupport.h"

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

/** Clicks the item with this text (the last of that text) in the menu that is open, through
    the menu window's peer as the platform would, and waits until the menu has closed and
    what the choice posted has run; false when no menu or no such item is open, or the
    menu stays open. */
inline bool clickOpenMenuItem (const juce::String& itemText)
{
    if (! runMessageLoopUntil ([] { return findOpenMenu() != nullptr; }, 3000))
        return false;

    auto* menu = findOpenMenu();
    juce::Component* item = nullptr;
    for (auto* child : menu->getChildren())
        if (auto* handler = child->getAccessibilityHandler(); handler != nullptr && handler->getTitle() == itemText)
            item = child;
    if (item == nullptr)
        return false;

    // The toolkit ignores a release in a menu's first quarter second, and gives no sign
    // of when that is over: the loop runs on (the menu paints) until it is.
    pump (300);
    const auto centre = item->getBounds().getCentre();
    auto time = juce::Time::currentTimeMillis();
    // The menu takes a click for the item it has highlighted: the pointer rests on the
    // item until it is.
    runMessageLoopUntil ([&]
    {
        ui_test::mouseThroughPeer (*menu, centre, {}, time);
        pump (20);
        auto* handler = item->getAccessibilityHandler();
        return handler != nullptr && handler->hasFocus (false);
    }, 3000);
    ui_test::mouseThroughPeer (*menu, centre, juce::ModifierKeys::leftButtonModifier, time);
    pump (60);
    ui_test::mouseThroughPeer (*menu, centre, {}, time);
    const bool closed = runMessageLoopUntil ([] { return findOpenMenu() == nullptr; }, 3000);
    pump (100); // a box's change handler runs on a later turn of the loop
    return closed;
}
} // namespace testing_support
