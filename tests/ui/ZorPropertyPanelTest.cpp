/*
 * Checks how a property panel stacks, finds, toggles, scrolls and paints its sections, by reading
 * its child components and its rendered pixels. The fixture starts with an empty 400 by 600 panel,
 * the tests fill it through addSection, and section() then reaches into the panel's holder for the
 * resulting bounds. Mouse tests place the panel in a DesktopHost and turn section points into
 * panel points with inSection. Expected positions are sums on top of titleHeight() rather than
 * fixed pixels.
 */
#include "PropertyRowTestSupport.h"

using namespace ui_test;

namespace
{
class ZorPropertyPanelTest : public LookAndFeelTest
{
protected:
    ZorPropertyPanelTest() { panel.setSize (400, 600); }

    zor::ZorPropertyPanel::SectionComponent& section (int index)
    {
        // The pointer is used without a check, so the index must name an existing section; absent
        // indices are tested through isSectionOpen and setSectionOpen.
        return *panel.propertyHolderComponent->sections[index];
    }

    int titleHeight() { return lookAndFeel.getPropertyPanelSectionHeaderHeight ("Title"); }

    /** A point in the window for a point of a section. */
    juce::Point<float> inSection (int index, float x, float y)
    {
        return panel.getLocalPoint (&section (index), juce::Point<float> (x, y));
    }

    zor::ZorPropertyPanel panel;
};
} // namespace

TEST_F (ZorPropertyPanelTest, SectionsStackWithTheirRowsAndTenPixelGaps)
{
    const auto t = titleHeight();
    ASSERT_GT (t, 0);

    // The panel owns the rows passed to addSection and deletes them, so these pointers may be read
    // only while their section exists.
    auto* first = new PlainRow (35);
    auto* second = new PlainRow (45);
    panel.addSection ("Open", { first, second });
    panel.addSection ("Closed", { new PlainRow (30) }, false);
    panel.addSection ("Empty", {});
    panel.addSection ("Padded", { new PlainRow (20), new PlainRow (20), new PlainRow (20) }, true, -1, 4);

    const auto width = panel.viewport.getMaximumVisibleWidth();
    // An open section is header, rows and 10 px below them: t + 35 + 45 + 10 = t + 90. Another 10
    // px separates sections, so the next starts at t + 100. A closed one is just t high, while an
    // open one without rows keeps its bottom 10 px.
    EXPECT_EQ (section (0).getBounds(), juce::Rectangle<int> (0, 0, width, t + 90));
    EXPECT_EQ (section (1).getBounds(), juce::Rectangle<int> (0, t + 100, width, t));
    EXPECT_EQ (section (2).getBounds(), juce::Rectangle<int> (0, 2 * t + 110, width, t + 10));
    // The last argument puts 4 px between rows but not after the last: 3 * 20 + 2 * 4 = 68, plus
    // the bottom 10. The gap also follows the last section, so the holder ends 10 px lower.
    EXPECT_EQ (section (3).getBounds(), juce::Rectangle<int> (0, 3 * t + 130, width, t + 60 + 8 + 10));
    EXPECT_EQ (panel.propertyHolderComponent->getHeight(), section (3).getBottom() + 10);

    // Rows sit 1 px in from the sides, one below the other after the header.
    EXPECT_EQ (first->getBounds(), juce::Rectangle<int> (1, t, width - 2, 35));
    EXPECT_EQ (second->getBounds(), juce::Rectangle<int> (1, t + 35, width - 2, 45));
    EXPECT_EQ (section (3).propertyComps[2]->getY(), t + 48);
    EXPECT_EQ (first->refreshes, 1);
    EXPECT_FALSE (section (1).propertyComps[0]->isVisible());
}

TEST_F (ZorPropertyPanelTest, SectionsAreFoundByIndexAndNamesSkipUntitledOnes)
{
    panel.addSection ("A", {});
    panel.addSection ("", {});
    panel.addSection ("C", {}, false);
    // Inserting at 1 moves the untitled section to 2 and C to 3, and D lands at 4. Section indices
    // count the untitled one although the name list leaves it out, so positions in the two differ.
    panel.addSection ("B", {}, true, 1);   // inserted before the untitled one
    panel.addSection ("D", {}, true, 99);  // out of range: appended

    EXPECT_EQ (panel.getSectionNames(), juce::StringArray ({ "A", "B", "C", "D" }));
    EXPECT_EQ (section (2).titleHeight, 0);
    EXPECT_TRUE (panel.isSectionOpen (1));
    EXPECT_FALSE (panel.isSectionOpen (3));
    EXPECT_FALSE (panel.isSectionOpen (5));
    EXPECT_FALSE (panel.isSectionOpen (-1));

    panel.setSectionOpen (5, true);   // nothing there: nothing happens
    panel.setSectionOpen (3, true);
    EXPECT_TRUE (panel.isSectionOpen (3));
    EXPECT_EQ (section (3).getHeight(), titleHeight() + 10);
}

TEST_F (ZorPropertyPanelTest, ClearDeletesEveryRowAndTheEmptyMessageShows)
{
    auto* plain = new PlainRow (35);
    // A SafePointer turns null when its component is deleted, so the row's end can be seen without
    // touching freed memory.
    juce::Component::SafePointer<juce::Component> row (plain);
    panel.addSection ("Item", { plain });
    panel.clear();
    EXPECT_EQ (row.getComponent(), nullptr);
    EXPECT_EQ (panel.getNumSections(), 0);
    EXPECT_EQ (panel.propertyHolderComponent->getHeight(), 0);

    // The message is drawn in the top 30 px, and nothing at all when it is empty.
    panel.setSize (400, 100);
    const auto withMessage = render (panel);
    EXPECT_FALSE (isBlank (withMessage.getClippedImage ({ 0, 0, 400, 30 })));
    EXPECT_TRUE (isBlank (withMessage.getClippedImage ({ 0, 30, 400, 70 })));

    panel.messageWhenEmpty = {};
    EXPECT_TRUE (isBlank (render (panel)));

    panel.messageWhenEmpty = "(nothing selected)";
    panel.addSection ("Item", { new PlainRow (35) });
    panel.setSize (400, 200);
    // The section is t + 35 + 10 high and the gap below it runs to t + 55. The sampled strip, t +
    // 46 to t + 54, stays inside that gap.
    EXPECT_TRUE (isBlank (render (panel).getClippedImage ({ 0, titleHeight() + 46, 400, 8 })))
        << "no message behind the gap below a section";
}

TEST_F (ZorPropertyPanelTest, OnlyTheHeadersRightEndTogglesOnASingleClick)
{
    panel.addSection ("Item", { new PlainRow (35) });
    panel.addSection ("Next", { new PlainRow (35) });
    DesktopHost host (panel);

    const auto w = (float) section (0).getWidth();
    const auto t = (float) titleHeight();

    struct Case { float downX, downY, upX, upY; bool toggles; const char* what; };
    // The zone starts at w - 39 and ends with the header's last pixel row, t - 1. Both the press
    // and the release have to lie inside it.
    const Case cases[] = {
        { w - 20, 10,    w - 20, 10,    true,  "press and release in the chevron zone" },
        { w - 39, t - 1, w - 39, t - 1, true,  "the zone's left and bottom edges" },
        { w - 40, 10,    w - 40, 10,    false, "just left of the zone" },
        { 30,     10,    30,     10,    false, "left part of the header" },
        { w - 20, 10,    w - 60, 10,    false, "pressed inside, released outside" },
        { w - 60, 10,    w - 20, 10,    false, "pressed outside, released inside" },
        { w - 20, 10,    w - 20, t + 5, false, "released below the header" },
    };

    for (const auto& c : cases)
    {
        // State carries over between cases: the first two close and reopen the section, so a
        // toggle is judged against the state just before the press.
        const auto wasOpen = panel.isSectionOpen (0);
        const auto down = inSection (0, c.downX, c.downY);
        host.move (down);
        host.press (down, juce::ModifierKeys::leftButtonModifier);
        host.drag (inSection (0, c.upX, c.upY));
        host.release (inSection (0, c.upX, c.upY));
        EXPECT_EQ (panel.isSectionOpen (0) != wasOpen, c.toggles) << c.what;
    }
}

TEST_F (ZorPropertyPanelTest, ADoubleClickTogglesAnywhereAcrossTheHeader)
{
    panel.addSection ("Item", { new PlainRow (35) });
    panel.addSection ("Next", { new PlainRow (35) });
    DesktopHost host (panel);
    const auto t = titleHeight();

    const auto left = inSection (0, 30.0f, 10.0f);
    host.click (left);
    host.click (left);
    EXPECT_FALSE (panel.isSectionOpen (0));
    EXPECT_EQ (section (0).getHeight(), t);
    EXPECT_EQ (section (1).getY(), t + 10) << "the next section moves up";
    EXPECT_FALSE (section (0).propertyComps[0]->isVisible());

    // Clicks 8 px or more apart never count as one multiple click.
    const auto leftAgain = inSection (0, 60.0f, 10.0f);
    host.click (leftAgain);
    host.click (leftAgain);
    EXPECT_TRUE (panel.isSectionOpen (0));
    EXPECT_EQ (section (1).getY(), t + 55);
    EXPECT_TRUE (section (0).propertyComps[0]->isVisible());

    // A double click in the chevron zone: the first click toggles, the double click toggles back.
    const auto right = inSection (0, (float) section (0).getWidth() - 20.0f, 10.0f);
    host.click (right);
    host.click (right);
    EXPECT_TRUE (panel.isSectionOpen (0));

    // Below the header (the gap under the rows) a double click does nothing.
    const auto below = inSection (0, 30.0f, (float) t + 40.0f);
    host.click (below);
    host.click (below);
    EXPECT_TRUE (panel.isSectionOpen (0));
}

TEST_F (ZorPropertyPanelTest, RowsKeepTheirWidthWhenTheScrollbarAppears)
{
    panel.setSize (300, 200);
    auto* growing = new PlainRow (20);
    panel.addSection ("Item", { growing });
    DesktopHost host (panel);
    pump();

    const auto thickness = panel.viewport.getScrollBarThickness();
    ASSERT_FALSE (panel.viewport.getVerticalScrollBar().isVisible());
    // Without a scrollbar the viewport is kept narrower by the bar's thickness. With the bar it
    // takes the full 300 px and the bar covers the difference, so the rows have 300 - thickness
    // either way.
    EXPECT_EQ (panel.viewport.getWidth(), 300 - thickness);
    EXPECT_EQ (section (0).getWidth(), 300 - thickness);

    // The layout that shows the scrollbar narrows the rows; the next paint widens the viewport back.
    growing->setPreferredHeight (400);
    panel.resized();
    render (panel);
    ASSERT_TRUE (panel.viewport.getVerticalScrollBar().isVisible());
    EXPECT_EQ (panel.viewport.getWidth(), 300);
    EXPECT_EQ (section (0).getWidth(), 300 - thickness);
    EXPECT_EQ (growing->getWidth(), 300 - thickness - 2);

    // Later paints find the layout settled and leave it alone.
    const auto layouts = growing->layouts;
    render (panel);
    render (panel);
    EXPECT_EQ (growing->layouts, layouts);

    // Once the scrollbar goes again, the next paint narrows the viewport back.
    growing->setPreferredHeight (20);
    panel.resized();
    render (panel);
    EXPECT_EQ (panel.viewport.getWidth(), 300 - thickness);
    EXPECT_FALSE (panel.viewport.getVerticalScrollBar().isVisible());
    EXPECT_EQ (section (0).getWidth(), 300 - thickness);
}

TEST_F (ZorPropertyPanelTest, SectionsAreRoundedAndPaintedInThePanelColour)
{
    panel.addSection ("Item", { new PlainRow (35) });
    const auto image = render (section (0));
    const auto colour = section (0).findColour (juce::PropertyComponent::backgroundColourId);
    const auto t = titleHeight();

    // The 35 px row ends at t + 35, so this pixel shows the section's own colour below it.
    EXPECT_TRUE (colourNear (image.getPixelAt (5, t + 40), colour));
    EXPECT_EQ (image.getPixelAt (0, section (0).getHeight() - 1).getAlpha(), 0) << "rounded corner";
}
