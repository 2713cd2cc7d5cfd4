/*
 * Keeps a region's ticks, its seconds and the duration on its node in step, and paints the region
 * in as much detail as its size allows. A node change goes through ContentBase first and then
 * either repaints the lane or ends in writeDurationSeconds(). That method measures from the start
 * held in times, so the start has to be stored before it runs. A drag changes the live start and
 * leaves the node alone. drawLabel() chooses by the track's duration mode first and by width
 * second.
 */
#include "tracks/RegionContent.h"

#include "process/ProcessWideState.h"
#include "timeline/MainTimeline.h"
#include "model/Identifiers.h"
#include "tracks/ViewAxis.h"
#include "tracks/TimelineTrack.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float highlightKeep = 0.71428573f;

bool isSelected (const ContentBase* item, const TimelineTrack* track)
{
    auto* timeline = track != nullptr ? track->getOwnerTimeline() : nullptr;

    if (timeline == nullptr)
        return false;

    const auto& selection = timeline->selectedItems;

    // Kept in address order except between a lasso step and the next mouse release.
    if (selection.size() <= 32)
        return std::find (selection.begin(), selection.end(), item) != selection.end();

    // In an unsorted list the binary search can overlook the item, so a miss is checked again by
    // the linear search.
    return std::binary_search (selection.begin(), selection.end(), item, std::less<const ContentBase*>())
        || std::find (selection.begin(), selection.end(), item) != selection.end();
}

// The weights add up to 1, so brightness runs from 0 to 1 and the text turns black from 0.5 up.
// The grey d2d2d2 gives 0.82 and black text; pure red gives sqrt (0.241) = 0.49 and white text.
juce::Colour textColourOn (juce::Colour c)
{
    const float r = c.getFloatRed(), g = c.getFloatGreen(), b = c.getFloatBlue();
    const float brightness = std::sqrt (0.241f * r * r + 0.691f * g * g + 0.068f * b * b);
    return brightness >= 0.5f ? juce::Colour (0xff000000u) : juce::Colour (0xffffffffu);
}

// Shrinks the distance to 255, so a channel can't overflow: 0 becomes 72, 210 becomes 222 and 255
// stays 255.
juce::uint8 brightenChannel (juce::uint8 v)
{
    return (juce::uint8) (int) (255.0f - (float) (255 - v) * highlightKeep);
}

juce::uint8 darkenChannel (juce::uint8 v)
{
    return (juce::uint8) (int) ((float) v * highlightKeep);
}

void outlineBox (juce::Graphics& g, int x, int width, int height, bool selected)
{
    if (selected)
    {
        g.setColour (juce::Colour (0xffffffffu));
        // The 2-pixel stroke is centred on its rectangle, so the inset of 1 keeps it within the
        // region's left and right edges.
        g.drawRoundedRectangle (juce::Rectangle<int> (x + 1, 0, width - 2, height).toFloat(), 5.0f, 2.0f);
    }
    else
    {
        g.setColour (juce::Colour (0xff555555u));
        g.drawRoundedRectangle (juce::Rectangle<int> (x, 0, width, height).toFloat(), 5.0f, 1.0f);
    }
}
} // namespace

//==============================================================================
RegionContent::RegionContent (juce::ValueTree itemNode, TimelineTrack* owner)
    : ContentBase (std::move (itemNode), owner),
      subRegion (*this, item, getContentSetIndex (item), owner != nullptr ? owner->getProjectUndoManager() : nullptr)
{
    // The start comes last, so that the last duration written is measured with both the length and
    // the start in place. A property the node lacks is not replayed.
    for (const auto& property : { IDs::color, IDs::durationTick, IDs::startTicks })
        if (item.hasProperty (property))
            valueTreePropertyChanged (item, property);
}

RegionContent::~RegionContent()
{
    // The pointer is cleared before the call, so code reached from itemDeleted() no longer finds
    // it set.
    if (auto* shown = std::exchange (view, nullptr))
        shown->itemDeleted();
}

//==============================================================================
void RegionContent::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    ContentBase::valueTreePropertyChanged (tree, property);

    if (tree == item && (property == IDs::color || property == IDs::name || property == IDs::contentComment))
    {
        repaintTrackIfVisible();
        return;
    }

    if ((tree == item || tree.isAChildOf (item)) && (property == IDs::startTicks || property == IDs::durationTick))
        writeDurationSeconds();
}

void RegionContent::writeDurationSeconds()
{
    // Without a tempo map there are no seconds to measure: the length is 0, not minus
    // the start.
    double seconds = 0.0;

    if (getMainTempoMap() != nullptr)
        seconds = ticksToSecondsInSet (startTicks + durationTicks, setIndex) - times.getWritten().start;

    // A missing property reads as 0, so without the hasProperty() test a length of 0 would never
    // reach the node. The write can call valueTreePropertyChanged() again, but with a property
    // that neither of its branches takes.
    if (! item.hasProperty (IDs::durationSeconds) || (double) item.getProperty (IDs::durationSeconds) != seconds)
        item.setProperty (IDs::durationSeconds, seconds, nullptr);
}

void RegionContent::recomputeSeconds()
{
    const auto seconds = ticksToSecondsInSet (startTicks, setIndex);
    times.store (seconds, ticksToSecondsInSet (startTicks + durationTicks, setIndex) - seconds);
    item.setProperty (IDs::startSeconds, seconds, nullptr);
    writeDurationSeconds();
}

void RegionContent::moveToTick (int deltaTicks)
{
    // The delta counts from the stored start, so the steps of one drag don't add up: from 960, a
    // delta of 240 and then 480 gives 1200 and then 1440. A delta of -1000 stops at 0.
    const int s = std::max (0, storedStartTicks + deltaTicks);

    if (s == startTicks)
        return;

    startTicks = s;

    if (track != nullptr)
        track->repaint();

    if (view != nullptr)
        view->updateBounds();
}

//==============================================================================
void RegionContent::drawLabel (juce::Graphics& g, int x, int width, int height, bool highlighted)
{
    const auto c = juce::Colour (colour);
    auto h = c;
    juce::uint8 flagAlpha = 0xff, fillAlpha = 0xff;

    // The brightened colour is used by the "Go" flag and its stem. A box shows its highlight
    // through fillAlpha instead, with a body at a fifth of full opacity, and a box of 20 pixels or
    // less looks the same either way.
    if (highlighted)
    {
        h = juce::Colour (brightenChannel (c.getRed()), brightenChannel (c.getGreen()), brightenChannel (c.getBlue()),
                          c.getAlpha());
        flagAlpha = c.getAlpha();
        fillAlpha = 0x33;
    }

    const bool selected = isSelected (this, track);
    const auto text = textColourOn (c);
    const int mode = track != nullptr ? track->contentDurationType : 0;
    const auto name = item.getProperty (IDs::name).toString();

    if (mode == 1)
    {
        g.setColour (juce::Colour (darkenChannel (h.getRed()), darkenChannel (h.getGreen()), darkenChannel (h.getBlue()),
                                   flagAlpha));
        g.fillRect (x, 15, 3, height - 15);

        const int fh = juce::jmin (30, height);
        const juce::Font font (16.0f);
        const int textWidth = (int) std::ceil (font.getStringWidthFloat (name));
        int fw = width;
        juce::Path flag;

        if (width <= 15)
        {
            flag.addRectangle (juce::Rectangle<int> (x, 0, fw, fh).toFloat());
        }
        else
        {
            // A text 40 wide gives a flag of 55. In a region 50 wide the flag is cut to 50 and
            // keeps square corners, as it then fills the whole width.
            fw = juce::jmin (textWidth + 15, width);
            const auto box = juce::Rectangle<int> (x, 0, fw, fh).toFloat();

            if (textWidth + 15 < width)
                flag.addRoundedRectangle (box.getX(), box.getY(), box.getWidth(), box.getHeight(), 5.0f, 5.0f,
                                          false, true, false, true);
            else
                flag.addRectangle (box);
        }

        g.setColour (h.withAlpha (flagAlpha));
        g.fillPath (flag);
        g.setColour (selected ? juce::Colour (0xffffffffu) : juce::Colour (0xff000000u));
        g.strokePath (flag, juce::PathStrokeType (1.0f));

        if (width >= 51)
        {
            g.setColour (text);
            g.setFont (font);
            g.drawText (name, x + 7, 0, fw - 10, fh, juce::Justification::centredLeft, true);
        }

        if (! highlighted)
        {
            labelX = x;
            labelWidth = fw;
        }

        return;
    }

    // At width 0 the fill paints nothing, but the outline is at least 1 pixel wide, so the region
    // still shows.
    if (width <= 9)
    {
        g.setColour (c);
        g.fillRect (x, 0, width, height);

        if (selected)
        {
            g.setColour (juce::Colour (0xffffffffu));
            g.drawRect (x, 0, juce::jmax (width, 1), height, 2);
        }
        else
        {
            g.setColour (juce::Colour (0xff555555u));
            g.drawRect (x, 0, juce::jmax (width, 1), height, 1);
        }

        return;
    }

    const auto box = juce::Rectangle<int> (x, 0, width, height).toFloat();

    if (width <= 20)
    {
        g.setColour (c);
        g.fillRoundedRectangle (box, 5.0f);
        outlineBox (g, x, width, height, selected);
        return;
    }

    g.setColour (c.withAlpha (fillAlpha));
    g.fillRoundedRectangle (box, 5.0f);

    if (mode == 0)
    {
        juce::Path header;
        header.addRoundedRectangle ((float) x, 0.0f, (float) width, 20.0f, 5.0f, 5.0f, true, true, false, false);
        g.setColour (c.withAlpha ((juce::uint8) 0xff));
        g.fillPath (header);
    }

    if (height >= 31)
    {
        juce::Path body;
        body.addRoundedRectangle ((float) x, 20.0f, (float) width, (float) (height - 20), 5.0f, 5.0f,
                                  false, false, true, true);
        g.setColour (text.withAlpha ((juce::uint8) 0x13));
        g.fillPath (body);
    }

    if (width >= 51)
    {
        g.setColour (text);
        g.setFont (16.0f);
        g.drawText (name, x + 7, 2, width - 10, 20, juce::Justification::topLeft, true);

        // At height 46 the comment starts at 28, clear of the name's box, which ends at 22.
        if (width >= 101 && height >= 46)
        {
            g.setOpacity (0.8f);
            // The two-character break is replaced first, so it gives one gap of five spaces
            // instead of two.
            const auto comment = item.getProperty (IDs::contentComment).toString()
                                     .replace ("\r\n", "     ").replace ("\n", "     ").replace ("\r", "     ");
            g.setFont (15.0f);
            g.drawText (comment, x + 7, height - 18, width - 14, 15, juce::Justification::topLeft, true);
        }
    }

    outlineBox (g, x, width, height, selected);
}
