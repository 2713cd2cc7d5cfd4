#include "app/ProjectLifecycle.h"
#include "app/MainWindow.h"
#include "process/ProcessWideState.h"
#include "app/ScopedScriptedDialogs.h"
#include "model/UserFolders.h"
#include "model/Identifiers.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace
{
/** Stands in for the window: records what the lifecycle shows on it. */
struct RecordingShell final : ProjectLifecycle::Shell
{
    bool hasFinishedInitialising() const override { return ready; }
    ProjectSaveHost::Layout getLayout() const override { return {}; }
    juce::Image createSnapshot() override { return {}; }
    void showTitle (const juce::String& title) override { titles.add (title); }
    void showDocumentEdited (bool edited) override { editedShown.push_back (edited); }

    bool shows (bool edited) const { return ! editedShown.empty() && editedShown.back() == edited; }

    bool ready = false;
    juce::StringArray titles;
    std::vector<bool> editedShown;
};
} // namespace

// The rule the save question rests on, step by step on one project: each step's
// result holds at once (no tick in between), and the window is told of an edit by
// the undo manager's change message, not only at the next tick.
TEST (ProjectLifecycle, UnsavedChangesFollowTheUndoHistoryAndTheOpenTransaction)
{
    // A history of one step: a new edit replaces the saved step, so only the open
    // transaction tells the project apart from its saved state then.
    juce::UndoManager undoManager { 1, 1 };
    RecordingShell shell;
    ProjectLifecycle lifecycle (undoManager, shell);
    int cue = 0;
    const auto edit = [&] { lifecycle.liveTree.setProperty ("cue", ++cue, &undoManager); };

    struct Step
    {
        const char* label;
        std::function<void()> act;
        bool unsaved;
        bool windowShowsEdited;
    };

    const Step steps[] = {
        { "an edit of the loading itself", edit, false, false },
        { "the start-up step drops it", [&] { lifecycle.finishStartUp(); }, false, false },
        { "an edit in the transaction still open", edit, true, true },
        { "a save takes the open transaction into the saved state", [&] { lifecycle.markSaved(); }, false, false },
        { "an edit with the history full keeps the step count", edit, true, true },
        { "a save", [&] { lifecycle.markSaved(); }, false, false },
        { "an undo after the save opens no transaction", [&] { undoManager.undo(); }, true, true },
        { "a save again", [&] { lifecycle.markSaved(); }, false, false },
        { "a tick with nothing to close", [&] { lifecycle.closeUndoStep(); }, false, false },
        { "an edit closed by the tick", [&] { edit(); lifecycle.closeUndoStep(); }, true, true },
        { "a recovered project stays edited after a tick", [&] { lifecycle.markSaved(); lifecycle.markRestored(); lifecycle.closeUndoStep(); }, true, true },
    };

    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.label);
        step.act();
        EXPECT_EQ (lifecycle.hasUnsavedChanges(), step.unsaved);

        // The undo manager's change message reaches the window before anything later.
        bool drained = false;
        juce::MessageManager::callAsync ([&drained] { drained = true; });
        ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return drained; }));
        EXPECT_EQ (shell.shows (true), step.windowShowsEdited);
    }

    EXPECT_EQ (undoManager.getNumActionsInCurrentTransaction(), 0) << "the tick and the saves closed every transaction";
}

TEST (ProjectLifecycle, ANewProjectIsWrittenIntoItsFolderAndReadBackIntoTheLiveTree)
{
    UserFolders::createAll();
    ScopedScriptedDialogs dialogs;
    juce::UndoManager undoManager;
    RecordingShell shell;
    ProjectLifecycle lifecycle (undoManager, shell);

    const auto folder = testing_support::freshFolder ("lifecycle").getChildFile ("Premiere");
    lifecycle.adoptProjectPath (folder.getFullPathName());
    ASSERT_TRUE (lifecycle.createInNewFolder (folder));
    EXPECT_TRUE (lifecycle.wasCreated());

    const auto projectFile = folder.getChildFile ("Premiere.qvp");
    EXPECT_EQ (lifecycle.getProjectFile(), projectFile);
    EXPECT_EQ (lifecycle.getProjectName(), "Premiere");
    const auto written = MainWindow::readProjectFile (projectFile);
    ASSERT_TRUE (written.hasType (IDs::masterNode));
    EXPECT_FALSE (written[IDs::guid].toString().isEmpty());

    // Whatever the live tree gained after the write gives way to the file's content.
    const auto root = lifecycle.liveTree;
    lifecycle.liveTree.setProperty ("notInTheFile", true, nullptr);
    bool read = false;
    lifecycle.readBackNewProject ([&read] { read = true; });
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return read; }));

    EXPECT_EQ (lifecycle.liveTree, root) << "the node the auto-save follows stays the same";
    EXPECT_FALSE (lifecycle.liveTree.hasProperty ("notInTheFile"));
    EXPECT_TRUE (lifecycle.liveTree.isEquivalentTo (written));
    EXPECT_TRUE (dialogs->getRequests().empty());
}

TEST (ProjectLifecycle, FailuresAndLateReadsLeaveEverythingAsItWas)
{
    UserFolders::createAll();
    juce::UndoManager undoManager;
    RecordingShell shell;

    {
        SCOPED_TRACE ("a folder that cannot be made");
        ScopedScriptedDialogs dialogs ({ "OK" });
        ProjectLifecycle lifecycle (undoManager, shell);

        // A regular file where the project folder should be: nothing can be written below it.
        const auto blocker = testing_support::freshFolder ("lifecycleBlocked").getChildFile ("notAFolder");
        ASSERT_TRUE (blocker.replaceWithText ("x"));

        EXPECT_FALSE (lifecycle.createInNewFolder (blocker.getChildFile ("Premiere")));
        EXPECT_FALSE (lifecycle.wasCreated());
        EXPECT_EQ (blocker.loadFileAsString(), "x");
        ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return ! dialogs->getRequests().empty(); }));
        EXPECT_EQ (dialogs->getRequests()[0].title, "Error");
    }

    {
        SCOPED_TRACE ("a read-back finishing after the project closed");
        ScopedScriptedDialogs dialogs;
        const auto folder = testing_support::freshFolder ("lifecycleClosed").getChildFile ("Premiere");
        bool read = false;

        {
            ProjectLifecycle lifecycle (undoManager, shell);
            lifecycle.adoptProjectPath (folder.getFullPathName());
            ASSERT_TRUE (lifecycle.createInNewFolder (folder));
            lifecycle.readBackNewProject ([&read] { read = true; });
        } // waits for the reading thread, whose continuation is then posted

        bool drained = false;
        juce::MessageManager::callAsync ([&drained] { drained = true; });
        ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return drained; }));
        EXPECT_FALSE (read);
    }
}
