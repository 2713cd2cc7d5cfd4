/*
 * Decides which items of an export job are written and at what time, and lists, orders and
 * compares content sets and their items. An item is placed by finding an offset in seconds, either
 * from the project timecode of its set or from the item of a reference timecode track that covers
 * its start. The item keeps its ticks, which become seconds when a time is asked for. Callers test
 * the set filter before they place an item, as placing does not look at it.
 */
#include "export/ExportItemTiming.h"

#include "export/ExportJob.h"
#include "model/Identifiers.h"
#include "model/StoredNumbers.h"
#include "tracks/ContentBase.h"

#include <algorithm>
#include <limits>

namespace
{
ItemTicks ticksOf (const ExportedItem& item)
{
    return { item.startTicks, item.durationTicks, item.fadeInTicks, item.fadeOutTicks, item.offset };
}
} // namespace

// These dereference secs, so they may be called only once exportItemOfSet has returned true for
// the item.
double ExportedItem::start() const        { return ticksOf (*this).startSeconds (setIndex, *secs); }
double ExportedItem::end() const          { return ticksOf (*this).endSeconds (setIndex, *secs); }
double ExportedItem::fadeIn() const       { return ticksOf (*this).fadeInSeconds (setIndex, *secs); }
double ExportedItem::fadeOutStart() const { return ticksOf (*this).fadeOutStartSeconds (setIndex, *secs); }
double ExportedItem::fadeOut() const      { return ticksOf (*this).fadeOutSeconds (setIndex, *secs); }

//==============================================================================
bool isSetExported (const ExportJob& job, int setIndex)
{
    // When this is on, the filter rows are not consulted at all.
    if ((bool) job.settings[IDs::filterRegions])
        return true;

    for (auto& row : job.filterRows)
        if (row.on && row.setIndex == setIndex)
            return true;

    return false;
}

namespace
{
bool isExportableItem (const juce::ValueTree& item)
{
    return item.hasType (IDs::noteNode) || item.hasType (IDs::triggerNodeType) || item.hasType (IDs::regionContentNode);
}

// The offset that places an item of set `s` on the project timecode, or false when
// the item lies before its zero or past the next set's start.
bool projectTimecodeOffset (const ExportJob& job, int s, int itemStartTicks, double& offset)
{
    // Maps the set's first tick to its timecode start. A set at 10 s on the timeline with timecode
    // start 3600 has the offset 3590, so an item at 12 s lands at 3602.
    offset = job.sets.timecodeStart (s) - job.secs (job.sets.startTicks (s), s);
    const double absoluteStart = job.secs (itemStartTicks, s) + offset;

    if (absoluteStart < 0.0)
        return false;

    // One day in seconds. It stays the limit for the set ordered last, which has no next start.
    double limit = 86400.0;
    const auto& order = job.sets.orderedByTimecode;

    // Comparing i + 1 with the size keeps an empty list from wrapping around, as size() - 1 would.
    for (size_t i = 0; i + 1 < order.size(); ++i)
    {
        if (order[i] == s)
        {
            limit = job.sets.timecodeStart (order[i + 1]);
            break;
        }
    }

    // An item exactly on the next set's start still counts as this set's.
    return absoluteStart <= limit;
}

// Uses the first reference item, in child order, whose span holds the start, both ends included.
// Where two items touch, the earlier child wins. A track without this set gives an empty loop and
// false.
bool referenceTrackOffset (const ExportJob& job, const juce::ValueTree& referenceTrack, int s, int itemStartTicks,
                           double& offset)
{
    const auto contentSet = referenceTrack.getChildWithName (IDs::contentSets)
                                .getChildWithProperty (IDs::setIndex, s);

    for (const auto& reference : contentSet)
    {
        // Held in 64 bits so that adding the duration cannot overflow an int.
        const juce::int64 start = readStoredTicks (reference[IDs::startTicks]);
        const juce::int64 end = start + readStoredTicks (reference[IDs::durationTick]);

        if (start <= itemStartTicks && itemStartTicks <= end)
        {
            // A reference item at 20 s showing timecode 100 gives the offset 80, so an item at 25
            // s lands at 105.
            offset = (double) reference[IDs::timecodeStart] - job.secs ((int) start, s);
            return true;
        }
    }

    return false;
}
} // namespace

// The caller sets item.node first. The other fields are written only on success; after false they
// still hold the values of an earlier item when the object is reused, as forEachExportedItem does.
bool exportItemOfSet (const ExportJob& job, int s, ExportedItem& item)
{
    const auto& node = *item.node;

    if (! isExportableItem (node))
        return false;

    const int startTicks = readStoredTicks (node[IDs::startTicks]);
    double offset = 0.0;
    const int choice = job.timecodeReferenceChoice;

    // Choice 2 means referenceTracks[0]. An index past the list rejects the item instead of
    // falling back to the project timecode.
    if (choice >= 2)
    {
        const auto index = static_cast<size_t> (choice - 2);

        if (index >= job.referenceTracks.size()
            || ! referenceTrackOffset (job, job.referenceTracks[index], s, startTicks, offset))
            return false;
    }
    else if (! projectTimecodeOffset (job, s, startTicks, offset))
    {
        return false;
    }

    item.setIndex = s;
    item.offset = offset;
    // Points into the job, which must therefore outlive the placed item.
    item.secs = &job.ticksToSeconds;
    item.startTicks = startTicks;
    item.durationTicks = readStoredTicks (node[IDs::durationTick]);
    item.fadeInTicks = readStoredTicks (node[IDs::fadeIn]);
    item.fadeOutTicks = readStoredTicks (node[IDs::fadeOut]);
    return true;
}

juce::ValueTree makeExportCopy (const ExportJob& job, const juce::ValueTree& item)
{
    ExportedItem placed;
    placed.node = &item;
    const int s = getContentSetIndex (item);

    if (! item.isValid() || ! isSetExported (job, s) || ! exportItemOfSet (job, s, placed))
        return {};

    // The copy takes the properties but no children and has no parent, so setting the offset on it
    // leaves the project's node unchanged.
    juce::ValueTree copy (item.getType());
    copy.copyPropertiesFrom (item, nullptr);
    copy.setProperty (IDs::exportOffsetSeconds, placed.offset, nullptr);
    return copy;
}

void sortItemsByStartTicks (juce::ValueTree contentSet)
{
    // The order is worked out on a separate list, since moving children while walking them would
    // disturb the walk.
    std::vector<juce::ValueTree> items;

    for (const auto& item : contentSet)
        items.push_back (item);

    std::stable_sort (items.begin(), items.end(), [] (const juce::ValueTree& a, const juce::ValueTree& b)
    {
        return (double) a[IDs::startTicks] < (double) b[IDs::startTicks];
    });

    // After step i the first i + 1 places are final, so each later item is found at its target
    // place or behind it.
    for (int i = 0; i < (int) items.size(); ++i)
        contentSet.moveChild (contentSet.indexOf (items[static_cast<size_t> (i)]), i, nullptr);
}

// A set index out of range or not in use counts as timecode start 0 and ties with a set that
// starts there.
int compareSetsByTimecodeStart (const ExportSetTable& sets, const juce::ValueTree& a, const juce::ValueTree& b)
{
    const double keyA = sets.timecodeStart (readStoredInt (a[IDs::setIndex], -1));
    const double keyB = sets.timecodeStart (readStoredInt (b[IDs::setIndex], -1));
    return keyA < keyB ? -1 : (keyA > keyB ? 1 : 0);
}

int exportedSetIndex (const ExportJob& job, const juce::ValueTree& contentSet)
{
    const int setIndex = setIndexOfContentSet (contentSet);
    return isSetExported (job, setIndex) ? setIndex : -1;
}

juce::Array<juce::ValueTree> contentSetsOf (const juce::ValueTree& trackNode, int setIndex)
{
    juce::Array<juce::ValueTree> sets;

    // A negative setIndex takes the sets of all indexes; a track without a contentSets child gives
    // an empty list.
    for (const auto& contentSet : trackNode.getChildWithName (IDs::contentSets))
        if (contentSet.hasType (IDs::contentSet)
            && (setIndex < 0 || readStoredInt (contentSet[IDs::setIndex], -1) == setIndex))
            sets.add (contentSet);

    return sets;
}

double earliestTimecodeStart (const juce::ValueTree& timecodeTrack, int setIndex)
{
    // Infinity stands for no item found and is turned into 0 at the end, so callers get a finite
    // time for an empty track.
    double earliest = std::numeric_limits<double>::infinity();

    for (const auto& contentSet : contentSetsOf (timecodeTrack, setIndex))
        for (const auto& item : contentSet)
            earliest = std::min (earliest, (double) item[IDs::timecodeStart]);

    return std::isfinite (earliest) ? earliest : 0.0;
}

bool isNoteOrRegionTrack (const juce::ValueTree& track)
{
    return track.hasType (IDs::noteTrackNode) || track.hasType (IDs::regionTrackNode);
}
