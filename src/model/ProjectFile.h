#pragma once

#include <juce_data_structures/juce_data_structures.h>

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

/** The application's name, which starts every window title. */
inline constexpr const char* applicationName = "Quelvo Director";

/** The main window's title while the project named `projectName` is open:
    "Quelvo Director - <name>", or "Quelvo Director ~ <name>" while it has unsaved changes. */
juce::String windowTitle (const juce::String& projectName, bool edited = false);

/** Writes `root` to `file` by a temporary file renamed over it; the file on disk is
    either the old or the complete new project, never a mixture. */
juce::Result write (const juce::ValueTree& root, const juce::File& file);

/** The warning to show once after opening a project whose version keys do not fit
    `runningVersion`; empty when there is nothing to warn about. */
juce::String versionWarning (const juce::ValueTree& root, const juce::String& runningVersion);
} // namespace ProjectFile
