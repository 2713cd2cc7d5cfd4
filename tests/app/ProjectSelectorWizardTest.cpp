/*
 * Runs the project selector inside a real main window and checks its layout, keyboard selection,
 * opening, painting and link window, plus the creation time it reports for a project. The fixture
 * waits for the window's selector, then a test refills the global recent list and reopens the
 * selector before acting on it. Clicks arrive as posted messages, so a test must run the message
 * loop between an action and the check of its result. The recent list and settings are globals
 * that outlive a single test, so they are cleared or restored here.
 */
#include "app/MainComponent.h"
#include "app/MachineLinkPreferences.h"
#include "app/MainWindow.h"
#include "app/PreferencesFile.h"
#include "app/ProjectSelectorWizard.h"
#include "app/ScopedScriptedDialogs.h"
#include "model/UserFolders.h"
#include "model/Identifiers.h"
#include "model/ProjectFile.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
class ProjectSelectorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        UserFolders::createAll();
        window = std::make_unique<MainWindow> ("Quelvo Director");
        // The selector appears only once messages run. A fatal failure in SetUp skips the test
        // body, so the bodies can dereference the selector without a null check.
        ASSERT_TRUE (testing_support::runMessageLoopUntil ([this] { return window->getProjectSelector() != nullptr; }));
    }

    /** Shows the selector over `numProjects` recent projects (files made on disk). */
    ProjectSelectorWizard& showWithRecent (int numProjects)
    {
        globalRecentProjects.clear();
        auto folder = testing_support::freshFolder ("recent");

        // Counts down so the last file added is P0: for 3 projects it writes P2, P1, P0. With 0
        // the first decrement gives -1 and the list stays empty.
        for (int i = numProjects; --i >= 0;)
        {
            juce::ValueTree root (IDs::masterNode);
            root.setProperty (IDs::projectName, "P" + juce::String (i), nullptr);
            // Saved by this version: an older one gets the "Incompatible project" warning
            // two seconds after it opened, within a case on a crowded machine.
            root.setProperty (IDs::quelvoVersion, ProjectFile::savedVersion, nullptr);
            root.appendChild (juce::ValueTree (IDs::projectSettings), nullptr);
            const auto file = folder.getChildFile ("P" + juce::String (i)).getChildFile ("P" + juce::String (i) + ".qvp");
            file.getParentDirectory().createDirectory();
            // ASSERT macros return void, so a function returning a reference has to use EXPECT.
            EXPECT_TRUE (ProjectFile::write (root, file).wasOk());
            globalRecentProjects.addFile (file); // most recent first: P0 ends up first
        }

        window->openProjectSelector();
        // The condition is never true, so this waits out the full 30 ms and its result is ignored.
        testing_support::runMessageLoopUntil ([this] { return false; }, 30); // the posted first click
        return *window->getProjectSelector();
    }

    static juce::KeyPress key (int code) { return juce::KeyPress (code); }

    // Owns the selector that showWithRecent returns by reference, so that reference must not be
    // used once the window is gone.
    std::unique_ptr<MainWindow> window;
};
} // namespace

TEST_F (ProjectSelectorTest, ListsAtMostElevenRecentProjectsAndSelectsTheFirst)
{
    auto& selector = showWithRecent (13);

    EXPECT_EQ (window->getName(), "Quelvo Director");
    EXPECT_EQ (selector.getWidth(), 750);
    EXPECT_EQ (selector.getHeight(), 600);
    ASSERT_EQ (selector.recentButtons.size(), 11);
    EXPECT_EQ (selector.recentButtons[0]->getButtonText(), "P0");
    // Row 10 spans 531 to 561. Eleven rows of 30 take 330 pixels, so stacked without gaps the
    // first starts at 231.
    EXPECT_EQ (selector.recentButtons[10]->getBounds(), juce::Rectangle<int> (0, 531, 375, 30));
    EXPECT_EQ (selector.recentButtons[10]->getBottom(), 561);
    // The three buttons end at the selector's bottom edge, 565 + 35 = 600, with one pixel between
    // neighbours: 0 to 374, 375 to 561, 562 to 749.
    EXPECT_EQ (selector.openButton.getBounds(), juce::Rectangle<int> (0, 565, 374, 35));
    EXPECT_EQ (selector.openFileButton.getBounds(), juce::Rectangle<int> (375, 565, 186, 35));
    EXPECT_EQ (selector.createButton.getBounds(), juce::Rectangle<int> (562, 565, 187, 35));

    EXPECT_TRUE (selector.recentButtons[0]->getToggleState());
    EXPECT_TRUE (selector.getSelectedPath().endsWith ("P0.qvp"));
}

TEST_F (ProjectSelectorTest, UpAndDownMoveTheSelectionWithinTheList)
{
    auto& selector = showWithRecent (3);
    // Reads the selection from the toggle states; -1 means no row is on, which matches no expected
    // step.
    const auto selectedIndex = [&]
    {
        for (int i = 0; i < selector.recentButtons.size(); ++i)
            if (selector.recentButtons[i]->getToggleState())
                return i;
        return -1;
    };

    struct Step { int keyCode; int expected; };
    // Each step starts from the row the previous one left, so the order matters: 0, 1, 2, 2, 1.
    // That is why P1 is selected at the end.
    const Step steps[] = {
        { juce::KeyPress::upKey, 0 },   // already first
        { juce::KeyPress::downKey, 1 },
        { juce::KeyPress::downKey, 2 },
        { juce::KeyPress::downKey, 2 }, // already last
        { juce::KeyPress::upKey, 1 },
    };

    for (const auto& step : steps)
    {
        // The key counts as handled even at either end of the list, where the selection does not
        // move.
        EXPECT_TRUE (selector.keyPressed (key (step.keyCode), &selector));
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20); // clicks are posted
        EXPECT_EQ (selectedIndex(), step.expected);
    }

    EXPECT_TRUE (selector.getSelectedPath().endsWith ("P1.qvp"));
}

TEST_F (ProjectSelectorTest, OpenDoesNothingForAMissingFileAndOpensAnExistingOne)
{
    // Stays alive for the whole test, so the check at the end covers both the failed and the
    // successful open.
    ScopedScriptedDialogs dialogs;
    auto& selector = showWithRecent (2);

    const juce::File first (selector.getSelectedPath());
    // Renaming the file on disk leaves the list entry pointing at a path that no longer exists.
    ASSERT_TRUE (first.moveFileTo (first.getSiblingFile ("moved.qvp")));
    selector.openButton.triggerClick();
    // The click comes as a message: handled once a message posted after it is. Left
    // waiting, it would open the project chosen below.
    bool clickHandled = false;
    juce::MessageManager::callAsync ([&clickHandled] { clickHandled = true; });
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&clickHandled] { return clickHandled; }));
    EXPECT_EQ (window->getMainComponent(), nullptr);
    EXPECT_TRUE (selector.isVisible());

    // Moves from the missing P0 to P1, which is still on disk. The loop must run before Return so
    // that the posted selection has landed.
    selector.keyPressed (key (juce::KeyPress::downKey), &selector);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    selector.keyPressed (key (juce::KeyPress::returnKey), &selector);
    // Opening a project takes seconds on a crowded machine.
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([this]
    {
        // The cast gives null until a project's component is in place, and that component must
        // also finish initialising before its name is read.
        auto* open = dynamic_cast<MainComponent*> (window->getMainComponent());
        return open != nullptr && open->isInitialised();
    }, 30000));
    EXPECT_EQ (window->getMainComponent()->getProjectName(), "P1");
    for (const auto& request : dialogs->getRequests())
        ADD_FAILURE() << "a dialog was asked: \"" << request.title << "\": " << request.message;
}

TEST_F (ProjectSelectorTest, EmptyListSelectsNothingAndPaintsWithoutDetails)
{
    auto& selector = showWithRecent (0);
    EXPECT_TRUE (selector.recentButtons.isEmpty());
    EXPECT_TRUE (selector.getSelectedPath().isEmpty());

    const auto image = selector.createComponentSnapshot (selector.getLocalBounds());
    // With rows starting at 231, y 245 falls in the first row and y 275 in the second.
    EXPECT_EQ (image.getPixelAt (10, 245), juce::Colour (0xff323232)); // first zebra row
    EXPECT_EQ (image.getPixelAt (10, 275), juce::Colour (0xff282828));
    // x 600 lies right of the 375 pixel wide list, where a selected project's details would show.
    EXPECT_EQ (image.getPixelAt (600, 300), juce::Colour (0xff282828)); // no details drawn
}

// A backup waits on the start screen for its main's project: the machine's link settings
// open there too, by the button and by the command's key, over the machine's preferences.
TEST_F (ProjectSelectorTest, MainAndBackupOpensFromTheStartScreen)
{
    struct Way
    {
        const char* name;
        std::function<void (ProjectSelectorWizard&)> open;
    } ways[] {
        { "button", [] (ProjectSelectorWizard& s) { s.machineLinkButton.triggerClick(); } },
        { "Ctrl+Shift+B", [] (ProjectSelectorWizard& s)
          {
              // commandModifier is Ctrl on Windows and Linux but Cmd on macOS.
              s.keyPressed (juce::KeyPress ('b', juce::ModifierKeys::commandModifier | juce::ModifierKeys::shiftModifier, 0), &s);
          } },
    };

    for (const auto& way : ways)
    {
        // Stored before the link window opens, because the role box is expected to show it.
        globalSettings.setProperty ("linkRole", "backup", nullptr);
        auto& selector = showWithRecent (1);
        // The previous pass left a link window open, so this also checks that reopening the
        // selector starts without one.
        ASSERT_EQ (selector.getMachineLinkWindow(), nullptr) << way.name;
        EXPECT_TRUE (selector.machineLinkButton.isShowing());
        EXPECT_FALSE (selector.machineLinkButton.getBounds().intersects (selector.machineBanner.getBounds()));

        way.open (selector);
        ASSERT_TRUE (testing_support::runMessageLoopUntil ([&]
        {
            return selector.getMachineLinkWindow() != nullptr && selector.getMachineLinkWindow()->isVisible();
        }, 10000)) << way.name;

        // Hides the fixture's member of the same name for the rest of the loop body.
        auto* window = selector.getMachineLinkWindow();
        EXPECT_EQ (window->getName(), "Main and backup") << way.name;
        auto* content = dynamic_cast<MachineLinkPreferences*> (window->getContentComponent());
        ASSERT_NE (content, nullptr) << way.name;
        EXPECT_EQ (content->roleBox.getText(), "Backup") << way.name << ": the machine's stored role";

        // Asked again, the one window comes to the front.
        way.open (selector);
        testing_support::pump();
        // The same pointer shows that the second request reused the window instead of building
        // another.
        EXPECT_EQ (selector.getMachineLinkWindow(), window) << way.name;
    }
    globalSettings.removeProperty ("linkRole", nullptr);
}

TEST (ProjectSelectorDetails, CreatedAtStaysTheProjectsCreationThroughLaterSaves)
{
    const auto folder = testing_support::freshFolder ("created").getChildFile ("Gala");
    ASSERT_TRUE (folder.createDirectory());
    const auto file = folder.getChildFile ("Gala.qvp");
    juce::ValueTree root (IDs::masterNode);
    ASSERT_TRUE (ProjectFile::write (root, file).wasOk());

    const auto created = ProjectSelectorWizard::projectCreationTime (file);
    EXPECT_LE (std::abs ((juce::Time::getCurrentTime() - created).inSeconds()), 60.0);

    // Every save puts a new file in place of the old one; the file's own times are
    // whole seconds.
    juce::Thread::sleep (1100);
    root.setProperty (IDs::projectName, "Gala", nullptr);
    ASSERT_TRUE (ProjectFile::write (root, file).wasOk());

    EXPECT_EQ (ProjectSelectorWizard::projectCreationTime (file), created);
    // The replaced file has a newer creation time of its own, so the equality above cannot come
    // from simply reading that time.
    EXPECT_GT (file.getCreationTime().toMilliseconds(), created.toMilliseconds() + 100);
}
