/*
 * Carries out the editing commands on the selection or on the set in view: select all, duplicate,
 * split, insert and quantize. Duplicate, split and quantize work on a copy of selectedItems,
 * because clearing the selection or writing to the items can change the original. Splitting all
 * gathers every item to be cut before cutting the first, using live objects for most lanes and
 * bare nodes for regions. New nodes made here get their guid and timing while unattached, so that
 * a single undoable append brings them in.
 */
#include "timeline/EditingCommands.h"

#include "timeline/MainTimeline.h"
#include "engine/Quantize.h"
#include "model/Identifiers.h"
#include "model/StoredNumbers.h"
#include "model/TrackKinds.h"
#include "tempo/BpmTrack.h"
#include "tracks/ContentBase.h"
#include "tracks/RegionTrack.h"
#include "tracks/TimelineTrack.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>

TimelineTrack* getCursorTrack()
{
    return cursorTrack.get();
}

namespace
{
constexpr int minimumSplitTicks = 30; // as ContentBase::splitAt

/** The live objects of the items of one set of a lane, found by `guid`. */
void collectItemsOfSet (TimelineTrack& lane, int setIndex, std::vector<ContentBase*>& out)
{
    // Comes before the lookups, because an item without a live object in contentRegistry is left
    // out.
    lane.ensureSetBuilt (setIndex);
    const auto sets = lane.getTrackNode().getChildWithName (IDs::contentSets);

    for (const auto& set : sets)
    {
        if (! set.hasType (IDs::contentSet) || readStoredInt (set[IDs::setIndex], -1) != setIndex)
            continue;

        for (const auto& item : set)
        {
            const auto found = contentRegistry.find (item.getProperty (IDs::guid).toString());

            if (found == contentRegistry.end())
                continue;

            // The node comparison rejects an object registered under the same guid for a different
            // node. The collected pointers do not keep their objects alive, so they are good only
            // for immediate use.
            if (auto content = found->second.lock(); content != nullptr && content->item == item)
                out.push_back (content.get());
        }
    }
}

/** A region node split at `tick` as ContentBase::splitAt splits an item without media. */
void splitRegionNodeAt (juce::ValueTree region, int start, int duration, int tick, juce::UndoManager* um)
{
    // Both pieces must be at least 30 ticks long. A region at 960 lasting 480 and split at 1200
    // gives 960 and 1200, each lasting 240; a split at 980 would leave 20 on the left and is
    // refused.
    if (tick - start < minimumSplitTicks || start + duration - tick < minimumSplitTicks)
        return;

    // Taken before the region is shortened, so the right piece keeps the original fade-out; both
    // fades at the cut are set to 0.
    auto copy = region.createCopy();
    copy.setProperty (IDs::guid, makeContentGuid(), nullptr);
    copy.setProperty (IDs::fadeIn, 0, nullptr);
    copy.setProperty (IDs::durationTick, start + duration - tick, nullptr);
    copy.setProperty (IDs::startTicks, tick, nullptr);
    region.setProperty (IDs::fadeOut, 0, um);
    region.setProperty (IDs::durationTick, tick - start, um);

    if (auto parent = region.getParent(); parent.isValid())
        parent.appendChild (copy, um);
}

/** The region lane's part of "Split all": every region of the viewed set that
    strictly contains `tick`, collected before any is split. The region lane keeps
    its regions in per-set lists of its own, so they split through their nodes here. */
void splitRegionsAt (TimelineTrack* regionLane, int tick, juce::UndoManager* um)
{
    // The cast gives null for a null lane as well as for a lane of another class, so one check
    // covers both.
    auto* lane = dynamic_cast<RegionTrack*> (regionLane);

    if (lane == nullptr)
        return;

    struct Cut { juce::ValueTree node; int start, duration; };
    std::vector<Cut> cuts;

    for (const auto& region : lane->getRegions (viewedSetIndex.load()))
        if (region->startTicks < tick && tick < region->startTicks + region->durationTicks)
            cuts.push_back ({ region->item, region->startTicks, region->durationTicks });

    for (auto& cut : cuts)
        splitRegionNodeAt (cut.node, cut.start, cut.duration, tick, um);
}
} // namespace

//==============================================================================
int MainTimeline::getEditPosition() const
{
    if (getCursorTrack() != nullptr)
        return cursorTick;

    // Without a cursor lane the position in seconds decides, converted in the shown set (-1). At a
    // constant 120 bpm, 1.5 seconds is 3 quarter notes, or 1440 ticks.
    return bpmTrack != nullptr ? bpmTrack->secondsToTicks (-1, positionSeconds.load()) : 0;
}

void MainTimeline::selectAll()
{
    for (const auto& track : tracks)
        track->selectAllContents();

    // The region lane is held apart from `tracks`; while hidden it adds nothing to the selection.
    if (regionTrack != nullptr && regionTrack->isShowing())
        regionTrack->selectAllContents();
}

void MainTimeline::duplicateSelection()
{
    const auto items = selectedItems;
    clearSelection();

    if (items.empty())
        return;

    juce::int64 first = std::numeric_limits<juce::int64>::max(), end = std::numeric_limits<juce::int64>::min();

    for (const auto* item : items)
    {
        first = juce::jmin (first, (juce::int64) item->startTicks);
        end = juce::jmax (end, (juce::int64) item->startTicks + item->durationTicks);
    }

    // Each copy moves by the extent of the whole selection, gaps included. Items at 0 to 480 and
    // 960 to 1440 have a span of 1440, so their copies start at 1440 and 2400, right behind the
    // originals and with the same spacing.
    const double span = (double) (end - first);

    for (const auto* item : items)
    {
        auto parent = item->item.getParent();

        if (! parent.isValid())
            continue;

        const double start = item->item.getProperty (IDs::startTicks, 0);
        const double moved = std::isfinite (start) ? std::trunc (start + span) : span;

        auto copy = item->item.createCopy();
        // Limited to the int range before the cast; the append below is the one undoable step for
        // each copy.
        copy.setProperty (IDs::startTicks, (int) juce::jlimit ((double) INT_MIN, (double) INT_MAX, moved), nullptr);
        copy.setProperty (IDs::guid, makeContentGuid(), nullptr);
        parent.appendChild (copy, undoManager);
    }
}

void MainTimeline::splitSelected()
{
    const auto items = selectedItems;
    clearSelection();
    // Read once, so that all items are split at the same tick whatever the splits change.
    const int position = getEditPosition();

    for (auto* item : items)
        item->splitAt (position);
}

void MainTimeline::splitAll()
{
    const int position = getEditPosition();
    const int viewed = viewedSetIndex.load();
    std::vector<ContentBase*> all;

    for (const auto& track : tracks)
    {
        switch (track->getTrackType())
        {
            case TrackType::audio:
                // Audio lanes are split in the set the lane itself shows, the other kinds in the
                // viewed set.
                collectItemsOfSet (*track, track->shownSetIndex, all);
                break;

            case TrackType::trigger:
            case TrackType::note:
            case TrackType::timecode:
            case TrackType::video:
                collectItemsOfSet (*track, viewed, all);
                break;

            default:
                break;
        }
    }

    std::vector<ContentBase*> inside;

    // Strictly inside: an item from 0 to 480 is not split at 0 or at 480. The end is summed in 64
    // bits, since a start near INT_MAX plus a duration would overflow an int.
    for (auto* item : all)
        if (item->startTicks < position && position < (juce::int64) item->startTicks + item->durationTicks)
            inside.push_back (item);

    // Collected first: the right-hand pieces that appear below are not split again.
    for (auto* item : inside)
        item->splitAt (position);

    splitRegionsAt (regionTrack, position, undoManager);
}

void MainTimeline::insertAtCursor()
{
    auto* lane = getCursorTrack();

    if (lane == nullptr)
        return;

    // An end of -1 tells the lane's insert methods that no range is given.
    int start = cursorTick, end = -1;

    // The range counts only while the cursor sits on one of its ends. It may run backwards: from
    // 1920 to 960 it gives start 960 and end 1920.
    if (lane->rangeActive && (cursorTick == lane->rangeStartTick || cursorTick == lane->rangeEndTick))
    {
        start = juce::jmin (lane->rangeStartTick, lane->rangeEndTick);
        end = juce::jmax (lane->rangeStartTick, lane->rangeEndTick);
    }

    switch (lane->getTrackType())
    {
        case TrackType::audio:    lane->insertAudioFile (start, end); break;
        case TrackType::note:     lane->addNoteContent (start, end); break;
        case TrackType::timecode: lane->addTimecodeContent (start, end); break;
        case TrackType::region:   lane->addRegionContent (start, end); break;
        case TrackType::trigger:  lane->addTriggerContent (start, end); break;
        case TrackType::video:    lane->insertVideoFile (start, end); break;
        case TrackType::camera:   lane->addCameraContent (start, end); break;
        default: break;
    }
}

//==============================================================================
// Quantize

juce::String MainTimeline::getQuantizationDescription()
{
    const auto settings = Quantize::latestSettings (timelineNode);
    return Quantize::describe ((int) settings.getProperty (IDs::quantizationType, Quantize::startAndEnd),
                               (float) settings.getProperty (IDs::quantizationThNote, Quantize::gridLength));
}

void MainTimeline::quantize (int quantizationType, float quantizationThNote)
{
    auto settings = Quantize::latestSettings (timelineNode);
    // Stored before the grid is checked, so the choice is remembered even when nothing can be
    // snapped. Without an undo manager, undoing a quantize leaves these settings alone.
    settings.setProperty (IDs::quantizationThNote, quantizationThNote, nullptr);
    settings.setProperty (IDs::quantizationType, quantizationType, nullptr);

    if (grid == nullptr)
        return;

    // Made only after the null check above, because it calls through `grid`; the division is
    // captured by value.
    const auto snap = [this, division = (double) quantizationThNote] (int ticks, bool roundUp)
    {
        return grid->snapTicksToGrid (ticks, roundUp, false, division);
    };

    const auto items = selectedItems; // the writes below may change the selection
    Quantize::quantizeItems (items, quantizationType, snap, undoManager);
}

void MainTimeline::quantizeWithLatestSettings()
{
    const auto settings = Quantize::latestSettings (timelineNode);
    // quantize() writes these values back, so fallbacks used here become the stored settings.
    quantize ((int) settings.getProperty (IDs::quantizationType, Quantize::startAndEnd),
              (float) settings.getProperty (IDs::quantizationThNote, Quantize::gridLength));
}
