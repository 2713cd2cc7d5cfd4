#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class Timeline;
class VideoSidebar;

//==============================================================================
/** The viewport of the video sidebar: keeps the native video views in place while
    the previews scroll. */
class VideoSidebarActualViewport : public juce::Viewport
{
public:
    explicit VideoSidebarActualViewport (VideoSidebar& owner) : sidebar (&owner) {}

    /** Lays every visual media track's video view out again. */
    void visibleAreaChanged (const juce::Rectangle<int>&) override;

    VideoSidebar* const sidebar;
};

/** The content of the video sidebar: the visual media tracks add their preview rows
    to it; a row coming or going lays the sidebar out again. */
class VideoSidebarViewport : public juce::Component
{
public:
    void childrenChanged() override;
};

//==============================================================================
/**
    A scrolling column of 16:9 preview rows, one per visual media track of its
    timeline, in the order of the timeline's `visualMediaTracks`.

    The previews are drawn by native views that would paint over a dialog overlay
    of the shell: while such an overlay covers the sidebar the previews are hidden.
    Message thread only.
*/
class VideoSidebar : public juce::Component
{
public:
    explicit VideoSidebar (Timeline& owner);
    ~VideoSidebar() override;

    /** Fills the background and hides the previews while the shell's overlay covers
        the sidebar. */
    void paint (juce::Graphics&) override;
    /** Stacks the preview rows: a row pitch of width × 9/16 + 40, rows narrowed for the
        scroll bar when they overflow. */
    void resized() override;

    /** Whether the shell's dialog overlay shows content that overlaps this sidebar on
        screen. */
    bool isCoveredByOverlay() const;

    VideoSidebarActualViewport viewport { *this };
    VideoSidebarViewport content;
    Timeline* const owner;

private:
    JUCE_DECLARE_NON_COPYABLE (VideoSidebar)
};
