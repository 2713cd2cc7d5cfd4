// The fence of a main that sends while backups follow it: the event thread holds the
// fenced outputs when it stood still, or when the main's heartbeats paused, for the
// threshold or longer; the "sent up to" mark stays where the sends ended until the
// fence is lifted, and the lift releases the outputs from that mark.

#include "process/OutputHold.h"

#include <gtest/gtest.h>

namespace
{
constexpr auto oscBit = 1u << static_cast<int> (OutputHold::Kind::osc);
constexpr auto midiBit = 1u << static_cast<int> (OutputHold::Kind::midi);

class OutputHoldFenceTest : public ::testing::Test
{
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }

    static void reset()
    {
        OutputHold::setFence (0, 0);
        OutputHold::RaisedFence raised;
        OutputHold::takeRaisedFence (raised);
        OutputHold::cancelTakeover();
        OutputHold::release ({ ~0u, false, {} });
    }
};
} // namespace

// Raised when the event thread's stillness or the pause since the last heartbeat sent
// reaches the threshold; neither alone below it raises it, nor anything without a
// fenced kind.
TEST_F (OutputHoldFenceTest, TheFenceRisesOnAStillnessOrAHeartbeatPauseReachingTheThreshold)
{
    constexpr double now = 100000.0;
    constexpr double noHeartbeat = -1.0;

    struct Case
    {
        const char* name;
        std::uint32_t kinds;
        double heartbeatAgoMs;   // noHeartbeat: none sent
        double stillMs;
        bool raises;
        double gapMs;            // what the raise tells
    } cases[] {
        { "a short stillness, no heartbeat yet", oscBit, noHeartbeat, 150.0, false, 0.0 },
        { "a stillness reaching the threshold", oscBit, noHeartbeat, 200.0, true, 0.0 },
        { "a heartbeat a pause ago, a short stillness", oscBit, 120.0, 10.0, false, 0.0 },
        { "heartbeats paused for the threshold", oscBit, 200.0, 10.0, true, 200.0 },
        { "frozen just under the threshold a pause after a heartbeat", oscBit, 260.0, 180.0, true, 260.0 },
        { "frozen long", oscBit | midiBit, 900.0, 850.0, true, 900.0 },
        { "a heartbeat stamped after the pass", oscBit, -30.0, 10.0, false, 0.0 },
        { "no fenced kind (no backup)", 0u, 900.0, 850.0, false, 0.0 },
    };

    for (const auto& c : cases)
    {
        reset();
        OutputHold::setFence (c.kinds, 200);
        if (c.heartbeatAgoMs != noHeartbeat)
            OutputHold::noteHeartbeatSent (now - c.heartbeatAgoMs);

        OutputHold::noteStoodStill (c.stillMs, now);

        OutputHold::RaisedFence raised;
        ASSERT_EQ (OutputHold::takeRaisedFence (raised), c.raises) << c.name;
        EXPECT_EQ (OutputHold::isHeld (OutputHold::Kind::osc), c.raises) << c.name;
        EXPECT_EQ (OutputHold::isHeld (OutputHold::Kind::midi), c.raises && (c.kinds & midiBit) != 0) << c.name;
        EXPECT_FALSE (OutputHold::isHeld (OutputHold::Kind::midiTimecode)) << c.name << ": not fenced";

        if (c.raises)
        {
            EXPECT_NEAR (raised.stillMs, c.stillMs, 0.002) << c.name;
            EXPECT_NEAR (raised.heartbeatGapMs, c.gapMs, 0.002) << c.name;
            EXPECT_FALSE (OutputHold::takeRaisedFence (raised)) << c.name << ": raised once";
        }
    }
}

// While the fence holds, heartbeats report where the sends ended, not the window the
// held passes moved on; the lift hands the event thread a takeover from that mark (and
// none while a raise awaits the link), and the release lets the marks move on again.
TEST_F (OutputHoldFenceTest, TheMarkStaysWhereTheSendsEndedAndTheLiftGoesOnFromIt)
{
    OutputHold::noteEventThreadRunning (true);
    struct Stop { ~Stop() { OutputHold::noteEventThreadRunning (false); } } stop;

    OutputHold::setFence (oscBit, 200);
    OutputHold::noteSentUpTo (0, 4.0, true);
    OutputHold::noteStoodStill (250.0, 1000.0);
    OutputHold::noteSentUpTo (0, 4.3, false);   // a held pass
    OutputHold::noteStoodStill (260.0, 1260.0); // frozen again before the link looked
    OutputHold::noteSentUpTo (0, 4.6, false);

    auto mark = OutputHold::readSentMark();
    ASSERT_TRUE (mark.valid);
    EXPECT_NEAR (mark.upTo.seconds, 4.0, 1.0e-6) << "the first raise's mark";

    // A takeover asked before the link saw the raise is not carried out, and is dropped
    // when the link takes the raise.
    OutputHold::takeOverFrom (oscBit, std::nullopt);
    OutputHold::Takeover takeover;
    EXPECT_FALSE (OutputHold::takeTakeover (takeover));
    OutputHold::RaisedFence raised;
    ASSERT_TRUE (OutputHold::takeRaisedFence (raised));
    EXPECT_FALSE (OutputHold::takeTakeover (takeover));

    OutputHold::liftFence();
    ASSERT_TRUE (OutputHold::takeTakeover (takeover));
    EXPECT_EQ (takeover.kindMask, oscBit);
    ASSERT_TRUE (takeover.hasMark);
    EXPECT_EQ (takeover.mark.set, 0);
    EXPECT_NEAR (takeover.mark.seconds, 4.0, 1.0e-6);
    EXPECT_TRUE (OutputHold::isHeld (OutputHold::Kind::osc)) << "until the event thread releases it";

    OutputHold::release (takeover);
    EXPECT_FALSE (OutputHold::isHeld (OutputHold::Kind::osc));
    mark = OutputHold::readSentMark();
    EXPECT_NEAR (mark.upTo.seconds, 4.6, 1.0e-6) << "the marks move on again";

    // The next raise keeps the mark of its own time.
    OutputHold::noteStoodStill (300.0, 2000.0);
    OutputHold::noteSentUpTo (0, 5.0, false);
    EXPECT_NEAR (OutputHold::readSentMark().upTo.seconds, 4.6, 1.0e-6);
}
