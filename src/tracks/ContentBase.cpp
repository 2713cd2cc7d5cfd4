/*
 * Keeps a lane item's cached ticks and seconds in step with its tree node, and tracks items by
 * guid. Property changes arrive through the tree listener, which refreshes the caches and stores
 * start and duration in `times`, where the getters read them. Fitting and splitting write to the
 * tree and let that listener update the caches. The registry holds weak pointers, cleared in one
 * go or in slices that resume at a file-level cursor; it takes no lock, so calls on it must not
 * overlap.
 */
#include "tracks/ContentBase.h"

#include "engine/PlayedSet.h"
#include "process/ProcessWideState.h"
#include "model/StoredNumbers.h"
#include "tempo/TempoMap.h"
#include "tracks/ViewAxis.h"
#include "tracks/TimelineTrack.h"

#include <algorithm>
#include <vector>

// Weak entries never keep an item alive; an expired one stays in the map until a purge removes it
// or its guid is registered again.
std::unordered_map<juce::String, std::weak_ptr<ContentBase>> contentRegistry;

namespace
{
// Each half of a split must be at least this long, so a 60-tick item can only be cut at its
// middle.
constexpr int minimumSplitTicks = 30;

/** The bucket the next step of the registry purge looks at first (0: no pass under way). */
size_t nextPurgeBucket = 0;

/** Items announced by lanes since the registry last made room for them. */
size_t announcedItems = 0;
} // namespace

//==============================================================================
ContentBase::ContentBase (juce::ValueTree itemNode, TimelineTrack* owner)
    : item (std::move (itemNode)),
      track (owner),
      trackType (owner != nullptr ? owner->getTrackType() : 0),
      setIndex (getContentSetIndex (item)),
      laneView (owner != nullptr ? owner->getLaneView() : nullptr)
{
    item.addListener (this);
    startChanged();

    // Building an item leaves the selection as it is: items made by an open, an undo,
    // a paste or a lane building its sets later were never picked by the operator.
}

ContentBase::~ContentBase()
{
    // Notes and trigger items empty the selection in their own destructor.
    if (trackType != TrackType::note && trackType != TrackType::trigger)
        if (auto* view = laneView.get())
            view->clearMainItemSelection();

    item.removeListener (this);
}

MainTimeline* ContentBase::getMainTimeline() const noexcept
{
    auto* view = laneView.get();
    return view != nullptr ? view->laneMainTimeline() : nullptr;
}

const TempoMap* ContentBase::getMainTempoMap() const noexcept
{
    auto* view = laneView.get();
    return view != nullptr ? view->mainTempoMap() : nullptr;
}

//==============================================================================
double ContentBase::ticksToSecondsInSet (int ticks, int set) const
{
    const auto* tempo = getMainTempoMap();
    // Without a tempo map every tick is at 0 seconds, so starts and durations computed from it are
    // 0 too.
    return tempo != nullptr ? tempo->ticksToSeconds (ticks, set) : 0.0;
}

void ContentBase::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    // A tree listener also hears of changes in nodes below its own; those are ignored here.
    if (tree != item)
        return;

    bool startMoved = false, lengthChanged = false;

    if (property == IDs::startTicks)
    {
        // The live and the stored start agree after a tree write; moveToTick() then shifts only
        // the live one.
        startTicks = storedStartTicks = readStoredTicks (item.getProperty (IDs::startTicks));
        startChanged();
        // A moved start also counts as a length change, because the same number of ticks can last
        // a different time elsewhere in the tempo map.
        startMoved = lengthChanged = true;
    }
    else if (property == IDs::durationTick)
    {
        durationTicks = storedDurationTicks = readStoredTicks (item.getProperty (IDs::durationTick));
        lengthChanged = true;
    }
    else if (property == IDs::color)
    {
        colour = (juce::uint32) item.getProperty (IDs::color).toString().getHexValue32();
    }

    if (! lengthChanged)
        return;

    // Start and duration go out as one record, before anything hears of the change.
    const auto current = times.getWritten();
    const auto start = startMoved ? ticksToSecondsInSet (startTicks, setIndex) : current.start;
    // An item with media keeps its duration in seconds whatever the tempo; others get the distance
    // between their two end positions.
    const auto duration = hasMedia() ? current.duration
                                     : ticksToSecondsInSet (startTicks + durationTicks, setIndex)
                                           - ticksToSecondsInSet (startTicks, setIndex);
    times.store (start, duration);

    // This write comes back to this listener, matches none of the branches above and returns
    // early, so it does not loop.
    if (startMoved)
        item.setProperty (IDs::startSeconds, start, nullptr);
}

void ContentBase::valueTreeParentChanged (juce::ValueTree& tree)
{
    if (tree != item)
        return;

    const auto parent = item.getParent();
    // Only the low byte is kept, so a stored 257 gives set 1; an item without a parent falls back
    // to set 0.
    setIndex = parent.isValid() ? (juce::uint8) (readStoredInt (parent.getProperty (IDs::setIndex), 0) & 0xff) : 0;
}

//==============================================================================
void ContentBase::moveToTick (int deltaTicks)
{
    // Counts from the stored start, so repeated calls do not add up: with 100 stored, a delta of
    // 10 and then 15 ends at 115. Neither the tree nor the seconds change here.
    startTicks = std::max (0, storedStartTicks + deltaTicks);
    startChanged();
}

void ContentBase::startChanged() noexcept
{
    // Set indices run from 0 to 255, so -1 matches none of them.
    if (track != nullptr)
        track->itemOrderCheckedSet = -1;
}

double ContentBase::getStartSeconds() const { return times.load().start; }
double ContentBase::getEndSeconds() const { return times.load().end(); }
double ContentBase::getDurationSeconds() const { return times.load().duration; }

//==============================================================================
void ContentBase::fitToNext (int nextStartTicks, int nextFadeInTicks, bool isLastOfSpan)
{
    lastOfSpan = isLastOfSpan;

    // The cached values as they are before any of the writes below.
    const int oldDuration = durationTicks;
    const int oldFadeIn = fadeInTicks;
    const int oldFadeOut = fadeOutTicks;
    // The item reaches to the end of the next one's fade-in: from start 100, with the next at 500
    // fading in over 50, the new length is 450 and the fade-out becomes 50.
    const int d = nextStartTicks + nextFadeInTicks - startTicks;

    auto* um = track != nullptr ? track->getProjectUndoManager() : nullptr;

    if (d != oldDuration)
        item.setProperty (IDs::durationTick, d, um);

    // A fade-in longer than the new length is cut down to it. The comparison uses the values saved
    // above, as the write before has already run the listener.
    if (d < oldFadeIn)
        item.setProperty (IDs::fadeIn, d, um);

    if (oldFadeOut != nextFadeInTicks)
        item.setProperty (IDs::fadeOut, nextFadeInTicks, um);
}

void ContentBase::splitAt (int tick)
{
    const int s = startTicks;
    const int d = durationTicks;

    // Also refuses a tick outside the item: with start 100 and length 200, only 130 to 270 pass.
    if (tick - s < minimumSplitTicks || s + d - tick < minimumSplitTicks)
        return;

    auto copy = item.createCopy();
    // The registry is keyed by guid, so the second half needs its own. The copy is not in the tree
    // yet, so its edits need no undo steps; the append at the end records it as a whole.
    copy.setProperty (IDs::guid, makeContentGuid(), nullptr);

    const int viewed = viewedSetIndex.load();
    const double delta = ticksToSecondsInSet (tick, viewed) - ticksToSecondsInSet (s, viewed);
    auto* um = track != nullptr ? track->getProjectUndoManager() : nullptr;

    if (hasMedia())
    {
        const double contentStart = item.getProperty (IDs::contentStart);
        copy.setProperty (IDs::startTicks, tick, nullptr);
        // Both halves meet at the same point of the file: with contentStart 2.0 and a delta of
        // 1.5, the first ends and the second starts at 3.5.
        copy.setProperty (IDs::contentStart, contentStart + delta, nullptr);

        if (trackType == TrackType::timecode)
            copy.setProperty (IDs::timecodeStart, (double) item.getProperty (IDs::timecodeStart) + delta, nullptr);

        item.setProperty (IDs::contentEnd, contentStart + delta, um);
        item.setProperty (IDs::durationTick, tick - s, um);
    }
    else
    {
        // The cut itself gets no fades. The copy was made before this, so it keeps the original
        // fade-out while the first half keeps the fade-in.
        item.setProperty (IDs::fadeOut, 0, um);
        copy.setProperty (IDs::fadeIn, 0, nullptr);
        // Uses the saved start and length: 100 and 200 cut at 150 leave 50 ticks here and 150 in
        // the copy.
        copy.setProperty (IDs::durationTick, s + d - tick, nullptr);
        copy.setProperty (IDs::startTicks, tick, nullptr);
        item.setProperty (IDs::durationTick, tick - s, um);
    }

    auto parent = item.getParent();

    if (parent.isValid())
        parent.appendChild (copy, um);
}

void ContentBase::repaintTrackIfVisible()
{
    if (track == nullptr || setIndex != viewedSetIndex.load())
        return;

    // An item that only touches an edge of the view, such as one ending exactly at viewStartTicks,
    // causes no repaint.
    if (startTicks < viewEndTicks && startTicks + durationTicks > viewStartTicks)
        track->repaint();
}

//==============================================================================
juce::uint8 getContentSetIndex (const juce::ValueTree& itemNode)
{
    return setIndexOfContentSet (itemNode.getParent());
}

juce::uint8 setIndexOfContentSet (const juce::ValueTree& contentSet)
{
    if (! contentSet.hasType (IDs::contentSet))
        return 0;

    return (juce::uint8) (readStoredInt (contentSet.getProperty (IDs::setIndex), 0) & 0xff);
}

juce::ValueTree getParentTrackNode (const juce::ValueTree& itemNode)
{
    // The track is three levels above the item. A missing ancestor yields an invalid tree, not a
    // failure, so callers can test the result.
    return itemNode.getParent().getParent().getParent();
}

juce::ValueTree getParentGroupNode (const juce::ValueTree& itemNode)
{
    auto parent = getParentTrackNode (itemNode).getParent();
    return parent.hasType (IDs::groupTrackNode) ? parent : juce::ValueTree();
}

juce::String resolveMediaPath (const juce::String& path)
{
    static const juce::String mediaTag ("[(media)]");

    if (! path.startsWith (mediaTag))
        return path;

    return path.replace (mediaTag, globalProjectFolder);
}

juce::String makeContentGuid()
{
    return juce::Uuid().toString();
}

//==============================================================================
void registerContent (const std::shared_ptr<ContentBase>& content)
{
    if (content == nullptr)
        return;

    const auto guid = content->item.getProperty (IDs::guid).toString();

    // An item without a guid is left out; registering a guid again replaces the earlier entry.
    if (guid.isNotEmpty())
        contentRegistry[guid] = content;
}

void purgeExpiredContent()
{
    for (auto it = contentRegistry.begin(); it != contentRegistry.end();)
    {
        if (it->second.expired())
            it = contentRegistry.erase (it);
        else
            ++it;
    }
}

void announceContent (size_t items)
{
    announcedItems += items;
}

void reserveAnnouncedContent()
{
    // Makes room once for the whole batch, so adding the announced items need not rehash the map
    // again and again: 1000 entries and 200 announced reserve 1200.
    if (announcedItems > 0)
        contentRegistry.reserve (contentRegistry.size() + announcedItems);

    announcedItems = 0;
}

bool purgeExpiredContentSlice (size_t maxBuckets, double maxMilliseconds)
{
    // Buckets change only when an entry is added (a rehash), never by an erase: the
    // numbering holds within a step, and a rehash between two steps at worst leaves
    // some entries to the next pass.
    constexpr size_t bucketsBetweenClockReads = 64;
    const auto startMs = juce::Time::getMillisecondCounterHiRes();
    const auto buckets = contentRegistry.bucket_count();
    // At least one bucket is taken even when maxBuckets is 0, so repeated calls always move the
    // pass forward.
    const auto last = std::min (buckets, nextPurgeBucket + std::max (maxBuckets, (size_t) 1));
    auto bucket = nextPurgeBucket;

    while (bucket < last)
    {
        // The clock is read after each stretch, not each bucket: 100 buckets from the cursor go as
        // 64 and then 36. A tiny time limit thus still gets one stretch done.
        const auto stretchEnd = std::min (last, bucket + bucketsBetweenClockReads);

        for (; bucket < stretchEnd; ++bucket)
        {
            for (auto it = contentRegistry.begin (bucket); it != contentRegistry.end (bucket);)
            {
                if (! it->second.expired())
                {
                    ++it;
                    continue;
                }

                // An erase leaves the other entries, and the iterators to them, as they are.
                const auto guid = it->first;
                // Steps on before the erase, which invalidates the iterator to the erased entry;
                // the key was copied because it lives in that entry.
                ++it;
                contentRegistry.erase (guid);
            }
        }

        // A limit of 0 or less means no time limit.
        if (maxMilliseconds > 0.0 && juce::Time::getMillisecondCounterHiRes() - startMs >= maxMilliseconds)
            break;
    }

    // Reaching the end of the table resets the cursor, and the true result tells the caller that
    // the pass is complete. A cursor left beyond a table that has since shrunk skips the loop and
    // ends the pass here as well.
    nextPurgeBucket = bucket < buckets ? bucket : 0;
    return nextPurgeBucket == 0;
}

bool isContentPurgeUnderway() noexcept
{
    return nextPurgeBucket != 0;
}
