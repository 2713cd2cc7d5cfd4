#pragma once

#include "tracks/SetContentSlot.h"
#include "tracks/ViewAxis.h"

#include <juce_graphics/juce_graphics.h>

#include <cstddef>
#include <memory>
#include <vector>

//==============================================================================
/**
    Where the lanes that draw their own items (notes, triggers, shots and regions)
    put each item's box, and the loop that draws the boxes. Message thread only.

    The lane's `contentDurationType` sets the widths:
    - free lengths (0): the item's own length, at least 8 px; an earlier box never
      paints over a later one;
    - one tick (1): up to the next item's start, or to the lane's right edge for the
      last item, at least 4 px;
    - span (2): up to the next item's start, or to its own end for the last item, at
      least 8 px, and never past the box drawn before it (the next one on the right).
    Other values (stored 0 or 4) take free widths, without the clipping.

    The items go from the last to the first. Left out are items that start after
    the visible end, boxes that end left of the lane, and crowded items hidden behind
    what is drawn: ending before the leftmost right edge drawn so far, while the item
    before them starts within 8 px of the last box drawn.

    `Item` has its live `startTicks` and length (see contentDurationTicks()) as ints;
    the painting functions call its `drawLabel (g, x, width, height, highlighted)`.
*/
namespace ContentDuration
{
constexpr int freeLength = 0, oneTick = 1, span = 2;
}

/** The box of one item as its lane draws it. */
template <typename Item>
struct ContentItemBox
{
    const Item* item = nullptr;
    int x = 0, width = 0;
};

/** Lane width, height, the visible end tick and the lane's contentDurationType. */
struct ContentItemArea
{
    int width = 0, height = 0, visibleEndTick = 0, durationType = ContentDuration::freeLength;
};

namespace content_item_boxes_detail
{
inline int tickX (int ticks)
{
    return (int) ticksToX (ticks);
}

template <typename Item>
int liveEnd (const Item& item) noexcept
{
    return item.startTicks + contentDurationTicks (item);
}
} // namespace content_item_boxes_detail

/** Calls visit (item, index, x, width) for each box the lane draws, in drawing
    order (the last item first). `itemsByStart` is sorted by live start. */
template <typename Item, typename Visit>
void forEachContentItemBox (const std::vector<std::shared_ptr<Item>>& itemsByStart, int laneWidth,
                            int visibleEndTick, int durationType, Visit&& visit)
{
    using namespace content_item_boxes_detail;

    const auto& items = itemsByStart;
    const int n = (int) items.size();
    int lastX = laneWidth + 1, edgeX = laneWidth + 1, edgeTick = 0;

    for (int i = n; --i >= 0;)
    {
        auto& item = *items[(size_t) i];

        if (item.startTicks > visibleEndTick)
            continue;

        // Crowded items behind what is already drawn are thinned out.
        if (liveEnd (item) < edgeTick && i > 0 && lastX - tickX (items[(size_t) i - 1]->startTicks) < 8)
            continue;

        const int x = tickX (item.startTicks);
        int w = 0;

        if (durationType == ContentDuration::oneTick)
        {
            w = (i + 1 < n ? tickX (items[(size_t) i + 1]->startTicks) : laneWidth) - x;
            if (w < 5)
                w = 4;
        }
        else if (durationType == ContentDuration::span)
        {
            int d = (i + 1 < n ? tickX (items[(size_t) i + 1]->startTicks) : tickX (liveEnd (item))) - x;
            if (d < 9)
                d = 8;
            w = juce::jmin (lastX - x, d);
        }
        else
        {
            w = tickX (liveEnd (item)) - x;
            if (w < 9)
                w = 8;
        }

        if (x + w < 0)
            continue;

        if (x + w < edgeX)
        {
            edgeX = x + w;
            edgeTick = xToTicks (edgeX);
        }

        visit (item, (size_t) i, x, w);
        lastX = x;
    }
}

/** The boxes forEachContentItemBox() visits, in drawing order. */
template <typename Item>
std::vector<ContentItemBox<Item>> layoutContentItems (const std::vector<std::shared_ptr<Item>>& itemsByStart,
                                                      int laneWidth, int visibleEndTick, int durationType)
{
    std::vector<ContentItemBox<Item>> boxes;
    forEachContentItemBox (itemsByStart, laneWidth, visibleEndTick, durationType,
                           [&boxes] (const Item& item, size_t, int x, int w) { boxes.push_back ({ &item, x, w }); });
    return boxes;
}

/** The width of an item's highlighted drawing at x: to the lane's right edge for one
    tick, up to the next item's start (or its own end) without minimum or cap for
    span, its own length (at least 8 px) otherwise. */
template <typename Item>
int highlightedItemWidth (const std::vector<std::shared_ptr<Item>>& itemsByStart, size_t index, int x, int laneWidth,
                          int durationType)
{
    using namespace content_item_boxes_detail;
    const auto& item = *itemsByStart[index];

    if (durationType == ContentDuration::oneTick)
        return laneWidth - x;

    if (durationType == ContentDuration::span)
        return (index + 1 < itemsByStart.size() ? tickX (itemsByStart[index + 1]->startTicks) : tickX (liveEnd (item))) - x;

    const int w = tickX (liveEnd (item)) - x;
    return w < 9 ? 8 : w;
}

/** Draws the boxes of the items (sorted by live start) into the lane, the last item
    first; with free lengths each box is left out of the clip region for the earlier
    ones, so later items stay on top. */
template <typename Item>
void paintContentItems (juce::Graphics& g, const std::vector<std::shared_ptr<Item>>& itemsByStart,
                        const ContentItemArea& area)
{
    const bool clipsLaterBoxes = area.durationType == ContentDuration::freeLength;

    if (clipsLaterBoxes)
        g.saveState();

    forEachContentItemBox (itemsByStart, area.width, area.visibleEndTick, area.durationType,
                           [&] (Item& item, size_t, int x, int w)
                           {
                               item.drawLabel (g, x, w, area.height, false);

                               if (clipsLaterBoxes)
                                   g.excludeClipRegion ({ x, 0, w, area.height });
                           });

    if (clipsLaterBoxes)
        g.restoreState();
}

/** Draws one item once more, highlighted (the one under the mouse or being dragged),
    at its start and highlightedItemWidth(). */
template <typename Item>
void paintHighlightedItem (juce::Graphics& g, const std::vector<std::shared_ptr<Item>>& itemsByStart, size_t index,
                           const ContentItemArea& area)
{
    const int x = content_item_boxes_detail::tickX (itemsByStart[index]->startTicks);
    itemsByStart[index]->drawLabel (g, x, highlightedItemWidth (itemsByStart, index, x, area.width, area.durationType),
                                    area.height, true);
}
