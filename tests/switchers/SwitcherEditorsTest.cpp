/*
 * Tests the components that patch a camera track and its shots to a switcher: the row of
 * destination selectors, and the source picker both alone and inside its call-out editor. The
 * tests act on a component and read the value tree back, or change the tree and read the
 * component. The selector row is given nothing but the track, so the fixture publishes the
 * settings and undo manager as globals first. Some effects arrive through the message loop and are
 * waited for.
 */
#include "switchers/VideoSwitcherPropertyComponent.h"
#include "switchers/VideoSwitcherSettings.h"
#include "switchers/VideoSwitcherSourceEditor.h"

#include "support/TestSupport.h"
#include "ui/UiTestSupport.h"

#include <gtest/gtest.h>

namespace
{
std::vector<std::pair<juce::String, int>> itemsOf (const juce::ComboBox& box)
{
    std::vector<std::pair<juce::String, int>> items;
    for (int i = 0; i < box.getNumItems(); ++i)
        items.emplace_back (box.getItemText (i), box.getItemId (i));
    return items;
}
} // namespace

class SwitcherEditorsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        globalUndoManager = &undo;
        settings = std::make_unique<VideoSwitcherSettings> (projectSettings, &undo);
        globalVideoSwitcherSettings = settings.get();
    }

    void TearDown() override
    {
        globalVideoSwitcherSettings = nullptr;
        settings.reset();
        globalUndoManager = nullptr;
    }

    // A ValueTree is a handle to shared data, so setting a property on the returned copy changes
    // the real configuration.
    juce::ValueTree configurationNode() { return settings->configurations.front()->node; }

    void addSources (int count, const char* colour = "ff202020")
    {
        for (int i = 0; i < count; ++i)
            settings->configurations.front()->sources.node.appendChild (
                juce::ValueTree (IDs::videoSwitcherSource, { { IDs::color, colour } }), nullptr);
    }

    juce::UndoManager undo;
    juce::ValueTree projectSettings { IDs::projectSettings };
    std::unique_ptr<VideoSwitcherSettings> settings;
};

TEST_F (SwitcherEditorsTest, DestinationSelectorsOfferTheModelsMesAndAuxes)
{
    // Neither code fits the model set further down, which offers M/E codes 1 and 2 and aux codes
    // 100 to 105.
    juce::ValueTree track (IDs::cameraTrackNode, { { IDs::VideoSwitcherMe, 5 }, { IDs::VideoSwitcherInputMe, 150 } });

    {
        VideoSwitcherPropertyComponent noModel (track);
        EXPECT_EQ (noModel.outputSelector.getNumItems(), 0) << "no model: empty, nothing written";
    }

    configurationNode().setProperty (IDs::videoSwitcherType, "ATEM 2 M/E Production", nullptr);
    VideoSwitcherPropertyComponent row (track);
    EXPECT_EQ (row.getPreferredHeight(), 75);
    auto items = itemsOf (row.outputSelector);
    // An item's id is the stored code plus 1, as a ComboBox keeps id 0 for no selection: Inactive
    // is 1 for code 0, M/E 2 is 3 and Aux 6 is 106 for code 105.
    ASSERT_EQ (items.size(), 9u); // Inactive, M/E 1-2, Aux 1-6
    EXPECT_EQ (items[0], std::make_pair (juce::String ("Inactive"), 1));
    EXPECT_EQ (items[2], std::make_pair (juce::String ("M/E 2"), 3));
    EXPECT_EQ (items[8], std::make_pair (juce::String ("Aux 6"), 106));

    // Codes the model does not offer show "Inactive" and become 0 once the notification ran.
    EXPECT_EQ (row.outputSelector.getText(), "Inactive");
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return (int) track[IDs::VideoSwitcherMe] == 0 && (int) track[IDs::VideoSwitcherInputMe] == 0; }));
    // The row's own correction of the two codes must not become a step that the user can undo.
    EXPECT_FALSE (undo.canUndo());

    row.outputSelector.setSelectedId (101, juce::sendNotificationSync);
    EXPECT_EQ ((int) track[IDs::VideoSwitcherMe], 100) << "Aux 1";

    // A model change relabels both selectors and keeps what is still offered.
    configurationNode().setProperty (IDs::videoSwitcherType, "Sony XVS-G1", nullptr); // not in the list: the row knows it
    EXPECT_EQ (row.outputSelector.getNumItems(), 1 + 6 + 48);
    // Aux 1 is offered by both models, so its selection survives the change.
    EXPECT_EQ (row.outputSelector.getSelectedId(), 101);
    configurationNode().setProperty (IDs::videoSwitcherType, "ATEM 4 M/E Constellation 4K Plus", nullptr);
    EXPECT_EQ (itemsOf (row.inputSelector).back(), std::make_pair (juce::String ("Aux 48"), 148));
}

TEST_F (SwitcherEditorsTest, PickerRowsClicksAndHighlight)
{
    juce::ValueTree shot (IDs::cameraNode, { { IDs::videoSwitcherSourceIndex, 2 } });
    addSources (4);
    {
        // The none button takes a cell too, with five cells to a row: 4 sources fill one row, 31
        // high, and a fifth source opens a second, 2 * 30 + 1 = 61.
        VideoSwitcherSourcePicker four (shot, &undo);
        EXPECT_EQ (four.getPreferredHeight(), 31);
    }
    addSources (1, "ffffffff");
    VideoSwitcherSourcePicker picker (shot, &undo);
    EXPECT_EQ (picker.getPreferredHeight(), 61);
    EXPECT_EQ (picker.sourceButtons.at (4)->findColour (juce::TextButton::textColourOffId).getARGB(), 0xff000000u)
        << "black text on a bright source";
    EXPECT_EQ (picker.sourceButtons.at (0)->findColour (juce::TextButton::textColourOffId).getARGB(), 0xffffffffu);

    // 303 is five columns of 60 plus a margin of 3; a button fills 57 of its column and leaves 3
    // as the gap.
    picker.setSize (303, 61);
    ui_test::DesktopHost host (picker);
    EXPECT_EQ (picker.noneButton.getBounds(), juce::Rectangle<int> (3, 1, 57, 26));
    EXPECT_EQ (picker.sourceButtons.at (4)->getBounds(), juce::Rectangle<int> (3, 31, 57, 26)) << "the fifth source starts row two";

    // The chosen source is framed in white.
    const auto image = ui_test::render (picker);
    const auto chosen = picker.sourceButtons.at (2)->getBounds();
    // Looks one pixel above the button, because the frame is drawn outside the button's own area.
    EXPECT_TRUE (ui_test::colourNear (image.getPixelAt (chosen.getCentreX(), chosen.getY() - 1), juce::Colours::white));

    // Opens a transaction for the click, so that undo() takes back that choice alone.
    undo.beginNewTransaction();
    host.click (picker.noneButton.getBounds().getCentre().toFloat());
    EXPECT_EQ ((int) shot[IDs::videoSwitcherSourceIndex], -1);
    undo.undo();
    EXPECT_EQ ((int) shot[IDs::videoSwitcherSourceIndex], 2) << "undo restores the source";

    host.click (picker.sourceButtons.at (3)->getBounds().getCentre().toFloat());
    EXPECT_EQ ((int) shot[IDs::videoSwitcherSourceIndex], 3);
}

TEST_F (SwitcherEditorsTest, EditorBandSizePlaceAndReturn)
{
    addSources (12, "fff0f0f0");
    juce::ValueTree shot (IDs::cameraNode, { { IDs::videoSwitcherSourceIndex, 0 }, { IDs::name, "Wide" } });

    auto owned = std::make_unique<VideoSwitcherSourceEditor> (shot, &undo);
    auto* editor = owned.get();
    // show() takes over the editor, so the raw pointer is good only until the box closes; the
    // SafePointer turns null once the editor is deleted.
    juce::Component::SafePointer<juce::Component> alive (editor);
    VideoSwitcherSourceEditor::show (std::move (owned), { 100, 100, 200, 30 }, 150, 12);
    EXPECT_EQ (editor->getWidth(), 300);
    EXPECT_EQ (editor->getHeight(), 190);

    const auto band = ui_test::render (*editor);
    EXPECT_TRUE (ui_test::colourNear (band.getPixelAt (2, 2), juce::Colour (0xfff0f0f0)));

    // Where the call-out points.
    struct Place { juce::Rectangle<int> shotBounds; int clickX; juce::Rectangle<int> area; };
    // A shot narrower than 300 is used whole, wherever the click was. A wider one gives an area
    // 300 wide centred on the click: 500 - 150 = 350. Its left edge is held between the shot's two
    // ends, so a click at 120 gives 100 and one at 1200 gives 900.
    for (const auto& p : std::vector<Place> { { { 100, 50, 200, 30 }, 400, { 100, 50, 200, 30 } },
                                              { { 100, 50, 800, 30 }, 500, { 350, 50, 300, 30 } },
                                              { { 100, 50, 800, 30 }, 120, { 100, 50, 300, 30 } },
                                              { { 100, 50, 800, 30 }, 1200, { 900, 50, 300, 30 } } })
        EXPECT_EQ (VideoSwitcherSourceEditor::calloutArea (p.shotBounds, p.clickX), p.area);

    // The box appears only once the message loop has run, and the key presses need it in place.
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return editor->findParentComponentOfClass<juce::CallOutBox>() != nullptr; }));
    EXPECT_FALSE (editor->keyPressed (juce::KeyPress (juce::KeyPress::returnKey, juce::ModifierKeys::shiftModifier, 0), editor));
    EXPECT_NE (alive.getComponent(), nullptr);
    // Plain Return is consumed, unlike Return with Shift above. The editor is deleted later, from
    // the message loop, so it must not be touched after this call.
    EXPECT_TRUE (editor->keyPressed (juce::KeyPress (juce::KeyPress::returnKey), editor));
    EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return alive.getComponent() == nullptr; })) << "Return closes the box";
}
