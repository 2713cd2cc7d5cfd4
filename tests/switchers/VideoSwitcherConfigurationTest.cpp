/*
 * Checks how switcher settings follow the project tree and how a camera lane turns switcher
 * reports into shots. The settings build a configuration for each configuration node. The
 * configuration makes a client once a known model is set, and keeps the map from sources to
 * switcher inputs. The recording tests call the client's callbacks directly or let a fake switcher
 * trigger them; the resulting calls are posted to the message thread, so the tests run the message
 * loop before they look at the shots. Settings must be published globally before a lane is built,
 * since the lane binds to them.
 */
#include "switchers/ATEMSwitcherWrapper.h"
#include "switchers/CameraTrack.h"
#include "switchers/VideoSwitcherSettings.h"
#include "tempo/BpmTrack.h"
#include "tracks/TrackTestFixture.h"

#include "FakeSwitchers.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace
{
// Sets the properties before the node is appended, so listeners on the parent see a complete
// source. A negative index or a destination of 0 leaves that property out, which lets a test check
// how the configuration fills in an index by itself.
juce::ValueTree addSource (juce::ValueTree sourcesNode, int index = -1, int destination = 0)
{
    juce::ValueTree source (IDs::videoSwitcherSource);
    if (index >= 0)
        source.setProperty (IDs::videoSwitcherSourceIndex, index, nullptr);
    if (destination != 0)
        source.setProperty (IDs::videoSwitcherDestinationIndex, destination, nullptr);
    sourcesNode.appendChild (source, nullptr);
    return source;
}

/** The map as the event thread sees it after its next hand-over. */
SourceToDestinationMap realtimeMapOf (VideoSwitcherConfiguration& configuration)
{
    // The refresh has to come first: without it the realtime map still shows the state before the
    // last edits. The caller gets a copy, so later edits don't change it.
    configuration.sources.refreshRealtimeMap();
    return configuration.sources.realtimeMap;
}
} // namespace

class VideoSwitcherConfigurationTest : public ::testing::Test
{
protected:
    void SetUp() override { globalUndoManager = &undo; }
    void TearDown() override { globalUndoManager = nullptr; }

    juce::UndoManager undo;
    juce::ValueTree projectSettings { IDs::projectSettings };
};

TEST_F (VideoSwitcherConfigurationTest, ANewProjectGetsOneConfigurationWithDefaultsAndNoUndo)
{
    VideoSwitcherSettings settings (projectSettings, &undo);
    ASSERT_EQ (settings.configurations.size(), 1u);
    auto& configuration = *settings.configurations.front();
    auto node = configuration.node;

    EXPECT_EQ (node.getParent(), projectSettings.getChildWithName (IDs::videoSwitcherSettings));
    EXPECT_EQ (node[IDs::ip].toString(), "127.0.0.1");
    EXPECT_EQ ((int) node[IDs::port], 10010);
    EXPECT_EQ ((double) node[IDs::framerate], 50.0);
    EXPECT_TRUE (node.getChildWithName (IDs::videoSwitcherCameraSources).isValid());
    EXPECT_FALSE (undo.canUndo());
    // There is no client until a model has been chosen, so callers have to expect a null pointer
    // here.
    EXPECT_EQ (configuration.getClient(), nullptr);

    // A configuration node added later is built and shown at once; other nodes build nothing.
    settings.node.appendChild (juce::ValueTree ("somethingElse"), nullptr);
    settings.node.appendChild (juce::ValueTree (IDs::videoSwitcherConfiguration), nullptr);
    ASSERT_EQ (settings.configurations.size(), 2u);
    EXPECT_EQ (settings.viewport.getViewedComponent(), settings.configurations.back().get());

    // Models: an unknown or differently cased name changes nothing; a known one makes its client.
    for (auto name : { "atem mini", "ATEM Constellation 8K" })
    {
        // Names are matched exactly, including case, and a refused name leaves the configuration
        // without a client.
        node.setProperty (IDs::videoSwitcherType, name, nullptr);
        EXPECT_EQ (configuration.getClient(), nullptr) << name;
    }
    node.setProperty (IDs::videoSwitcherType, "ATEM Mini", nullptr);
    ASSERT_NE (configuration.getClient(), nullptr);
    EXPECT_EQ (configuration.getClient()->getSwitcherType(), 1);
    EXPECT_FALSE (configuration.portLabel.isVisible());
}

TEST_F (VideoSwitcherConfigurationTest, RefusedAddressesAndFrameRates)
{
    // The node is in the tree before the settings are built, so they take it over instead of
    // making one with defaults. Its rate of 48 is not kept: the selector falls back to 50 and the
    // node follows once the message loop has run.
    auto node = juce::ValueTree (IDs::videoSwitcherConfiguration, { { IDs::framerate, 48.0 } });
    projectSettings.getOrCreateChildWithName (IDs::videoSwitcherSettings, nullptr).appendChild (node, nullptr);
    VideoSwitcherSettings settings (projectSettings, &undo);
    auto& configuration = *settings.configurations.front();

    EXPECT_EQ (configuration.frameRateSelector.getText(), "50 fps");
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return (double) node[IDs::framerate] == 50.0; }));
    EXPECT_TRUE (undo.canUndo()) << "the selector writes what it shows, as an edit";

    struct Case
    {
        // A pointer lets one table cover both labels, and a var holds either the address text or
        // the port number.
        juce::Label* label;
        juce::Identifier key;
        const char* typed;
        juce::var stored;
    };
    // The rows build on each other, as a refused entry brings back the value stored before it.
    // 1023 and 70000 lie outside the accepted ports and "abc" is no number, so 10010 stays through
    // three rows until 2000 replaces it.
    const std::vector<Case> cases {
        { &configuration.ipLabel, IDs::ip, "10.0.0.256", "127.0.0.1" },
        { &configuration.ipLabel, IDs::ip, "10.0.0.7", "10.0.0.7" },
        { &configuration.portLabel, IDs::port, "1023", 10010 },
        { &configuration.portLabel, IDs::port, "70000", 10010 },
        { &configuration.portLabel, IDs::port, "abc", 10010 },
        { &configuration.portLabel, IDs::port, "2000", 2000 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.typed);
        // The synchronous notification runs the label's handlers inside this call, so node and
        // label can be checked right after it without the message loop.
        c.label->setText (c.typed, juce::sendNotificationSync);
        EXPECT_EQ (node[c.key], c.stored);
        EXPECT_EQ (c.label->getText(), c.stored.toString());
    }
}

TEST_F (VideoSwitcherConfigurationTest, SourcesGetIndicesNamesAndAMapThatFollowsEveryEdit)
{
    VideoSwitcherSettings settings (projectSettings, &undo);
    auto& configuration = *settings.configurations.front();
    auto& sources = configuration.sources;
    configuration.node.setProperty (IDs::videoSwitcherType, "ATEM Mini", nullptr);

    SourceToDestinationMap allNone;
    // -1 marks a source index that leads to no input. 0 can't serve for this, as it is a real
    // input.
    allNone.fill (-1);
    EXPECT_EQ (realtimeMapOf (configuration), allNone) << "a new configuration publishes an empty map";

    ASSERT_TRUE (sources.addSource());
    auto first = sources.node.getChild (0);
    EXPECT_EQ ((int) first[IDs::videoSwitcherSourceIndex], 0);
    EXPECT_EQ (first[IDs::name].toString(), "CAM 1");
    EXPECT_EQ (first[IDs::guid].toString().length(), 32);
    EXPECT_TRUE (first.hasProperty (IDs::color));

    sources.addSource();
    sources.addSource();
    // This leaves the indices 0 and 2. The next source takes the free 1 but stands at position 2,
    // so its index and the number in its name differ.
    sources.node.removeChild (1, &undo);
    sources.addSource();
    auto added = sources.node.getChild (2);
    EXPECT_EQ ((int) added[IDs::videoSwitcherSourceIndex], 1) << "the smallest free index";
    EXPECT_EQ (added[IDs::name].toString(), "CAM 3") << "named by its position";
    EXPECT_EQ (configuration.getSourceName (1), "CAM 3");
    EXPECT_EQ (configuration.getSourceName (77), "NONE");
    added.setProperty (IDs::DefaultShot, "Wide", nullptr);
    EXPECT_EQ (getCameraSourceDefaultShot (&configuration, 1), "Wide");
    EXPECT_EQ (getCameraSourceDefaultShot (&configuration, 77), "");
    EXPECT_EQ (getCameraSourceDefaultShot (nullptr, 1), "");

    // Destinations: "Black" is input 0; two sources on one input: the higher index answers.
    first.setProperty (IDs::videoSwitcherDestinationIndex, 1, nullptr);
    // The stored destination is the input number plus one, so 1 stands for input 0 here.
    added.setProperty (IDs::videoSwitcherDestinationIndex, 1, nullptr);
    auto map = realtimeMapOf (configuration);
    EXPECT_EQ (map[0], 0);
    EXPECT_EQ (map[1], 0);
    // The reverse map has room for one source per input. Sources 0 and 1 both lead to input 0, and
    // 1 wins.
    EXPECT_EQ (sources.destinationToSource.at (0), 1);

    // Blocking leaves the map at once and comes back; no undo either way.
    undo.clearUndoHistory();
    auto& row = *sources.sourceRows.at (0);
    // The click is delivered later through the message loop, so the property has to be awaited
    // before the map is read.
    row.blockToggle.triggerClick();
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return (bool) first[IDs::cameraBlocked]; }));
    EXPECT_EQ (realtimeMapOf (configuration)[0], -1);
    row.blockToggle.triggerClick();
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return ! (bool) first[IDs::cameraBlocked]; }));
    EXPECT_EQ (realtimeMapOf (configuration)[0], 0);
    EXPECT_FALSE (undo.canUndo());

    // The destination box lists the model's cameras, then the other inputs.
    EXPECT_EQ (row.destinationBox.getItemText (0), "No switcher destination");
    EXPECT_EQ (row.destinationBox.getText(), "Black");

    // An index beyond 255 gets a row under its low 8 bits but never enters the map.
    addSource (sources.node, 300, 5);
    EXPECT_EQ (sources.sourceRows.count (44), 1u);
    map = realtimeMapOf (configuration);
    EXPECT_TRUE (std::count (map.begin(), map.end(), 4) == 0);
}

TEST_F (VideoSwitcherConfigurationTest, WithAll256IndicesTakenNothingLoopsAndNothingIsAdded)
{
    VideoSwitcherSettings settings (projectSettings, &undo);
    auto& sources = settings.configurations.front()->sources;
    // Takes every index from 0 to 255, so the search for a free one has to end without a result.
    for (int i = 0; i < 256; ++i)
        addSource (sources.node, i);

    EXPECT_FALSE (sources.addButton.isEnabled());
    EXPECT_FALSE (sources.addSource());
    // The node itself stays in the tree, but it gets no index and the number of rows does not
    // grow.
    const auto extra = addSource (sources.node); // needs an index: none is free
    EXPECT_FALSE (extra.hasProperty (IDs::videoSwitcherSourceIndex));
    EXPECT_EQ (sources.sourceRows.size(), 256u);

    // The sources were appended in index order, so child 10 holds index 10. One free index is
    // enough to enable the button again.
    sources.node.removeChild (10, nullptr);
    EXPECT_TRUE (sources.addButton.isEnabled());
}

//==============================================================================
/** A camera lane bound to the first configuration, for the recording cases. */
class CameraRecordingTest : public TrackTest
{
protected:
    // Prepares everything a lane reads when it is built: a tempo of 120 bpm from tick 0, the
    // published settings and a model, which gives the configuration its client. The lane itself is
    // left to buildLane, as the tests need different inputs.
    void SetUp() override
    {
        TrackTest::SetUp();
        juce::ValueTree tempoNode (IDs::tempoTrackNode);
        timelineNode.getChildWithName (IDs::specialTracksNode).appendChild (tempoNode, nullptr);
        contentSetOf (tempoNode, 0).appendChild (juce::ValueTree (IDs::bpmPoint, { { IDs::bpm, 120.0 }, { IDs::startTicks, 0.0 } }), nullptr);

        settings = std::make_unique<VideoSwitcherSettings> (projectSettings, &undo);
        globalVideoSwitcherSettings = settings.get();
        configuration().node.setProperty (IDs::videoSwitcherType, "ATEM 2 M/E Production", nullptr);
        // Sources 1 to 3 lead to inputs 3001 to 3003. Source 1, for example, stores 3002, which is
        // input 3001 plus one.
        for (int index = 1; index <= 3; ++index)
            addSource (configuration().sources.node, index, 3000 + index + 1);

        // The trigger modes are shared by the whole process, so they are saved here and put back
        // in TearDown. Recording needs both the enabled mode and the transport state set below.
        savedModes = inputTriggerModes;
        inputTriggerModes.offlineEnabled = true;
        transportState = 1;
    }

    void TearDown() override
    {
        // The base class is torn down while the settings still exist, because a lane keeps a
        // pointer to its configuration. The global pointer is cleared before the object behind it
        // is destroyed.
        inputTriggerModes = savedModes;
        TrackTest::TearDown();
        globalVideoSwitcherSettings = nullptr;
        settings.reset();
    }

    VideoSwitcherConfiguration& configuration() { return *settings->configurations.front(); }

    // Builds a lane that listens to one switcher output: 1 is the program of bus 0, and 100 plus
    // an index is an aux output. The code is set before the timeline is built, so the lane starts
    // out with it. Call this after SetUp has published the settings.
    CameraTrack& buildLane (int inputCode)
    {
        trackNode = addTrackNode (IDs::cameraTrackNode, "Cams");
        trackNode.setProperty (IDs::VideoSwitcherInputMe, inputCode, nullptr);
        buildTimeline();
        auto* camera = dynamic_cast<CameraTrack*> (lane (trackNode).get());
        EXPECT_NE (camera, nullptr);
        return *camera;
    }

    // Moves the play position only. A report is placed at the position found when its posted call
    // runs, so the message loop must run before the position moves on.
    void playAt (double seconds) { timeline->positionSeconds = seconds; }
    int tickAt (double seconds) { return timeline->bpmTrack->secondsToTicks (0, seconds); }

    /** Shots of set 0 as {source index, start, fade-in, duration, name}. */
    std::vector<std::tuple<int, int, int, int, juce::String>> shots()
    {
        // Properties a shot doesn't have read as 0 or as an empty string, so a plain cut and an
        // unnamed shot compare equal to such values.
        std::vector<std::tuple<int, int, int, int, juce::String>> out;
        for (const auto& shot : contentSetOf (trackNode, 0))
            out.emplace_back ((int) shot[IDs::videoSwitcherSourceIndex], (int) shot[IDs::startTicks], (int) shot[IDs::fadeIn],
                              (int) shot[IDs::durationTick], shot[IDs::name].toString());
        return out;
    }

    juce::ValueTree projectSettings { IDs::projectSettings };
    std::unique_ptr<VideoSwitcherSettings> settings;
    juce::ValueTree trackNode;
    InputTriggerModes savedModes;
};

TEST_F (CameraRecordingTest, ProgramReportsOnTheInputBusBecomeShots)
{
    auto& camera = buildLane (1);
    auto* client = configuration().getClient();
    ASSERT_NE (client, nullptr);

    playAt (5.0);
    client->onProgram (0, 3002); // as the client thread reports it
    client->onProgram (1, 3003); // another bus
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return shots().size() == 1; }));
    // Input 3002 is already the current source, so no second shot may start. The pump gives a
    // wrong one time to appear.
    client->onProgram (0, 3002); // the same source again
    testing_support::pump (30);
    EXPECT_EQ (shots(), (std::vector<std::tuple<int, int, int, int, juce::String>> { { 2, tickAt (5.0), 0, 480, {} } }));

    // A transition reported 0.2 .. 0.95 before the cut gives the shot its fade.
    playAt (6.0);
    for (float p : { 0.2f, 0.5f })
        client->onTransitionPosition (0, p);
    testing_support::pump (30); // the posted calls read the play position when they run
    playAt (6.5);
    client->onTransitionPosition (0, 0.95f);
    client->onProgram (0, 3003);
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return shots().size() == 2; }));
    // The shot starts at 6.0 s, where the transition was first seen, and not at the cut at 6.5 s.
    // Its fade-in covers the time between the two, and its duration is that fade plus the usual
    // 480 ticks.
    const int t0 = tickAt (6.0), t = tickAt (6.5);
    EXPECT_EQ (shots()[1], std::make_tuple (3, t0, t - t0, t - t0 + 480, juce::String()));

    // A transition that came to rest before the next cut, all reported at once: a plain cut.
    playAt (7.0);
    // The final 0 puts the transition back at rest, so the positions before it must not give the
    // next cut a fade. No message loop runs in between, so this has to hold even when all reports
    // are handled together.
    for (float p : { 0.3f, 0.95f, 0.0f })
        client->onTransitionPosition (0, p);
    client->onProgram (0, 3001);
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return shots().size() == 3; }));
    EXPECT_EQ (shots()[2], std::make_tuple (1, tickAt (7.0), 0, 480, juce::String()));

    // Disarmed: nothing is recorded.
    inputTriggerModes.offlineEnabled = false;
    client->onTransitionPosition (0, 0.0f);
    // The last shot came from input 3001, so this change of source would make a fourth shot if
    // recording were still armed.
    client->onProgram (0, 3002);
    testing_support::pump (30);
    EXPECT_EQ (shots().size(), 3u);
    juce::ignoreUnused (camera);
}

TEST_F (CameraRecordingTest, AuxReportsRecordNamedShotsOnAnAuxInput)
{
    buildLane (102);
    auto* client = configuration().getClient();
    playAt (2.0);
    // The program and aux 2 both show source 1, while the lane's own aux shows source 2. A shot
    // from the wrong output would therefore stand out by its source.
    client->onProgram (1, 3001);
    client->onAux (1, 3001); // aux 2
    client->onAux (2, 3002); // aux 3: the lane's input (102 = 100 + index 2)
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return shots().size() == 1; }));
    // Waiting for one shot doesn't rule out a second, so any further posted calls get time to run
    // before the list is compared.
    testing_support::pump (30);
    EXPECT_EQ (shots(), (std::vector<std::tuple<int, int, int, int, juce::String>> { { 2, tickAt (2.0), 0, 480, "Untitled" } }));
}

TEST_F (CameraRecordingTest, RemovingTimeVisitsEveryShot)
{
    buildLane (0);
    auto set = contentSetOf (trackNode, 0);
    // {start, duration} -> expected {start, duration} or removed, for removing 1000..2000.
    const std::vector<std::tuple<int, int, int, int>> cases {
        { 100, 200, 100, 200 },     // ends before: stays
        { 500, 1000, 500, 500 },    // ends inside: trimmed to the start of the cut
        { 800, 1600, 800, 600 },    // spans the cut: shrinks
        { 1200, 300, -1, -1 },      // inside: removed
        { 1500, 1000, 1000, 500 },  // starts inside, ends after
        { 2000, 100, 1000, 100 },   // starts at the end: shifts
        { 3000, 100, 2000, 100 },   // after: shifts
    };
    for (auto [start, duration, a, b] : cases)
        set.appendChild (juce::ValueTree (IDs::cameraNode, { { IDs::guid, juce::Uuid().toString() }, { IDs::startTicks, start },
                                                             { IDs::durationTick, duration } }),
                         nullptr);
    // With this duration type the shots keep their own durations, which the overlapping cases rely
    // on. On a spanning lane a shot's duration follows from the start of the next one.
    trackNode.setProperty (IDs::contentDurationType, 1, nullptr);
    testing_support::pump (30);

    auto& camera = *dynamic_cast<CameraTrack*> (lane (trackNode).get());
    // The shot from 800 to 2400 keeps 200 ticks before the cut and 400 after it, so 600. The one
    // from 1500 to 2500 keeps its last 500 and moves to 1000. The shot removed at 1200 is directly
    // followed by one that must change, so a loop that skips a child after a removal would fail
    // here.
    camera.removeTime (0, 1000, 2000);
    testing_support::pump (30);

    std::vector<std::pair<int, int>> expected, got;
    for (auto [start, duration, a, b] : cases)
        if (a >= 0)
            expected.emplace_back (a, b);
    for (const auto& shot : set)
        got.emplace_back ((int) shot[IDs::startTicks], (int) shot[IDs::durationTick]);
    // Only the resulting times matter, not the order of the nodes, so both lists are sorted before
    // they are compared.
    std::sort (got.begin(), got.end());
    std::sort (expected.begin(), expected.end());
    EXPECT_EQ (got, expected);
}

//==============================================================================
TEST (SwitcherLinkConfiguration, AnEnabledSwitcherConnectsOnceItsModelIsChosen)
{
    fake_switchers::FakeAtem fake;
    ASSERT_TRUE (fake.isBound());
    juce::UndoManager undo;
    // This test has no fixture, so it sets and clears the global undo manager itself. The inner
    // block destroys the settings before the pointer is cleared.
    globalUndoManager = &undo;
    juce::ValueTree projectSettings (IDs::projectSettings);
    auto node = juce::ValueTree (IDs::videoSwitcherConfiguration, { { IDs::VideoSwitcherEnabled, true } });
    projectSettings.getOrCreateChildWithName (IDs::videoSwitcherSettings, nullptr).appendChild (node, nullptr);

    {
        VideoSwitcherSettings settings (projectSettings, &undo);
        auto& configuration = *settings.configurations.front();
        const auto toggleColour = [&] { return configuration.enableToggle.findColour (juce::TextButton::buttonOnColourId).getARGB(); };
        // Enabled without a model there is no client to connect, so the toggle shows the colour of
        // a link that is down.
        EXPECT_EQ (toggleColour(), 0xffc86428u);

        // The toggle was on before the model was chosen: the new client connects.
        node.setProperty (IDs::videoSwitcherType, "ATEM Mini", nullptr);
        ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return toggleColour() == 0xff289b28u; }));
        EXPECT_TRUE (configuration.getClient()->isConnected());

        node.setProperty (IDs::VideoSwitcherEnabled, false, nullptr);
        ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return toggleColour() == 0xffc86428u; }));
        // Switching off ends the connection but keeps the client, as the model is still set.
        EXPECT_FALSE (configuration.getClient()->isConnected());
    }
    globalUndoManager = nullptr;
}

TEST_F (CameraRecordingTest, TheLaneFollowsItsConfigurationAndLeavesItWhenItsNodeGoes)
{
    auto& camera = buildLane (1);
    ASSERT_EQ (camera.getBoundConfiguration(), &configuration());
    EXPECT_EQ (camera.getVideoSwitcherSettingsNode(), configuration().node);

    // Reports the link as up by hand, without a real connection, so that the cleared state at the
    // end can only come from losing the configuration.
    camera.switcherConnectionChanged (true);
    EXPECT_TRUE (camera.isSwitcherConnected());

    // Source edits only repaint; they change nothing of the lane.
    configuration().sources.node.getChild (0).setProperty (IDs::color, "ff00ff00", nullptr);
    configuration().sources.addSource();
    EXPECT_EQ (camera.getBoundConfiguration(), &configuration());

    // The lane must let go during this call, as the checks follow without the message loop.
    // Otherwise it would keep a pointer to a configuration whose node has left the tree.
    settings->node.removeChild (configuration().node, nullptr);
    EXPECT_EQ (camera.getBoundConfiguration(), nullptr);
    EXPECT_FALSE (camera.isSwitcherConnected());
    EXPECT_FALSE (camera.getVideoSwitcherSettingsNode().isValid());
}

//==============================================================================
/** The recording lane on a live link to a fake switcher. */
class SwitcherLinkRecording : public CameraRecordingTest
{
protected:
    /** Counts the client's program reports as its thread makes them, before the
        configuration gets them; set while the client's thread is stopped. */
    void countProgramReports (GenericVideoSwitcher& client)
    {
        // The configuration's own handler is copied first, because the next assignment replaces it
        // and the wrapper still has to call it.
        auto toConfiguration = client.onProgram;
        client.onProgram = [this, toConfiguration] (int bus, int source) {
            // Forwards before it counts. Once the count reaches a number, the configuration has
            // already handled that many reports and posted whatever follows from them.
            toConfiguration (bus, source);
            {
                std::lock_guard l (reportsMutex);
                ++programReports;
            }
            reportsChanged.notify_all();
        };
    }

    // Blocks the calling thread without running the message loop and gives up after five seconds
    // with false. The condition is checked under the lock before waiting, so reports that came
    // earlier are counted too.
    bool waitForProgramReports (int count)
    {
        std::unique_lock l (reportsMutex);
        return reportsChanged.wait_for (l, std::chrono::seconds (5), [&] { return programReports >= count; });
    }

    /** Runs what the message thread has been posted so far. */
    static void runPostedCalls()
    {
        // The flag is shared with the posted call, which may still run after this function has
        // given up waiting. Posted calls run in order, so once it is set, those posted earlier
        // have run too.
        auto done = std::make_shared<std::atomic<bool>> (false);
        juce::MessageManager::callAsync ([done] { *done = true; });
        ASSERT_TRUE (testing_support::runMessageLoopUntil ([done] { return done->load(); }));
    }

    std::mutex reportsMutex;
    std::condition_variable reportsChanged;
    int programReports = 0;
};

TEST_F (SwitcherLinkRecording, ABurstOfReportsReachesTheLaneAsItsLatestSource)
{
    // Two inputs taking turns, then a third: every one a change of source. The ATEM
    // reports inputs 3001..3003 (sources 1..3), the Sony, whose numbers have 9 bits,
    // 10..12 (sources 4..6).
    constexpr int burst = 150;
    int firstInput = 0;
    // Even positions give the first input and odd ones the second, while the last, 149, gives the
    // third. For the ATEM that is 3001, 3002, 3001 and so on up to 3003, so no report repeats the
    // one before it and the final source appears only once.
    const auto burstSource = [&] (int i) { return firstInput + (i == burst - 1 ? 2 : i % 2); };
    // Source 4 stores 11, which stands for input 10; sources 5 and 6 follow with inputs 11 and 12.
    for (int index = 4; index <= 6; ++index)
        addSource (configuration().sources.node, index, 6 + index + 1);
    auto& camera = buildLane (1);
    playAt (4.0);

    struct Case
    {
        const char* model;
        int firstInput, lastSourceIndex;
        std::function<void()> connectAndSendBurst;
    };

    fake_switchers::FakeAtem atem;
    ASSERT_TRUE (atem.isBound());
    fake_switchers::FakeSony sony;
    ASSERT_TRUE (sony.bound);
    // The client connects to the port stored in the node, so the fake's port must be there before
    // the switcher is enabled.
    configuration().node.setProperty (IDs::port, sony.port(), nullptr);

    const std::vector<Case> cases {
        { "ATEM 2 M/E Production", 3001, 3, [&] {
             ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return configuration().getClient()->isConnected(); }));
             // The first report supplies the header. Of the others only the part between the 12
             // header bytes and the last two bytes is appended, and two zero bytes close the whole
             // datagram.
             auto datagram = atem.report (3, "PrgI", 0, burstSource (0)); // all in one datagram
             datagram.resize (datagram.size() - 2);
             for (int i = 1; i < burst; ++i)
             {
                 const auto next = atem.report (3, "PrgI", 0, burstSource (i));
                 datagram.insert (datagram.end(), next.begin() + 12, next.end() - 2);
             }
             datagram.push_back (0);
             datagram.push_back (0);
             // The header has to carry the new total length: the upper bits share the first byte
             // with the 0x08 flag, the lower eight fill the second. A size of 1500, or 0x5DC,
             // would give 0x0D and 0xDC.
             datagram[0] = (std::uint8_t) (0x08 | (datagram.size() >> 8));
             datagram[1] = (std::uint8_t) datagram.size();
             ASSERT_LE (datagram.size(), 1500u);
             atem.send (datagram);
         } },
        { "Sony XVS-G1", 10, 6, [&] {
             // The fake can only send once the client has connected to it, so the order of these
             // steps matters.
             ASSERT_TRUE (sony.waitForConnections (1));
             sony.send ({ 0x84 });
             ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return configuration().getClient()->isConnected(); }));
             // Each report is five bytes, with the input split into a high and a low byte at the
             // end; input 10 becomes 0x00, 0x0A.
             fake_switchers::Bytes reports; // all in one write
             for (int i = 0; i < burst; ++i)
                 reports.insert (reports.end(), { 0x04, 0x00, 0xC0, (std::uint8_t) (burstSource (i) >> 8), (std::uint8_t) burstSource (i) });
             sony.send (reports);
         } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.model);
        configuration().node.setProperty (IDs::videoSwitcherType, c.model, nullptr);
        auto* client = configuration().getClient();
        ASSERT_NE (client, nullptr);
        // The switcher is still disabled here, so no client thread is running. The counter can be
        // reset without the lock, and the callback can be replaced before reports arrive.
        programReports = 0;
        firstInput = c.firstInput;
        countProgramReports (*client);
        contentSetOf (trackNode, 0).removeAllChildren (nullptr);
        // Forgets the source of the previous case, so the lane starts without a current one, just
        // as its shots were removed above.
        camera.lastCutSource = -1;
        configuration().node.setProperty (IDs::VideoSwitcherEnabled, true, nullptr);

        c.connectAndSendBurst();
        // Two waits are needed: first the client's thread must have made all 150 reports, then the
        // message thread must run what they posted. Checking after the first alone could find no
        // shot yet.
        ASSERT_TRUE (waitForProgramReports (burst));
        runPostedCalls();
        // The whole burst leaves a single shot with the last source, 3 for the ATEM and 6 for the
        // Sony, at the unmoved play position.
        EXPECT_EQ (shots(), (std::vector<std::tuple<int, int, int, int, juce::String>> { { c.lastSourceIndex, tickAt (4.0), 0, 480, {} } }));

        // Stops the client before the next model replaces it, so the next one also starts disabled
        // and can be wrapped in time.
        configuration().node.setProperty (IDs::VideoSwitcherEnabled, false, nullptr);
    }
}
