#include "model/Identifiers.h"
#include "preferences/OscOutputPublisher.h"
#include "preferences/OscOutputTable.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace
{
OscOutputTable::Slots slotsWithPort (int port)
{
    OscOutputTable::Slots slots;
    slots[0].host = "127.0.0.1";
    slots[0].port = (std::uint16_t) port;
    slots[0].prefix = "/p" + juce::String (port);
    slots[0].outputId = 256;
    return slots;
}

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
TEST (OscOutputTable, SnapshotCopiesOnlyAfterAPublication)
{
    OscOutputTable table;
    OscOutputTable::Slots copy;
    copy[1].host = "untouched";
    MaOutputRef ma { 77, 88 };

    // Nothing published yet: the copy stays as it is.
    EXPECT_FALSE (table.snapshot (copy, ma));
    EXPECT_EQ (copy[1].host, "untouched");
    EXPECT_EQ (ma, (MaOutputRef { 77, 88 }));

    // Two publications before the next snapshot: one copy of the latest.
    table.publish (slotsWithPort (9000));
    table.setMaOutput ({ 0, 256 });
    table.publish (slotsWithPort (9001));

    EXPECT_TRUE (table.snapshot (copy, ma));
    EXPECT_EQ (copy[0].port, 9001);
    EXPECT_EQ (copy[0].prefix, "/p9001");
    EXPECT_EQ (copy[1].host, ""); // every slot is overwritten
    EXPECT_EQ (ma, (MaOutputRef { 0, 256 }));

    // The grandMA pair alone is not a publication.
    copy[0].port = 1;
    table.setMaOutput ({ 3, 4 });
    EXPECT_FALSE (table.snapshot (copy, ma));
    EXPECT_EQ (copy[0].port, 1);
    EXPECT_EQ (ma, (MaOutputRef { 0, 256 }));

    // An empty table is a publication too.
    table.publish ({});
    EXPECT_TRUE (table.snapshot (copy, ma));
    EXPECT_TRUE (copy[0].host.isEmpty());
    EXPECT_EQ (ma, (MaOutputRef { 3, 4 }));
}

TEST (OscOutputTable, ReplacedTablesLiveWhileTheSenderHoldsTheirTexts)
{
    OscOutputTable table;
    OscOutputTable::Slots copy;
    MaOutputRef ma;

    table.publish (slotsWithPort (1));
    ASSERT_TRUE (table.snapshot (copy, ma));

    // The sender's copy shares the texts of the first table: kept until it copies again.
    table.publish (slotsWithPort (2));
    table.publish (slotsWithPort (3));
    EXPECT_EQ (table.releaseRetired(), 1);
    EXPECT_EQ (copy[0].prefix, "/p1");

    ASSERT_TRUE (table.snapshot (copy, ma));
    EXPECT_EQ (copy[0].prefix, "/p3");
    EXPECT_EQ (table.releaseRetired(), 0);
}

TEST (OscOutputTable, ProcessWideTableFeedsSnapshotOscOutputTable)
{
    OscOutputTable::Slots copy;
    MaOutputRef ma;
    oscOutputTable.setMaOutput ({ 0, 256 });
    oscOutputTable.publish (slotsWithPort (4000));
    snapshotOscOutputTable (copy, ma);
    EXPECT_EQ (copy[0].port, 4000);
    EXPECT_EQ (ma, (MaOutputRef { 0, 256 }));

    oscOutputTable.publish ({});
    snapshotOscOutputTable (copy, ma);
    EXPECT_EQ (copy[0].port, 0);
}

//==============================================================================
TEST (OscOutputPublishing, SlotsFromTheOutputsNode)
{
    juce::ValueTree outputs (IDs::oscOutputs);
    outputs.appendChild (output (0, 256, "127.0.0.1", 9000), nullptr);
    outputs.appendChild (output (juce::var(), 257, "127.0.0.2", 9001), nullptr); // no index
    outputs.appendChild (output (-1, 258, "127.0.0.3", 9002), nullptr);
    outputs.appendChild (output (256, 259, "127.0.0.4", 9003), nullptr);
    outputs.appendChild (output (5, 260, " localhost ", "9100"), nullptr);      // port stored as text
    outputs.appendChild (output (5, 261, "127.0.0.6", 9200), nullptr);          // same index: later wins
    outputs.appendChild (output (7, 262, "no-such-host.invalid", 9300), nullptr); // does not resolve
    outputs.appendChild (output (8, 70000, "10.1.2.3", 70001), nullptr);         // kept in 16 bits
    outputs.appendChild (output (9, juce::var(), juce::var(), juce::var()), nullptr);
    outputs.appendChild (juce::ValueTree ("somethingElse").setProperty (IDs::oscOutputIndex, 10, nullptr), nullptr);

    auto blocked = output (255, 263, "127.0.0.1", 9400);
    blocked.setProperty (IDs::oscPrefix, "/show", nullptr);
    blocked.setProperty (IDs::oscOutputBlocked, true, nullptr);
    outputs.appendChild (blocked, nullptr);

    OscOutputTable::Slots slots;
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

    int used = 0;
    for (const auto& slot : slots)
        used += slot.host.isNotEmpty() ? 1 : 0;
    EXPECT_EQ (used, 4);

    // A name is looked up here, on the message thread.
    EXPECT_EQ (resolveOscHost (" localhost "), "127.0.0.1");
    EXPECT_EQ (resolveOscHost ("192.168.000.010"), "192.168.0.10"); // decimal, not octal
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
    outputs.appendChild (output (9, juce::var(), "127.0.0.1", 9003), nullptr);

    EXPECT_EQ (findMaOutput (outputs), (MaOutputRef { -1, 0 })); // missing names none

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
    auto first = output (0, 256, "127.0.0.1", 9000);
    outputs.appendChild (first, nullptr);
    outputs.setProperty (IDs::oscUsedForMa, 256, nullptr);

    OscOutputTable table;
    OscOutputTable::Slots copy;
    MaOutputRef ma;
    OscOutputPublisher publisher (outputs, table);

    // Published once when built, with the grandMA pair.
    ASSERT_TRUE (table.snapshot (copy, ma));
    EXPECT_EQ (copy[0].port, 9000);
    EXPECT_EQ (ma, (MaOutputRef { 0, 256 }));

    // A rename publishes nothing.
    first.setProperty (IDs::name, "Desk", nullptr);
    publisher.flushPendingPublication();
    EXPECT_FALSE (table.snapshot (copy, ma));

    // Several edits in a row: one publication, after the message loop ran.
    first.setProperty (IDs::oscPort, 9100, nullptr);
    first.setProperty (IDs::oscPrefix, "/a", nullptr);
    first.setProperty (IDs::oscOutputBlocked, true, nullptr);
    EXPECT_FALSE (table.snapshot (copy, ma));
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return table.snapshot (copy, ma); }));
    EXPECT_EQ (copy[0].port, 9100);
    EXPECT_EQ (copy[0].prefix, "/a");
    EXPECT_TRUE (copy[0].blocked);

    auto second = output (1, 257, "127.0.0.1", 9001);
    outputs.appendChild (second, nullptr);
    outputs.setProperty (IDs::oscUsedForMa, 257, nullptr);
    publisher.flushPendingPublication();
    ASSERT_TRUE (table.snapshot (copy, ma));
    EXPECT_EQ (copy[1].port, 9001);
    EXPECT_EQ (ma, (MaOutputRef { 1, 257 }));

    // Removing the grandMA output empties its slot; the pair stays and matches nothing.
    outputs.removeChild (second, nullptr);
    publisher.flushPendingPublication();
    ASSERT_TRUE (table.snapshot (copy, ma));
    EXPECT_TRUE (copy[1].host.isEmpty());
    EXPECT_EQ (ma, (MaOutputRef { 1, 257 }));
}
