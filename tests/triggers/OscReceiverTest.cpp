/*
 * Drives an OscReceiver with real UDP datagrams on the loopback interface and checks the calls it
 * makes on a recorded show and the entries it leaves in the trigger log. A datagram is read on the
 * receive thread, where senders are checked, and is performed and logged on the message thread.
 * The tests therefore have to run the message loop before they look at the show or the log. The
 * receiver is controlled through the settings tree alone: changing a property binds, unbinds or
 * filters anew while it runs.
 */
#include "triggers/OscReceiver.h"

#include "model/Identifiers.h"
#include "support/TestSupport.h"
#include "support/UdpPorts.h"
#include "timeline/TriggerLog.h"
#include "triggers/RecordingRemoteTarget.h"
#include "ui/ScriptedDialogService.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>
#include <unistd.h>

namespace
{
OscInputMessage message (const juce::String& address, std::vector<OscArgument> arguments = {})
{
    return { address, std::move (arguments) };
}

/** Waits on this thread, without running the message loop, until `done` holds. */
bool waitWithoutMessageLoop (const std::function<bool()>& done, juce::uint32 timeoutMs)
{
    // The condition is tested before the clock, so it is asked at least once even with a timeout
    // of 0.
    const auto end = juce::Time::getMillisecondCounter() + timeoutMs;

    while (! done())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;

        // Yielding instead of sleeping keeps the wait short, which matters to a caller that waits
        // after each small burst.
        std::this_thread::yield();
    }

    return true;
}

/** The count a refusal entry of the trigger log starts with; 0 for any other entry. */
juce::int64 refusalCount (const MessageData& entry)
{
    return entry.oscAddress.contains (" refused: sender not allowed") ? entry.oscAddress.getLargeIntValue() : 0;
}

// Short names for the argument makers, so that a table row fits on one line.
const auto i = OscArgument::ofInt;
const auto f = OscArgument::ofFloat;
const auto s = OscArgument::ofString;
} // namespace

//==============================================================================
/** An OSC receiver bound to 127.0.0.1 on a free port, acting on a recorded show, and
    a sender socket on 127.0.0.1; the trigger log is the process-wide one. */
class OscReceiverTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        auto service = std::make_unique<ScriptedDialogService>();
        // The raw pointer is taken before ownership moves to DialogService. It is valid until
        // TearDown removes the instance.
        dialogs = service.get();
        DialogService::setInstance (std::move (service));
        // The log has to be in place before a receiver exists, as entries reach it through this
        // global pointer.
        globalTriggerLog.store (&log);
        // Port 0 lets the system pick a free port; the tests ask the socket for it when they
        // compare the sender's port in an entry.
        sender.bindToPort (0, "127.0.0.1");
        resetShow();
    }

    void TearDown() override
    {
        // The receiver goes first, so that it cannot report to the log or the dialog service after
        // they are taken away.
        receiver = nullptr;
        globalTriggerLog.store (nullptr);
        DialogService::setInstance (nullptr);
    }

    /** Sets 0, 1, 2 in list order ("Opening" at 0 s, "Middle" at 100 s, "Finale" at
        200 s); regions A 0 s, B 10 s, C 20 s in set 0 and D 5 s, E 15 s in set 1; the
        playhead at 12 s in set 0, stopped. */
    void resetShow()
    {
        // Assigning in place clears the recorded calls and every change a test made, while the
        // reference held by a running receiver stays valid. One receiver can thus serve a whole
        // table.
        show = {};
        show.setOrder = { 0, 1, 2 };
        show.setNames = { { 0, "Opening" }, { 1, "Middle" }, { 2, "Finale" } };
        show.setStarts = { { 0, 0.0 }, { 1, 100.0 }, { 2, 200.0 } };
        show.regions[0] = { { 0.0, "A" }, { 10.0, "B" }, { 20.0, "C" } };
        show.regions[1] = { { 5.0, "D" }, { 15.0, "E" } };
        show.trackNames = { "Drums", "Keys" };
        show.cameraNames = { "Cam A", "Cam B" };
        show.playhead = 12.0;
    }

    // Writes all the settings before the receiver is made, so its first bind already uses them.
    // Tests that need an allow list set it before calling this.
    void start (const juce::String& prefix = {}, const juce::String& ip = "127.0.0.1")
    {
        port = testing_support::reserveUdpPort();
        settings.setProperty (IDs::oscIp, ip, nullptr);
        settings.setProperty (IDs::oscPort, port, nullptr);
        settings.setProperty (IDs::oscPrefix, prefix, nullptr);
        settings.setProperty (IDs::oscEnabled, true, nullptr);
        receiver = std::make_unique<OscReceiver> (settings, show);
        // The constructor does not finish the bind; the message loop has to run until it is done.
        // ASSERT needs a function returning void, which is why send(), returning an entry, uses
        // EXPECT.
        ASSERT_TRUE (testing_support::runMessageLoopUntil ([this] { return receiver->isBound(); }));
    }

    void sendBytes (const void* data, size_t size, juce::DatagramSocket& from)
    {
        // A datagram goes out whole or not at all, so any other count is a failure to send.
        ASSERT_EQ (from.write ("127.0.0.1", port, data, (int) size), (int) size);
    }

    /** Sends a message and waits for its trigger-log entry. */
    MessageData send (const OscInputMessage& m, juce::DatagramSocket* from = nullptr)
    {
        // The count is taken before the datagram leaves, so whatever is logged from here on ends
        // the wait. That includes a refusal entry: for a sender that is not allowed, send()
        // returns the count of refusals.
        const auto before = log.getNumWritten();
        const auto bytes = encodeOscMessage (m);
        sendBytes (bytes.getData(), bytes.getSize(), from != nullptr ? *from : sender);
        EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return log.getNumWritten() > before; }));
        auto entries = log.copyEntries();
        // After a timeout the log may still be empty; a default entry then lets the caller's
        // checks fail instead of reading past the vector.
        return entries.empty() ? MessageData() : std::move (entries.back());
    }

    juce::ValueTree settings { IDs::oscSettings };
    // The show and the log are declared before the receiver, so they outlive it when the fixture
    // is destroyed.
    RecordingRemoteTarget show;
    TriggerLog log;
    std::unique_ptr<OscReceiver> receiver;
    juce::DatagramSocket sender;
    // Owned by DialogService, not by the fixture.
    ScriptedDialogService* dialogs = nullptr;
    int port = 0;
};

//==============================================================================
TEST_F (OscReceiverTest, AddressGrammarActsAndLogsWhetherItActed)
{
    // One message and its effect. An empty setUp leaves the show as resetShow() made it; calls
    // lists what the show was asked to do, in order, joined by "; ". The two results are separate:
    // "/rewind" by 0 calls nothing and still counts as handled.
    struct Case
    {
        const char* address;
        std::vector<OscArgument> arguments;
        std::function<void (RecordingRemoteTarget&)> setUp;
        const char* calls;
        bool handled;
    };

    // Transport 0 is playing and 1 is stopped, the state resetShow() leaves.
    const auto playing = [] (RecordingRemoteTarget& t) { t.transport = 0; };
    const auto playheadAt = [] (double seconds) { return [seconds] (RecordingRemoteTarget& t) { t.playhead = seconds; }; };
    // Moves the played and the viewed set together, so these rows do not depend on which of the
    // two the receiver reads.
    const auto inSet = [] (int set, double seconds) { return [=] (RecordingRemoteTarget& t) { t.playedSet = t.viewedSet = set; t.playhead = seconds; }; };
    // Opens the input gate for the stopped show. Both numbers come back in the recorded call:
    // phonic 1 with the fixed 2 gives "input Drums 1 2 press", while phonic 0 refuses the press.
    const auto recordable = [] (int phonic) { return [phonic] (RecordingRemoteTarget& t)
    {
        t.inputSettings.offlineEnabled = true;
        t.inputSettings.oscOffline = { phonic, 2 };
    }; };

    // The playhead starts at 12 s, between B and C. Moves are held to 0 and 86400: "/rewind" by 20
    // would give -8 and stops at 0. With a count, regions run on through the sets, so 3 from here
    // passes C and D and lands on E at 15 s in set 1, and 99 stops there too. A region starting
    // exactly at the playhead counts as the first, so 1 at 10 s stays on B. Decks count from 1 in
    // the message and from 0 in the call. Words match in any case, but the closing "play" only in
    // lower case.
    const Case cases[] = {
        // Transport and single words
        { "/play", {}, {}, "transport 0", true },
        { "/PAUSE", {}, playing, "transport 1", true },
        { "/stop", {}, playing, "transport 1; jumpBack", true },
        { "/back", {}, {}, "jumpBack", true },
        { "/takeover", {}, {}, "takeOver", true },
        { "/HandOver", {}, {}, "handOver", true },
        { "/takeover", {}, [] (RecordingRemoteTarget& t) { t.machineAnswers = false; }, "takeOver", false },
        { "/pl ay", {}, {}, "transport 0", true },
        { "/play/now", {}, {}, "", false },
        { "/undo", {}, {}, "edit 7", true },
        { "/insert_at_cursor", { i (3) }, {}, "edit 14", true },
        { "/unknown", {}, {}, "", false },
        { "/", {}, {}, "", false },
        { "/deck", { i (3) }, {}, "deck 2", true },
        { "/deck", { i (5) }, {}, "", false },
        { "/deck", { f (2.0f) }, {}, "", false },
        // Relative moves
        { "/forward", { f (2.5f) }, {}, "playhead 14.5", true },
        { "/forward", {}, {}, "playhead 13", true },
        { "/move", { i (-3) }, {}, "playhead 9", true },
        { "/rewind", { i (20) }, {}, "playhead 0", true },
        { "/rewind", { i (0) }, {}, "", true },
        { "/forward", { s ("x") }, {}, "", false },
        { "/move", { i (1), i (2) }, {}, "", false },
        { "/forward", { i (100000) }, {}, "playhead 86400", true },
        // Regions without arguments
        { "/region/next/play", {}, {}, "playhead 20; transport 0", true },
        { "/region/next/PLAY", {}, {}, "playhead 20", true },
        { "/Region/Next", {}, {}, "playhead 20", true },
        { "/region/previous", {}, playheadAt (10.0), "playhead 0", true },
        { "/region/next", {}, playheadAt (25.0), "set 1; playhead 5", true },
        { "/region/next", {}, inSet (1, 25.0), "", false },
        { "/region/previous", {}, inSet (1, 2.0), "set 0; playhead 20", true },
        { "/region/sideways", {}, {}, "", false },
        // Regions counted through the sets
        { "/region/next", { i (3) }, {}, "set 1; playhead 15", true },
        { "/region/next", { i (1) }, playheadAt (10.0), "set 0; playhead 10", true },
        { "/region/next", { i (-4) }, playheadAt (10.0), "set 0; playhead 10", true },
        { "/region/next", { i (99) }, {}, "set 1; playhead 15", true },
        { "/region/previous", { i (2) }, inSet (1, 10.0), "set 0; playhead 20", true },
        { "/region/previous", { i (9) }, {}, "set 0; playhead 0", true },
        // Regions by name
        { "/region", { s ("b") }, {}, "playhead 10", true },
        { "/region", { s ("E") }, {}, "", false },
        { "/region/x/play", { s ("middle"), s ("e") }, {}, "set 1; playhead 15; transport 0", true },
        { "/region", { s ("nothing"), s ("e") }, {}, "", false },
        { "/region", { f (1.0f) }, {}, "", false },
        // Sets
        { "/set/next", {}, {}, "set 1; playhead 100", true },
        { "/set/next/play", {}, {}, "set 1; playhead 100; transport 0", true },
        { "/set/previous", {}, {}, "", false },
        { "/set/next", {}, inSet (2, 0.0), "", false },
        { "/set", { s ("FINALE") }, {}, "set 2; playhead 200", true },
        { "/set", { s ("none") }, {}, "", false },
        // Session clients
        { "/client/blind", {}, {}, "blind 1", true },
        { "/client/UNBLIND", {}, {}, "blind 0", true },
        { "/client/other", {}, {}, "", false },
        // Live recording
        { "/record/online/enable", {}, {}, "online 1", true },
        { "/record/offline/off", {}, {}, "offline 0", true },
        { "/record/online/enable", {}, [] (RecordingRemoteTarget& t) { t.hasProjectSettings = false; }, "", false },
        { "/record/press", { s ("drums") }, recordable (1), "input Drums 1 2 press", true },
        { "/record/lift", { s ("Keys") }, recordable (2), "input Keys 2 2 release", true },
        { "/record/press", { s ("drums") }, recordable (0), "", false },
        { "/record/press", { s ("drums") }, {}, "", false },
        { "/record/press", { s ("Nobody") }, recordable (1), "", false },
        { "/record/press", {}, recordable (1), "", false },
        // Track and camera blocking
        { "/track/block", { s ("drums") }, {}, "block Drums 0", true },
        { "/track/toggle_block", { s ("Keys") }, {}, "block Keys 2", true },
        { "/track/unblock", { s ("nobody") }, {}, "", false },
        { "/track/block/all", {}, {}, "block all 0", true },
        { "/track/unblock/everything", {}, {}, "block all 1", true },
        { "/track/block/all", { i (1) }, {}, "", false },
        { "/track/toggle_block/all", {}, {}, "", false },
        { "/videoswitcher/block", { i (1) }, {}, "camera #1 0", true },
        { "/videoswitcher/toggle_block", { s ("Cam B") }, {}, "camera Cam B 2", true },
        { "/videoswitcher/unblock", { i (9) }, {}, "", false },
        { "/videoswitcher/block", {}, {}, "", false },
        { "/videoswitcher/block", { s ("cam a") }, {}, "", false },
        // External sync
        { "/sync/enable", {}, {}, "sync 1", true },
        { "/sync/disable", {}, [] (RecordingRemoteTarget& t) { t.externalSyncState = 1; }, "transport 1; sync 0", true },
        { "/sync/enable", {}, [] (RecordingRemoteTarget& t) { t.hasExternalSyncNode = false; }, "", false },
        { "/sync/enable/now", {}, {}, "", false },
    };

    // All rows share one bound receiver; only the show is reset between them.
    start();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.address) + " with " + juce::String ((int) c.arguments.size()) + " arguments");
        resetShow();

        // Runs after the reset, which would otherwise undo what the row prepares.
        if (c.setUp)
            c.setUp (show);

        const auto entry = send (message (c.address, c.arguments));
        EXPECT_EQ (show.joinedCalls(), juce::String (c.calls));
        EXPECT_EQ (entry.handled, c.handled);
        EXPECT_TRUE (entry.isInput);
        EXPECT_EQ (entry.kind, TriggerLog::Kind::osc);
        // The log keeps the address as it was sent, with its capitals and blanks, although
        // matching ignores both.
        EXPECT_EQ (entry.oscAddress, juce::String (c.address));
        EXPECT_EQ (entry.ipv4, 0x7F000001u);
        EXPECT_EQ ((int) entry.port, sender.getBoundPort());
    }
}

TEST_F (OscReceiverTest, PrefixMustEndAtAWordBoundary)
{
    start ("show1");
    // The receiver has written its own form back into the settings, with the leading slash that
    // was not typed.
    EXPECT_EQ (settings[IDs::oscPrefix].toString(), "/show1");

    // "/show12/play" begins with the same characters, but the word goes on after them, so it does
    // not match. "/show1" matches and leaves no command. The refused rows are still logged, with
    // handled false, which is what ends the wait in send().
    const std::pair<const char*, bool> cases[] = {
        { "/show1/play", true }, { "/SHOW1/Play", true }, { "/other/play", false },
        { "/show12/play", false }, { "/show1", false }, { "/play", false },
    };

    for (const auto& [address, handled] : cases)
    {
        SCOPED_TRACE (address);
        EXPECT_EQ (send (message (address)).handled, handled);
    }

    // The prefix is used from the next message on.
    settings.setProperty (IDs::oscPrefix, "", nullptr);
    EXPECT_TRUE (send (message ("/play")).handled);
}

TEST_F (OscReceiverTest, SettingsAreWrittenBackSanitised)
{
    // Made without start(), so oscEnabled is unset and nothing binds, yet the receiver already
    // watches the tree.
    receiver = std::make_unique<OscReceiver> (settings, show);

    // Blanks, inner slashes and other signs are dropped and one slash is put in front: "my
    // prefix/x" becomes "/myprefixx". If nothing is left, the prefix is empty rather than "/".
    const std::pair<juce::var, juce::var> prefixes[] = { { "my prefix/x", "/myprefixx" }, { "/", "" }, { "!!", "" }, { "a.b-c_d", "/a.b-c_d" } };
    for (const auto& [written, stored] : prefixes)
    {
        settings.setProperty (IDs::oscPrefix, written, nullptr);
        // ValueTree calls its listeners inside setProperty, so the corrected value can be read
        // without running the message loop.
        EXPECT_EQ (settings[IDs::oscPrefix], stored);
    }

    // Ports are held to 1024..65535: 80 is raised to 1024 and 70000 lowered to 65535.
    const std::pair<int, int> ports[] = { { 80, 1024 }, { 70000, 65535 }, { -5, 1024 }, { 9001, 9001 } };
    for (const auto& [written, stored] : ports)
    {
        settings.setProperty (IDs::oscPort, written, nullptr);
        EXPECT_EQ ((int) settings[IDs::oscPort], stored);
    }

    // Input stays off until it is switched on.
    testing_support::runMessageLoopUntil ([] { return false; }, 200);
    // The condition above never holds, so the loop ran its full 200 ms, and a bind on its way
    // would have shown by now.
    EXPECT_FALSE (receiver->isBound());

    // The port still set is 9001, from the last row of the table.
    settings.setProperty (IDs::oscEnabled, true, nullptr);
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([this] { return receiver->isBound(); }));
    settings.setProperty (IDs::oscEnabled, false, nullptr);
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([this] { return ! receiver->isBound(); }));
    EXPECT_TRUE (dialogs->getRequests().empty());
}

TEST_F (OscReceiverTest, AMissingSettingsNodeNeverBinds)
{
    // A default ValueTree is invalid and has no properties, so there is no switch that could read
    // as on.
    receiver = std::make_unique<OscReceiver> (juce::ValueTree(), show);
    testing_support::runMessageLoopUntil ([] { return false; }, 200);
    EXPECT_FALSE (receiver->isBound());
}

TEST_F (OscReceiverTest, OnlyAllowedSendersAreHandledAndRefusalsAreCounted)
{
    juce::DatagramSocket second;
    ASSERT_TRUE (second.bindToPort (0, "127.0.0.2"));

    settings.setProperty (IDs::oscAllowedSenders, " 127.0.0.2 , 192.168.1.20", nullptr);
    start ({}, "All adapters");
    const auto play = encodeOscMessage (message ("/play"));

    // A refused datagram is neither run nor logged by itself: the count of refusals
    // shows as one entry.
    const auto refused = send (message ("/play"));
    // send() came back with the refusal entry, so the count is already up to date.
    EXPECT_EQ (receiver->getRefusedDatagramCount(), 1u);
    EXPECT_FALSE (refused.handled);
    EXPECT_EQ (refused.oscAddress, "1 datagram refused: sender not allowed (last 127.0.0.1)");
    EXPECT_TRUE (show.calls.isEmpty());

    auto accepted = send (message ("/play"), &second);
    EXPECT_TRUE (accepted.handled);
    EXPECT_EQ (accepted.ipv4, 0x7F000002u);
    EXPECT_EQ ((int) accepted.port, second.getBoundPort());
    EXPECT_EQ (show.joinedCalls(), "transport 0");

    // An entry that is no address allows nobody, nor does one with a leading zero
    // (read as everywhere else in the program); an empty list allows everybody.
    for (const auto* list : { "localhost", "127.0.0.02", "127.000.0.2" })
    {
        settings.setProperty (IDs::oscAllowedSenders, list, nullptr);
        // The count only grows, so each list is measured against its value just before the
        // datagram.
        const auto before = receiver->getRefusedDatagramCount();
        // Sent raw, because refusals are logged at most once a second; the counter shows them
        // sooner than send() could.
        sendBytes (play.getData(), play.getSize(), second);
        EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return receiver->getRefusedDatagramCount() > before; }))
            << list;
    }

    // Still the one call from the accepted message: none of the three lists let another through.
    EXPECT_EQ (show.joinedCalls(), "transport 0");
    settings.setProperty (IDs::oscAllowedSenders, "", nullptr);
    EXPECT_TRUE (send (message ("/play")).handled);
}

// 50,000 datagrams from a sender that is not allowed, with the allowed console's
// "/play" in the middle, while the message thread is busy: the flood is dropped on
// the receive thread before anything is copied, so the queue never holds more than
// the console's message, which is performed once the message thread comes round.
TEST_F (OscReceiverTest, AFloodFromARefusedSenderIsDroppedBeforeItIsCopied)
{
    juce::DatagramSocket flooder;
    ASSERT_TRUE (flooder.bindToPort (0, "127.0.0.2"));

    settings.setProperty (IDs::oscAllowedSenders, "127.0.0.1", nullptr);
    start();

    const auto play = encodeOscMessage (message ("/play"));
    // Also a "/play", so one that slipped through would show as a further "transport 0". The long
    // string makes it 516 bytes, which would stand out in the high-water mark if it were ever
    // queued.
    const auto flood = encodeOscMessage (message ("/play", { s (juce::String::repeatedString ("x", 500)) }));
    // The burst has to divide half the flood: 25000 is reached exactly after 500 bursts, and only
    // then is the console's message sent.
    constexpr std::uint64_t floodSize = 50000, burst = 50;
    std::uint64_t lost = 0;   // dropped by the system when the receive thread fell behind

    // After each burst the loop waits until all but the last 50 are counted as refused or given up
    // as lost. If 500 ms pass, the shortfall is written off: with 1000 sent and 900 counted, lost
    // becomes 950 - 900 = 50, and 900 + 50 + 50 satisfies the next check. The std::min keeps the
    // unsigned subtraction from going below zero.
    for (std::uint64_t sent = 0; sent < floodSize;)
    {
        for (std::uint64_t n = 0; n < burst; ++n, ++sent)
            flooder.write ("127.0.0.1", port, flood.getData(), (int) flood.getSize());

        if (sent == floodSize / 2)
            sendBytes (play.getData(), play.getSize(), sender);

        // Paced to the socket's buffer, so that the system drops nothing, the console's
        // message above all: the test is about what the receiver does with what arrives.
        if (! waitWithoutMessageLoop ([&] { return receiver->getRefusedDatagramCount() + lost + burst >= sent; }, 500))
            lost = sent - burst - std::min (sent - burst, receiver->getRefusedDatagramCount());
    }

    // The first run of the message loop since start(); until now the console's message has been
    // waiting in the queue.
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([this] { return ! show.calls.isEmpty(); }));
    EXPECT_EQ (show.joinedCalls(), "transport 0");
    // Equal to one "/play", so no byte of the flood was ever queued beside it.
    EXPECT_EQ (receiver->getPendingBytesHighWater(), play.getSize());
    // Proves that the flood did arrive. The bound is half and not all, as the system may drop some
    // datagrams.
    EXPECT_GT (receiver->getRefusedDatagramCount(), floodSize / 2);

    // The refusals reach the log as a count at most once a second, never one entry each.
    std::vector<MessageData> entries;
    // The refusals are spread over several entries, so the wait goes on until their counts add up
    // to the receiver's own total.
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&]
    {
        entries = log.copyEntries();
        juce::int64 logged = 0;

        for (const auto& entry : entries)
            logged += refusalCount (entry);

        return logged == (juce::int64) receiver->getRefusedDatagramCount();
    }));

    // A loose bound: at one entry a second it leaves nearly half a minute, while one entry per
    // refusal would be over 25000.
    EXPECT_LT (entries.size(), 30u);
    EXPECT_EQ (std::count_if (entries.begin(), entries.end(), [] (const auto& e) { return e.oscAddress == "/play"; }), 1);
}

// One datagram that once overflowed the heap: "/quelvo/" and overlong pairs, which
// JUCE's own check lets through. The saved fuzz inputs go through the real receive
// loop (their first byte is the fuzz program's own choice and is not sent).
TEST_F (OscReceiverTest, OverlongTextIsRefusedBeforeItBecomesAString)
{
    // The prefix is that of the datagram described above, so its address gets as far as the prefix
    // comparison.
    start ("quelvo");

    const auto corpus = testing_support::testSourceDir().getSiblingFile ("fuzz").getChildFile ("corpus").getChildFile ("osc_input");
    const auto inputs = corpus.findChildFiles (juce::File::findFiles, false, "regression-overlong-*");
    // Without this check a moved or empty folder would let the test pass with nothing sent.
    ASSERT_FALSE (inputs.isEmpty()) << corpus.getFullPathName();

    for (const auto& input : inputs)
    {
        juce::MemoryBlock bytes;
        ASSERT_TRUE (input.loadFileAsData (bytes));
        // With the first byte left out, at least one has to remain to be sent.
        ASSERT_GT (bytes.getSize(), 1u);
        sendBytes (static_cast<const char*> (bytes.getData()) + 1, bytes.getSize() - 1, sender);
    }

    const auto marker = send (message ("/quelvo/back"));
    EXPECT_EQ (marker.oscAddress, "/quelvo/back");
    // The marker went out last from the same socket. Its entry being the only one shows that none
    // of the inputs before it was logged.
    EXPECT_EQ (log.getNumWritten(), 1u);
    EXPECT_EQ (show.joinedCalls(), "jumpBack");
}

// A read that fails for good (here: the descriptor made a pipe's, so the read finds
// no socket) is shown in the trigger log, and the input binds again.
TEST_F (OscReceiverTest, AReceiveErrorIsLoggedAndTheInputListensAgain)
{
    start();

    int pipeEnds[2] = {};
    ASSERT_EQ (::pipe (pipeEnds), 0);
    // The waiting byte makes the pipe readable, so a receiver waiting for data wakes up and goes
    // on to the failing read.
    ASSERT_EQ (::write (pipeEnds[1], "x", 1), 1);
    // dup2 closes the socket and puts the pipe under the same descriptor number, which the
    // receiver goes on using. Closing the socket also frees the port for the new bind.
    ASSERT_GE (::dup2 (pipeEnds[0], receiver->getSocketHandle()), 0);
    ::close (pipeEnds[0]);

    ASSERT_TRUE (testing_support::runMessageLoopUntil ([this] { return log.getNumWritten() > 0; }));
    const auto entries = log.copyEntries();
    const auto& failure = entries.back();
    EXPECT_FALSE (failure.handled);
    // ENOTSOCK is the error of a socket read on a descriptor that is no socket.
    EXPECT_EQ (failure.oscAddress, "OSC input failed: " + juce::String (std::strerror (ENOTSOCK)) + "; listening again");

    ASSERT_TRUE (receiver->isBound());
    // The settings did not change, so senders reach the input at the same port as before.
    EXPECT_EQ (receiver->getBoundPort(), port);
    EXPECT_TRUE (send (message ("/play")).handled);
    EXPECT_EQ (show.joinedCalls(), "transport 0");
    ::close (pipeEnds[1]);
}

TEST_F (OscReceiverTest, BundlesAndMalformedDatagramsAreNeitherRunNorLogged)
{
    start();

    const auto play = encodeOscMessage (message ("/play"));
    const auto deck = encodeOscMessage (message ("/deck", { i (2) }));
    juce::MemoryOutputStream bundle;
    // "#bundle" and its zero byte make 8 bytes; the length is given because the text contains a
    // zero.
    bundle.write ("#bundle\0", 8);
    // The time tag 1 means "immediately" in OSC, so the "/play" inside is not held back for a
    // later time.
    bundle.writeInt64BigEndian (1);
    // Each element of a bundle is preceded by its size. The bundle is well formed, so it is
    // refused for being a bundle and not for an error in it.
    bundle.writeIntBigEndian ((int) play.getSize());
    bundle.write (play.getData(), play.getSize());

    // One fault each: a type tag that does not exist, and an address without its slash.
    const char badTag[] = { '/', 'p', 'l', 'a', 'y', 0, 0, 0, ',', 'x', 0, 0 };
    const char noSlash[] = { 'p', 'l', 'a', 'y', 0, 0, 0, 0, ',', 0, 0, 0 };

    sendBytes (bundle.getData(), bundle.getDataSize(), sender);
    sendBytes (deck.getData(), deck.getSize() - 4, sender);   // truncated: no int after ",i"
    sendBytes (badTag, sizeof (badTag), sender);
    sendBytes (noSlash, sizeof (noSlash), sender);

    const auto marker = send (message ("/back"));
    EXPECT_EQ (marker.oscAddress, "/back");
    // One entry, the marker's: the four datagrams sent before it left none.
    EXPECT_EQ (log.getNumWritten(), 1u);
    EXPECT_EQ (show.joinedCalls(), "jumpBack");
}

TEST_F (OscReceiverTest, AFailedBindIsReportedAndLeavesInputUnbound)
{
    juce::DatagramSocket blocker;
    // Holds the port for the whole test, so the receiver's bind to the same address and port has
    // to fail.
    ASSERT_TRUE (blocker.bindToPort (0, "127.0.0.1"));

    settings.setProperty (IDs::oscIp, "127.0.0.1", nullptr);
    settings.setProperty (IDs::oscPort, blocker.getBoundPort(), nullptr);
    settings.setProperty (IDs::oscEnabled, true, nullptr);
    // Made directly, because start() asserts that the bind succeeds.
    receiver = std::make_unique<OscReceiver> (settings, show);

    // The failure is reported through the message loop as a dialog request, not by the
    // constructor.
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([this] { return ! dialogs->getRequests().empty(); }));
    EXPECT_FALSE (receiver->isBound());
    const auto& request = dialogs->getRequests().front();
    EXPECT_EQ (request.title, "OSC input");
    EXPECT_TRUE (request.message.contains ("127.0.0.1"));
    EXPECT_TRUE (request.message.contains (juce::String (blocker.getBoundPort())));
    EXPECT_TRUE (request.message.containsIgnoreCase ("in use")) << request.message;

    // An address of no local interface is refused before any bind, with the same report.
    settings.setProperty (IDs::oscIp, "ALL ADAPTERS", nullptr);
    // Changing the address is enough for a new attempt, and each failed attempt reports once,
    // which makes two. The spelling counts: "All adapters" is accepted in the allowed-senders
    // test, while capitals are taken for an address.
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([this] { return dialogs->getRequests().size() == 2; }));
    EXPECT_FALSE (receiver->isBound());
    EXPECT_TRUE (dialogs->getRequests()[1].message.contains ("ALL ADAPTERS"));
}
