#include "engine/DigitalCollectorThread.h"
#include "engine/MidiOutputSet.h"
#include "preferences/OscOutputTable.h"
#include "support/OscTestReceiver.h"
#include "timeline/TriggerLog.h"
#include "tracks/TimelineTrack.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace
{
/** A table whose every slot tells the publication it came from. */
OscOutputTable::Slots generation (int gen)
{
    OscOutputTable::Slots slots;

    for (int i = 0; i < OscOutputTable::numSlots; ++i)
    {
        auto& slot = slots[(size_t) i];
        slot.host = "127.0.0." + juce::String (1 + gen % 200);
        slot.port = (std::uint16_t) (gen + i);
        slot.prefix = "/gen" + juce::String (gen);
        slot.outputId = (std::uint16_t) gen;
        slot.blocked = (gen % 3) == 0;
    }

    return slots;
}
} // namespace

//==============================================================================
// The message thread publishes table after table while a sender takes the
// newest whenever something changed and reads its slots in place: every read
// sees one whole publication (slots and grandMA pair), the tables only move
// forward, and replaced tables are freed as the sender leaves them.
TEST (OscOutputTableTsan, SenderReadsWholeTablesWhileTheyAreRepublished)
{
    OscOutputTable table;
    std::atomic<bool> stop { false };
    std::atomic<int> torn { 0 }, backwards { 0 }, takes { 0 }, reads { 0 };

    std::thread sender ([&]
    {
        const OscOutputTable::Snapshot* last = nullptr;
        int lastGen = -1;

        while (! stop.load())
        {
            const auto* taken = table.snapshot();

            if (taken == nullptr)
                continue;

            if (taken != last)
                ++takes;

            last = taken;
            ++reads;
            const int gen = taken->slots[0].outputId;

            if (gen < lastGen)
                ++backwards;

            lastGen = gen;

            for (int i = 0; i < OscOutputTable::numSlots; ++i)
            {
                const auto& slot = taken->slots[(size_t) i];

                if (slot.outputId != gen || slot.port != (std::uint16_t) (gen + i)
                    || slot.prefix != "/gen" + juce::String (gen) || slot.blocked != ((gen % 3) == 0))
                    ++torn;
            }

            if (taken->maOutput.slotIndex != gen || taken->maOutput.outputId != gen)
                ++torn;
        }
    });

    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds (3);

    for (int gen = 1; gen < 60000 && std::chrono::steady_clock::now() < until; ++gen)
    {
        table.setMaOutput ({ gen, gen });
        table.publish (generation (gen));

        if (gen % 50 == 0)
            std::this_thread::sleep_for (std::chrono::microseconds (200));
    }

    stop = true;
    sender.join();

    EXPECT_EQ (torn.load(), 0);
    EXPECT_EQ (backwards.load(), 0);
    EXPECT_GT (takes.load(), 1);
    EXPECT_GT (reads.load(), takes.load());
    EXPECT_LE (table.releaseRetired(), 1);
}

//==============================================================================
// The real event thread sends queued test sends while the message thread
// republishes the process-wide table between two receivers, blocks and
// unblocks the output and changes its prefix.
TEST (OscOutputTableTsan, TableRepublishedWhileTheEventThreadSends)
{
    TriggerLog log;
    globalTriggerLog.store (&log);

    OscTestReceiver first, second;
    TrackListPublication<TimelineTrack> lanes;
    MidiOutputSet midiOutputs;
    auto eventThread = std::make_unique<DigitalCollectorThread> (lanes, midiOutputs);

    OscOutputTable::Slots slots;
    int queued = 0, received = 0;

    // Read as the sends come, so that the receive buffers never overflow.
    const auto drain = [&] (int timeoutMs)
    {
        for (auto* receiver : { &first, &second })
            while (receiver->receive (timeoutMs).has_value())
                ++received;
    };

    for (int round = 0; round < 400; ++round)
    {
        auto& slot = slots[42];
        slot.host = "127.0.0.1";
        slot.port = (std::uint16_t) ((round & 1) ? first.getPort() : second.getPort());
        slot.prefix = (round % 4) < 2 ? juce::String ("/a") : juce::String();
        slot.outputId = 4200;
        slot.blocked = (round % 5) == 4;
        oscOutputTable.setMaOutput ({ 42, 4200 });
        oscOutputTable.publish (slots);

        juce::OSCMessage message { juce::OSCAddressPattern ("/round") };
        message.addInt32 (round);

        if (eventThread->queueOscTestSend (42, 4200, message))
            ++queued;

        if (round % 20 == 0)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));

        drain (0);
    }

    for (int i = 0; i < 5000 && eventThread->hasQueuedOscTestSends(); ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));

    EXPECT_FALSE (eventThread->hasQueuedOscTestSends());
    eventThread = nullptr;

    // Every queued send was either sent (and logged) or dropped at a blocked slot.
    EXPECT_GT (queued, 0);
    EXPECT_GT (log.getNumWritten(), 0u);
    EXPECT_LE (log.getNumWritten(), (std::uint64_t) queued);

    drain (100);
    EXPECT_EQ ((std::uint64_t) received, log.getNumWritten());

    globalTriggerLog.store (nullptr);
    oscOutputTable.publish (OscOutputTable::Slots {});
}
