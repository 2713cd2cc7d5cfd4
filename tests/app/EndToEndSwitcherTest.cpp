// The real program cutting a fake ATEM switcher on 127.0.0.1 while it plays on a
// JACK server of its own: camera lanes on M/E 1 and Aux 2, a camera blocked over
// OSC, and a cut reported by the switcher recorded as a shot while armed.

#include "EndToEndSupport.h"
#include "app/MainWindow.h"
#include "model/Identifiers.h"
#include "model/ProjectFile.h"
#include "support/TestSupport.h"
#include "support/UdpPorts.h"
#include "switchers/FakeSwitchers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <tuple>
#include <vector>

using namespace e2e;
using namespace fake_switchers;

namespace
{
bool runOscSend (const juce::StringArray& arguments)
{
    juce::ChildProcess process;
    juce::StringArray command { "oscsend" };
    command.addArray (arguments);
    return process.start (command, 0) && process.waitForProcessToFinish (10000) && process.getExitCode() == 0;
}

/** A camera lane cutting `code` (M/E n: n, Aux n: 99 + n) with shots of
    { start s, source index, fade s }, half a second long, at 960 ticks a second. */
juce::ValueTree cameraLane (const juce::String& name, int code, int inputCode,
                            std::initializer_list<std::tuple<double, int, double>> shots)
{
    juce::ValueTree lane (IDs::cameraTrackNode, { { IDs::name, name }, { IDs::VideoSwitcherMe, code },
                                                  { IDs::VideoSwitcherInputMe, inputCode }, { IDs::contentDurationType, 1 } });
    juce::ValueTree sets (IDs::contentSets);
    juce::ValueTree set (IDs::contentSet, { { IDs::setIndex, 0 } });

    for (auto [start, source, fade] : shots)
        set.appendChild (juce::ValueTree (IDs::cameraNode, { { IDs::startTicks, (int) std::lround (start * 960.0) },
                                                             { IDs::durationTick, 480 },
                                                             { IDs::videoSwitcherSourceIndex, source },
                                                             { IDs::fadeIn, (int) std::lround (fade * 960.0) } }),
                         nullptr);

    sets.appendChild (set, nullptr);
    lane.appendChild (sets, nullptr);
    return lane;
}

/** "NAME a b value" for each command the fake received, in order; the fader's
    moves between the ends of a fade are counted apart, and a position sent again
    at once (a pass a hair before a fade's end) is kept once. */
std::vector<std::string> commandsOf (const std::vector<Arrival>& arrivals, int& rampSteps)
{
    std::vector<std::string> commands;
    rampSteps = 0;

    for (const auto& a : arrivals)
    {
        const auto& b = a.bytes;
        if (b.size() != 24 || b[0] != 0x08)
            continue;

        const std::string name (b.begin() + 16, b.begin() + 20);
        const int value = (b[22] << 8) | b[23];

        if (name == "CTPs" && value > 0 && value < 10000)
        {
            ++rampSteps;
            continue;
        }

        auto text = name + " " + std::to_string (b[20]) + " " + std::to_string (b[21]) + " " + std::to_string (value);
        if (name == "CTPs" && ! commands.empty() && commands.back() == text)
            continue;
        commands.push_back (text);
    }

    return commands;
}
} // namespace

class SwitcherLinkEndToEndOnJack : public EndToEndOnJack
{
};

TEST_F (SwitcherLinkEndToEndOnJack, ShotsCutTheSwitcherABlockedCameraDoesNotAndAReportedCutIsRecorded)
{
    if (! juce::File ("/usr/bin/oscsend").existsAsFile())
        FAIL() << "oscsend is not installed (liblo-tools, scripts/install-deps.sh)";

    FakeAtem fake;
    ASSERT_TRUE (fake.isBound()) << "UDP port 9910 is taken";
    fake.acknowledgePackets = true;

    const auto file = savedNewProject ("Cameras", environment());
    ASSERT_TRUE (file.existsAsFile());

    // The fixture: an enabled "ATEM Mini Extreme" at 127.0.0.1 with CAM 1..4 on
    // inputs 4, 2, 3 and 1; recording armed while playing; OSC input on a free port.
    auto project = MainWindow::readProjectFile (file);
    ASSERT_TRUE (project.isValid());
    auto settings = project.getOrCreateChildWithName (IDs::projectSettings, nullptr);
    auto switchers = settings.getOrCreateChildWithName (IDs::videoSwitcherSettings, nullptr);
    switchers.removeAllChildren (nullptr);
    juce::ValueTree configuration (IDs::videoSwitcherConfiguration, { { IDs::videoSwitcherType, "ATEM Mini Extreme" },
                                                                      { IDs::ip, "127.0.0.1" },
                                                                      { IDs::VideoSwitcherEnabled, true } });
    juce::ValueTree sources (IDs::videoSwitcherCameraSources);
    const int inputs[] = { 4, 2, 3, 1 };
    for (int n = 1; n <= 4; ++n)
        sources.appendChild (juce::ValueTree (IDs::videoSwitcherSource, { { IDs::videoSwitcherSourceIndex, n },
                                                                          { IDs::name, "CAM " + juce::String (n) },
                                                                          { IDs::color, "FF336699" },
                                                                          { IDs::videoSwitcherDestinationIndex, inputs[n - 1] + 1 } }),
                             nullptr);
    configuration.appendChild (sources, nullptr);
    switchers.appendChild (configuration, nullptr);
    settings.getOrCreateChildWithName (IDs::InputTriggerPreferences, nullptr)
        .setProperty (IDs::onlineInputTriggerEnabled, true, nullptr);

    const int oscPort = testing_support::reserveUdpPort();
    project.getOrCreateChildWithName (IDs::settingsNode, nullptr).getOrCreateChildWithName (IDs::oscSettings, nullptr)
        .setProperty (IDs::oscIp, "127.0.0.1", nullptr)
        .setProperty (IDs::oscPort, oscPort, nullptr)
        .setProperty (IDs::oscPrefix, "", nullptr)
        .setProperty (IDs::oscEnabled, 1, nullptr);

    auto lanes = project.getChildWithName (IDs::timelineNode).getOrCreateChildWithName (IDs::regularTracksNode, nullptr);
    lanes.appendChild (cameraLane ("Program", 1, 1, { { 0.5, 1, 0.0 }, { 1.0, 2, 0.25 }, { 1.5, 3, 0.0 }, { 2.0, 1, 0.0 } }),
                       nullptr);
    lanes.appendChild (cameraLane ("Aux", 101, 0, { { 0.75, 2, 0.0 }, { 1.75, 3, 0.0 }, { 2.25, 1, 0.0 } }), nullptr);
    ASSERT_TRUE (ProjectFile::write (project, file).wasOk());

    AppProcess app (home, {}, file.getFullPathName(), environment());
    ASSERT_TRUE (app.waitForProject());

    // The handshake: a hello, and the link announced.
    ASSERT_TRUE (fake.received.waitUntil ([] (const std::vector<Arrival>& all) {
        return std::any_of (all.begin(), all.end(), [] (const Arrival& a) { return a.bytes.size() == 12 && a.bytes[0] == 0x80; });
    }, 20000)) << "the program acknowledges the link's announcement";
    EXPECT_EQ (fake.hellosAnswered.load(), 1);

    // CAM 3 blocked from outside: the source row says so once the message is handled.
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return app.send ("osc").startsWith ("ok " + juce::String (oscPort) + "|"); }, 10000));
    ASSERT_TRUE (runOscSend ({ "127.0.0.1", juce::String (oscPort), "/videoswitcher/block", "i", "3" }));
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] {
        return (bool) app.dump().getChildWithName (IDs::projectSettings).getChildWithName (IDs::videoSwitcherSettings)
                          .getChild (0).getChildWithName (IDs::videoSwitcherCameraSources).getChild (2)[IDs::cameraBlocked];
    }, 10000));

    ASSERT_EQ (app.send ("locate 0"), "ok");
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return readPosition (app).frames == 0; }, 5000));
    ASSERT_EQ (app.send ("play"), "ok");

    const auto isLastAux = [] (const Bytes& b) { return isCommand (b, "CAuS") && b[21] == 1 && b[23] == 4; };
    ASSERT_GE (fake.received.waitFor (isLastAux, 0, 20000), 0) << "the last shot's cut";

    // Armed and playing: the switcher's own cut of M/E 1 to input 1 (CAM 4) becomes a shot.
    const auto beforeReport = fake.received.size();
    fake.send (fake.report (3, "PrgI", 0, 1));
    const auto recordedShot = [] (const juce::ValueTree& tree) {
        const auto lane = tree.getChildWithName (IDs::timelineNode).getChildWithName (IDs::regularTracksNode)
                              .getChildWithName (IDs::cameraTrackNode);
        for (const auto& shot : lane.getChildWithName (IDs::contentSets).getChild (0))
            if ((int) shot[IDs::videoSwitcherSourceIndex] == 4)
                return shot;
        return juce::ValueTree();
    };
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return recordedShot (app.dump()).isValid(); }, 10000));
    const auto recordedBy = readPosition (app).seconds;
    ASSERT_EQ (app.send ("stop\nsave"), "ok\nok");
    ASSERT_TRUE (app.quit());

    const auto saved = recordedShot (MainWindow::readProjectFile (file));
    ASSERT_TRUE (saved.isValid()) << "the recorded shot is in the saved project";
    // At the play-head as the message thread last read it (30 times a second): about
    // when the last cut went out, and before the shot was seen.
    const int start = saved[IDs::startTicks];
    EXPECT_GE (start, 2160 - 96) << saved.toXmlString();
    EXPECT_LE (start, recordedBy * 960.0) << saved.toXmlString();

    // Every shot's packets in order, with the mapped inputs; CAM 3 is never cut to.
    const auto arrivals = fake.received.snapshot();
    ASSERT_FALSE (arrivals.empty());
    EXPECT_EQ (arrivals.front().bytes.size(), 20u);
    EXPECT_EQ (arrivals.front().bytes[0], 0x10) << "the hello comes first";

    int expectedNumber = 1;
    for (const auto& a : arrivals)
    {
        if (a.bytes.size() == 24 && a.bytes[0] == 0x08)
        {
            EXPECT_EQ (packetNumber (a.bytes), expectedNumber) << "commands are numbered from 1 without gaps";
            ++expectedNumber;
        }
    }

    int rampSteps = 0;
    const std::vector<std::string> expected {
        "CPvI 0 0 4", "CTPs 0 0 0", "CPgI 0 0 4", "CPvI 0 0 2", // 0.5 s: cut to CAM 1, CAM 2 next
        "CAuS 1 1 2",                                           // 0.75 s: Aux 2 to CAM 2
        "CPgI 0 0 4", "CPvI 0 0 2", "CTPs 0 0 0",               // 1.0 s: the fade to CAM 2 begins
        "CTPs 0 0 10000", "CPgI 0 0 2",                         // 1.25 s: ... ends; CAM 3 next is blocked
        "CTPs 0 0 0", "CPvI 0 0 4",                             // 1.5 s: CAM 3 blocked, no cut; CAM 1 next
                                                                // 1.75 s: Aux 2 to CAM 3 blocked
        "CPvI 0 0 4", "CTPs 0 0 0", "CPgI 0 0 4",               // 2.0 s: cut to CAM 1
        "CAuS 1 1 4",                                           // 2.25 s: Aux 2 to CAM 1
    };
    // (The recorded shot may be cut to once more: its start is read from the end of
    // the block played, which can lie ahead of the event thread's window.)
    EXPECT_EQ (commandsOf ({ arrivals.begin(), arrivals.begin() + (std::ptrdiff_t) beforeReport }, rampSteps), expected);
    // A fader step each event-thread pass: a pass a millisecond while the audio's
    // hand-overs keep up, else one a block (beside 16 busy processes on 8 cores the
    // server's cycles ran late: 23 steps, one per 512-frame block). What a fade needs
    // is a step every video frame: 12 or more in its 0.25 s at 50 frames a second.
    EXPECT_GE (rampSteps, 12) << "the fade runs as a fader move";
}
