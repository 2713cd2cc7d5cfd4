/*
 * Tests three simple property rows: one with three action buttons, one with an on/off switch and
 * one that chooses between two options. Each is given a fixed size, checked for its exact layout,
 * then clicked in a real window. The switch and the options are bound to a tree property through
 * the undo manager, so a click must appear in the tree as one action and an undo must bring the
 * buttons back.
 */
#include "CallOutTestSupport.h"

#include "ui/TwoFunctionsButtonPropertyComponent.h"
#include "ui/ZorTogglePropertyComponent.h"
#include "ui/ZorTwoOptionsPropertyComponent.h"

using namespace ui_test;
using testing_support::runMessageLoopUntil;

namespace
{
class SimpleRowsTest : public ProjectGlobalsTest
{
protected:
    juce::ValueTree track { IDs::noteTrackNode };
    // The tests use IDs::name merely as a place for a true/false value; until it is set the value
    // is void and reads as false.
    juce::Value flag (const juce::Identifier& id) { return track.getPropertyAsValue (id, &undo); }
};
} // namespace

TEST_F (SimpleRowsTest, ButtonRowSplitsItsWidthAndRunsEachAction)
{
    std::vector<int> ran;
    TwoFunctionsButtonPropertyComponent row ("Clear", [&] { ran.push_back (1); }, "Duplicate", [&] { ran.push_back (2); },
                                             "Add", [&] { ran.push_back (3); }, false, false);
    EXPECT_EQ (row.getName(), "ClearDuplicate");
    EXPECT_EQ (row.getPreferredHeight(), 40);
    row.setSize (310, 40);
    // Three 100 px buttons with 1 px between them and 4 px at each side fill the width: 4 + 100 +
    // 1 + 100 + 1 + 100 + 4 = 310.
    EXPECT_EQ (row.button1.getBounds(), juce::Rectangle<int> (4, 0, 100, 35));
    EXPECT_EQ (row.button2.getBounds(), juce::Rectangle<int> (105, 0, 100, 35));
    EXPECT_EQ (row.button3.getBounds(), juce::Rectangle<int> (206, 0, 100, 35));

    DesktopHost host (row);
    // Clicked third, first, second, so the recorded order shows that each button runs its own
    // action.
    host.click ({ 250.0f, 15.0f });
    host.click ({ 50.0f, 15.0f });
    host.click ({ 150.0f, 15.0f });
    EXPECT_EQ (ran, (std::vector<int> { 3, 1, 2 }));

    TwoFunctionsButtonPropertyComponent empty ("A", {}, "B", {}, "C", {}, false, false);
    empty.setSize (310, 40);
    DesktopHost emptyHost (empty);
    emptyHost.click ({ 50.0f, 15.0f });   // no action: nothing happens
}

TEST_F (SimpleRowsTest, ToggleRowFollowsItsValueBothWays)
{
    ZorTogglePropertyComponent row ("Mute", flag (IDs::name), true);
    EXPECT_EQ (row.getPreferredHeight(), 30);
    row.setSize (300, 30);
    EXPECT_EQ (row.getNameLabel().getBounds(), juce::Rectangle<int> (20, 0, 130, 30));
    EXPECT_EQ (row.getSwitch().getBounds(), juce::Rectangle<int> (180, 5, 35, 20));
    EXPECT_EQ (row.getNameLabel().getText(), "Mute");
    EXPECT_TRUE (colourNear (render (row).getPixelAt (2, 2), juce::Colour (0x1a646464)));

    DesktopHost host (row);
    undo.beginNewTransaction();
    host.click ({ 197.0f, 15.0f });
    EXPECT_TRUE ((bool) track[IDs::name]);
    EXPECT_EQ (undo.getNumActionsInCurrentTransaction(), 1);
    undo.undo();
    // Read with no message loop run since the undo, so the switch has to show the restored value
    // at once.
    EXPECT_FALSE (row.getSwitch().getToggleState());

    ZorTogglePropertyComponent plain ("Mute", flag (IDs::name), false);
    plain.setSize (300, 30);
    EXPECT_EQ (render (plain).getPixelAt (2, 2).getAlpha(), 0);
}

TEST_F (SimpleRowsTest, TwoOptionsRowWritesTheSecondOptionsStateAndFollowsUndo)
{
    ZorTwoOptionsPropertyComponent row ("Visibility", "Global", "Set", flag (IDs::name), false);
    EXPECT_EQ (row.getPreferredHeight(), 35);
    row.setSize (400, 35);
    EXPECT_TRUE (row.nameLabel.isVisible());
    // Both options are 82 px wide and touch at x = 312, leaving the left part of the row to the
    // name.
    EXPECT_EQ (row.option1Button.getBounds(), juce::Rectangle<int> (230, 4, 82, 27));
    EXPECT_EQ (row.option2Button.getBounds(), juce::Rectangle<int> (312, 4, 82, 27));
    EXPECT_TRUE (row.option1Button.getToggleState()) << "a void value selects the first option";
    EXPECT_FALSE (row.option2Button.getToggleState());

    DesktopHost host (row);
    undo.beginNewTransaction();
    host.click (row.option2Button.getBounds().getCentre().toFloat());
    EXPECT_TRUE ((bool) track[IDs::name]);
    EXPECT_FALSE (row.option1Button.getToggleState());
    EXPECT_EQ (undo.getNumActionsInCurrentTransaction(), 1);

    // A fresh transaction shows that clicking the selected option records nothing. It is still
    // empty at the next click, so that click's write is the one action counted and undone below.
    undo.beginNewTransaction();
    host.click (row.option2Button.getBounds().getCentre().toFloat());   // already on: stays on
    EXPECT_TRUE ((bool) track[IDs::name]);
    EXPECT_EQ (undo.getNumActionsInCurrentTransaction(), 0);

    host.click (row.option1Button.getBounds().getCentre().toFloat());
    EXPECT_FALSE ((bool) track[IDs::name]);
    EXPECT_TRUE (row.option1Button.getToggleState());
    EXPECT_EQ (undo.getNumActionsInCurrentTransaction(), 1);

    undo.undo();
    // Both buttons must swap back, and they follow the tree through the message loop.
    EXPECT_TRUE (runMessageLoopUntil ([&] { return row.option2Button.getToggleState() && ! row.option1Button.getToggleState(); }));
}

TEST_F (SimpleRowsTest, TwoOptionsRowWithoutANameSplitsTheWholeWidth)
{
    // Set before the row is built, so the second option must be selected from the start.
    track.setProperty (IDs::name, true, nullptr);
    ZorTwoOptionsPropertyComponent row ("", "Global", "Set", flag (IDs::name), false);
    EXPECT_EQ (row.getName(), "Global/Set");
    row.setSize (400, 35);
    EXPECT_FALSE (row.nameLabel.isVisible());
    // With no name, the width less 5 px at each side is halved: (400 - 10) / 2 = 195.
    EXPECT_EQ (row.option1Button.getBounds(), juce::Rectangle<int> (5, 2, 195, 31));
    EXPECT_EQ (row.option2Button.getBounds(), juce::Rectangle<int> (200, 2, 195, 31));
    EXPECT_TRUE (row.option2Button.getToggleState());
    EXPECT_FALSE (row.option1Button.getToggleState());
}
