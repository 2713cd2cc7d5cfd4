#include "tracks/SetContentSlot.h"
#include "tracks/SnapshotHandOver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace
{
/** An item that counts its live instances, so a freed snapshot item shows. */
struct CountedItem
{
    static inline std::atomic<int> alive { 0 };

    explicit CountedItem (int v) : startTicks (v), durationTick (10), value (v) { ++alive; }
    ~CountedItem() { --alive; }

    int startTicks, durationTick, value;
};

using Slot = SetContentSlot<CountedItem, 2>;

void fillWith (Slot& slot, int generation, int count)
{
    slot.itemsByStart.clear();

    for (int i = 0; i < count; ++i)
        slot.itemsByStart.push_back (std::make_shared<CountedItem> (generation));
}
} // namespace

//==============================================================================
TEST (SnapshotHandOver, SlotWithoutPublicationIsSkippedAndEmptySetPublishesEmptyList)
{
    Slot slot;
    EXPECT_EQ (slot.take (0), nullptr);
    slot.drop (0);

    fillWith (slot, 1, 3);
    slot.publish();
    slot.itemsByStart.clear();
    slot.publish();

    const auto* snapshot = slot.take (0);
    ASSERT_NE (snapshot, nullptr);
    EXPECT_TRUE (snapshot->empty());
    slot.drop (0);
    slot.releaseRetired();
    EXPECT_EQ (CountedItem::alive.load(), 0);
}

TEST (SnapshotHandOver, SnapshotAReaderIsInOutlivesLaterPublications)
{
    Slot slot;
    fillWith (slot, 1, 2);
    slot.publish();

    const auto* first = slot.take (0);
    ASSERT_NE (first, nullptr);

    fillWith (slot, 2, 2);
    EXPECT_TRUE (slot.publish()) << "the reader's snapshot must be retired, not freed";
    fillWith (slot, 3, 2);
    EXPECT_FALSE (slot.publish()) << "the unread middle snapshot is freed at once";
    slot.itemsByStart.clear();

    // Generation 1 (read) and 3 (published) are alive; generation 2 is gone.
    EXPECT_EQ (CountedItem::alive.load(), 4);
    EXPECT_EQ ((*first)[0]->value, 1);

    EXPECT_TRUE (slot.releaseRetired()) << "a pass while the reader walks must keep the snapshot";
    EXPECT_EQ (CountedItem::alive.load(), 4);

    slot.drop (0);
    EXPECT_FALSE (slot.releaseRetired());
    EXPECT_EQ (CountedItem::alive.load(), 2);

    // The other reader block never saw the first snapshot: it reads the newest one.
    SnapshotHandOver<std::vector<std::shared_ptr<CountedItem>>, 2>::ScopedRead read (slot.handOver, 1);
    ASSERT_TRUE (read);
    EXPECT_EQ ((*read.get())[0]->value, 3);
}

TEST (SnapshotHandOver, SortedInsertionPutsEqualKeysFirst)
{
    std::vector<std::shared_ptr<CountedItem>> byStart, byEnd;
    auto a = std::make_shared<CountedItem> (100);
    auto b = std::make_shared<CountedItem> (100);
    auto c = std::make_shared<CountedItem> (50);
    c->durationTick = 60; // ends at 110 like a and b

    for (auto& item : { a, b, c })
    {
        insertContentSorted (item, byStart, true);
        insertContentSorted (item, byEnd, false);
    }

    EXPECT_EQ (byStart, (std::vector<std::shared_ptr<CountedItem>> { c, b, a }));
    EXPECT_EQ (byEnd, (std::vector<std::shared_ptr<CountedItem>> { c, b, a }));
}

//==============================================================================
// A publisher and two real-time readers at once; ThreadSanitizer reports any read of
// a snapshot that the publisher frees, and the readers check every snapshot they
// walk is whole (all items of one generation).
TEST (SnapshotHandOver, PublisherAndReadersRunConcurrentlyWithoutRaces)
{
    constexpr int itemsPerSnapshot = 8;
    Slot slot;
    std::atomic<bool> stop { false };
    std::atomic<long> walks { 0 }, torn { 0 };

    const auto reader = [&] (int block)
    {
        while (! stop.load (std::memory_order_relaxed))
        {
            if (const auto* snapshot = slot.take (block))
            {
                const int generation = snapshot->empty() ? -1 : (*snapshot)[0]->value;

                for (const auto& item : *snapshot)
                    if (item->value != generation)
                        ++torn;

                ++walks;
            }

            slot.drop (block);
        }
    };

    std::thread audio (reader, 0), events (reader, 1);

    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds (3);
    int generation = 0;
    bool releasePending = false;

    while (std::chrono::steady_clock::now() < until)
    {
        if (releasePending)
            releasePending = slot.releaseRetired();

        fillWith (slot, ++generation, itemsPerSnapshot);
        releasePending = slot.publish() || releasePending;
    }

    stop = true;
    audio.join();
    events.join();

    while (slot.releaseRetired()) {}
    slot.itemsByStart.clear();
    slot.handOver.publish (nullptr);
    slot.releaseRetired();

    EXPECT_EQ (torn.load(), 0);
    EXPECT_GT (walks.load(), 0);
    EXPECT_GT (generation, 100);
    EXPECT_EQ (CountedItem::alive.load(), 0) << "every snapshot is freed once its reader left it";
}
