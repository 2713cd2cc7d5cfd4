// The toolkit's X11 declarations are included on request only, and only here: the
// X headers define macros (None, Bool, Status) that clash with other code.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/KeyAutoRepeat.h"

#if JUCE_LINUX || JUCE_BSD
 #include <dlfcn.h>

namespace
{
// The toolkit loads libX11 itself and binds only what it uses; the XKB calls come
// from the same, already loaded library.
template <typename Function>
Function xkbFunction (const char* name)
{
    static void* const library = ::dlopen ("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);
    return library != nullptr ? reinterpret_cast<Function> (::dlsym (library, name)) : nullptr;
}

::Display* toolkitDisplay()
{
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    return windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
}
} // namespace
#endif

bool reportKeyRepeatsWithoutReleases()
{
   #if JUCE_LINUX || JUCE_BSD
    using SetDetectable = int (*) (::Display*, int, int*);
    const auto setDetectable = xkbFunction<SetDetectable> ("XkbSetDetectableAutoRepeat");
    auto* display = toolkitDisplay();

    if (setDetectable == nullptr || display == nullptr)
        return false;

    juce::XWindowSystemUtilities::ScopedXLock lock;
    int supported = 0;
    return setDetectable (display, 1, &supported) != 0 && supported != 0;
   #else
    return false;
   #endif
}

bool keyRepeatsComeWithoutReleases()
{
   #if JUCE_LINUX || JUCE_BSD
    using GetDetectable = int (*) (::Display*, int*);
    const auto getDetectable = xkbFunction<GetDetectable> ("XkbGetDetectableAutoRepeat");
    auto* display = toolkitDisplay();

    if (getDetectable == nullptr || display == nullptr)
        return false;

    juce::XWindowSystemUtilities::ScopedXLock lock;
    int supported = 0;
    return getDetectable (display, &supported) != 0 && supported != 0;
   #else
    return false;
   #endif
}
