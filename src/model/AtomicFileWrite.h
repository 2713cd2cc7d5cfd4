#pragma once

#include <juce_core/juce_core.h>

#include <functional>

//==============================================================================
/*
    Writing files that hold user data so that a failure never costs the copy
    already on disk: the content goes to a hidden temporary file beside the
    target (".<name>_temp<hex digits><extension>", with the permission bits of the
    file it replaces), is flushed to the disk, and only then renamed over the
    target; the folder is synced after the rename. Until the rename the old file
    is untouched; after it the new one is complete. A failure carries the
    system's reason ("No space left on device").

    Any thread; the functions keep no state.
*/

/** How far a replacement is made to last. */
enum class Durability
{
    /** The file is synced before the rename and the folder after it: once the call
        returns, the new file survives a power cut. */
    synced,
    /** The rename alone: no reader ever sees a partial file, but after a power cut
        the old file may come back. For files the program can do without and writes
        again at every save, such as the window snapshot. */
    replacedOnly
};

/** Writes `target` through `writeContent`, which returns false when it could not
    produce the content. On failure the target is left as it was, the temporary
    file is removed and the result says why.

    `whileSyncing`, when given, runs on the calling thread once the content has been
    written, while the file is synced on another thread: work that needs the calling
    thread but not the disk waits for the disk no longer than the sync does. It runs
    whether the sync then succeeds or not, and not when the content failed. */
juce::Result replaceFileAtomically (const juce::File& target,
                                    const std::function<bool (juce::OutputStream&)>& writeContent,
                                    Durability durability = Durability::synced,
                                    const std::function<void()>& whileSyncing = {});

/** Copies a regular file onto `target` the same way. Sources that are not regular
    files (folders, devices, pipes) are refused. */
juce::Result copyFileAtomically (const juce::File& source, const juce::File& target);

/** True when `file` names a regular file (symbolic links followed). */
bool isRegularFile (const juce::File& file);

/** True when both names hold regular files of equal length and equal bytes. */
bool filesHaveSameContent (const juce::File& a, const juce::File& b);
