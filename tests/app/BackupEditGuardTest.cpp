// A backup's working copy stays the main's: while the machine follows a main, what its
// operator edits through the undo manager is taken back on the next turn of the
// message loop and told once in the trigger log; the main's changes (applied without
// the undo manager) stay, and so does what was edited before following began.

#include "app/BackupEditGuard.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
struct GuardedProject
{
    juce::UndoManager undo;
    juce::ValueTree set { "set", { { "name", "Opening" } } };
    bool follows = false;
    juce::StringArray logged;
    BackupEditGuard guard { undo, [this] { return follows; }, [this] (const juce::String& line) { logged.add (line); } };

    /** An operator's edit: one undo step of its own, as the shell makes them. */
    void edit (const juce::String& name)
    {
        undo.beginNewTransaction();
        set.setProperty ("name", name, &undo);
    }

    /** Runs the loop until the guard noticed that following began (it looks twice a
        second): it then drops the history, which a step made for the purpose shows. */
    void startedFollowing()
    {
        set.setProperty ("marker", true, &undo);
        ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return ! undo.canUndo(); }, 5000));
    }

    /** Runs the loop until the guard had its look at the edits made so far: the undo
        manager's change message was posted before this call's, and the loop takes
        them in order. */
    void settle()
    {
        auto looked = std::make_shared<bool> (false);
        juce::MessageManager::callAsync ([looked] { *looked = true; });
        ASSERT_TRUE (testing_support::runMessageLoopUntil ([looked] { return *looked; }, 10000));
    }
};
} // namespace

TEST (BackupEditGuard, WhileFollowingAnEditIsTakenBackAndToldOnceForARun)
{
    GuardedProject project;
    project.follows = true;
    project.startedFollowing();

    project.edit ("Renamed on the backup");
    project.settle();
    EXPECT_EQ (project.set["name"].toString(), "Opening");
    EXPECT_FALSE (project.undo.canUndo());
    EXPECT_FALSE (project.undo.canRedo()) << "nothing taken back can be redone";

    // A drag: several steps in a row, each taken back, one line for them all.
    for (int step = 0; step < 3; ++step)
        project.edit ("Dragged " + juce::String (step));
    project.settle();
    project.edit ("Dragged further");
    project.settle();
    EXPECT_EQ (project.set["name"].toString(), "Opening");
    EXPECT_EQ (project.logged, juce::StringArray { BackupEditGuard::refusedText });

    // The main's changes come without the undo manager, and stay.
    project.set.setProperty ("name", "Renamed on the main", nullptr);
    project.settle();
    EXPECT_EQ (project.set["name"].toString(), "Renamed on the main");
}

TEST (BackupEditGuard, EditsStayWhileNotFollowingAndThoseBeforeFollowingBeganStay)
{
    GuardedProject project;
    project.edit ("Edited stand-alone");
    project.settle();
    EXPECT_EQ (project.set["name"].toString(), "Edited stand-alone");
    EXPECT_TRUE (project.undo.canUndo());

    // Following begins (the guard looks twice a second): the edit before it stands,
    // only its history goes; an edit after it is taken back.
    project.follows = true;
    project.startedFollowing();
    EXPECT_EQ (project.set["name"].toString(), "Edited stand-alone");
    EXPECT_TRUE (project.logged.isEmpty());

    project.edit ("Edited while following");
    project.settle();
    EXPECT_EQ (project.set["name"].toString(), "Edited stand-alone");

    // Taken over (or stand-alone again): edits stay.
    project.follows = false;
    project.edit ("Edited after taking over");
    project.settle();
    EXPECT_EQ (project.set["name"].toString(), "Edited after taking over");
    EXPECT_TRUE (project.undo.canUndo());
}
