/*
 * Pairs a live value tree with a mirror tree through a vtree::Sync and checks that the mirror ends
 * up equal to the live one. Each change to the live tree is encoded as a block and queued;
 * doUpdate() takes a block from the queue and applies it to the mirror. Depending on the test,
 * that happens on a consumer thread, on the message thread or by hand in the test body. The random
 * tests compare only after every queued change has been applied, because the two trees differ
 * while blocks are under way. Other tests skip the live tree and push handmade blocks to see how
 * the decoder treats bad input.
 */
#include "model/VTreeSync.h"
#include "model/RandomTrees.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <vector>

using random_trees::streamBytes;

namespace
{
// Counts what passes through the queue, so a test knows when the mirror has caught up.
class CountingSync : public vtree::Sync
{
public:
    using vtree::Sync::Sync;

    // Called here and not left to a base destructor: afterApply() is overridden in this class and
    // touches `applied`, which no longer exists once this destructor has finished.
    ~CountingSync() override { detachPendingDrains(); }

    void stateChanged (const void* data, size_t numBytes) override
    {
        // Counted before the base class sees the change. A consumer on another thread may apply
        // the block at once, and `applied` must not run ahead of `pushed`.
        ++pushed;
        vtree::Sync::stateChanged (data, numBytes);
    }

    // The two loads are not one atomic read, so the answer is reliable only when asked on the
    // thread that edits the live tree, while it makes no further edits.
    bool caughtUp() const { return applied.load() == pushed.load(); }

    // `pushed` is raised by the editing thread and `applied` by whichever thread drains, while the
    // test polls both.
    std::atomic<int> pushed { 0 }, applied { 0 };

protected:
    void afterApply() override { ++applied; }
};

// The consumer of the auto-save kind: woken by pushes, drains until the count is 0.
class DrainThread : public juce::Thread
{
public:
    DrainThread() : juce::Thread ("mirror test") {}
    // The thread must have ended before its members go, as run() reads `queue`.
    ~DrainThread() override { stopThread (5000); }

    void run() override
    {
        while (! threadShouldExit())
        {
            // Returns on a notification or after 50 ms, so a missed wake-up only delays the drain,
            // and the exit flag is looked at regularly.
            wait (50);

            // Empties the queue without looking at the exit flag: a stop request takes effect once
            // the count is 0.
            while (queue->getCount() > 0)
                queue->doUpdate();
        }
    }

    // Must be set before startThread(), as run() uses it without a null check.
    vtree::UpdateQueue* queue = nullptr;
};

void expectMirrorEqualsLive (const vtree::Object& mirror, const vtree::Object& live)
{
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_TRUE (mirror.tree.isValid());
    EXPECT_TRUE (mirror.tree.isEquivalentTo (live.tree));
    // Equivalence alone would let a changed value type pass, since juce::var treats an int 1 and a
    // double 1.0 as equal.
    EXPECT_EQ (streamBytes (mirror.tree), streamBytes (live.tree));
}

// Lists the node before its children, so the root comes first and the list is never empty. The
// entries are handles to the same nodes, not copies: an edit through one of them changes the live
// tree.
void collectNodes (const juce::ValueTree& node, std::vector<juce::ValueTree>& nodes)
{
    nodes.push_back (node);

    for (const auto& child : node)
        collectNodes (child, nodes);
}

// Edits a live tree the way an operator's session does: through the undo manager,
// with undo and redo, and now and then a replacement of a whole subtree.
class LiveEditor
{
public:
    // The seed fixes the sequence of edits, so a failing seed can be run again. The tree is held
    // by reference and has to outlive the editor.
    LiveEditor (juce::ValueTree& liveTree, int seed)
        : live (liveTree), random (seed) {}

    void edit()
    {
        // Collected anew for each edit, because the previous one may have added, removed or
        // replaced nodes.
        std::vector<juce::ValueTree> nodes;
        collectNodes (live, nodes);
        auto node = nodes[(size_t) random.nextInt ((int) nodes.size())];

        // Child removals and moves go to nodes that have children to work on.
        std::vector<juce::ValueTree> parents;
        std::copy_if (nodes.begin(), nodes.end(), std::back_inserter (parents),
                      [] (const juce::ValueTree& n) { return n.getNumChildren() > 1; });
        // Without such a node the root stands in. It may then have one child or none, which is why
        // the removal and move branches check the number again.
        auto parent = parents.empty() ? live : parents[(size_t) random.nextInt ((int) parents.size())];

        // An undo or redo step covers a whole transaction. With a new one begun at one edit in
        // six, a step takes back a run of edits and not just one.
        if (random.nextInt (6) == 0)
            undo.beginNewTransaction();

        // Out of 100 draws, 30 set a property, 10 remove one, 15 add a subtree, 12 remove a child,
        // 11 move one, 10 undo, 7 redo, 1 may replace a subtree and 4 write a constant.
        const auto choice = random.nextInt (100);

        if (choice < 30)
        {
            node.setProperty (random_trees::randomPropertyName (random), random_trees::randomValue (random), &undo);
        }
        else if (choice < 40)
        {
            // The check comes first because Random::nextInt needs a limit above 0.
            if (node.getNumProperties() > 0)
                node.removeProperty (node.getPropertyName (random.nextInt (node.getNumProperties())), &undo);
        }
        else if (choice < 55)
        {
            // Growth stops near 300 nodes; the last subtree added may go past that. The index is
            // drawn from -1 to the child count plus 1, so for two children from -1 to 3. An index
            // below 0 or above the count appends, and the mirror has to end up with the same
            // position.
            if (nodes.size() < 300)
                node.addChild (random_trees::randomTree (random, 2), random.nextInt ({ -1, node.getNumChildren() + 2 }), &undo);
        }
        else if (choice < 67)
        {
            if (parent.getNumChildren() > 0)
                parent.removeChild (random.nextInt (parent.getNumChildren()), &undo);
        }
        else if (choice < 78)
        {
            // Both indexes are drawn independently and may be equal, in which case nothing moves.
            if (parent.getNumChildren() > 1)
                parent.moveChild (random.nextInt (parent.getNumChildren()), random.nextInt (parent.getNumChildren()), &undo);
        }
        else if (choice < 88)
        {
            // Undone changes notify the tree's listeners like direct edits, so the mirror has to
            // follow them as well. With an empty history the call does nothing.
            undo.undo();
        }
        else if (choice < 95)
        {
            undo.redo();
        }
        else if (choice < 96)
        {
            // Together with the branch above this is one edit in 400, so replacements stay rare
            // among the ordinary changes.
            if (random.nextInt (4) == 0)
            {
                node.copyPropertiesAndChildrenFrom (random_trees::randomTree (random, 1), nullptr);
                // The replacement bypassed the undo manager. The recorded actions refer to values
                // and child positions from before it, so none of them may be undone or redone
                // afterwards.
                undo.clearUndoHistory();
            }
        }
        else
        {
            node.setProperty ("same", 1, &undo);  // often no change at all
        }
    }

private:
    juce::ValueTree& live;
    juce::Random random;
    juce::UndoManager undo;
};

// Builds a change block as the synchroniser encodes it.
struct Block
{
    juce::MemoryOutputStream out;

    // A block starts with its kind: in the cases below 1 sets a property, 2 carries a full tree, 3
    // adds a child, 4 removes one, 5 moves one and 6 removes a property. All but the full tree go
    // on with a path, its length followed by one child index per level from the root; length 0 is
    // the root itself. The methods return the block, so a chain reads in stream order.
    Block& byte (int b)                    { out.writeByte ((char) b); return *this; }
    Block& count (int n)                   { out.writeCompressedInt (n); return *this; }
    // Writes a terminating zero too. The case of a name without one therefore uses byte() for its
    // letter.
    Block& text (const char* s)            { out.writeString (s); return *this; }
    Block& value (const juce::var& v)      { v.writeToStream (out); return *this; }
    Block& tree (const juce::ValueTree& t) { t.writeToStream (out); return *this; }
    juce::MemoryBlock block() const        { return out.getMemoryBlock(); }
};
} // namespace

//==============================================================================
class VTreeSyncRandomEdits : public ::testing::TestWithParam<std::tuple<int, bool>> {};

TEST_P (VTreeSyncRandomEdits, MirrorFollowsEveryEdit)
{
    const auto [seed, withOwnerThread] = GetParam();

    vtree::Object live ("masterNode", {});
    vtree::Object mirror ("masterNode", {});
    DrainThread drainer;
    // A null thread leaves the draining to the message thread; otherwise the consumer is woken by
    // the pushes.
    CountingSync sync (live, mirror, withOwnerThread ? &drainer : nullptr);
    drainer.queue = &sync;

    // Stops the consumer before the sync goes, whichever way the test ends.
    struct StopFirst { DrainThread& thread; ~StopFirst() { thread.stopThread (5000); } } stopFirst { drainer };

    if (withOwnerThread)
        drainer.startThread();

    // Copied after the sync exists, so the starting tree itself reaches the mirror as changes. It
    // is not recorded for undo, so the editor cannot undo its way past it.
    live.tree.copyPropertiesAndChildrenFrom (random_trees::richTree(), nullptr);
    LiveEditor editor (live.tree, seed);

    // Six rounds of 60 make 360 edits. Full trees go out after rounds 1, 3 and 5, so rounds 2 and
    // 4 compare edits made on top of a replaced tree, and the last full tree may still be queued
    // when the test ends.
    for (int round = 0; round < 6; ++round)
    {
        // Edits race with the consumer; the mirror is compared once it is idle.
        for (int i = 0; i < 60; ++i)
            editor.edit();

        // The wait has to run the message loop, since without an owner thread the drains are
        // dispatched there.
        ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return sync.caughtUp(); }, 20000));
        SCOPED_TRACE ("round " + std::to_string (round));
        expectMirrorEqualsLive (mirror, live);

        // A full-tree block replaces the mirror's tree; later edits must reach the new one.
        if (round % 2 == 1)
            sync.sendFullSyncCallback();
    }
}

INSTANTIATE_TEST_SUITE_P (Seeds, VTreeSyncRandomEdits,
                          ::testing::Combine (::testing::Values (1, 2, 3, 4), ::testing::Bool()),
                          [] (const auto& info)
                          {
                              // Test names may hold only letters, digits and underscores and must
                              // be unique: seed 2 with a thread gives "seed2_ownerThread".
                              return "seed" + std::to_string (std::get<0> (info.param))
                                   + (std::get<1> (info.param) ? "_ownerThread" : "_messageThread");
                          });

//==============================================================================
// The way the open project starts its mirror: a copy taken before the synchroniser
// exists, then only the edits made after it.
TEST (VTreeSync, AMirrorStartedAsAnIndependentCopyFollowsTheEditsMadeAfterIt)
{
    vtree::Object live ("masterNode", {});
    live.tree.copyPropertiesAndChildrenFrom (random_trees::richTree(), nullptr);
    auto deepNode = live.tree.getChild (0).getChild (0).getChild (1);
    // Copying a juce::var that holds an array shares the array object, so a plain copy of the tree
    // would leave both sides with the same one. The inner array checks that the copy goes further
    // than one level.
    deepNode.setProperty ("cues", juce::Array<juce::var> { 1, "two", juce::Array<juce::var> { 3.5 } }, nullptr);

    vtree::Object mirror ("masterNode", {});
    mirror.tree = vtree::independentCopy (live.tree);
    expectMirrorEqualsLive (mirror, live);

    // Nothing the two threads could both change is shared, down to nested arrays.
    const auto* liveArray = live.tree["array"].getArray();
    const auto* mirrorArray = mirror.tree["array"].getArray();
    ASSERT_NE (mirrorArray, nullptr);
    EXPECT_NE (mirrorArray, liveArray);
    // The first element has to be an array itself: two null pointers would be equal and fail here.
    EXPECT_NE ((*mirrorArray)[0].getArray(), (*liveArray)[0].getArray());
    EXPECT_NE (mirror.tree.getChild (0).getChild (0).getChild (1)["cues"].getArray(), deepNode["cues"].getArray());

    CountingSync sync (live, mirror, nullptr);
    LiveEditor editor (live.tree, 11);

    for (int i = 0; i < 200; ++i)
        editor.edit();

    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return sync.caughtUp(); }, 20000));
    expectMirrorEqualsLive (mirror, live);
}

//==============================================================================
TEST (VTreeSync, ChangesArriveInTheOrderTheyWereMade)
{
    vtree::Object live ("masterNode", {});
    vtree::Object mirror ("masterNode", {});
    vtree::Sync sync (live, mirror, nullptr);
    juce::UndoManager mirrorUndo;
    mirror.undoManager = &mirrorUndo;

    std::vector<int> seen;
    // Records each value as it arrives, so merged, lost or swapped changes would show in `seen`.
    mirror.propertyCallbacks = { { "masterNode", [&] (const juce::Identifier& p) { seen.push_back ((int) mirror.tree[p]); } } };

    for (int i = 0; i < 10; ++i)
        live.tree.setProperty ("positionS", i, nullptr);

    // The message loop has not run since the writes, so all ten blocks are still queued and the
    // loop below can apply them by hand.
    EXPECT_EQ (sync.getCount(), 10);

    for (int i = 0; i < 10; ++i)
        sync.doUpdate();

    EXPECT_EQ (seen, (std::vector<int> { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9 }));
    EXPECT_EQ (sync.getCount(), 0);

    sync.doUpdate();  // empty: nothing happens
    // Lets drains already posted to the message thread run; they must cope with a queue that is
    // empty by now.
    testing_support::runMessageLoopUntil ([] { return false; }, 50);
    EXPECT_EQ (seen.size(), 10u);

    // The changes went through the destination's undo manager.
    mirrorUndo.undo();
    // One undo takes back all ten sets, the first of which created the property.
    EXPECT_FALSE (mirror.tree.hasProperty ("positionS"));
}

TEST (VTreeSync, HeldWritesWaitForTheNextOtherChangeAndCarryTheirNewestValue)
{
    vtree::Object live ("masterNode", {});
    vtree::Object mirror ("masterNode", {});
    vtree::Sync sync (live, mirror, nullptr);
    sync.holdWritesOf ("timelineNode", "positionS");

    auto timeline = juce::ValueTree ("timelineNode");
    live.tree.appendChild (timeline, nullptr);
    live.tree.appendChild (juce::ValueTree ("settingsNode"), nullptr);
    // The drains run on this same thread, so a count of 0 seen here means that the last block has
    // been applied too.
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return sync.getCount() == 0; }));

    // The position runs from 1/30 to 3.0. Only the last value is needed by the mirror, so 89 of
    // the 90 writes never become blocks.
    for (int frame = 1; frame <= 90; ++frame)
        timeline.setProperty ("positionS", frame / 30.0, nullptr);

    EXPECT_EQ (sync.getCount(), 0) << "nothing queued while only the position moves";
    EXPECT_TRUE (sync.hasHeldWrite());

    // The same property of another node type is no position: queued at once, after
    // the held write.
    live.tree.getChild (1).setProperty ("positionS", 7.0, nullptr);
    // First the held position 3.0, then the write to settingsNode that released it.
    EXPECT_EQ (sync.getCount(), 2);
    EXPECT_FALSE (sync.hasHeldWrite());
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return sync.getCount() == 0; }));
    expectMirrorEqualsLive (mirror, live);

    // A node put in before the timeline node: the held write still finds its node, as
    // it goes to the mirror ahead of the insertion.
    timeline.setProperty ("positionS", 12.5, nullptr);
    // The insertion first releases 12.5, which is addressed to child 0. Only then does the
    // timeline node become child 1, where the 13.0 below has to find it.
    live.tree.addChild (juce::ValueTree ("projectSettings"), 0, nullptr);
    timeline.setProperty ("positionS", 13.0, nullptr);
    live.tree.getChild (0).setProperty ("fpsType", 2, nullptr);
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return sync.getCount() == 0; }));
    expectMirrorEqualsLive (mirror, live);
    EXPECT_EQ (mirror.tree.getChild (1)["positionS"], juce::var (13.0));
}

TEST (VTreeSync, FullTreeBlockRedirectsTheMirrorWhichKeepsFollowing)
{
    vtree::Object live ("masterNode", {});
    vtree::Object mirror ("masterNode", {});
    vtree::Sync sync (live, mirror, nullptr);

    int redirections = 0;
    mirror.onTreeRedirected = [&] (juce::ValueTree&) { ++redirections; };

    live.tree.copyPropertiesAndChildrenFrom (random_trees::richTree(), nullptr);
    sync.sendFullSyncCallback();
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return sync.getCount() == 0; }));
    // The changes queued before the full tree alter the mirror's tree in place; only the full-tree
    // block redirects it.
    EXPECT_EQ (redirections, 1);
    expectMirrorEqualsLive (mirror, live);

    live.tree.getChild (0).setProperty ("positionS", 3.5, nullptr);
    live.tree.getChild (0).appendChild (juce::ValueTree ("LatestQuantization"), nullptr);
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return sync.getCount() == 0; }));
    expectMirrorEqualsLive (mirror, live);
}

TEST (VTreeSync, MalformedOrUnresolvableBlocksAreDroppedAndTheQueueGoesOn)
{
    vtree::Object live ("masterNode", {});
    vtree::Object mirror ("masterNode", {});
    DrainThread idle;  // never started: the test drains by hand
    vtree::Sync sync (live, mirror, &idle);

    live.tree.copyPropertiesAndChildrenFrom (random_trees::richTree(), nullptr);

    while (sync.getCount() > 0)
        sync.doUpdate();

    const auto before = streamBytes (mirror.tree);
    juce::MemoryBlock randomBytes (300);
    // The fixed seed gives the same bytes in each run.
    juce::Random (7).fillBitsRandomly (randomBytes.getData(), randomBytes.getSize());

    // The mirror's root has the children timelineNode (0) and settingsNode (1).
    const struct
    {
        // The cases cover the kind, the path, the payload and what follows it. The root has two
        // children, so index 2 is just out of range for a removal or a move. The value cut short
        // announces nine bytes and supplies one, and the child with the huge count announces
        // 0x7fffffff children and supplies none.
        const char* name;
        juce::MemoryBlock block;
    } cases[] = {
        { "empty block",                    {} },
        { "unknown kind",                   Block().byte (9).count (0).text ("a").value (1).block() },
        { "kind 0",                         Block().byte (0).count (0).block() },
        { "path deeper than the tree",      Block().byte (1).count (8).count (0).count (0).count (0).count (0).count (0).count (0).count (0).count (0).text ("a").value (1).block() },
        { "path index out of range",        Block().byte (1).count (1).count (7).text ("a").value (1).block() },
        { "negative path length",           Block().byte (1).count (-1).text ("a").value (1).block() },
        { "path of 70000 levels",           Block().byte (1).count (70000).count (0).block() },
        { "path cut short",                 Block().byte (1).count (2).count (0).block() },
        { "property with empty name",       Block().byte (1).count (0).text ("").value (1).block() },
        { "property value cut short",       Block().byte (1).count (0).text ("a").count (9).byte (4).block() },
        { "property with trailing bytes",   Block().byte (1).count (0).text ("a").value (1).byte (0).block() },
        { "removal without name zero",      Block().byte (6).count (0).byte ('a').block() },
        { "child with hostile count",       Block().byte (3).count (0).count (0).text ("x").count (0).count (0x7fffffff).block() },
        { "child tree cut short",           Block().byte (3).count (0).count (0).text ("x").count (2).block() },
        { "removal index out of range",     Block().byte (4).count (0).count (2).block() },
        { "removal index negative",         Block().byte (4).count (0).count (-1).block() },
        { "move index out of range",        Block().byte (5).count (0).count (0).count (2).block() },
        { "full tree of random bytes",      [&] { auto b = Block().byte (2).block(); b.append (randomBytes.getData(), randomBytes.getSize()); return b; }() },
        { "full tree cut short",            [] { auto b = Block().byte (2).tree (random_trees::richTree()).block(); b.setSize (b.getSize() - 1); return b; }() },
        { "full tree with trailing bytes",  Block().byte (2).tree (juce::ValueTree ("masterNode")).byte (0).block() },
        { "full tree missing",              Block().byte (2).block() },
    };

    for (const auto& c : cases)
    {
        sync.pushUpdate (juce::MemoryBlock (c.block));
        sync.doUpdate();
        EXPECT_EQ (streamBytes (mirror.tree), before) << c.name;
    }

    // Path length 1 and index 1 lead to settingsNode. That this block applies shows that the
    // dropped ones left nothing behind in the queue.
    sync.pushUpdate (Block().byte (1).count (1).count (1).text ("applied").value ("yes").block());
    sync.doUpdate();
    EXPECT_EQ (mirror.tree.getChild (1)["applied"], juce::var ("yes"));
}

TEST (VTreeSync, DestructionFreesQueuedBlocksWithoutApplyingThem)
{
    vtree::Object live ("masterNode", {});
    vtree::Object mirror ("masterNode", {});
    int mirrorChanges = 0;
    mirror.propertyCallbacks = { { "masterNode", [&] (const juce::Identifier&) { ++mirrorChanges; } } };

    {
        // Declared before the sync and so destroyed after it, as the sync refers to it.
        DrainThread idle;  // never started
        vtree::Sync sync (live, mirror, &idle);

        for (int i = 0; i < 5; ++i)
            live.tree.setProperty ("p" + juce::String (i), i, nullptr);

        EXPECT_EQ (sync.getCount(), 5);
    }

    {
        // Drains are already posted to the message thread when the sync goes away.
        vtree::Sync sync (live, mirror, nullptr);
        live.tree.setProperty ("late", 1, nullptr);
        live.tree.appendChild (juce::ValueTree ("settingsNode"), nullptr);
        EXPECT_EQ (sync.getCount(), 2);
    }

    // Gives the posted drains time to run after their sync has gone: they must neither touch it
    // nor change the mirror.
    testing_support::runMessageLoopUntil ([] { return false; }, 100);
    EXPECT_EQ (mirrorChanges, 0);
    EXPECT_EQ (mirror.tree.getNumProperties(), 0);
    // The callback counts only property changes, so an applied insertion would show up only here.
    EXPECT_EQ (mirror.tree.getNumChildren(), 0);
}

TEST (VTreeSync, AnEmptyBinaryValueOverAnEmptyOneChangesNothingAndADifferentOneIsSet)
{
    vtree::Object live ("masterNode", {});
    vtree::Object mirror ("masterNode", {});
    int mirrorChanges = 0;
    mirror.propertyCallbacks = { { "masterNode", [&] (const juce::Identifier&) { ++mirrorChanges; } } };
    DrainThread idle;  // never started: the test drains by hand
    vtree::Sync sync (live, mirror, &idle);

    const auto logoChange = [] (const juce::MemoryBlock& bytes)
    {
        return Block().byte (1).count (0).text ("logo").value (juce::var (bytes)).block();
    };
    const auto mirrorLogoSize = [&]
    {
        const auto* block = mirror.tree["logo"].getBinaryData();
        // -1 tells a missing or non-binary property from an empty block, whose size is 0.
        return block != nullptr ? (int) block->getSize() : -1;
    };

    // `changes` is the running total: the first empty block creates the property (1), its repeat
    // adds nothing (1), "ab" makes it 2 and the return to empty 3.
    struct Step { const char* what; juce::MemoryBlock bytes; int changes, size; };
    const Step steps[] {
        { "an empty block arrives", {}, 1, 0 },
        { "the same empty block again", {}, 1, 0 },
        { "bytes", juce::MemoryBlock ("ab", 2), 2, 2 },
        { "empty again", {}, 3, 0 },
    };

    for (const auto& step : steps)
    {
        sync.pushUpdate (logoChange (step.bytes));
        sync.doUpdate();
        EXPECT_EQ (mirrorChanges, step.changes) << step.what;
        EXPECT_EQ (mirrorLogoSize(), step.size) << step.what;
    }
}
