/*
 * Builds the main window's menus on demand from lists of command ids, the recent-projects list and
 * the timeline's video lanes. buildMenu picks a menu by name and composes it from the small
 * helpers: command entries are bound to the command manager, recent projects use plain item ids,
 * and lane entries carry their own action. An id given out by buildOpenRecentMenu is turned back
 * into a path by recentProjectForItem, so both read the list through recentEntries and must keep
 * the same index arithmetic.
 */
#include "app/MenuBar.h"

#include "app/ApplicationCommands.h"
#include "media/VideoTrack.h"
#include "model/Identifiers.h"
#include "tracks/TimelineTrack.h"

namespace MenuBar
{
namespace
{
// Appends to a menu that may already hold items, which lets buildMenu place submenus between runs
// of commands. An id of 0 becomes a separator, so no command can use 0 as its id.
void addCommands (juce::PopupMenu& menu, juce::ApplicationCommandManager& commands, std::initializer_list<int> ids)
{
    for (auto id : ids)
    {
        if (id == 0)
            menu.addSeparator();
        else
            menu.addCommandItem (&commands, id);
    }
}

juce::PopupMenu commandMenu (juce::ApplicationCommandManager& commands, std::initializer_list<int> ids)
{
    juce::PopupMenu menu;
    addCommands (menu, commands, ids);
    return menu;
}

/** The recent list's entries as stored (the list hands out only files, and a file
    made from an empty or relative entry is no file at all). */
juce::StringArray recentEntries (const juce::RecentlyOpenedFilesList& recentProjects)
{
    juce::StringArray entries;
    // The list's text holds one entry per line, so splitting it gives the entries back in list
    // order, unusable ones included.
    entries.addLines (recentProjects.toString());
    entries.removeRange (recentProjects.getNumFiles(), entries.size());

    // An empty text splits into no lines at all: a list whose one entry is empty gives 0 lines for
    // 1 file. Padding makes the size equal getNumFiles(), the bound recentProjectForItem checks
    // before it indexes the result.
    while (entries.size() < recentProjects.getNumFiles())
        entries.add ({});

    return entries;
}

// Without a main timeline the menu has no items; with a timeline but no lanes it has one
// greyed-out line. Lanes that are not a VideoTrack are left out silently, so a list of only such
// lanes also gives an empty menu.
juce::PopupMenu windowMenu (const WindowMenuSource& source)
{
    juce::PopupMenu menu;

    if (! source.hasMainTimeline)
        return menu;

    if (source.visualMediaTracks.empty())
    {
        menu.addItem ("No visual media tracks", false, false, nullptr);
        return menu;
    }

    for (auto* lane : source.visualMediaTracks)
    {
        auto* video = dynamic_cast<VideoTrack*> (lane);
        if (video == nullptr)
            continue;

        // The item holds its lane weakly: a lane deleted while the menu is open makes
        // the item do nothing.
        juce::WeakReference<TimelineTrack> weakLane (lane);
        juce::PopupMenu::Item item ("Show " + video->getTrackNode()[IDs::name].toString());
        item.setTicked (isVideoPlayerShown (*video));
        item.setAction ([weakLane]
        {
            // The lane is resolved when the item is chosen, not when the menu is built. A cast
            // from null gives null, so one test covers both a deleted lane and a wrong type.
            if (auto* target = dynamic_cast<VideoTrack*> (weakLane.get()))
                showVideoPlayer (*target);
        });
        menu.addItem (std::move (item));
    }

    return menu;
}
} // namespace

const juce::StringArray& menuNames()
{
    // Built on the first call and kept for the life of the program. buildMenu compares against
    // these exact strings, so a name changed here but not there gives an empty menu.
    static const juce::StringArray names { "File", "Edit", "Window", "View", "Options", "Help" };
    return names;
}

juce::PopupMenu buildOpenRecentMenu (const juce::RecentlyOpenedFilesList& recentProjects)
{
    juce::PopupMenu menu;
    const auto entries = recentEntries (recentProjects);

    for (int i = 0; i < entries.size(); ++i)
    {
        const auto& path = entries[i];

        // The path is tested for being absolute before a File is made from it, because juce::File
        // expects an absolute path.
        if (path.isEmpty() || ! juce::File::isAbsolutePath (path) || ! juce::File (path).existsAsFile())
            continue;

        // The id counts skipped entries too. With three entries of which the second file is gone,
        // the items get ids 100 and 102, and 102 still leads back to index 2.
        menu.addItem (firstRecentProjectId + i, juce::File (path).getFileName(), true, false);
    }

    return menu;
}

juce::String recentProjectForItem (int itemId, const juce::RecentlyOpenedFilesList& recentProjects)
{
    const auto index = itemId - firstRecentProjectId;

    // Ids of other menu items end here: 99 gives index -1, and with three entries 103 gives index
    // 3, one past the end. The file is not looked up again, so a returned path may name one
    // deleted since the menu was built.
    if (index < 0 || index >= recentProjects.getNumFiles())
        return {};

    return recentEntries (recentProjects)[index];
}

juce::PopupMenu buildMenu (const juce::String& menuName, juce::ApplicationCommandManager& commands,
                           const juce::RecentlyOpenedFilesList& recentProjects, const WindowMenuSource& windowSource)
{
    using namespace CommandIDs;
    // Must stay the value that addCommands tests for.
    constexpr int separator = 0;

    if (menuName == "File")
    {
        juce::PopupMenu menu;
        // The qualified name keeps this command apart from the C library's open(), which the
        // using-directive alone can leave ambiguous.
        addCommands (menu, commands, { newProject, separator, CommandIDs::open });
        menu.addSubMenu ("Open Recent", buildOpenRecentMenu (recentProjects));
        addCommands (menu, commands, { separator, saveAs, save, separator,
                                       cleanUpMediaFolder, consolidateMediaAndSave, consolidateMediaAndSaveAs, separator });
        menu.addSubMenu ("Import", commandMenu (commands, { importPartialProject, importMidi, importReaperCsv }));
        addCommands (menu, commands, { exportProject, separator, quit });
        return menu;
    }

    if (menuName == "Edit")
        return commandMenu (commands, { undo, redo, separator, cut, copy, paste, separator, selectAll, insertAtCursor,
                                        separator, quantize, duplicate, splitSelected, splitAll, separator,
                                        insertFirstBar, insertFirstBeat, insertNextBar });

    if (menuName == "Window")
        return windowMenu (windowSource);

    if (menuName == "View")
    {
        auto menu = commandMenu (commands, { absoluteTime, musicalTime, separator, autoZoomOnContent, autoZoomOnSet,
                                             zoomInTracks, zoomOutTracks, separator });
        menu.addSubMenu ("Grid Magnet Mode", commandMenu (commands, { magnetStandard, magnetContent, magnetFree }));
        menu.addSeparator();
        menu.addSubMenu ("Waveform zoom factor", commandMenu (commands, { waveformZoomHalf, waveformZoomThreeQuarters, waveformZoomOne,
                                                                         waveformZoomOneAndHalf, waveformZoomTwo }));
        return menu;
    }

    // This platform has no application menu: "Preferences" opens "Options" and "About"
    // ends "Help".
    if (menuName == "Options")
        return commandMenu (commands, { preferences, separator, triggerTracking, videoSwitcherOptions, sessionOptions, messageToClients,
                                           mainAndBackup, takeOver, handOver });

    if (menuName == "Help")
        return commandMenu (commands, { openOnlineManual, separator, about });

    return {};
}

//==============================================================================
bool isVideoPlayerShown (const VideoTrack& track)
{
    // Read while the menu is being built, so the tick shows the state at that moment.
    return track.videoInPlayerWindow;
}

void showVideoPlayer (VideoTrack& track)
{
    track.showVideoPlayer();
}
} // namespace MenuBar
