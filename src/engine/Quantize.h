#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <functional>
#include <vector>

class ContentBase;

//==============================================================================
/*
    Quantizing items to the musical grid, and the settings of the last quantize
    kept in the project (`LatestQuantization` below the timeline node). Message
    thread only.
*/
namespace Quantize
{
/** Start only (0) or start and end (1). */
constexpr int startOnly = 0, startAndEnd = 1;
/** The grid division meaning "the ruler's current grid length". */
constexpr float gridLength = -1.0f;

/** The `LatestQuantization` child of the timeline node, appended without undo when missing. */
juce::ValueTree latestSettings (juce::ValueTree timelineNode);

/** The menu text of a setting: "Start and end - " or "Start - ", then "Grid length"
    or "1/" and the nearest integer to 4 x thNote (halves away from zero). */
juce::String describe (int quantizationType, float quantizationThNote);

/** Snaps a tick position to a grid line: downwards (roundUp false) or upwards. */
using SnapToGrid = std::function<int (int ticks, bool roundUp)>;

/** The grid line nearer to `ticks`; a tie goes to the later line. */
int nearestGridLine (int ticks, const SnapToGrid& snap);

/**
    Moves each item's start to its nearest grid line and, with `startAndEnd`, its end
    too (items with media keep their length; the end lies at least on the first line
    after start + 1 tick), writing `startTicks` and `durationTick` through `um`.
    Other types change nothing.
*/
void quantizeItems (const std::vector<ContentBase*>& items, int quantizationType, const SnapToGrid& snap,
                    juce::UndoManager* um);
} // namespace Quantize
