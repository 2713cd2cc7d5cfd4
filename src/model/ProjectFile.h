#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <functional>

//==============================================================================
/*
    The project file: exactly the bytes juce::ValueTree::writeToStream gives for
    the `masterNode` root, uncompressed, with no header of our own. Recovery
    copies of the auto-save use the same format.
*/
namespace ProjectFile
{
/** Version stamped into `quelvoVersion` at every save. */
inline constexpr const char* savedVersion = "1.5.1";

/** Oldest version allowed to open what this version saves (`quelvoMinVersion`). */
inline constexpr const char* savedMinVersion = "1.5.0";

/** Extension of project files, with its dot. */
inline constexpr const char* extension = ".qvp";

/** The name of the project kept in `folder`: the folder's name, less the extension
    only for a workspace package ("Show.qpf" holds "Show"; "Gala.2024" holds "Gala.2024"). */
juce::String projectNameForFolder (const juce::File& folder);

/** The project file in `folder`: projectNameForFolder + ".qvp". A save writes this
    file, and opening a package or restoring a recovery copy looks for it first. */
juce::File projectFileInFolder (const juce::File& folder);

/** The application's name, which starts every window title. */
inline constexpr const char* applicationName = "Quelvo Director";

/** The main window's title while the project named `projectName` is open:
    "Quelvo Director - <name>", or "Quelvo Director ~ <name>" while it has unsaved changes. */
juce::String windowTitle (const juce::String& projectName, bool edited = false);

/** Writes `root` to `file` by a temporary file renamed over it; the file on disk is
    either the old or the complete new project, never a mixture. `whileSyncing` runs
    while the written file is synced to the disk (see replaceFileAtomically()). */
juce::Result write (const juce::ValueTree& root, const juce::File& file, const std::function<void()>& whileSyncing = {});

/** The hidden name a save gives the file it replaces while the new one takes its
    place: ".<name>_replaced<hex digits><extension>" beside `file`. */
juce::File replacedCopyName (const juce::File& file);

/** Removes the whole copies that a save interrupted by a crash or a kill leaves
    beside `file`: regular files named exactly ".<name>_temp<hex digits><extension>"
    or ".<name>_replaced<hex digits><extension>" for this file's name. Links and
    anything else are left alone. Returns how many were removed. */
int removeStaleSaveCopies (const juce::File& file);

/** The warning to show once after opening a project whose version keys do not fit
    `runningVersion`; empty when there is nothing to warn about. */
juce::String versionWarning (const juce::ValueTree& root, const juce::String& runningVersion);
} // namespace ProjectFile
