#pragma once

#include "engine/PlayedSet.h"
#include "engine/WakeWord.h"
#include "tempo/MasterSetsNode.h"
#include "model/Identifiers.h"
#include "model/SharedHelpers.h"
#include "model/StoredNumbers.h"
#include "tracks/ContentBase.h"
#include "tracks/SetContentSlot.h"
#include "tracks/TimelineTrack.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <memory>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

//==============================================================================
/**
    A lane whose items live in the sets of its node: `contentSets` holds one
    `contentSet` per set index, and each holds item nodes of the lane's one item
    type. The lane keeps an object per item node, per set in start order (and in
    end order with KeepsEndOrder), and follows the tree: a set or item node added
    gets its objects, one removed loses them.

    Item is the lane's item class (a ContentBase). An item's object is found again
    by `guid` through contentRegistry when its node comes back (undo, redo, a move
    to another set or lane): a removed item stays alive in `removedItems` until the
    lane's next update.

    A removed item leaves its set's lists in one pass with the others removed
    before the next look at them (settleRemovals()): taking thousands of items out
    from before many others, as undoing an import does, moves those others once,
    not once per item. Every way to the lists on the message thread (contentSlots,
    getItemsByStart(), publication, an insertion) settles first.

    With NumReaders above 0 each set's list is published to that many real-time
    readers (SetContentSlot); publication happens in the lane's update, on the
    message thread, and a reader only marks the list it walks. A set is published
    again only when its start order list changed since it was published last
    (`unpublishedSets`): building or editing one set costs no copy of the others.
    With 0 the lists are the message thread's alone.

    The concrete lane builds the item objects (makeItem()), reacts to items
    arriving and leaving (itemAdded(), itemRemoved()), runs updateContent() from
    its handleAsyncUpdate() and passes its tree callbacks on to the ones here.
    Message thread, except takeItems()/dropItems().
*/
template <typename Item, int NumReaders, bool KeepsEndOrder>
class ContentLane : public TimelineTrack,
                    public juce::ValueTree::Listener
{
public:
    static constexpr bool publishesItems = NumReaders > 0;

    using Slot = std::conditional_t<publishesItems, SetContentSlot<Item, (publishesItems ? NumReaders : 1)>,
                                    SetContentLists<Item>>;
    using ItemList = typename SetContentLists<Item>::ItemList;

    ~ContentLane() override
    {
        trackNode.removeListener (this);
        masterSetsListened.removeListener (this);
        forgetSetPositions();

        // Objects that outlive the lane (held by another lane, a move or a reader's
        // list) no longer point here.
        const auto detach = [this] (const std::shared_ptr<Item>& item)
        {
            if (item != nullptr && item->track == this)
                item->track = nullptr;
        };

        for (auto& slot : setSlots)
        {
            for (auto& item : slot.itemsByStart)
                detach (item);

            slot.itemsByStart.clear();
            slot.itemsByEnd.clear();
        }

        for (auto& [guid, item] : removedItems)
            detach (item);

        // The readers see empty lists from here on; the slots go with this object,
        // after the lane list that still names it has been replaced.
        if constexpr (publishesItems)
        {
            unpublishedSets.set();
            publishItems();
        }

        removedItems.clear();
    }

    //==============================================================================
    /** The extent of the viewed set's items (first start to last end), or the
        "nothing" range when it has none. */
    ContentRange getContentRange() override
    {
        ContentRange range;

        for (const auto& item : contentSlots[viewedSetIndex.load()].itemsByStart)
        {
            range.start = std::min (range.start, item->startTicks);
            range.end = std::max (range.end, item->startTicks + contentDurationTicks (*item));
        }

        return range;
    }

    void updateContentTimes (int setIndex) override
    {
        if (setIndex < 0 || setIndex >= numSets)
            return;

        settleRemovals();

        for (auto& item : setSlots[(size_t) setIndex].itemsByStart)
            item->recomputeSeconds();
    }

    /** Adds every item of the viewed set to the owner's selection. */
    void selectAllContents() override
    {
        const auto& items = contentSlots[viewedSetIndex.load()].itemsByStart;
        std::vector<ContentBase*> contents;
        contents.reserve (items.size());

        for (const auto& item : items)
            contents.push_back (static_cast<ContentBase*> (item.get()));

        selectContents (contents);
    }

    void valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child) override
    {
        if (parent == trackNode && child.hasType (IDs::contentSets))
        {
            // A second `contentSets` is not this lane's.
            if (child == contentSetsNode || ! contentSetsNode.isValid())
            {
                contentSetsNode = child;

                for (auto set : child)
                    addItemsOf (set);
            }
        }
        else if (parent == contentSetsNode && contentSetsNode.isValid())
        {
            addItemsOf (child);
        }
        else if (isItemOfThisLane (child))
        {
            addItem (parent, child);
        }
    }

    void valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree& child, int) override
    {
        if (child.hasType (itemType) && parent.hasType (IDs::contentSet) && contentSetsNode.isValid()
            && parent.getParent() == contentSetsNode)
        {
            removeItem (parent, child);
        }
        else if (parent == contentSetsNode && contentSetsNode.isValid())
        {
            removeItemsOf (child);
        }
        else if (parent == trackNode && child == contentSetsNode)
        {
            for (auto set : child)
                removeItemsOf (set);
        }
    }

    void valueTreeChildOrderChanged (juce::ValueTree&, int, int) override {}

    //==============================================================================
    // Real-time readers: pair every take with its drop once the set has been walked.

    /** The published items of a set in start order, or null while it never had any. */
    const ItemList* takeItems (juce::uint8 setIndex, int reader = 0) noexcept
        requires publishesItems
    {
        return setSlots[setIndex].take (reader);
    }

    void dropItems (juce::uint8 setIndex, int reader = 0) noexcept
        requires publishesItems
    {
        setSlots[setIndex].drop (reader);
    }

    //==============================================================================
    // Message thread

    /** Publishes the sets whose start order list changed since their last
        publication; every other set keeps the list it was published with. */
    void publishItems()
        requires publishesItems
    {
        if (unpublishedSets.none())
            return;

        settleRemovals();
        bool retired = false;

        for (size_t set = 0; set < (size_t) numSets; ++set)
            if (unpublishedSets[set] && setSlots[set].hasContent)
                retired = setSlots[set].publish() || retired;

        unpublishedSets.reset();
        // The threads walking the lists sleep while nothing moves: a moment may now
        // be due sooner, a picture may have come or gone.
        wakeEventThreads();
        publishedTimingWake().wake();

        if (retired)
            triggerAsyncUpdate();
    }

    /** Puts a set's start order right (live starts), and its end order too; a set
        whose start order changed is published again. */
    void sortSet (int setIndex)
    {
        settleRemovals();
        auto& slot = setSlots[(size_t) (setIndex & 255)];

        if (! std::is_sorted (slot.itemsByStart.begin(), slot.itemsByStart.end(), ByLiveStart {}))
        {
            std::stable_sort (slot.itemsByStart.begin(), slot.itemsByStart.end(), ByLiveStart {});
            markSetChanged (setIndex & 255);
        }

        if constexpr (KeepsEndOrder)
            if (! std::is_sorted (slot.itemsByEnd.begin(), slot.itemsByEnd.end(), byLiveEnd))
                std::stable_sort (slot.itemsByEnd.begin(), slot.itemsByEnd.end(), byLiveEnd);
    }

    /** Notes that a set's start order list changed (an item arrived, left or moved
        in the order): the next publication publishes it. */
    void markSetChanged (int setIndex) noexcept
    {
        if (setIndex >= 0 && setIndex < numSets)
            unpublishedSets.set ((size_t) setIndex);
    }

    const ItemList& getItemsByStart (int setIndex) const { return contentSlots[(size_t) (setIndex & 255)].itemsByStart; }

    const ItemList& getItemsByEnd (int setIndex) const
        requires KeepsEndOrder
    {
        return contentSlots[(size_t) (setIndex & 255)].itemsByEnd;
    }

    bool hasContent (int setIndex) const { return contentSlots[(size_t) (setIndex & 255)].hasContent; }

    /** Takes the items removed since the last call out of their sets' lists: one
        pass over each set that lost any (message thread). The ways to the lists
        above call it; code reading `setSlots` directly calls it first. */
    void settleRemovals()
    {
        if (leavingItems.empty())
            return;

        const auto isLeaving = [this] (const std::shared_ptr<Item>& entry) { return leavingItems.contains (entry.get()); };

        for (size_t set = 0; set < (size_t) numSets; ++set)
        {
            if (! setsWithLeavingItems[set])
                continue;

            auto& slot = setSlots[set];
            std::erase_if (slot.itemsByStart, isLeaving);

            if constexpr (KeepsEndOrder)
                std::erase_if (slot.itemsByEnd, isLeaving);
        }

        leavingItems.clear();
        setsWithLeavingItems.reset();
    }

    //==============================================================================
    // Sets built when first needed

    /** The per-set lists as the message thread looks at them: a set the lane left for
        later is built at the first look (operator[]), and a walk over every set
        (begin(), end()) builds them all first. Real-time readers go through
        takeItems() instead, which never builds. */
    class SetSlotsView
    {
    public:
        explicit SetSlotsView (ContentLane& laneToView) noexcept : lane (laneToView) {}

        Slot& operator[] (size_t setIndex) const
        {
            lane.buildSet ((int) setIndex);
            lane.settleRemovals();
            return lane.setSlots[setIndex];
        }

        static constexpr size_t size() noexcept { return numSets; }

        auto begin() const
        {
            lane.buildAllSets();
            lane.settleRemovals();
            return lane.setSlots.begin();
        }

        auto end() const { return lane.setSlots.end(); }

    private:
        ContentLane& lane;
    };

    /** Whether a set's objects exist (always, unless the lane was large at the open). */
    bool isSetBuilt (int setIndex) const noexcept
    {
        return ! buildsSetsLater || builtSets[(size_t) (setIndex & 255)];
    }

    /** Makes the objects of a set left for later (message thread). */
    void buildSet (int setIndex)
    {
        setIndex &= 255;

        if (isSetBuilt (setIndex))
            return;

        builtSets.set ((size_t) setIndex); // first: the items added below find it built

        if (! contentSetsNode.isValid())
            return;

        // Each set's node found by one walk: building every set stays linear in them.
        if (const auto& positions = findSetPositions(); positions.unique)
        {
            if (const int child = positions.childIndex[(size_t) setIndex]; child >= 0)
                addItemsOf (contentSetsNode.getChild (child));

            return;
        }

        for (auto set : contentSetsNode)
            if (set.hasType (IDs::contentSet) && laneSetIndex (set) == setIndex)
                addItemsOf (set);
    }

    void buildAllSets()
    {
        for (int set = 0; set < numSets && buildsSetsLater; ++set)
            buildSet (set);

        buildsSetsLater = false;
        forgetSetPositions();
    }

    void ensureSetBuilt (int setIndex) override { buildSet (setIndex); }

    bool buildDeferredSet (int preferredSet) override
    {
        if (! buildsSetsLater)
            return false;

        if (! isSetBuilt (preferredSet))
        {
            buildSet (preferredSet);
            return true;
        }

        for (int set = 0; set < numSets; ++set)
        {
            if (! isSetBuilt (set))
            {
                buildSet (set);
                return true;
            }
        }

        buildsSetsLater = false;
        forgetSetPositions();
        return false;
    }

    bool hasDeferredSets() const noexcept override { return buildsSetsLater; }

    /** Lanes holding more items than this at the open build the shown set at once and
        the others when first needed, or soon after (MainTimeline builds them in
        slices). A smaller lane builds every set at once: it costs little and every
        set is ready for the callback from the first block. */
    static constexpr int deferredBuildMinimumItems = 256;

    /** The per-set lists; a set left for later holds nothing until built. */
    std::array<Slot, numSets> setSlots;
    /** The message thread's view of them, building sets left for later on first look. */
    SetSlotsView contentSlots { *this };
    /** Items whose node left this lane, kept alive until the next update: by guid (by
        the object's address for a node without one). */
    std::unordered_map<juce::String, std::shared_ptr<Item>> removedItems;
    bool removalPending = false;
    bool publishPending = false;
    bool buildsSetsLater = false;
    std::bitset<numSets> builtSets;
    /** The sets whose start order list changed since their last publication. */
    std::bitset<numSets> unpublishedSets;
    /** Removed items still in their set's lists until settleRemovals(), and the sets
        they are in (an item is listed in one set of a lane at most). */
    std::unordered_set<const Item*> leavingItems;
    std::bitset<numSets> setsWithLeavingItems;

protected:
    ContentLane (Timeline* owner, juce::ValueTree node, juce::UndoManager* um, const juce::Identifier& itemNodeType)
        : TimelineTrack (owner, std::move (node), um), itemType (itemNodeType)
    {
    }

    //==============================================================================
    // What the concrete lane decides

    /** A new object for an item node that has none (null: the node stays without one). */
    virtual std::shared_ptr<Item> makeItem (juce::ValueTree& itemNode) = 0;

    /** How an item came into a set's lists. */
    enum class Arrival
    {
        made,         // a new object
        foundAgain,   // this lane's object, found again by its guid
        fromOtherLane // another lane's object, found by its guid; it points here now
    };

    /** An item was put into a set's lists. */
    virtual void itemAdded (Item& item, int setIndex, Arrival arrival) { juce::ignoreUnused (item, setIndex, arrival); }

    /** An item left a set's lists (its object is kept until the next update). */
    virtual void itemRemoved (Item& item, int setIndex) { juce::ignoreUnused (item, setIndex); }

    /** The selected set is shown or left: item components are shown and placed or
        hidden; a lane that paints its items repaints. */
    virtual void showSet (int setIndex, bool show)
    {
        if (show)
            buildSet (setIndex);

        settleRemovals();

        if constexpr (std::is_base_of_v<juce::Component, Item>)
        {
            for (auto& item : setSlots[(size_t) (setIndex & 255)].itemsByStart)
                item->placeInHomeArea (show);
        }
        else if (show)
        {
            repaint();
        }
    }

    //==============================================================================
    // For the concrete lane

    /** A new item component for the owner's track area of this lane (pinned or
        regular), placed there by itemAdded() when its set is shown; null without an
        owner. */
    std::shared_ptr<Item> makeItemOverTrackArea (const juce::ValueTree& itemNode)
        requires std::is_base_of_v<juce::Component, Item>
    {
        auto* view = getLaneView();
        auto* owner = view != nullptr ? view->laneTimeline() : nullptr;

        if (owner == nullptr)
            return nullptr;

        auto item = std::make_shared<Item> (this, *owner, itemNode);
        item->homeArea = &view->laneArea (pinnedToTop);
        return item;
    }

    /** Called by the concrete lane before it adds its items: while its owner builds the
        lanes of a project being opened, a lane holding more than
        deferredBuildMinimumItems items leaves every set but the shown one for later. */
    void deferSetsWhenLarge()
    {
        auto* view = getLaneView();

        if (view == nullptr || ! view->defersLaneSets())
            return;

        int items = 0;

        for (const auto& set : trackNode.getChildWithName (IDs::contentSets))
            items += set.getNumChildren();

        if (items > deferredBuildMinimumItems)
        {
            buildsSetsLater = true;
            builtSets.reset();
            announceContent ((size_t) items);
        }
    }

    /** Reports the project's selected set (now and on every change) to showSet(). */
    void listenToSets()
    {
        if (! masterSetsNode.isValid())
            return;

        masterSetsListened = masterSetsNode;
        followShownSet (masterSetsListened, IDs::selectedSetIndex);
        masterSetsListened.addListener (this);
    }

    /** For the lane's property callback: true when the change was the selected set's,
        which has then been followed. */
    bool followShownSet (const juce::ValueTree& tree, const juce::Identifier& property)
    {
        if (! (tree == masterSetsListened && tree.isValid() && property == IDs::selectedSetIndex))
            return false;

        showSet (shownSetIndex, false);
        shownSetIndex = (juce::uint8) readStoredInt (tree.getProperty (IDs::selectedSetIndex), 0, 0, numSets - 1);
        showSet (shownSetIndex, true);
        return true;
    }

    struct ContentUpdate
    {
        bool listsChanged = false; // items arrived or left since the last update
        bool listsStillRead = false; // a replaced list is still read: post another update
    };

    /** The lane's part of its update: frees the lists the readers left, publishes
        changed lists and lets the removed items go. */
    ContentUpdate updateContent()
    {
        ContentUpdate result;

        if constexpr (publishesItems)
            for (auto& slot : setSlots)
                result.listsStillRead = slot.releaseRetired() || result.listsStillRead;

        result.listsChanged = removalPending || publishPending;

        if (publishPending)
        {
            publishPending = false;

            if constexpr (publishesItems)
                publishItems();
        }

        if (removalPending)
        {
            removalPending = false;
            settleRemovals(); // before the objects go: the lists name them
            removedItems.clear(); // the last strong references of deleted items go here
        }

        return result;
    }

    /** Whether a node is an item node in a set of this lane. */
    bool isItemOfThisLane (const juce::ValueTree& node) const
    {
        return node.hasType (itemType) && node.getParent().hasType (IDs::contentSet) && contentSetsNode.isValid()
            && node.getParent().getParent() == contentSetsNode;
    }

    /** The set a `contentSet` stands for, or -1 when its index is outside 0..255: a
        damaged set index names no set, and its items stay in the tree, out of every list. */
    static int laneSetIndex (const juce::ValueTree& contentSet)
    {
        const int index = setIndexOf (contentSet);
        return index >= 0 && index < numSets ? index : -1;
    }

    static bool byLiveEnd (const std::shared_ptr<Item>& a, const std::shared_ptr<Item>& b) noexcept
    {
        return a->startTicks + contentDurationTicks (*a) < b->startTicks + contentDurationTicks (*b);
    }

    /** An item node left a set (`contentSet`, which it may have left already): its
        object leaves the lists and is kept until the next update. */
    void removeItem (const juce::ValueTree& contentSet, juce::ValueTree& itemNode)
    {
        if (itemNode.hasProperty (IDs::suppressDeletion))
            itemNode.removeProperty (IDs::suppressDeletion, nullptr);

        int set = -1;
        auto item = findListed (itemNode, laneSetIndex (contentSet), set);

        if (item == nullptr)
            return;

        leavingItems.insert (item.get());
        setsWithLeavingItems.set ((size_t) set);
        markSetChanged (set);
        removedItems[removalKey (*item)] = item;
        removalPending = true;
        publishPending = true;
        itemRemoved (*item, set);
        triggerAsyncUpdate();
    }

    /** The lane's item node type. */
    const juce::Identifier itemType;

    juce::ValueTree masterSetsListened;

private:
    /** Which child of `contentSets` stands for each set (-1: none), while the lane has
        sets left for later. Found by one walk over the children and forgotten when
        they or a set index among them change; `unique` is false when two children
        stand for the same set (each set is then looked for by a walk). */
    struct SetPositions : public juce::ValueTree::Listener
    {
        std::array<int, numSets> childIndex {};
        bool valid = false, unique = false;
        juce::ValueTree watched;

        void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override
        {
            if (property == IDs::setIndex && tree.getParent() == watched)
                valid = false;
        }

        void valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree&) override { forgetChildrenOf (parent); }
        void valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree&, int) override { forgetChildrenOf (parent); }
        void valueTreeChildOrderChanged (juce::ValueTree& parent, int, int) override { forgetChildrenOf (parent); }
        void valueTreeRedirected (juce::ValueTree&) override { valid = false; }

        void forgetChildrenOf (const juce::ValueTree& parent)
        {
            if (parent == watched)
                valid = false;
        }
    };

    const SetPositions& findSetPositions()
    {
        if (setPositions.watched != contentSetsNode)
        {
            forgetSetPositions();
            setPositions.watched = contentSetsNode;
            setPositions.watched.addListener (&setPositions);
        }

        if (! setPositions.valid)
        {
            setPositions.childIndex.fill (-1);
            setPositions.unique = true;

            for (int child = 0; child < contentSetsNode.getNumChildren(); ++child)
            {
                const auto set = contentSetsNode.getChild (child);
                const int index = set.hasType (IDs::contentSet) ? laneSetIndex (set) : -1;

                if (index < 0)
                    continue;

                auto& position = setPositions.childIndex[(size_t) index];
                setPositions.unique = setPositions.unique && position < 0;
                position = child;
            }

            setPositions.valid = true;
        }

        return setPositions;
    }

    void forgetSetPositions()
    {
        setPositions.watched.removeListener (&setPositions);
        setPositions.watched = {};
        setPositions.valid = false;
    }

    SetPositions setPositions;

    void addItemsOf (juce::ValueTree contentSet)
    {
        if (contentSet.hasType (IDs::contentSet) && isSetBuilt (laneSetIndex (contentSet)))
            for (auto item : contentSet)
                if (item.hasType (itemType))
                    addItem (contentSet, item);
    }

    void removeItemsOf (juce::ValueTree contentSet)
    {
        if (contentSet.hasType (IDs::contentSet))
            for (auto item : contentSet)
                if (item.hasType (itemType))
                    removeItem (contentSet, item);
    }

    void insertItem (std::shared_ptr<Item> item, int setIndex)
    {
        auto& slot = setSlots[(size_t) setIndex];

        if constexpr (KeepsEndOrder)
            insertContentSorted (item, slot.itemsByEnd, false);

        insertContentSorted (std::move (item), slot.itemsByStart, true);
        slot.hasContent = true;
        markSetChanged (setIndex);
    }

    static int liveStart (const Item& item) noexcept { return item.startTicks; }
    static int liveEnd (const Item& item) noexcept { return item.startTicks + contentDurationTicks (item); }

    /** The first entry of a list ordered by `key` for which `matches` holds: looked for
        among the entries with the given key first (a search, so that removing many
        items, as an undo of a large import does, stays linear in them), then through
        the whole list, which may be out of order while a re-sort is pending. */
    template <typename List, typename Key, typename Matches>
    static auto findInOrder (List& list, int keyValue, Key key, Matches matches)
    {
        auto it = std::lower_bound (list.begin(), list.end(), keyValue,
                                    [key] (const std::shared_ptr<Item>& entry, int value) { return key (*entry) < value; });

        for (; it != list.end() && key (**it) == keyValue; ++it)
            if (matches (*it))
                return it;

        return std::find_if (list.begin(), list.end(), matches);
    }

    /** Takes an item out of one set's lists; returns whether it was there. */
    bool eraseFromSet (const std::shared_ptr<Item>& item, int setIndex)
    {
        auto& slot = setSlots[(size_t) setIndex];
        auto& byStart = slot.itemsByStart;
        const auto isItem = [&item] (const std::shared_ptr<Item>& entry) { return entry == item; };
        const auto found = findInOrder (byStart, liveStart (*item), liveStart, isItem);

        if (found == byStart.end())
            return false;

        byStart.erase (found);
        markSetChanged (setIndex);

        if constexpr (KeepsEndOrder)
        {
            auto& byEnd = slot.itemsByEnd;

            if (const auto atEnd = findInOrder (byEnd, liveEnd (*item), liveEnd, isItem); atEnd != byEnd.end())
                byEnd.erase (atEnd);
        }

        return true;
    }

    /** The listed object of an item node and its set (`setIndex`), looked for in
        `likelySet` first; null and -1 when no set lists it. */
    std::shared_ptr<Item> findListed (const juce::ValueTree& itemNode, int likelySet, int& setIndex) const
    {
        const int nodeStart = itemNode.getProperty (IDs::startTicks);
        const auto findIn = [this, &itemNode, nodeStart] (const ItemList& list) -> std::shared_ptr<Item>
        {
            const auto found = findInOrder (list, nodeStart, liveStart,
                                            [this, &itemNode] (const std::shared_ptr<Item>& entry)
                                            { return entry->item == itemNode && ! leavingItems.contains (entry.get()); });
            return found != list.end() ? *found : nullptr;
        };

        if (likelySet >= 0)
        {
            if (auto item = findIn (setSlots[(size_t) likelySet].itemsByStart))
            {
                setIndex = likelySet;
                return item;
            }
        }

        for (int set = 0; set < numSets; ++set)
        {
            if (set == likelySet || ! setSlots[(size_t) set].hasContent)
                continue;

            if (auto item = findIn (setSlots[(size_t) set].itemsByStart))
            {
                setIndex = set;
                return item;
            }
        }

        setIndex = -1;
        return nullptr;
    }

    static juce::String removalKey (const Item& item)
    {
        const auto guid = guidOf (item.item);
        return guid.isNotEmpty() ? guid : "@" + juce::String::toHexString ((juce::pointer_sized_int) &item);
    }

    /** The live object of an item node: registered under its guid, or else one this
        lane removed since its last update (a node without a guid coming back). */
    std::shared_ptr<Item> findLiveItem (const juce::ValueTree& itemNode) const
    {
        if (const auto guid = guidOf (itemNode); guid.isNotEmpty())
            if (const auto found = contentRegistry.find (guid); found != contentRegistry.end())
                if (auto live = std::dynamic_pointer_cast<Item> (found->second.lock()))
                    return live;

        for (const auto& [key, item] : removedItems)
            if (item->item == itemNode)
                return item;

        return nullptr;
    }

    void addItem (const juce::ValueTree& contentSet, juce::ValueTree& itemNode)
    {
        const int set = laneSetIndex (contentSet);

        if (set < 0)
            return;

        // The marker a move puts on the node has done its work once it arrives.
        if (itemNode.hasProperty (IDs::suppressCreation))
            itemNode.removeProperty (IDs::suppressCreation, nullptr);

        settleRemovals(); // the checks and insertions below see settled lists
        auto item = findLiveItem (itemNode);

        // A set left for later gets its objects when built; an item that has one
        // already (moved here) builds the set now, so that its object carries over.
        if (! isSetBuilt (set))
        {
            if (item != nullptr)
                buildSet (set);

            return;
        }
        auto arrival = Arrival::made;

        if (item != nullptr)
        {
            arrival = item->track == this ? Arrival::foundAgain : Arrival::fromOtherLane;
            item->track = this;
            removedItems.erase (removalKey (*item));
            auto& byStart = setSlots[(size_t) set].itemsByStart;

            // New in this set: out of any other set of this lane first (a move).
            if (std::find (byStart.begin(), byStart.end(), item) == byStart.end())
            {
                for (int other = 0; other < numSets; ++other)
                    if (setSlots[(size_t) other].hasContent)
                        eraseFromSet (item, other);

                insertItem (item, set);
            }

            item->setIndex = (juce::uint8) set;
        }
        else
        {
            item = makeItem (itemNode);

            if (item == nullptr)
                return;

            insertItem (item, set);
            registerContent (item); // under the guid the constructor gave a node without one
        }

        publishPending = true;
        itemAdded (*item, set, arrival);
        triggerAsyncUpdate();
        toBack();
    }

    JUCE_DECLARE_NON_COPYABLE (ContentLane)
};
