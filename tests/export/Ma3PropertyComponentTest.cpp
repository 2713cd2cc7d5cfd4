/*
 * Checks the property row that edits a track's `ma3Node`: what it shows, where it places its
 * controls and what it writes back. Each test builds a bare track node and passes it to the
 * fixture's show(), which puts the row into a window, and then reads the row's child controls
 * directly. Data goes both ways through the shared ValueTree: a renamed track reaches the labels,
 * and text typed through the window's host ends up in the node.
 */
#include "export/Ma3PropertyComponent.h"

#include "process/ProcessWideState.h"
#include "model/Identifiers.h"
#include "ui/PropertyRowTestSupport.h"

#include <gtest/gtest.h>

namespace
{
/** A track node of `type` named "Lead" with the `ma3Node` a track makes when switched to grandMA3. */
juce::ValueTree trackWithMa3 (const juce::Identifier& type)
{
    juce::ValueTree track (type, { { IDs::name, "Lead" } });

    // A region track stores an action type alone. The other kinds, group tracks included, also get
    // a data pool and a sequence, with action 23, which a note track's box shows as "On/Off".
    if (type == IDs::regionTrackNode)
        track.appendChild (juce::ValueTree (IDs::ma3Node, { { IDs::actionType, 1 } }), nullptr);
    else
        track.appendChild (juce::ValueTree (IDs::ma3Node, { { IDs::datapool, "Default" }, { IDs::sequence, "Lead" },
                                                            { IDs::trackNameAsSequence, true }, { IDs::actionType, 23 } }),
                           nullptr);
    return track;
}

// Gives "text=id" strings in item order, so one comparison covers wording, ids and order. An empty
// box joins to an empty string.
juce::StringArray itemTexts (const juce::ComboBox& box)
{
    juce::StringArray texts;
    for (int i = 0; i < box.getNumItems(); ++i)
        texts.add (box.getItemText (i) + "=" + juce::String (box.getItemId (i)));
    return texts;
}
} // namespace

class Ma3PropertyComponentTest : public ui_test::LookAndFeelTest
{
protected:
    /** The row of a track's `ma3Node`, 400 px wide, in a panel in a window. */
    Ma3PropertyComponent& show (juce::ValueTree trackNode)
    {
        // Keeps the parent node alive: a ValueTree child does not own its parent, and the row gets
        // just the child although it shows the track's name.
        track = trackNode;
        row = new Ma3PropertyComponent (track.getChildWithName (IDs::ma3Node));
        // The assignment destroys the previous window and, through its panel, the previous row, so
        // references from an earlier call to show() dangle from here on.
        window = std::make_unique<ui_test::PanelWindow> (std::initializer_list<juce::PropertyComponent*> { row }, 400, 400);
        ui_test::pump (30);
        return *row;
    }

    juce::ValueTree track;
    Ma3PropertyComponent* row = nullptr; // owned by the panel
    // Declared after `track` and so destroyed before it: the row goes while its tree still exists.
    std::unique_ptr<ui_test::PanelWindow> window;
};

TEST_F (Ma3PropertyComponentTest, ANoteTrackSwitchedToGrandMa3ShowsItsDefaults)
{
    auto& r = show (trackWithMa3 (IDs::noteTrackNode));

    EXPECT_EQ (r.getName(), "MA3");
    EXPECT_EQ (r.getPreferredHeight(), Ma3PropertyComponent::fullHeight);
    EXPECT_EQ (r.getHeight(), 120);
    EXPECT_EQ (r.datapoolLabel.getText(), "Default");
    EXPECT_EQ (r.sequenceModeBox.getText(), "Track name");
    EXPECT_EQ (r.sequenceLabel.getText(), "Lead");
    EXPECT_TRUE (r.sequenceLabel.getFont().isItalic());
    EXPECT_EQ (r.sequenceLabel.getFont().getHeight(), 12.0f);
    EXPECT_EQ (r.sequenceLabel.findColour (juce::Label::textColourId), juce::Colour (0xff808080));
    EXPECT_FALSE (r.sequenceLabel.isEditable());
    EXPECT_EQ (r.actionBox.getText(), "On/Off");

    // Renaming the track renames the sequence shown.
    track.setProperty (IDs::name, "Bass", nullptr);
    // Nothing touches the row between the rename and the check, so it has to pick up the change
    // from the parent of the node it was given.
    ui_test::pump (30);
    EXPECT_EQ (r.sequenceLabel.getText(), "Bass");
}

TEST_F (Ma3PropertyComponentTest, EachTrackKindOffersItsActions)
{
    const juce::String regionItems ("Start Marker=1|Region Marker=2");
    // The numbers are the values `actionType` stores, so a changed id would make existing nodes
    // show another action.
    const juce::String playItems ("Go=11|Goto=12|On=13|Top=14|Go/Off=21|Goto/Off=22|On/Off=23|Top/Off=24|Swap=31|Flash=32|Temp=33|Learn=41|LearnSpeed=42");

    const std::pair<juce::Identifier, juce::String> cases[] {
        { IDs::regionTrackNode, regionItems },
        { IDs::noteTrackNode, regionItems + "|" + playItems },
        { IDs::triggerTrackNode, playItems },
        { IDs::groupTrackNode, {} },
    };

    for (const auto& [type, expected] : cases)
    {
        SCOPED_TRACE (type.toString());
        auto& r = show (trackWithMa3 (type));
        EXPECT_EQ (itemTexts (r.actionBox).joinIntoString ("|"), expected);
    }
}

TEST_F (Ma3PropertyComponentTest, LaysOutItsControlsAndPaintsTheBandAndLine)
{
    auto& r = show (trackWithMa3 (IDs::noteTrackNode));
    const int w = r.getWidth();
    // The expected bounds use w / 2, which is exact for an even width. The next check keeps the
    // sample at x = 200 inside the image, since a pixel outside would also differ from the band
    // colour and pass unnoticed.
    ASSERT_EQ (w % 2, 0);
    ASSERT_GT (w, 300);

    // From top to bottom the controls take 5 to 25, 30 to 60, 65 to 85 and 90 to 120, which fills
    // the full height of 120.
    EXPECT_EQ (r.datapoolLabel.getBounds(), juce::Rectangle<int> (w / 2, 5, w / 2, 20));
    EXPECT_EQ (r.sequenceModeBox.getBounds(), juce::Rectangle<int> (w / 2, 30, w / 2, 30));
    EXPECT_EQ (r.sequenceLabel.getBounds(), juce::Rectangle<int> (13, 65, w - 26, 20));
    EXPECT_EQ (r.actionBox.getBounds(), juce::Rectangle<int> (w / 2, 90, w / 2, 30));

    // Calls paint() directly, so the child controls are not drawn over the sampled pixels.
    const auto image = ui_test::draw (r.getWidth(), r.getHeight(), [&r] (juce::Graphics& g) { r.paint (g); });
    EXPECT_TRUE (ui_test::colourNear (image.getPixelAt (2, 2), juce::Colours::transparentBlack));
    // The band covers y = 45 and 60 but not 2 or 100. The line crosses it at y = 60 without
    // reaching x = 5, where the plain band colour still shows.
    EXPECT_TRUE (ui_test::colourNear (image.getPixelAt (2, 45), juce::Colour (0x1a646464)));
    EXPECT_TRUE (ui_test::colourNear (image.getPixelAt (5, 60), juce::Colour (0x1a646464)));
    EXPECT_FALSE (ui_test::colourNear (image.getPixelAt (200, 60), juce::Colour (0x1a646464))) << "the line over the band";
    EXPECT_TRUE (ui_test::colourNear (image.getPixelAt (2, 100), juce::Colours::transparentBlack));
}

TEST_F (Ma3PropertyComponentTest, ARegionTracksRowHoldsOnlyTheActionType)
{
    auto track = trackWithMa3 (IDs::regionTrackNode);
    track.getChildWithName (IDs::ma3Node).setProperty (IDs::actionType, 23, nullptr);
    auto& r = show (track);

    EXPECT_EQ (r.getHeight(), Ma3PropertyComponent::regionHeight);
    EXPECT_FALSE (r.datapoolLabel.isVisible());
    EXPECT_FALSE (r.sequenceModeBox.isVisible());
    EXPECT_FALSE (r.sequenceLabel.isVisible());
    EXPECT_EQ (r.actionBox.getBounds(), juce::Rectangle<int> (r.getWidth() / 2, 0, r.getWidth() / 2, 30));

    // 23 is not offered here: the box shows nothing, and the stored value stays.
    EXPECT_EQ (r.actionBox.getSelectedId(), 0);
    EXPECT_EQ (r.actionBox.getText(), "");
    // Fails if the row writes its empty selection back to the node as 0.
    EXPECT_EQ ((int) track.getChildWithName (IDs::ma3Node)[IDs::actionType], 23);
}

using Ma3PropertyComponentKeyboardTest = Ma3PropertyComponentTest;

TEST_F (Ma3PropertyComponentKeyboardTest, CustomShowsTheStoredSequenceAndEditsAreNoUndoSteps)
{
    juce::UndoManager undo;
    globalUndoManager = &undo;
    auto& r = show (trackWithMa3 (IDs::noteTrackNode));
    auto ma3 = track.getChildWithName (IDs::ma3Node);
    // Makes the track name differ from the stored sequence "Lead", so the label reveals which of
    // the two it shows.
    track.setProperty (IDs::name, "Bass", nullptr);

    // The mode box takes the arrow keys once it has the focus.
    r.sequenceModeBox.grabKeyboardFocus();
    ui_test::pressKey (*window->host, juce::KeyPress::downKey);
    ui_test::pump (30);

    EXPECT_EQ (r.sequenceModeBox.getText(), "Custom");
    EXPECT_EQ ((int) ma3[IDs::trackNameAsSequence], 2);
    EXPECT_EQ (r.sequenceLabel.getText(), "Lead") << "the name the sequence was made with";
    EXPECT_FALSE (r.sequenceLabel.getFont().isItalic());
    EXPECT_EQ (r.sequenceLabel.findColour (juce::Label::textColourId), juce::Colour (0xffd3d3d3));
    EXPECT_TRUE (r.sequenceLabel.isEditableOnSingleClick());

    ASSERT_TRUE (ui_test::openEditor (*window->host, window->panel, r.sequenceLabel));
    // Selects the old text, so the typed text replaces it instead of joining it.
    window->host->key (juce::KeyPress ('a', juce::ModifierKeys::ctrlModifier, 0));
    ui_test::typeText (*window->host, "Chase");
    ui_test::pressKey (*window->host, juce::KeyPress::returnKey);
    EXPECT_EQ (ma3[IDs::sequence].toString(), "Chase");
    EXPECT_EQ (track[IDs::name].toString(), "Bass");

    ASSERT_TRUE (ui_test::openEditor (*window->host, window->panel, r.datapoolLabel));
    window->host->key (juce::KeyPress ('a', juce::ModifierKeys::ctrlModifier, 0));
    ui_test::typeText (*window->host, "Show");
    ui_test::pressKey (*window->host, juce::KeyPress::returnKey);
    EXPECT_EQ (ma3[IDs::datapool].toString(), "Show");

    EXPECT_FALSE (undo.canUndo());
    // `undo` is local to this body while the window is a fixture member that would outlive it, so
    // the row has to go first.
    window.reset();
    globalUndoManager = nullptr;
}
