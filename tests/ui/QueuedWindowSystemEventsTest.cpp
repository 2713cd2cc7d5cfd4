// Display events that the window system library has already read must reach the
// program without waiting for another event. On X11 another program's request for
// the clipboard's text, read ahead of a round trip's answer, stays in the library's
// queue while the connection goes quiet. The watch hands such events on; while the
// display clock draws frames, the frames do, and the watch takes over again when
// the clock stops.

// The X headers' macros (None, Bool, Status) clash with the test framework's names.
#include <gtest/gtest.h>

#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "support/TestSupport.h"
#include "ui/DisplayPoll.h"
#include "ui/WindowSystemFlush.h"

#include <memory>

using testing_support::runMessageLoopUntil;

namespace
{
/** A display whose polls always find work: it keeps the display clock drawing frames. */
struct BusyDisplay final : public DisplayPoll::Client
{
    bool pollDisplay() override { return true; }

    DisplayPoll poll { *this, DisplayPoll::frameMs };
};

/** Another program on its own connection asks this one for the clipboard's text; the
    request is read into this program's queue ahead of a round trip's answer. Fails
    unless this program answers it with the text. */
void clipboardRequestReadAheadIsAnswered()
{
    auto* x = juce::X11Symbols::getInstance();
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    ASSERT_NE (display, nullptr) << "a display server is needed";

    juce::SystemClipboard::copyTextToClipboard ("read ahead");
    {
        // The server takes this program as the clipboard's owner before the request.
        juce::XWindowSystemUtilities::ScopedXLock lock;
        x->xSync (display, False);
    }

    auto* other = x->xOpenDisplay (nullptr);
    ASSERT_NE (other, nullptr);
    XSetWindowAttributes attributes {};
    const auto requestor = x->xCreateWindow (other, x->xDefaultRootWindow (other), 0, 0, 1, 1, 0, CopyFromParent,
                                             InputOnly, nullptr, 0, &attributes);
    const auto clipboard = x->xInternAtom (other, "CLIPBOARD", False);
    const auto utf8 = x->xInternAtom (other, "UTF8_STRING", False);
    const auto property = x->xInternAtom (other, "QUELVO_PASTE", False);
    x->xConvertSelection (other, clipboard, utf8, property, requestor, CurrentTime);
    // Once the other connection's round trip is answered, the server has sent this
    // program the request; this program's round trip then reads it into the queue.
    x->xSync (other, False);
    {
        juce::XWindowSystemUtilities::ScopedXLock lock;
        x->xSync (display, False);
        ASSERT_GT (x->xEventsQueued (display, QueuedAlready), 0);
    }

    XEvent notify {};
    ASSERT_TRUE (runMessageLoopUntil ([&] { return x->xCheckTypedWindowEvent (other, requestor, SelectionNotify, &notify) != 0; }, 10000))
        << "the request waited in the queue";
    EXPECT_EQ (notify.xselection.property, property);

    Atom type = 0;
    int format = 0;
    unsigned long items = 0, remaining = 0;
    unsigned char* data = nullptr;
    ASSERT_EQ (x->xGetWindowProperty (other, requestor, property, 0, 1024, False, AnyPropertyType,
                                      &type, &format, &items, &remaining, &data), Success);
    EXPECT_EQ (juce::String::fromUTF8 ((const char*) data, (int) items), "read ahead");

    x->xFree (data);
    x->xDestroyWindow (other, requestor);
    x->xCloseDisplay (other);
    juce::SystemClipboard::copyTextToClipboard ({});
}
} // namespace

TEST (QueuedWindowSystemEvents, AClipboardRequestReadAheadOfARoundTripIsAnswered)
{
    QueuedWindowSystemEventsWatch watch;
    clipboardRequestReadAheadIsAnswered();
}

TEST (QueuedWindowSystemEvents, WhileFramesAreDrawnTheyHandQueuedEventsOnAndTheWatchTakesOverAfter)
{
    // Frames alone, no watch.
    {
        BusyDisplay display;
        ASSERT_TRUE (DisplayPoll::isClockRunning());
        ASSERT_NO_FATAL_FAILURE (clipboardRequestReadAheadIsAnswered()) << "while frames are drawn";
    }

    // A watch made while frames are drawn sleeps until the clock stops, then watches.
    auto display = std::make_unique<BusyDisplay>();
    QueuedWindowSystemEventsWatch watch;
    display = nullptr;
    ASSERT_FALSE (DisplayPoll::isClockRunning());
    ASSERT_NO_FATAL_FAILURE (clipboardRequestReadAheadIsAnswered()) << "after the frames stopped";
}
