// A dialog window that its owner keeps hidden (the preferences are made hidden at
// every open) must not show on the screen: JUCE's Linux window shows its native
// window each time it makes it anew.

// The X headers' macros (None, Bool, Status) clash with the test framework's names.
#include <gtest/gtest.h>

#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "app/ZorDocumentWindow.h"

namespace
{
/** Whether the server shows the window's native window (after a round trip). */
bool isMappedOnServer (juce::Component& window)
{
    auto* x = juce::X11Symbols::getInstance();
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    auto* peer = window.getPeer();

    if (display == nullptr || peer == nullptr)
        return false;

    juce::XWindowSystemUtilities::ScopedXLock lock;
    x->xSync (display, False);
    XWindowAttributes attributes {};
    x->xGetWindowAttributes (display, (::Window) (juce::pointer_sized_uint) peer->getNativeHandle(), &attributes);
    return attributes.map_state != IsUnmapped;
}
} // namespace

TEST (ZorDocumentWindow, AHiddenWindowsNativeWindowIsShownOnlyWhileTheWindowIs)
{
    ASSERT_NE (juce::XWindowSystem::getInstance()->getDisplay(), nullptr) << "a display server is needed";

    // The title bar is set and the resizability changed as the preferences window does:
    // both make the native window anew.
    ZorDocumentWindow window ("Preferences", juce::Colour (0xff282828), juce::DocumentWindow::closeButton);
    window.setResizable (! window.isResizable(), false);
    ASSERT_TRUE (window.isOnDesktop());
    EXPECT_FALSE (isMappedOnServer (window));

    window.setVisible (true);
    window.toFront (true);
    EXPECT_TRUE (isMappedOnServer (window));

    window.setVisible (false);
    EXPECT_FALSE (isMappedOnServer (window));
}
