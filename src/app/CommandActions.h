#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <set>

class MainComponent;
class MainTimeline;

//==============================================================================
/**
    What the main component's commands do (`MainComponent::perform`). Most hand
    over to an operation of the project's parts; "New", "Clean up media folder",
    "Import MIDI", the view-mode switches, the project settings and the tempo
    editor's marker commands are carried out here.

    Message thread only.
*/
namespace CommandActions
{
/** Runs the action of `commandID`; true for every id of the command table (also
    when the action finds nothing to do), false and nothing done for any other id. */
bool perform (MainComponent& owner, juce::CommandID commandID);

//==============================================================================
// "Clean up media folder"

/** `path` with every symbolic link and "." or ".." resolved; when the file does not
    exist, the absolute path as it is. */
juce::String canonicalPath (const juce::String& path);

/** The canonical paths of every media file the project's items use: every lane's
    own answer (groups' lanes included) and every media item of the project tree,
    with "[(media)]" standing for `projectFolder`. `timeline` may be null. */
std::set<juce::String> collectUsedMediaFiles (MainTimeline* timeline, const juce::ValueTree& projectRoot,
                                              const juce::String& projectFolder);

/** Deletes every regular file below `projectFolder`/"Media" (subfolders and hidden
    files included) whose canonical path is not in `usedFiles`. Symbolic links are
    neither followed nor deleted; a "Media" that is a link, or no folder, is left
    alone. Returns the files deleted; a failed deletion is skipped. */
juce::Array<juce::File> cleanUpMediaFolder (const juce::File& projectFolder, const std::set<juce::String>& usedFiles);

//==============================================================================
/** "Open online manual": the manual's address in the default browser. Says so,
    without starting one, when the routing tables in `procNet` reach no network
    beyond this computer, and when the browser cannot be started. `onFinished`, when
    given, runs afterwards on the message thread with whether a browser opened it. */
void openOnlineManual (const juce::File& procNet = juce::File ("/proc/net"),
                       std::function<void (bool opened)> onFinished = {});

//==============================================================================
/** Shows `content` in a new overlay over the whole main component (replacing the
    previous overlay); without content only lays the component out again. */
void showOverlay (MainComponent& owner, juce::Component* content);

//==============================================================================
// Parts these commands hand over to that do not exist yet: each is a named step
// that does nothing (or asks for nothing) until its owner lands.

void importPartialProject (MainComponent& owner);                       // 12
void importReaperCsv (MainComponent& owner);                            // 14
void openMidiImporter (MainComponent& owner, const juce::File& file);   // 13, after the chooser
void openExportWindow (MainComponent& owner);                           // 15
juce::Component* videoSwitcherSettingsContent();                        // 47: the switcher settings panel
juce::Component* sessionOptionsContent (MainComponent& owner);          // 48: the session options, made once
} // namespace CommandActions
