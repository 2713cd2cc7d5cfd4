#include "CameraEventPassFixture.h"
#include "FakeSwitchers.h"

using namespace fake_switchers;

class SwitcherLinkEventThread : public CameraEventPassTest
{
};

TEST_F (SwitcherLinkEventThread, TheFakeGetsTheShotsCommandsInOrder)
{
    FakeAtem fake;
    ASSERT_TRUE (fake.isBound());
    configuration().node.setProperty (IDs::VideoSwitcherEnabled, true, nullptr);
    auto* client = configuration().getClient();
    ASSERT_NE (client, nullptr);
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return client->isConnected(); }));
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
