// A frame that a window's owner draws (performAnyPendingRepaintsNow, as the display
// clock does every frame) goes to the X server at once: the server's completion of
// the paint arrives without another call to the library, and the next frame is
// drawn at once instead of waiting for the window's refresh timer.

// The X headers' macros (None, Bool, Status) clash with the test framework's names.
#include <gtest/gtest.h>

#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "support/TestSupport.h"
#include "ui/WindowSystemFlush.h"

#include <poll.h>

using testing_support::runMessageLoopUntil;

namespace
{
struct FramePaintCounter final : public juce::Component
{
    void paint (juce::Graphics& g) override
    {
        ++paints;
        g.fillAll (juce::Colours::darkgrey);
    }

    int paints = 0;
};
/** Waits up to 10 s for an event from the server, without asking the library to
    read or send anything. */
bool completionArrives (::Display* display, int connection)
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + 10000.0;

    while (juce::Time::getMillisecondCounterHiRes() < deadline)
    {
        {
            juce::XWindowSystemUtilities::ScopedXLock lock;

            if (juce::X11Symbols::getInstance()->xEventsQueued (display, QueuedAlready) > 0)
                return true;
        }

        pollfd answer { connection, POLLIN, 0 };

        if (::poll (&answer, 1, 10) == 1)
            return true;
    }

    return false;
}
} // namespace

TEST (WindowPaintFlush, AFrameItsOwnerDrawsReachesTheServerAtOnceAndTheNextIsDrawnAtOnce)
{
    juce::ScopedJuceInitialiser_GUI gui;
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    ASSERT_NE (display, nullptr) << "a display server is needed";
    const int connection = juce::X11Symbols::getInstance()->xConnectionNumber (display);

    FramePaintCounter window;
    window.setBounds (100, 100, 300, 200);
    window.addToDesktop (juce::ComponentPeer::windowIsTemporary);
    window.setVisible (true);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return window.paints > 0; }));
    auto* peer = window.getPeer();
    ASSERT_NE (peer, nullptr);

    // What the first paints set off is read, their completions included (one read
    // into the library's queue is handed on as the program's queue watch would).
    const auto windowHandle = (::Window) (juce::pointer_sized_uint) peer->getNativeHandle();
    testing_support::pump (300);
    ASSERT_TRUE (runMessageLoopUntil ([&]
    {
        dispatchQueuedWindowSystemEvents();
        return juce::XWindowSystem::getInstance()->getNumPaintsPendingForWindow (windowHandle) == 0;
    }));

    for (int frame = 1; frame <= 3; ++frame)
    {
        const auto paints = window.paints;
        window.repaint();
        peer->performAnyPendingRepaintsNow();
        ASSERT_EQ (window.paints, paints + 1) << "frame " << frame << " waited for the one before it";

        // Nothing else is asked of the library: only a paint sent to the server brings
        // its completion back, on the connection or already read into the library's
        // queue (a fast server answers while the flush still holds the connection).
        // Left in the output buffer, it never came.
        ASSERT_TRUE (completionArrives (display, connection)) << "frame " << frame << " was not sent to the server";
    }

    window.removeFromDesktop();
}
