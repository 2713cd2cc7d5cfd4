#pragma once

#include <memory>
#include <optional>
#include <vector>

class TimelineTrack;

//==============================================================================
/*
    Zoom of the main timeline: the lane heights in steps, and the time axis fitted
    to a tick range. Message thread only.
*/
namespace ViewZoom
{
constexpr int heightStep = 5, minimumHeight = 20, maximumHeight = 400;

/** A lane height one step up or down, kept within 20..400. */
int steppedHeight (int height, bool zoomIn);

/** Each lane's `height` (0 when missing) one step up or down, written without undo. */
void zoomTrackHeights (std::vector<std::shared_ptr<TimelineTrack>>::const_iterator first,
                       std::vector<std::shared_ptr<TimelineTrack>>::const_iterator last, bool zoomIn);

struct TickRange
{
    int start = 0, end = 0;
};

/** The view over the content ticks a..b with 5 % either side (cut toward zero, the
    start at 0 or later); none when the range is empty, inverted or of zero length. */
std::optional<TickRange> autoZoomRange (int a, int b);
} // namespace ViewZoom
