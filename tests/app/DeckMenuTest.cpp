// The TCNet sidebar as the main window's right panel, and its decks' menu through the
// dialog service: the viewed set named after a track, or a set added for it, each
// one undo step.

#include "app/AppTestData.h"
#include "app/MainComponent.h"
#include "process/ProcessWideState.h"
#include "app/ScopedScriptedDialogs.h"
#include "timeline/MainTimeline.h"
#include "model/Identifiers.h"
#include "support/TestSupport.h"
#include "sync/TcNetSidebar.h"
#include "ui/UiTestSupport.h"

#include <gtest/gtest.h>

namespace
{
using testing_support::runMessageLoopUntil;

int countSetsNamed (const juce::ValueTree& masterSets, const juce::String& name)
{
    int count = 0;

    for (const auto& set : masterSets)
        count += set.hasType (IDs::masterSet) && set[IDs::name].toString() == name;

    return count;
}
} // namespace

TEST (DeckMenu, TheRightPanelShowsTheTimelinesSidebarWhoseDeckMenuNamesOrAddsASet)
{
    ScopedScriptedDialogs dialogs ({ "Use track name for set", "Create set for track", ScriptedDialogService::dismissAnswer });
    auto root = app_test::projectRoot ("Gala", "guid-1");
    root.setProperty (IDs::rightSidebarVisible, true, nullptr);
    root.setProperty (IDs::rightSidebarType, 4, nullptr);
    root.setProperty (IDs::mainWidth, 0.6, nullptr);
    MainComponent component (root, app_test::projectPath());
    component.deviceManager.closeAudioDevice();
    component.setSize (1500, 800);
    ui_test::DesktopHost host (component);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return component.hasFinishedStartUp(); }));
    component.undoManager.clearUndoHistory();

    // Right panel 4 is the main timeline's sidebar, shown and laid out.
    auto* sidebar = component.mainTimeline->tcNetSidebar.get();
    ASSERT_NE (sidebar, nullptr);
    EXPECT_EQ (sidebar->getParentComponent(), &component);
    EXPECT_TRUE (sidebar->isShowing());
    EXPECT_GT (sidebar->getX(), component.getWidth() / 2) << "on the right";
    ASSERT_GT (sidebar->getDeck (1).getWidth(), 200);

    auto& deck = sidebar->getDeck (1);
    deck.setLayerSource (1);
    deck.setTrackTitle ("Encore");
    ASSERT_TRUE (runMessageLoopUntil ([&] { return deck.title == "Encore"; }));
    EXPECT_EQ (deck.transportSource.setIndex.load(), -1);

    const auto rightClick = [&] (TcNetDeck& d, int x)
    {
        host.click (component.getLocalPoint (&d, juce::Point<int> (x, 20)).toFloat(), juce::ModifierKeys::rightButtonModifier);
    };

    // No menu in the button area, nor on a deck without a title.
    rightClick (deck, 50);
    rightClick (sidebar->getDeck (0), 150);
    EXPECT_TRUE (dialogs->getRequests().empty());

    auto masterSets = component.mainTimeline->masterSets;
    const int viewed = viewedSetIndex.load();
    auto viewedSet = masterSets.getChildWithProperty (IDs::setIndex, viewed);
    ASSERT_TRUE (viewedSet.isValid());
    const auto oldName = viewedSet[IDs::name].toString();
    const int setsBefore = masterSets.getNumChildren();

    // "Use track name for set": the viewed set takes the title and the deck maps to it,
    // in an undo step of its own after an earlier edit.
    const auto oldColour = viewedSet[IDs::color];
    viewedSet.setProperty (IDs::color, "ff102030", &component.undoManager);
    rightClick (deck, 150);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return viewedSet[IDs::name].toString() == "Encore"; }));
    ASSERT_EQ (dialogs->getRequests().size(), 1u);
    EXPECT_EQ (dialogs->getRequests()[0].kind, "menu");
    EXPECT_EQ (dialogs->getRequests()[0].choices, juce::StringArray ({ "Use track name for set", "Create set for track" }));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return deck.transportSource.setIndex.load() == viewed && deck.getAlpha() == 1.0f; }));

    component.undoManager.undo();
    EXPECT_EQ (viewedSet[IDs::name].toString(), oldName);
    EXPECT_EQ (viewedSet[IDs::color], juce::var ("ff102030")) << "one step";
    component.undoManager.undo();
    EXPECT_EQ (viewedSet[IDs::color], oldColour);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return deck.transportSource.setIndex.load() == -1 && deck.getAlpha() == 0.6f; }));

    // "Create set for track": a new set of that name, which the deck maps to.
    rightClick (deck, 150);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return countSetsNamed (masterSets, "Encore") == 1; }));
    EXPECT_EQ (masterSets.getNumChildren(), setsBefore + 1);
    EXPECT_EQ (viewedSet[IDs::name].toString(), oldName);
    const int added = (int) masterSets.getChildWithProperty (IDs::name, "Encore")[IDs::setIndex];
    EXPECT_NE (added, viewed);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return deck.transportSource.setIndex.load() == added && deck.getAlpha() == 1.0f; }));

    component.undoManager.undo();
    EXPECT_EQ (countSetsNamed (masterSets, "Encore"), 0);
    EXPECT_EQ (masterSets.getNumChildren(), setsBefore);
    EXPECT_FALSE (component.undoManager.canUndo()) << "one step";
    ASSERT_TRUE (runMessageLoopUntil ([&] { return deck.transportSource.setIndex.load() == -1; }));

    // Dismissed: nothing written.
    rightClick (deck, 150);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return dialogs->getRequests().size() == 3u; }));
    bool answered = false; // the scripted answer is posted before this
    juce::MessageManager::callAsync ([&answered] { answered = true; });
    ASSERT_TRUE (runMessageLoopUntil ([&] { return answered; }));
    EXPECT_EQ (masterSets.getNumChildren(), setsBefore);
    EXPECT_EQ (viewedSet[IDs::name].toString(), oldName);
    EXPECT_FALSE (component.undoManager.canUndo());
}
