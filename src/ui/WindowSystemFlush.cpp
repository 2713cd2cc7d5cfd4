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
