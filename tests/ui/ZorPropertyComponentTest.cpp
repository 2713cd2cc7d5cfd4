/*
 * Tests a text row in its three forms: a caption with an editable field, a row that cannot be
 * edited, and a name field without caption that grows with its text. The rows are bound to the
 * fixture's item through undoable Values and mostly placed in a PanelWindow, where editors are
 * opened, typed into and closed as a user would. Closing an editor either writes its text as one
 * undoable action or drops it, and changes from outside reach the label through pump(). The later
 * tests cover the height a row asks for and rows deleted during an edit.
 */
#include "PropertyRowTestSupport.h"

#include "ui/ZorPropertyComponent.h"

#include <cmath>

using namespace ui_test;

namespace
{
class ZorPropertyComponentKeyboardTest : public LookAndFeelTest
{
protected:
    ZorPropertyComponentKeyboardTest() : item ("noteNode") { item.setProperty ("name", "Intro", nullptr); }

    juce::Value bound (const juce::Identifier& property) { return item.getPropertyAsValue (property, &undo); }

    juce::UndoManager undo;
    juce::ValueTree item;
};

// Expected height of a field that has been laid out: 20 px for each line plus 25, but at least 45.
// One line gives 45, two give 65 and three give 85; an empty text counts as no line, 25, and is
// raised to 45. The label needs a width above 0.
int nameFieldHeightAfterEdit (const juce::Label& label)
{
    const auto width = label.getFont().getStringWidthFloat (label.getText());
    return juce::jmax (45, 20 * (int) std::ceil (width / (float) label.getWidth()) + 25);
}
} // namespace

TEST_F (ZorPropertyComponentKeyboardTest, AnEditIsOneUndoableChangeAndEscapeAbandonsIt)
{
    auto* row = new ZorPropertyComponent ("Name", bound ("name"), false, true);
    auto* other = new ZorPropertyComponent ("Comment", bound ("contentComment"), false, true);
    PanelWindow window ({ row, other });
    auto& host = *window.host;
    EXPECT_EQ (row->valueLabel.getText(), "Intro");

    // Return commits.
    undo.beginNewTransaction();
    ASSERT_TRUE (openEditor (host, window.panel, row->valueLabel));
    EXPECT_EQ (row->valueLabel.getBorderSize(), juce::BorderSize<int> (0));
    // Typing replaces the old text as a whole, which is why "Verse" is stored and not
    // "IntroVerse".
    typeText (host, "Verse");

    pressKey (host, juce::KeyPress::returnKey);
    EXPECT_EQ (item["name"].toString(), "Verse");
    EXPECT_EQ (undo.getNumActionsInCurrentTransaction(), 1);
    EXPECT_EQ (row->valueLabel.getBorderSize(), juce::BorderSize<int> (0)) << "stays zero after editing";

    undo.undo();
    EXPECT_EQ (item["name"].toString(), "Intro");
    // getText() reads the Value itself; the label hears of the change through the message loop.
    pump();
    EXPECT_EQ (row->valueLabel.getText(), "Intro");

    // Escape abandons.
    ASSERT_TRUE (openEditor (host, window.panel, row->valueLabel));
    typeText (host, "Chorus");
    pressKey (host, juce::KeyPress::escapeKey);
    EXPECT_EQ (item["name"].toString(), "Intro");
    EXPECT_EQ (row->valueLabel.getText(), "Intro");

    // A click on another field commits.
    undo.beginNewTransaction();
    ASSERT_TRUE (openEditor (host, window.panel, row->valueLabel));
    typeText (host, "Bridge");
    // Opening the second field ends the edit in the first one, which has to write "Bridge" without
    // a Return key.
    ASSERT_TRUE (openEditor (host, window.panel, other->valueLabel));
    EXPECT_EQ (item["name"].toString(), "Bridge");
    EXPECT_EQ (undo.getNumActionsInCurrentTransaction(), 1);
}

TEST_F (ZorPropertyComponentKeyboardTest, FiltersAndReadOnlyRows)
{
    item.setProperty ("offset", "", nullptr);
    std::unique_ptr<juce::TextEditor::LengthAndCharacterRestriction> callersFilter =
        std::make_unique<juce::TextEditor::LengthAndCharacterRestriction> (3, "0123456789-");

    auto* integerRow = new ZorPropertyComponent ("Number", bound ("number"), false, true, ZorPropertyComponent::integer);
    // The constructor takes the pointer by reference and moves the filter out, so the row owns it
    // and the variable is null afterwards.
    auto* callerRow = new ZorPropertyComponent ("Offset", bound ("offset"), callersFilter, true);
    // A row that cannot be edited gets no filter, even though integer is asked for.
    auto* lockedRow = new ZorPropertyComponent ("Locked", bound ("locked"), false, false, ZorPropertyComponent::integer);
    auto* infoRow = new ZorPropertyComponent ("Items", "12", false);
    EXPECT_EQ (callersFilter, nullptr);
    EXPECT_EQ (lockedRow->inputFilter, nullptr);
    EXPECT_EQ (infoRow->getName(), "name");

    PanelWindow window ({ integerRow, callerRow, lockedRow, infoRow });
    auto& host = *window.host;

    ASSERT_TRUE (openEditor (host, window.panel, integerRow->valueLabel));
    // The integer filter drops the letter, the point and also the minus sign, which leaves 1234.
    typeText (host, "12a3.-4");
    pressKey (host, juce::KeyPress::returnKey);
    EXPECT_EQ (item["number"].toString(), "1234");

    ASSERT_TRUE (openEditor (host, window.panel, callerRow->valueLabel));
    // The caller's filter allows the minus sign but not x. The characters -, 1 and 2 reach its
    // limit of 3, so 3 and 4 are refused.
    typeText (host, "-1x234");
    pressKey (host, juce::KeyPress::returnKey);
    EXPECT_EQ (item["offset"].toString(), "-12");

    EXPECT_FALSE (openEditor (host, window.panel, lockedRow->valueLabel));
    EXPECT_FALSE (openEditor (host, window.panel, infoRow->valueLabel));
    EXPECT_EQ (infoRow->valueLabel.getText(), "12");
}

TEST_F (ZorPropertyComponentKeyboardTest, RowLayoutFollowsItsSize)
{
    ZorPropertyComponent row ("Name", bound ("name"), true, true);
    EXPECT_EQ (row.getPreferredHeight(), 35);

    struct Case { int w, h; juce::Rectangle<int> name, value; };
    // The value field is 20 px high and centred, with half a pixel dropped: (35 - 20) / 2 = 7 and
    // (40 - 20) / 2 = 10. A width of 301 gives the same columns as 300.
    const Case cases[] = {
        { 300, 35, { 20, 0, 130, 35 }, { 175, 7, 125, 20 } },
        { 301, 40, { 20, 0, 130, 40 }, { 175, 10, 125, 20 } },
        { 300, 15, { 20, 0, 130, 15 }, { 175, 0, 125, 15 } },  // lower than 20: full height at y 0
    };

    for (const auto& c : cases)
    {
        row.setSize (c.w, c.h);
        EXPECT_EQ (row.nameLabel.getBounds(), c.name) << c.w << "x" << c.h;
        EXPECT_EQ (row.valueLabel.getBounds(), c.value) << c.w << "x" << c.h;
    }

    // Highlighted rows wash their whole area.
    row.setSize (300, 35);
    EXPECT_TRUE (colourNear (draw (300, 35, [&] (juce::Graphics& g) { row.paint (g); }).getPixelAt (5, 5),
                             juce::Colour (0x1a646464)));
}

TEST_F (ZorPropertyComponentKeyboardTest, NameFieldGrowsWithItsTextAndShowsAPlaceholder)
{
    item.setProperty ("name", "", nullptr);
    auto* field = new ZorPropertyComponent (bound ("name"), false, true);
    EXPECT_EQ (field->getPreferredHeight(), 45);
    EXPECT_EQ (field->nameLabel.getParentComponent(), nullptr) << "no caption";

    // Calls the field's own paint() without its children, so neither the label's text nor an open
    // editor appears in the picture and what remains is the placeholder.
    const auto ownPaint = [field] { return draw (field->getWidth(), field->getHeight(), [&] (juce::Graphics& g) { field->paint (g); }); };

    // Not laid out yet: a text change keeps 45.
    item.setProperty ("name", juce::String::repeatedString ("W", 80), nullptr);
    pump();
    // Without a size there is no line width to break the 80 letters against, so the height must
    // not change yet.
    EXPECT_EQ (field->getPreferredHeight(), 45);
    item.setProperty ("name", "", nullptr);
    pump();

    PanelWindow window ({ field }, 320);
    auto& host = *window.host;
    // The section's height is its title, the row and 10 px, so it shows whether the panel has
    // taken up a new height of the field.
    auto& section = *window.panel.propertyHolderComponent->sections[0];
    EXPECT_FALSE (isBlank (ownPaint())) << "grey placeholder while empty";

    ASSERT_TRUE (openEditor (host, window.panel, field->valueLabel));
    EXPECT_TRUE (isBlank (ownPaint())) << "no placeholder while editing";

    // Long text: limited to 200 characters; Return commits instead of breaking the line.
    const auto longText = juce::String::repeatedString ("Name ", 44);
    // 44 times 5 characters make 220, so the last 20 must be cut off.
    typeText (host, longText);
    pressKey (host, juce::KeyPress::returnKey);
    const auto stored = item["name"].toString();
    EXPECT_EQ (stored, longText.substring (0, 200));
    EXPECT_FALSE (stored.containsChar ('\n'));

    const auto expected = nameFieldHeightAfterEdit (field->valueLabel);
    // Makes sure that the text needs more than one line, as the height checks would otherwise
    // prove nothing.
    EXPECT_GT (expected, 45);
    EXPECT_EQ (field->getPreferredHeight(), expected);
    EXPECT_EQ (section.getHeight(), section.titleHeight + expected + 10) << "the panel laid out again";
    EXPECT_TRUE (isBlank (ownPaint()));

    // Back to one line.
    undo.undo();
    pump();
    EXPECT_EQ (field->getPreferredHeight(), 45);
    EXPECT_EQ (section.getHeight(), section.titleHeight + 45 + 10);
}

TEST_F (ZorPropertyComponentKeyboardTest, NameFieldStartsTallerForEachFurtherLineOfText)
{
    const juce::Font font (16.0f, juce::Font::plain);

    for (const auto* text : { "", "Intro", "A rather longer name of an item that takes more than one line",
                              "An item name so long that it runs over three lines of the inspector's name field, "
                              "or even more when the font is wide" })
    {
        item.setProperty ("name", text, nullptr);
        ZorPropertyComponent field (bound ("name"), false, true);
        const auto width = font.getStringWidthFloat (text);
        // A new field has no width, so it counts with 280 px a line and adds one font height of 16
        // for each line after the first: two lines give 61 and three give 77, not the 65 and 85 of
        // a field edited in a panel. An empty text gives 45 - 16 = 29 and is raised to 45.
        const auto expected = (int) juce::jmax (45.0, (std::ceil (width / 280.0f) - 1.0) * font.getHeight() + 45.0);
        EXPECT_EQ (field.getPreferredHeight(), expected) << text;
    }
}

TEST_F (ZorPropertyComponentKeyboardTest, RowsRebuiltWhileAFieldIsBeingEditedLeaveNothingBehind)
{
    item.setProperty ("startSeconds", 10.0, nullptr);
    auto* integerRow = new ZorPropertyComponent ("Number", bound ("number"), false, true, ZorPropertyComponent::integer);
    PanelWindow window ({ integerRow });
    auto& host = *window.host;

    ASSERT_TRUE (openEditor (host, window.panel, integerRow->valueLabel));
    typeText (host, "12");
    // Taken now, because the label goes away with its row. The new row is built alike and takes
    // the same place, so a click here finds its field.
    const auto where = centreIn (window.panel, integerRow->valueLabel);

    // The inspector rebuilds its rows while the editor (holding the row's filter) is open.
    window.panel.clear();
    // clear() has deleted the first row while its editor was open, so integerRow must not be used
    // from here on.
    auto* next = new ZorPropertyComponent ("Number", bound ("number"), false, true, ZorPropertyComponent::integer);
    window.panel.addSection ("Section", { next });
    pump();

    host.click (where);
    typeText (host, "7x");
    pressKey (host, juce::KeyPress::returnKey);
    EXPECT_EQ (item["number"].toString(), "7") << "the new row edits; the abandoned \"12\" was never written";
    window.panel.clear();
    // The panel is empty now, so the click and the key must pass without reaching a deleted row or
    // editor. There is no value left to check; getting through is the test.
    host.click (where);
    typeText (host, "3");
    pump();
}
