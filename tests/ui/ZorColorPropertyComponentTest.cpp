/*
 * Drives ZorColorPropertyComponent, a row with a strip in the current colour, a plus button and a
 * grid of preset swatches, together with the call-out that the plus button opens. The fixture's
 * item holds the edited colour text and the presets tree holds the list; row and test share both,
 * and undo records what the row changes. Mouse input goes through a DesktopHost window or, in the
 * call-out, a PeerDriver. Changes of the preset list are checked on the swatches at once, while a
 * colour text changed from outside reaches the row through the message loop.
 */
#include "CallOutTestSupport.h"

#include "ui/AddColorPresetComponent.h"
#include "ui/ColourText.h"
#include "ui/ZorColorPropertyComponent.h"

using namespace ui_test;
using testing_support::runMessageLoopUntil;

namespace
{
// The project's default presets, stored with a leading "#".
const std::initializer_list<const char*> defaultPresets {
    "#ff9722ab", "#ffcf2fb0", "#fff863a5", "#fff68298", "#fff39778", "#ffdcb955", "#ff8bd26b",
    "#ff2dd197", "#ff1cb4ae", "#ff319cbd", "#ff1280d3", "#ff3b5cdb", "#ff7a52f9", "#ff9457e2",
    "#ffffffff", "#ffd2d2d2", "#ffaaaaaa", "#ff828282", "#ff5a5a5a", "#ff323232", "#ff0a0a0a"
};

// The starting colour, ff3264c8, is not among the 21 default presets, so no swatch is marked until
// a test changes the colour or adds that preset.
class ZorColorPropertyComponentTest : public ProjectGlobalsTest
{
protected:
    // Written without an undo manager, so the starting colour is not a step that undo.undo() could
    // take back.
    ZorColorPropertyComponentTest() { item.setProperty (IDs::color, "ff3264c8", nullptr); }

    // What the row writes through this Value lands in the item as an undoable action, which the
    // tests count.
    juce::Value colourValue() { return item.getPropertyAsValue (IDs::color, &undo); }

    static std::vector<juce::uint32> swatchColours (const ZorColorPropertyComponent& row)
    {
        std::vector<juce::uint32> colours;
        for (auto* s : row.getPresetButtons())
            colours.push_back (s->colour.getARGB());
        return colours;
    }

    // Parses the stored texts, so "#ff1cb4ae" and "ff1cb4ae" both give 0xff1cb4ae and the list can
    // be compared with the swatches.
    static std::vector<juce::uint32> presetColours (const juce::ValueTree& presets)
    {
        std::vector<juce::uint32> colours;
        for (const auto& p : presets)
            colours.push_back (zor::colourFromValue (p[IDs::color]).getARGB());
        return colours;
    }

    // Turns preset order into swatch order: presets A, B, C are shown as C, B, A. The vector is
    // taken by value, so the caller's list stays as it was.
    static std::vector<juce::uint32> reversed (std::vector<juce::uint32> v)
    {
        std::reverse (v.begin(), v.end());
        return v;
    }

    // Returns a list instead of one colour, so a test also fails when a second swatch stays on.
    static std::vector<juce::uint32> onSwatches (const ZorColorPropertyComponent& row)
    {
        std::vector<juce::uint32> on;
        for (auto* s : row.getPresetButtons())
            if (s->getToggleState())
                on.push_back (s->colour.getARGB());
        return on;
    }

    /** Opens the call-out by a real click on the plus button. */
    AddColorPresetComponent& openCallOut (DesktopHost& host, ZorColorPropertyComponent& row)
    {
        host.click (row.getAddButton().getBounds().getCentre().toFloat());
        AddColorPresetComponent* content = nullptr;
        // The call-out appears while the message loop runs, so the lambda searches again on every
        // turn and keeps the pointer it finds.
        EXPECT_TRUE (runMessageLoopUntil ([&] { return (content = findCallOutContent<AddColorPresetComponent>()) != nullptr; }));
        runMessageLoopUntil ([&] { return content->isShowing(); }, 1000);
        return *content;
    }

    // Closed means that the content can no longer be found. A reference from openCallOut() must
    // not be used after that, so tests copy what they need, such as the picked colour, before they
    // press a button.
    static bool callOutClosed()
    {
        return runMessageLoopUntil ([] { return findCallOutContent<AddColorPresetComponent>() == nullptr; });
    }

    juce::ValueTree item { IDs::noteNode };
};
} // namespace

// A cell takes 40 px in both directions: 2 presets put the three cells at x = 15, 55 and 95, and a
// second row raises the height from 56 to 96.
TEST_F (ZorColorPropertyComponentTest, GridHeightAndCellsFollowThePresetCount)
{
    // W = 400: 9 cells per row, at least 3 columns; margin = (W % grid width) / 2.
    struct Case { int presets; int height; juce::Point<int> plus; juce::Point<int> lastSwatch; };
    // With 9 presets the plus button makes 10 cells, so 9 columns are in use: grid width 9 * 40 +
    // 10 = 370, margin (400 % 370) / 2 = 15, and the plus button stands 10 px further in, at x =
    // 25.
    const Case cases[] = {
        { 0, 56, { 15, 16 }, {} },              // 3 columns: margin (400 % 130) / 2 = 5
        { 2, 56, { 15, 16 }, { 95, 16 } },
        { 9, 96, { 25, 16 }, { 25, 56 } },      // plus and 8 swatches, the ninth starts row 2
    };

    for (const auto& c : cases)
    {
        presets.removeAllChildren (nullptr);
        for (int i = 0; i < c.presets; ++i)
            presets.appendChild (juce::ValueTree (IDs::colorPreset)
                                     .setProperty (IDs::color, zor::colourToText (juce::Colour (0xff101010u + (juce::uint32) i)), nullptr),
                                 nullptr);

        ZorColorPropertyComponent row (colourValue(), &undo);
        row.setSize (400, 185);

        EXPECT_EQ (row.getPreferredHeight(), c.height) << c.presets;
        EXPECT_EQ (row.getAddButton().getBounds(), juce::Rectangle<int> (c.plus.x, c.plus.y, 30, 30)) << c.presets;

        if (c.presets > 0)
        {
            // The last button belongs to the first preset and sits in the last cell, as the plus
            // button takes the first one.
            EXPECT_EQ (row.getPresetButtons().getLast()->getBounds(),
                       juce::Rectangle<int> (c.lastSwatch.x, c.lastSwatch.y, 30, 30)) << c.presets;
        }
    }
}

TEST_F (ZorColorPropertyComponentTest, ThePanelFollowsTheRowAsPresetsComeAndGo)
{
    setPresets ({ "ff101010" });
    juce::PropertyPanel panel;
    // The panel takes ownership of the row, so the test does not delete it.
    auto* row = new ZorColorPropertyComponent (colourValue(), &undo);
    panel.addProperties ({ row });
    panel.setSize (300, 600);
    EXPECT_EQ (row->getHeight(), 56);

    // With the first preset this makes 13 swatches and the plus button, 14 cells, more than one
    // row holds at a width of 300. Equal colours still count as separate presets.
    for (int i = 0; i < 12; ++i)
        presets.appendChild (juce::ValueTree (IDs::colorPreset).setProperty (IDs::color, "ff202020", nullptr), nullptr);

    EXPECT_GT (row->getPreferredHeight(), 56);
    EXPECT_EQ (row->getHeight(), row->getPreferredHeight());
}

TEST_F (ZorColorPropertyComponentTest, SwatchesRunLastPresetFirstAndMarkTheValueByColourNotText)
{
    setPresets (defaultPresets);
    item.setProperty (IDs::color, "ff1280d3", nullptr);   // the preset "#ff1280d3"
    ZorColorPropertyComponent row (colourValue(), &undo);
    row.setSize (400, 200);

    EXPECT_EQ (swatchColours (row), reversed (presetColours (presets)));
    // The item's text has no "#" and the preset's has one, so comparing texts instead of colours
    // would mark nothing.
    EXPECT_EQ (onSwatches (row), std::vector<juce::uint32> { 0xff1280d3 });

    // The strip along the top shows the current colour.
    EXPECT_TRUE (colourNear (render (row).getPixelAt (200, 3), juce::Colour (0xff1280d3)));

    // Changed elsewhere (upper case, leading "#"): the mark follows the colour.
    item.setProperty (IDs::color, "#FF8BD26B", nullptr);
    EXPECT_TRUE (runMessageLoopUntil ([&] { return onSwatches (row) == std::vector<juce::uint32> { 0xff8bd26b }; }));
    EXPECT_EQ (row.getCurrentColour().getARGB(), 0xff8bd26bu);
}

TEST_F (ZorColorPropertyComponentTest, ClickingASwatchIsOneUndoableChange)
{
    setPresets (defaultPresets);
    ZorColorPropertyComponent row (colourValue(), &undo);
    row.setSize (400, 200);
    DesktopHost host (row);
    // Starts a fresh transaction, so that the count below covers the click alone and undo takes
    // back just that.
    undo.beginNewTransaction();

    // Button 3 stands for preset 21 - 1 - 3 = 17, "#ff828282". The item must get the text from
    // colourToText(), not the preset's own text.
    auto* swatch = row.getPresetButtons()[3];
    const auto colour = swatch->colour;
    host.click (swatch->getBounds().getCentre().toFloat());

    EXPECT_EQ (item[IDs::color].toString(), zor::colourToText (colour));
    EXPECT_EQ (onSwatches (row), std::vector<juce::uint32> { colour.getARGB() });
    EXPECT_EQ (undo.getNumActionsInCurrentTransaction(), 1);

    undo.undo();
    EXPECT_EQ (item[IDs::color].toString(), "ff3264c8");
    // The starting colour is no preset, so no swatch may be on after the undo.
    EXPECT_TRUE (runMessageLoopUntil ([&] { return onSwatches (row).empty(); }));
    EXPECT_EQ (presets.getNumChildren(), 21);
}

TEST_F (ZorColorPropertyComponentTest, RightClickDeletesAPresetStoredInEitherTextForm)
{
    setPresets (defaultPresets);
    presets.appendChild (juce::ValueTree (IDs::colorPreset).setProperty (IDs::color, "ff3264c8", nullptr), nullptr);
    ZorColorPropertyComponent row (colourValue(), &undo);
    row.setSize (400, 300);
    DesktopHost host (row);

    // The written form, then a default "#" form from the middle of the list.
    for (const juce::uint32 colour : { 0xff3264c8u, 0xff1cb4aeu })
    {
        // The undo at the end of the first pass restores the list, so both passes start from 22
        // presets.
        const auto before = presetColours (presets);
        const auto index = (int) (std::find (before.begin(), before.end(), colour) - before.begin());
        // The buttons run backwards: ff3264c8 at index 21 is button 0, and ff1cb4ae at index 8 is
        // button 22 - 1 - 8 = 13.
        auto* swatch = row.getPresetButtons()[(int) before.size() - 1 - index];
        ASSERT_EQ (swatch->colour.getARGB(), colour);
        undo.beginNewTransaction();
        host.click (swatch->getBounds().getCentre().toFloat(), juce::ModifierKeys::rightButtonModifier);

        auto after = before;
        after.erase (after.begin() + index);
        EXPECT_EQ (presetColours (presets), after);
        EXPECT_EQ (swatchColours (row), reversed (after)) << "the swatch goes with its preset";
        // The second pass is the telling one: in the first, the deleted preset has the colour that
        // the item already holds.
        EXPECT_EQ (item[IDs::color].toString(), "ff3264c8") << "a deletion chooses no colour";

        undo.undo();
        EXPECT_EQ (presetColours (presets), before);
        EXPECT_EQ (swatchColours (row), reversed (before)) << "undo puts the swatch back in its place";
    }
}

TEST_F (ZorColorPropertyComponentTest, RightClickWithSixPresetsDeletesNothing)
{
    setPresets ({ "#ff9722ab", "#ffcf2fb0", "#fff863a5", "#fff68298", "#fff39778", "#ffdcb955" });
    ZorColorPropertyComponent row (colourValue(), &undo);
    row.setSize (400, 200);
    DesktopHost host (row);

    host.click (row.getPresetButtons()[0]->getBounds().getCentre().toFloat(), juce::ModifierKeys::rightButtonModifier);
    EXPECT_EQ (presets.getNumChildren(), 6);
    EXPECT_EQ (row.getPresetButtons().size(), 6);
    EXPECT_EQ (item[IDs::color].toString(), "ff3264c8");
}

TEST_F (ZorColorPropertyComponentTest, TheCallOutEditsLiveAndCancelPutsTheTextBack)
{
    setPresets (defaultPresets);
    item.setProperty (IDs::color, "#FF3264C8", nullptr);
    ZorColorPropertyComponent row (colourValue(), &undo);
    row.setSize (400, 300);
    DesktopHost host (row);

    auto& callOut = openCallOut (host, row);
    EXPECT_EQ (callOut.getBounds().getWidth(), 300);
    EXPECT_EQ (callOut.getHeight(), 450);
    // The buttons fill the 300 px width exactly: 20 px at both sides, 3 * 86 px for the buttons
    // and 1 px in each of the two gaps.
    EXPECT_EQ (callOut.addButton.getBounds(), juce::Rectangle<int> (20, 410, 86, 30));
    EXPECT_EQ (callOut.okButton.getBounds(), juce::Rectangle<int> (107, 410, 86, 30));
    EXPECT_EQ (callOut.cancelButton.getBounds(), juce::Rectangle<int> (194, 410, 86, 30));
    EXPECT_EQ (callOut.addButton.getButtonText(), "Add");
    EXPECT_EQ (callOut.okButton.getButtonText(), "OK");
    EXPECT_EQ (callOut.cancelButton.getButtonText(), "Cancel");

    // Opening normalises the text; each pick reaches the row at once.
    EXPECT_TRUE (runMessageLoopUntil ([&] { return item[IDs::color].toString() == "ff3264c8"; }));
    PeerDriver driver (callOut);
    driver.dragFromTo ({ 40, 40 }, { 200, 300 });
    // The selector has the colour when the drag ends, but the item and the row may get it later,
    // hence the two waits.
    const auto picked = zor::colourToText (callOut.colorPicker.getSelector().getCurrentColour());
    EXPECT_TRUE (runMessageLoopUntil ([&] { return item[IDs::color].toString() == picked; }));
    EXPECT_TRUE (runMessageLoopUntil ([&] { return row.getCurrentColour() == zor::colourFromText (picked); }));

    // A pick still on its way when "Cancel" is pressed does not land after it.
    driver.dragFromTo ({ 200, 300 }, { 100, 100 });
    // There is no wait after the drag, so that the pick can still be pending when the click is
    // handled.
    driver.click (callOut.cancelButton.getBounds().getCentre());
    EXPECT_TRUE (callOutClosed());
    // The condition is never true, so this simply runs the message loop for the full time and
    // gives a late pick the chance to show up.
    runMessageLoopUntil ([] { return false; }, 150);
    EXPECT_EQ (item[IDs::color].toString(), "#FF3264C8");
    EXPECT_EQ (presets.getNumChildren(), 21);
}

TEST_F (ZorColorPropertyComponentTest, OkKeepsThePickedColour)
{
    ZorColorPropertyComponent row (colourValue(), &undo);
    row.setSize (400, 100);
    DesktopHost host (row);

    auto& callOut = openCallOut (host, row);
    PeerDriver driver (callOut);
    driver.dragFromTo ({ 40, 40 }, { 120, 200 });
    const auto picked = zor::colourToText (callOut.colorPicker.getSelector().getCurrentColour());
    driver.click (callOut.okButton.getBounds().getCentre());
    EXPECT_TRUE (callOutClosed());
    // The pick may still be on its way when "OK" is pressed. It has to arrive all the same, unlike
    // after "Cancel".
    EXPECT_TRUE (runMessageLoopUntil ([&] { return item[IDs::color].toString() == picked; }));
}

TEST_F (ZorColorPropertyComponentTest, AddKeepsANewColourOnceAndMovesAKnownOneToTheEnd)
{
    setPresets (defaultPresets);
    item.setProperty (IDs::color, "ff3264c8", nullptr);
    ZorColorPropertyComponent row (colourValue(), &undo);
    row.setSize (400, 300);
    DesktopHost host (row);

    // A new colour is appended, its swatch first and marked.
    {
        auto& callOut = openCallOut (host, row);
        // Begun once the call-out is open, because opening can write the colour text too, and the
        // undo below should cover the added preset alone.
        undo.beginNewTransaction();
        PeerDriver (callOut).click (callOut.addButton.getBounds().getCentre());
        EXPECT_TRUE (callOutClosed());
        ASSERT_EQ (presets.getNumChildren(), 22);
        EXPECT_EQ (presets.getChild (21)[IDs::color].toString(), "ff3264c8");
        EXPECT_EQ (row.getPresetButtons()[0]->colour.getARGB(), 0xff3264c8u);
        EXPECT_TRUE (row.getPresetButtons()[0]->getToggleState());
        undo.undo();
        EXPECT_EQ (presets.getNumChildren(), 21);
        EXPECT_EQ (row.getPresetButtons().size(), 21);
    }

    // A colour that is a default preset ("#ff1cb4ae") is moved to the end, not duplicated.
    item.setProperty (IDs::color, "ff1cb4ae", nullptr);
    // Lets the row catch up with the item before the call-out opens on that colour.
    runMessageLoopUntil ([&] { return row.getCurrentColour() == juce::Colour (0xff1cb4ae); });
    const auto before = presetColours (presets);
    {
        auto& callOut = openCallOut (host, row);
        undo.beginNewTransaction();
        PeerDriver (callOut).click (callOut.addButton.getBounds().getCentre());
        EXPECT_TRUE (callOutClosed());
    }

    // The colour leaves index 8 and becomes the last of 21, while the other presets keep their
    // order.
    auto expected = before;
    expected.erase (std::find (expected.begin(), expected.end(), 0xff1cb4aeu));
    expected.push_back (0xff1cb4ae);
    EXPECT_EQ (presetColours (presets), expected);
    EXPECT_EQ (presets.getChild (20)[IDs::color].toString(), "#ff1cb4ae") << "stored texts stay as they are";
    EXPECT_EQ (swatchColours (row), reversed (expected));
    // One action means a move within the list; taking the preset out and adding it again would
    // count as two.
    EXPECT_EQ (undo.getNumActionsInCurrentTransaction(), 1);
}

// Without a preset list there is nowhere to add to. The row still offers its plus button at the
// height of one grid row, and "Add" closes the call-out with the colour unchanged.
TEST_F (ZorColorPropertyComponentTest, WorksWithNoProjectOpen)
{
    globalColorPresets = juce::ValueTree();
    // This Value is not bound to a tree and the undo manager is null, so the row can rely on
    // neither.
    juce::Value value (juce::var ("ff3264c8"));
    ZorColorPropertyComponent row (value, nullptr);
    row.setSize (400, 100);
    EXPECT_EQ (row.getPresetButtons().size(), 0);
    EXPECT_EQ (row.getPreferredHeight(), 56);
    DesktopHost host (row);

    auto& callOut = openCallOut (host, row);
    PeerDriver (callOut).click (callOut.addButton.getBounds().getCentre());
    EXPECT_TRUE (callOutClosed());
    EXPECT_EQ (value.toString(), "ff3264c8");
}
