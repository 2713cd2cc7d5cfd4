/*
 * Tests a property row that holds a multi-line text editor: how tall it gets for its text, when an
 * edit reaches the value tree, and which highlight values tint it. The rows are bound to one
 * property of a tree item through the fixture's undo manager, so the effect of an edit is read
 * from the tree and from the undo history. Height changes and finished edits arrive through the
 * message loop, so the tests run it until the expected state shows up.
 */
#include "CallOutTestSupport.h"

#include "ui/MutliLinePropertyComponent.h"

using namespace ui_test;
using testing_support::runMessageLoopUntil;

namespace
{
class MutliLinePropertyComponentKeyboardTest : public ProjectGlobalsTest
{
protected:
    juce::ValueTree item { IDs::noteNode };
    juce::Value comment() { return item.getPropertyAsValue (IDs::contentComment, &undo); }
};
} // namespace

TEST_F (MutliLinePropertyComponentKeyboardTest, HeightFormula)
{
    struct Case { int textHeight; float lineHeight; int height; };
    // The last case shows the upper limit: 900 / 15 + 1 is 61 lines, 61 x 15 + 10 = 925, cut to
    // 250.
    const Case cases[] = {
        { 50, 15.0f, 70 },      // (trunc (50 / 15 + 1)) x 15 + 10
        { 15, 15.0f, 66 },      // 40: below 67 gives 66
        { 42, 14.0f, 66 },      // 66 exactly
        { 53, 14.0f, 66 },      // (3 + 1) x 14 + 10 = 66
        { 56, 14.0f, 80 },
        { 900, 15.0f, 250 },    // never above 250
    };

    for (const auto& c : cases)
        EXPECT_EQ (MutliLinePropertyComponent::heightForText (c.textHeight, c.lineHeight), c.height) << c.textHeight;
}

TEST_F (MutliLinePropertyComponentKeyboardTest, GrowsWithItsTextAndLaysItsPanelOutAgain)
{
    juce::PropertyPanel panel;
    // The panel takes ownership in addProperties, so the row is never deleted here.
    auto* row = new MutliLinePropertyComponent ("Comment", comment(), 0, false);
    EXPECT_EQ (row->getPreferredHeight(), 66);
    EXPECT_EQ (row->getEditor().getTextToShowWhenEmpty(), "Comment");
    panel.addProperties ({ row });
    panel.setSize (300, 800);
    DesktopHost host (panel);

    auto& editor = row->getEditor();
    editor.setText ("1\n2\n3\n4\n5\n6", true);
    // Worked out from the editor's own measurements, so the test holds whatever font the machine
    // supplies.
    const auto expected = MutliLinePropertyComponent::heightForText (editor.getTextHeight(), editor.getFont().getHeight());
    EXPECT_GT (expected, 66);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return row->getPreferredHeight() == expected; }));
    EXPECT_EQ (row->getHeight(), expected);

    editor.setText (juce::String::repeatedString ("line\n", 60), true);
    EXPECT_TRUE (runMessageLoopUntil ([&] { return row->getPreferredHeight() == 250 && row->getHeight() == 250; }));
    EXPECT_TRUE (item[IDs::contentComment].isVoid()) << "text is written when the edit ends";
}

// Here the parent is a plain component: nothing lays the row out again, so its actual height stays
// at the 66 it was given.
TEST_F (MutliLinePropertyComponentKeyboardTest, WithoutAPanelOnlyThePreferredHeightChanges)
{
    juce::Component parent;
    MutliLinePropertyComponent row ("Comment", comment(), 0, false);
    parent.addAndMakeVisible (row);
    row.setBounds (0, 0, 300, 66);
    row.getEditor().setText ("1\n2\n3\n4\n5\n6", true);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return row.getPreferredHeight() > 66; }));
    EXPECT_EQ (row.getHeight(), 66);
}

TEST_F (MutliLinePropertyComponentKeyboardTest, EndingTheEditWritesOnceAndUndoes)
{
    item.setProperty (IDs::contentComment, "old", nullptr);
    MutliLinePropertyComponent row ("Comment", comment(), 1, false);
    row.setSize (300, 66);
    DesktopHost host (row);
    runMessageLoopUntil ([] { return false; }, 50);   // the text set at construction announces itself
    EXPECT_EQ (row.getEditor().getText(), "old");
    // The editor sits 7 px inside the 300 x 66 row, so pixel (2, 2) below shows the row's own
    // background.
    EXPECT_EQ (row.getEditor().getBounds(), juce::Rectangle<int> (7, 7, 286, 52));
    EXPECT_TRUE (colourNear (render (row).getPixelAt (2, 2), juce::Colour (0x1a646464)));

    host.click ({ 150.0f, 30.0f });
    ASSERT_TRUE (runMessageLoopUntil ([&] { return row.getEditor().hasKeyboardFocus (true); }));
    row.getEditor().selectAll();
    // Begun after the focus has arrived, so the count below covers just the write that ends the
    // edit. "old" was set without the undo manager and is what undo returns to.
    undo.beginNewTransaction();
    for (auto c : juce::String ("new"))
        host.key (juce::KeyPress (0, 0, c));
    host.key (juce::KeyPress (juce::KeyPress::escapeKey));

    EXPECT_TRUE (runMessageLoopUntil ([&] { return item[IDs::contentComment].toString() == "new"; }));
    EXPECT_EQ (row.getEditor().getText(), "new") << "Escape keeps the text";
    EXPECT_EQ (undo.getNumActionsInCurrentTransaction(), 1);
    undo.undo();
    EXPECT_EQ (item[IDs::contentComment].toString(), "old");
}

// The highlight counts by its low byte: 256 + 2 behaves like 2 and stays clear, while 256 + 1
// behaves like 1 and is tinted.
TEST_F (MutliLinePropertyComponentKeyboardTest, OnlyHighlightOneTints)
{
    for (int highlight : { 0, 2, 256 + 2 })
    {
        MutliLinePropertyComponent row ("Comment", comment(), highlight, true);
        row.setSize (300, 66);
        EXPECT_EQ (render (row).getPixelAt (2, 2).getAlpha(), 0) << highlight;
    }

    MutliLinePropertyComponent row ("Comment", comment(), 256 + 1, false);
    row.setSize (300, 66);
    EXPECT_NE (render (row).getPixelAt (2, 2).getAlpha(), 0);
}
