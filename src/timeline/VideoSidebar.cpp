/*
 * Lays out a scrolling column of video previews held in containers that belong to the tracks. A
 * child added to or removed from the content re-runs the sidebar's layout, which places the
 * containers and then sizes the content. A change of the visible area makes the video tracks'
 * renderers lay themselves out again.
 */
#include "timeline/VideoSidebar.h"

#include "timeline/MainTimeline.h"
#include "process/ProcessWideState.h"
#include "media/VideoTrack.h"
#include "timeline/Timeline.h"

namespace
{
template <typename Fn>
void forEachVisualMediaTrack (Timeline* timeline, Fn&& fn)
{
    if (timeline == nullptr)
        return;

    for (auto* track : timeline->visualMediaTracks)
        if (auto* video = dynamic_cast<VideoTrack*> (track))
            fn (*video);
}
} // namespace

//==============================================================================
void VideoSidebarActualViewport::visibleAreaChanged (const juce::Rectangle<int>&)
{
    forEachVisualMediaTrack (sidebar->owner, [] (VideoTrack& track) { track.renderer.impl->resized(); });
}

void VideoSidebarViewport::childrenChanged()
{
    if (auto* sidebar = findParentComponentOfClass<VideoSidebar>())
        sidebar->resized();
}

//==============================================================================
VideoSidebar::VideoSidebar (Timeline& timeline)
    : owner (&timeline)
{
    viewport.setViewedComponent (&content, false);
    viewport.setVisible (true);
    addAndMakeVisible (viewport);
}

VideoSidebar::~VideoSidebar()
{
    // Members are destroyed in reverse order, so the content goes before the viewport; it is
    // detached while both still exist.
    viewport.setViewedComponent (nullptr, false);
}

bool VideoSidebar::isCoveredByOverlay() const
{
    auto* mainTimeline = owner != nullptr ? owner->getMainTimeline() : nullptr;
    auto* shell = mainTimeline != nullptr ? mainTimeline->getOwner() : nullptr;
    return shell != nullptr && shell->dialogOverlayCovers (getScreenBounds());
}

void VideoSidebar::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff141414u));

    // Changing visibility from paint is safe here: the viewport is a child, and
    // hiding it only asks for another paint of this area.
    viewport.setVisible (! isCoveredByOverlay());
}

void VideoSidebar::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    viewport.setBounds (0, 0, w, h);

    const int n = owner != nullptr ? (int) owner->visualMediaTracks.size() : 0;
    const int pitch = (int) ((float) w * 9.0f / 16.0f + 40.0f);
    const int total = pitch * n;
    // At 320 x 600 with three tracks the pitch is 220 and the total 660, which exceeds 590, so
    // rows become 308 wide and 198 high.
    const bool overflow = total > h - 10;
    const int rowWidth = overflow ? w - 12 : w;
    const int rowHeight = (int) ((float) rowWidth * 9.0f / 16.0f + 25.0f);

    // A track that is not a video track still uses up its index, so its place in the column stays
    // empty.
    for (int k = 0; k < n; ++k)
        if (auto* video = dynamic_cast<VideoTrack*> (owner->visualMediaTracks[(size_t) k]))
            video->container.setBounds (0, k * pitch, rowWidth, rowHeight);

    // Keeping the current position preserves the scroll offset across a new layout.
    content.setBounds (content.getX(), content.getY(), overflow ? w - 20 : w, total);
}
