// Bare Xvfb runs without a window manager, so atoms such as "WM_STATE" do not
// exist on the server yet. JUCE looks them up with only-if-exists and then uses
// the resulting None in property requests, which ends the process with BadAtom.
// Creating them on the server before JUCE starts gives JUCE real atoms. libX11 is
// loaded at run time, the way JUCE loads it, so test programs do not link it.
//
// The same connection answers the tests' questions about what the X server holds
// (is a window mapped, what is its title): it is not the toolkit's own connection,
// so an answer shows only what the program has actually sent to the server, as a
// window manager would see it.
//
// JUCE installs its forgiving X error handler only in a standalone application; in
// a test program Xlib's default handler ends the process on any error, such as the
// BadWindow of a query racing a window that was just destroyed. The test programs
// get the application's behaviour: the error is printed and the program goes on.

#include "support/TestSupport.h"

#include <dlfcn.h>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>

namespace
{
// The leading members of Xlib's XErrorEvent, enough to say what failed.
struct XErrorEventHead
{
    int type;
    void* display;
    unsigned long resourceId;
    unsigned long serial;
    unsigned char errorCode;
    unsigned char requestCode;
    unsigned char minorCode;
};

int printXError (void*, XErrorEventHead* event)
{
    std::fprintf (stderr, "X error %d on request %d (resource 0x%lx) ignored\n",
                  (int) event->errorCode, (int) event->requestCode, event->resourceId);
    return 0;
}

struct XServerSetup
{
    XServerSetup()
    {
        if (std::getenv ("DISPLAY") == nullptr)
            return;

        void* x11 = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
        if (x11 == nullptr)
            return;

        using OpenDisplay  = void* (*) (const char*);
        using InternAtom   = unsigned long (*) (void*, const char*, int);
        using ErrorHandler = int (*) (void*, XErrorEventHead*);
        using SetErrorHandler = ErrorHandler (*) (ErrorHandler);

        if (auto setHandler = reinterpret_cast<SetErrorHandler> (dlsym (x11, "XSetErrorHandler")))
            setHandler (printXError);

        auto open   = reinterpret_cast<OpenDisplay>  (dlsym (x11, "XOpenDisplay"));
        auto intern = reinterpret_cast<InternAtom>   (dlsym (x11, "XInternAtom"));
        getWindowAttributes = reinterpret_cast<GetWindowAttributes> (dlsym (x11, "XGetWindowAttributes"));
        getWindowProperty   = reinterpret_cast<GetWindowProperty>   (dlsym (x11, "XGetWindowProperty"));
        freeData            = reinterpret_cast<FreeData>            (dlsym (x11, "XFree"));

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

        // libX11 stays loaded: the error handler lives in it.
    }

    // The leading members of Xlib's XWindowAttributes, up to map_state, and room for the rest.
    struct WindowAttributesHead
    {
        int x, y, width, height, borderWidth, depth;
        void* visual;
        unsigned long root;
        int windowClass, bitGravity, winGravity, backingStore;
        unsigned long backingPlanes, backingPixel;
        int saveUnder;
        unsigned long colormap;
        int mapInstalled, mapState;
        long rest[16];
    };

    using GetWindowAttributes = int (*) (void*, unsigned long, WindowAttributesHead*);
    using GetWindowProperty = int (*) (void*, unsigned long, unsigned long, long, long, int, unsigned long,
                                       unsigned long*, int*, unsigned long*, unsigned long*, unsigned char**);
    using FreeData = int (*) (void*);

    void* connection = nullptr;
    GetWindowAttributes getWindowAttributes = nullptr;
    GetWindowProperty getWindowProperty = nullptr;
    FreeData freeData = nullptr;
};

const XServerSetup& setup()
{
    static const XServerSetup instance;
    return instance;
}

} // namespace

void testing_support::prepareXForTests()
{
    setup();
}

bool testing_support::isMappedOnXServer (void* nativeWindow)
{
    const auto& x = setup();
    if (x.connection == nullptr || x.getWindowAttributes == nullptr || nativeWindow == nullptr)
        return false;

    XServerSetup::WindowAttributesHead attributes {};
    constexpr int isViewable = 2;
    return x.getWindowAttributes (x.connection, (unsigned long) (juce::pointer_sized_uint) nativeWindow, &attributes) != 0
        && attributes.mapState == isViewable;
}

juce::String testing_support::titleOnXServer (void* nativeWindow)
{
    const auto& x = setup();
    if (x.connection == nullptr || x.getWindowProperty == nullptr || nativeWindow == nullptr)
        return {};

    constexpr unsigned long wmNameAtom = 39, anyPropertyType = 0;
    unsigned long type = 0, items = 0, remaining = 0;
    int format = 0;
    unsigned char* data = nullptr;

    if (x.getWindowProperty (x.connection, (unsigned long) (juce::pointer_sized_uint) nativeWindow, wmNameAtom, 0, 1024, 0,
                             anyPropertyType, &type, &format, &items, &remaining, &data) != 0 || data == nullptr)
        return {};

    const auto title = format == 8 ? juce::String::fromUTF8 ((const char*) data, (int) items) : juce::String();
    x.freeData (data);
    return title;
}
