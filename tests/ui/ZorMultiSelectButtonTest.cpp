/*
 * Checks that ZorMultiSelectButton paints a rounded highlight while it is on and nothing while it
 * is off, and that it reacts to the mouse but not to the Return key.
 */
#include "UiTestSupport.h"

#include "ui/ZorMultiSelectButton.h"

using namespace ui_test;

namespace
{
class ZorMultiSelectButtonTest : public LookAndFeelTest {};
}

TEST_F (ZorMultiSelectButtonTest, HighlightShowsOnlyWhileOn)
{
    ZorMultiSelectButton button;
    button.setSize (200, 30);

    EXPECT_TRUE (isBlank (render (button)));

    button.setToggleState (true, juce::dontSendNotification);
    auto image = render (button);
    EXPECT_TRUE (colourNear (image.getPixelAt (5, 15), juce::Colour (0xff2d5bc1)));
    EXPECT_TRUE (colourNear (image.getPixelAt (195, 15), juce::Colour (0xff2d5bc1)));
    // The rounded corner leaves this pixel empty, although the fill reaches both sides at half
    // height.
    EXPECT_EQ (image.getPixelAt (0, 0).getAlpha(), 0);   // corner 5

    // Pressed and highlighted states add nothing.
    const auto pressed = draw (200, 30, [&] (juce::Graphics& g) { button.paintButton (g, true, true); });
    EXPECT_TRUE (sameImage (pressed, image));
}

TEST_F (ZorMultiSelectButtonTest, ReturnKeyDoesNotClickIt)
{
    ZorMultiSelectButton button;
    button.setSize (200, 30);
    button.setWantsKeyboardFocus (true);

    int clicks = 0;
    button.onClick = [&] { ++clicks; };

    DesktopHost host (button);
    button.grabKeyboardFocus();

    // A JUCE button with the focus clicks itself on Return by default, so this shows that the
    // class turns that off. The mouse click afterwards proves that onClick does work.
    host.key (juce::KeyPress (juce::KeyPress::returnKey));
    EXPECT_EQ (clicks, 0);

    host.click ({ 100.0f, 15.0f });
    EXPECT_EQ (clicks, 1);
}
