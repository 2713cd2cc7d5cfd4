/*
 * Checks how the overlay places its content and how it and ZorDocumentWindow close: both are
 * hidden by Escape, the overlay also by a click outside its content and the window by its close
 * button, and neither is destroyed by it. Clicks and keys are passed straight to the handlers, so
 * those checks need no message loop. The cases about staying on top and about native windows use
 * real desktop windows, and the first of them runs the loop until the on-top state ends.
 */
#include "ui/OverlayComponent.h"
#include "ui/ZorDocumentWindow.h"
#include "support/TestSupport.h"
#include "ui/WindowSystemFlush.h"

#include <gtest/gtest.h>

namespace
{
// Calls mouseUp() directly, without JUCE's search for the component under the mouse. A position
// over the content therefore still reaches the overlay, which has to decide by the coordinates.
// Press and release share one position, so the event is a click and not a drag.
void releaseMouseAt (juce::Component& component, juce::Point<int> position)
{
    const auto at = position.toFloat();
    const auto now = juce::Time::getCurrentTime();
    component.mouseUp (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), at, {},
                                         juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f,
                                         &component, &component, now, at, now, 1, false));
}
} // namespace

// The expected bounds follow from a content of at most 800 x 800 with at least 50 pixels free on
// each side. For 1001 x 600 the width stays 800 and x is (1001 - 800) / 2, rounded down to 100,
// while the height shrinks to 600 - 2 * 50 = 500 with y at 50.
TEST (OverlayComponent, CentresTheContentLeavingAMarginOnSmallParents)
{
    const struct
    {
        int width, height;
        juce::Rectangle<int> expected;
    } cases[] = {
        { 1200, 1000, { 200, 100, 800, 800 } },
        { 900, 900, { 50, 50, 800, 800 } },
        { 700, 501, { 50, 50, 600, 401 } },
        { 1001, 600, { 100, 50, 800, 500 } },
    };

    for (const auto& c : cases)
    {
        // Owned by the test and declared before the overlay, so the overlay is destroyed first and
        // must not delete it.
        juce::Component content;
        OverlayComponent overlay (&content);
        overlay.setSize (c.width, c.height);
        EXPECT_EQ (content.getBounds(), c.expected) << c.width << " x " << c.height;
        EXPECT_TRUE (content.isVisible());
        EXPECT_EQ (content.getParentComponent(), &overlay);
    }
}

TEST (OverlayComponent, ClicksOutsideTheContentAndEscapeHideIt)
{
    juce::Component content;
    OverlayComponent overlay (&content);
    overlay.setSize (1000, 1000); // content at (100, 100) to (900, 900), right and bottom edges outside

    const struct
    {
        juce::Point<int> click;
        bool staysVisible;
    } cases[] = {
        { { 100, 100 }, true },
        { { 500, 899 }, true },
        { { 900, 500 }, false },
        { { 500, 900 }, false },
        { { 99, 500 }, false },
        { { 10, 10 }, false },
    };

    for (const auto& c : cases)
    {
        // An earlier click outside has hidden the overlay, so every row shows it again.
        overlay.setVisible (true);
        releaseMouseAt (overlay, c.click);
        EXPECT_EQ (overlay.isVisible(), c.staysVisible) << c.click.toString();
    }

    overlay.setVisible (true);
    // False leaves an unused key to other handlers; Escape returns true because it is used up
    // here.
    EXPECT_FALSE (overlay.keyPressed (juce::KeyPress ('a'), &overlay));
    EXPECT_TRUE (overlay.isVisible());
    EXPECT_TRUE (overlay.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey), &overlay));
    EXPECT_FALSE (overlay.isVisible());
    EXPECT_EQ (content.getParentComponent(), &overlay) << "hiding keeps the content";
}

TEST (OverlayComponent, OutlivesItsContent)
{
    auto content = std::make_unique<juce::Component>();
    OverlayComponent overlay (content.get());
    overlay.setSize (1000, 1000);
    // A deleted JUCE component leaves its parent by itself, but the overlay was also given a plain
    // pointer to it. The resize, the paint and the click below must all cope with its absence.
    content = nullptr;

    overlay.setSize (900, 900);
    juce::Image image (juce::Image::ARGB, 900, 900, true);
    juce::Graphics g (image);
    overlay.paintEntireComponent (g, false);

    // The centre would lie within the content's 50 to 850 at this size; with the content gone, a
    // click there counts as outside.
    releaseMouseAt (overlay, { 450, 450 });
    EXPECT_FALSE (overlay.isVisible());
}

TEST (ZorDocumentWindow, CloseButtonAndEscapeRunTheCloseActionAndOnlyHide)
{
    ZorDocumentWindow window ("Export", juce::Colour (0xff282828), juce::DocumentWindow::closeButton);
    int closeActions = 0;

    for (bool withAction : { false, true })
    {
        // The first round has no action set, so closing must also work with an empty function.
        // Only the second round counts, once for the button and once for Escape, which gives 2.
        window.onClose = withAction ? std::function<void()> ([&] { ++closeActions; }) : nullptr;

        window.setVisible (true);
        window.closeButtonPressed();
        EXPECT_FALSE (window.isVisible());

        window.setVisible (true);
        EXPECT_FALSE (window.keyPressed (juce::KeyPress ('x'), &window));
        EXPECT_TRUE (window.isVisible());
        EXPECT_TRUE (window.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey), &window));
        EXPECT_FALSE (window.isVisible());
    }

    EXPECT_EQ (closeActions, 2);
    EXPECT_TRUE (window.isOnDesktop()) << "closing must not take the window off the desktop";
}

TEST (ZorDocumentWindow, StaysOnTopOnlyBrieflyAndToleratesDeletionMeanwhile)
{
    ZorDocumentWindow window ("Preferences", juce::Colour (0xff282828), juce::DocumentWindow::closeButton);
    // Hidden (as made, and as the preferences wait at every open): nothing to raise,
    // and its native window is not made again twice for it.
    auto* hiddenPeer = window.getPeer();
    window.toFront (true);
    EXPECT_FALSE (window.isAlwaysOnTop());
    EXPECT_EQ (window.getPeer(), hiddenPeer);

    window.setVisible (true);
    window.toFront (true);
    EXPECT_TRUE (window.isAlwaysOnTop());
    // The on-top state is dropped by a later call from the message loop, not by toFront() itself.
    EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return ! window.isAlwaysOnTop(); }, 2000));

    {
        auto shortLived = std::make_unique<ZorDocumentWindow> ("Import MIDI", juce::Colour (0xff282828), juce::DocumentWindow::allButtons);
        shortLived->toFront (false);
    }
    juce::MessageManager::getInstance()->runDispatchLoopUntil (100); // the pending call finds nothing to do
}

// A dialog window that its owner keeps hidden (the preferences are made hidden at
// every open) must not show on the screen: JUCE's Linux window shows its native
// window each time it makes it anew.
TEST (ZorDocumentWindow, AHiddenWindowsNativeWindowIsShownOnlyWhileTheWindowIs)
{
    // The title bar is set and the resizability changed as the preferences window does:
    // both make the native window anew.
    ZorDocumentWindow window ("Preferences", juce::Colour (0xff282828), juce::DocumentWindow::closeButton);
    // Negating the current value makes this a real change whatever the default is.
    window.setResizable (! window.isResizable(), false);
    ASSERT_TRUE (window.isOnDesktop());
    // Asks about the native window, not the component's own visible flag. The peer is fetched anew
    // for each check because remaking the native window replaces it.
    EXPECT_FALSE (isMappedOnDisplay (*window.getPeer()));

    window.setVisible (true);
    window.toFront (true);
    EXPECT_TRUE (isMappedOnDisplay (*window.getPeer()));

    window.setVisible (false);
    EXPECT_FALSE (isMappedOnDisplay (*window.getPeer()));
}
