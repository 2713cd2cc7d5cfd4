#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include "model/Identifiers.h"
#include "tracks/LaneView.h"
#include "tracks/SequenceLock.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <unordered_map>

class MainTimeline;
class Timeline;
class TimelineTrack;

//==============================================================================
/** Where an item lies in its set's time line, in seconds. */
struct ItemTimes
{
    double start = 0.0, duration = 0.0;

    double end() const noexcept { return start + duration; }
};

/**
    An item's start and duration in seconds as one record: a reader never sees the
    start of one edit with the duration of another (a start trim moves the start and
    shortens the item at once).

    One writer (the message thread) stores into two sequence-locked slots in turn;
    readers copy the one stored last. The slot being written is always the older
    one, so a reader copies the newer one at the first try and never waits.
*/
class ItemTimesRecord
{
public:
    /** Message thread: replaces both. */
    void store (double start, double duration) noexcept
    {
        written = { start, duration };
        ++stores;
        slots[(size_t) (stores & 1u)].store ({ written, stores });
    }

    /** Message thread: a new start, the duration kept (and the other way round). */
    void storeStart (double start) noexcept { store (start, written.duration); }
    void storeDuration (double duration) noexcept { store (written.start, duration); }

    /** Message thread: the record stored last. */
    const ItemTimes& getWritten() const noexcept { return written; }

    /** Any thread: the record stored last, or the one before it while the last is
        being stored. Never waits for the writer. */
    ItemTimes load() const noexcept
    {
        for (;;)
        {
            Slot first, second;
            const auto haveFirst = slots[0].tryLoad (first, 2);
            const auto haveSecond = slots[1].tryLoad (second, 2);

            if (haveFirst && haveSecond)
                return second.number > first.number ? second.times : first.times;

            if (haveFirst || haveSecond)
                return haveFirst ? first.times : second.times;
        }
    }

private:
    struct Slot
    {
        ItemTimes times;
        std::uint64_t number = 0;
    };

    std::array<SequenceLock<Slot>, 2> slots;
    ItemTimes written;          // message thread
    std::uint64_t stores = 0;   // message thread
};

//==============================================================================
/**
    Base of every item on every lane: the item's cached, typed view of its node.

    It listens to the node and keeps the start and duration in ticks (live and as
    stored) and in seconds, the colour, the kind of the lane and the set the item
    belongs to. The constructor reads no property: each derived constructor replays
    the properties it needs through valueTreePropertyChanged().

    Message thread, except the reads of the times in seconds by the real-time
    threads while the item is published to them: start and duration are stored
    together as one record (`times`), never one after the other.
*/
class ContentBase : public virtual juce::ValueTree::Listener
{
public:
    /** Selects the new item on the main timeline and asks the inspector to rebuild. */
    ContentBase (juce::ValueTree item, TimelineTrack* track);

    /** Items other than notes and trigger items empty the whole item selection. */
    ~ContentBase() override;

    //==============================================================================
    /** Caches `startTicks`, `durationTick` and `color` of the item node (changes of
        nodes below it are ignored). Derived handlers call this first. */
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;

    /** Takes the set index of the new `contentSet` parent (0 without one). */
    void valueTreeParentChanged (juce::ValueTree&) override;

    //==============================================================================
    /** Drag: live start = max(0, stored start + delta); the tree is written at mouse-up. */
    virtual void moveToTick (int deltaTicks);
    virtual double getStartSeconds() const;
    virtual double getEndSeconds() const;
    virtual double getDurationSeconds() const;
    /** Start and duration from one record (any thread). */
    ItemTimes getTimes() const noexcept { return times.load(); }
    /** Media items: where in the media the item starts, how much it plays, where it ends. */
    virtual double getContentStartSeconds() const { return 0.0; }
    virtual double getContentLengthSeconds() const { return 0.0; }
    virtual double getContentEndSeconds() const { return 0.0; }
    virtual void bindValues() {}
    /** A media item's length follows its media trim; its split moves the trim. */
    virtual bool hasMedia() const { return false; }
    /** Recomputes the times in seconds after the tempo map of the item's set changed. */
    virtual void recomputeSeconds() {}

    //==============================================================================
    /** Ties the item's end to nextStartTicks + nextFadeInTicks and its fade-out to the
        next item's fade-in, through the project's undo manager; writes only what
        differs from the cached values. */
    void fitToNext (int nextStartTicks, int nextFadeInTicks, bool lastOfSpan);

    /** Splits the item at `tick` into itself and a copy appended to its set, each at
        least 30 ticks long (otherwise nothing happens), with undo. */
    void splitAt (int tick);

    /** Repaints the lane when the item is in the viewed set and overlaps the visible range. */
    void repaintTrackIfVisible();

    /** The start changed (or the item is new): the lane's item lists may be out of
        start order until they are checked again. */
    void startChanged() noexcept;

    /** The project's main timeline the item's lane belongs to; null without one. */
    MainTimeline* getMainTimeline() const noexcept;

    /** What the item asks of the view its lane is in; null once it is gone. */
    LaneView* getLaneView() const noexcept { return laneView.get(); }

    /** The view the item's lane is in (a main timeline or a tempo editor); null once it
        is gone. */
    Timeline* getLaneTimeline() const noexcept
    {
        auto* view = laneView.get();
        return view != nullptr ? view->laneTimeline() : nullptr;
    }

    /** The tempo map of the main timeline the item's lane belongs to, which the item's
        times are kept in; null without one. */
    const TempoMap* getMainTempoMap() const noexcept;

    //==============================================================================
    juce::ValueTree item;
    TimelineTrack* track = nullptr;
    bool lastOfSpan = false;
    /** Start and duration in seconds: written by the message thread, read by any. */
    ItemTimesRecord times;
    int startTicks = 0;
    int storedStartTicks = 0;
    int durationTicks = 0;
    int storedDurationTicks = 0;
    /** Equal to the track area's current lasso mark while the item is selected during
        a lasso update; kept beside the times the lasso reads. */
    juce::uint64 lassoMark = 0;
    int trackType = 0;
    juce::uint8 setIndex = 0;
    int fadeInTicks = 0;
    int fadeOutTicks = 0;
    juce::uint32 colour = 0;

protected:
    /** Seconds of a tick position in a set through the main timeline's tempo track;
        0 without one. */
    double ticksToSecondsInSet (int ticks, int setIndex) const;

private:
    /** The lane's timeline, kept from the start: the item may outlive its lane. */
    juce::WeakReference<LaneView> laneView;

    JUCE_DECLARE_NON_COPYABLE (ContentBase)
};

//==============================================================================
// Item order. Strict less-than tests on the cached ticks; items with equal keys keep
// no defined order under an unstable sort.

/** a before b when a starts earlier. */
inline bool compareContentStart (const ContentBase* a, const ContentBase* b) noexcept
{
    return a->startTicks < b->startTicks;
}

inline bool compareContentStartShared (const std::shared_ptr<ContentBase>& a, const std::shared_ptr<ContentBase>& b) noexcept
{
    return a->startTicks < b->startTicks;
}

/** a before b when a ends earlier (start + length). */
inline bool compareContentEndShared (const std::shared_ptr<ContentBase>& a, const std::shared_ptr<ContentBase>& b) noexcept
{
    return (juce::int64) a->startTicks + a->durationTicks < (juce::int64) b->startTicks + b->durationTicks;
}

//==============================================================================
// Item nodes and media paths

/** `setIndex` of the item's parent when that is a `contentSet`, cut to 8 bits; else 0. */
juce::uint8 getContentSetIndex (const juce::ValueTree& itemNode);

/** `setIndex` of a `contentSet` node, cut to 8 bits; 0 for any other node. */
juce::uint8 setIndexOfContentSet (const juce::ValueTree& contentSet);

/** The track node three levels up (item, `contentSet`, `contentSets`, track); invalid
    when a level is missing. */
juce::ValueTree getParentTrackNode (const juce::ValueTree& itemNode);

/** The group holding the item's track, or an invalid tree. */
juce::ValueTree getParentGroupNode (const juce::ValueTree& itemNode);

/** A path beginning with "[(media)]" with every "[(media)]" replaced by the project
    folder; any other path unchanged. */
juce::String resolveMediaPath (const juce::String& path);

/** A new random item `guid`: a version-4 UUID as 32 lower-case hex digits. */
juce::String makeContentGuid();

//==============================================================================
/**
    The live item objects by `guid`, so that a lane finds an item's object again when
    its node comes back (undo of a delete, redo, a move to another lane). Holds weak
    references only: the lanes own the items. Message thread.

    A lookup by operator[] creates an empty entry; purgeExpiredContent() drops the
    entries whose object is gone, purgeExpiredContentSlice() does so a bounded part
    at a time.
*/
extern std::unordered_map<juce::String, std::weak_ptr<ContentBase>> contentRegistry;

/** Enters a live item under its node's `guid` (nothing for an item without one). */
void registerContent (const std::shared_ptr<ContentBase>& content);

/** Drops the entries whose object no longer exists. */
void purgeExpiredContent();

/** A lane that leaves items to be built later announces how many; the timeline that
    made the lanes then makes room for all of them at once (reserveAnnouncedContent()),
    so that the registry does not grow, rehashing every entry it holds, while the
    items are built with the message loop running. */
void announceContent (size_t items);
void reserveAnnouncedContent();

/** One step of a pass over the registry that drops the entries whose object no
    longer exists: looks at up to `maxBuckets` of its buckets (about as many
    entries), and stops sooner once `maxMilliseconds` (above 0) have passed, going on
    from where the step before stopped. Returns true when the step ended the pass; the
    next step begins a new one. An entry added during a pass may be looked at only by
    the next pass. (Dropping the entry of a gone item frees the item's memory, which
    is what takes the time when many items went at once.) */
bool purgeExpiredContentSlice (size_t maxBuckets, double maxMilliseconds = 0.0);

/** Whether a pass of purgeExpiredContentSlice() has begun and not ended. */
bool isContentPurgeUnderway() noexcept;

/**
    The object of an item node as a lane's child-added handling gets it: the live
    object registered under the node's `guid` when there is one, otherwise a new one
    from `make` (a callable returning a shared pointer to a ContentBase kind), which
    is registered.
*/
template <typename Make>
std::shared_ptr<ContentBase> findOrMakeContent (const juce::ValueTree& itemNode, Make&& make)
{
    const auto guid = itemNode.getProperty (IDs::guid).toString();

    if (guid.isNotEmpty())
        if (auto live = contentRegistry[guid].lock())
            return live;

    std::shared_ptr<ContentBase> made = make();
    registerContent (made);
    return made;
}
