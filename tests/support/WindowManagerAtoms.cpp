// Bare Xvfb runs without a window manager, so atoms such as "WM_STATE" do not
// exist on the server yet. JUCE looks them up with only-if-exists and then uses
// the resulting None in property requests, which ends the process with BadAtom.
// Creating them on the server before JUCE starts gives JUCE real atoms. libX11 is
// loaded at run time, the way JUCE loads it, so test programs do not link it.

#include "support/TestSupport.h"

#include <dlfcn.h>
#include <cstdlib>
#include <initializer_list>

namespace
{
struct WindowManagerAtoms
{
    WindowManagerAtoms()
    {
        if (std::getenv ("DISPLAY") == nullptr)
            return;

        void* x11 = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
        if (x11 == nullptr)
            return;

        using OpenDisplay  = void* (*) (const char*);
        using InternAtom   = unsigned long (*) (void*, const char*, int);

        auto open   = reinterpret_cast<OpenDisplay>  (dlsym (x11, "XOpenDisplay"));
        auto intern = reinterpret_cast<InternAtom>   (dlsym (x11, "XInternAtom"));

        if (open != nullptr && intern != nullptr)
        {
            if (void* display = open (nullptr))
            {
                for (const char* name : { "WM_STATE", "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW",
                                          "WM_CHANGE_STATE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN",
                                          "_NET_WM_STATE_ABOVE", "_NET_WM_STATE_FULLSCREEN",
                                          "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_PING", "_NET_WM_PID",
                                          "_NET_WM_USER_TIME", "_NET_ACTIVE_WINDOW", "_NET_FRAME_EXTENTS",
                                          "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_NORMAL",
                                          "_NET_WM_WINDOW_TYPE_COMBO", "_NET_WM_ALLOWED_ACTIONS",
                                          "_NET_WM_ACTION_CLOSE", "_NET_WM_ACTION_FULLSCREEN",
                                          "_NET_WM_ACTION_MINIMIZE", "_NET_WM_ACTION_RESIZE",
                                          "_MOTIF_WM_HINTS", "XdndAware", "XdndActionList", "XdndTypeList",
                                          "_XEMBED", "_XEMBED_INFO", "UTF8_STRING", "CLIPBOARD", "TARGETS" })
                    intern (display, name, 0);

                // Kept open on purpose: when its last client leaves, Xvfb resets and forgets the atoms.
                connection = display;
            }
        }

        if (connection == nullptr)
            dlclose (x11);
    }

    void* connection = nullptr;
};

} // namespace

void testing_support::internWindowManagerAtoms()
{
    static const WindowManagerAtoms atoms;
}
