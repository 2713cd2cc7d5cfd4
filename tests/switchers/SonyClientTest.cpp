#include "switchers/SonySwitcherWrapper.h"

#include "FakeSwitchers.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace fake_switchers;

namespace
{
struct SonyLog
{
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<bool, bool>> links; // reported state, isConnected() at that moment
    std::vector<std::pair<int, int>> programs;

    // The callbacks capture the log and the first one also the wrapper, so the log must live as
    // long as the wrapper can report. isConnected() is asked inside the callback, so a pair shows
    // whether a caller would already read the state being reported.
    void attach (SonySwitcherWrapper& s)
    {
        s.onConnection = [this, &s] (bool up) { { std::lock_guard l (mutex); links.emplace_back (up, s.isConnected()); } changed.notify_all(); };
        s.onProgram = [this] (int bus, int source) { { std::lock_guard l (mutex); programs.emplace_back (bus, source); } changed.notify_all(); };
    }

    // The predicate runs with the mutex held, so it may read links and programs directly but must
    // not lock the mutex itself. The result is false if the time runs out first.
    bool waitFor (const std::function<bool()>& done, int timeoutMs = 5000)
    {
        std::unique_lock l (mutex);
        return changed.wait_for (l, std::chrono::milliseconds (timeoutMs), done);
    }
};

// Taken from the protocol code itself, so the link tests check order and timing; the query bytes
// are pinned in the protocol test. They come to 88 bytes.
Bytes queryBytes()
{
    Bytes all;
    SonyProtocol::forEachQuery ([&] (const SonyProtocol::Message& m) { all.insert (all.end(), m.bytes.begin(), m.bytes.begin() + m.length); });
    return all;
}
} // namespace

class SwitcherLinkSony : public ::testing::Test
{
protected:
    FakeSony fake;
    SonyLog log; // outlives the wrapper, which reports the link down as it goes
    SonySwitcherWrapper sony;

    void SetUp() override
    {
        ASSERT_TRUE (fake.bound);
        log.attach (sony);
    }

    void bringUp()
    {
        sony.initiate ("127.0.0.1", fake.port());
        ASSERT_TRUE (fake.waitForConnections (1));
        fake.send ({ 0x84 });
        ASSERT_TRUE (log.waitFor ([&] { return ! log.links.empty() && log.links.back().first; }));
    }
};

TEST_F (SwitcherLinkSony, CommandsGivenBeforeTheLinkGoOutFirstThenTheQueries)
{
    sony.setProgram (1, 300);
    sony.setPreview (2, 7);
    sony.setAux (15, 2);
    sony.setAux (16, 2);
    // Durations around the frame limits: 5 ms comes out as 1 frame, 30 s is capped at 999 (0x03
    // 0xE7) and a negative time is raised to 1. The cut is the same message with 0 frames, the
    // plain auto transition with 50 (0x32).
    sony.autoTransitionFor (1, 0.005);
    sony.autoTransitionFor (1, 30.0);
    sony.autoTransitionFor (1, -1.0);
    sony.cut (2);
    sony.autoTransition (3);
    sony.setTransitionPosition (1, 50.0f); // nothing on a Sony

    sony.initiate ("127.0.0.1", fake.port());
    ASSERT_TRUE (fake.waitForConnections (1));
    EXPECT_FALSE (sony.isConnected()) << "TCP alone is no link";
    fake.send ({ 0x84 });

    const Bytes commands { 0x04, 0x01, 0xC0, 0x01, 0x2C, 0x04, 0x02, 0xC1, 0x00, 0x07, 0x04, 0x3E, 0xC0, 0x00, 0x02, 0x04, 0x40,
                           0xC0, 0x00, 0x02, 0x06, 0x01, 0xF0, 0x16, 0x00, 0x00, 0x01, 0x06, 0x01, 0xF0, 0x16, 0x00, 0x03, 0xE7,
                           0x06, 0x01, 0xF0, 0x16, 0x00, 0x00, 0x01, 0x06, 0x02, 0xF0, 0x16, 0x00, 0x00, 0x00, 0x06, 0x03, 0xF0,
                           0x16, 0x00, 0x00, 0x32 };
    Bytes expected = commands;
    const auto queries = queryBytes();
    expected.insert (expected.end(), queries.begin(), queries.end());
    // 55 command bytes and 88 query bytes, 143 together; waiting for the count avoids comparing a
    // stream still arriving.
    ASSERT_TRUE (fake.waitForBytes (expected.size()));
    EXPECT_EQ (fake.allBytes(), expected);

    // A second acknowledge is only dropped; a report split across writes arrives once.
    fake.send ({ 0x84, 0x04, 0x01 });
    fake.send ({ 0xC0, 0x00, 0x05 });
    ASSERT_TRUE (log.waitFor ([&] { return ! log.programs.empty(); }));
    EXPECT_EQ (log.programs, (std::vector<std::pair<int, int>> { { 1, 5 } }));
    std::lock_guard l (log.mutex);
    EXPECT_EQ (log.links.size(), 1u) << "one link report";
}

TEST_F (SwitcherLinkSony, WritesAreAtLeastTenMillisecondsApart)
{
    bringUp();
    const size_t afterQueries = queryBytes().size();
    ASSERT_TRUE (fake.waitForBytes (afterQueries));

    // Adds up chunk sizes and returns the arrival time of the chunk that completes the count,
    // since one chunk may hold several messages or part of one.
    const auto arrivalOfByteCount = [&] (size_t count) {
        EXPECT_TRUE (fake.waitForBytes (count));
        size_t n = 0;
        for (auto& a : fake.received.snapshot())
            if ((n += a.bytes.size()) >= count)
                return a.ms;
        return 0.0;
    };

    // A command given once the one before it has arrived goes out at least ten
    // milliseconds after that one's write, which came after its own call. (Arrival
    // times alone would show a late reader's bunching, not the writer's spacing.)
    const double calledAt = steadyMs();
    sony.setProgram (1, 1);
    arrivalOfByteCount (afterQueries + 5);
    sony.setProgram (1, 2);
    const double second = arrivalOfByteCount (afterQueries + 10);
    std::string chunks;
    for (auto& a : fake.received.snapshot())
        chunks += std::to_string (a.bytes.size()) + " bytes at " + std::to_string (a.ms - calledAt) + " ms\n";
    EXPECT_GE (second - calledAt, 9.0) << "the second write waits after the first; what arrived, from the first call:\n"
                                       << chunks;
}

TEST_F (SwitcherLinkSony, ALostLinkReadsDownAtOnceAndReconnectsASecondLater)
{
    bringUp();
    const double closedAt = steadyMs();
    fake.closeClient();
    ASSERT_TRUE (log.waitFor ([&] { return log.links.size() == 2; }, 3000));
    {
        std::lock_guard l (log.mutex);
        EXPECT_EQ (log.links[1], std::make_pair (false, false)) << "reported and read as down together";
    }
    EXPECT_LT (steadyMs() - closedAt, 500.0);

    ASSERT_TRUE (fake.waitForConnections (2, 5000));
    EXPECT_GE (steadyMs() - closedAt, 900.0) << "the next attempt waits a second";

    // The second connection has had no 0x84 yet, so this disconnect meets a half-made link and
    // must still return quickly.
    testing_support::expectReturnsWithin (std::chrono::milliseconds (500), [&] { sony.disconnect(); });
}

TEST (SwitcherLinkSonyPort, PortZeroReachesTenThousandTen)
{
    FakeSony fake (10010);
    ASSERT_TRUE (fake.bound);
    SonySwitcherWrapper sony;
    sony.initiate ("127.0.0.1", 0);
    EXPECT_TRUE (fake.waitForConnections (1));
}

TEST (SwitcherLinkSonyStalled, APeerThatStopsReadingLosesTheLinkAndTheClientStaysFree)
{
    FakeSony fake (0, 4096);
    ASSERT_TRUE (fake.bound);
    SonyLog log;
    // Lives outside the block, like the log, so that the final checks can run after the wrapper
    // has been destroyed.
    bool ended = false;
    {
        SonySwitcherWrapper sony;
        log.attach (sony);
        sony.initiate ("127.0.0.1", fake.port());
        ASSERT_TRUE (fake.waitForConnections (1));
        fake.setReading (false);
        fake.send ({ 0x84 });
        ASSERT_TRUE (log.waitFor ([&] { return ! log.links.empty() && log.links.back().first; }));

        // Cuts keep coming until the socket's buffers are full and the link ends; a
        // client whose writes wait would hang in one, and so would its disconnect.
        const auto down = [&] { return log.links.size() >= 2; };
        // At most 400,000 commands of 5 bytes, 2 MB, with up to 10 ms of waiting per batch; the
        // second link report, the one for down, ends the loop early.
        for (int batch = 0; batch < 2000 && ! ended; ++batch)
        {
            for (int i = 0; i < 200; ++i)
                sony.setProgram (1, i);
            ended = log.waitFor (down, 10);
        }

        // A write still waiting is freed, so that the wrapper can go.
        fake.closeClient();
    }

    ASSERT_TRUE (ended) << "the link ends on a full buffer";
    EXPECT_EQ (log.links[1], std::make_pair (false, false));
}
