#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

#include <vector>

class TimelineTrack;
class VideoTrack;

//==============================================================================
/**
    The six menus of the main window's menu bar, built afresh each time one
    opens. Command items come from the command manager, so their names, keys,
    greyed-out and ticked states are the command table's at that moment.

    Message thread only.
*/
namespace MenuBar
{
/** "File", "Edit", "Window", "View", "Options", "Help". */
const juce::StringArray& menuNames();

/** Recent-project items carry this plus their index in the recent list. */
constexpr int firstRecentProjectId = 100;

/** What the "Window" menu lists. */
struct WindowMenuSource
{
    /** False before the main timeline exists: the menu is then empty. */
    bool hasMainTimeline = false;
    /** The main timeline's visual media lanes, in list order. */
    std::vector<TimelineTrack*> visualMediaTracks;
};

/** The menu called `menuName`; an unknown name gives an empty menu. */
juce::PopupMenu buildMenu (const juce::String& menuName, juce::ApplicationCommandManager& commands,
                           const juce::RecentlyOpenedFilesList& recentProjects, const WindowMenuSource& windowSource);

/** "Open Recent": one item per entry whose file exists, with id firstRecentProjectId + its index. */
juce::PopupMenu buildOpenRecentMenu (const juce::RecentlyOpenedFilesList& recentProjects);

/** The recent entry a menu item id names, or an empty string when the id names no
    entry of the list as it is now. */
juce::String recentProjectForItem (int itemId, const juce::RecentlyOpenedFilesList& recentProjects);

//==============================================================================
// The "Window" items of the visual media lanes' player windows.

/** Whether the lane's picture is in its player window. */
bool isVideoPlayerShown (const VideoTrack& track);

/** Opens or re-shows the lane's player window. */
void showVideoPlayer (VideoTrack& track);
} // namespace MenuBar
