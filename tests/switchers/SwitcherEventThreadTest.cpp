#include "CameraEventPassFixture.h"
#include "FakeSwitchers.h"

#include "process/OutputHold.h"
#include "process/ProcessWideState.h"

using namespace fake_switchers;

class SwitcherLinkEventThread : public CameraEventPassTest
{
protected:
    /** Enables the switcher and waits until its client is connected to the fake. */
    void connectToFake()
    {
        configuration().node.setProperty (IDs::VideoSwitcherEnabled, true, nullptr);
        auto* client = configuration().getClient();
        ASSERT_NE (client, nullptr);
        ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return client->isConnected(); }));
    }
};

TEST_F (SwitcherLinkEventThread, TheFakeGetsTheShotsCommandsInOrder)
{
    FakeAtem fake;
    ASSERT_TRUE (fake.isBound());
    ASSERT_NO_FATAL_FAILURE (connectToFake());
    const size_t from = fake.received.size();

    playTo (3.5);

    // The last command: the third shot's program.
    ASSERT_GE (fake.received.waitFor ([] (const Bytes& b) { return isCommand (b, "CPgI") && b[23] == 3; }, from), 0);

    std::vector<std::string> commands;
    int rampSteps = 0, lastRamp = -1;
    for (const auto& a : fake.received.snapshot())
    {
        const auto& b = a.bytes;
        if (b.size() != 24 || b[0] != 0x08)
            continue;
        const std::string name (b.begin() + 16, b.begin() + 20);
        const int value = (b[22] << 8) | b[23];
        if (name == "CTPs" && value > 0 && value < 10000)
        {
            EXPECT_GT (value, lastRamp) << "the fader only moves on";
            lastRamp = value;
            ++rampSteps;
            continue;
        }
        // A pass a hair before the fade's end may already round to the full position.
        auto text = name + " " + std::to_string (b[20]) + " " + std::to_string (value);
        if (name == "CTPs" && ! commands.empty() && commands.back() == text)
            continue;
        commands.push_back (text);
    }

    const std::vector<std::string> expected {
        "CPvI 0 1", "CTPs 0 0", "CPgI 0 1", "CPvI 0 2",       // the cut at 1.0 s
        "CPgI 0 1", "CPvI 0 2", "CTPs 0 0",                   // the fade begins at 2.0 s
        "CTPs 0 10000", "CPgI 0 2", "CPvI 0 3",               // ... and ends at 2.5 s
        "CPvI 0 3", "CTPs 0 0", "CPgI 0 3",                   // the cut at 3.0 s
    };
    EXPECT_EQ (commands, expected);
    EXPECT_GT (rampSteps, 400) << "a fader move on (nearly) every pass of the fade";
}

TEST_F (SwitcherLinkEventThread, AShotRecordedOrRemovedOnASpanLaneRetimesTheOneBefore)
{
    FakeAtem fake;
    ASSERT_TRUE (fake.isBound());
    ASSERT_NO_FATAL_FAILURE (connectToFake());

    // Span: the shot of source 1 at 1.0 s reaches the one of source 3 at 3.0 s.
    auto set = cameraTrack.getChildWithName (IDs::contentSets).getChild (0);
    set.removeChild (1, nullptr);
    cameraTrack.setProperty (IDs::contentDurationType, 3, nullptr);
    cameraTrack.setProperty (IDs::VideoSwitcherInputMe, 1, nullptr);
    settleAll();

    // The switcher's program turns to input 2 at 2.0 s while recording is armed.
    const auto savedModes = inputTriggerModes;
    const int savedState = transportState.load();
    inputTriggerModes.offlineEnabled = true;
    transportState = 1;
    timeline->positionSeconds = 2.0;
    fake.send (fake.report (3, "PrgI", 0, 2));
    const bool recorded = testing_support::runMessageLoopUntil ([&] { return set.getNumChildren() == 3; });
    inputTriggerModes = savedModes;
    transportState = savedState;
    ASSERT_TRUE (recorded);
    settleAll();

    // From before the first shot, where nothing is taken, so the shot found is sent again.
    const auto programAfterLocate = [&] (double seconds) {
        locate (0.0);
        passAt (0.0);
        playTo (0.1);
        const size_t from = fake.received.size();
        locate (seconds);
        passAt (seconds);
        playTo (seconds + 0.1);
        const int found = fake.received.waitFor ([] (const Bytes& b) { return isCommand (b, "CPgI"); }, from);
        return found < 0 ? -1 : (int) fake.received.snapshot()[(size_t) found].bytes[23];
    };

    // 2.7 s lies after the recorded shot's own 0.5 s and before the next shot.
    EXPECT_EQ ((int) set.getChild (0)[IDs::durationTick], fadeTicks (1.0)) << "the shot before ends where the new one starts";
    EXPECT_EQ (programAfterLocate (2.7), 2);

    set.removeChild (2, nullptr);
    settleAll();
    EXPECT_EQ ((int) set.getChild (0)[IDs::durationTick], fadeTicks (2.0)) << "... and reaches the next again once it goes";
    EXPECT_EQ (programAfterLocate (2.7), 1);
}

// A backup machine holds its switcher cuts: the shots due while held are not sent, and
// once released the lane cuts again from its next shot.
TEST_F (SwitcherLinkEventThread, HeldCutsAreNotSentUntilReleased)
{
    FakeAtem fake;
    ASSERT_TRUE (fake.isBound());
    ASSERT_NO_FATAL_FAILURE (connectToFake());
    const size_t from = fake.received.size();

    struct Release
    {
        ~Release() { OutputHold::setHeld (OutputHold::Kind::switcherCuts, false); }
    } release;

    OutputHold::setHeld (OutputHold::Kind::switcherCuts, true);
    playTo (2.7);   // the cut at 1.0 s and the whole fade from 2.0 s
    OutputHold::setHeld (OutputHold::Kind::switcherCuts, false);
    playTo (3.5);

    ASSERT_GE (fake.received.waitFor ([] (const Bytes& b) { return isCommand (b, "CPgI") && b[23] == 3; }, from), 0)
        << "the cut at 3.0 s, after the release";

    std::vector<std::string> commands;
    const auto received = fake.received.snapshot();
    for (size_t i = from; i < received.size(); ++i)
    {
        const auto& b = received[i].bytes;
        if (b.size() == 24 && b[0] == 0x08)
            commands.push_back (std::string (b.begin() + 16, b.begin() + 20) + " " + std::to_string (b[20]) + " "
                                + std::to_string ((b[22] << 8) | b[23]));
    }

    // Only the cut at 3.0 s.
    EXPECT_EQ (commands, (std::vector<std::string> { "CPvI 0 3", "CTPs 0 0", "CPgI 0 3" }));
}
