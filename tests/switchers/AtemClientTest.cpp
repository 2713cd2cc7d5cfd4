#include "switchers/ATEMSwitcherWrapper.h"

#include "FakeSwitchers.h"

#include <gtest/gtest.h>

#include <netinet/udp.h>

#include <algorithm>
#include <latch>
#include <set>

using namespace fake_switchers;

namespace
{
/** The link reports of a wrapper, waited for by condition. */
struct LinkLog
{
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<bool> reports;
    std::vector<std::pair<int, int>> programs;

    // Call before initiate, or its first link-down report is missed. Both handlers release the
    // mutex before they notify, so a woken waiter does not run into a lock still held by its
    // waker.
    void attach (GenericVideoSwitcher& s)
    {
        s.onConnection = [this] (bool up) { { std::lock_guard l (mutex); reports.push_back (up); } changed.notify_all(); };
        s.onProgram = [this] (int bus, int source) { { std::lock_guard l (mutex); programs.emplace_back (bus, source); } changed.notify_all(); };
    }

    // `done` runs with the mutex held: it may read reports and programs directly, but must not
    // lock the mutex again. On timeout the result is what `done` returns then.
    bool waitFor (const std::function<bool()>& done, int timeoutMs = 5000)
    {
        std::unique_lock l (mutex);
        return changed.wait_for (l, std::chrono::milliseconds (timeoutMs), done);
    }
};

/** A clock the test moves: real time plus an offset. */
struct MovableClock
{
    // Atomic, because a test moves it while the client may be reading the clock.
    std::atomic<double> offset { 0.0 };
    std::function<double()> function() { return [this] { return juce::Time::getMillisecondCounterHiRes() + offset.load(); }; }
};

// Leaves the command's data, after the 12-byte packet header and the 8-byte command header. The
// packet must hold at least 20 bytes, or the range is invalid.
Bytes data24 (const Bytes& b) { return Bytes (b.begin() + 20, b.end()); }
} // namespace

// Members are destroyed in reverse order, so the wrapper goes first, while the log and the clock
// that its callbacks point into still exist. Keep atem declared last.
class SwitcherLinkAtem : public ::testing::Test
{
protected:
    FakeAtem fake;
    LinkLog log; // outlives the wrapper, which reports the link down as it goes
    MovableClock clock;
    ATEMSwitcherWrapper atem;

    void SetUp() override
    {
        ASSERT_TRUE (fake.isBound());
        log.attach (atem);
        atem.client.clock = clock.function();
    }

    void connect()
    {
        atem.initiate ("127.0.0.1", 0);
        // initiate reports the link down first, so a non-empty log is not enough: the latest
        // report has to be true.
        ASSERT_TRUE (log.waitFor ([&] { return ! log.reports.empty() && log.reports.back(); })) << "the link comes up";
    }
};

TEST_F (SwitcherLinkAtem, HandshakeAcknowledgementsAndOneLinkReport)
{
    connect();

    ASSERT_TRUE (fake.received.waitForCount (3));
    const auto got = fake.received.snapshot();
    // The second byte is the packet's length: 0x14 is 20, 0x0C is 12. Bytes 2 and 3 hold 0x53 0xAB
    // during the hello exchange and 0x80 0x5C afterwards; getSession gives the 0x5C.
    EXPECT_EQ (got[0].bytes, (Bytes { 0x10, 0x14, 0x53, 0xAB, 0, 0, 0, 0, 0, 0x3A, 0, 0, 0x01, 0, 0, 0, 0, 0, 0, 0 })) << "the hello";
    EXPECT_EQ (got[1].bytes, (Bytes { 0x80, 0x0C, 0x53, 0xAB, 0, 0, 0, 0, 0, 0x03, 0, 0 })) << "the hello answer";
    EXPECT_EQ (got[2].bytes, (Bytes { 0x80, 0x0C, 0x80, 0x5C, 0, 2, 0, 0, 0, 0x41, 0, 0 })) << "the acknowledgement";
    EXPECT_EQ (atem.client.getSession(), 0x5C);

    // A later 12-byte packet is acknowledged and announces nothing again; a report
    // re-sent under its number is acknowledged each time.
    fake.send (fake.packet12 (3));
    const auto report = fake.report (4, "PrgI", 0, 3001);
    fake.send (report);
    fake.send (report);
    const auto ackOf4 = [] (const Bytes& b) { return b.size() == 12 && b[0] == 0x80 && b[5] == 4; };
    // Starts at index 3, past the handshake packets; the next search starts after this match, so
    // one acknowledgement cannot count for both sends.
    const int first = fake.received.waitFor (ackOf4, 3);
    ASSERT_GE (first, 0);
    EXPECT_GE (fake.received.waitFor (ackOf4, (size_t) first + 1), 0) << "the re-sent report is acknowledged again";
    // Both copies reach onProgram: a repeated packet number is acknowledged and still reported.
    ASSERT_TRUE (log.waitFor ([&] { return log.programs.size() == 2; }));
    EXPECT_EQ (log.programs[0], std::make_pair (0, 3001));
    EXPECT_EQ (log.reports, std::vector<bool> ({ false, true })) << "initiate reports the old link down, then one link up";
}

TEST_F (SwitcherLinkAtem, CommandsQueuedBeforeTheLinkGoOutInOrderNumberedFromOne)
{
    // 999 fit in the ring; the 1000th is dropped.
    for (int i = 0; i < 1000; ++i)
        atem.setProgram (1, i);

    connect();
    const auto isProgram = [] (const Bytes& b) { return isCommand (b, "CPgI"); };
    ASSERT_TRUE (fake.received.waitUntil ([&] (const std::vector<Arrival>& all) {
        return std::count_if (all.begin(), all.end(), [&] (const Arrival& a) { return isProgram (a.bytes); }) >= 999;
    }));

    std::vector<Bytes> commands;
    for (auto& a : fake.received.snapshot())
        if (isProgram (a.bytes))
            commands.push_back (a.bytes);
    // The wait above is met by 999 or more; the exact count is what shows that the last command,
    // source 999, was dropped.
    ASSERT_EQ (commands.size(), 999u);
    for (int i = 0; i < 999; ++i)
    {
        ASSERT_EQ (commands[(size_t) i].size(), 24u);
        EXPECT_EQ (packetNumber (commands[(size_t) i]), i + 1);
        EXPECT_EQ (commands[(size_t) i][3], 0x5C);
        // Bus 1 goes out as 0 and the source as two bytes, high byte first: i = 300 is packet 301
        // with data 0, 0, 0x01, 0x2C.
        EXPECT_EQ (data24 (commands[(size_t) i]), (Bytes { 0, 0, (std::uint8_t) (i >> 8), (std::uint8_t) i }));
    }
}

TEST_F (SwitcherLinkAtem, WrapperCommandsAreByteExact)
{
    connect();
    const size_t from = fake.received.size();

    atem.setPreview (2, 3002);
    atem.setAux (3, 8001);
    atem.setTransitionPosition (1, 150.0f);
    atem.setTransitionPosition (1, -5.0f);
    atem.setTransitionPosition (1, 37.5f);
    // Positions are sent in hundredths of a percent, so 37.5 becomes 3750, or 0x0EA6. The earlier
    // two end in 0x10 and 0x00, so 0xA6 picks out the third. Waiting here keeps the cut behind the
    // positions, as the ordered list below expects.
    ASSERT_GE (fake.received.waitFor ([] (const Bytes& b) { return isCommand (b, "CTPs") && b[23] == (3750 & 0xFF); }, from), 0);
    atem.cut (2);
    atem.autoTransition (3);
    atem.autoTransitionFor (1, 2.0); // nothing on an ATEM
    ASSERT_GE (fake.received.waitFor ([] (const Bytes& b) { return isCommand (b, "DAut"); }, from), 0);

    std::vector<Bytes> commands;
    const auto all = fake.received.snapshot();
    // Acknowledgements start with 0x80, and keep-alives start with 0x08 but have 12 bytes; both
    // tests together leave the commands.
    for (size_t i = from; i < all.size(); ++i)
        if (all[i].bytes.size() >= 20 && all[i].bytes[0] == 0x08)
            commands.push_back (all[i].bytes);

    // Buses and aux outputs count from 0 on the wire: preview bus 2 is 1, aux 3 is 2. Position 150
    // is clamped to 100, sent as 10000 (0x2710), and -5 to 0.
    const std::vector<std::pair<const char*, Bytes>> expected {
        { "CPvI", { 1, 0, 0x0B, 0xBA } }, { "CAuS", { 1, 2, 0x1F, 0x41 } }, { "CTPs", { 0, 0, 0x27, 0x10 } },
        { "CTPs", { 0, 0, 0, 0 } },       { "CTPs", { 0, 0, 0x0E, 0xA6 } }, { "DCut", { 1, 0, 0, 0 } },
        { "DAut", {} },
    };
    ASSERT_EQ (commands.size(), expected.size());
    std::set<int> numbers;
    for (size_t i = 0; i < expected.size(); ++i)
    {
        SCOPED_TRACE (expected[i].first);
        EXPECT_TRUE (isCommand (commands[i], expected[i].first));
        EXPECT_EQ (data24 (commands[i]), expected[i].second);
        // Byte 13 is the low byte of the command's length, which includes its own 8-byte header:
        // 12 for four bytes of data.
        EXPECT_EQ (commands[i][13], 8 + expected[i].second.size());
        numbers.insert (packetNumber (commands[i]));
    }
    EXPECT_EQ (numbers.size(), expected.size()) << "both sending threads draw distinct numbers";
}

TEST_F (SwitcherLinkAtem, SilenceRestartsTheSessionAndKeepAlivesRunOnTheClock)
{
    connect();

    clock.offset = 2001.0;
    EXPECT_GE (fake.received.waitFor ([] (const Bytes& b) { return b == Bytes { 0x08, 0, 0x80, 0x5C, 0, 0, 0, 0, 0, 0, 0, 0 }; }), 0)
        << "a keep-alive after 2 s";

    const size_t before = fake.received.size();
    // Silenced before the clock jumps. From 2001 to 7100 is 5099 ms, past the 5 s limit even for a
    // packet heard just after the first jump.
    fake.silent = true;
    clock.offset = 7100.0;
    ASSERT_TRUE (log.waitFor ([&] { return log.reports.size() == 3; })) << "5 s of silence report the link down";
    EXPECT_FALSE (log.reports.back());
    EXPECT_FALSE (atem.isConnected());

    // Queued while the link is down, so it has to wait for the new session.
    atem.setProgram (1, 7);
    fake.silent = false;
    // The fake answers again before the clock moves another 5200 ms, so the next hello finds a
    // switcher.
    clock.offset = 12300.0;
    ASSERT_TRUE (log.waitFor ([&] { return log.reports.size() == 4; }, 8000)) << "a new hello brings it back";
    const int command = fake.received.waitFor ([] (const Bytes& b) { return isCommand (b, "CPgI"); }, before);
    ASSERT_GE (command, 0);
    EXPECT_EQ (packetNumber (fake.received.snapshot()[(size_t) command].bytes), 1) << "numbering starts again";
}

TEST_F (SwitcherLinkAtem, DatagramsFromAnotherPortChangeNothing)
{
    // Holds the link half open: the hello is answered but no announcement follows, so a forged one
    // would show as a link-up report.
    fake.connectAutomatically = false;
    UdpEndpoint intruder (0);
    atem.initiate ("127.0.0.1", 0);
    ASSERT_GE (fake.received.waitFor ([] (const Bytes& b) { return b.size() == 12 && b[2] == 0x53; }), 0) << "hello answered";

    // From another port: a link announcement and a report, each as the switcher would send them.
    intruder.sendTo (7695, fake.packet12 (2));
    intruder.sendTo (7695, fake.report (3, "PrgI", 0, 3001));
    // Then from the switcher: a report, always acknowledged, after which the others were read.
    fake.send (fake.report (5, "PrvI", 0, 1));
    ASSERT_GE (fake.received.waitFor ([] (const Bytes& b) { return b.size() == 12 && b[0] == 0x80 && b[2] == 0x80 && b[5] == 5; }), 0);
    EXPECT_FALSE (atem.isConnected());
    // Looks through what has already arrived for an acknowledgement of packet 2 or 3, the
    // intruder's numbers.
    EXPECT_EQ (fake.received.waitFor ([] (const Bytes& b) { return b.size() == 12 && b[0] == 0x80 && b[2] == 0x80 && b[5] != 5; }, 0, 0),
               -1)
        << "nothing of the other sender was acknowledged";
    {
        std::lock_guard l (log.mutex);
        EXPECT_TRUE (log.programs.empty());
        EXPECT_EQ (log.reports, std::vector<bool> { false });
    }

    // The same announcement from the right port brings the link up, so the sender was what made
    // the difference.
    fake.send (fake.packet12 (2));
    EXPECT_TRUE (log.waitFor ([&] { return log.reports.size() == 2; }));
}

TEST_F (SwitcherLinkAtem, AFloodFromAnotherSenderLeavesRoomForQueuedCuts)
{
    connect();

    // Senders on other ports keep the client's socket full for as long as it takes.
    constexpr int senders = 2;
    std::atomic<bool> flooding { true };
    std::latch underWay (senders);
    std::vector<std::thread> flood;
    for (int i = 0; i < senders; ++i)
        flood.emplace_back ([&] {
            UdpEndpoint intruder (0);
            const auto report = fake.report (9, "PrgI", 0, 3001);
            // One call sends 64 datagrams, cut by the kernel from one buffer: the
            // senders outrun a reader that takes one datagram per call.
            const int segment = (int) report.size();
            ::setsockopt (intruder.fd, SOL_UDP, UDP_SEGMENT, &segment, sizeof (segment));
            Bytes batch;
            for (int m = 0; m < 64; ++m)
                batch.insert (batch.end(), report.begin(), report.end());
            for (int round = 0; flooding; ++round)
            {
                intruder.sendTo (7695, batch);
                // Equality makes each sender count down once, after 101 batches or 6464 datagrams,
                // so the cut is queued with both in full flow.
                if (round == 100)
                    underWay.count_down();
            }
        });

    underWay.wait();
    const size_t from = fake.received.size();
    atem.setProgram (1, 3002);
    // The result is kept and checked after the joins: leaving the test early would destroy
    // joinable threads, which ends the program.
    const int found = fake.received.waitFor ([] (const Bytes& b) { return isCommand (b, "CPgI"); }, from);
    flooding = false;
    for (auto& t : flood)
        t.join();

    EXPECT_GE (found, 0) << "the cut went out during the flood";
    std::lock_guard l (log.mutex);
    EXPECT_TRUE (log.programs.empty()) << "nothing of the other senders was read as a report";
}
