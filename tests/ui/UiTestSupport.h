#pragma once

#include "ui/IosLookAndFeel.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <gtest/gtest.h>

#include <functional>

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

    ~DesktopHost() { component.removeFromDesktop(); }

    juce::ComponentPeer& peer() { return *component.getPeer(); }

    void move (juce::Point<float> p) { send (p, juce::ModifierKeys()); }

    void press (juce::Point<float> p, juce::ModifierKeys buttons) { send (p, buttons); }

    void release (juce::Point<float> p) { send (p, juce::ModifierKeys()); }

    /** Moves with buttons (and modifier keys) held: a drag step after press(). */
    void drag (juce::Point<float> p, juce::ModifierKeys held = juce::ModifierKeys::leftButtonModifier) { send (p, held); }

    void click (juce::Point<float> p, juce::ModifierKeys buttons = juce::ModifierKeys::leftButtonModifier)
    {
        move (p);
        press (p, buttons);
        release (p);
    }

    bool key (const juce::KeyPress& k) { return peer().handleKeyPress (k); }

private:
    void send (juce::Point<float> p, juce::ModifierKeys mods)
    {
        time += 20;
        peer().handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, p, mods,
                                 juce::MouseInputSource::defaultPressure,
                                 juce::MouseInputSource::defaultOrientation, time);
    }

    juce::Component& component;
    juce::int64 time = juce::Time::currentTimeMillis();
};
} // namespace ui_test
