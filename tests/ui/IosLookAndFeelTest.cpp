/*
 * Checks IosLookAndFeel by calling its drawing and measuring methods on the fixture's lookAndFeel
 * and testing the results. Most tests draw into a small image and sample pixels picked from the
 * expected geometry; alpha 0 there means that nothing was painted. Components such as buttons and
 * sliders mainly serve as inputs that carry colours, sizes and state to the draw call. The last
 * test instead lays out a whole file chooser, lets the message loop fill its list, and then
 * measures brightness differences in the rendered dialog.
 */
#include "UiTestSupport.h"

#include "support/TestSupport.h"
#include "ui/IosLookAndFeel.h"
#include "ui/LevelMeterArtwork.h"

using namespace ui_test;

namespace
{
class IosLookAndFeelTest : public LookAndFeelTest {};

// The same blue that the colour table expects for buttonOnColourId; highlighted menu items and the
// front tab are compared with it.
const juce::Colour accent (0xff2d5bc1);
const juce::Colour white (0xffffffff);
} // namespace

//==============================================================================
TEST_F (IosLookAndFeelTest, ColourTableAndMetrics)
{
    struct Entry { int id; juce::uint32 argb; };
    // Values are compared as exact ARGB, alpha included: 0xe6 is 230 of 255, so the menu
    // background is about 90 % opaque.
    const Entry entries[] = {
        { juce::PopupMenu::highlightedBackgroundColourId, 0xffdcdcdc },
        { juce::PopupMenu::highlightedTextColourId,       0xe6353535 },
        { juce::PopupMenu::backgroundColourId,            0xe6353535 },
        { juce::PopupMenu::textColourId,                  0xffdcdcdc },
        { juce::TextButton::buttonOnColourId,             0xff2d5bc1 },
        { juce::TextEditor::highlightColourId,            0xff555555 },
        { juce::TextEditor::highlightedTextColourId,      0xffffffff },
        { juce::TextEditor::textColourId,                 0xffffffff },
    };

    for (const auto& e : entries)
        EXPECT_EQ (lookAndFeel.findColour (e.id).getARGB(), e.argb) << std::hex << e.id;

    // Everything else keeps the framework's dark scheme.
    juce::LookAndFeel_V4 framework;
    EXPECT_EQ (lookAndFeel.findColour (juce::TextButton::buttonColourId),
               framework.findColour (juce::TextButton::buttonColourId));

    EXPECT_EQ (lookAndFeel.cornerRadius, 7);
    EXPECT_EQ (lookAndFeel.comboBoxCornerRadius, -1);
    EXPECT_EQ (lookAndFeel.textHeight, 14);
}

TEST_F (IosLookAndFeelTest, MeterArtworkIsSharedThroughTheImageCache)
{
    ASSERT_TRUE (lookAndFeel.meterImage.isValid());
    EXPECT_EQ (lookAndFeel.meterImage.getWidth(), 380);
    EXPECT_EQ (lookAndFeel.meterImage.getHeight(), 80);
    EXPECT_TRUE (lookAndFeel.meterImage.hasAlphaChannel());
    // JUCE's Image equality compares the underlying pixel data object, not the pixel values, so a
    // second decoded copy with identical content would fail here.
    EXPECT_EQ (LevelMeterArtwork::getImage(), lookAndFeel.meterImage);   // same pixel data

    const auto& art = lookAndFeel.meterImage;
    EXPECT_EQ (art.getPixelAt (0, 0).getAlpha(), 0);                     // rounded ends
    EXPECT_EQ (art.getPixelAt (379, 79).getAlpha(), 0);
    const auto left = art.getPixelAt (20, 40), right = art.getPixelAt (370, 40);
    EXPECT_GT (left.getGreen(), left.getRed());                          // green at the left
    EXPECT_GT (right.getRed(), right.getGreen());                        // red at the right
}

TEST_F (IosLookAndFeelTest, FixedMeasures)
{
    juce::TextButton button ("b");
    // The font height does not follow the button: it stays at 14 even for a button 10 px high.
    for (int height : { 10, 20, 40 })
        EXPECT_EQ (lookAndFeel.getTextButtonFont (button, height).getHeight(), 14.0f) << height;

    // An empty title gives the section no header at all, while a named one takes 50 px, the height
    // at which the header is drawn in the section header test.
    EXPECT_EQ (lookAndFeel.getPropertyPanelSectionHeaderHeight (""), 0);
    EXPECT_EQ (lookAndFeel.getPropertyPanelSectionHeaderHeight ("Track"), 50);

    juce::TabbedButtonBar bar (juce::TabbedButtonBar::TabsAtTop);
    bar.addTab ("A very long tab title indeed", juce::Colours::grey, -1);
    // The long title must not widen the tab: for a bar depth of 30 the best width stays 30.
    EXPECT_EQ (lookAndFeel.getTabButtonBestWidth (*bar.getTabButton (0), 30), 30);

    struct Case { const char* text; bool separator; int standard; int width; int height; };
    // Without text an item is twice as wide as it is high: 44 for 22 and 60 for 30. A separator
    // stays 50 wide, and a standard height of 30 makes it 3 high, a tenth, against 10 when no
    // standard height is given.
    const Case sizes[] = {
        { "", true, 0,  50, 10 },
        { "", true, 30, 50, 3 },
        { "", false, 0, 44, 22 },    // 17 px font x 1.3, no text
        { "", false, 30, 60, 30 },
    };
    for (const auto& c : sizes)
    {
        int w = 0, h = 0;
        lookAndFeel.getIdealPopupMenuItemSize (c.text, c.separator, c.standard, w, h);
        EXPECT_EQ (w, c.width) << c.separator << " " << c.standard;
        EXPECT_EQ (h, c.height) << c.separator << " " << c.standard;
    }

    // Text widths depend on the installed font, so they are compared with each other and with 44,
    // the width of an item without text, rather than with fixed numbers.
    int shortWidth = 0, longWidth = 0, h = 0;
    lookAndFeel.getIdealPopupMenuItemSize ("Save", false, 0, shortWidth, h);
    lookAndFeel.getIdealPopupMenuItemSize ("Save project as template", false, 0, longWidth, h);
    EXPECT_GT (shortWidth, 44);
    EXPECT_GT (longWidth, shortWidth);
}

TEST_F (IosLookAndFeelTest, SystemFontDrawsWithAnInstalledFamily)
{
    lookAndFeel.setDefaultSansSerifTypefaceName (IosLookAndFeel::systemFontName);

    // The font asks for the default sans serif, which now carries systemFontName; the typeface
    // that comes back must bear the name of a real family instead.
    const auto typeface = lookAndFeel.getTypefaceForFont (juce::Font (14.0f));
    ASSERT_NE (typeface, nullptr);
    EXPECT_EQ (typeface->getName(), IosLookAndFeel::systemFontTypefaceName);

    // A typeface with the right name could still produce no glyphs, so actual text has to leave
    // ink as well.
    const auto text = draw (100, 30, [] (juce::Graphics& g)
    {
        g.setColour (juce::Colours::white);
        g.setFont (juce::Font (14.0f));
        g.drawText ("Play", 0, 0, 100, 30, juce::Justification::centred, false);
    });
    EXPECT_FALSE (isBlank (text));

    // Clears the name set at the start, after the drawing that depends on it is done.
    lookAndFeel.setDefaultSansSerifTypefaceName ({});
}

//==============================================================================
TEST_F (IosLookAndFeelTest, ButtonBodyIsFlatAndRoundsOnlyFreeCorners)
{
    juce::TextButton button;
    button.setSize (100, 30);
    const juce::Colour body (0xff3c3c3c);

    // Captures the button by reference, so a later setConnectedEdges call shows in the next paint
    // without a new lambda.
    const auto paint = [&] (bool highlighted, bool down)
    {
        return draw (100, 30, [&] (juce::Graphics& g)
                     { lookAndFeel.drawButtonBackground (g, button, body, highlighted, down); });
    };

    const auto plain = paint (false, false);
    EXPECT_TRUE (colourNear (plain.getPixelAt (50, 15), body));
    EXPECT_TRUE (colourNear (plain.getPixelAt (50, 0), body));        // no inset, no outline
    EXPECT_EQ (plain.getPixelAt (0, 0).getAlpha(), 0);
    EXPECT_TRUE (sameImage (paint (true, true), plain));              // states do not change the body

    // Joining on the left squares both left corners, (0, 0) and (0, 29), so that neighbouring
    // buttons meet without a notch; the two right corners stay rounded.
    button.setConnectedEdges (juce::Button::ConnectedOnLeft);
    const auto joined = paint (false, false);
    EXPECT_TRUE (colourNear (joined.getPixelAt (0, 0), body));
    EXPECT_TRUE (colourNear (joined.getPixelAt (0, 29), body));
    EXPECT_EQ (joined.getPixelAt (99, 0).getAlpha(), 0);
    EXPECT_EQ (joined.getPixelAt (99, 29).getAlpha(), 0);

    // setConnectedEdges replaces the earlier flags, so the button is now joined at the top alone:
    // the top right corner fills in and the bottom right one stays round.
    button.setConnectedEdges (juce::Button::ConnectedOnTop);
    const auto topJoined = paint (false, false);
    EXPECT_TRUE (colourNear (topJoined.getPixelAt (99, 0), body));
    EXPECT_EQ (topJoined.getPixelAt (99, 29).getAlpha(), 0);
}

TEST_F (IosLookAndFeelTest, PopupMenuBackgroundLeavesTheTopAndCornersUnpainted)
{
    // Rows 0 and 1 stay clear across the menu. The point (0, 3) lies below that gap, so its
    // missing paint comes from the rounded corner.
    const auto image = draw (120, 100, [&] (juce::Graphics& g) { lookAndFeel.drawPopupMenuBackground (g, 120, 100); });
    EXPECT_EQ (image.getPixelAt (60, 0).getAlpha(), 0);
    EXPECT_EQ (image.getPixelAt (60, 1).getAlpha(), 0);
    EXPECT_EQ (image.getPixelAt (0, 3).getAlpha(), 0);
    EXPECT_TRUE (colourNear (image.getPixelAt (60, 50), juce::Colour (0xe6353535)));
}

TEST_F (IosLookAndFeelTest, PopupMenuItemHighlightTickAndSeparator)
{
    const juce::Rectangle<int> area (0, 0, 200, 24);
    // Text and shortcut are empty and there is no icon, so whatever ink appears comes from the
    // highlight, tick, arrow or separator under test.
    const auto item = [&] (bool separator, bool active, bool highlighted, bool ticked, bool subMenu)
    {
        return draw (200, 24, [&] (juce::Graphics& g)
                     { lookAndFeel.drawPopupMenuItem (g, area, separator, active, highlighted, ticked, subMenu,
                                                      {}, {}, nullptr, nullptr); });
    };

    const auto highlighted = item (false, true, true, false, false);
    EXPECT_TRUE (colourNear (highlighted.getPixelAt (100, 12), accent));
    EXPECT_TRUE (colourNear (highlighted.getPixelAt (4, 12), accent));
    EXPECT_EQ (highlighted.getPixelAt (2, 12).getAlpha(), 0);          // inset by 3

    EXPECT_TRUE (isBlank (item (false, false, true, false, false)));   // inactive: no highlight

    const auto ticked = item (false, true, false, true, false);
    EXPECT_TRUE (colourNear (ticked.getPixelAt (184, 12), white));

    const auto subMenu = item (false, true, false, false, true);
    // In a 200 px row the tip sits at x = 190: 185 falls inside the arrow and 193 lies beyond it.
    EXPECT_TRUE (colourNear (subMenu.getPixelAt (185, 12), white));     // arrow, tip at right - 10
    EXPECT_EQ (subMenu.getPixelAt (193, 12).getAlpha(), 0);

    // The other flags are set too, to show that a separator overrides them. A highlight inset by 3
    // would cover x = 5, which must stay clear below. The expected alpha sum 0x4c is 76, about 30
    // % of 255, and the tolerance of 3 allows for rounding in the two rows.
    const auto separator = item (true, true, true, true, true);
    // A 1-px line centred on y = 12 shares its alpha between rows 11 and 12.
    EXPECT_NEAR (separator.getPixelAt (100, 11).getAlpha() + separator.getPixelAt (100, 12).getAlpha(), 0x4c, 3);
    EXPECT_EQ (separator.getPixelAt (100, 5).getAlpha(), 0);
    EXPECT_EQ (separator.getPixelAt (5, 12).getAlpha(), 0);
}

TEST_F (IosLookAndFeelTest, AnItemThatCannotActIsDimmedWithItsTickAndArrow)
{
    // The brightest ink of an item's text, tick (around x 184) and arrow (around x 186).
    const auto brightest = [&] (bool active, bool ticked, bool subMenu, int fromX, int toX)
    {
        const auto image = draw (200, 24, [&] (juce::Graphics& g)
        {
            // A ticked or submenu item gets no text, so the sampled columns hold just the tick or
            // arrow; otherwise "HHHH" supplies the ink.
            lookAndFeel.drawPopupMenuItem (g, { 0, 0, 200, 24 }, false, active, false, ticked, subMenu,
                                           ticked || subMenu ? juce::String() : juce::String ("HHHH"), {}, nullptr, nullptr);
        });

        int alpha = 0;
        for (int y = 0; y < 24; ++y)
            for (int x = fromX; x < toX; ++x)
                alpha = juce::jmax (alpha, (int) image.getPixelAt (x, y).getAlpha());
        return alpha;
    };

    // Active ink reaching 255 proves that some pixel is fully covered. The inactive peak can then
    // be compared with 255 times inactiveMenuItemAlpha, without antialiased edges lowering it.
    EXPECT_EQ (brightest (true, false, false, 0, 100), 255);
    EXPECT_NEAR (brightest (false, false, false, 0, 100), 255 * IosLookAndFeel::inactiveMenuItemAlpha, 2);
    EXPECT_EQ (brightest (true, true, false, 176, 192), 255);
    EXPECT_NEAR (brightest (false, true, false, 176, 192), 255 * IosLookAndFeel::inactiveMenuItemAlpha, 2);
    EXPECT_NEAR (brightest (false, false, true, 180, 192), 255 * IosLookAndFeel::inactiveMenuItemAlpha, 2);
}

TEST_F (IosLookAndFeelTest, PopupMenuItemTextIsDrawnAtMostFourteenPixelsHigh)
{
    // Rows covered by a capital letter: its cap height follows the font height.
    const auto inkRows = [] (const juce::Image& image)
    {
        // The break leaves the inner loop at the first strong pixel, so a row counts once however
        // wide the letter is. The threshold of 0x80 skips rows that are half covered or less.
        int rows = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (image.getPixelAt (x, y).getAlpha() > 0x80) { ++rows; break; }
        return rows;
    };

    const auto letterAt = [] (float height)
    {
        return draw (100, 40, [height] (juce::Graphics& g)
        {
            g.setColour (juce::Colours::white);
            g.setFont (juce::Font (height));
            g.drawText ("H", 10, 0, 90, 40, juce::Justification::centredLeft, false);
        });
    };

    // The limit can show itself only if the menu font is taller than 14 px; with a smaller font
    // the comparisons below would prove nothing.
    ASSERT_GT (lookAndFeel.getPopupMenuFont().getHeight(), 14.0f);
    const auto item = draw (100, 40, [&] (juce::Graphics& g)
    {
        lookAndFeel.drawPopupMenuItem (g, { 0, 0, 100, 40 }, false, true, false, false, false,
                                       "H", {}, nullptr, nullptr);
    });

    // The item's letter must cover as many rows as a reference letter at 14 px, and fewer than one
    // at the full menu font height. Comparing drawn letters avoids assuming the cap height of the
    // installed font.
    EXPECT_EQ (inkRows (item), inkRows (letterAt (14.0f)));
    EXPECT_LT (inkRows (item), inkRows (letterAt (lookAndFeel.getPopupMenuFont().getHeight())));
}

TEST_F (IosLookAndFeelTest, ComboBoxDrawsADotAndABackgroundOnlyWhenTheyApply)
{
    juce::ComboBox box;
    box.setLookAndFeel (&lookAndFeel);
    box.setSize (200, 24);
    const juce::Point<int> dot (184, 12), inside (100, 12);

    const auto paint = [&]
    {
        // The button rectangle is passed as zeros, yet the dot is expected at x = 184, so its
        // place has to follow from the 200 px width, 16 px from the right edge.
        return draw (200, 24, [&] (juce::Graphics& g)
                     { lookAndFeel.drawComboBox (g, 200, 24, false, 0, 0, 0, 0, box); });
    };

    EXPECT_TRUE (isBlank (paint()));                                   // no items, no colour

    // The steps from here build on one box: a selected item brings the dot, then a background
    // colour brings the fill, then a long text removes the dot. Changing their order changes what
    // the later checks see.
    box.addItem ("A", 1);
    box.setSelectedId (1, juce::dontSendNotification);
    auto image = paint();
    EXPECT_TRUE (colourNear (image.getPixelAt (dot.x, dot.y), juce::Colours::white.withAlpha ((juce::uint8) 0x80)));
    // With no background colour set on the box, the area beside the dot stays unpainted.
    EXPECT_EQ (image.getPixelAt (inside.x, inside.y).getAlpha(), 0);

    box.setColour (juce::ComboBox::backgroundColourId, juce::Colour (0xff101010));
    image = paint();
    EXPECT_TRUE (colourNear (image.getPixelAt (inside.x, inside.y), juce::Colour (0xff101010)));
    EXPECT_EQ (image.getPixelAt (0, 0).getAlpha(), 0);

    // Forty wide letters overrun the 200 px box, so the dot gives way and its position shows the
    // plain background.
    box.addItem (juce::String::repeatedString ("W", 40), 2);
    box.setSelectedId (2, juce::dontSendNotification);
    image = paint();
    EXPECT_TRUE (colourNear (image.getPixelAt (dot.x, dot.y), juce::Colour (0xff101010)));   // text too wide

    juce::Label label;
    lookAndFeel.positionComboBoxText (box, label);
    // The label takes the full width, including the place of the dot, and starts one pixel down:
    // height 24 - 1 = 23.
    EXPECT_EQ (label.getBounds(), juce::Rectangle<int> (0, 1, 200, 23));
    EXPECT_EQ (label.getFont().getHeight(), 14.0f);

    // The box points at the fixture's look and feel, so the link is dropped while both still
    // exist.
    box.setLookAndFeel (nullptr);
}

TEST_F (IosLookAndFeelTest, LabelFillsItsBackgroundAndDrawsAOneLineOutline)
{
    juce::Label label;
    label.setSize (100, 20);
    label.setColour (juce::Label::backgroundColourId, juce::Colour (0xff101010));
    label.setColour (juce::Label::outlineColourId, juce::Colour (0xffff0000));

    // Samples the centre for the fill, then the top and left edges for the outline, which is
    // opaque while the label is enabled.
    auto image = render (label);
    EXPECT_TRUE (colourNear (image.getPixelAt (50, 10), juce::Colour (0xff101010)));
    EXPECT_TRUE (colourNear (image.getPixelAt (50, 0), juce::Colour (0xffff0000)));
    EXPECT_TRUE (colourNear (image.getPixelAt (0, 10), juce::Colour (0xffff0000)));

    // Disabling halves the outline's alpha to 0x80, letting the background through: red becomes
    // about 16 + (255 - 16) x 128 / 255 = 136, and green and blue about 8. Blending rounds, hence
    // the explicit tolerance of 3.
    label.setEnabled (false);
    image = render (label);
    EXPECT_TRUE (colourNear (image.getPixelAt (0, 10),
                             juce::Colour (0xff101010).overlaidWith (juce::Colour (0x80ff0000)), 3));
}

TEST_F (IosLookAndFeelTest, LinearSliderTracksAreAsThickAsTheComponentIsHigh)
{
    juce::Slider slider (juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
    slider.setColour (juce::Slider::thumbColourId, juce::Colour (0xff00ff00));
    slider.setSize (200, 20);

    // The track runs from x = 10 to 190 with the value at 100, so x = 50 is on the value side and
    // x = 150 on the remainder. Sampling row 1 shows that the track reaches almost to the top of
    // the 20 px component.
    auto image = draw (200, 20, [&] (juce::Graphics& g)
                       { lookAndFeel.drawLinearSlider (g, 10, 0, 180, 20, 100.0f, 10.0f, 190.0f,
                                                       juce::Slider::LinearHorizontal, slider); });
    EXPECT_TRUE (colourNear (image.getPixelAt (50, 1), juce::Colour (0xff202020)));     // value side
    EXPECT_TRUE (colourNear (image.getPixelAt (150, 1), juce::Colour (0xff121212)));    // remaining track
    EXPECT_TRUE (colourNear (image.getPixelAt (100, 10), juce::Colour (0xff00ff00)));   // thumb

    // Vertical: stroke width is the component height (20), so the track spans x 0..20 of a 20 px column.
    juce::Slider vertical (juce::Slider::LinearVertical, juce::Slider::NoTextBox);
    vertical.setSize (40, 20);
    image = draw (40, 200, [&] (juce::Graphics& g)
                  { lookAndFeel.drawLinearSlider (g, 0, 10, 40, 180, 150.0f, 190.0f, 10.0f,
                                                  juce::Slider::LinearVertical, vertical); });
    // The column is 40 px wide with its centre at x = 20, so a 20 px stroke covers x 10 to 30: 12
    // is painted and 5 is clear. The value side lies below the position at y = 150, which puts y =
    // 170 on it and y = 50 on the remainder.
    EXPECT_TRUE (colourNear (image.getPixelAt (20, 50), juce::Colour (0xff121212)));
    EXPECT_TRUE (colourNear (image.getPixelAt (12, 50), juce::Colour (0xff121212)));
    EXPECT_EQ (image.getPixelAt (5, 50).getAlpha(), 0);
    EXPECT_TRUE (colourNear (image.getPixelAt (12, 170), juce::Colour (0xff202020)));
}

TEST_F (IosLookAndFeelTest, TooltipAndResizerBar)
{
    // The text is empty, so the centre pixel shows the translucent body and not a glyph.
    auto image = draw (100, 30, [&] (juce::Graphics& g) { lookAndFeel.drawTooltip (g, {}, 100, 30); });
    EXPECT_TRUE (colourNear (image.getPixelAt (50, 15), juce::Colour (0xcc1e1e1e)));
    EXPECT_EQ (image.getPixelAt (0, 0).getAlpha(), 0);
    EXPECT_GT (image.getPixelAt (50, 0).getRed(), 0x60);                    // grey outline

    // Runs the four combinations of hover and drag; the bar must be invisible exactly when neither
    // applies.
    for (bool over : { false, true })
        for (bool dragging : { false, true })
        {
            image = draw (10, 50, [&] (juce::Graphics& g)
                          { lookAndFeel.drawStretchableLayoutResizerBar (g, 10, 50, true, over, dragging); });
            if (over || dragging)
                EXPECT_TRUE (colourNear (image.getPixelAt (5, 25), juce::Colour (0xff323232)));
            else
                EXPECT_TRUE (isBlank (image));
        }
}

TEST_F (IosLookAndFeelTest, FrontTabIsBlueWithADotWhenItsTextLeavesRoom)
{
    juce::TabbedButtonBar bar (juce::TabbedButtonBar::TabsAtTop);
    // A blank title keeps the text out of the sampled pixels.
    bar.addTab (" ", juce::Colours::grey, -1);
    bar.addTab (" ", juce::Colours::grey, -1);
    // Makes the first tab the front one; false suppresses the change message, which nothing here
    // listens for.
    bar.setCurrentTabIndex (0, false);

    auto& front = *bar.getTabButton (0);
    auto& back = *bar.getTabButton (1);
    front.setSize (120, 30);
    back.setSize (120, 30);

    const auto paint = [&] (juce::TabBarButton& tab)
    {
        // Hover and press are passed as true for both tabs, so the back tab's plain grey also
        // shows that these states do not give it the accent or the dot.
        return draw (120, 30, [&] (juce::Graphics& g) { lookAndFeel.drawTabButton (tab, g, true, true); });
    };

    // Both tabs have the same size, so the front tab's area also supplies the sample points for
    // the back one. The dot is sampled 16 px in from the right edge.
    const auto area = front.getActiveArea();
    const auto frontImage = paint (front);
    EXPECT_TRUE (colourNear (frontImage.getPixelAt (area.getCentreX(), area.getCentreY()), accent));
    EXPECT_TRUE (colourNear (frontImage.getPixelAt (area.getRight() - 16, area.getCentreY()), white));

    const auto backImage = paint (back);
    EXPECT_TRUE (colourNear (backImage.getPixelAt (area.getCentreX(), area.getCentreY()), juce::Colour (0xff323232)));
    EXPECT_TRUE (colourNear (backImage.getPixelAt (area.getRight() - 16, area.getCentreY()), juce::Colour (0xff323232)));
}

TEST_F (IosLookAndFeelTest, TableHeaderHasOnlyColumnDividers)
{
    juce::TableHeaderComponent header;
    header.addColumn ("A", 1, 50);
    header.addColumn ("B", 2, 70);
    header.setSize (200, 20);
    header.setColour (juce::TableHeaderComponent::backgroundColourId, juce::Colour (0xff101010));
    header.setColour (juce::TableHeaderComponent::outlineColourId, juce::Colour (0xffff0000));

    const auto image = draw (200, 20, [&] (juce::Graphics& g) { lookAndFeel.drawTableHeaderBackground (g, header); });
    // Dividers sit on the last pixel of a column: 50 - 1 = 49 for the first and 50 + 70 - 1 = 119
    // for the second.
    EXPECT_TRUE (colourNear (image.getPixelAt (49, 0), juce::Colour (0xffff0000)));
    EXPECT_TRUE (colourNear (image.getPixelAt (119, 19), juce::Colour (0xffff0000)));
    EXPECT_TRUE (colourNear (image.getPixelAt (60, 19), juce::Colour (0xff101010)));   // no bottom line
    // Beyond the last column, which ends at x = 120, the header is still filled with its
    // background.
    EXPECT_TRUE (colourNear (image.getPixelAt (150, 10), juce::Colour (0xff101010)));

    // The column name is empty, so the arrow is the sole ink. For a height of 20 it occupies the
    // last 10 px, x 70 to 79, which includes 71 and excludes 30.
    const auto sorted = draw (80, 20, [&] (juce::Graphics& g)
                              { lookAndFeel.drawTableHeaderColumn (g, header, {}, 1, 80, 20, false, false,
                                                                   juce::TableHeaderComponent::sortedForwards); });
    EXPECT_GT (sorted.getPixelAt (71, 11).getAlpha(), 0x40);   // arrow in the right-most h/2 px
    EXPECT_EQ (sorted.getPixelAt (30, 10).getAlpha(), 0);
}

TEST_F (IosLookAndFeelTest, SectionHeaderJoinsItsBodyOnlyWhenOpen)
{
    const juce::Colour header (0xff0a0a0a);

    const auto paint = [&] (bool open)
    {
        return draw (300, 50, [&] (juce::Graphics& g) { lookAndFeel.drawPropertyPanelSectionHeader (g, {}, open, 300, 50); });
    };

    const auto closed = paint (false), open = paint (true);
    EXPECT_EQ (closed.getPixelAt (0, 0).getAlpha(), 0);
    EXPECT_EQ (open.getPixelAt (0, 0).getAlpha(), 0);
    // The bottom corners tell the states apart: rounded when closed, square when open so that the
    // header runs into the body below it. The top corners are rounded in both.
    EXPECT_EQ (closed.getPixelAt (0, 49).getAlpha(), 0);
    EXPECT_TRUE (colourNear (open.getPixelAt (0, 49), header));
    EXPECT_TRUE (colourNear (closed.getPixelAt (150, 25), header));

    // Chevrons of 1-px diagonals meeting at (w - 20, 25) closed and (w - 20, 28) open.
    EXPECT_GT (closed.getPixelAt (276, 21).getRed(), 0x30);
    // Pixel centres explain the rows. With w = 300 the closed tip is at (280, 25); column 276 has
    // its centre 3.5 px left of it, so the arms pass y = 21.5 and 28.5, in rows 21 and 28.
    EXPECT_GT (closed.getPixelAt (276, 28).getRed(), 0x30);
    // The open tip is at (280, 28) with both arms rising: column 276 is reached at y = 24.5, in
    // row 24, and column 284, 4.5 px to the right, at y = 23.5, in row 23.
    EXPECT_GT (open.getPixelAt (276, 24).getRed(), 0x30);
    EXPECT_GT (open.getPixelAt (284, 23).getRed(), 0x30);
    EXPECT_TRUE (colourNear (open.getPixelAt (280, 15), header));
}

TEST_F (IosLookAndFeelTest, TextEditorsAndFramesDrawNothing)
{
    juce::TextEditor editor;
    editor.setSize (100, 20);
    EXPECT_TRUE (isBlank (draw (100, 20, [&] (juce::Graphics& g)
    {
        // The three calls share one image, so a single blank check covers them. The frame gets a 4
        // px border to give it room in which it could have drawn.
        lookAndFeel.fillTextEditorBackground (g, 100, 20, editor);
        lookAndFeel.drawTextEditorOutline (g, 100, 20, editor);
        lookAndFeel.drawResizableFrame (g, 100, 20, juce::BorderSize<int> (4));
    })));
}

//==============================================================================
namespace
{
// Returns the first direct child of the given type or of a class derived from it, without
// searching deeper, and nullptr if there is none. The parent keeps ownership.
template <typename ChildType>
ChildType* childOfType (juce::Component& parent)
{
    for (auto* child : parent.getChildren())
        if (auto* found = dynamic_cast<ChildType*> (child))
            return found;
    return nullptr;
}

// Taking the absolute value makes the order of the colours irrelevant, so light on dark and dark
// on light count alike.
float brightnessGap (juce::Colour a, juce::Colour b)
{
    return std::abs (a.getPerceivedBrightness() - b.getPerceivedBrightness());
}

/** The largest brightness gap between `background` and any pixel of `area`. */
float strongestContrast (const juce::Image& image, juce::Rectangle<int> area, juce::Colour background)
{
    // An empty area yields 0, which fails the legibility checks instead of passing them unnoticed.
    float strongest = 0.0f;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            strongest = juce::jmax (strongest, brightnessGap (image.getPixelAt (x, y), background));
    return strongest;
}
} // namespace

// The toolkit's own chooser, which juce::FileChooser shows where the desktop has none,
// built as juce::FileChooser builds it.
TEST_F (IosLookAndFeelTest, FileChooserFieldsAndColumnsAreLegible)
{
    // As the main window sets it at start-up.
    lookAndFeel.setColour (juce::AlertWindow::backgroundColourId, juce::Colour (0xff1e1e1e));

    // The folder holds a single file, so the list is complete once it has exactly one row.
    const auto folder = testing_support::freshFolder ("chooser");
    ASSERT_TRUE (folder.getChildFile ("Show.qpf").replaceWithText ("a few bytes of a project"));

    // The browser keeps a pointer to the filter and the dialog refers to the browser. Declaring
    // them in this order destroys the dialog first and the filter last.
    juce::WildcardFileFilter filter ("*", "*", {});
    juce::FileBrowserComponent browser (juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles,
                                        folder, &filter, nullptr);
    juce::FileChooserDialogBox dialog ("Save as", {}, browser, false, browser.findColour (juce::AlertWindow::backgroundColourId));
    dialog.setSize (600, 500);

    auto* list = childOfType<juce::ListBox> (browser);
    auto* field = childOfType<juce::TextEditor> (browser);
    auto* pathBox = childOfType<juce::ComboBox> (browser);
    // Stops the test on a missing child, because the pointers are dereferenced from here on.
    ASSERT_TRUE (list != nullptr && field != nullptr && pathBox != nullptr);
    // The folder is scanned in the background, so the message loop has to run until the row
    // arrives; rendering earlier would capture an empty list.
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return list->getModel()->getNumRows() == 1; }));
    // Gives pending updates a further 50 ms to reach the components before the picture is taken.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);

    const auto image = render (dialog);
    // The image covers the whole dialog, so a point given in a child's coordinates is converted
    // first. A negative y is allowed and reads the dialog just above the child, as the checks with
    // -4 and -3 do.
    const auto at = [&] (juce::Component& c, int x, int y) { return image.getPixelAt (dialog.getLocalPoint (&c, juce::Point<int> (x, y)).x,
                                                                                      dialog.getLocalPoint (&c, juce::Point<int> (x, y)).y); };
    const auto areaOf = [&] (juce::Component& c, juce::Rectangle<int> area) { return dialog.getLocalArea (&c, area); };

    // The file-name field: a box whose outline stands out from the dialog and from its inside.
    const auto outline = at (*field, field->getWidth() / 2, 0);
    EXPECT_GT (brightnessGap (outline, at (*field, field->getWidth() / 2, -4)), 0.25f) << "outline against the dialog";
    EXPECT_GT (brightnessGap (outline, at (*field, field->getWidth() / 2, field->getHeight() / 2)), 0.25f) << "outline against the field";

    // The folder box stands out from the dialog.
    EXPECT_GT (brightnessGap (at (*pathBox, pathBox->getWidth() - 12, pathBox->getHeight() - 3),
                              at (*pathBox, pathBox->getWidth() - 12, -3)), 0.08f);

    // The list: one of the theme's greys, with the name and the size and date columns legible on it.
    const auto listBackground = at (*list, list->getWidth() - 4, list->getHeight() - 4);
    // Red and green may each differ from blue by at most 4, which accepts neutral greys of any
    // brightness and rejects a tinted background.
    EXPECT_LE (std::abs (listBackground.getRed() - listBackground.getBlue()), 4) << listBackground.toDisplayString (false);
    EXPECT_LE (std::abs (listBackground.getGreen() - listBackground.getBlue()), 4) << listBackground.toDisplayString (false);

    const auto row = list->getRowPosition (0, true);
    ASSERT_GT (row.getWidth(), 450) << "wide enough for the size and date columns";
    // Starts 32 px into the row to leave out the icon, and takes 40 px of the name.
    const auto nameArea = areaOf (*list, row.withX (row.getX() + 32).withWidth (40));
    // withX moves the rectangle at full width, and withRight then trims it. For a row at x = 0 and
    // 500 wide it starts at 350 and ends at 492.
    const auto detailArea = areaOf (*list, row.withX (row.getX() + row.getWidth() * 7 / 10).withRight (row.getRight() - 8));
    // The strongest pixel is what counts, since most of the area is background between the
    // letters. The size and date may be fainter than the name, hence 0.35 against 0.5.
    EXPECT_GT (strongestContrast (image, nameArea, listBackground), 0.5f) << "file name";
    EXPECT_GT (strongestContrast (image, detailArea, listBackground), 0.35f) << "size and date";
}
