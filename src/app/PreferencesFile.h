#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

//==============================================================================
// Application-wide preferences: the "Settings" tree of the preferences file
// ($XDG_CONFIG_HOME/Quelvo/Prefs.zors) and the recent-projects list kept in its
// `recentProjects` property (full paths, most recent first, one per line).
// Message thread only.

/** The application-wide "Settings" tree; empty until the file has been read. */
extern juce::ValueTree globalSettings;

/** Recently opened project files, most recent first. */
extern juce::RecentlyOpenedFilesList globalRecentProjects;

/** How many projects the recent list keeps. */
inline constexpr int maxRecentProjects = 20;

/** The preferences file. */
juce::File getPreferencesFile();

/** The preferences file's XML as the program reads it: a regular file only, a bad
    UTF-8 sequence replaced, text that would hold JUCE's parser refused. nullptr when
    there is no file or it cannot be read as XML. */
std::unique_ptr<juce::XmlElement> readPreferencesXml();

/** Reads the preferences file into `globalSettings` and fills `globalRecentProjects`
    from it. A missing, unreadable or malformed file (including one whose document
    element is not "Settings") leaves an empty "Settings" tree and an empty list.
*/
void loadPreferences();

/** Drops recent entries whose files are gone, stores the list in `globalSettings`
    and writes the preferences file. Returns false when the file could not be written.
*/
bool saveRecentProjects();

/** Writes `globalSettings` to the preferences file, through a temporary file beside
    it that replaces the old file only once it is complete. Returns false when the
    file could not be written; the old file is then left as it was.
*/
bool savePreferences();

/** Tells the operator that the preferences file could not be written. */
void reportPreferencesNotSaved();
