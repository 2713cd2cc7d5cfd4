/*
 * Runs a real MainWindow through its start screen, title, quit and open-another-document paths,
 * with a fake project in place of a real one and scripted answers in place of a user. Each case
 * gets a new window from the fixture, and openProject() hands it a FakeProject whose save result
 * is chosen beforehand. Quit and open requests finish through the message loop, so a case makes
 * its request, lets settle() run the loop and only then checks the window, the project and the
 * recorded dialog requests. The scripted dialogs must be in place before the request and stay
 * alive until those checks.
 */
#include "app/MainWindow.h"
#include "app/PreferencesFile.h"
#include "model/UserFolders.h"
#include "app/ScopedScriptedDialogs.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace
{
// Compared with the title of a dialog request; the sentence about losing changes is the request's
// message.
const juce::String saveQuestion = "The workspace has changed. Do you want to save?";

// Keeps its state in plain members and writes nothing to disk, so a case can choose whether a save
// works and afterwards read how many were tried.
class FakeProject : public ProjectDocument
{
public:
    FakeProject (juce::String nameToUse, juce::File fileToUse, bool unsaved, bool saveWorks)
        : name (std::move (nameToUse)), file (std::move (fileToUse)), unsavedChanges (unsaved), saveSucceeds (saveWorks)
    {
        setSize (400, 300);
    }

    juce::String getProjectName() const override { return name; }
    juce::File getProjectFile() const override { return file; }
    bool hasUnsavedChanges() const override { return unsavedChanges; }

    // Counts the attempt even when it fails. A failed save keeps the unsaved state and raises a
    // warning, which is recorded as a dialog request after the save question.
    bool saveProject() override
    {
        ++saves;
        if (saveSucceeds)
            unsavedChanges = false;
        else
            DialogService::getInstance().showWarning ("Error", "could not write");
        return saveSucceeds;
    }

    juce::String name;
    juce::File file;
    bool unsavedChanges;
    bool saveSucceeds;
    int saves = 0;
};

class MainWindowTest : public ::testing::Test
{
protected:
    // The folders come first because the window writes the preferences as it starts. The window
    // becomes visible through the message loop, hence the wait; if that fails, the fatal assertion
    // keeps the case's body from running.
    void SetUp() override
    {
        UserFolders::createAll();
        window = std::make_unique<MainWindow> ("Quelvo Director");
        ASSERT_TRUE (testing_support::runMessageLoopUntil ([this] { return window->isVisible(); }));
    }

    // The window takes ownership, so the returned reference is good only while this project stays
    // installed.
    FakeProject& openProject (bool unsaved, bool saveWorks = true)
    {
        auto project = std::make_unique<FakeProject> ("Show1", juce::File ("/shows/Show1/Show1.qvp"), unsaved, saveWorks);
        auto& reference = *project;
        window->installMainComponent (std::move (project));
        return reference;
    }

    // Runs the message loop until the scripted answers have been used and their
    // consequences have been posted and run.
    void settle (const ScopedScriptedDialogs& dialogs, size_t expectedRequests)
    {
        // The result is ignored: after a timeout the callers' own checks of the request count fail
        // instead. With 0 expected requests the condition holds at once and only the 50 ms below
        // remain.
        testing_support::runMessageLoopUntil ([&] { return dialogs->getRequests().size() >= expectedRequests; }, 2000);
        // A request is counted when the box is asked for, before its answer has taken effect. This
        // time also lets an unexpected further box show up in the count.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    }

    std::unique_ptr<MainWindow> window;
};
} // namespace

TEST_F (MainWindowTest, StartsOnTheStartScreenWithThePreferencesWritten)
{
    EXPECT_EQ (window->getName(), "Quelvo Director");
    EXPECT_EQ (window->getWidth(), 750);
    EXPECT_EQ (window->getHeight(), 600);
    EXPECT_EQ (window->getMainComponent(), nullptr);
    EXPECT_EQ (&juce::LookAndFeel::getDefaultLookAndFeel(), &window->getApplicationLookAndFeel());
    EXPECT_TRUE (getPreferencesFile().existsAsFile());
}

// The title follows the flag passed to setDocumentEdited(), not the project's own state: the
// project here reports nothing unsaved, yet the first title carries the "~".
TEST_F (MainWindowTest, TitleShowsTheProjectAndItsUnsavedState)
{
    openProject (false);

    window->setDocumentEdited (true);
    EXPECT_EQ (window->getName(), "Quelvo Director ~ Show1");

    window->setDocumentEdited (false);
    EXPECT_EQ (window->getName(), "Quelvo Director - Show1");
}

TEST_F (MainWindowTest, TheTitleBarShowsEachTitleAtOnce)
{
    openProject (false);
    // Starts from the saved title, so that each step of true, false, true below is a real change
    // of title.
    window->setDocumentEdited (false);
    auto* nativeWindow = window->getPeer()->getNativeHandle();

    // What a window manager would draw: the title the X server holds. Each change is
    // made once the window has had no event for a while, and nothing moves the mouse
    // or sends the window any other event until it is checked.
    for (const bool edited : { true, false, true })
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (300);
        window->setDocumentEdited (edited);
        const juce::String expected = edited ? "Quelvo Director ~ Show1" : "Quelvo Director - Show1";
        // The short limit is the point of the check: a title that reached the server only with
        // some later event would miss it.
        EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return testing_support::titleOnXServer (nativeWindow) == expected; }, 200))
            << "the server still holds \"" << testing_support::titleOnXServer (nativeWindow) << "\", not \"" << expected << "\"";
    }
}

TEST_F (MainWindowTest, QuitAsksAboutUnsavedChangesAndQuitsOnlyWhenNothingIsLost)
{
    struct Case
    {
        const char* label;
        bool projectOpen, unsaved, saveWorks;
        // Null when no question may appear; otherwise the first scripted answer.
        const char* answer;
        bool quits;
        int saves;
        bool reportsError;
    };

    // Only a successful save or an explicit "No" lets unsaved changes go. A failed save, "Cancel"
    // and a dismissed box all keep the program running.
    const Case cases[] = {
        { "no project", false, false, true, nullptr, true, 0, false },
        { "nothing unsaved", true, false, true, nullptr, true, 0, false },
        { "Yes, save works", true, true, true, "Yes", true, 1, false },
        { "Yes, save fails", true, true, false, "Yes", false, 1, true },
        { "No", true, true, true, "No", true, 0, false },
        { "Cancel", true, true, true, "Cancel", false, 0, false },
        { "box dismissed", true, true, true, "<dismiss>", false, 0, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        // The "OK" answers the error box after a failed save; in the other rows it is left unused.
        ScopedScriptedDialogs dialogs (c.answer != nullptr ? juce::StringArray (c.answer, "OK") : juce::StringArray());
        // The rows share one window, and a row that quits leaves it hidden.
        window->setVisible (true);
        FakeProject* project = c.projectOpen ? &openProject (c.unsaved, c.saveWorks) : nullptr;
        if (! c.projectOpen)
            window->installMainComponent (nullptr);

        bool quitCalled = false;
        window->requestQuit ([&] { quitCalled = true; });
        EXPECT_FALSE (quitCalled) << "the quit must be posted, not run inside the request";

        // "Yes, save fails" expects 1 + 1 = 2 requests, the question and then the error; "Cancel"
        // expects 1 and "no project" 0.
        settle (dialogs, (c.answer != nullptr ? 1u : 0u) + (c.reportsError ? 1u : 0u));

        EXPECT_EQ (quitCalled, c.quits);
        EXPECT_EQ (window->isVisible(), ! c.quits);

        const auto& requests = dialogs->getRequests();
        // Fatal, because the checks below index into the requests.
        ASSERT_EQ (requests.size(), (c.answer != nullptr ? 1u : 0u) + (c.reportsError ? 1u : 0u));

        if (c.answer != nullptr)
        {
            EXPECT_EQ (requests[0].title, saveQuestion);
            EXPECT_EQ (requests[0].message, "If you don't save, your changes will be lost.");
            EXPECT_EQ (requests[0].choices, juce::StringArray ("Yes", "No", "Cancel"));
        }

        if (c.reportsError)
        {
            EXPECT_EQ (requests[1].title, "Error");
        }

        if (project != nullptr)
        {
            EXPECT_EQ (project->saves, c.saves);
            EXPECT_EQ (window->getMainComponent(), project) << "quitting leaves closing the project to shutdown";
        }
    }
}

// The second request arrives while the first one's question is still unanswered, and must not
// bring up another box.
TEST_F (MainWindowTest, RepeatedQuitRequestsAskOnce)
{
    ScopedScriptedDialogs dialogs ({ "Cancel" });
    openProject (true);

    bool quitCalled = false;
    window->requestQuit ([&] { quitCalled = true; });
    window->requestQuit ([&] { quitCalled = true; });
    settle (dialogs, 1);

    EXPECT_EQ (dialogs->getRequests().size(), 1u);
    EXPECT_FALSE (quitCalled);
}

TEST_F (MainWindowTest, OpeningADocumentClosesTheProjectOnlyAfterTheSaveQuestion)
{
    {
        SCOPED_TRACE ("the open project's own file");
        ScopedScriptedDialogs dialogs;
        openProject (true);
        // The same path as the fake project's file, so even unsaved changes call for no question.
        window->anotherInstanceOpened ("/shows/Show1/Show1.qvp");
        settle (dialogs, 0);
        EXPECT_TRUE (dialogs->getRequests().empty());
        ASSERT_NE (window->getMainComponent(), nullptr);
    }
    {
        SCOPED_TRACE ("another file, Cancel");
        ScopedScriptedDialogs dialogs ({ "Cancel" });
        auto& project = openProject (true);
        window->anotherInstanceOpened ("/shows/Other/Other.qvp");
        settle (dialogs, 1);
        ASSERT_EQ (dialogs->getRequests().size(), 1u);
        EXPECT_EQ (dialogs->getRequests()[0].title, saveQuestion);
        EXPECT_EQ (window->getMainComponent(), &project);
        // Cancel must neither save the project nor drop its unsaved state.
        EXPECT_TRUE (project.hasUnsavedChanges());
    }
    {
        SCOPED_TRACE ("another file, No");
        ScopedScriptedDialogs dialogs ({ "No" });
        // The reference is not kept, since "No" makes the window close this project.
        openProject (true);
        window->anotherInstanceOpened ("/shows/Other/Other.qvp");
        settle (dialogs, 1);
        EXPECT_EQ (window->getMainComponent(), nullptr);
        EXPECT_TRUE (window->isVisible());
    }
}
