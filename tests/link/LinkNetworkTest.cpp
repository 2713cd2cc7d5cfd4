// The link between a main and its backups over real TCP sockets on 127.0.0.1: the
// server and client as the program runs them, and raw peers that write what a
// stranger, an old version or an attacker would.

#include "link/LinkChannel.h"
#include "link/LinkTestRig.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <thread>
#include <mutex>

namespace
{
using namespace link_test;

//==============================================================================
/** A peer on a plain blocking socket that writes exactly the bytes it is given. */
class RawLinkPeer
{
public:
    explicit RawLinkPeer (int port)
    {
        fd = ::socket (AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons (static_cast<std::uint16_t> (port));
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        connected = ::connect (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) == 0;
    }

    ~RawLinkPeer() { ::close (fd); }

    bool isConnected() const { return connected; }

    void sendBytes (const std::vector<std::uint8_t>& bytes)
    {
        sent.insert (sent.end(), bytes.begin(), bytes.end());
        ::send (fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }

    /** Waits for `size` bytes; false on the end of the stream or after the wait's bound. */
    bool readExactly (std::uint8_t* out, size_t size)
    {
        size_t got = 0;
        while (got < size)
        {
            pollfd p { fd, POLLIN, 0 };
            if (::poll (&p, 1, eventWaitMs) <= 0)
                return false;
            const auto n = ::recv (fd, out + got, size - got, 0);
            if (n <= 0)
                return false;
            got += static_cast<size_t> (n);
        }
        return true;
    }

    /** The next frame's body (frame kind first), or nothing at the end of the stream. */
    std::optional<std::vector<std::uint8_t>> readFrame()
    {
        std::uint8_t header[4];
        if (! readExactly (header, 4))
            return std::nullopt;
        const auto length = (size_t (header[0]) << 24) | (size_t (header[1]) << 16) | (size_t (header[2]) << 8) | header[3];
        std::vector<std::uint8_t> body (length);
        if (! readExactly (body.data(), length))
            return std::nullopt;
        return body;
    }

    /** The next frame as a plain message, or nothing. */
    std::optional<LinkMessage> readPlainMessage()
    {
        const auto body = readFrame();
        if (! body || body->empty() || (*body)[0] != static_cast<std::uint8_t> (LinkFrameKind::plainFrame))
            return std::nullopt;
        juce::String reason;
        return decodeLinkMessage (body->data() + 1, body->size() - 1, reason);
    }

    /** True when the other side closes the stream (what it still sends is skipped). */
    bool waitForClose()
    {
        std::uint8_t buffer[4096];
        for (;;)
        {
            pollfd p { fd, POLLIN, 0 };
            if (::poll (&p, 1, eventWaitMs) <= 0)
                return false;
            const auto n = ::recv (fd, buffer, sizeof (buffer), 0);
            if (n <= 0)
                return true;
        }
    }

    /** Runs a backup's handshake through a LinkChannel with `key`; true when linked. */
    bool handshake (const LinkKeyFile& key)
    {
        channel = std::make_unique<LinkChannel> (LinkRole::backup, key.getKey(), "raw peer");
        channel->startHandshake ({});
        while (! channel->isEstablished() && channel->getState() != LinkChannel::State::ended)
        {
            pushChannelOutput();
            std::uint8_t buffer[4096];
            pollfd p { fd, POLLIN, 0 };
            if (::poll (&p, 1, eventWaitMs) <= 0)
                return false;
            const auto n = ::recv (fd, buffer, sizeof (buffer), 0);
            if (n <= 0)
                return false;
            std::vector<LinkMessage> received;
            channel->receive (buffer, static_cast<size_t> (n), received);
        }
        return channel->isEstablished();
    }

    /** An authenticated frame of the linked channel, as bytes not yet sent. */
    std::vector<std::uint8_t> authenticatedFrame (const LinkMessage& message)
    {
        pushChannelOutput();
        channel->send (message);
        std::vector<std::uint8_t> frame (channel->getOutput(), channel->getOutput() + channel->getOutputSize());
        channel->consumeOutput (frame.size());
        return frame;
    }

    /** Everything this peer wrote, in order. */
    const std::vector<std::uint8_t>& sentBytes() const { return sent; }

private:
    void pushChannelOutput()
    {
        if (channel->getOutputSize() == 0)
            return;
        sendBytes ({ channel->getOutput(), channel->getOutput() + channel->getOutputSize() });
        channel->consumeOutput (channel->getOutputSize());
    }

    int fd = -1;
    bool connected = false;
    std::vector<std::uint8_t> sent;
    std::unique_ptr<LinkChannel> channel;
};

std::vector<std::uint8_t> plainFrameOf (const LinkMessage& message)
{
    std::vector<std::uint8_t> body;
    encodeLinkMessage (message, body);
    const auto length = static_cast<std::uint32_t> (body.size() + 1);
    std::vector<std::uint8_t> frame { std::uint8_t (length >> 24), std::uint8_t (length >> 16), std::uint8_t (length >> 8), std::uint8_t (length),
                                      static_cast<std::uint8_t> (LinkFrameKind::plainFrame) };
    frame.insert (frame.end(), body.begin(), body.end());
    return frame;
}

} // namespace

//==============================================================================
// A backup with the key links; it gets the project, then the main's messages, and
// its own reach the main.
TEST (LinkNetworkTest, BackupWithTheKeyLinksAndBothSidesTalk)
{
    RunningMain main (showKey());
    main.server.publishSnapshot (11, linkBlockOf ("<project/>"));
    main.server.publishChange (linkBlockOf ("first edit"));
    ASSERT_TRUE (main.start());

    RunningBackup backup (showKey(), main.server.getPort());
    ASSERT_TRUE (main.events.waitFor ("connected"));
    ASSERT_TRUE (backup.events.waitFor ("connected"));
    EXPECT_EQ (backup.events.of ("connected")[0].text, "main-host 4");
    EXPECT_EQ (main.events.of ("connected")[0].text, "backup-host 127.0.0.1");
    EXPECT_EQ (main.server.getNumBackups(), 1);

    main.server.publishChange (linkBlockOf ("second edit"));
    LinkHeartbeat heartbeat;
    heartbeat.positionSeconds = 12.5;
    heartbeat.sent = { { LinkOutputKind::osc, 3 } };
    main.server.sendToBackups (heartbeat);

    ASSERT_TRUE (backup.events.waitFor ("message", 4));
    EXPECT_EQ (backup.events.projectMessages(), (std::vector<juce::String> { "snapshot 11/0:<project/>", "change 11/1:first edit", "change 11/2:second edit" }));
    const auto heard = std::get<LinkHeartbeat> (*backup.events.of ("message")[3].message);
    EXPECT_EQ (heard.positionSeconds, 12.5);
    EXPECT_EQ (heard.sent, heartbeat.sent);
    EXPECT_EQ (backup.client.getHeld(), (LinkChangeMark { 11, 2 }));

    LinkMediaReport report;
    report.entries = { { "Audio/a.wav", LinkMediaState::missing, 0, "" } };
    ASSERT_TRUE (backup.client.sendToMain (report));
    ASSERT_TRUE (main.events.waitFor ("message"));
    const auto got = main.events.of ("message")[0];
    EXPECT_EQ (got.backupId, main.events.of ("connected")[0].backupId);
    EXPECT_EQ (std::get<LinkMediaReport> (*got.message).entries, report.entries);

    EXPECT_EQ (main.events.count ("refused") + main.events.count ("lost"), 0u);
}

// A wrong key and a second main are refused, and both sides say so in the same words.
TEST (LinkNetworkTest, WrongKeyAndSecondMainAreRefusedOnBothSides)
{
    struct Case
    {
        const char* name;
        LinkKeyFile backupKey;
        LinkRole claimedRole;
        const char* text;
    } cases[] {
        { "wrong key", otherKey(), LinkRole::backup, "Link refused: the peer holds another link key" },
        { "second main", showKey(), LinkRole::main, "Link refused: both machines are set as main" },
    };

    for (const auto& c : cases)
    {
        RunningMain main (showKey());
        main.server.publishSnapshot (1, linkBlockOf ("<project/>"));
        ASSERT_TRUE (main.start());
        // The backup does not try again within the case.
        RunningBackup backup (c.backupKey, main.server.getPort(), c.claimedRole, 600000);

        ASSERT_TRUE (main.events.waitFor ("refused")) << c.name;
        ASSERT_TRUE (backup.events.waitFor ("refused")) << c.name;
        EXPECT_EQ (main.events.of ("refused")[0].text, c.text) << c.name;
        EXPECT_EQ (backup.events.of ("refused")[0].text, c.text) << c.name;
        EXPECT_EQ (main.events.count ("connected") + backup.events.count ("connected") + backup.events.count ("message"), 0u) << c.name;
        EXPECT_EQ (main.server.getNumBackups(), 0) << c.name;
    }
}

// A backup with the wrong key keeps trying, as after any refusal, but says so once.
TEST (LinkNetworkTest, RepeatedRefusalIsSaidOnce)
{
    RunningMain main (showKey());
    ASSERT_TRUE (main.start());
    RunningBackup backup (otherKey(), main.server.getPort(), LinkRole::backup, 20);

    ASSERT_TRUE (main.events.waitFor ("refused", 3));
    EXPECT_EQ (backup.events.count ("refused"), 1u);
    EXPECT_EQ (backup.events.count ("lost"), 0u);
}

// Peers that are not a backup of this version with the key: an old version, and one
// without the key that answers the challenge with what it can. Each gets a refusal
// it can read, the main logs it, and nothing reaches the main's listener.
TEST (LinkNetworkTest, OldVersionAndPeerWithoutKeyAreRefused)
{
    RunningMain main (showKey());
    ASSERT_TRUE (main.start());

    {
        RawLinkPeer old (main.server.getPort());
        ASSERT_TRUE (old.isConnected());
        LinkHello hello;
        hello.version = 0;
        old.sendBytes (plainFrameOf (hello));
        const auto answer = old.readPlainMessage();
        ASSERT_TRUE (answer.has_value());
        const auto refusal = std::get<LinkRefuse> (*answer);
        EXPECT_EQ (describeLinkRefusal (refusal.reason, 0, refusal.version),
                   "Link refused: the peer speaks link protocol version " + juce::String (linkProtocolVersion) + ", this machine version 0");
        EXPECT_TRUE (old.waitForClose());
        ASSERT_TRUE (main.events.waitFor ("refused", 1));
        EXPECT_EQ (main.events.of ("refused")[0].text,
                   "Link refused: the peer speaks link protocol version 0, this machine version " + juce::String (linkProtocolVersion));
    }

    {
        RawLinkPeer keyless (main.server.getPort());
        ASSERT_TRUE (keyless.isConnected());
        keyless.sendBytes (plainFrameOf (LinkHello {}));
        ASSERT_TRUE (keyless.readPlainMessage().has_value());   // the challenge
        keyless.sendBytes (plainFrameOf (LinkResponse {}));
        const auto answer = keyless.readPlainMessage();
        ASSERT_TRUE (answer.has_value());
        EXPECT_EQ (std::get<LinkRefuse> (*answer).reason, LinkRefusal::wrongKey);
        EXPECT_TRUE (keyless.waitForClose());
        ASSERT_TRUE (main.events.waitFor ("refused", 2));
        EXPECT_EQ (main.events.of ("refused")[1].text, "Link refused: the peer holds another link key");
    }

    EXPECT_EQ (main.events.count ("connected") + main.events.count ("message"), 0u);
}

// A recorded session played again on a new connection: the main's fresh nonce makes
// the recorded proof worthless, and the recorded messages never arrive a second time.
TEST (LinkNetworkTest, RecordedSessionReplayedOnANewConnectionIsRefused)
{
    RunningMain main (showKey());
    ASSERT_TRUE (main.start());

    std::vector<std::uint8_t> recording;
    {
        RawLinkPeer backup (main.server.getPort());
        ASSERT_TRUE (backup.handshake (showKey()));
        LinkTakeover takeover { 5, "backup-host" };
        backup.sendBytes (backup.authenticatedFrame (takeover));
        ASSERT_TRUE (main.events.waitFor ("message"));
        recording = backup.sentBytes();
    }
    ASSERT_TRUE (main.events.waitFor ("lost"));

    RawLinkPeer replay (main.server.getPort());
    replay.sendBytes (recording);
    bool refusedForTheKey = false;
    while (const auto frame = replay.readFrame())
    {
        juce::String reason;
        if (! frame->empty() && (*frame)[0] == static_cast<std::uint8_t> (LinkFrameKind::plainFrame))
            if (const auto m = decodeLinkMessage (frame->data() + 1, frame->size() - 1, reason))
                if (const auto* refusal = std::get_if<LinkRefuse> (&*m))
                    refusedForTheKey = refusal->reason == LinkRefusal::wrongKey;
    }
    EXPECT_TRUE (refusedForTheKey);
    ASSERT_TRUE (main.events.waitFor ("refused"));
    EXPECT_EQ (main.events.of ("refused")[0].text, "Link refused: the peer holds another link key");
    EXPECT_EQ (main.events.count ("message"), 1u);
    EXPECT_EQ (main.events.count ("connected"), 1u);
}

// A linked peer's frame changed on the way, or sent twice, drops the connection and
// is never handed on.
TEST (LinkNetworkTest, ChangedOrRepeatedAuthenticatedFrameDropsTheConnection)
{
    struct Case
    {
        const char* name;
        std::function<void (std::vector<std::uint8_t>&)> change;   // of the second frame's bytes
        bool sendFirstAgain;
        const char* text;
    } cases[] {
        { "flipped message byte", [] (auto& f) { f[4 + 1 + 8 + 2] ^= 0x01; }, false, "Link dropped: a frame failed its authentication" },
        { "flipped sequence byte", [] (auto& f) { f[4 + 1 + 7] ^= 0x01; }, false, "Link dropped: a frame failed its authentication" },
        { "flipped MAC byte", [] (auto& f) { f.back() ^= 0x80; }, false, "Link dropped: a frame failed its authentication" },
        { "first frame again", [] (auto&) {}, true, "Link dropped: a frame came out of sequence (0 where 1 was due)" },
    };

    for (const auto& c : cases)
    {
        RunningMain main (showKey());
        ASSERT_TRUE (main.start());
        RawLinkPeer backup (main.server.getPort());
        ASSERT_TRUE (backup.handshake (showKey())) << c.name;
        ASSERT_TRUE (main.events.waitFor ("connected")) << c.name;

        const auto first = backup.authenticatedFrame (LinkTakeover { 1, "first" });
        auto second = backup.authenticatedFrame (LinkTakeover { 2, "second" });
        c.change (second);
        backup.sendBytes (first);
        backup.sendBytes (c.sendFirstAgain ? first : second);

        EXPECT_TRUE (backup.waitForClose()) << c.name;
        ASSERT_TRUE (main.events.waitFor ("lost")) << c.name;
        EXPECT_EQ (main.events.of ("lost")[0].text, c.text) << c.name;
        ASSERT_EQ (main.events.count ("message"), 1u) << c.name;
        EXPECT_EQ (std::get<LinkTakeover> (*main.events.of ("message")[0].message).machineName, "first") << c.name;
    }
}

// Garbage and frames too large drop the connection; the main goes on serving.
TEST (LinkNetworkTest, GarbageAndOversizeFramesDropTheConnectionOnly)
{
    auto randomBytes = std::vector<std::uint8_t> (3000);
    juce::Random random (1234);
    for (auto& b : randomBytes)
        b = static_cast<std::uint8_t> (random.nextInt (256));
    // A length the main reads whole, a plain frame, and no message type.
    for (auto [index, value] : { std::pair { 0, 0 }, { 1, 0 }, { 2, 0 }, { 3, 0x0b }, { 4, 1 }, { 5, 0xee } })
        randomBytes[static_cast<size_t> (index)] = static_cast<std::uint8_t> (value);

    struct Case
    {
        const char* name;
        std::vector<std::uint8_t> bytes;
        const char* text;
    } cases[] {
        { "random bytes", randomBytes, "Link refused: the peer's handshake was malformed (unknown message type 238)" },
        { "largest length", { 0xff, 0xff, 0xff, 0xff, 1 }, "Link dropped: the peer sent a frame of 4294967295 bytes (at most 4096 allowed here)" },
        { "large frame before the key", { 0x00, 0x01, 0x00, 0x00, 1 }, "Link dropped: the peer sent a frame of 65536 bytes (at most 4096 allowed here)" },
        { "empty frame", { 0, 0, 0, 0 }, "Link dropped: the peer sent a frame of 0 bytes (at most 4096 allowed here)" },
        { "authenticated frame before the handshake", { 0, 0, 0, 2, 2, 0 }, "Link dropped: the peer sent a frame out of turn" },
        { "truncated hello", { 0, 0, 0, 4, 1, 1, 0x51, 0x4c }, "Link refused: the peer's handshake was malformed (a number runs past the end of the message)" },
    };

    RunningMain main (showKey());
    ASSERT_TRUE (main.start());

    size_t refused = 0;
    for (const auto& c : cases)
    {
        RawLinkPeer stranger (main.server.getPort());
        ASSERT_TRUE (stranger.isConnected()) << c.name;
        stranger.sendBytes (c.bytes);
        EXPECT_TRUE (stranger.waitForClose()) << c.name;
        ASSERT_TRUE (main.events.waitFor ("refused", ++refused)) << c.name;
        EXPECT_TRUE (main.events.of ("refused").back().text.startsWith (c.text)) << c.name << ": " << main.events.of ("refused").back().text;
    }

    RunningBackup backup (showKey(), main.server.getPort());
    EXPECT_TRUE (main.events.waitFor ("connected"));
    EXPECT_TRUE (backup.events.waitFor ("connected"));
}

// Peers that connect and say nothing hold the main's connections only up to its limit:
// beyond it a newcomer is turned away (said once), and once they are gone a backup links.
TEST (LinkNetworkTest, SilentPeersBeyondTheLimitAreTurnedAway)
{
    auto settings = RunningMain::settingsFor (0, 1);
    settings.maxConnections = 3;
    RecordedLinkEvents events;
    LinkServer server (showKey(), settings, events);
    juce::String error;
    ASSERT_TRUE (server.start (error)) << error;

    {
        std::vector<std::unique_ptr<RawLinkPeer>> silent;
        for (int i = 0; i < 3; ++i)
            silent.push_back (std::make_unique<RawLinkPeer> (server.getPort()));
        RawLinkPeer turnedAway (server.getPort());
        RawLinkPeer alsoTurnedAway (server.getPort());
        EXPECT_TRUE (turnedAway.waitForClose());
        EXPECT_TRUE (alsoTurnedAway.waitForClose());
        ASSERT_TRUE (events.waitFor ("refused"));
        EXPECT_EQ (events.of ("refused")[0].text, "Link refused: the main already holds 3 connections");
    }

    // The one turned away, then the three silent ones as they leave.
    ASSERT_TRUE (events.waitFor ("refused", 4));
    EXPECT_EQ (events.of ("refused")[3].text, "Link lost: the peer closed the connection");

    RunningBackup backup (showKey(), server.getPort());
    EXPECT_TRUE (backup.events.waitFor ("connected"));
    EXPECT_EQ (events.count ("refused"), 4u);
}

// Two backups at once, each authenticated on its own, each getting every change.
TEST (LinkNetworkTest, TwoBackupsAtOnce)
{
    RunningMain main (showKey());
    main.server.publishSnapshot (3, linkBlockOf ("<p/>"));
    ASSERT_TRUE (main.start());

    RunningBackup first (showKey(), main.server.getPort());
    RunningBackup second (showKey(), main.server.getPort());
    ASSERT_TRUE (main.events.waitFor ("connected", 2));
    ASSERT_TRUE (first.events.waitFor ("connected"));
    ASSERT_TRUE (second.events.waitFor ("connected"));
    EXPECT_EQ (main.server.getNumBackups(), 2);
    EXPECT_NE (main.events.of ("connected")[0].backupId, main.events.of ("connected")[1].backupId);

    // A change, then another project opened on the main: both go to every backup.
    main.server.publishChange (linkBlockOf ("rename set"));
    main.server.publishSnapshot (4, linkBlockOf ("<q/>"));
    main.server.publishChange (linkBlockOf ("add lane"));
    for (auto* backup : { &first, &second })
    {
        ASSERT_TRUE (backup->events.waitFor ("message", 4));
        EXPECT_EQ (backup->events.projectMessages(),
                   (std::vector<juce::String> { "snapshot 3/0:<p/>", "change 3/1:rename set", "snapshot 4/0:<q/>", "change 4/1:add lane" }));
        EXPECT_EQ (backup->client.getHeld(), (LinkChangeMark { 4, 1 }));
    }
}

// A backup whose main went away links again by itself when the main is back; it
// resumes after the last change it holds when the main still has what follows, and
// takes the whole project when the main holds another one.
TEST (LinkNetworkTest, BackupReconnectsAfterTheMainRestartsAndResumes)
{
    auto firstMain = std::make_unique<RunningMain> (showKey());
    firstMain->server.publishSnapshot (21, linkBlockOf ("<show/>"));
    firstMain->server.publishChange (linkBlockOf ("edit 1"));
    firstMain->server.publishChange (linkBlockOf ("edit 2"));
    ASSERT_TRUE (firstMain->start());
    const auto port = firstMain->server.getPort();

    RunningBackup backup (showKey(), port);
    ASSERT_TRUE (backup.events.waitFor ("message", 3));
    EXPECT_EQ (backup.client.getHeld(), (LinkChangeMark { 21, 2 }));

    const juce::String closed = "Link lost: the peer closed the connection";
    firstMain.reset();
    ASSERT_TRUE (backup.events.waitFor ("lost", closed, 1));

    // The same project, restarted with the changes the backup holds and two more.
    RunningMain sameShow (showKey(), port, 5);
    sameShow.server.publishSnapshot (21, linkBlockOf ("<show/>"));
    for (auto edit : { "edit 1", "edit 2", "edit 3", "edit 4" })
        sameShow.server.publishChange (linkBlockOf (edit));
    ASSERT_TRUE (sameShow.start());

    ASSERT_TRUE (backup.events.waitFor ("connected", 2));
    EXPECT_EQ (backup.events.of ("connected")[1].text, "main-host 5");
    ASSERT_TRUE (backup.events.waitFor ("message", 5));
    EXPECT_EQ (backup.events.projectMessages(), (std::vector<juce::String> { "snapshot 21/0:<show/>", "change 21/1:edit 1", "change 21/2:edit 2",
                                                                               "change 21/3:edit 3", "change 21/4:edit 4" }));
    EXPECT_EQ (backup.client.getHeld(), (LinkChangeMark { 21, 4 }));

    // Another project on the main: the backup takes it whole.
    sameShow.server.stop();
    ASSERT_TRUE (backup.events.waitFor ("lost", closed, 2));
    RunningMain otherShow (showKey(), port, 6);
    otherShow.server.publishSnapshot (22, linkBlockOf ("<other/>"));
    otherShow.server.publishChange (linkBlockOf ("other edit"));
    ASSERT_TRUE (otherShow.start());

    ASSERT_TRUE (backup.events.waitFor ("message", 7));
    const auto messages = backup.events.projectMessages();
    EXPECT_EQ (std::vector<juce::String> (messages.begin() + 5, messages.end()),
               (std::vector<juce::String> { "snapshot 22/0:<other/>", "change 22/1:other edit" }));
    EXPECT_EQ (backup.client.getHeld(), (LinkChangeMark { 22, 1 }));
}

// A linked backup probes its main at least every linkProbeMs. The main's machine
// acknowledges the probes while the main's program neither reads nor writes, as a
// frozen program's kernel does: the backup reads acknowledgements made during that
// stillness, and no trouble (nothing is lost on the way). The main's program is handed
// no probe.
TEST (LinkNetworkTest, TheMainsMachineAcknowledgesProbesWhileItsProgramStandsStill)
{
    RunningMain main (showKey());
    ASSERT_TRUE (main.start());
    RunningBackup backup (showKey(), main.server.getPort());
    ASSERT_TRUE (backup.events.waitFor ("connected"));

    constexpr double cutMs = 2000.0;
    const auto cutAtMs = juce::Time::getMillisecondCounterHiRes();
    main.server.cutFor ((int) cutMs);

    // Polled: nothing the rig hears of changes while the main's program stands still.
    const auto acknowledgedDuringTheCut = [&]
    {
        const auto ackMs = backup.client.getLastAckMs();
        return ackMs > cutAtMs + cutMs / 2 && ackMs < cutAtMs + cutMs;
    };
    while (! acknowledgedDuringTheCut() && juce::Time::getMillisecondCounterHiRes() < cutAtMs + cutMs)
        std::this_thread::sleep_for (std::chrono::milliseconds (5));

    EXPECT_TRUE (acknowledgedDuringTheCut()) << "last acknowledged " << backup.client.getLastAckMs() - cutAtMs << " ms after the cut began";
    EXPECT_EQ (backup.client.getLastTroubleMs(), 0.0);
    EXPECT_TRUE (backup.client.isLinked());

    // After the cut the link goes on, and the main heard no probe among the backup's messages.
    ASSERT_TRUE (backup.client.sendToMain (LinkSyncReport { 0.5 }));
    ASSERT_TRUE (main.events.waitFor ("message"));
    EXPECT_EQ (main.events.count ("message"), 1u);
    EXPECT_TRUE (std::holds_alternative<LinkSyncReport> (*main.events.of ("message")[0].message));
}
