#include "engine/LocateHandOver.h"
#include "engine/TrackListPublication.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

namespace
{
/** A lane that counts live instances and checks it is never walked after it died. */
struct Lane
{
    static inline std::atomic<int> alive { 0 };

    explicit Lane (int v) : value (v) { ++alive; }
    ~Lane() { value = -1; --alive; }

    int value;
    std::atomic<double> levelMeter { 0.5 };
    std::atomic<bool> meterRepaintRequested { false };
};
} // namespace

//==============================================================================
TEST (TrackListTsan, LanesComeAndGoWhileTheAudioEventAndLtcReadersWalkThem)
{
    {
        TrackListPublication<Lane> publication;
        std::atomic<bool> stop { false };
        std::atomic<int> badWalks { 0 };
        std::atomic<long> walks { 0 };

        const auto walk = [&] (const TrackListSnapshotOf<Lane>* list)
        {
            if (list == nullptr)
                return;

            for (const auto& lane : list->tracks)
                if (lane->value < 0)
                    ++badWalks;

            ++walks;
        };

        std::vector<std::thread> readers;

        // The audio callback: marks for a block, decays meters, releases.
        readers.emplace_back ([&]
        {
            while (! stop.load())
            {
                if (publication.markForBlock())
                {
                    walk (publication.getBlockList());
                    publication.decayMeters (0.99f);
                }

                publication.releaseBlock();
            }
        });

        for (auto reader : { TrackListReader::event, TrackListReader::ltc })
        {
            readers.emplace_back ([&, reader]
            {
                while (! stop.load())
                {
                    TrackListPublication<Lane>::ScopedRead list (publication, reader);
                    walk (list.get());
                }
            });
        }

        // The message thread: lanes added and removed, each change republished, kept
        // lists released when their reader moved on.
        std::vector<std::shared_ptr<Lane>> tracks;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds (700);

        for (int round = 0; std::chrono::steady_clock::now() < until; ++round)
        {
            if (tracks.size() < 24 && round % 3 != 2)
                tracks.push_back (std::make_shared<Lane> (round));
            else if (! tracks.empty())
                tracks.erase (tracks.begin() + (round % (int) tracks.size()));

            publication.publish (tracks);
            publication.releaseRetired();
        }

        stop = true;

        for (auto& r : readers)
            r.join();

        tracks.clear();
        publication.publish (tracks);
        EXPECT_FALSE (publication.releaseRetired());
        EXPECT_EQ (badWalks.load(), 0);
        EXPECT_GT (walks.load(), 0);
    }

    EXPECT_EQ (Lane::alive.load(), 0);
}

TEST (LocateTsan, LocatesFromSeveralThreadsArriveWholeAtTheEventThread)
{
    std::atomic<double> position { 0.0 }, returnPosition { 0.0 };
    PendingSeek pendingSeek;
    std::atomic<bool> jumpFlag { false };
    EventThreadSeek seek;
    LocateTargets targets { &position, &returnPosition, &pendingSeek, &seek, &jumpFlag };

    std::atomic<bool> stop { false };
    std::atomic<int> torn { 0 };
    std::atomic<long> reads { 0 };

    // Each locating thread k sends set k with positions k * 1000 + n: a record whose
    // set and position disagree would be a torn hand-over.
    std::vector<std::thread> locators;

    for (int k = 1; k <= 4; ++k)
    {
        locators.emplace_back ([&, k]
        {
            for (int n = 0; n < 20000; ++n)
                handOverLocate (targets, k * 1000.0 + (n % 999), k, (std::uint32_t) n);
        });
    }

    // The event thread: reads the record after seeing a new stamp, never waits.
    std::thread eventThread ([&]
    {
        while (! stop.load())
        {
            (void) seek.seekStampMs.load (std::memory_order_acquire);
            SeekRecord record;

            if (seek.seekRecord.tryLoad (record))
            {
                ++reads;

                if (record.seconds != 0.0 && (std::uint64_t) std::floor (record.seconds / 1000.0) != record.setIndex)
                    ++torn;
            }

            // The audio callback consumes the pending seek and the jump flag.
            double seconds = 0.0;
            (void) pendingSeek.take (seconds);
            jumpFlag.exchange (false);
        }
    });

    for (auto& l : locators)
        l.join();

    stop = true;
    eventThread.join();

    EXPECT_EQ (torn.load(), 0);
    EXPECT_GT (reads.load(), 0);
    EXPECT_LE (position.load(), maxLocateSeconds);
}
