/*
 * Rounds item starts, and optionally ends, to grid lines supplied by a snap callback, and finds or
 * creates the settings node and its menu text. quantizeItems passes each position through
 * nearestGridLine. Results go to the items' tree properties; their cached tick fields are only
 * read here.
 */
#include "engine/Quantize.h"

#include "model/Identifiers.h"
#include "tracks/ContentBase.h"

#include <cmath>
#include <cstdlib>

namespace Quantize
{
juce::ValueTree latestSettings (juce::ValueTree timelineNode)
{
    if (! timelineNode.isValid())
        return {};

    auto settings = timelineNode.getChildWithName (IDs::LatestQuantization);

    if (! settings.isValid())
    {
        settings = juce::ValueTree (IDs::LatestQuantization);
        timelineNode.appendChild (settings, nullptr);
    }

    return settings;
}

juce::String describe (int quantizationType, float quantizationThNote)
{
    juce::String text (quantizationType == startAndEnd ? "Start and end - " : "Start - ");

    if (quantizationThNote == gridLength)
        return text + "Grid length";

    // A value of 4 gives "1/16", 0.25 gives "1/1".
    return text + "1/" + juce::String ((juce::int64) std::round (4.0 * (double) quantizationThNote));
}

int nearestGridLine (int ticks, const SnapToGrid& snap)
{
    const int down = snap (ticks, false);
    const int up = snap (ticks, true);
    // Subtracting as long long keeps the distances from overflowing int.
    return std::llabs ((long long) down - ticks) < std::llabs ((long long) up - ticks) ? down : up;
}

void quantizeItems (const std::vector<ContentBase*>& items, int quantizationType, const SnapToGrid& snap,
                    juce::UndoManager* um)
{
    if (quantizationType != startOnly && quantizationType != startAndEnd)
        return;

    for (auto* item : items)
    {
        // Read before writing: the item's own listener re-caches the ticks.
        const int oldStart = item->startTicks;
        const int oldEnd = oldStart + item->durationTicks;
        const int newStart = nearestGridLine (oldStart, snap);
        auto node = item->item;

        node.setProperty (IDs::startTicks, newStart, um);

        if (quantizationType == startAndEnd && ! item->hasMedia())
        {
            // On a 240 tick grid, an item from 250 to 300 starts at 240 and its end rounds to 240
            // too; snap (241, true) lifts the end to 480, so the length stays above zero.
            const int end = juce::jmax (nearestGridLine (oldEnd, snap), snap (newStart + 1, true));
            node.setProperty (IDs::durationTick, end - newStart, um);
        }
    }
}
} // namespace Quantize
