#include "sync/TcNetSidebar.h"

#include "process/ProcessWideState.h"
#include "model/Identifiers.h"
#include "tempo/TempoFixture.h"
#include "timeline/MasterSets.h"

#include "support/FakeTcNetMaster.h"
#include "support/TestSupport.h"
#include "sync/TcNetDeckRig.h"
#include "ui/UiTestSupport.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
using namespace tcnet_test;

/** Every callback of a node, recorded. */
struct NodeRecorder
{
    explicit NodeRecorder (zor::TcNet& n) : node (n)
    {
        node.onLayerTime = [this] (int k, double s) { times.push_back ({ k, s }); };
        node.onLayerStatus = [this] (int k, zor::TcNet::LayerStatus v) { statuses.push_back ({ k, (double) v }); };
        node.onLayerSpeed = [this] (int k, float v) { speeds.push_back ({ k, v }); };
        node.onLayerBpm = [this] (int k, float v) { bpms.push_back ({ k, v }); };
        node.onLayerName = [this] (int k, juce::String v) { names.add (juce::String (k) + ":" + v); };
        node.onLayerTitle = [this] (int k, juce::String v) { titles.add (juce::String (k) + ":" + v); };
        node.onLayerArtist = [this] (int k, juce::String v) { artists.add (juce::String (k) + ":" + v); };
        node.onLayerSource = [this] (int k, int v) { sources.push_back ({ k, (double) v }); };
        node.sendDatagram = [this] (const std::uint8_t* d, int size, const juce::String& address, int port)
        {
            sent.push_back ({ Bytes (d, d + size), address, port });
        };
    }

    void receive (const Bytes& b, std::uint32_t now = 1000, const juce::String& sender = "127.0.0.1")
    {
        node.handleDatagram (b.data(), static_cast<int> (b.size()), sender, now);
    }

    struct Sent { Bytes bytes; juce::String address; int port; };

    zor::TcNet& node;
    std::vector<std::pair<int, double>> times, statuses, speeds, bpms, sources;
    juce::StringArray names, titles, artists;
    std::vector<Sent> sent;
};
} // namespace

//==============================================================================
TEST (TcNetProtocol, TimeStatusAndDataMessagesReachTheLayerCallbacks)
{
    zor::TcNet node;
    NodeRecorder r (node);
    r.receive (announcement (2, 0x1234, 61000, "Master"));

    r.receive (timeMessage ({ 1000, 2000, 3000, 4000 }, { 3, 0, 0, 0 }));
    r.receive (timeMessage ({ 1040, 2000, 3000, 4000 }, { 3, 4, 0, 0 }));
    ASSERT_EQ (r.times.size(), 8u) << "every time message reports all four layers";
    EXPECT_DOUBLE_EQ (r.times[4].second, 1.04);
    EXPECT_EQ (r.statuses, (std::vector<std::pair<int, double>> { { 0, 3 }, { 1, 4 } })) << "states only when changed";

    struct Metrics { int deviation; std::uint32_t tempo; double speed; bool bpmReported; };
    const Metrics metrics[] { { -20000, 12800, 0.0, true }, { 15000, 102400, 2.0, false }, { 0, 0, 1.0, true }, { 500, 9000, 1.05, true } };

    for (const auto& m : metrics)
    {
        r.speeds.clear();
        r.bpms.clear();
        r.receive (metricsMessage (2, m.tempo, m.deviation));
        EXPECT_NEAR (node.getLayer (1).speed, m.speed, 1e-9);
        EXPECT_NEAR (node.getLayer (1).bpm, m.tempo * 0.01f, 1e-3);
        EXPECT_EQ (r.bpms.size(), m.bpmReported ? 1u : 0u) << m.tempo;
    }

    // Data for layers outside 1..4 changes nothing.
    for (const int layer : { 0, 5 })
        r.receive (metricsMessage (layer, 100, -5000));
    for (int k = 0; k < 4; ++k)
        EXPECT_NE (node.getLayer (k).speed, 0.5);

    const auto artist = juce::String::fromUTF8 ("DJ \xc3\x84");
    r.receive (metadataMessage (3, artist, "Opening Act"));
    EXPECT_EQ (r.titles, juce::StringArray ("2:Opening Act"));
    EXPECT_EQ (r.artists, juce::StringArray ("2:" + artist));
    r.receive (metadataMessage (3, artist, "Opening Act"));
    EXPECT_EQ (r.titles.size(), 1) << "an unchanged title is not reported again";

    // Layer names: zero bytes are skipped, bytes of 128 and above are Latin-1.
    auto status = header (5, 240);
    status[34] = 1;
    const std::uint8_t name[16] { 'D', 'e', 'c', 'k', 0, 0, 'A', 0xe9 };
    std::memcpy (status.data() + 172, name, 16);
    r.receive (status);
    EXPECT_EQ (r.names, juce::StringArray (juce::String::fromUTF8 ("0:DeckA\xc3\xa9")));
    EXPECT_EQ (r.sources.size(), 4u);
}

TEST (TcNetProtocol, AShortDatagramReadsZerosNeverAnEarlierOnesBytes)
{
    zor::TcNet node;
    NodeRecorder r (node);
    r.receive (announcement (2, 0x1234, 61000, "Master"));

    r.receive (timeMessage ({ 5000, 6000, 7000, 8000 }, { 3, 3, 3, 3 }));

    // The same type cut after layer 0's time: the other layers read 0.
    auto cut = timeMessage ({ 5040, 6040, 7040, 8040 }, { 3, 3, 3, 3 });
    cut.resize (28);
    r.receive (cut);
    EXPECT_EQ (node.getLayer (0).timeMs, 5040u);
    for (int k = 1; k < 4; ++k)
    {
        EXPECT_EQ (node.getLayer (k).timeMs, 0u) << k;
        EXPECT_EQ (node.getLayer (k).status, 0) << k;
    }

    // Below 25 bytes nothing is read.
    cut.resize (24);
    r.times.clear();
    r.receive (cut);
    EXPECT_TRUE (r.times.empty());
}

// Layer state moves the show: status, time and data count only from the master's
// address, never before a master is learnt nor from another node.
TEST (TcNetProtocol, LayerMessagesCountOnlyFromTheMastersAddress)
{
    zor::TcNet node;
    NodeRecorder r (node);

    const auto sendAll = [&] (const juce::String& sender)
    {
        r.receive (timeMessage ({ 1000, 2000, 3000, 4000 }, { 3, 0, 0, 0 }), 1000, sender);
        r.receive (metricsMessage (1, 12800, 500), 1000, sender);
        r.receive (metadataMessage (1, "Artist", "Title"), 1000, sender);
        r.receive (statusMessage(), 1000, sender);
    };
    const auto reported = [&] { return r.times.size() + r.speeds.size() + r.titles.size() + r.sources.size(); };

    sendAll ("127.0.0.9");
    EXPECT_EQ (reported(), 0u) << "no master yet";

    r.receive (announcement (2, 0x1234, 61000, "Master"), 1000, "127.0.0.9");
    ASSERT_TRUE (node.hasMaster());

    for (const auto* other : { "127.0.0.8", "", "::1" })
    {
        sendAll (other);
        EXPECT_EQ (reported(), 0u) << other;
    }

    EXPECT_EQ (node.getLayer (0).timeMs, 0u);
    EXPECT_TRUE (node.getLayer (0).title.isEmpty());

    sendAll ("127.0.0.9");
    EXPECT_EQ (r.times.size(), 4u);
    EXPECT_EQ (r.speeds.size(), 1u);
    EXPECT_EQ (r.titles, juce::StringArray ("0:Title"));
    EXPECT_EQ (r.sources.size(), 4u);
}

// A master report the node made just before it was stopped never turns the master
// information on afterwards; a report while running does, once, with the latest.
TEST (TcNetProtocol, AMasterReportMadeBeforeStopIsDropped)
{
    zor::TcNet node;
    NodeRecorder r (node);
    int changes = 0;
    node.onMasterChanged = [&changes] { ++changes; };

    // Every message posted so far has run.
    const auto flush = []
    {
        bool ran = false;
        juce::MessageManager::callAsync ([&ran] { ran = true; });
        return testing_support::runMessageLoopUntil ([&] { return ran; });
    };

    r.receive (announcement (2, 0x1234, 61000, "First"), 1000, "127.0.0.9");
    r.receive (announcement (2, 0x1234, 61001, "Second"), 1000, "127.0.0.9");
    ASSERT_TRUE (flush());
    EXPECT_TRUE (node.masterConnected);
    EXPECT_EQ (node.masterName, "Second");
    EXPECT_EQ (node.masterPort, 61001);
    EXPECT_EQ (changes, 1) << "one update for both reports";

    node.stop();
    ASSERT_TRUE (flush());
    changes = 0;

    r.receive (announcement (2, 0x1234, 61000, "Third"), 1000, "127.0.0.9");
    node.stop();
    ASSERT_TRUE (flush());
    EXPECT_FALSE (node.masterConnected);
    EXPECT_TRUE (node.masterName.isEmpty());
    EXPECT_EQ (changes, 0);
}

TEST (TcNetProtocol, AnnouncementsAndRequestsFollowTheMaster)
{
    zor::TcNet node;
    NodeRecorder r (node);

    // No master: one announcement on the first pass, the next more than 1000 ms on;
    // the counter wraps on the way.
    const std::uint32_t start = 0xfffffc00u;
    node.announceAndRequest (start, 1.0);
    node.announceAndRequest (start + 1000, 2.0);
    node.announceAndRequest (start + 1001, 3.0);
    ASSERT_EQ (r.sent.size(), 2u);
    const auto first = zor::TcNet::buildAnnouncement (0, 1000, (start / 1000) % 43200);
    EXPECT_EQ (r.sent[0].bytes, Bytes (first.begin(), first.end()));
    EXPECT_EQ (r.sent[0].port, 60000);
    EXPECT_EQ (r.sent[1].bytes[16], 1);

    // A master announces: requests follow each announcement to its listener port.
    r.receive (announcement (2, 0x1234, 61000, "Master"), start + 1100, "127.0.0.9");
    ASSERT_TRUE (node.hasMaster());
    r.sent.clear();
    node.announceAndRequest (start + 2002, 4.5);
    ASSERT_EQ (r.sent.size(), 4u);
    const std::uint32_t micros = 4500;
    const int layer = (3 % 7) + 1;
    const auto expected = [&] (int sequence, int dataType, int l)
    {
        const auto packet = zor::TcNet::buildRequest (sequence, micros, dataType, l);
        return Bytes (packet.begin(), packet.end());
    };
    EXPECT_EQ (r.sent[0].bytes[16], 2);
    EXPECT_EQ (r.sent[1].bytes, expected (3, 2, layer));
    EXPECT_EQ (r.sent[2].bytes, expected (4, 4, layer));
    EXPECT_EQ (r.sent[3].bytes, expected (4, 32, 2));
    for (int i = 1; i < 4; ++i)
    {
        EXPECT_EQ (r.sent[static_cast<size_t> (i)].address, "127.0.0.9");
        EXPECT_EQ (r.sent[static_cast<size_t> (i)].port, 61000);
    }

    // Announcements that are not a master's, or from another master, or from a
    // sender that is not plain IPv4 text, change nothing.
    r.receive (announcement (2, 0x9999, 62000, "Other"), start + 2100, "127.0.0.8");
    r.receive (announcement (1, 0x1234, 62000, "Slave"), start + 2100, "127.0.0.9");
    r.receive (announcement (2, 0x1234, 62000, "Master"), start + 2100, "::1");
    r.sent.clear();
    node.announceAndRequest (start + 3004, 5.0);
    EXPECT_EQ (r.sent.back().port, 61000);

    // Silent for more than 3 s (across the wrap): dropped; the other master is learnt next.
    node.dropSilentMaster (start + 1100 + 3000);
    EXPECT_TRUE (node.hasMaster());
    node.dropSilentMaster (start + 1100 + 3001);
    EXPECT_FALSE (node.hasMaster());
    r.receive (announcement (2, 0x9999, 62000, "Other"), start + 4200, "127.0.0.8");
    EXPECT_TRUE (node.hasMaster());

    // The announcement's fixed fields.
    const auto a = zor::TcNet::buildAnnouncement (7, 0x123456, 100);
    EXPECT_EQ (a[0] | (a[1] << 8), zor::TcNet::nodeId);
    EXPECT_EQ (juce::String ((const char*) a.data() + 4, 3), "TCN");
    EXPECT_EQ (a[7], 2);
    EXPECT_EQ (a[17], 4);
    EXPECT_EQ (a[20], 0x56);
    EXPECT_EQ (a[21], 0x34);
    EXPECT_EQ (a[22], 0x02) << "the time stamp keeps its low 20 bits";
    EXPECT_EQ (a[26] | (a[27] << 8), 65025);
    EXPECT_EQ (juce::String ((const char*) a.data() + 48, 16), "Quelvo Director ");
}

//==============================================================================

TEST (TcNetDecks, TheSelectedPlayingDeckWhoseTitleNamesASetIsHandedOver)
{
    DeckRig rig;
    auto& deck = rig.sidebar->getDeck (1);

    // Deck 2 plays a track titled like a set; deck 1 is selected: nothing handed over.
    deck.setTrackTitle ("Main");
    deck.layerStatusArrived (3);
    EXPECT_EQ (deck.transportSource.setIndex.load(), 1) << "the lower slot of two equal names";
    EXPECT_EQ (deck.transportSource.awaitingHandOver.load(), 0);
    EXPECT_TRUE (rig.handedOver.empty());

    struct Step { const char* what; std::function<void()> act; TransportSource* expected; int awaiting; };
    const Step steps[] {
        { "selecting it hands it over", [&] { TcNetSidebar::setSelectedTcNetDeck (rig.settings, 1); }, rig.deckRecord (1), 0 },
        { "state 5 withdraws it", [&] { deck.layerStatusArrived (5); }, nullptr, 1 },
        { "state 4 plays again", [&] { deck.layerStatusArrived (4); }, rig.deckRecord (1), 0 },
        { "speed 0.4 withdraws it", [&] { deck.layerSpeedArrived (0.4f); }, nullptr, 1 },
        { "state 3 at speed 0.4 does not play", [&] { deck.layerStatusArrived (3); }, nullptr, 1 },
        { "speed 1 while state 3 hands it over", [&] { deck.layerSpeedArrived (1.0f); }, rig.deckRecord (1), 0 },
        { "a title of another letter case names no set", [&] { deck.setTrackTitle ("main"); }, nullptr, 0 },
        { "the title back", [&] { deck.setTrackTitle ("Main"); }, rig.deckRecord (1), 0 },
        { "another deck selected", [&] { TcNetSidebar::setSelectedTcNetDeck (rig.settings, 0); }, nullptr, 0 },
        { "back to the deck", [&] { TcNetSidebar::setSelectedTcNetDeck (rig.settings, 1); }, rig.deckRecord (1), 0 },
    };

    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.what);
        rig.handedOver.clear();
        rig.locked.clear();
        step.act();
        ASSERT_FALSE (rig.handedOver.empty());
        EXPECT_EQ (rig.handedOver.back(), step.expected);
        EXPECT_EQ (deck.transportSource.awaitingHandOver.load(), step.awaiting);
    }

    // Speed 0.4 then 1.0 while the state is 4: stays withdrawn until the next state.
    deck.layerStatusArrived (4);
    deck.layerSpeedArrived (0.4f);
    rig.handedOver.clear();
    deck.layerSpeedArrived (1.0f);
    EXPECT_TRUE (rig.handedOver.empty());

    // Selection outside the four decks (project file, remote command) is ignored.
    for (const int outside : { -1, 4, 99 })
    {
        TcNetSidebar::setSelectedTcNetDeck (rig.settings, outside);
        EXPECT_EQ (rig.settings[IDs::selectedDeck], juce::var (1));
    }
    rig.settings.setProperty (IDs::selectedDeck, 7, nullptr);
    EXPECT_EQ (rig.sidebar->getSelectedDeck(), &deck);
}

TEST (TcNetDecks, TheTimeRuleReanchorsOnAJumpButNotOnSteadyPlay)
{
    DeckRig rig;
    auto& deck = rig.sidebar->getDeck (0);
    const std::uint32_t t0 = 0xffffff00u;

    deck.layerTimeArrived (10.0, t0);
    EXPECT_EQ (deck.transportSource.anchor.load().timecodeMs, 10000u) << "the first sample anchors";

    // Steady playback within 200 ms of the prediction, across the counter's wrap.
    for (int i = 1; i <= 50; ++i)
        deck.layerTimeArrived (10.0 + i * 0.04 + (i % 2 ? 0.15 : 0.0), t0 + static_cast<std::uint32_t> (i * 40));
    EXPECT_EQ (deck.transportSource.anchor.load().timecodeMs, 10000u);
    EXPECT_EQ (deck.transportSource.anchor.load().arrivalMs, t0);

    // A jump of 5 s re-anchors on the first sample more than 50 ms after the anchor;
    // the followed record re-anchors under the mutex and is handed over again.
    activeTransportSource = &deck.transportSource;
    deck.setTrackTitle ("Intro");
    deck.layerStatusArrived (3);
    rig.handedOver.clear();
    rig.locked.clear();
    const auto now = t0 + 2040;
    deck.layerTimeArrived (17.04, now);
    const auto anchor = deck.transportSource.anchor.load();
    EXPECT_EQ (anchor.timecodeMs, 17040u);
    EXPECT_EQ (anchor.arrivalMs, now);
    EXPECT_EQ (rig.handedOver, std::vector<TransportSource*> { &deck.transportSource });
    EXPECT_EQ (rig.locked, std::vector<bool> { true });
}

TEST (TcNetDecks, ARenamedSetRemapsTheDecksAndDisablingWithdraws)
{
    DeckRig rig;
    auto& deck = rig.sidebar->getDeck (0);
    deck.setTrackTitle ("Finale");
    deck.layerStatusArrived (3);
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return deck.title == "Finale"; }));
    EXPECT_EQ (deck.transportSource.setIndex.load(), -1);
    EXPECT_FLOAT_EQ (deck.getAlpha(), 0.6f);

    rig.handedOver.clear();
    rig.tree.masterSets.getChild (2).setProperty (IDs::name, "Finale", nullptr);
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return deck.transportSource.setIndex.load() == 2; }));
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return deck.getAlpha() == 1.0f; }));
    EXPECT_EQ (rig.handedOver.back(), &deck.transportSource);

    ASSERT_EQ (rig.settings[IDs::tcNetIp].toString(), "127.0.0.1") << "nothing leaves the machine";
    rig.settings.setProperty (IDs::tcNetEnabled, true, nullptr);
    rig.handedOver.clear();
    rig.settings.setProperty (IDs::tcNetEnabled, false, nullptr);
    EXPECT_EQ (rig.handedOver, std::vector<TransportSource*> { nullptr });
    EXPECT_TRUE (deck.title.isEmpty());
    EXPECT_EQ (deck.transportSource.awaitingHandOver.load(), 1);
}

TEST (TcNetDecks, ASetEditWhileANewTitleIsOnItsWayKeepsTheNewTitle)
{
    DeckRig rig;
    auto& deck = rig.sidebar->getDeck (0);

    // The re-map a set edit posts runs before the title's own update: it must map the
    // new title, not post the old (empty) one after it.
    rig.tree.masterSets.getChild (1).setProperty (IDs::name, "Encore", nullptr);
    deck.setTrackTitle ("Encore");
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return deck.title == "Encore" && deck.getAlpha() == 1.0f; }));

    // Every call posted so far, and those they post, have run.
    for (int round = 0; round < 3; ++round)
    {
        bool ran = false;
        juce::MessageManager::callAsync ([&ran] { ran = true; });
        ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return ran; }));
    }

    EXPECT_EQ (deck.title, "Encore");
    EXPECT_EQ (deck.transportSource.setIndex.load(), 1);
}

// The node thread changes the title while set edits re-map the deck: the re-map never
// puts back the title it read before, nor that title's set.
TEST (TcNetDecks, ATitleRacingASetRemapIsNeverMappedOverByTheOldTitle)
{
    DeckRig rig;
    auto& deck = rig.sidebar->getDeck (1);
    const juce::String titles[] { "Intro", "Main" };
    const int setOfTitle[] { 0, 1 };
    deck.setTrackTitle (titles[0]);

    std::atomic<bool> done { false };
    juce::String failure;
    std::thread node ([&]
    {
        for (int i = 1; i <= 20000 && failure.isEmpty(); ++i)
        {
            const auto& next = titles[i % 2];
            deck.setTrackTitle (next);

            // Only this thread changes the title: a re-map keeps it and its set.
            if (deck.getLatestTitle() != next || deck.transportSource.setIndex.load() != setOfTitle[i % 2])
                failure << "title " << i << ": " << deck.getLatestTitle() << " in set " << deck.transportSource.setIndex.load();
        }

        done = true;
    });

    while (! done)
        deck.remapSet();

    node.join();
    EXPECT_TRUE (failure.isEmpty()) << failure;
}

// Title, artist and layer name as the node thread reports them: the message thread
// shows the latest when it gets to the deck, through the one update already pending,
// not through one posted call per change queued behind other work.
TEST (TcNetDecks, TextsReachTheDeckAsTheLatestThroughOnePendingUpdate)
{
    DeckRig rig;
    auto& deck = rig.sidebar->getDeck (0);

    struct Case
    {
        const char* what;
        std::function<void (const juce::String&)> set;
        std::function<juce::String()> shown;
    };
    const Case cases[] {
        { "title", [&] (const juce::String& t) { deck.setTrackTitle (t); }, [&] { return deck.title; } },
        { "artist", [&] (const juce::String& t) { deck.setTrackArtist (t); }, [&] { return deck.artist; } },
        { "layer name", [&] (const juce::String& t) { deck.setLayerName (t); }, [&] { return deck.layerName; } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        juce::String seen;
        bool ran = false;

        c.set ("First");
        juce::MessageManager::callAsync ([&] { seen = c.shown(); ran = true; });

        for (int i = 0; i < 1000; ++i)
            c.set ("Change " + juce::String (i));

        ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return ran; }));
        EXPECT_EQ (seen, "Change 999");
    }
}

//==============================================================================
TEST (TcNetNodeSocket, AFakeMasterOnLoopbackIsAskedForDataAndItsLayerPlaysTheSet)
{
    DeckRig rig;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<TransportSource*> events;
    rig.sidebar->onTransportSourceChanged = [&] (TransportSource* source)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        events.push_back (source);
        changed.notify_all();
    };

    // Nothing this test sends or makes the node send leaves the machine.
    ASSERT_EQ (rig.settings[IDs::tcNetIp].toString(), "127.0.0.1");
    ASSERT_EQ (juce::IPAddress (rig.settings[IDs::tcNetIp].toString()).address[0], 127);

    juce::DatagramSocket master (false);
    ASSERT_TRUE (master.bindToPort (0, "127.0.0.1"));
    const auto masterPort = master.getBoundPort();

    rig.settings.setProperty (IDs::tcNetEnabled, true, nullptr);
    const auto broadcast = rig.sidebar->getNode().getBroadcastAddress();
    EXPECT_TRUE (broadcast == "0.0.0.0" || broadcast.startsWith ("127.")) << broadcast;

    const auto send = [&] (const Bytes& bytes, int port) { master.write ("127.0.0.1", port, bytes.data(), static_cast<int> (bytes.size())); };
    send (announcement (2, 0x2222, static_cast<std::uint16_t> (masterPort), "FakeMstr"), 60000);

    // The node asks the master for metrics at its next announcement.
    std::uint8_t request[64] {};
    juce::String sender;
    int senderPort = 0;
    ASSERT_EQ (master.waitUntilReady (true, 5000), 1) << "no request arrived";
    ASSERT_EQ (master.read (request, sizeof (request), false, sender, senderPort), 26);
    EXPECT_EQ (request[7], 20);
    EXPECT_EQ (request[24], 2);
    EXPECT_EQ (juce::String ((const char*) request + 4, 3), "TCN");

    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return rig.sidebar->getNode().masterConnected; }));
    EXPECT_EQ (rig.sidebar->getNode().masterName, "FakeMstr");

    // Layer 1 plays a track titled like the set "Intro".
    send (statusMessage(), 60001);
    send (metadataMessage (1, "Artist", "Intro"), 60002);
    send (timeMessage ({ 12000, 0, 0, 0 }, { 3, 0, 0, 0 }), 60001);

    std::unique_lock<std::mutex> lock (mutex);
    ASSERT_TRUE (changed.wait_for (lock, std::chrono::seconds (5), [&] { return ! events.empty() && events.back() != nullptr; }));
    EXPECT_EQ (events.back(), &rig.sidebar->getDeck (0).transportSource);
    EXPECT_EQ (rig.sidebar->getDeck (0).transportSource.setIndex.load(), 0);
    EXPECT_EQ (rig.sidebar->getDeck (0).transportSource.anchor.load().timecodeMs, 12000u);
    lock.unlock();

    // On screen: the green lamp, and deck 1 playing (green) the title of set 0 at 12 s.
    auto& deck = rig.sidebar->getDeck (0);
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return deck.title == "Intro" && deck.artist == "Artist" && deck.getAlpha() == 1.0f; }));
    EXPECT_DOUBLE_EQ (deck.timeSeconds.load(), 12.0);
    rig.sidebar->setSize (400, 700);
    const auto image = ui_test::render (*rig.sidebar);
    const auto lamp = image.getPixelAt (18, 25);
    EXPECT_GT (lamp.getGreen(), lamp.getRed() + 60) << lamp.toDisplayString (true);
    const auto at = deck.getPosition();
    EXPECT_TRUE (ui_test::colourNear (image.getPixelAt (at.x + 20, at.y + 20), juce::Colour (0xff32c832)));
    EXPECT_TRUE (ui_test::colourNear (image.getPixelAt (at.x + 110, at.y + 12), juce::Colour (DeckRig::setColours[0])));

    rig.settings.setProperty (IDs::tcNetEnabled, false, nullptr);
    EXPECT_EQ (events.back(), nullptr);
}

// What the node's own socket sends, coming back in, is never taken for a master's: a
// master announcement from it is passed over, one from another socket is learnt.
TEST (TcNetNode, ItsOwnDatagramsComingBackNeverMakeAMaster)
{
    zor::TcNet node;
    juce::String learnt;
    node.onMasterChanged = [&] { learnt = node.masterName; };

    // The node's socket is written by its own thread (its announcements); this case
    // writes it from here too, so the two take turns (a socket's write caches the
    // address it looked up, and two writers at once race on that cache).
    std::mutex sending;
    node.sendDatagram = [&sending, send = node.sendDatagram] (const std::uint8_t* data, int size, const juce::String& address, int port)
    {
        const std::lock_guard<std::mutex> lock (sending);
        send (data, size, address, port);
    };
    node.start ("127.0.0.1");

    const auto own = announcement (2, 0x1111, 61000, "Self");
    node.sendDatagram (own.data(), static_cast<int> (own.size()), "127.0.0.1", announcementPort);
    juce::DatagramSocket other (false);
    const auto outside = announcement (2, 0x2222, 61001, "Outside");
    ASSERT_EQ (other.write ("127.0.0.1", announcementPort, outside.data(), static_cast<int> (outside.size())),
               static_cast<int> (outside.size()));

    // One socket, read in order: the node's own announcement came first.
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return learnt.isNotEmpty(); })) << "a master is learnt";
    EXPECT_EQ (learnt, "Outside");
    node.stop();
}
