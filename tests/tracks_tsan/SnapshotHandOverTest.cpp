#include "tracks/SetContentSlot.h"
#include "tracks/SnapshotHandOver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <set>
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

//==============================================================================
namespace
{
/** A value published by copy: its fields agree only when it was written whole. */
struct Stamp
{
    static inline std::atomic<int> alive { 0 }, made { 0 };

    explicit Stamp (long g = 0) : generation (g), triple (3 * g), negated (-g) { ++alive; ++made; }
    Stamp (const Stamp& other) : generation (other.generation), triple (other.triple), negated (other.negated) { ++alive; ++made; }
    Stamp& operator= (const Stamp&) = default;
    ~Stamp() { --alive; }

    bool isWhole() const noexcept { return triple == 3 * generation && negated == -generation; }

    long generation, triple, negated;
};

using StampHandOver = SnapshotHandOver<Stamp, 2>;

/** Reader `reader`'s view of the newest snapshot, dropped again at once. */
const Stamp* peek (StampHandOver& handOver, int reader)
{
    const auto* p = handOver.take (reader);
    handOver.drop (reader);
    return p;
}
} // namespace

TEST (SnapshotHandOver, CopiesAreWrittenOnlyIntoObjectsNoReaderOrHolderCanReach)
{
    {
        StampHandOver handOver;

        // Nobody reads: two objects take turns, nothing more is allocated.
        for (long g = 1; g <= 50; ++g)
            EXPECT_FALSE (handOver.publishCopy (Stamp { g }));

        const auto madeBefore = Stamp::made.load();
        std::set<const Stamp*> objects;

        for (long g = 51; g <= 100; ++g)
        {
            handOver.publishCopy (Stamp { g });
            const auto* p = peek (handOver, 0);
            objects.insert (p);
            EXPECT_EQ (p->generation, g);
        }

        EXPECT_LE (objects.size(), 2u);
        EXPECT_EQ (Stamp::made.load() - madeBefore, 50) << "only the temporaries passed in are made";

        // A reader inside a snapshot: it is kept and never rewritten, however often
        // the publisher goes on, until the reader has left and a release pass ran.
        const auto* held = handOver.take (1);
        ASSERT_EQ (held->generation, 100);
        EXPECT_TRUE (handOver.publishCopy (Stamp { 101 }));

        for (long g = 102; g <= 120; ++g)
        {
            EXPECT_FALSE (handOver.publishCopy (Stamp { g }));
            EXPECT_NE (peek (handOver, 0), held);
        }

        EXPECT_TRUE (handOver.releaseRetired());
        EXPECT_EQ (held->generation, 100);
        EXPECT_TRUE (held->isWhole());
        handOver.drop (1);
        EXPECT_FALSE (handOver.releaseRetired());
        EXPECT_FALSE (handOver.hasRetiredSnapshots());

        // A reference the publishing side kept (getPublished()) keeps its object out of reuse.
        const auto kept = handOver.getPublished();

        for (long g = 121; g <= 140; ++g)
            handOver.publishCopy (Stamp { g });

        EXPECT_EQ (kept->generation, 120);
        EXPECT_LE (Stamp::alive.load(), 1 + 1 + 4) << "published, kept and at most four spares";

        // Snapshots handed in whole are freed, never filled with a copy.
        std::weak_ptr<const Stamp> handedIn;
        {
            auto own = std::make_shared<const Stamp> (500);
            handedIn = own;
            handOver.publish (std::move (own));
        }

        EXPECT_EQ (peek (handOver, 0)->generation, 500);
        handOver.publishCopy (Stamp { 501 });
        EXPECT_TRUE (handedIn.expired());
        EXPECT_EQ (peek (handOver, 1)->generation, 501);
    }

    EXPECT_EQ (Stamp::alive.load(), 0);
}

// The timing snapshot's pattern: a publisher copying a value in as fast as it can,
// reusing objects, while two readers walk it; ThreadSanitizer reports any write into
// an object a reader is in, and the readers check every value is whole and never
// older than the one before.
TEST (SnapshotHandOver, CopiesReachConcurrentReadersWholeAndInOrder)
{
    StampHandOver handOver;
    std::atomic<bool> stop { false };
    std::atomic<long> reads { 0 }, broken { 0 };

    const auto reader = [&] (int block)
    {
        long latest = 0;

        while (! stop.load (std::memory_order_relaxed))
        {
            StampHandOver::ScopedRead read (handOver, block);

            if (! read)
                continue;

            if (! read->isWhole() || read->generation < latest)
                ++broken;

            latest = read->generation;
            ++reads;
        }
    };

    std::thread first (reader, 0), second (reader, 1);

    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds (2);
    long generation = 0;
    bool releasePending = false;

    while (std::chrono::steady_clock::now() < until)
    {
        releasePending = handOver.publishCopy (Stamp { ++generation }) || releasePending;

        if (releasePending)
            releasePending = handOver.releaseRetired();
    }

    stop = true;
    first.join();
    second.join();

    while (handOver.releaseRetired()) {}

    EXPECT_EQ (broken.load(), 0);
    EXPECT_GT (reads.load(), 0);
    EXPECT_GT (generation, 100);
    EXPECT_LE (Stamp::alive.load(), 1 + 4) << "the readers' retired objects went back to the spares or were freed";
}
