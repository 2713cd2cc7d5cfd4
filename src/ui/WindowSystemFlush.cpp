// The toolkit's X11 declarations are included on request only, and only here: the
// X headers define macros (None, Bool, Status) that clash with other code.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/WindowSystemFlush.h"

#include <algorithm>
#include <vector>

#if JUCE_LINUX || JUCE_BSD
 // The toolkit's run loop hands a registered descriptor's callback out through this.
 #include <juce_events/native/juce_linux_EventLoopInternal.h>

namespace
{
/** The toolkit's display connection, or null while it has none. */
::Display* openDisplay()
{
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    return windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
}
} // namespace
#endif

void flushWindowSystemRequests()
{
   #if JUCE_LINUX || JUCE_BSD
    if (auto* display = openDisplay())
    {
        juce::XWindowSystemUtilities::ScopedXLock lock;
        juce::X11Symbols::getInstance()->xFlush (display);
    }
   #endif
}

bool isMappedOnDisplay (juce::ComponentPeer& peer)
{
   #if JUCE_LINUX || JUCE_BSD
    auto* display = openDisplay();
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

bool dispatchQueuedWindowSystemEvents()
{
   #if JUCE_LINUX || JUCE_BSD
    auto* display = openDisplay();

    if (display == nullptr)
        return false;

    int connection = -1;

    {
        juce::XWindowSystemUtilities::ScopedXLock lock;
        // QueuedAlready only looks at the library's queue: it neither reads nor flushes.
        if (juce::X11Symbols::getInstance()->xEventsQueued (display, QueuedAlready) <= 0)
            return false;

        connection = juce::X11Symbols::getInstance()->xConnectionNumber (display);
    }

    // The toolkit's reader takes every queued event, as it would on a readable connection.
    juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (connection);
    return true;
   #else
    return false;
   #endif
}

//==============================================================================
namespace
{
/** The live watches and whether the display clock draws frames. Message thread. */
struct QueueWatches
{
    std::vector<QueuedWindowSystemEventsWatch*> live;
    bool displayFramesRunning = false;
};

QueueWatches& queueWatches()
{
    static QueueWatches watches;
    return watches;
}
} // namespace

QueuedWindowSystemEventsWatch::QueuedWindowSystemEventsWatch()
{
    queueWatches().live.push_back (this);

    if (! queueWatches().displayFramesRunning)
        startTimer (shortestMs);
}

QueuedWindowSystemEventsWatch::~QueuedWindowSystemEventsWatch()
{
    stopTimer();
    auto& live = queueWatches().live;
    live.erase (std::remove (live.begin(), live.end(), this), live.end());
}

void QueuedWindowSystemEventsWatch::setDisplayFramesRunning (bool running)
{
    auto& watches = queueWatches();

    if (watches.displayFramesRunning == running)
        return;

    watches.displayFramesRunning = running;

    for (auto* watch : watches.live)
    {
        if (running)
            watch->stopTimer();
        else
            watch->startTimer (shortestMs);
    }
}

void QueuedWindowSystemEventsWatch::timerCallback()
{
    const auto next = dispatchQueuedWindowSystemEvents() ? shortestMs
                                                          : std::min (longestMs, getTimerInterval() * 2);

    if (next != getTimerInterval())
        startTimer (next);
}
