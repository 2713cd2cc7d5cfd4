/*
 * Tests how OSC output settings travel from a value tree to a sender that reads them as snapshots.
 * An outputs node is turned into slots, the slots are published into a table together with the
 * grandMA pair, and snapshot() hands out a pointer that stays the same until a newer publication
 * is taken. The tests play both the publishing and the reading side, so the order of statements
 * fixes the interleaving. The last test lets a publisher watch a tree and follows edits through to
 * the table. One test uses the process-wide table and empties it again at its end.
 */
#include "model/Identifiers.h"
#include "preferences/OscOutputPublisher.h"
#include "preferences/OscOutputTable.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace
{
// Fills slot 0 only and repeats the port in the prefix, so 9001 gives "/p9001". A test can then
// tell which publication it holds and that port and prefix came from the same one.
OscOutputTable::Slots slotsWithPort (int port)
{
    OscOutputTable::Slots slots;
    slots[0].host = "127.0.0.1";
    slots[0].port = (std::uint16_t) port;
    slots[0].prefix = "/p" + juce::String (port);
    slots[0].outputId = 256;
    return slots;
}

// A void argument leaves its property out altogether, which is a different case from a stored 0 or
// empty text. The values stay vars so that a port can also be stored as text.
juce::ValueTree output (const juce::var& index, const juce::var& id, const juce::var& ip, const juce::var& port)
{
    juce::ValueTree node (IDs::oscOutput);

    if (! index.isVoid()) node.setProperty (IDs::oscOutputIndex, index, nullptr);
    if (! id.isVoid()) node.setProperty (IDs::oscOutputId, id, nullptr);
    if (! ip.isVoid()) node.setProperty (IDs::oscIp, ip, nullptr);
    if (! port.isVoid()) node.setProperty (IDs::oscPort, port, nullptr);

    return node;
}
} // namespace

//==============================================================================
TEST (OscOutputTable, SenderTakesEachPublicationWholeAndOnlyAfterItCame)
{
    OscOutputTable table;

    // Nothing published yet.
    EXPECT_EQ (table.snapshot(), nullptr);

    // Two publications before the next snapshot: the latest, with the pair set before it.
    table.publish (slotsWithPort (9000));
    // The table holds the pair until the next publish(), so the publication of port 9001 carries
    // it and the one of 9000 does not.
    table.setMaOutput ({ 0, 256 });
    table.publish (slotsWithPort (9001));

    const auto* taken = table.snapshot();
    ASSERT_NE (taken, nullptr);
    EXPECT_EQ (taken->slots[0].port, 9001);
    EXPECT_EQ (taken->slots[0].prefix, "/p9001");
    EXPECT_EQ (taken->slots[1].host, "");
    EXPECT_EQ (taken->maOutput, (MaOutputRef { 0, 256 }));

    // The grandMA pair alone is not a publication: the sender keeps its table.
    table.setMaOutput ({ 3, 4 });
    // The same pointer means no new table was made. The old pair in it shows that a snapshot keeps
    // the pair it was published with and does not read the current one.
    EXPECT_EQ (table.snapshot(), taken);
    EXPECT_EQ (taken->maOutput, (MaOutputRef { 0, 256 }));

    // An empty table is a publication too, and carries the new pair.
    table.publish ({});
    const auto* empty = table.snapshot();
    ASSERT_NE (empty, nullptr);
    EXPECT_TRUE (empty->slots[0].host.isEmpty());
    EXPECT_EQ (empty->maOutput, (MaOutputRef { 3, 4 }));
    // Reading does not use a publication up: with nothing newer, the same table comes back.
    EXPECT_EQ (table.snapshot(), empty);
}

TEST (OscOutputTable, ReplacedTablesLiveWhileTheSenderReadsThem)
{
    OscOutputTable table;

    table.publish (slotsWithPort (1));
    const auto* first = table.snapshot();
    ASSERT_NE (first, nullptr);

    // The sender still reads the first table: it is kept, the ones it never took are not.
    table.publish (slotsWithPort (2));
    table.publish (slotsWithPort (3));
    // The value is 1 while the reader holds the first table and 0 further down, once it has moved
    // on to the third. Taking a newer snapshot is what lets the older table go.
    EXPECT_EQ (table.releaseRetired(), 1);
    EXPECT_EQ (first->slots[0].prefix, "/p1");

    const auto* third = table.snapshot();
    ASSERT_NE (third, nullptr);
    EXPECT_EQ (third->slots[0].prefix, "/p3");
    EXPECT_EQ (table.releaseRetired(), 0);

    // A sender that ends lets its table go and the next one starts from the newest.
    table.dropReader();
    table.publish (slotsWithPort (4));
    EXPECT_EQ (table.releaseRetired(), 0);
    ASSERT_NE (table.snapshot(), nullptr);
    EXPECT_EQ (table.snapshot()->slots[0].port, 4);
}

TEST (OscOutputTable, ProcessWideTableFeedsSnapshotOscOutputTable)
{
    // The pair has to be set before publish(), since it only reaches a reader as part of a
    // publication.
    oscOutputTable.setMaOutput ({ 0, 256 });
    oscOutputTable.publish (slotsWithPort (4000));
    ASSERT_NE (snapshotOscOutputTable(), nullptr);
    EXPECT_EQ (snapshotOscOutputTable()->slots[0].port, 4000);
    EXPECT_EQ (snapshotOscOutputTable()->maOutput, (MaOutputRef { 0, 256 }));

    // The table outlives this test, so it goes back to no pair and empty slots before another test
    // in the same process reads it.
    oscOutputTable.setMaOutput ({ -1, 0 });
    oscOutputTable.publish ({});
    EXPECT_EQ (snapshotOscOutputTable()->slots[0].port, 0);
}

//==============================================================================
TEST (OscOutputPublishing, SlotsFromTheOutputsNode)
{
    juce::ValueTree outputs (IDs::oscOutputs);
    outputs.appendChild (output (0, 256, "127.0.0.1", 9000), nullptr);
    outputs.appendChild (output (juce::var(), 257, "127.0.0.2", 9001), nullptr); // no index
    // -1 and 256 lie just outside the slot range of 0 to 255, so neither output gets a slot.
    outputs.appendChild (output (-1, 258, "127.0.0.3", 9002), nullptr);
    outputs.appendChild (output (256, 259, "127.0.0.4", 9003), nullptr);
    outputs.appendChild (output (5, 260, " localhost ", "9100"), nullptr);      // port stored as text
    outputs.appendChild (output (5, 261, "127.0.0.6", 9200), nullptr);          // same index: later wins
    outputs.appendChild (output (7, 262, "no-such-host.invalid", 9300), nullptr); // does not resolve
    // Only the low 16 bits remain: 70000 - 65536 = 4464 for the id and 70001 - 65536 = 4465 for
    // the port.
    outputs.appendChild (output (8, 70000, "10.1.2.3", 70001), nullptr);         // kept in 16 bits
    outputs.appendChild (output (9, juce::var(), juce::var(), juce::var()), nullptr);
    // Index 10 is valid but the node has another type, so slot 10 stays empty: the type counts,
    // not just the property.
    outputs.appendChild (juce::ValueTree ("somethingElse").setProperty (IDs::oscOutputIndex, 10, nullptr), nullptr);

    auto blocked = output (255, 263, "127.0.0.1", 9400);
    blocked.setProperty (IDs::oscPrefix, "/show", nullptr);
    blocked.setProperty (IDs::oscOutputBlocked, true, nullptr);
    outputs.appendChild (blocked, nullptr);

    OscOutputTable::Slots slots;
    // No output names index 3, so this entry only disappears if the builder also clears the slots
    // it does not fill.
    slots[3].host = "stale";
    buildOscOutputSlots (outputs, slots);

    EXPECT_EQ (slots[0].host, "127.0.0.1");
    EXPECT_EQ (slots[0].port, 9000);
    EXPECT_EQ (slots[0].outputId, 256);
    EXPECT_FALSE (slots[0].blocked);
    EXPECT_TRUE (slots[3].host.isEmpty());

    EXPECT_EQ (slots[5].host, "127.0.0.6");
    EXPECT_EQ (slots[5].port, 9200);
    EXPECT_EQ (slots[5].outputId, 261);

    // A host that does not resolve leaves the address empty, but the slot still carries the
    // output's id.
    EXPECT_TRUE (slots[7].host.isEmpty());
    EXPECT_EQ (slots[7].outputId, 262);

    EXPECT_EQ (slots[8].host, "10.1.2.3");
    EXPECT_EQ (slots[8].port, (std::uint16_t) 70001);
    EXPECT_EQ (slots[8].outputId, (std::uint16_t) 70000);

    EXPECT_TRUE (slots[9].host.isEmpty());
    EXPECT_EQ (slots[9].port, 0);
    EXPECT_TRUE (slots[10].host.isEmpty());

    EXPECT_EQ (slots[255].host, "127.0.0.1");
    EXPECT_EQ (slots[255].prefix, "/show");
    EXPECT_TRUE (slots[255].blocked);

    // Four slots have a host: 0, 5, 8 and 255. A higher count would mean that an output with a
    // missing or out-of-range index had landed somewhere.
    int used = 0;
    for (const auto& slot : slots)
        used += slot.host.isNotEmpty() ? 1 : 0;
    EXPECT_EQ (used, 4);

    // A name is looked up here, on the message thread.
    EXPECT_EQ (resolveOscHost (" localhost "), "127.0.0.1");
    EXPECT_EQ (resolveOscHost ("192.168.000.010"), "192.168.0.10"); // decimal, not octal
    // Common system resolvers read "10.1" as 10.0.0.1. Here an address needs four non-empty parts
    // of at most 255, and anything else gives an empty string.
    EXPECT_EQ (resolveOscHost ("10.1"), "");
    EXPECT_EQ (resolveOscHost ("256.1.1.1"), "");
    EXPECT_EQ (resolveOscHost ("1..2.3"), "");
    EXPECT_EQ (resolveOscHost (""), "");
}

TEST (OscOutputPublishing, GrandMaPairFromOscUsedForMa)
{
    juce::ValueTree outputs (IDs::oscOutputs);
    outputs.appendChild (output (3, 256, "127.0.0.1", 9000), nullptr);
    outputs.appendChild (output (4, 257, "127.0.0.1", 9001), nullptr);
    outputs.appendChild (output (juce::var(), 258, "127.0.0.1", 9002), nullptr);
    // This output has an index but no id. The case with -1 below shows that a missing id is not
    // taken for a match.
    outputs.appendChild (output (9, juce::var(), "127.0.0.1", 9003), nullptr);

    EXPECT_EQ (findMaOutput (outputs), (MaOutputRef { -1, 0 })); // missing names none

    // The wanted id is looked up among the outputs and paired with the index found there. Text
    // "256" counts as the number. Without a usable index the slot is -1 but the id is kept, as for
    // 999.
    const struct { juce::var used; MaOutputRef expected; } cases[] = {
        { 257, { 4, 257 } },
        { "256", { 3, 256 } },
        { 258, { -1, 258 } },
        { -1, { -1, -1 } },
        { 999, { -1, 999 } },
    };

    for (const auto& c : cases)
    {
        outputs.setProperty (IDs::oscUsedForMa, c.used, nullptr);
        EXPECT_EQ (findMaOutput (outputs), c.expected) << c.used.toString();
    }
}

TEST (OscOutputPublishing, PublisherFollowsTheTreeAndIgnoresRenames)
{
    juce::ValueTree outputs (IDs::oscOutputs);
    // A ValueTree is a handle to a shared node, so later changes through this variable are changes
    // to the child of outputs.
    auto first = output (0, 256, "127.0.0.1", 9000);
    outputs.appendChild (first, nullptr);
    outputs.setProperty (IDs::oscUsedForMa, 256, nullptr);

    OscOutputTable table;
    const OscOutputTable::Snapshot* taken = nullptr;
    // Takes the newest table and tells whether it is a new one. The pointer is replaced on each
    // call, because an older table may be released once the reader has moved on.
    const auto take = [&]
    {
        bool fresh = false;
        taken = table.snapshot (fresh);
        return fresh;
    };
    // Declared after the table it publishes into, so it is destroyed first.
    OscOutputPublisher publisher (outputs, table);

    // Published once when built, with the grandMA pair.
    ASSERT_TRUE (take());
    EXPECT_EQ (taken->slots[0].port, 9000);
    EXPECT_EQ (taken->maOutput, (MaOutputRef { 0, 256 }));

    // A rename publishes nothing.
    first.setProperty (IDs::name, "Desk", nullptr);
    // Flushing runs a waiting publication at once, so finding nothing new means the rename asked
    // for none, not that it was merely late.
    publisher.flushPendingPublication();
    EXPECT_FALSE (take());

    // Several edits in a row: one publication, after the message loop ran.
    first.setProperty (IDs::oscPort, 9100, nullptr);
    first.setProperty (IDs::oscPrefix, "/a", nullptr);
    first.setProperty (IDs::oscOutputBlocked, true, nullptr);
    EXPECT_FALSE (take());
    // The condition itself takes the snapshot: the call that ends the loop leaves the new table in
    // taken, with all three edits in it.
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return take(); }));
    EXPECT_EQ (taken->slots[0].port, 9100);
    EXPECT_EQ (taken->slots[0].prefix, "/a");
    EXPECT_TRUE (taken->slots[0].blocked);

    auto second = output (1, 257, "127.0.0.1", 9001);
    outputs.appendChild (second, nullptr);
    outputs.setProperty (IDs::oscUsedForMa, 257, nullptr);
    publisher.flushPendingPublication();
    ASSERT_TRUE (take());
    EXPECT_EQ (taken->slots[1].port, 9001);
    EXPECT_EQ (taken->maOutput, (MaOutputRef { 1, 257 }));

    // Removing the grandMA output empties its slot; the pair stays and matches nothing.
    outputs.removeChild (second, nullptr);
    publisher.flushPendingPublication();
    ASSERT_TRUE (take());
    EXPECT_TRUE (taken->slots[1].host.isEmpty());
    // A fresh findMaOutput() on this tree would give { -1, 257 }, so this is the pair from before
    // the removal.
    EXPECT_EQ (taken->maOutput, (MaOutputRef { 1, 257 }));
}
