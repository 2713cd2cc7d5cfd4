/*
 * Each step saturates at the height limits, and a fitted range is computed in doubles and 64-bit
 * integers before it is narrowed to int ticks.
 */
#include "engine/ViewZoom.h"

#include "model/Identifiers.h"
#include "model/StoredNumbers.h"
#include "tracks/TimelineTrack.h"

#include <limits>

namespace ViewZoom
{
int steppedHeight (int height, bool zoomIn)
{
    return juce::jlimit (minimumHeight, maximumHeight, height + (zoomIn ? heightStep : -heightStep));
}

void zoomTrackHeights (std::vector<std::shared_ptr<TimelineTrack>>::const_iterator first,
                       std::vector<std::shared_ptr<TimelineTrack>>::const_iterator last, bool zoomIn)
{
    for (auto it = first; it != last; ++it)
    {
        if (*it == nullptr)
            continue;

        auto node = (*it)->getTrackNode();
        // A missing height reads as 0, so the clamp puts that lane at 20 whichever way it is
        // stepped.
        const int height = readStoredInt (node.getProperty (IDs::height), 0, 0, maximumHeight * 100);
        node.setProperty (IDs::height, steppedHeight (height, zoomIn), nullptr);
    }
}

std::optional<TickRange> autoZoomRange (int a, int b)
{
    // Converted before subtracting, so distant ticks cannot overflow int. For 100..300 the length
    // is 200, giving 90..310.
    const double length = (double) b - (double) a;
    auto start = (juce::int64) ((double) a - 0.05 * length);
    const auto end = (juce::int64) ((double) b + 0.05 * length);

    if (start <= 0)
        start = 0;

    // An empty set (zero length) would give the scale a division by zero.
    if (end <= start || end > std::numeric_limits<int>::max())
        return std::nullopt;

    return TickRange { (int) start, (int) end };
}
} // namespace ViewZoom
