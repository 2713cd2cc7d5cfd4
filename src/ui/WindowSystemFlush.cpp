// The toolkit's X11 declarations are included on request only, and only here: the
// X headers define macros (None, Bool, Status) that clash with other code.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/WindowSystemFlush.h"

void flushWindowSystemRequests()
{
   #if JUCE_LINUX || JUCE_BSD
    if (auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating())
    {
        if (auto* display = windowSystem->getDisplay())
        {
            juce::XWindowSystemUtilities::ScopedXLock lock;
            juce::X11Symbols::getInstance()->xFlush (display);
        }
    }
   #endif
}

bool isMappedOnDisplay (juce::ComponentPeer& peer)
{
   #if JUCE_LINUX || JUCE_BSD
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* display = windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
    const auto window = (::Window) (juce::pointer_sized_uint) peer.getNativeHandle();

    if (display == nullptr || window == 0)
        return false;

    // A round trip: the answer covers every request sent before it, the map included.
    juce::XWindowSystemUtilities::ScopedXLock lock;
    XWindowAttributes attributes {};
    return juce::X11Symbols::getInstance()->xGetWindowAttributes (display, window, &attributes) != 0
        && attributes.map_state == IsViewable;
   #else
    return peer.getComponent().isShowing();
   #endif
}
