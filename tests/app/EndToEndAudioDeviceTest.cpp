// The real program's audio device when its server goes away under it: the stop is
// noticed within a second whatever the server tells, the transport stops where the
// audio stopped, the stop is said (window's foot, transport bar, trigger log), and
// the device is taken up again when the server returns.

#include "ArtNetStreamSender.h"
#include "EndToEndSupport.h"
#include "PipeWireTestDaemon.h"
#include "app/NoAudioDeviceLine.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace e2e;

namespace
{
/** The fields of a "device-status" answer. */
struct DeviceStatus
{
    juce::String footText;
    juce::String footColour;
    juce::String transportNote;
};

DeviceStatus readDeviceStatus (AppProcess& app)
{
    const auto answer = app.send ("device-status");
    const auto fields = juce::StringArray::fromTokens (answer.fromFirstOccurrenceOf ("ok ", false, false), "|", {});
    if (! answer.startsWith ("ok ") || fields.size() != 3)
    {
        ADD_FAILURE() << "device-status: " << answer;
        return {};
    }
    return { fields[0], fields[1], fields[2] };
}

/** A note of the trigger log: when the program wrote it (ms since 1970) and its text. */
struct LogNote
{
    juce::int64 timeMs = 0;
    juce::String text;
};

std::vector<LogNote> readLogNotes (AppProcess& app)
{
    const auto answer = app.send ("log-notes");
    std::vector<LogNote> notes;
    if (! answer.startsWith ("ok"))
    {
        ADD_FAILURE() << "log-notes: " << answer;
        return notes;
    }
    for (const auto& line : juce::StringArray::fromTokens (answer.fromFirstOccurrenceOf ("ok ", false, false), "|", {}))
        if (line.isNotEmpty())
            notes.push_back ({ line.upToFirstOccurrenceOf (" ", false, false).getLargeIntValue(),
                               line.fromFirstOccurrenceOf (" ", false, false) });
    return notes;
}

/** The transport's state (0 playing, 1 stopped), play toggle and playhead seconds. */
struct TransportShown
{
    int state = -1;
    bool playToggle = false;
    double playheadSeconds = -1.0;
};

TransportShown readTransport (AppProcess& app)
{
    const auto fields = juce::StringArray::fromTokens (app.send ("transport").fromFirstOccurrenceOf ("ok ", false, false), " ", {});
    if (fields.size() != 4)
        return {};
    return { fields[0].getIntValue(), fields[1] == "1", fields[3].getDoubleValue() };
}

bool sameColour (const juce::String& argbText, juce::Colour expected)
{
    return juce::Colour::fromString (argbText) == expected;
}

const juce::String stoppedPrefix = "Audio device stopped: ", runningAgainPrefix = "Audio device running again: ";

/** What every server's end must leave, checked once the stop has been said: the note
    was written within a second of `serverGoneMs`, the transport stopped where the audio
    stopped, and the foot and the transport bar say it in the stopped-device colour. */
void expectStopSaid (AppProcess& app, juce::int64 serverGoneMs)
{
    const auto notes = readLogNotes (app);
    ASSERT_FALSE (notes.empty());
    EXPECT_TRUE (notes.back().text.startsWith (stoppedPrefix)) << notes.back().text;
    EXPECT_LE (notes.back().timeMs - serverGoneMs, 1000) << "noticed within 1 s of the server's end";

    const auto stoppedAt = readPosition (app);
    EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] {
        const auto shown = readTransport (app);
        return shown.state == 1 && ! shown.playToggle && std::abs (shown.playheadSeconds - stoppedAt.seconds) < 1.0e-6;
    }, 5000)) << "stopped, the playhead where the callback last played (" << stoppedAt.seconds << " s)";
    EXPECT_GT (stoppedAt.frames, 0);

    const auto status = readDeviceStatus (app);
    EXPECT_TRUE (status.footText.startsWith (stoppedPrefix)) << status.footText;
    EXPECT_TRUE (sameColour (status.footColour, NoAudioDeviceLine::stoppedDeviceColour())) << status.footColour;
    EXPECT_EQ (status.transportNote, status.footText);
}

/** The server answers again since `serverBackMs`: the device runs again within
    `withinMs` (by the program's own note of it), said in the foot and the log, the
    transport bar's note gone, and a play plays. */
void expectTakenUpAgain (AppProcess& app, juce::int64 serverBackMs, int withinMs)
{
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return readDeviceStatus (app).footText.startsWith (runningAgainPrefix); }, 20000))
        << readDeviceStatus (app).footText;
    EXPECT_EQ (readDeviceStatus (app).transportNote, "");
    const auto notes = readLogNotes (app);
    ASSERT_FALSE (notes.empty());
    EXPECT_TRUE (notes.back().text.startsWith (runningAgainPrefix)) << notes.back().text;
    EXPECT_LE (notes.back().timeMs - serverBackMs, withinMs) << "the device is taken up again in time";

    const auto before = readPosition (app);
    ASSERT_EQ (app.send ("play"), "ok");
    EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return readPosition (app).seconds >= before.seconds + 0.2; }, 10000))
        << "the next play plays";
    ASSERT_EQ (app.send ("stop"), "ok");
}
} // namespace

// jackd ends while the program plays; it starts again under the same name.
TEST_F (EndToEndOnJack, AJackServerEndingWhilePlayingStopsTheTransportSaysSoAndIsTakenUpAgain)
{
    AppProcess app (home, { projectFolder ("Dies").getFullPathName() }, {}, environment());
    ASSERT_EQ (app.send ("new"), "ok");
    ASSERT_TRUE (app.waitForProject());
    ASSERT_EQ (readPosition (app).device, "system");
    EXPECT_EQ (readDeviceStatus (app).footText, "") << "nothing to say while the device runs";

    ASSERT_EQ (app.send ("play"), "ok");
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return readPosition (app).frames >= 512 * 20; }, 10000));

    ASSERT_TRUE (server->end());
    const auto serverGoneMs = juce::Time::currentTimeMillis();

    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return readDeviceStatus (app).footText.startsWith (stoppedPrefix); }, 10000));
    expectStopSaid (app, serverGoneMs);
    // jackd tells its end (or, if its cycles stopped first, the probe finds it gone).
    EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return readDeviceStatus (app).footText.contains ("JACK server"); }, 10000))
        << "the reason names the server's end: " << readDeviceStatus (app).footText;

    ASSERT_TRUE (server->start()) << server->error;
    expectTakenUpAgain (app, juce::Time::currentTimeMillis(), 5000);

    // Its cycles stop before it ends (frozen, then ended): the stall is said first, and
    // the reason then names the server's end.
    ASSERT_EQ (app.send ("play"), "ok");
    const auto playedFrom = readPosition (app).frames;
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return readPosition (app).frames >= playedFrom + 512 * 20; }, 10000));
    server->stop();
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return readDeviceStatus (app).footText.contains ("delivered no audio"); }, 10000))
        << readDeviceStatus (app).footText;
    ASSERT_TRUE (server->end());
    EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return readDeviceStatus (app).footText.contains ("JACK server"); }, 10000))
        << "the reason names the server's end: " << readDeviceStatus (app).footText;

    ASSERT_TRUE (server->start()) << server->error;
    expectTakenUpAgain (app, juce::Time::currentTimeMillis(), 5000);

    ASSERT_TRUE (app.quit());
}

// jackd ends while the program chases an Art-Net stream that goes on sending: the
// dead device stops the show all the same, and the frames still coming in do not
// start it again.
// Its suite's name starts with "ArtNet": the chase binds the Art-Net port, whose ctest
// lock such suites hold, beside the JACK servers' lock.
class ArtNetChaseWhileTheJackServerEnds : public EndToEndOnJack
{
};

TEST_F (ArtNetChaseWhileTheJackServerEnds, AJackServerEndingWhileChasingArtNetStopsTheTransportSaysSoAndIsTakenUpAgain)
{
    AppProcess app (home, { projectFolder ("Chased").getFullPathName() }, {}, environment());
    ASSERT_EQ (app.send ("new"), "ok");
    ASSERT_TRUE (app.waitForProject());
    ASSERT_EQ (readPosition (app).device, "system");
    for (const auto* command : { "set-sync preRoll 0.3", "set-sync afterRoll 0.3", "set-sync ipAddress 127.0.0.1",
                                 "set-sync artnetEnabled 1" })
        ASSERT_EQ (app.send (command), "ok") << command;
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return app.send ("sync") == "ok 3 own 6454"; }, 20000))
        << "chase on, nothing followed, Art-Net bound: " << app.send ("sync");

    // Far longer than the checks below take: the stream is still sending when the
    // server's end has been said, so the stop is the device's, not the stream's.
    auto stream = app_test::startArtNetSender (60.0);
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] {
        return app.send ("sync") == "ok 1 artnet 6454" && readTransport (app).state == 0;
    }, 20000)) << "the stream is locked and played: " << app.send ("sync");
    const auto chasedFrom = readPosition (app).frames;
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return readPosition (app).frames >= chasedFrom + 512 * 20; }, 10000))
        << "it plays on the server";

    ASSERT_TRUE (server->end());
    const auto serverGoneMs = juce::Time::currentTimeMillis();

    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return readDeviceStatus (app).footText.startsWith (stoppedPrefix); }, 10000));
    expectStopSaid (app, serverGoneMs);
    EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return readDeviceStatus (app).footText.contains ("JACK server"); }, 10000))
        << "the reason names the server's end: " << readDeviceStatus (app).footText;

    // The stream still sends, and the show stays stopped through the frames that come
    // in until the chase loses the stream after it ends.
    ASSERT_TRUE (stream->isRunning()) << "the stream outlasts the server's end";
    EXPECT_EQ (readTransport (app).state, 1) << "the frames still coming in do not play the show on a dead device";
    ASSERT_TRUE (stream->kill());
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return app.send ("sync") == "ok 3 own 6454"; }, 20000))
        << "the silent stream is lost: " << app.send ("sync");
    const auto afterLoss = readTransport (app);
    EXPECT_EQ (afterLoss.state, 1);
    EXPECT_FALSE (afterLoss.playToggle);

    ASSERT_TRUE (server->start()) << server->error;
    expectTakenUpAgain (app, juce::Time::currentTimeMillis(), 5000);

    ASSERT_TRUE (app.quit());
}

// The set-up saved 512 frames; the server runs at 256: the program asks the server
// for the configured size as it opens the device.
TEST_F (EndToEnd, TheConfiguredBufferSizeIsAskedOfTheJackServer)
{
    if (! testing_support::JackTestServer::findJackd().existsAsFile() || ! juce::File ("/usr/bin/jack_bufsize").existsAsFile())
        FAIL() << "jackd or jack_bufsize is not installed (jackd2, scripts/install-deps.sh)";

    testing_support::JackTestServer server (256);
    ASSERT_TRUE (server.start()) << server.error;
    ASSERT_TRUE (EndToEndOnJack::writeJackDeviceSetup (home));

    const auto serverBufferSize = [&]
    {
        juce::ChildProcess bufsize;
        if (! bufsize.start (juce::StringArray { "env", "JACK_DEFAULT_SERVER=" + server.name, "/usr/bin/jack_bufsize" }))
            return 0;
        const auto output = bufsize.readAllProcessOutput();
        bufsize.waitForProcessToFinish (10000);
        return output.trim().getIntValue();
    };
    ASSERT_EQ (serverBufferSize(), 256);

    AppProcess app (home, { projectFolder ("Sized").getFullPathName() }, {}, { "JACK_DEFAULT_SERVER=" + server.name });
    ASSERT_EQ (app.send ("new"), "ok");
    ASSERT_TRUE (app.waitForProject());
    ASSERT_EQ (readPosition (app).device, "system");
    EXPECT_EQ (serverBufferSize(), 512);
    ASSERT_TRUE (app.quit());
}

//==============================================================================
/** The program under PipeWire's JACK layer, on a PipeWire daemon of the test's own
    whose one device is a null sink; the saved set-up names the sink as the output
    device and no input device. */
class EndToEndOnPipeWire : public EndToEnd
{
protected:
    void SetUp() override
    {
        EndToEnd::SetUp();
        if (HasFatalFailure())
            return;

        if (const auto missing = testing_support::PipeWireTestDaemon::missingTools(); missing.isNotEmpty())
            FAIL() << "not installed: " << missing << " (pipewire, pipewire-jack, wireplumber, dbus, jackd2; scripts/install-deps.sh)";

        daemon = std::make_unique<testing_support::PipeWireTestDaemon>();
        ASSERT_TRUE (daemon->start()) << daemon->error;

        const auto deviceFile = home.getChildFile (".config/Quelvo/audioConfig.zorc");
        ASSERT_TRUE (deviceFile.getParentDirectory().createDirectory());
        ASSERT_TRUE (deviceFile.replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                                 "<DEVICESETUP deviceType=\"JACK\" audioOutputDeviceName=\""
                                                 + juce::String (testing_support::PipeWireTestDaemon::sinkName)
                                                 + "\" audioInputDeviceName=\"\" audioDeviceRate=\"48000.0\" "
                                                   "audioDeviceBufferSize=\"512\"/>\n"));
    }

    /** The program, made a new project and playing on the sink. */
    void startPlaying (AppProcess& app)
    {
        ASSERT_EQ (app.send ("new"), "ok");
        ASSERT_TRUE (app.waitForProject());
        ASSERT_EQ (readPosition (app).device, testing_support::PipeWireTestDaemon::sinkName);
        ASSERT_EQ (app.send ("play"), "ok");
        ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return readPosition (app).seconds >= 0.5; }, 10000)) << "it plays";
    }

    std::unique_ptr<testing_support::PipeWireTestDaemon> daemon;
};

// PipeWire has no "system" client: a set-up saved on jackd opens the sink and says so,
// and takes no input rather than the sink's monitor (the program's own output).
TEST_F (EndToEndOnPipeWire, ASavedDeviceThatIsNotThereIsSaidAndItsOutputNeverBecomesTheInput)
{
    ASSERT_TRUE (EndToEndOnJack::writeJackDeviceSetup (home));

    AppProcess app (home, { projectFolder ("Moved").getFullPathName() }, {}, daemon->environment());
    ASSERT_EQ (app.send ("new"), "ok");
    ASSERT_TRUE (app.waitForProject());
    EXPECT_EQ (readPosition (app).device, testing_support::PipeWireTestDaemon::sinkName);
    EXPECT_EQ (readDeviceStatus (app).footText,
               "Audio device: the saved output \"system\" is not there, \"test-sink\" plays instead; "
               "the saved input \"system\" is not there, no input is used.");

    juce::StringArray ownPorts;
    for (const auto& port : daemon->jackPorts())
        if (port.startsWith ("Quelvo Director:"))
            ownPorts.add (port);
    EXPECT_FALSE (ownPorts.joinIntoString ("|").contains ("monitor")) << ownPorts.joinIntoString ("|");
    EXPECT_FALSE (ownPorts.isEmpty());

    ASSERT_TRUE (app.quit());
}

// PipeWire's JACK layer tells its client nothing when the daemon ends: the program
// notices the blocks stop.
TEST_F (EndToEndOnPipeWire, TheDaemonEndingWhilePlayingIsNoticedSaidAndItsDeviceTakenUpWhenItReturns)
{
    AppProcess app (home, { projectFolder ("Desktop").getFullPathName() }, {}, daemon->environment());
    startPlaying (app);
    if (HasFatalFailure())
        return;
    EXPECT_EQ (app.send ("device"), "ok test-sink|JACK|48000|512") << "the configured buffer size, not the daemon's 1024";

    daemon->end();
    const auto daemonGoneMs = juce::Time::currentTimeMillis();

    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return readDeviceStatus (app).footText.startsWith (stoppedPrefix); }, 10000));
    expectStopSaid (app, daemonGoneMs);

    ASSERT_TRUE (daemon->start()) << daemon->error;
    expectTakenUpAgain (app, juce::Time::currentTimeMillis(), 5000);
    EXPECT_EQ (readPosition (app).device, testing_support::PipeWireTestDaemon::sinkName);

    ASSERT_TRUE (app.quit());
}

// The daemon is made to run at 44.1 kHz while the program plays at 48 kHz: the program
// counts its position at the new rate (not 8 % off), reports it and says so.
TEST_F (EndToEndOnPipeWire, AForcedRateChangeWhilePlayingIsFollowed)
{
    AppProcess app (home, { projectFolder ("Rate").getFullPathName() }, {}, daemon->environment());
    startPlaying (app);
    if (HasFatalFailure())
        return;
    ASSERT_EQ (readPosition (app).sampleRate, 48000.0);

    ASSERT_TRUE (daemon->setSetting ("clock.force-rate", "44100"));
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return readPosition (app).sampleRate == 44100.0; }, 10000))
        << "the device reports the new rate";
    EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] {
        return readDeviceStatus (app).footText == "Audio device rate changed from 48000 Hz to 44100 Hz";
    }, 5000)) << readDeviceStatus (app).footText;

    // Seconds per frame played, between two readings 4 s of audio apart: each reading
    // may take its two values one block apart (a block is at most 2048 frames here),
    // so the bound allows two blocks.
    ASSERT_TRUE (waitForBlocks (app, 100.0));
    const auto from = readPosition (app);
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return readPosition (app).frames >= from.frames + 4 * 44100; }, 20000));
    const auto to = readPosition (app);
    const auto frames = (double) (to.frames - from.frames);
    EXPECT_NEAR ((to.seconds - from.seconds) * 44100.0 / frames, 1.0, 2.0 * 2048.0 / frames)
        << "the position moves by the frames at 44.1 kHz (at 48 kHz it would be 0.919)";

    ASSERT_TRUE (app.quit());
}
