/*
 * Builds the external sync panel on an in-memory project tree and checks that stored properties,
 * fields, switches and selectors agree with the shared settings, the timecode receiver and the LTC
 * decoder. Changes come in from either side: by clicks and keys on the panel, or by edits of the
 * tree that the panel listens to. The chase tests add live timecode, as UDP packets on the
 * loopback address or as samples pushed into the decoder's queue, and run the message loop until
 * the status text follows. They also write to ownTimecodeOutputs, which outlives each rig, so a
 * port registered there has to be removed again.
 */
#include "sync/ExternalSyncComponent.h"

#include "model/Identifiers.h"
#include "sync/LtcDecoderState.h"
#include "sync/OwnTimecodeOutputs.h"

#include "support/InProcessMidiInputs.h"
#include "support/TestSupport.h"
#include "ui/UiTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace
{
// The project, settings, decoder and undo manager one panel works on, kept where a test can read
// them. Without a stored sync node the project has none, and the panel has to add its own.
struct PanelRig
{
    // The stored node and the audio inputs go into their trees before the panel is built, so its
    // constructor already finds them. The inputs are named "In 1", "In 2" and so on.
    explicit PanelRig (juce::ValueTree storedSync = {}, int numAudioInputs = 0)
    {
        project.appendChild (juce::ValueTree (IDs::settingsNode), nullptr);
        auto midiInputs = juce::ValueTree (IDs::midiInputs);
        // A ValueTree is a handle to shared data, so appending to the node returned by the lookup
        // changes the project itself.
        project.getChildWithName (IDs::settingsNode).appendChild (juce::ValueTree (IDs::midiSettings), nullptr);
        project.getChildWithName (IDs::settingsNode).getChildWithName (IDs::midiSettings).appendChild (midiInputs, nullptr);

        auto inputs = juce::ValueTree (IDs::activeAudioInputs);
        for (int i = 0; i < numAudioInputs; ++i)
            inputs.appendChild (juce::ValueTree ("input").setProperty (IDs::name, "In " + juce::String (i + 1), nullptr), nullptr);
        memoryTree.appendChild (inputs, nullptr);

        if (storedSync.isValid())
            project.appendChild (storedSync, nullptr);

        ExternalSyncComponent::ShellConnections shell;
        shell.onOffsetChanged = [this]
        {
            // Runs while the panel holds the mutex: a try-lock here must fail.
            offsetChangesUnderLock += transportSourceMutex.try_lock() ? (transportSourceMutex.unlock(), 0) : 1;
        };
        shell.onOpenToTimecode = [this] (bool on) { openToTimecode.push_back (on); };
        panel = std::make_unique<ExternalSyncComponent> (project, memoryTree, &decoder, shell, &undo, settings, 48000.0, 256);
        panel->setSize (600, 560);
    }

    // Looked up on each call, so it also finds a node that the panel added while it was built.
    juce::ValueTree syncNode() const { return project.getChildWithName (IDs::externalSync); }

    juce::ValueTree project { IDs::masterNode };
    juce::ValueTree memoryTree { "memory" };
    juce::UndoManager undo;
    ExternalSyncSettings settings;
    LtcDecoderState decoder;
    // Counts only the offset callbacks that found the mutex held; one that could take it adds 0.
    int offsetChangesUnderLock = 0;
    std::vector<bool> openToTimecode;
    // Declared last and so destroyed first, while the trees, settings, decoder and undo manager it
    // was given still exist.
    std::unique_ptr<ExternalSyncComponent> panel;
};

/** Clicks a number field open, types `text` key by key and confirms with Return. */
void typeInto (ui_test::DesktopHost& host, juce::Label& field, const juce::String& text)
{
    host.click (field.getBounds().getCentre().toFloat());
    // A failed assertion returns from this helper only; the calling test goes on with the failure
    // recorded.
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return field.getCurrentTextEditor() != nullptr; }, 2000))
        << "one click opens the field";
    // With the old text selected, the first key replaces it; otherwise the typed characters would
    // be added to the old number.
    field.getCurrentTextEditor()->selectAll();

    // Sent as single keys so that the field's filter sees each character, as it would with a user
    // typing.
    for (const auto c : text)
        host.key (juce::KeyPress (0, {}, c));

    // The editor hands Return over through a posted message.
    host.key (juce::KeyPress (juce::KeyPress::returnKey));
    EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return field.getCurrentTextEditor() == nullptr; }, 2000));
}
/** ArtTimeCode at 25 fps to 127.0.0.1:6454 from a socket of its own, on a thread of
    its own: frames from 01:00:00:00 + `first`, one every 40 ms. */
class ArtNetFrames
{
public:
    // Port 0 lets the system choose a free port, which port() can name before the first frame is
    // sent.
    ArtNetFrames()  { socket.bindToPort (0, "127.0.0.1"); }
    // The thread uses the socket and this object, so it has to end before either goes away.
    ~ArtNetFrames() { finish(); }

    int port() const { return socket.getBoundPort(); }

    void send (int first, int count)
    {
        // Waits for the previous batch, so two batches never mix. It is also needed because
        // assigning to a std::thread that is still joinable ends the program.
        finish();
        sender = std::thread ([this, first, count]
        {
            auto due = std::chrono::steady_clock::now();

            // Each due time is 40 ms after the last due time, not after the last send, so a late
            // wake-up does not push the later frames back.
            for (int i = 0; i < count; ++i, due += std::chrono::milliseconds (40))
            {
                std::this_thread::sleep_until (due);
                // Counted from midnight: first = 5 and i = 35 give 90040, which the packet carries
                // as frame 15, second 1, minute 0, hour 1, or 01:00:01:15.
                const int frame = 25 * 3600 + first + i;
                const std::uint8_t packet[19] { 'A', 'r', 't', '-', 'N', 'e', 't', 0, 0x00, 0x97, 0, 14, 0, 0,
                                                (std::uint8_t) (frame % 25), (std::uint8_t) (frame / 25 % 60),
                                                (std::uint8_t) (frame / 1500 % 60), (std::uint8_t) (frame / 90000), 1 };
                socket.write ("127.0.0.1", 6454, packet, (int) sizeof (packet));
            }
        });
    }

    // Blocks until the whole batch has been sent. A second call does nothing, because a joined
    // thread is no longer joinable.
    void finish()
    {
        if (sender.joinable())
            sender.join();
    }

private:
    juce::DatagramSocket socket { false };
    std::thread sender;
};
} // namespace

// The first rig starts without a sync node, the second with one that holds four of the fifteen
// properties.
TEST (ExternalSyncPanel, ANewNodeGetsTheDefaultsAndAStoredOneIsCompleted)
{
    {
        PanelRig rig;
        const auto node = rig.syncNode();
        ASSERT_TRUE (node.isValid());

        const std::pair<juce::Identifier, juce::var> defaults[] {
            { IDs::midiName, "" }, { IDs::ipAddress, "" }, { IDs::ltcEnabled, false }, { IDs::artnetEnabled, false },
            { IDs::mtcEnabled, false }, { IDs::mmcEnabled, false }, { IDs::variableSpeedEnabled, false },
            { IDs::infinityRollEnabled, false }, { IDs::externalSyncEnabled, true }, { IDs::preRoll, 1.0 },
            { IDs::afterRoll, 1.0 }, { IDs::driftTolerance, 0.05 }, { IDs::offset, 0 }, { IDs::audioInput, "" }, { IDs::ltcFpsIndex, 1 },
        };

        // The exact count also catches a property that the panel writes but the table does not
        // list.
        EXPECT_EQ (node.getNumProperties(), (int) std::size (defaults));
        for (const auto& [key, value] : defaults)
            EXPECT_EQ (node[key], value) << key.toString();

        // juce::var compares an int and a double by value, so the loop above would accept 0.0 as
        // well; the type needs a check of its own.
        EXPECT_TRUE (node[IDs::offset].isInt());
        const auto tcNet = rig.project.getChildWithName (IDs::settingsNode).getChildWithName (IDs::tcNetSettings);
        EXPECT_EQ (tcNet[IDs::tcNetEnabled], juce::var (false));
        EXPECT_EQ (tcNet[IDs::tcNetIp], juce::var ("127.0.0.1"));

        EXPECT_FALSE (rig.undo.canUndo()) << "building the panel is no edit";
        // The tree holds seconds and the receiver milliseconds: 1.0 becomes 1000 and 0.05 becomes
        // 50.
        EXPECT_EQ (rig.panel->getReceiver().preRollMs.load(), 1000);
        EXPECT_EQ (rig.panel->getReceiver().driftToleranceMs.load(), 50);
        EXPECT_EQ (rig.openToTimecode, std::vector<bool> { true });
        // The default index 1 selects 24 fps.
        EXPECT_EQ (rig.decoder.nominalFps.load(), 24);
    }

    juce::ValueTree stored (IDs::externalSync);
    stored.setProperty (IDs::preRoll, 2.5, nullptr);
    stored.setProperty (IDs::offset, 12.25, nullptr);
    stored.setProperty (IDs::variableSpeedEnabled, true, nullptr);
    stored.setProperty (IDs::afterRoll, 1.0e9, nullptr);
    PanelRig rig (stored);

    // ValueTree's == asks whether both handles share the same node, so an equal copy put in its
    // place would fail here.
    EXPECT_EQ (rig.syncNode(), stored) << "the stored node stays the panel's";
    // The four stored properties and the eleven that were missing.
    EXPECT_EQ (stored.getNumProperties(), 15);
    EXPECT_EQ (stored[IDs::ltcFpsIndex], juce::var (1));
    EXPECT_EQ (stored[IDs::preRoll], juce::var (2.5));
    EXPECT_EQ (rig.panel->getReceiver().preRollMs.load(), 2500);
    // The stored 1.0e9 seconds end at the 10 s limit, 10000 ms; unclamped they would be 1.0e12 ms,
    // far beyond a 32-bit integer.
    EXPECT_EQ (rig.panel->getReceiver().postRollMs.load(), 10000) << "a hand-edited post-roll is held to the field's range";
    EXPECT_DOUBLE_EQ (rig.settings.offsetSeconds.load(), 12.25);
    EXPECT_TRUE (rig.settings.variableSpeed.load());
    EXPECT_TRUE (rig.decoder.variableSpeed.load());
    // Taking over the stored offset while the panel is built already runs the callback, once under
    // the lock.
    EXPECT_EQ (rig.offsetChangesUnderLock, 1);
    EXPECT_EQ (rig.panel->preRollField.getText(), "2.5");
    EXPECT_EQ (rig.panel->offsetField.getText(), "12.25");
    EXPECT_FALSE (rig.undo.canUndo());
}

TEST (ExternalSyncPanelKeyboardTest, TypedNumbersAreFilteredClampedStoredAndUndoneOneByOne)
{
    PanelRig rig;
    ui_test::DesktopHost host (*rig.panel);
    auto& panel = *rig.panel;

    struct Case { juce::Label* field; juce::Identifier key; const char* typed; double stored; const char* shown; };
    // 12.345 is cut to the pre-roll's upper limit of 10, and 0.04 is raised to the post-roll's
    // lower limit of 0.1. The drift field drops the minus sign, so -3 is read as 3 and cut to 1.
    // The offset field keeps the sign and stops at -82800 s, which is 23 hours. In the last row
    // the letters are dropped and 12.5 remains. The offset is edited twice, so that the first undo
    // below has an earlier edit to return to.
    const Case cases[] {
        { &panel.preRollField, IDs::preRoll, "12.345", 10.0, "10.0" },
        { &panel.driftToleranceField, IDs::driftTolerance, "-3", 1.0, "1.00" },
        { &panel.offsetField, IDs::offset, "-90000", -82800.0, "-82800.00" },
        { &panel.postRollField, IDs::afterRoll, "0.04", 0.1, "0.1" },
        { &panel.offsetField, IDs::offset, "1a2.5x", 12.5, "12.50" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.typed);
        // Without a new transaction for each edit, the undo manager would join them into one step.
        rig.undo.beginNewTransaction();
        typeInto (host, *c.field, c.typed);
        EXPECT_DOUBLE_EQ ((double) rig.syncNode()[c.key], c.stored);
        EXPECT_EQ (c.field->getText(), c.shown);
    }

    EXPECT_EQ (rig.panel->getReceiver().preRollMs.load(), 10000);
    EXPECT_EQ (rig.panel->getReceiver().driftToleranceMs.load(), 1000);
    EXPECT_DOUBLE_EQ (rig.settings.offsetSeconds.load(), 12.5);

    // Each edit is one step back.
    ASSERT_TRUE (rig.undo.undo());
    // Undo changes the tree only; the field's text and the shared offset have to follow through
    // the panel's listening to it.
    EXPECT_DOUBLE_EQ ((double) rig.syncNode()[IDs::offset], -82800.0);
    EXPECT_EQ (panel.offsetField.getText(), "-82800.00");
    EXPECT_DOUBLE_EQ (rig.settings.offsetSeconds.load(), -82800.0);
    // The second step back is the post-roll edit, so the default 1.0 returns in place of 0.1.
    ASSERT_TRUE (rig.undo.undo());
    EXPECT_DOUBLE_EQ ((double) rig.syncNode()[IDs::afterRoll], 1.0);
}

TEST (ExternalSyncPanel, SwitchesWriteTheirKeysAndOnlyTheSyncNodeIsUndoable)
{
    PanelRig rig;
    ui_test::DesktopHost host (*rig.panel);
    auto& panel = *rig.panel;
    // This node sits under the settings node, outside the sync node.
    const auto tcNet = rig.project.getChildWithName (IDs::settingsNode).getChildWithName (IDs::tcNetSettings);

    // A fresh undo manager opens its first transaction by itself, so this click needs no call
    // before it.
    host.click (panel.ltcSwitch->getBounds().getCentre().toFloat());
    EXPECT_EQ (rig.syncNode()[IDs::ltcEnabled], juce::var (true));
    EXPECT_TRUE (rig.settings.ltcEnabled.load());

    rig.undo.beginNewTransaction();
    host.click (panel.artNetSwitch->getBounds().getCentre().toFloat());
    EXPECT_TRUE (panel.getReceiver().artNetEnabled.load());

    // Opened although no step is expected: if the TCNet switch did record one, the first undo
    // would take back TCNet instead of Art-Net and the checks below would fail.
    rig.undo.beginNewTransaction();
    host.click (panel.tcNetSwitch->getBounds().getCentre().toFloat());
    EXPECT_EQ (tcNet[IDs::tcNetEnabled], juce::var (true));

    // The TCNet switch left no step: undo takes back Art-Net, then LTC.
    ASSERT_TRUE (rig.undo.undo());
    EXPECT_EQ (rig.syncNode()[IDs::artnetEnabled], juce::var (false));
    EXPECT_FALSE (panel.getReceiver().artNetEnabled.load());
    EXPECT_EQ (tcNet[IDs::tcNetEnabled], juce::var (true));
    ASSERT_TRUE (rig.undo.undo());
    EXPECT_FALSE (rig.settings.ltcEnabled.load());
    // Two undos have emptied the history, so the three clicks left exactly two steps.
    EXPECT_FALSE (rig.undo.canUndo());
}

TEST (ExternalSyncPanel, SelectorsShowTheirEmptyTextsAndFollowTheInputs)
{
    {
        PanelRig rig;
        EXPECT_EQ (rig.panel->audioInputBox.getNumItems(), 0);
        EXPECT_EQ (rig.panel->audioInputBox.getTextWhenNoChoicesAvailable(), "No inputs available");
        EXPECT_EQ (rig.panel->getLtcInputChannel(), -1);
        EXPECT_EQ (rig.panel->midiInputBox.getNumItems(), 0);
        // The entries before the last depend on the machine's network adapters, so only the last
        // one is checked.
        EXPECT_EQ (rig.panel->artNetAdapterBox.getItemText (rig.panel->artNetAdapterBox.getNumItems() - 1), "All / Receive broadcast");
    }

    juce::ValueTree stored (IDs::externalSync);
    stored.setProperty (IDs::audioInput, "In 2", nullptr);
    PanelRig rig (stored, 3);
    // Channels count from 0, so "In 2" is channel 1.
    EXPECT_EQ (rig.panel->getLtcInputChannel(), 1);
    EXPECT_EQ (rig.settings.ltcInputChannel.load(), 1);
    EXPECT_EQ (rig.panel->audioInputBox.getText(), "In 2");

    // The device's inputs change: "In 2" is gone.
    auto inputs = rig.memoryTree.getChildWithName (IDs::activeAudioInputs);
    inputs.removeChild (1, nullptr);
    // Calls the tree's listeners at once although no property was set, so the results can be
    // checked without running the message loop.
    inputs.sendPropertyChangeMessage (IDs::updateAudioConfig);
    EXPECT_EQ (rig.panel->audioInputBox.getNumItems(), 2);
    EXPECT_EQ (rig.settings.ltcInputChannel.load(), -1);

    // Choosing an input from the selector stores it and picks its channel.
    rig.panel->audioInputBox.setSelectedId (2, juce::sendNotificationSync);
    // Item 2 of the two that are left is "In 3". Its channel is 1 because the channel is the
    // position among the active inputs, not the number in the name.
    EXPECT_EQ (rig.syncNode()[IDs::audioInput], juce::var ("In 3"));
    EXPECT_EQ (rig.settings.ltcInputChannel.load(), 1);
}

TEST (ExternalSyncPanel, TheLtcReaderFollowsTheDeviceTheRateAndVariableSpeed)
{
    PanelRig rig;
    EXPECT_DOUBLE_EQ (rig.decoder.decoderSampleRate.load(), 48000.0);

    rig.panel->audioDeviceStarted (96000.0, 1024);
    EXPECT_DOUBLE_EQ (rig.decoder.decoderSampleRate.load(), 96000.0);

    rig.syncNode().setProperty (IDs::ltcFpsIndex, 2, nullptr);
    EXPECT_EQ (rig.decoder.nominalFps.load(), 25);
    // A new frame rate must not bring back the 48000 Hz the panel was built with.
    EXPECT_DOUBLE_EQ (rig.decoder.decoderSampleRate.load(), 96000.0);

    rig.syncNode().setProperty (IDs::variableSpeedEnabled, true, nullptr);
    EXPECT_TRUE (rig.decoder.variableSpeed.load());

    // A device without a usable rate changes nothing.
    rig.panel->audioDeviceStarted (0.0, 512);
    EXPECT_DOUBLE_EQ (rig.decoder.decoderSampleRate.load(), 96000.0);

    EXPECT_EQ (ExternalSyncComponent::ltcRateForIndex (3), 30);
    // An index above 3 gives 30 as well.
    EXPECT_EQ (ExternalSyncComponent::ltcRateForIndex (7), 30);
}

TEST (ExternalSyncPanel, TheMidiSelectorAndRegistrationFollowTheMidiSettings)
{
    // Declared before the rig, so the device exists when the panel is built and the ports are
    // still there when the rig is destroyed.
    InProcessMidiInputs ports;
    ports.addDevice ("Timecode In", "hw:3");
    PanelRig rig;
    // A handle to the node that the rig put into the project, so the panel sees what is appended
    // to it.
    auto midiInputs = rig.project.getChildWithName (IDs::settingsNode).getChildWithName (IDs::midiSettings).getChildWithName (IDs::midiInputs);

    midiInputs.appendChild (juce::ValueTree (IDs::midiInput).setProperty (IDs::name, "Timecode In", nullptr), nullptr);
    EXPECT_EQ (rig.panel->midiInputBox.getNumItems(), 1);

    rig.panel->midiInputBox.setSelectedId (1, juce::sendNotificationSync);
    EXPECT_EQ (rig.syncNode()[IDs::midiName], juce::var ("Timecode In"));
    EXPECT_EQ (ports.numAttached ("hw:3"), 0) << "neither MTC nor MMC is on";

    // Either of the two switches is enough to attach the chosen input; here it is MMC alone.
    rig.syncNode().setProperty (IDs::mmcEnabled, true, nullptr);
    EXPECT_EQ (ports.numAttached ("hw:3"), 1);

    // Removing the panel has to detach its input, or the device would keep calling a receiver that
    // is gone.
    rig.panel = nullptr;
    EXPECT_EQ (ports.numAttached ("hw:3"), 0);
}

//==============================================================================
// The panel in a window says what the chase follows. Art-Net from a socket the program
// sends timecode from is left out (and said so); another sender's stream is shown
// waiting for its pre-roll, locked, and lost once it stops.
TEST (ArtNetChasePanel, OwnTimecodeIsLeftOutAndAnOutsideSourceIsShownWithItsState)
{
    juce::ValueTree stored (IDs::externalSync);
    // Stored before the panel is built, so Art-Net is on from the start without a click.
    stored.setProperty (IDs::artnetEnabled, true, nullptr);
    stored.setProperty (IDs::ipAddress, "127.0.0.1", nullptr);
    stored.setProperty (IDs::preRoll, 1.0, nullptr);
    stored.setProperty (IDs::afterRoll, 1.0, nullptr);
    PanelRig rig (stored);
    rig.panel->setSize (360, ExternalSyncComponent::preferredHeight);
    ui_test::DesktopHost host (*rig.panel);
    auto& receiver = rig.panel->getReceiver();
    auto& status = rig.panel->getChaseStatus();
    // Frames sent before the port is bound would be lost, and the count of exactly 40 below could
    // not be reached.
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return receiver.getArtNetLocalPort() == 6454; }));
    ASSERT_TRUE (status.isShowing());
    EXPECT_TRUE (rig.panel->getLocalBounds().contains (status.getBounds())) << "below the fields, inside the panel";
    EXPECT_EQ (status.getSourceText(), "Chase: no timecode received");

    // 1. The program's own sending socket: 40 frames, far beyond the pre-roll's 25.
    {
        ArtNetFrames own;
        // Registered before the first frame, which would otherwise count as another sender's.
        ASSERT_TRUE (ownTimecodeOutputs.addSendPort (own.port()));
        own.send (0, 40);
        own.finish();
        EXPECT_TRUE (testing_support::runMessageLoopUntil ([&]
        {
            return receiver.artNet.status.ownFramesIgnored.load() == 40
                && status.getNoticeText() == "This program's own Art-Net timecode is left out.";
        })) << receiver.artNet.status.ownFramesIgnored.load() << " " << status.getNoticeText();
        // The list outlives this block, and the system may give the same port number to a later
        // socket, whose frames would then be left out too.
        ownTimecodeOutputs.removeSendPort (own.port());
        EXPECT_EQ (receiver.getLastFollowed(), nullptr) << "never followed";
        EXPECT_EQ (receiver.artNet.status.state.load(), SyncSource::idle);
        EXPECT_EQ (status.getSourceText(), "Chase: no timecode received");
    }

    // 2. Another sender: a few frames wait for the pre-roll, a steady stream locks, silence loses it.
    ArtNetFrames outside;
    // The text names the sender's port, so it cannot match a status left by another socket.
    const auto from = "Chase: Art-Net from 127.0.0.1:" + juce::String (outside.port()) + ", ";
    // Five frames cover 0.2 s, short of the 1 s pre-roll, so the source cannot lock yet.
    outside.send (0, 5);
    EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return status.getSourceText() == from + "waiting for pre-roll"; }))
        << status.getSourceText();

    // Goes on at frame 5, where the first batch stopped, so the timecode has no jump. 60 frames
    // last 2.4 s, enough for the 1 s pre-roll and for seeing the lock before the stream ends.
    outside.send (5, 60);
    EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return status.getSourceText() == from + "locked"; }))
        << status.getSourceText();
    EXPECT_EQ (receiver.getLastFollowed(), &receiver.artNet);

    // Returns after the last frame is sent; from then on the silence uses up the 1 s post-roll.
    outside.finish();
    EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return status.getSourceText() == from + "lost"; }))
        << status.getSourceText();
}

// LTC that runs with the program's own LTC output (an audio loop) cannot be told from
// an outside source: the panel says so while it does, and not for LTC elsewhere.
TEST (ExternalSyncPanel, LtcRunningWithTheOwnLtcOutputIsPointedOut)
{
    const auto notice = juce::String ("The LTC input runs with this program's own LTC output.");

    // With 0 the own output carries the same timecode as the input; 3600000 ms puts it an hour
    // ahead, where the notice must stay away.
    for (const std::uint32_t ownAheadMs : { 0u, 3600000u })
    {
        SCOPED_TRACE (ownAheadMs);
        PanelRig rig;
        auto& status = rig.panel->getChaseStatus();
        std::atomic<bool> stop { false };

        // LTC frames at 25 fps as the reader hands them over, and the own output's frame
        // going out at the same moments, on a fixed schedule.
        std::thread feeder ([&]
        {
            // Two clocks read side by side: the steady one paces the thread, the millisecond
            // counter stamps the frames.
            const auto start = std::chrono::steady_clock::now();
            const auto startMs = juce::Time::getMillisecondCounter();

            for (int i = 0; ! stop.load(); ++i)
            {
                std::this_thread::sleep_until (start + std::chrono::milliseconds (40 * i));
                // Stamped with the scheduled moment, not the moment of waking, so a busy machine
                // adds no jitter to the arrival times.
                const auto at = startMs + static_cast<std::uint32_t> (40 * i);
                // Keeps step with sample.frame at 40 ms a frame: i = 10 gives 60400 ms and frame
                // 1510.
                const auto timecode = 60000u + static_cast<std::uint32_t> (40 * i);
                // Noted before the sample is pushed, so the own frame of a moment is already known
                // when the input's frame is read.
                ownTimecodeOutputs.noteLtcSent (timecode + ownAheadMs, at);
                TimecodeSample sample;
                sample.frame = 1500 + i;
                sample.timecodeMs = static_cast<std::int32_t> (timecode);
                sample.fps = 25;
                sample.arrivalMs = at;
                rig.decoder.frameQueue.push (sample);
            }
        });

        // Both cases ask for the lock together with the notice. An empty notice alone would prove
        // nothing, since it may be empty before the LTC is followed.
        const auto locked = [&] { return status.getSourceText() == "Chase: LTC from the audio input, locked"; };

        if (ownAheadMs == 0)
            EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return locked() && status.getNoticeText() == notice; }))
                << status.getSourceText() << " / " << status.getNoticeText();
        else
            EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return locked() && status.getNoticeText().isEmpty(); }))
                << status.getSourceText() << " / " << status.getNoticeText();

        // The feeder uses the rig's decoder, so it has to end before the rig does. The checks
        // above are EXPECT and not ASSERT for the same reason: an early return would destroy a
        // running std::thread and end the program.
        stop.store (true);
        feeder.join();
    }
}
