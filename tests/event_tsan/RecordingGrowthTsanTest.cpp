// A key held on a note lane records a note whose length grows with every repaint of
// the lane, while a reader in the event thread's slot walks the published items the
// way the event thread does, reading the growing end. The growth
// reaches the readers through the item's atomics only: ThreadSanitizer must report
// nothing.

#include "support/TestSupport.h"
#include "tracks/ItemLaneTestFixture.h"

#include <atomic>
#include <thread>

namespace
{
/** The event thread is built but not started: the reader below takes its slot. */
class RecordingGrowthTsan : public ItemLaneTest
{
protected:
    void SetUp() override
    {
        runEventThread = false;
        ItemLaneTest::SetUp();
    }
};
} // namespace

TEST_F (RecordingGrowthTsan, ALiveRecordingGrowsWhileTheEventThreadReadsIt)
{
    auto& lane = notes();
    noteTrack.setProperty (IDs::contentDurationType, 1, nullptr); // free lengths: the note records
    settle (lane);
    absoluteTimeMode = 0;
    viewStartTicks = 0;
    viewEndTicks = 20000;

    lane.inputPressed (480, 0, false);
    settle (lane);
    ASSERT_TRUE (lane.recordingItem.isValid());
    lane.publishItems();

    std::atomic<bool> done { false };
    std::atomic<float> lastEnd { 0.0f };

    std::thread reader ([&]
    {
        // One more pass after the writer finishes, so the last growth is always read.
        for (;;)
        {
            const bool finished = done.load();

            if (const auto* items = lane.takeItems (0))
                for (const auto& item : *items)
                    lastEnd.store (juce::jmax (lastEnd.load(), item->endS.load()));

            lane.dropItems (0);

            if (finished)
                break;

            std::this_thread::yield();
        }
    });

    juce::Image image (juce::Image::ARGB, 1000, 100, true);

    for (int i = 1; i <= 200; ++i)
    {
        timeline->positionSeconds = 0.25 + i * 0.01;
        juce::Graphics g (image);
        lane.paint (g);
    }

    done = true;
    reader.join();

    // 120 bpm: 2.25 s is tick 2160.
    EXPECT_FLOAT_EQ (lastEnd.load(), 2.25f);
    lane.inputReleased (2160);
    EXPECT_EQ ((int) lane.recordingItem.isValid(), 0);
}
