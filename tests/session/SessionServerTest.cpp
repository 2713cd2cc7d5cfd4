/*
 * Drives a SynchronizerClass over its WebSocket and HTTP port, 51561, with a Python helper as the
 * client, and checks the frames, the client records and the strip's display. The fixture builds a
 * project, starts the server on it and, with hosting on, holds the test back until the port
 * listens and the keeper's items document is filled. From there a test changes the project tree,
 * the shared feed values or the server's own settings, and reads what came of it from the helper's
 * JSON answers. The server works on a thread of its own and the display follows on the message
 * loop, so results are polled while that loop runs, and shared documents are read under their
 * mutex.
 */
#include "SessionTestSupport.h"

#include "process/ProcessWideState.h"
#include "session/ClientMessagePanel.h"
#include "timeline/TriggerLog.h"
#include "ui/UiTestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

using namespace session_test;

namespace
{
/** Counts the "update" notifications on the session settings. */
struct UpdateCounter : juce::ValueTree::Listener
{
    explicit UpdateCounter (juce::ValueTree t) : tree (t) { tree.addListener (this); }
    ~UpdateCounter() override { tree.removeListener (this); }
    // The callback also comes for properties of the trees below this one, so an "update" set on a
    // child would count as well; other properties add nothing.
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier& id) override { count += id == IDs::update ? 1 : 0; }
    // The tree is held as a member because juce keeps listeners on the ValueTree object itself,
    // not on the data it refers to: registered on a temporary, the listener would be gone with it.
    juce::ValueTree tree;
    int count = 0;
};

// Owns the project, the feed values and the server of one test. A derived fixture prepares the
// project in its constructor, which runs before SetUp() creates the server from it.
class SessionServerFixture : public ::testing::Test
{
protected:
    // With hosting false the server is still created, but SetUp() does not wait for a listening
    // port.
    explicit SessionServerFixture (bool hosting = true) : project (hosting) {}

    void SetUp() override
    {
        globalProjectName = "Show";
        // The random name keeps tests from sharing a folder. The client files lie one level down,
        // in "Build", so that a test can put further folders beside them that the server is not
        // given.
        clientFolder = testing_support::freshFolder ("client-" + juce::String (juce::Random::getSystemRandom().nextInt64()))
                           .getChildFile ("Build");
        clientFolder.createDirectory();
        // The fake feed is built from the shared pointer the fixture keeps, so a test that writes
        // feed->position changes what the server reads next.
        server = std::make_unique<SynchronizerClass> (project.root, std::make_unique<FakeFeed> (feed),
                                                      clientFolder.getFullPathName().toStdString());
        if (static_cast<bool> (project.settings[IDs::synchronizerEnabled]))
            waitUntilServing();
    }

    // Runs after the test body has ended, so its Python clients and other locals are already gone,
    // and before project and feed, which the server uses, are destroyed.
    void TearDown() override { server = nullptr; }

    // The ASSERTs leave only this helper, but a fatal failure during SetUp() makes googletest skip
    // the test body. Listening comes first and the filled document second: a client that connected
    // between the two could be sent an opening without the items.
    void waitUntilServing()
    {
        ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return server->isListening(); }));
        auto* keeper = server->getDocumentKeeper();
        ASSERT_TRUE (testing_support::runMessageLoopUntil ([&]
        {
            // Taken afresh for each poll and released in between; held across the whole wait, it
            // would keep the keeper from filling the document waited for.
            std::lock_guard<std::mutex> lock (keeper->documentMutex);
            return keeper->itemsDocument.entries.size() == shownItems;
        }, 60000));
    }

    // Returns a copy made under the mutex, so the caller can look through it while clients come
    // and go. Two calls may see two different states: take one copy where several values must
    // belong together.
    std::vector<SessionClientRecord> records()
    {
        std::lock_guard<std::mutex> lock (server->clients.clientsMutex);
        return server->clients.clientRecords;
    }

    // Gives the condition a fresh copy of the records at each poll; the condition itself runs with
    // the mutex released.
    bool waitForRecords (const std::function<bool (const std::vector<SessionClientRecord>&)>& done)
    {
        return testing_support::runMessageLoopUntil ([&] { return done (records()); });
    }

    // Finds an item of the first content set of the fixture's track. The returned ValueTree refers
    // to the project's own node, so setting a property on it is an edit of the show; index 0 is
    // "noteA".
    juce::ValueTree item (int index) { return project.track.getChildWithName (IDs::contentSets).getChild (0).getChild (index); }

    FixtureProject project;
    std::shared_ptr<FakeFeed::Values> feed = std::make_shared<FakeFeed::Values>();
    juce::File clientFolder;
    std::unique_ptr<SynchronizerClass> server;
    // The number of entries that waitUntilServing() waits for. A fixture that adds items must
    // raise it before SetUp(), since the wait asks for exactly this size.
    std::size_t shownItems = 2;
};

class SessionServerClients : public SessionServerFixture {};

// What the header and now-and-next need first, the status, then the large documents.
const std::vector<int> openOrder { 7, 9, 18, 34, 21, 22, 3, 5, 19 };
}

TEST_F (SessionServerClients, ANewClientGetsTheWholeStateFirstAndOthersTheStatus)
{
    // Registered before the first client connects, so that the notifications of both connections
    // are counted.
    UpdateCounter updates (project.settings);
    PythonClient python;

    // The id holds both spellings of a space in a query, "%20" and "+"; the record below shows it
    // decoded as "a b c".
    const auto a = python.command ("connect A ws://127.0.0.1:51561/?id=a%20b+c");
    EXPECT_EQ (openOrder, PythonClient::types (a));
    EXPECT_EQ (nlohmann::json::array ({ "permessage-deflate" }), a["extensions"]);

    const auto items = PythonClient::payload (a, 5);
    ASSERT_TRUE (items.contains (itemKey (guid ("noteA")))) << items.dump();
    EXPECT_EQ ("Intro", items[itemKey (guid ("noteA"))]["name"]);
    EXPECT_EQ ("Cues", PythonClient::payload (a, 7)[guid ("trackA").toStdString()]["name"]);
    EXPECT_EQ ("Main set", PythonClient::payload (a, 9)["0"]["name"]);
    EXPECT_TRUE (PythonClient::payload (a, 18).is_null());
    EXPECT_EQ ("1", PythonClient::payload (a, 34)[guid ("preset1").toStdString()]["view2Enabled"]);
    EXPECT_EQ ("Show", PythonClient::payload (a, 21));
    // type, position, playing, set, fps, timecode offset, set end
    EXPECT_EQ (nlohmann::json::array ({ 3, 12.5, 0, 0, 1, 3600.0, 240.0 }), PythonClient::payload (a, 3));

    // The id ends in an incomplete escape, "%2". The client must be served like any other, and as
    // it comes over the IPv6 loopback its record reads "Localhost".
    const auto b = python.command ("connect B ws://[::1]:51561/?id=x%2");
    EXPECT_EQ (openOrder, PythonClient::types (b));
    // Nothing in the feed has changed: B's arrival alone sends A a status, and the single type in
    // the list shows that no other frame came with it.
    EXPECT_EQ ((std::vector<int> { 3 }), PythonClient::types (python.command ("expect A 3")));

    ASSERT_TRUE (waitForRecords ([] (auto& r) { return r.size() == 2; }));
    const auto r = records();
    EXPECT_EQ ("127.0.0.1 / a b c", r[0].displayName);
    EXPECT_EQ ("Localhost", r[1].displayName);
    EXPECT_EQ ("Regular", r[0].role);
    EXPECT_EQ (32u, r[0].connectionKey.size());
    EXPECT_NE (r[0].connectionKey, r[1].connectionKey);

    // The button text and the notification are brought up to date on the message loop, later than
    // the records, so they are waited for separately.
    EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return server->clientCountButton.getButtonText() == "2" && updates.count >= 2; }));
    // Green stands for at least one client. The other lamp colours checked further down are grey
    // for not hosting, orange for listening with nobody connected and red for a port that cannot
    // be taken.
    EXPECT_EQ (juce::Colour (0xff008000), server->lampColour());

    python.command ("close B");
    EXPECT_TRUE (waitForRecords ([] (auto& rs) { return rs.size() == 1 && rs[0].displayName == "127.0.0.1 / a b c"; }));
    EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return server->clientCountButton.getButtonText() == "1"; }));
}

TEST_F (SessionServerClients, APageThatAsksGetsTheItemsAsRowsAndOthersTheItemsDocument)
{
    // A client that asks for rows gets them in the opening's place of 5, one that does
    // not the items document, each encoded when first asked for and kept for the next.
    auto rowsOrder = openOrder;
    *std::find (rowsOrder.begin(), rowsOrder.end(), 5) = 37;
    PythonClient python;
    const auto a = python.command ("connect A ws://127.0.0.1:51561/?id=a&items=rows");
    const auto b = python.command ("connect B ws://127.0.0.1:51561/");
    // The second page that asks for rows comes after one that asked for the items document, so
    // both encodings have been in use when the rows are sent again.
    const auto c = python.command ("connect C ws://127.0.0.1:51561/?items=rows");
    EXPECT_EQ (rowsOrder, PythonClient::types (a));
    EXPECT_EQ (openOrder, PythonClient::types (b));
    EXPECT_EQ (rowsOrder, PythonClient::types (c));
    const auto items = PythonClient::payload (b, 5);
    // Without this the comparisons below could also pass on two empty documents.
    ASSERT_EQ (2u, items.size());
    // itemsOfRows() brings the rows back into the shape of the items document, so the two forms
    // can be compared whole, values included.
    EXPECT_EQ (items, itemsOfRows (PythonClient::payload (a, 37)));
    EXPECT_EQ (items, itemsOfRows (PythonClient::payload (c, 37)));
}

TEST_F (SessionServerClients, TheRowsArePreparedAsTheShowIsFilledAndAgainAfterAnEdit)
{
    // The keeper prepared the rows as it filled the show with nobody connected: the
    // first page's opening only orders them. An edit lets them go, and the next page's
    // opening prepares them from the edited items.
    const auto prepared = [this]
    {
        // Counts the preparations among the steps the server recorded while serving. The
        // preparation made as the show was filled is not among them, which is why the count starts
        // at 0.
        const auto steps = server->servingSteps();
        return std::count_if (steps.begin(), steps.end(), [] (auto& step) { return step.what == "item rows prepared"; });
    };
    PythonClient python;
    const auto a = python.command ("connect A ws://127.0.0.1:51561/?items=rows");
    EXPECT_EQ (2u, itemsOfRows (PythonClient::payload (a, 37)).size());
    EXPECT_EQ (0, prepared());

    item (0).setProperty (IDs::name, "Renamed", nullptr);
    // Waiting for the change frame makes sure the edit has been taken before B connects; otherwise
    // B's opening might still be made of the old items. Frames may come ahead of the awaited one,
    // so only the last type is compared.
    EXPECT_EQ (6, PythonClient::types (python.command ("expect A 6")).back());
    const auto b = python.command ("connect B ws://127.0.0.1:51561/?items=rows");
    EXPECT_EQ ("Renamed", itemsOfRows (PythonClient::payload (b, 37))[itemKey (guid ("noteA"))]["name"]);
    // Exactly one: the edit made a new preparation necessary, and B's opening did it once.
    EXPECT_EQ (1, prepared());
}

TEST_F (SessionServerClients, APingIsAnsweredWithTheCurrentStatusWhileNothingChanges)
{
    // Status frames go out on a change only: a stopped show is silent, and a page
    // learns that its link still carries by asking.
    PythonClient python;
    python.command ("connect A ws://127.0.0.1:51561/");
    const nlohmann::json stopped = nlohmann::json::array ({ 3, 12.5, 0, 0, 1, 3600.0, 240.0 });
    // Several rounds show that an unchanged status is answered again each time and not held back
    // as already sent.
    for (int round = 0; round < 3; ++round)
    {
        python.command ("send A ping");
        EXPECT_EQ (stopped, PythonClient::payload (python.command ("expect A 3"), 3)) << round;
    }

    // The answer is the status as it stands: a locate that the ping finds first is in it.
    feed->position = 30.0;
    // Whether the status with 30.0 goes out because of the ping or because of the change, the
    // first one A reads must hold the new position, which is element 1 of the array.
    python.command ("send A ping");
    EXPECT_EQ (30.0, PythonClient::payload (python.command ("expect A 3"), 3)[1]);

    // A preset choice beside the pings is still taken.
    python.command (R"(send A {"type":"preset","presetName":"FOH","guid":"g1"})");
    EXPECT_TRUE (waitForRecords ([] (auto& r) { return r.size() == 1 && r[0].presetGuid == "g1"; }));
}

TEST_F (SessionServerClients, TheOperatorsMessageReachesEveryClientAndNewOnesUntilItIsCleared)
{
    TriggerLog log;
    globalTriggerLog = &log;
    // Declared after the log and so destroyed before it: the global pointer is cleared while the
    // log still exists, also when an ASSERT leaves the test early. The server outlives both, until
    // TearDown().
    const struct LogReset { ~LogReset() { globalTriggerLog = nullptr; } } logReset;
    PythonClient python;
    python.command ("connect A ws://127.0.0.1:51561/");

    ClientMessagePanel panel (*server, project.settings.getChildWithName (IDs::presets));
    panel.text.setText ("Places please", false);
    panel.chooseTarget (guid ("preset1"));
    ASSERT_EQ (guid ("preset1"), panel.targetGuid());
    panel.send();
    // Message ids count up from "1" and travel as text.
    const nlohmann::json message { { "id", "1" }, { "target", guid ("preset1").toStdString() }, { "text", "Places please" } };
    // A has chosen no preset and still gets the frame: the target is sent along in the message and
    // does not limit who receives it.
    EXPECT_EQ (message, PythonClient::payload (python.command ("expect A 35"), 35));

    // A client that connects while it is shown gets it after its status, before the
    // large documents.
    const auto b = python.command ("connect B ws://127.0.0.1:51561/");
    EXPECT_EQ ((std::vector<int> { 7, 9, 18, 34, 21, 22, 3, 35, 5, 19 }), PythonClient::types (b));
    EXPECT_EQ (message, PythonClient::payload (b, 35));

    // An empty text sends nothing; Clear takes it off every screen.
    panel.text.setText ("   ", false);
    panel.send();
    panel.clear();
    // The id is "2" although send() was called twice before: the blank text used up no number. A
    // cleared message has neither target nor text.
    const nlohmann::json cleared { { "id", "2" }, { "target", "" }, { "text", "" } };
    // This also proves that the blank text sent nothing, because a frame for it would be the next
    // 35 that A reads.
    EXPECT_EQ (cleared, PythonClient::payload (python.command ("expect A 35"), 35));
    EXPECT_EQ (cleared, PythonClient::payload (python.command ("expect B 35"), 35));
    EXPECT_EQ ("", server->clientMessageText());

    // Both are in the trigger log: the message with its target, and the clear.
    std::vector<std::pair<juce::String, juce::String>> logged;
    // Other entries may be in the log as well, so only those of the message address with two
    // arguments are taken: the text first, then the target.
    for (const auto& entry : log.copyEntries())
        if (entry.oscAddress == "/client/message" && entry.oscArguments.size() == 2)
            logged.emplace_back (entry.oscArguments[0].text, entry.oscArguments[1].text);
    EXPECT_EQ ((std::vector<std::pair<juce::String, juce::String>> { { "Places please", guid ("preset1") }, { "", "" } }), logged);
}

TEST_F (SessionServerClients, TheMachineStatusReachesOpenClientsAndNewOnesAfterTheirStatus)
{
    PythonClient python;
    // Stand-alone: nothing is sent, the opening is as it always was.
    EXPECT_EQ (openOrder, PythonClient::types (python.command ("connect A ws://127.0.0.1:51561/")));

    using Role = MachineStatus::Role;
    const auto expected = [] (const char* role, bool active, const char* text)
    {
        return nlohmann::json { { "role", role }, { "active", active }, { "text", text } };
    };
    server->setMachineStatus ({ Role::backup, false, "BACKUP of main-host · outputs held" });
    EXPECT_EQ (expected ("backup", false, "BACKUP of main-host · outputs held"), PythonClient::payload (python.command ("expect A 36"), 36));

    // The same status again sends nothing: the next frame is the next change.
    server->setMachineStatus ({ Role::backup, false, "BACKUP of main-host · outputs held" });
    // Follows the repeated status directly. Had the repeat been sent, the next 36 that A reads
    // would still say active false, and the check below would fail.
    server->setMachineStatus ({ Role::backup, true, "BACKUP of main-host · ACTIVE" });
    EXPECT_EQ (expected ("backup", true, "BACKUP of main-host · ACTIVE"), PythonClient::payload (python.command ("expect A 36"), 36));

    // A client that connects now gets it after its status, before the large documents.
    const auto b = python.command ("connect B ws://127.0.0.1:51561/");
    EXPECT_EQ ((std::vector<int> { 7, 9, 18, 34, 21, 22, 3, 36, 5, 19 }), PythonClient::types (b));
    EXPECT_EQ (expected ("backup", true, "BACKUP of main-host · ACTIVE"), PythonClient::payload (b, 36));

    // Back to stand-alone: the open clients are told, a new one is sent nothing.
    server->setMachineStatus ({});
    // A default MachineStatus is sent as role "standalone" with active true and an empty text.
    // Open clients need this frame to take the earlier status down, while a new client has nothing
    // to take down.
    EXPECT_EQ (expected ("standalone", true, ""), PythonClient::payload (python.command ("expect A 36"), 36));
    EXPECT_EQ (expected ("standalone", true, ""), PythonClient::payload (python.command ("expect B 36"), 36));
    EXPECT_EQ (openOrder, PythonClient::types (python.command ("connect C ws://127.0.0.1:51561/")));
    EXPECT_EQ (MachineStatus {}, server->machineStatus());
}

TEST_F (SessionServerClients, PresetChoicesAndAssignmentsReachTheRightClient)
{
    PythonClient python;
    python.command ("connect A ws://127.0.0.1:51561/");
    python.command ("connect B ws://[::1]:51561/");

    python.command (R"(send A {"type":"preset","presetName":"FOH","guid":"g1"})");
    // Six messages that must leave A's record as it is: a ping, text that does not parse, a binary
    // frame, a preset name that is a number, a choice without a guid and JSON that is not an
    // object.
    for (auto* ignored : { "send A ping", "send A {bad", "sendbinary A 00ff7b7d", R"(send A {"type":"preset","presetName":5,"guid":"x"})",
                           R"(send A {"type":"preset","presetName":"a"})", R"(send A [1])" })
        python.command (ignored);
    python.command (R"(send A {"type":"preset","presetName":"Monitor","guid":"g2"})");

    // Messages are handled in order: the last one's effect shows that none before it
    // changed the record or stopped the server.
    ASSERT_TRUE (waitForRecords ([] (auto& r) { return r.size() == 2 && r[0].presetName == "Monitor"; }));
    EXPECT_EQ ("g2", records()[0].presetGuid);
    // B connected at the same time and sent nothing; its record must not take on A's choice.
    EXPECT_EQ ("", records()[1].presetName);

    // The operator assigns a preset to the remembered connection of 127.0.0.1.
    juce::ValueTree remembered ("RememberedConnections"), connection (IDs::sessionConnection);
    connection.setProperty (IDs::ip, "127.0.0.1", nullptr);
    remembered.appendChild (connection, nullptr);
    project.settings.appendChild (remembered, nullptr);
    // Set last, when the node already hangs below the settings: a property changed on a detached
    // node would not reach listeners of the settings tree, and the assignment would go unnoticed.
    connection.setProperty (IDs::guid, "g3", nullptr);

    const auto assigned = python.command ("expect A 33");
    EXPECT_EQ ((nlohmann::json { { "guid", "g3" } }), PythonClient::payload (assigned, 33));
    // The assignment is entered in the server's record too, in place of the "g2" that the client
    // chose itself, and only for the client whose displayed name matches the ip.
    EXPECT_EQ ("g3", records()[0].presetGuid);
    EXPECT_EQ ("", records()[1].presetGuid);

    // A client id holding a zero byte: the remembered connection is named as the list
    // shows the client (a C text), and its preset reaches it all the same.
    python.command ("connect C ws://127.0.0.1:51561/?id=a%00b");
    ASSERT_TRUE (waitForRecords ([] (auto& r) { return r.size() == 3; }));
    juce::ValueTree listed (IDs::sessionConnection);
    listed.setProperty (IDs::ip, juce::String::fromUTF8 (records()[2].displayName.c_str()), nullptr);
    remembered.appendChild (listed, nullptr);
    listed.setProperty (IDs::guid, "g4", nullptr);
    EXPECT_EQ ((nlohmann::json { { "guid", "g4" } }), PythonClient::payload (python.command ("expect C 33"), 33));
}

TEST_F (SessionServerClients, ClientPresetMessagesComeToOneUpdate)
{
    PythonClient python;
    python.command ("connect A ws://127.0.0.1:51561/");
    // Lets the connection's own effects pass through the message loop before the counter is
    // registered, so that only the preset messages are counted.
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return server->clientCountButton.getButtonText() == "1"; }));

    // The message loop stands still while the server takes 200 choices.
    UpdateCounter updates (project.settings);
    python.commandWithoutMessageLoop (R"(sendmany A 200 {"type":"preset","presetName":"P{n}","guid":"g{n}"})");
    // The numbers run from 0, so 200 choices end at "P199". Messages are handled in order; once
    // this name is in the record, the whole burst has been taken with the message loop still
    // standing.
    ASSERT_TRUE (waitUntil ([&] { return records().size() == 1 && records()[0].presetName == "P199"; }));

    EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return updates.count > 0; }));
    // One more turn of the loop gives a second notification the chance to arrive. The wait above
    // ends at the first one and could not tell one from many.
    testing_support::pump();
    EXPECT_EQ (1, updates.count);
}

TEST_F (SessionServerClients, AClientOpensWhileTheMessageThreadHoldsTheDocuments)
{
    PythonClient python;
    python.command ("connect A ws://127.0.0.1:51561/");

    {
        // As a long edit on the message thread does: the opening is served all the same.
        auto* keeper = server->getDocumentKeeper();
        std::lock_guard<std::mutex> lock (keeper->documentMutex);
        // The message loop must not run while the lock is held: std::mutex is not recursive, and
        // keeper work on this same thread would wait for a lock that cannot be released.
        const auto b = python.commandWithoutMessageLoop ("connect B ws://127.0.0.1:51561/");
        EXPECT_EQ (openOrder, PythonClient::types (b));
        EXPECT_EQ ("Intro", PythonClient::payload (b, 5)[itemKey (guid ("noteA"))]["name"]);
    }

    // An edit reaches the open clients, and a client opening later finds it in its items.
    item (0).setProperty (IDs::name, "Renamed", nullptr);
    // B's change frame shows that the edit has been taken, so C's opening must already hold the
    // new name.
    python.command ("expect B 6");
    const auto c = python.command ("connect C ws://127.0.0.1:51561/");
    EXPECT_EQ ("Renamed", PythonClient::payload (c, 5)[itemKey (guid ("noteA"))]["name"]);
}

TEST_F (SessionServerClients, AnOversizedMessageClosesOnlyItsConnection)
{
    PythonClient python;
    python.command ("connect A ws://127.0.0.1:51561/");
    python.command ("connect B ws://127.0.0.1:51561/");
    python.command ("expect A 3");

    python.command ("sendbig A 70000");
    // 1009 is the WebSocket close code for a message that is too big: the connection is closed
    // with a reason and not merely cut.
    EXPECT_EQ (1009, python.command ("waitclose A")["closed"]);

    feed->position = 99.0;
    // The next status still reaches B, so the refusal of A's message did not disturb the serving
    // of others.
    EXPECT_EQ (99.0, PythonClient::payload (python.command ("expect B 3"), 3)[1]);
    EXPECT_TRUE (waitForRecords ([] (auto& r) { return r.size() == 1; }));
}

TEST_F (SessionServerClients, TheFeedFollowsPlayBlindEditsNameAndLogo)
{
    PythonClient python;
    python.command ("connect A ws://127.0.0.1:51561/");

    feed->state = 0;
    feed->position = 20.0;
    feed->set = 3;
    feed->inUse = false;
    // Feed state 0 is sent as playing 1, and the set goes through as 3. With inUse false the last
    // two elements, timecode offset and set end, become 0.0 in place of the 3600.0 and 240.0 of an
    // opening.
    EXPECT_EQ (nlohmann::json::array ({ 3, 20.0, 1, 3, 1, 0.0, 0.0 }), PythonClient::payload (python.command ("expect A 3"), 3));

    server->setClientsBlind (true);
    // While the clients are blind, 44 stands in the place of the set number; switched off again,
    // the feed's own set returns, as the strip test shows.
    EXPECT_EQ (44, PythonClient::payload (python.command ("expect A 3"), 3)[3]);

    item (0).setProperty (IDs::name, "Renamed", nullptr);
    // Frame 6 holds changes under the item's key. Its "remove" member tells an edited item, as
    // here, from one that has gone.
    const auto change = PythonClient::payload (python.command ("expect A 6"), 6)[itemKey (guid ("noteA"))];
    EXPECT_EQ ("Renamed", change["name"]);
    EXPECT_EQ (false, change["remove"]);

    // CharPointer_UTF8 tells juce how to read the bytes, because a plain char literal passed to
    // juce::String is meant for ASCII only. The name must reach the client with the same bytes.
    project.root.setProperty (IDs::projectName, juce::String (juce::CharPointer_UTF8 ("N\xc3\xa4me")), nullptr);
    EXPECT_EQ ("N\xc3\xa4me", PythonClient::payload (python.command ("expect A 21"), 21));

    project.settings.setProperty (IDs::image, juce::MemoryBlock ("0123456789AB", 12), nullptr);
    // Only the arrival of the logo frame is awaited; its contents are not compared.
    python.command ("expect A 22");
}

TEST_F (SessionServerClients, HostingOffClosesEveryClientAndThePort)
{
    PythonClient python;
    python.command ("connect A ws://127.0.0.1:51561/");
    python.command ("connect B ws://[::1]:51561/");

    project.settings.setProperty (IDs::synchronizerEnabled, false, nullptr);
    EXPECT_TRUE (python.command ("waitclose A").contains ("closed"));
    EXPECT_TRUE (python.command ("waitclose B").contains ("closed"));
    // The count and the records must be empty by the time the clients have seen their connections
    // close; only the button text may follow later, on the message loop.
    EXPECT_EQ (0, server->connectedClientCount.load());
    EXPECT_TRUE (records().empty());
    EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return server->clientCountButton.getButtonText() == "0"; }));
    EXPECT_EQ (juce::Colour (0xff3c3c3c), server->lampColour());

    EXPECT_TRUE (python.command ("connect C ws://127.0.0.1:51561/").contains ("refused"));
}

TEST_F (SessionServerClients, StoppingEndsWithinItsBoundWhenAClientNeverReads)
{
    PythonClient python;
    python.command ("hold 127.0.0.1 51561");
    // The count comes from the server's side: the held client reads nothing and so cannot tell
    // that it has been served.
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return server->connectedClientCount.load() == 1; }));

    // A thumbnails document far larger than the socket buffers: its frame cannot be
    // written out to a client that does not read. (One long text: quick to encode.)
    {
        // The target gives access to the keeper's thumbnails together with their mutex. Whoever
        // writes there holds the lock, changes the document and raises the flag; the keeper lowers
        // the flag when it has taken the change.
        auto target = server->getDocumentKeeper()->thumbnailsTarget();
        std::lock_guard<std::mutex> lock (target.documentMutex);
        target.thumbnails["1"] = { { "data", std::string (3000000, 'x') }, { "refCount", 1 } };
        target.thumbnailsChanged = true;
    }
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&]
    {
        // Checked under the lock, so that the flag is not read in the middle of the keeper's work
        // on the document.
        std::lock_guard<std::mutex> lock (server->getDocumentKeeper()->documentMutex);
        return ! server->getDocumentKeeper()->thumbnailsChanged.load();
    }));

    const auto start = juce::Time::getMillisecondCounter();
    server->stopServer();
    const auto took = juce::Time::getMillisecondCounter() - start;
    // Two bounds: below 5000 ms, stopServer() gives up on the client that does not read; from 1000
    // ms on, the blocked frame really did hold the stop. A quicker end would mean the test had not
    // created the situation it is about.
    EXPECT_LT (took, 5000u);
    EXPECT_GE (took, 1000u) << "the client held the stop: its frame was still being written";
    EXPECT_FALSE (server->isServing());
    EXPECT_EQ (0, server->connectedClientCount.load());
}

TEST_F (SessionServerClients, ABrowserLoadsThePageAndFollowsButNotFromAnotherOrigin)
{
    if (! juce::File ("/usr/bin/chromium").existsAsFile())
        FAIL() << "chromium is not installed (scripts/install-deps.sh)";

    // The page, loaded through the routes, writes the types of the frames of its
    // opening (up to the status and the thumbnails that end it); a frame inside it, from another origin (a server of its
    // own on another port), tries the same connection and reports how it went.
    clientFolder.getChildFile ("index.html").replaceWithText (R"(<html><body>
<pre id="frames">waiting</pre><pre id="foreign">waiting</pre>
<iframe src="http://127.0.0.1:8123/foreign.html"></iframe><script>
const types = [];
const ws = new WebSocket('ws://127.0.0.1:51561/?id=browser');
ws.binaryType = 'arraybuffer';
ws.onmessage = e => { types.push(new Uint8Array(e.data)[0]);
                      if (types.includes(3) && types.includes(19)) document.getElementById('frames').textContent = 'frames ' + types.join(','); };
window.addEventListener('message', e => { document.getElementById('foreign').textContent = 'foreign ' + e.data; });
</script></body></html>)");
    // Lies beside the client folder and is served by another process: a different port on the same
    // host is a different origin to a browser.
    const auto elsewhere = clientFolder.getSiblingFile ("elsewhere");
    elsewhere.createDirectory();
    elsewhere.getChildFile ("foreign.html").replaceWithText (R"(<html><body><script>
const ws = new WebSocket('ws://127.0.0.1:51561/?id=foreign');
ws.onopen = () => parent.postMessage('opened', '*');
ws.onerror = () => parent.postMessage('refused', '*');
</script></body></html>)");

    juce::ChildProcess other;
    // Stream flags 0 leave the output uncaptured, so no pipe can fill up with the request log
    // while nobody reads it.
    ASSERT_TRUE (other.start (juce::StringArray { "/usr/bin/python3", "-m", "http.server", "8123", "--bind", "127.0.0.1",
                                                  "--directory", elsewhere.getFullPathName() }, 0));
    // start() returns before the Python server listens. Without this wait the iframe could fail to
    // load and the foreign text would stay at "waiting".
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return runToEnd ({ "curl", "-s", "http://127.0.0.1:8123/foreign.html" }).isNotEmpty(); }));

    // A profile folder of its own keeps the run apart from any other browser session. --dump-dom
    // prints the page after the scripts have run, with the two texts that the checks look for.
    const auto dom = runToEnd ({ "chromium", "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                                 "--user-data-dir=" + clientFolder.getSiblingFile ("chromium").getFullPathName(),
                                 "--virtual-time-budget=5000", "--dump-dom", "http://127.0.0.1:51561/" });
    other.kill();
    EXPECT_TRUE (dom.contains ("frames 7,9,18,34,21,22,3,5,19")) << dom;
    EXPECT_TRUE (dom.contains ("foreign refused")) << dom;
}

TEST_F (SessionServerClients, AHundredFollowersMissNothingBesideHostileClients)
{
    // Two helpers, so that the disturbing clients do not share one with the followers whose frames
    // are being judged.
    PythonClient python, hostile;
    ASSERT_EQ (100, python.command ("follow 100 ws://127.0.0.1:51561/")["following"]);

    // Beside them: a client that never reads, one sending too much, one sending bytes
    // that are not UTF-8, binary and broken JSON, and one that keeps coming and going.
    hostile.command ("hold 127.0.0.1 51561");
    hostile.command ("connect A ws://127.0.0.1:51561/");
    hostile.command ("connect B ws://[::1]:51561/");
    hostile.command ("sendbinary B 7b2274797065223a22707265736574222c22707265736574e4e5223a22ff227d");
    hostile.command ("send B {\"type\":\"preset\",");
    hostile.command ("sendbig A 100000");

    double position = 2000.0;
    for (int i = 0; i < 100; ++i)
    {
        // Steps of 0.25 take the position from 2000.25 to 2025.0. Each value is larger than the
        // last, so a frame that is missing or out of order can be recognised.
        feed->position = (position += 0.25);
        if (i % 20 == 0)
            hostile.command ("connect C" + juce::String (i) + " ws://127.0.0.1:51561/");
        testing_support::pump (1);
    }
    // Far beyond the 2025.0 reached in the loop, so this value cannot be mistaken for a step and
    // marks where collecting ends.
    feed->position = 3000.0;

    const auto result = python.command ("collect 2000 3000", 30000);
    // The defaults here and below are failing values: an answer without the field counts as a
    // failure, not as a pass.
    EXPECT_EQ (0, result.value ("dropped", -1));
    EXPECT_TRUE (result.value ("identical", false));
    EXPECT_TRUE (result.value ("forward", false));
    EXPECT_GE (result.value ("length", 0), 2);
}

TEST_F (SessionServerClients, DeflateIsNegotiatedButNoFrameIsCompressed)
{
    PythonClient python;
    const auto raw = python.command ("raw 127.0.0.1 51561");
    EXPECT_TRUE (juce::String (raw["extension"].get<std::string>()).startsWith ("permessage-deflate")) << raw.dump();
    // Makes sure the whole opening was read; over an empty list the loop below would check
    // nothing.
    ASSERT_EQ (openOrder.size(), raw["frames"].size()) << raw.dump();
    for (auto& frame : raw["frames"])
    {
        // Under permessage-deflate the RSV1 bit marks a compressed message, so it must stay clear
        // although the extension was agreed. Opcode 2 is a binary frame.
        EXPECT_FALSE (frame["rsv1"].get<bool>());
        EXPECT_EQ (2, frame["opcode"]);
    }
}

TEST_F (SessionServerClients, EveryRequestMustNameThisServerAndComeFromIt)
{
    PythonClient python;
    // The second address is sent as the Origin: a foreign one is refused with 403, and the
    // server's own, on the next line, is let in.
    EXPECT_EQ (403, python.command ("connect A ws://127.0.0.1:51561/ http://evil.example")["refused"]);
    EXPECT_EQ (openOrder, PythonClient::types (python.command ("connect B ws://127.0.0.1:51561/ http://127.0.0.1:51561")));

    const auto machine = juce::SystemStats::getComputerName();
    // With an empty name the cases built from it would turn into hosts such as ":51561" and no
    // longer test what they say.
    ASSERT_TRUE (machine.isNotEmpty());
    const struct
    {
        // The Host header and the Origin of a request; an empty origin stands for a request that
        // names none.
        juce::String host, origin;
        int status;
    } cases[] = {
        { "127.0.0.1:51561", {}, 101 },
        { "127.0.0.1", "http://127.0.0.1", 101 },
        { "LocalHost:51561", "http://LocalHost:51561", 101 },
        { "[::1]:51561", {}, 101 },
        { "10.9.0.1:51561", "http://10.9.0.1:51561", 101 },       // another listening address
        { machine + ":51561", "http://" + machine + ":51561", 101 },
        { machine + ".local:51561", "http://" + machine + ".local:51561", 101 },   // found by multicast DNS
        { machine.toUpperCase() + ".Local", {}, 101 },
        { machine + ".locals:51561", {}, 403 },
        { machine + ".example:51561", {}, 403 },
        { "evil.example:51561", "http://evil.example:51561", 403 },  // a name pointed at this server
        { "evil.example", {}, 403 },
        { "10.9.0.7:51561", {}, 403 },
        { "127.0.0.1:8080", {}, 403 },
        { "127.0.0.1:", {}, 403 },
        { "::1", {}, 403 },
        { "-", {}, 403 },                                        // none at all
        { "localhost:51561", "http://127.0.0.1:51561", 403 },
    };
    // Plain requests answer as the upgrade does: a page on another site reaches
    // neither the client, the project's name nor its logo through a name pointed here.
    ASSERT_TRUE (clientFolder.getChildFile ("index.html").replaceWithText ("<html></html>"));
    for (const auto& c : cases)
    {
        SCOPED_TRACE ((c.host + " " + c.origin).toStdString());
        EXPECT_EQ (c.status, python.command ("upgrade 127.0.0.1 51561 " + c.host + " " + c.origin)["status"]);
        for (const char* path : { "/", "/projectName", "/sessionLogo.png", "/static/media/none.ttf" })
        {
            // For an accepted host the missing font gives 404 and the other paths 200. A refused
            // host gets 403 even for the missing file, so the refusal comes before the file is
            // looked for.
            const int plainStatus = c.status == 101 ? (juce::String (path).startsWith ("/static") ? 404 : 200) : 403;
            EXPECT_EQ (plainStatus, python.command ("request 127.0.0.1 51561 " + juce::String (path) + " " + c.host + " " + c.origin)["status"])
                << path;
        }
    }
}

TEST_F (SessionServerClients, AnAdapterChangeDropsClientsAndListensOnTheNewAddress)
{
    PythonClient python;
    python.command ("connect A ws://127.0.0.1:51561/");

    project.settings.setProperty (IDs::synchronizerIp, "10.9.0.1", nullptr);
    EXPECT_TRUE (python.command ("waitclose A").contains ("closed"));
    // Asked only after A's connection has closed, so that the answer is about the new address and
    // not the old port.
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return server->isListening(); }));

    EXPECT_EQ (openOrder, PythonClient::types (python.command ("connect B ws://10.9.0.1:51561/")));
    // The server now listens on the chosen address alone, and the loopback no longer reaches it.
    EXPECT_TRUE (python.command ("connect C ws://127.0.0.1:51561/").contains ("refused"));
    ASSERT_TRUE (waitForRecords ([] (auto& r) { return r.size() == 1; }));
    EXPECT_EQ ("10.9.0.1", records()[0].displayName);
}

//==============================================================================
namespace
{
/** A long show: 50,000 items shown to clients, and the thumbnails of 150 audio files
    of three minutes (the levels the clips publish: 50 a second, 0..255). */
class SessionServerLargeShow : public SessionServerFixture
{
protected:
    // Adds the long track before SetUp() creates the server, so the keeper meets it on its first
    // filling. The 49998 notes and the two items of the base project make the 50000 of shownItems.
    SessionServerLargeShow()
    {
        auto track = FixtureProject::noteTrack ("trackL", "Lyrics", {});
        auto set = track.getChildWithName (IDs::contentSets).getChild (0);
        for (int i = 0; i < 49998; ++i)
        {
            juce::ValueTree note (IDs::noteNode);
            // Items are found by a key made from their guid, so each note needs one of its own;
            // equal guids would fall together and the count of 50000 would not be reached.
            note.setProperty (IDs::guid, juce::Uuid().toString(), nullptr)
                .setProperty (IDs::name, "Line " + juce::String (i) + ": and the chorus comes round again", nullptr)
                .setProperty (IDs::color, "ff8040c0", nullptr).setProperty (IDs::startSeconds, i * 2.25, nullptr)
                .setProperty (IDs::durationSeconds, 2.0, nullptr);
            set.appendChild (note, nullptr);
        }
        // Appended after the fixture's own track, which makes it child 1, where the test below
        // looks for it.
        project.regular.appendChild (track, nullptr);
        shownItems = 50000;
    }

    void SetUp() override
    {
        // Must come first: addThumbnail() writes through the keeper of the server that is created
        // here.
        SessionServerFixture::SetUp();
        for (int file = 0; file < 150; ++file)
            addThumbnail (file);
        waitUntilThumbnailsTaken();
    }

    // The file number seeds the random levels, so a given file has the same contents in each run.
    // The caller follows with waitUntilThumbnailsTaken() when the keeper must have seen the
    // change.
    void addThumbnail (int file)
    {
        juce::Random random (file);
        // Three minutes at 50 levels a second are 180 * 50 = 9000, and one more closes the list:
        // 9001 for each file.
        std::vector<std::uint8_t> levels (180 * 50 + 1);
        for (auto& level : levels)
            level = static_cast<std::uint8_t> (random.nextInt (256));
        levels.back() = 0;
        auto target = server->getDocumentKeeper()->thumbnailsTarget();
        std::lock_guard<std::mutex> lock (target.documentMutex);
        // Runs for the first file if the document is not an object yet; indexing a JSON value such
        // as an array with a text key would throw.
        if (! target.thumbnails.is_object())
            target.thumbnails = nlohmann::json::object();
        // File 0 gets the key "-1000003" and file 149 "-150000450". Keys differ from file to file,
        // so file 150, added later by the test, extends the document and replaces nothing.
        target.thumbnails[std::to_string (-1000003LL * (file + 1))] = { { "data", levels }, { "refCount", 1 } };
        target.thumbnailsChanged = true;
    }

    void waitUntilThumbnailsTaken()
    {
        ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return ! server->getDocumentKeeper()->thumbnailsChanged.load(); }));
    }
};
}

TEST_F (SessionServerLargeShow, EditsCostNoEncodingWhileNobodyListensAndASlowClientGetsEverything)
{
    // Ten edits with nobody connected, each applied and taken by a tick before the next:
    // encoding the 10 MB items document once takes longer than the bound.
    const auto serverThreads = threadsNamed ("syncThread");
    // The CPU time below is read from this one thread; with a second of the same name the
    // measurement could miss the work.
    ASSERT_EQ (1u, serverThreads.size());
    auto* keeper = server->getDocumentKeeper();
    auto notes = project.regular.getChild (1).getChildWithName (IDs::contentSets).getChild (0);
    // CPU time of the server thread, not time on the clock: waiting for ticks costs nothing and
    // does not count against the bound.
    const auto cpuBefore = threadCpuTime (serverThreads[0]);
    for (int edit = 0; edit < 10; ++edit)
    {
        const auto name = "Edited " + juce::String (edit);
        notes.getChild (edit * 1000).setProperty (IDs::name, name, nullptr);
        ASSERT_TRUE (testing_support::runMessageLoopUntil ([&]
        {
            std::lock_guard<std::mutex> lock (keeper->documentMutex);
            // Both conditions are needed: the new name is in the document, and the flag is down,
            // so a tick has taken the edit. Going on sooner could let several edits fall into one
            // tick and make the test easier than it says.
            return itemMemberText (keeper->itemsDocument, itemKey (notes.getChild (edit * 1000)[IDs::guid].toString()), ItemField::name) == name.toStdString()
                && ! keeper->itemsChanged.load();
        }, 20000));
    }
    const auto editsCpu = threadCpuTime (serverThreads[0]) - cpuBefore;
    RecordProperty ("serverThreadCpuForTenEditsMs", static_cast<int> (editsCpu.count() / 1000000));
    // The bound is for the ten edits together, 30 ms each on average.
    EXPECT_LT (editsCpu, std::chrono::milliseconds (300));

    // A client that never reads, and one on a 10 Mbit/s link: the opening alone (over
    // 12 MB) takes it ten seconds.
    PythonClient python;
    python.command ("hold 127.0.0.1 51561");
    // 1250000 bytes a second are 10 Mbit/s, so an opening of 12 MB needs about 9.6 seconds.
    python.command ("slowread S 127.0.0.1 51561 1250000");
    // Both must be connected before the show goes on, so that the client that never reads is
    // present while the slow one is served.
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return server->connectedClientCount.load() == 2; }, 30000));

    // The show plays, and a file is added while the opening's thumbnails are still on
    // their way (its items read, which the server queued with them): the whole
    // thumbnails document again.
    // (The reader waits up to 60 s itself, then tells what it has: waited for longer.)
    const auto opened = python.command ("slowstate S 5 1", 90000);
    // The items have been read by now and the thumbnails are still under way. A missing "closed"
    // counts as closed, so an incomplete answer fails as well.
    ASSERT_FALSE (opened.value ("closed", true)) << opened.dump();
    feed->state = 0;
    feed->position = 30.0;
    addThumbnail (150);
    waitUntilThumbnailsTaken();

    // Waits for the second frame of type 19: the first belongs to the opening, the second carries
    // the document with the added file.
    const auto slow = python.command ("slowstate S 19 2", 90000);
    EXPECT_FALSE (slow.value ("closed", true)) << "the slow reader was dropped: " << slow.dump();
    std::vector<int> types;
    // The answer lists what the reader has received since it connected, not only what is new since
    // the last question, so the opening stands at its beginning.
    for (auto& message : slow["messages"])
        types.push_back (message["type"]);
    // Guards the range built on the next check, which would run past the end of a shorter list.
    ASSERT_GE (types.size(), openOrder.size()) << slow.dump();
    EXPECT_EQ (openOrder, std::vector<int> (types.begin(), types.begin() + (std::ptrdiff_t) openOrder.size()));
    // Type 5 is at index 7 of openOrder, and the opening stands at the front of the messages, so
    // the same index finds the items frame there.
    const auto items = slow["messages"][std::find (openOrder.begin(), openOrder.end(), 5) - openOrder.begin()];
    EXPECT_EQ (50000, items.value ("items", 0));
    EXPECT_GT (items.value ("bytes", 0), 10000000);
    EXPECT_EQ (19, types.back());
    EXPECT_GT (slow["messages"].back().value ("bytes", 0), 2000000);

    // The client that never read is gone; the slow one is still served.
    ASSERT_TRUE (waitForRecords ([] (auto& r) { return r.size() == 1; }));
    EXPECT_EQ ("127.0.0.1 / slow", records()[0].displayName);
    EXPECT_TRUE (python.command ("heldstate")["held"][0].value ("closed", false));
    feed->position = 31.0;
    const auto statusFrames = std::count (types.begin(), types.end(), 3);
    // Status frames may have come in while the show played, so their number is not fixed. Asking
    // for one more than were counted waits for the status that the new position brings.
    const auto last = python.command ("slowstate S 3 " + juce::String (statusFrames + 1), 90000);
    EXPECT_FALSE (last.value ("closed", true)) << last.dump();
}

//==============================================================================
namespace
{
class SessionServerLamp : public SessionServerFixture
{
protected:
    // Hosting starts switched off, so a test can occupy the port before the server tries to take
    // it.
    SessionServerLamp() : SessionServerFixture (false) {}
};
}

TEST_F (SessionServerLamp, ATakenPortShowsRedWhileServing)
{
    EXPECT_EQ (juce::Colour (0xff3c3c3c), server->lampColour());

    const int holder = ::socket (AF_INET6, SOCK_STREAM, 0);
    ASSERT_GE (holder, 0);
    // Lets the bind succeed while closed connections of earlier tests still linger on the port in
    // TIME_WAIT.
    const int reuse = 1;
    ::setsockopt (holder, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_in6 address {};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons (51561);
    address.sin6_addr = in6addr_any;
    ASSERT_EQ (0, ::bind (holder, reinterpret_cast<sockaddr*> (&address), sizeof address));
    // Listening matters as well as the bind: on Linux, two sockets that both set SO_REUSEADDR can
    // share a port as long as neither of them listens.
    ASSERT_EQ (0, ::listen (holder, 1));

    project.settings.setProperty (IDs::synchronizerEnabled, true, nullptr);
    EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return server->lampColour() == juce::Colour (0xffff0000); }));

    project.settings.setProperty (IDs::synchronizerEnabled, false, nullptr);
    // Waits until the server has really stopped before the port is released; only then is the next
    // start a fresh attempt.
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return ! server->isServing(); }));
    EXPECT_EQ (juce::Colour (0xff3c3c3c), server->lampColour());
    ::close (holder);
    project.settings.setProperty (IDs::synchronizerEnabled, true, nullptr);
    EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return server->isListening(); }));
    // The failed attempt leaves nothing behind: once the port is free, hosting comes up as usual,
    // orange because nobody is connected.
    EXPECT_EQ (juce::Colour (0xffffa500), server->lampColour());
}

//==============================================================================
namespace
{
class SessionServerStrip : public SessionServerFixture {};
}

TEST_F (SessionServerStrip, TheStripShowsCountAndLampAndItsBlindToggleReachesClients)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        FAIL() << "needs an X display (DISPLAY; xvfb, scripts/install-deps.sh)";

    server->setSize (100, 30);
    // Puts the component on a real desktop window, which is why a display is needed: the clicks
    // below go through the window to the button.
    ui_test::DesktopHost host (*server);
    EXPECT_EQ (juce::Rectangle<int> (0, 0, 29, 30), server->blindButton.getBounds());
    EXPECT_EQ (juce::Rectangle<int> (30, 0, 30, 30), server->clientCountButton.getBounds());

    // Hosting on, nobody connected: orange in the lamp's place.
    EXPECT_EQ (juce::Colour (0xffffa500), server->createComponentSnapshot ({ 60, 0, 30, 30 }).getPixelAt (15, 15));

    PythonClient python;
    python.command ("connect A ws://127.0.0.1:51561/");
    EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return server->clientCountButton.getButtonText() == "1"; }));
    EXPECT_EQ (juce::Colour (0xff008000), server->createComponentSnapshot ({ 60, 0, 30, 30 }).getPixelAt (15, 15));

    // The middle of the blind button, whose bounds are 29 by 30.
    host.click ({ 14.0f, 15.0f });
    EXPECT_TRUE (server->blindButton.getToggleState());
    EXPECT_EQ (44, PythonClient::payload (python.command ("expect A 3"), 3)[3]);

    host.click ({ 14.0f, 15.0f });
    EXPECT_FALSE (server->blindButton.getToggleState());
    // The second click gives the clients the feed's own set number again, 0 in this project.
    EXPECT_EQ (0, PythonClient::payload (python.command ("expect A 3"), 3)[3]);
}
