// On a bare Xvfb (no window manager) the window-manager atoms do not exist yet;
// JUCE looks them up only-if-exists and then sends property requests with None,
// which ends a non-standalone process (a test program) with BadAtom. Interning
// them before main gives JUCE real atoms. libX11 is opened at run time, as JUCE
// opens it, so this program does not link it. The connection stays open: an X
// server without -noreset forgets its atoms when its last client disconnects.

#include <cstdlib>
#include <dlfcn.h>
#include <initializer_list>

namespace
{
struct WindowManagerAtoms
{
    WindowManagerAtoms()
    {
        if (std::getenv ("DISPLAY") == nullptr)
            return;

        void* x11 = ::dlopen ("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
        if (x11 == nullptr)
            return;

        using OpenDisplay = void* (*) (const char*);
        using InternAtom = unsigned long (*) (void*, const char*, int);

        auto openDisplay = reinterpret_cast<OpenDisplay> (::dlsym (x11, "XOpenDisplay"));
        auto internAtom = reinterpret_cast<InternAtom> (::dlsym (x11, "XInternAtom"));

        if (openDisplay != nullptr && internAtom != nullptr)
        {
            if (void* display = openDisplay (nullptr))
            {
                for (const char* name : { "WM_STATE", "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW",
                                          "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN", "_NET_WM_STATE_ABOVE",
                                          "_NET_WM_PING", "_NET_FRAME_EXTENTS", "_NET_WM_WINDOW_TYPE",
                                          "_NET_WM_PID", "_NET_ACTIVE_WINDOW" })
                    internAtom (display, name, 0);
            }
        }
    }
};

const WindowManagerAtoms windowManagerAtoms;
} // namespace
