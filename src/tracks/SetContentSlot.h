#pragma once

#include "tracks/SnapshotHandOver.h"

#include <algorithm>
#include <memory>
#include <vector>

//==============================================================================
/**
    A content track's record of one set's items (a track holds 256, indexed by
    the set index byte), message thread only: the lanes no real-time thread reads
    keep just these lists.

    Item is the track's item class; it exposes its cached `startTicks` and its
    length (`durationTicks`, or `durationTick`) as ints.
*/
template <typename Item>
struct SetContentLists
{
    using ItemList = std::vector<std::shared_ptr<Item>>;

    ItemList itemsByStart; // sorted by startTicks
    ItemList itemsByEnd;  // sorted by startTicks + durationTick (kinds that need it)
    bool hasContent = false; // raised when an item is first put into the set; never lowered
};

//==============================================================================
/**
    The lists of one set as SetContentLists keeps them, published to real-time
    readers.

    `itemsByStart` and `itemsByEnd` belong to the message thread. Readers see the
    set only through the published snapshot: an immutable copy of `itemsByStart`
    (shared pointers only; the item objects are not copied) handed over by
    SnapshotHandOver, one reader block per reader thread.
*/
template <typename Item, int NumReaders>
struct SetContentSlot : SetContentLists<Item>
{
    using typename SetContentLists<Item>::ItemList;
    using Snapshot = ItemList;

    SnapshotHandOver<Snapshot, NumReaders> handOver;

    /** Publishes a copy of `itemsByStart` (message thread). An empty set publishes an
        empty list, not null. Returns true when a release pass is needed.
    */
    bool publish()
    {
        return handOver.publish (std::make_shared<const Snapshot> (this->itemsByStart));
    }

    bool releaseRetired() { return handOver.releaseRetired(); }

    /** Reader side: null while the set never had items. */
    const Snapshot* take (int reader) noexcept { return handOver.take (reader); }
    void drop (int reader) noexcept { handOver.drop (reader); }
};

//==============================================================================
/** Length and fade-in in ticks of an item of any kind: the item model's
    `durationTicks` and `fadeInTicks`, or `durationTick` and `fadeIn` of the lanes'
    own records. */
template <typename Item>
int contentDurationTicks (const Item& item) noexcept
{
    if constexpr (requires { item.durationTicks; })
        return item.durationTicks;
    else
        return item.durationTick;
}

template <typename Item>
int contentFadeInTicks (const Item& item) noexcept
{
    if constexpr (requires { item.fadeInTicks; })
        return item.fadeInTicks;
    else
        return item.fadeIn;
}

/** Orders items of any kind by their live start tick. */
struct ByLiveStart
{
    template <typename Item>
    bool operator() (const std::shared_ptr<Item>& a, const std::shared_ptr<Item>& b) const noexcept
    {
        return a->startTicks < b->startTicks;
    }
};

/** Inserts `item` keeping `list` ordered by start tick (byStart) or by end tick.
    An item whose key equals existing keys goes before them.
*/
template <typename Item>
void insertContentSorted (std::shared_ptr<Item> item, std::vector<std::shared_ptr<Item>>& list, bool byStart)
{
    const auto key = [byStart] (const std::shared_ptr<Item>& i)
    {
        return byStart ? i->startTicks : i->startTicks + contentDurationTicks (*i);
    };

    const auto newKey = key (item);
    auto pos = std::lower_bound (list.begin(), list.end(), newKey,
                                 [&key] (const std::shared_ptr<Item>& existing, int k) { return key (existing) < k; });
    list.insert (pos, std::move (item));
}
