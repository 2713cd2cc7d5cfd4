#pragma once

#include "support/TestSupport.h"
#include "ui/IosLookAndFeel.h"
#include "ui/WindowSystemFlush.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace ui_test
{
/** Paints a component (and its children) into a transparent ARGB image of its size. */
inline juce::Image render (juce::Component& c)
{
    juce::Image image (juce::Image::ARGB, juce::jmax (1, c.getWidth()), juce::jmax (1, c.getHeight()), true);
    juce::Graphics g (image);
    c.paintEntireComponent (g, true);
    return image;
}

/** Runs a drawing call into a transparent ARGB image of the given size. */
inline juce::Image draw (int w, int h, const std::function<void (juce::Graphics&)>& paint)
{
    juce::Image image (juce::Image::ARGB, w, h, true);
    juce::Graphics g (image);
    paint (g);
    return image;
}

/** Channels within `tolerance` of each other (fills with alpha lose a little to premultiplication). */
inline ::testing::AssertionResult colourNear (juce::Colour actual, juce::Colour expected, int tolerance = 2)
{
    const auto close = [tolerance] (int a, int b) { return std::abs (a - b) <= tolerance; };

    if (close (actual.getAlpha(), expected.getAlpha())
        && (expected.getAlpha() == 0
            || (close (actual.getRed(), expected.getRed()) && close (actual.getGreen(), expected.getGreen())
                && close (actual.getBlue(), expected.getBlue()))))
        return ::testing::AssertionSuccess();

    return ::testing::AssertionFailure() << "pixel " << actual.toDisplayString (true)
                                         << " expected " << expected.toDisplayString (true);
}

inline bool sameImage (const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds())
        return false;

    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;

    return true;
}

inline bool isBlank (const juce::Image& image)
{
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt (x, y).getAlpha() != 0)
                return false;

    return true;
}

//==============================================================================
/** Installs an IosLookAndFeel as the default for the duration of a test. */
class LookAndFeelTest : public ::testing::Test
{
protected:
    LookAndFeelTest()  { juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel); }
    ~LookAndFeelTest() override { juce::LookAndFeel::setDefaultLookAndFeel (nullptr); }

    IosLookAndFeel lookAndFeel;
};

//==============================================================================
/** A mouse event at `local` in `target`, delivered through the peer of the window
    that holds it (a menu's own window, say) as the platform would, with `time`
    stepped on by 20 ms; false when that window has no peer any more. */
inline bool mouseThroughPeer (juce::Component& target, juce::Point<int> local, juce::ModifierKeys buttons, juce::int64& time)
{
    auto* top = target.getTopLevelComponent();
    auto* peer = top->getPeer();

    if (peer == nullptr)
        return false;

    time += 20;
    juce::ModifierKeys::currentModifiers = buttons;
    peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, top->getLocalPoint (&target, local).toFloat(),
                            buttons, juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, time);
    return true;
}

/** A left click at p (in the window's own coordinates), through the window's peer;
    clicks are far enough apart never to make a double click. */
inline void clickThroughPeer (juce::Component& window, juce::Point<float> p)
{
    static juce::int64 time = juce::Time::currentTimeMillis();

    for (auto mods : { juce::ModifierKeys(), juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), juce::ModifierKeys() })
        mouseThroughPeer (window, p.roundToInt(), mods, time);

    time += 600;
}

//==============================================================================
/**
    Takes the place of a visible component's cached image and notes each area the
    component asks to have repainted, in its own coordinates; the request goes no
    further, so no window is needed. The component owns the recorder, and its parent
    no longer paints it: attach it only where nothing is drawn.
*/
class RepaintRecorder : public juce::CachedComponentImage
{
public:
    static RepaintRecorder& attachTo (juce::Component& c)
    {
        auto* recorder = new RepaintRecorder (c);
        c.setCachedComponentImage (recorder);
        return *recorder;
    }

    void paint (juce::Graphics&) override {}
    bool invalidateAll() override { areas.push_back (component.getLocalBounds()); return false; }
    bool invalidate (const juce::Rectangle<int>& area) override { areas.push_back (area); return false; }
    void releaseResources() override {}

    std::vector<juce::Rectangle<int>> areas;

private:
    explicit RepaintRecorder (juce::Component& c) : component (c) {}
    juce::Component& component;
};

//==============================================================================
/**
    Puts a component in a real top-level window (needs a display) and drives it
    with mouse and key events through the window's peer, as the platform would.
*/
class DesktopHost
{
public:
    explicit DesktopHost (juce::Component& c) : component (c)
    {
        component.setVisible (true);
        component.addToDesktop (0);
        component.setTopLeftPosition (50, 50);
    }

    ~DesktopHost()
    {
        component.removeFromDesktop();
        juce::ModifierKeys::currentModifiers = juce::ModifierKeys();
    }

    juce::ComponentPeer& peer() { return *component.getPeer(); }

    /** Takes every event the display server sent until now (the new window's
        exposure, its move) into the toolkit: waits until the server says it shows the
        window, an answer that comes after those events, and hands them on. A repaint
        asked for after this is painted together with what they asked for, so nothing
        asked for earlier is painted later. */
    void takeInDisplayEvents()
    {
        ASSERT_TRUE (testing_support::runMessageLoopUntil ([this] { return isMappedOnDisplay (peer()); }));
        dispatchQueuedWindowSystemEvents();
    }

    /** Keyboard modifiers (Ctrl, Shift, Alt) held for the events that follow, until
        changed; the platform records them before it delivers each event. */
    void holdKeys (juce::ModifierKeys keys) { heldKeys = keys.withoutMouseButtons(); }

    void move (juce::Point<float> p) { send (p, juce::ModifierKeys()); }

    void press (juce::Point<float> p, juce::ModifierKeys buttons) { send (p, buttons); }

    void release (juce::Point<float> p) { send (p, juce::ModifierKeys()); }

    /** Moves with buttons (and modifier keys) held: a drag step after press(). */
    void drag (juce::Point<float> p, juce::ModifierKeys held = juce::ModifierKeys::leftButtonModifier) { send (p, held); }

    /** Press at `from`, move in `steps` steps to `to` with the button held, release there. */
    void dragFromTo (juce::Point<float> from, juce::Point<float> to, int steps = 4,
                     juce::ModifierKeys buttons = juce::ModifierKeys::leftButtonModifier)
    {
        move (from);
        press (from, buttons);

        for (int i = 1; i <= steps; ++i)
            send (from + (to - from) * ((float) i / (float) steps), buttons);

        release (to);
    }

    /** A wheel turn at p (deltas as the platform reports them, 1.0 a large step). */
    void wheel (juce::Point<float> p, float deltaX, float deltaY)
    {
        move (p);
        juce::MouseWheelDetails details;
        details.deltaX = deltaX;
        details.deltaY = deltaY;
        details.isReversed = false;
        details.isSmooth = false;
        details.isInertial = false;
        time += 20;
        juce::ModifierKeys::currentModifiers = heldKeys;
        peer().handleMouseWheel (juce::MouseInputSource::InputSourceType::mouse, p, time, details);
    }

    /** A trackpad pinch at p by `scaleFactor` (X11 sends none: only tests make them). */
    void magnify (juce::Point<float> p, float scaleFactor)
    {
        move (p);
        time += 20;
        juce::ModifierKeys::currentModifiers = heldKeys;
        peer().handleMagnifyGesture (juce::MouseInputSource::InputSourceType::mouse, p, time, scaleFactor);
    }

    /** Files dragged from outside the program over p, as the platform's drag-and-drop
        reports them; true when a target under p is interested. */
    bool dragFilesOver (const juce::StringArray& files, juce::Point<float> p)
    {
        return peer().handleDragMove (dragInfo (files, p));
    }

    /** The external drag leaves the window. */
    bool dragFilesExit (const juce::StringArray& files)
    {
        return peer().handleDragExit (dragInfo (files, {}));
    }

    /** Files dropped at p after being dragged there from outside; true when a target took them. */
    bool dropFiles (const juce::StringArray& files, juce::Point<float> p)
    {
        peer().handleDragMove (dragInfo (files, p));
        return peer().handleDragDrop (dragInfo (files, p));
    }

    void click (juce::Point<float> p, juce::ModifierKeys buttons = juce::ModifierKeys::leftButtonModifier)
    {
        move (p);
        press (p, buttons);
        release (p);
    }

    bool key (const juce::KeyPress& k) { return peer().handleKeyPress (k); }

    /** Lets `ms` pass before the next event: two clicks farther apart than the
        double-click time are two single clicks. */
    void letTimePass (int ms) { time += ms; }

private:
    static juce::ComponentPeer::DragInfo dragInfo (const juce::StringArray& files, juce::Point<float> p)
    {
        juce::ComponentPeer::DragInfo info;
        info.files = files;
        info.position = p.roundToInt();
        return info;
    }

    void send (juce::Point<float> p, juce::ModifierKeys mods)
    {
        time += 20;
        mods = heldKeys.withFlags (mods.getRawFlags());
        juce::ModifierKeys::currentModifiers = mods;
        peer().handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, p, mods,
                                 juce::MouseInputSource::defaultPressure,
                                 juce::MouseInputSource::defaultOrientation, time);
    }

    juce::Component& component;
    juce::ModifierKeys heldKeys;
    juce::int64 time = juce::Time::currentTimeMillis();
};
} // namespace ui_test
