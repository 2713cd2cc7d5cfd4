/*
 * Checks a toggle button that takes its text and colour from a ValueTree node. The tests build a
 * node with setNode, hand it to a button, then read the button's public fields or sample pixels of
 * a rendered image. One test edits the node after construction and polls through the message loop
 * until the button has caught up. Clicks change only the toggle state, so the node must stay equal
 * to a copy taken beforehand.
 */
#include "UiTestSupport.h"

#include "model/Identifiers.h"
#include "support/TestSupport.h"
#include "ui/ValueTreeToggleButton.h"

using namespace ui_test;

namespace
{
class ValueTreeToggleButtonTest : public LookAndFeelTest
{
protected:
    // An empty argument leaves its property out altogether, so "" in a test means a node without
    // that property, not one holding an empty string.
    static juce::ValueTree setNode (const juce::String& name, const juce::String& colour)
    {
        juce::ValueTree node (IDs::masterSet);
        if (name.isNotEmpty())
            node.setProperty (IDs::name, name, nullptr);
        if (colour.isNotEmpty())
            node.setProperty (IDs::color, colour, nullptr);
        return node;
    }
};
} // namespace

TEST_F (ValueTreeToggleButtonTest, TextAndMarkerColoursFollowTheNodeColour)
{
    // onText and marker are decided separately: yellow is light enough for black text yet keeps a
    // white marker, and in this table only white switches the marker to grey.
    struct Case { const char* color; juce::uint32 parsed; juce::uint32 onText; juce::uint32 marker; };
    const Case cases[] = {
        { "",         0x00000000, 0xffffffff, 0xffffffff },   // no colour: transparent black
        { "ffffff00", 0xffffff00, 0xff000000, 0xffffffff },   // yellow
        { "ff0000ff", 0xff0000ff, 0xffffffff, 0xffffffff },   // dark blue
        { "ffffffff", 0xffffffff, 0xff000000, 0xffd3d3d3 },   // white: still light at half brightness
    };

    for (const auto& c : cases)
    {
        ValueTreeToggleButton button (setNode ("Set", c.color));
        EXPECT_EQ (button.colour.getARGB(), c.parsed) << c.color;
        EXPECT_EQ (button.findColour (juce::TextButton::textColourOnId).getARGB(), c.onText) << c.color;
        EXPECT_EQ (button.markerColour.getARGB(), c.marker) << c.color;
    }
}

TEST_F (ValueTreeToggleButtonTest, FollowsNameAndColourButNeverWritesTheNode)
{
    auto node = setNode ("Intro", "ff3296ff");
    ValueTreeToggleButton button (node);
    button.setSize (200, 30);
    EXPECT_EQ (button.getButtonText(), "Intro");
    EXPECT_TRUE (button.getClickingTogglesState());

    node.setProperty (IDs::name, "Verse", nullptr);
    node.setProperty (IDs::color, "ffffff00", nullptr);
    EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] {
        return button.getButtonText() == "Verse" && button.colour == juce::Colour (0xffffff00);
    }));

    // createCopy makes a separate tree. Assigning node to another ValueTree would share its data,
    // and the comparison after the click could then never fail.
    const auto before = node.createCopy();
    DesktopHost host (button);
    host.click ({ 100.0f, 15.0f });
    EXPECT_TRUE (button.getToggleState());
    EXPECT_TRUE (node.isEquivalentTo (before));
}

TEST_F (ValueTreeToggleButtonTest, BodyIsDimmedWhileOffAndTheMarkerShowsWhileOn)
{
    // This colour has full brightness, so a factor of 0.2 takes blue from 255 to about 51. That
    // gap leaves ample room for the 40-level margin in the outline check.
    const juce::Colour colour (0xff3296ff);
    // The empty name keeps text away from the sampled points. x 10 lies on the plain body, and x
    // 184 is where the marker appears once the button is on.
    ValueTreeToggleButton button (setNode ("", "ff3296ff"));
    button.setSize (200, 30);

    auto image = render (button);
    EXPECT_TRUE (colourNear (image.getPixelAt (10, 15), colour.withMultipliedBrightness (0.2f)));
    EXPECT_TRUE (colourNear (image.getPixelAt (184, 15), colour.withMultipliedBrightness (0.2f)));
    // The 1-px outline is stroked in the full colour over the dimmed body.
    EXPECT_GT (image.getPixelAt (100, 0).getBlue(), image.getPixelAt (100, 15).getBlue() + 40);

    button.setToggleState (true, juce::dontSendNotification);
    image = render (button);
    EXPECT_TRUE (colourNear (image.getPixelAt (10, 15), colour));
    EXPECT_TRUE (colourNear (image.getPixelAt (184, 15), button.markerColour));

    // Hover and press are passed straight to paintButton, so no mouse is needed. The button is
    // still on, so the 0.9 factor applies to the full colour, not the dimmed one.
    const auto pressed = draw (200, 30, [&] (juce::Graphics& g) { button.paintButton (g, true, true); });
    EXPECT_TRUE (colourNear (pressed.getPixelAt (10, 15), colour.withMultipliedBrightness (0.9f)));
}

TEST_F (ValueTreeToggleButtonTest, MarkerNeedsRoomBesideTheText)
{
    ValueTreeToggleButton button (setNode ("WWWWWWWWWWWWWWWWWWWW", "ff3296ff"));
    button.setSize (120, 30);
    button.setToggleState (true, juce::dontSendNotification);
    // Confirms the premise: the text takes at least 90 of the 120 pixels. With a narrower font the
    // marker might fit, and the image comparison would fail for another reason.
    EXPECT_GE (button.textWidth, button.getWidth() - 30);

    const auto withLongText = render (button);
    // Opaque red would show up in the second image if the marker were painted at all, so identical
    // images mean it was left out.
    button.markerColour = juce::Colour (0xffff0000);
    EXPECT_TRUE (sameImage (render (button), withLongText));
}
