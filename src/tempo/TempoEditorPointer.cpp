// TempoEditor's pointer: hovering, placing, dragging and removing the tempo markers.
// Building, painting and following the project are in TempoEditor.cpp.

#include "tempo/TempoEditor.h"

#include "engine/AudioEngine.h"
#include "model/Identifiers.h"
#include "tempo/BpmTrack.h"
#include "tempo/SignatureTrack.h"
#include "tempo/TempoEditorToolbar.h"
#include "tracks/AudioFile.h"
#include "tracks/ViewAxis.h"
#include "ui/ZorColorPropertyComponent.h"
#include "ui/ZorPropertyComponent.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <iterator>
#include <optional>
#include <utility>

namespace
{
/** Markers sit a hair after the editor's zero so that the first one is never at 0. */
constexpr double firstMarkerTime = 0.00001;
} // namespace

// Finds what the pointer is over and leaves it in hoveredMarker or in hoverLane with hoverSeconds.
// The press, drag and release handlers act on these without testing again. At most one of the two
// is set on return.
void TempoEditor::mouseMove (const juce::MouseEvent& e)
{
    const auto p = e.position;

    // The flags date from the last paint. Where two overlap, the earlier one in the list wins.
    for (const auto& f : markerFlags)
    {
        if (f.flag.contains (p))
        {
            hoveredMarker = f.marker;
            if (hoverLane >= 0)
            {
                hoverLane = -1;
                triggerAsyncUpdate();
            }
            return;
        }
    }

    hoverLane = -1;
    hoveredMarker = {};

    if (p.x > (float) headerWidth)
    {
        for (int lane = 0; lane < 3; ++lane)
        {
            if (laneBounds[(size_t) lane].toFloat().contains (p))
            {
                hoverSeconds = (float) secondsAtX (p.x);
                hoverLane = lane;
                break;
            }
        }
    }

    triggerAsyncUpdate();
}

void TempoEditor::mouseExit (const juce::MouseEvent&)
{
    hoverLane = -1;
    triggerAsyncUpdate();
}

void TempoEditor::mouseDown (const juce::MouseEvent& e)
{
    // Opens the undo step for the whole gesture; mouseDrag and mouseUp begin none of their own.
    if (undoManager != nullptr)
        undoManager->beginNewTransaction();

    if (! hoveredMarker.isValid())
        return;

    if (e.mods.isPopupMenu())
    {
        markersNode.removeChild (hoveredMarker, undoManager);
        // A removed node is still a valid ValueTree, so without this the gesture would go on
        // editing a detached marker.
        hoveredMarker = {};
        runAutoCalculation();
        triggerAsyncUpdate();
        return;
    }

    // Keeps the grab point under the pointer: a marker at 12.0 s grabbed at 12.3 s gives -0.3, so
    // dragging to 15.3 s puts it at 15.0 s.
    dragOffset = (float) ((double) hoveredMarker.getProperty (IDs::startTime, 0.0) - secondsAtX (e.position.x));
}

void TempoEditor::mouseDrag (const juce::MouseEvent& e)
{
    if (! hoveredMarker.isValid() || e.mods.isPopupMenu())
        return;

    hoveredMarker.setProperty (IDs::startTime, (double) dragOffset + secondsAtX (e.position.x), undoManager);
    triggerAsyncUpdate();
}

void TempoEditor::mouseUp (const juce::MouseEvent& e)
{
    // Without this, a right click on an empty lane would place a marker on release.
    if (e.mods.isPopupMenu())
        return;

    const auto seconds = secondsAtX (e.position.x);

    if (hoveredMarker.isValid())
    {
        // "First" means first child in the tree, not earliest in time.
        if (hoveredMarker == markersNode.getChild (0))
        {
            // The first marker stays at the editor's zero: the zero moves through the
            // audio with it, never before the audio's start.
            const auto offset = offsetSecondsCopy;
            // The zero moves by v and the other markers by -v, so they keep their place in the
            // audio. With offset 2.0 and v 0.5, a marker at 3.0 becomes 2.5 and the offset 2.5:
            // still 5.0 s into the audio. A v of -3.0 is limited to -2.0.
            auto v = (double) dragOffset + seconds;
            if (offset + v < 0.0)
                v = -offset;

            for (auto marker : markersNode)
                if (marker != hoveredMarker)
                    marker.setProperty (IDs::startTime, (double) marker.getProperty (IDs::startTime, 0.0) - v, undoManager);

            hoveredMarker.setProperty (IDs::startTime, firstMarkerTime, undoManager);
            metadataNode.setProperty (IDs::offsetSeconds, offset + v, undoManager);

            if (viewStartSeconds < 0.0)
            {
                viewStartSeconds = 0.0;
                if (grid != nullptr)
                    grid->recalculateGrid();
            }
        }
    }
    else if (hoverLane >= 0)
    {
        // Indexed by hoverLane, so the order must match the first three entries of laneBounds.
        static const juce::Identifier* types[] { &IDs::starBarMarker, &IDs::nextBeatMarker, &IDs::nextBarMarker };
        juce::ValueTree marker (*types[hoverLane]);
        marker.setProperty (IDs::startTime, seconds, undoManager);
        markersNode.appendChild (marker, undoManager);

        // The only marker, if a first bar, sets the zero: placed at 4.2 s, it stores 4.2 as the
        // offset and moves to firstMarkerTime.
        if (hoverLane == 0 && markersNode.getNumChildren() == 1)
        {
            marker.setProperty (IDs::startTime, firstMarkerTime, undoManager);
            metadataNode.setProperty (IDs::offsetSeconds, seconds, undoManager);
        }
    }

    // Comes last so that the calculation sees the final times and offset.
    runAutoCalculation();
    triggerAsyncUpdate();
}
