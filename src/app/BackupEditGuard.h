#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <functional>

//==============================================================================
/**
    Keeps a backup's working copy what the main sends: while this machine follows a
    main (a backup that has not taken over), an edit its operator makes is taken back
    at once, and the trigger log says why. The main's changes come over the link
    without the undo manager and stay; edits made while this machine was stand-alone,
    a main or an active backup stay too (their undo history is dropped when following
    begins, so that nothing of theirs is taken back).

    Message thread only.
*/
class BackupEditGuard final : private juce::ChangeListener,
                              private juce::Timer
{
public:
    using LogLine = std::function<void (const juce::String&)>;

    /** `refusesEdits` tells whether this machine follows a main now; `log` writes a
        line to the trigger log. */
    BackupEditGuard (juce::UndoManager& undoManagerToWatch, std::function<bool()> refusesEdits, LogLine log);
    ~BackupEditGuard() override;

    /** What the trigger log says when an edit is taken back. */
    static const juce::String refusedText;

private:
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    /** Notes when following begins (the history then goes), edits or not. */
    void timerCallback() override;
    /** Whether the machine follows now; drops the history as following begins. */
    bool lookAtRole();

    juce::UndoManager& undoManager;
    const std::function<bool()> refusesEdits;
    const LogLine log;
    bool refusing = false;
    juce::uint32 lastToldMs = 0;
};
