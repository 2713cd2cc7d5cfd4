#include "app/BackupEditGuard.h"

namespace
{
/** One line in the trigger log for a run of edits taken back (a drag makes many). */
constexpr juce::uint32 quietAfterTellingMs = 2000;
} // namespace

const juce::String BackupEditGuard::refusedText =
    "Edit taken back: this machine is a backup that follows the main (edit on the main, or take over first)";

BackupEditGuard::BackupEditGuard (juce::UndoManager& u, std::function<bool()> refuses, LogLine l)
    : undoManager (u), refusesEdits (std::move (refuses)), log (std::move (l))
{
    undoManager.addChangeListener (this);
    startTimer (500);
}

BackupEditGuard::~BackupEditGuard()
{
    undoManager.removeChangeListener (this);
}

void BackupEditGuard::timerCallback()
{
    lookAtRole();
}

bool BackupEditGuard::lookAtRole()
{
    const auto refuses = refusesEdits();
    if (refuses && ! refusing)
    {
        // Following begins: what was edited before stands, only its history goes (an
        // edit made since the last look is taken for one of that time).
        undoManager.clearUndoHistory();
        refusing = true;
        return false;
    }
    refusing = refuses;
    return refusing;
}

void BackupEditGuard::changeListenerCallback (juce::ChangeBroadcaster*)
{
    // (The undo manager tells of its own undoing later, when nothing is left to undo.)
    if (! lookAtRole() || ! undoManager.canUndo())
        return;

    // Every step the operator made since the history was dropped, the one still open
    // included; nothing is left to redo.
    while (undoManager.canUndo())
        if (! undoManager.undo())
            break;
    undoManager.clearUndoHistory();

    const auto now = juce::Time::getMillisecondCounter();
    if (lastToldMs == 0 || now - lastToldMs >= quietAfterTellingMs)
    {
        lastToldMs = now;
        if (log)
            log (refusedText);
    }
}
