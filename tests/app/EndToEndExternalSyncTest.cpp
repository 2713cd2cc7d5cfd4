// The real program follows outside timecode, each instance on a JACK server of its
// own, read through its test control channel: Art-Net from python3 (locked after
// the pre-roll, played in the set whose timecode it names, followed, then stopped
// after the post-roll or rolled on), the Art-Net a second instance's timecode lane
// sends, LTC that a JACK client on libltc plays into the program's input port, and
// a fake TCNet master whose layer is titled like a set.

#include "ArtNetStreamSender.h"
#include "EndToEndSupport.h"
#include "LtcSignal.h"

#include "support/FakeTcNetMaster.h"

#include <jack/jack.h>
#include <ltc.h>

#include <atomic>
#include <vector>

namespace
{
using e2e::AppProcess;

// Generous: CI runs this on two loaded cores.
constexpr int timeoutMs = 20000;

/** What the "osc" answer tells of the transport. */
struct Show
{
    int state = -1; // 0 playing, 1 stopped
    double position = -1.0;
    int playedSet = -1;
};

Show readShow (AppProcess& app)
{
    const auto fields = juce::StringArray::fromTokens (app.send ("osc").fromFirstOccurrenceOf ("ok ", false, false), "|", {});
    if (fields.size() != 5)
        return {};
    return { fields[1].getIntValue(), fields[2].getDoubleValue(), fields[3].getIntValue() };
}

bool waitFor (const std::function<bool()>& condition)
{
    return testing_support::runMessageLoopUntil (condition, timeoutMs);
}

/** A project of sets named as given, each set's timecode starting at its seconds. */
juce::ValueTree projectWithSets (const juce::String& name, const std::vector<std::pair<juce::String, int>>& sets)
{
    juce::ValueTree root (IDs::masterNode, { { IDs::projectName, name }, { IDs::quelvoVersion, "1.5.1" },
                                             { IDs::quelvoMinVersion, "1.5.0" } });
    root.appendChild (juce::ValueTree (IDs::projectSettings), nullptr);
    juce::ValueTree masterSets (IDs::masterSets, { { IDs::selectedSetIndex, 0 } });

    for (int i = 0; i < (int) sets.size(); ++i)
        masterSets.appendChild (juce::ValueTree (IDs::masterSet, { { IDs::setIndex, i }, { IDs::name, sets[(size_t) i].first },
                                                                   { IDs::timecodeStart, sets[(size_t) i].second } }),
                                nullptr);

    juce::ValueTree timeline (IDs::timelineNode);
    timeline.appendChild (masterSets, nullptr);
    root.appendChild (timeline, nullptr);
    return root;
}

/** Adds a timecode lane that sends its set's timecode at 25 fps as Art-Net to 127.0.0.1. */
void addArtNetLane (juce::ValueTree& project)
{
    project.getChildWithName (IDs::timelineNode)
        .getOrCreateChildWithName (IDs::regularTracksNode, nullptr)
        .appendChild (juce::ValueTree (IDs::timecodeTrackNode, { { IDs::name, "Timecode" }, { IDs::fpsType, "2" },
                                                                 { IDs::artnetEnabled, true }, { IDs::ip, "127.0.0.1" },
                                                                 { IDs::timecodeFromSetEnabled, true } }),
                      nullptr);
}

/** Writes the project as `<home>/Documents/Quelvo/Projects/<name>/<name>.qvp`. */
juce::File writeProject (const juce::File& home, const juce::ValueTree& project)
{
    const auto name = project[IDs::projectName].toString();
    const auto file = home.getChildFile ("Documents/Quelvo/Projects").getChildFile (name).getChildFile (name + ".qvp");
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    juce::FileOutputStream out (file);
    project.writeToStream (out);
    return file;
}

/** A JACK client of its own on a test's server that plays libltc's LTC at 25 fps
    from a label into the input port "capture_1" of every program client (the program's
    first input). The samples are made before the client starts: the process
    callback only copies them, then silence. */
class LtcJackPlayer
{
public:
    LtcJackPlayer (const juce::String& serverName, int minutes, double seconds)
    {
        SMPTETimecode start {};
        start.mins = (unsigned char) minutes;
        samples = e2e::encodeLtc25 (48000.0, start, seconds);

        jack_status_t status {};
        client = jack_client_open ("ltc-player", (jack_options_t) (JackNoStartServer | JackServerName), &status,
                                   serverName.toRawUTF8());
        if (client == nullptr)
            return;

        port = jack_port_register (client, "out", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        jack_set_process_callback (client, process, this);
    }

    ~LtcJackPlayer()
    {
        if (client != nullptr)
        {
            jack_deactivate (client);
            jack_client_close (client);
        }
    }

    /** Activates the client, connects it and starts the LTC; false when there is
        nothing to connect to. */
    bool start()
    {
        if (client == nullptr || port == nullptr || jack_activate (client) != 0)
            return false;

        int connected = 0;

        if (const char** inputs = jack_get_ports (client, "^Quelvo Director[^:]*:capture_1$", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput))
        {
            for (auto** input = inputs; *input != nullptr; ++input)
                connected += jack_connect (client, jack_port_name (port), *input) == 0 ? 1 : 0;

            jack_free (inputs);
        }

        playing.store (connected > 0);
        return connected > 0;
    }

    bool hasFinished() const { return position.load() >= samples.size(); }

private:
    static int process (jack_nframes_t frames, void* self)
    {
        auto& player = *static_cast<LtcJackPlayer*> (self);
        auto* out = static_cast<float*> (jack_port_get_buffer (player.port, frames));
        auto at = player.position.load();

        for (jack_nframes_t i = 0; i < frames; ++i)
            out[i] = player.playing.load() && at < player.samples.size() ? player.samples[at++] : 0.0f;

        player.position.store (at);
        return 0;
    }

    std::vector<float> samples;
    jack_client_t* client = nullptr;
    jack_port_t* port = nullptr;
    std::atomic<bool> playing { false };
    std::atomic<size_t> position { 0 };
};

class ArtNetChaseOnJack : public e2e::EndToEndOnJack
{
};

class TcNetChaseOnJack : public e2e::EndToEndOnJack
{
};
} // namespace

//==============================================================================
// One run of the chasing program takes, in turn: a python3 Art-Net stream (stopping
// after the post-roll, then rolling on with the infinite post-roll), a second
// instance's timecode lane, and LTC played into its input port.
TEST_F (ArtNetChaseOnJack, AStreamASecondInstancesLaneAndLtcAreLockedPlayedInTheirSetsAndFollowed)
{
    auto chaserProject = projectWithSets ("Chaser", { { "Intro", 0 }, { "Finale", 3600 }, { "Encore", 7200 } });
    chaserProject.appendChild (juce::ValueTree (IDs::externalSync, { { IDs::preRoll, 0.3 }, { IDs::afterRoll, 0.3 },
                                                                     { IDs::ipAddress, "127.0.0.1" },
                                                                     { IDs::artnetEnabled, true } }),
                               nullptr);
    AppProcess chaser (home, {}, writeProject (home, chaserProject).getFullPathName(), environment());

    // The second instance, on a server of its own, starts meanwhile and waits, stopped:
    // a timecode lane sending its set's timecode (02:00:00:00 at the set's start) as
    // Art-Net to 127.0.0.1.
    const auto laneHome = testing_support::freshFolder ("e2e-lane");
    ASSERT_TRUE (writeJackDeviceSetup (laneHome));
    testing_support::JackTestServer laneServer;
    ASSERT_TRUE (laneServer.start()) << laneServer.error;
    auto laneProject = projectWithSets ("Lane", { { "Show", 7200 } });
    addArtNetLane (laneProject);
    AppProcess lane (laneHome, {}, writeProject (laneHome, laneProject).getFullPathName(),
                     { "JACK_DEFAULT_SERVER=" + laneServer.name });

    ASSERT_TRUE (chaser.waitForProject());
    ASSERT_TRUE (waitFor ([&] { return chaser.send ("sync") == "ok 3 own 6454"; }))
        << "chase on, nothing followed, Art-Net bound: " << chaser.send ("sync");
    ASSERT_TRUE (lane.waitForProject());

    // 1. A stream of 01:00:00:00 on: the set "Finale" plays from its start, on the stream's clock.
    for (const bool rollOn : { false, true })
    {
        SCOPED_TRACE (rollOn ? "infinite post-roll" : "post-roll");
        ASSERT_EQ (chaser.send ("set-sync infinityRollEnabled " + juce::String (rollOn ? 1 : 0)), "ok");

        auto stream = app_test::startArtNetSender (1.5);
        // The lock plays at once and locates for the next audio block, which publishes
        // the played set: wait for both.
        ASSERT_TRUE (waitFor ([&] { const auto show = readShow (chaser); return show.state == 0 && show.playedSet == 1; }))
            << "locked after the pre-roll, it plays the set whose timecode the stream names";
        EXPECT_EQ (chaser.send ("sync"), "ok 1 artnet 6454");

        // Each position is taken somewhere within its read, so the time between the two
        // lies between the gap that separates the reads and the span that holds both.
        const auto firstAsked = juce::Time::getMillisecondCounterHiRes();
        const auto first = readShow (chaser);
        const auto firstAnswered = juce::Time::getMillisecondCounterHiRes();
        EXPECT_EQ (first.playedSet, 1) << "the set whose timecode the stream names";
        EXPECT_GE (first.position, 0.2);
        EXPECT_LT (first.position, 1.5);
        ASSERT_TRUE (waitFor ([&] { return readShow (chaser).position > first.position + 0.3; }));
        const auto secondAsked = juce::Time::getMillisecondCounterHiRes();
        const auto second = readShow (chaser);
        const auto secondAnswered = juce::Time::getMillisecondCounterHiRes();
        EXPECT_GT (second.position - first.position, (secondAsked - firstAnswered) / 1000.0 - 0.15) << "at the stream's speed";
        EXPECT_LT (second.position - first.position, (secondAnswered - firstAsked) / 1000.0 + 0.15) << "at the stream's speed";

        EXPECT_TRUE (stream->waitForProcessToFinish (timeoutMs));

        if (rollOn)
        {
            ASSERT_TRUE (waitFor ([&] { return chaser.send ("sync").startsWith ("ok 4 own"); }))
                << "pending after the post-roll: " << chaser.send ("sync");
            const auto rolling = readShow (chaser);
            EXPECT_EQ (rolling.state, 0) << "it rolls on";
            ASSERT_TRUE (waitFor ([&] { return readShow (chaser).position > rolling.position + 0.2; })) << "on its own clock";
            ASSERT_EQ (chaser.send ("stop"), "ok");
        }
        else
        {
            ASSERT_TRUE (waitFor ([&] { return readShow (chaser).state == 1; })) << "stopped after the post-roll";
            EXPECT_EQ (chaser.send ("sync"), "ok 3 own 6454");
            EXPECT_LT (readShow (chaser).position, 1.5 + 0.3 + 0.5) << "stopped within the post-roll of the stream's end";
        }
    }

    ASSERT_EQ (chaser.send ("set-sync infinityRollEnabled 0"), "ok");
    ASSERT_TRUE (waitFor ([&] { return readShow (chaser).state == 1; }));

    // 2. The second instance plays its lane from 5 s into its set.
    {
        ASSERT_EQ (lane.send ("locate 5"), "ok");
        ASSERT_TRUE (waitFor ([&] { return readShow (lane).position == 5.0; }));
        ASSERT_EQ (lane.send ("play"), "ok");

        ASSERT_TRUE (waitFor ([&] { const auto show = readShow (chaser); return show.state == 0 && show.playedSet == 2; }))
            << "the lane's Art-Net is locked and the set at 02:00:00:00 plays";
        EXPECT_EQ (chaser.send ("sync"), "ok 1 artnet 6454");

        // The chaser's play-head keeps with the lane's: read between two of its own. The
        // margin is a quarter second: the lane's sender and the chaser are two programs
        // on a machine that may be running many more, and a frame sent late is followed
        // late (the chase's own precision is measured by its benchmark).
        ASSERT_TRUE (waitFor ([&] { return readShow (chaser).position > 5.6; }));
        for (int i = 0; i < 3; ++i)
        {
            const auto before = readShow (chaser).position;
            const auto source = readShow (lane).position;
            const auto after = readShow (chaser).position;
            EXPECT_GT (source, before - 0.25) << "round " << i;
            EXPECT_LT (source, after + 0.25) << "round " << i;
        }

        ASSERT_EQ (lane.send ("stop"), "ok");
        ASSERT_TRUE (waitFor ([&] { return readShow (chaser).state == 1; })) << "the silent lane is lost after the post-roll";
        EXPECT_EQ (chaser.send ("sync"), "ok 3 own 6454");
        ASSERT_TRUE (lane.quit());
    }

    // 3. LTC from 00:01:00:00 into the program's first input: the set "Intro" plays at one minute.
    for (const auto* command : { "set-sync artnetEnabled 0", "set-sync audioInput capture_1", "set-sync ltcFpsIndex 2",
                                 "set-sync ltcEnabled 1" })
        ASSERT_EQ (chaser.send (command), "ok") << command;
    ASSERT_TRUE (waitFor ([&] { return chaser.send ("sync") == "ok 3 own -1"; })) << "Art-Net off closes its socket";

    LtcJackPlayer ltc (server->name, 1, 1.2);
    ASSERT_TRUE (ltc.start()) << "the LTC player reaches the program's input";
    ASSERT_TRUE (waitFor ([&] { const auto show = readShow (chaser); return show.state == 0 && show.playedSet == 0; }))
        << "the LTC is read and locked, and the set \"Intro\" plays";
    EXPECT_EQ (chaser.send ("sync"), "ok 1 ltc -1");
    const auto following = readShow (chaser);
    EXPECT_EQ (following.playedSet, 0);
    EXPECT_GE (following.position, 60.2);
    EXPECT_LT (following.position, 61.2);

    ASSERT_TRUE (waitFor ([&] { return ltc.hasFinished(); }));
    ASSERT_TRUE (waitFor ([&] { return readShow (chaser).state == 1; })) << "silence: stopped after the post-roll";
    EXPECT_LT (readShow (chaser).position, 61.2 + 0.5) << "within the post-roll of the LTC's end";

    ASSERT_TRUE (chaser.quit());
}

//==============================================================================
// The program plays a set whose timecode lane sends Art-Net to 127.0.0.1, where its own
// chase listens: the chase never follows that. An outside stream is followed, and when
// it stops the show stops after the post-roll, though the program's lane keeps sending.
TEST_F (ArtNetChaseOnJack, TheProgramsOwnLaneIsNeverFollowedAndTheShowStopsWithTheOutsideTimecode)
{
    auto project = projectWithSets ("Loop", { { "Show", 3600 } });
    project.appendChild (juce::ValueTree (IDs::externalSync, { { IDs::preRoll, 0.3 }, { IDs::afterRoll, 0.3 },
                                                               { IDs::ipAddress, "127.0.0.1" }, { IDs::artnetEnabled, true } }),
                         nullptr);
    addArtNetLane (project);
    AppProcess app (home, {}, writeProject (home, project).getFullPathName(), environment());
    ASSERT_TRUE (app.waitForProject());
    ASSERT_TRUE (waitFor ([&] { return app.send ("sync") == "ok 3 own 6454"; })) << app.send ("sync");

    const auto ownFramesLeftOut = [&app]
    {
        return app.send ("chase").fromFirstOccurrenceOf ("ok ", false, false).upToFirstOccurrenceOf ("|", false, false).getIntValue();
    };

    // 1. Playing on its own clock, the lane's frames come back in: three pre-rolls' worth
    //    are left out, and the show still follows its own clock.
    ASSERT_EQ (app.send ("play"), "ok");
    ASSERT_TRUE (waitFor ([&] { return ownFramesLeftOut() >= 25; })) << app.send ("chase");
    EXPECT_TRUE (app.send ("sync").contains (" own ")) << app.send ("sync");
    EXPECT_TRUE (app.send ("chase").endsWith ("|This program's own Art-Net timecode is left out.")) << app.send ("chase");
    ASSERT_EQ (app.send ("stop"), "ok");
    ASSERT_TRUE (waitFor ([&] { return readShow (app).state == 1; }));

    // 2. An outside stream of 01:00:00:00 for 1.5 s: locked and played, the lane sending
    //    along; stopped after the post-roll once the stream ends.
    auto stream = app_test::startArtNetSender (1.5);
    ASSERT_TRUE (waitFor ([&] { return readShow (app).state == 0; })) << "the outside stream is locked";
    EXPECT_EQ (app.send ("sync"), "ok 1 artnet 6454");
    EXPECT_TRUE (app.send ("chase").contains ("|Chase: Art-Net from 127.0.0.1:")) << app.send ("chase");
    const auto leftOutWhileFollowing = ownFramesLeftOut();
    EXPECT_TRUE (stream->waitForProcessToFinish (timeoutMs));

    ASSERT_TRUE (waitFor ([&] { return readShow (app).state == 1; })) << "stopped after the post-roll";
    EXPECT_EQ (app.send ("sync"), "ok 3 own 6454");
    EXPECT_LT (readShow (app).position, 1.5 + 0.3 + 0.5) << "within the post-roll of the stream's end";
    EXPECT_GT (ownFramesLeftOut(), leftOutWhileFollowing) << "the lane sent while the show followed the stream";
    // The sync panel's line is polled, so it says "lost" at its next poll after the stop.
    EXPECT_TRUE (waitFor ([&] { return app.send ("chase").contains (", lost|"); })) << app.send ("chase");
    ASSERT_TRUE (app.quit());
}

//==============================================================================
// A fake master on 127.0.0.1 announces itself; the program asks it for data; its
// layer 1, titled like the set "Finale", plays, and so does that set, at the layer's
// time; the layer stopping stops the show.
TEST_F (TcNetChaseOnJack, AMastersLayerTitledLikeASetPlaysThatSetInStepWithTheLayer)
{
    auto project = projectWithSets ("Decks", { { "Intro", 0 }, { "Finale", 3600 } });
    // Loopback only: no announcement leaves the machine.
    juce::ValueTree tcNet (IDs::tcNetSettings, { { IDs::tcNetEnabled, true }, { IDs::tcNetIp, "127.0.0.1" },
                                                  { IDs::selectedDeck, 0 } });
    ASSERT_EQ (juce::IPAddress (tcNet[IDs::tcNetIp].toString()).address[0], 127);
    project.appendChild (juce::ValueTree (IDs::settingsNode), nullptr);
    project.getChildWithName (IDs::settingsNode).appendChild (tcNet, nullptr);

    tcnet_test::FakeMaster master;
    ASSERT_TRUE (master.isBound());

    AppProcess app (home, {}, writeProject (home, project).getFullPathName(), environment());
    ASSERT_TRUE (app.waitForProject());

    // Layer 1 plays from 12 s before the node knows its title.
    master.startLayer (12000, 3);
    const auto request = master.waitForRequest (timeoutMs);
    ASSERT_GE (request.size(), 25u) << "the node asks the master for data";
    EXPECT_EQ (request[7], 20);

    master.send (tcnet_test::statusMessage(), tcnet_test::timePort);
    master.send (tcnet_test::metadataMessage (1, "Artist", "Finale"), tcnet_test::dataPort);

    ASSERT_TRUE (waitFor ([&] { return readShow (app).state == 0; })) << "the deck's set plays";
    EXPECT_TRUE (app.send ("sync").startsWith ("ok 1 deck1 ")) << app.send ("sync");

    for (int i = 0; i < 3; ++i)
    {
        const auto before = master.layerMsAt (juce::Time::getMillisecondCounter()) / 1000.0;
        const auto show = readShow (app);
        const auto after = master.layerMsAt (juce::Time::getMillisecondCounter()) / 1000.0;
        EXPECT_EQ (show.playedSet, 1) << "the set titled like the layer";
        EXPECT_GT (show.position, before - 0.15) << "round " << i;
        EXPECT_LT (show.position, after + 0.15) << "round " << i;
    }

    master.setLayerState (5);
    ASSERT_TRUE (waitFor ([&] { return readShow (app).state == 1; })) << "the layer's stop stops the show";
    master.stop();
    ASSERT_TRUE (app.quit());
}
