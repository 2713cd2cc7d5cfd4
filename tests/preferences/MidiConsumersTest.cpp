// The MIDI page's ticks reaching the parts that use the devices, in a real main
// component: ticked inputs deliver to the MIDI remote input, ticked outputs are open
// for the event thread. The system's devices are in-process: the page's lists, the
// input ports and the output opener all see the same devices.

#include "app/MainComponent.h"
#include "process/ProcessWideState.h"
#include "model/UserFolders.h"
#include "engine/MidiInputPorts.h"
#include "model/Identifiers.h"
#include "preferences/Preferences.h"
#include "support/FakeMidiDevices.h"
#include "support/TestSupport.h"
#include "triggers/MidiInputTriggerRegistry.h"
#include "triggers/TriggerTestSend.h"
#include "ui/UiTestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

using testing_support::runMessageLoopUntil;

namespace
{
/** In-process MIDI inputs: each device delivers to the callbacks attached to it, on
    the calling thread, as a device's MIDI thread does. */
class InProcessMidiInputs final : public MidiInputPorts
{
public:
    explicit InProcessMidiInputs (const juce::Array<juce::MidiDeviceInfo>& present) : devices (present) { install (this); }
    ~InProcessMidiInputs() override { install (nullptr); }

    void send (const juce::String& identifier, int note)
    {
        const auto callbacks = attached[identifier];

        for (auto* callback : callbacks)
            callback->handleIncomingMidiMessage (nullptr, juce::MidiMessage::noteOn (1, note, (juce::uint8) 100));
    }

    int numAttached() const
    {
        int n = 0;

        for (const auto& [identifier, callbacks] : attached)
            n += (int) callbacks.size();

        return n;
    }

    juce::Array<juce::MidiDeviceInfo> getAvailableDevices() override { return devices; }

    void addCallback (const juce::String& identifier, juce::MidiInputCallback* callback) override
    {
        attached[identifier].push_back (callback);
    }

    void removeCallback (const juce::String& identifier, juce::MidiInputCallback* callback) override
    {
        std::erase (attached[identifier], callback);
    }

    std::map<juce::String, std::vector<juce::MidiInputCallback*>> attached;

private:
    const juce::Array<juce::MidiDeviceInfo>& devices;
};

/** A main component of a fresh project with its preferences window shown on the
    "MIDI" tab, the devices of the test in place. */
class MidiConsumersKeyboardTest : public ui_test::LookAndFeelTest
{
protected:
    void SetUp() override
    {
        midiDeviceLists().inputs = [this] { return inputs; };
        midiDeviceLists().outputs = [this] { return outputs; };
    }

    void TearDown() override
    {
        if (component != nullptr)
            closeProject();

        owner.removeFromDesktop();
        midiLearnCallback.reset();
        midiDeviceLists() = MidiDeviceLists();
        testing_support::pump (30); // nothing the window or the page posted is left for after the case
    }

    /** `midiSettings`: the project's stored MIDI set-up, if any. */
    void openProject (const juce::ValueTree& storedMidiSettings = {})
    {
        UserFolders::createAll();
        juce::ValueTree root (IDs::masterNode);
        root.setProperty (IDs::projectName, "Midi", nullptr);
        root.setProperty (IDs::quelvoVersion, "1.5.1", nullptr);
        root.setProperty (IDs::quelvoMinVersion, "1.5.0", nullptr);
        root.appendChild (juce::ValueTree (IDs::projectSettings), nullptr);
        if (storedMidiSettings.isValid())
            root.getOrCreateChildWithName (IDs::settingsNode, nullptr).appendChild (storedMidiSettings, nullptr);
        const auto path = testing_support::freshFolder ("Midi").getChildFile ("Midi.qvp").getFullPathName();

        component = std::make_unique<MainComponent> (root, path);
        component->deviceManager.closeAudioDevice();

        owner.setBounds (100, 100, 800, 600);
        owner.addToDesktop (0);
        owner.setVisible (true);
        window().showOn (owner);
        testing_support::pump (30);

        auto* midiTab = preferences().tabs->getTabbedButtonBar().getTabButton (1);
        ui_test::clickThroughPeer (window(), window().getLocalPoint (midiTab, midiTab->getLocalBounds().getCentre()).toFloat());
        testing_support::pump (30);
        ASSERT_EQ (preferences().tabs->getCurrentContentComponent(), page());
    }

    /** Closes the project once its delayed start-up step has run, so that no timer
        or message of it is left pending when the program ends. */
    void closeProject()
    {
        runMessageLoopUntil ([this] { return component->hasFinishedStartUp(); }, 10000);
        component = nullptr;
        testing_support::pump (30);
    }

    PreferencesWindow& window() { return *component->preferencesWindow; }
    Preferences& preferences() { return *window().getPreferences(); }
    MidiPreferences* page() { return preferences().midiPage.get(); }

    /** A click on the marker square of a row: ticks or unticks its device. */
    void clickMarker (juce::ListBox& list, int row)
    {
        list.updateContent();
        const auto rowArea = list.getRowPosition (row, true);
        ui_test::clickThroughPeer (window(), window().getLocalPoint (&list, juce::Point<int> (5, rowArea.getCentreY())).toFloat());
        testing_support::pump (30);
    }

    juce::ValueTree midiSettings() const
    {
        return component->project.getChildWithName (IDs::settingsNode).getChildWithName (IDs::midiSettings);
    }

    /** Makes the remote input's learn callback add "<device>:<note>" to `heard` for as
        long as the returned callback is kept (the input holds it weakly). */
    static std::shared_ptr<MidiLearnCallback> hearNotesInto (juce::StringArray& heard)
    {
        auto learn = std::make_shared<MidiLearnCallback> ([&heard] (juce::MidiMessage& m, juce::String device)
        {
            heard.add (device + ":" + juce::String (m.getNoteNumber()));
        });
        midiLearnCallback = learn;
        return learn;
    }

    /** Both refreshes of the 1 Hz timer that a change of the system's list needs. */
    void refreshTwice (MidiPreferences::DeviceListBox& list)
    {
        list.refreshDevices();
        list.refreshDevices();
    }

    juce::Array<juce::MidiDeviceInfo> inputs, outputs;
    InProcessMidiInputs ports { inputs };
    FakeMidiDevices devices;
    juce::Component owner;
    std::unique_ptr<MainComponent> component;
};

juce::ValueTree midiTrigger (const juce::String& outputName, int note)
{
    return juce::ValueTree (IDs::singleTrigger, { { IDs::midiTriggerType, 1 }, { IDs::midiChannel, 1 },
                                                  { IDs::midiTriggerProperty1, note }, { IDs::midiTriggerProperty2, 100 },
                                                  { IDs::midiName, outputName } });
}

std::vector<juce::uint8> noteOnBytes (int note) { return { 0x90, (juce::uint8) note, 100 }; }
} // namespace

//==============================================================================
// A ticked input delivers to the remote input (here its learn callback, which hears
// every note with the device's name): every device of the ticked name, also after a
// reconnection under a new identifier; unticked, none does any more.
TEST_F (MidiConsumersKeyboardTest, TickedInputsReachTheRemoteInputAndUntickedOnesNoLonger)
{
    inputs = { juce::MidiDeviceInfo ("Pad", "pad-1"), juce::MidiDeviceInfo ("Pad", "pad-2"), juce::MidiDeviceInfo ("Keys", "keys-1") };
    openProject();

    juce::StringArray heard;
    const auto learn = hearNotesInto (heard);
    auto& list = *page()->inputList;
    ASSERT_EQ (list.getNumRows(), 3);

    // Nothing ticked: nothing attached.
    EXPECT_EQ (ports.numAttached(), 0);

    // Ticking "Pad": both devices of that name play in, "Keys" does not.
    clickMarker (list, 0);
    ASSERT_EQ (midiSettings().getChildWithName (IDs::midiInputs).getNumChildren(), 1);
    ports.send ("pad-1", 61);
    ports.send ("pad-2", 62);
    ports.send ("keys-1", 63);
    EXPECT_TRUE (runMessageLoopUntil ([&] { return heard.size() >= 2; }));
    testing_support::pump (30);
    EXPECT_EQ (heard, juce::StringArray ({ "Pad:61", "Pad:62" }));

    // The first "Pad" reconnects under a new identifier without being missed twice:
    // the page writes it into the entry, which stays; the new device plays in, the
    // old identifier is let go.
    inputs = { juce::MidiDeviceInfo ("Pad", "pad-7"), juce::MidiDeviceInfo ("Pad", "pad-2"), juce::MidiDeviceInfo ("Keys", "keys-1") };
    refreshTwice (list);
    ASSERT_EQ (midiSettings().getChildWithName (IDs::midiInputs).getChild (0)[IDs::midijuceIdentifier].toString(), "pad-7");
    EXPECT_TRUE (ports.attached["pad-1"].empty());
    heard.clear();
    ports.send ("pad-7", 64);
    EXPECT_TRUE (runMessageLoopUntil ([&] { return heard.size() >= 1; }));
    EXPECT_EQ (heard, juce::StringArray ({ "Pad:64" }));

    // "Keys" ticked as well, then "Pad" unticked: neither "Pad" device reaches the
    // remote input any more, "Keys" does.
    clickMarker (list, 2);
    clickMarker (list, 0);
    ASSERT_EQ (midiSettings().getChildWithName (IDs::midiInputs).getNumChildren(), 1);
    heard.clear();
    ports.send ("pad-7", 65);
    ports.send ("pad-2", 66);
    ports.send ("keys-1", 67);
    EXPECT_TRUE (runMessageLoopUntil ([&] { return heard.size() >= 1; }));
    testing_support::pump (30);
    EXPECT_EQ (heard, juce::StringArray ({ "Keys:67" }));
    EXPECT_EQ (ports.numAttached(), 1);

    // Closing the project lets go of every device.
    closeProject();
    EXPECT_EQ (ports.numAttached(), 0);
}

// A ticked input whose device is absent when the project opens stays ticked and
// starts playing in when the device comes back under another identifier.
TEST_F (MidiConsumersKeyboardTest, AnInputAbsentAtOpeningPlaysInWhenItReturns)
{
    juce::ValueTree stored (IDs::midiSettings);
    stored.getOrCreateChildWithName (IDs::midiInputs, nullptr)
        .appendChild (juce::ValueTree (IDs::midiInput, { { IDs::name, "Pad" }, { IDs::midijuceIdentifier, "pad-1" } }), nullptr);
    openProject (stored);
    juce::StringArray heard;
    const auto learn = hearNotesInto (heard);

    auto& list = *page()->inputList;
    refreshTwice (list);
    EXPECT_EQ (ports.numAttached(), 0);
    EXPECT_EQ (midiSettings().getChildWithName (IDs::midiInputs).getNumChildren(), 1);

    inputs = { juce::MidiDeviceInfo ("Pad", "pad-3") };
    refreshTwice (list);
    EXPECT_EQ (ports.numAttached(), 1);
    ports.send ("pad-3", 70);
    EXPECT_TRUE (runMessageLoopUntil ([&] { return heard.size() >= 1; }));
    EXPECT_EQ (heard, juce::StringArray ({ "Pad:70" }));
}

//==============================================================================
// A ticked output is open for the event thread: a MIDI trigger's test send reaches
// its in-process port; a new identifier reopens it, an absence keeps it and its
// return opens the returned device; unticked, it is closed and gets nothing.
TEST_F (MidiConsumersKeyboardTest, TickedOutputsAreOpenForTheEventThreadAndUntickedOnesClosed)
{
    for (const auto* id : { "desk-1", "desk-2", "desk-3" })
        devices.addDevice (id, "Desk");
    devices.addDevice ("synth-1", "Synth");
    outputs = { juce::MidiDeviceInfo ("Desk", "desk-1"), juce::MidiDeviceInfo ("Synth", "synth-1") };
    openProject();
    auto& list = *page()->outputList;
    ASSERT_EQ (list.getNumRows(), 2);
    EXPECT_TRUE (devices.opened().empty());

    const auto portOf = [this] (const juce::String& identifier) -> std::shared_ptr<FakeMidiPortRecord>
    {
        std::shared_ptr<FakeMidiPortRecord> latest;
        for (const auto& record : devices.opened())
            if (record->identifier == identifier)
                latest = record;
        return latest;
    };
    const auto sendAndWait = [] (const std::shared_ptr<FakeMidiPortRecord>& port, const juce::String& name, int note)
    {
        const auto before = port->numSent();
        EXPECT_TRUE (TriggerTestSend::sendMidi (midiTrigger (name, note)));
        return runMessageLoopUntil ([&] { return port->numSent() > before; });
    };

    // Ticked by a click: opened, and a test send goes out on it.
    clickMarker (list, 0);
    auto desk1 = portOf ("desk-1");
    ASSERT_NE (desk1, nullptr);
    EXPECT_FALSE (desk1->isClosed());
    ASSERT_TRUE (sendAndWait (desk1, "Desk", 60));
    EXPECT_EQ (desk1->sent().back().bytes, noteOnBytes (60));

    // Reconnected under a new identifier: the old port closes, the new one sends.
    outputs = { juce::MidiDeviceInfo ("Desk", "desk-2"), juce::MidiDeviceInfo ("Synth", "synth-1") };
    refreshTwice (list);
    EXPECT_TRUE (desk1->isClosed());
    auto desk2 = portOf ("desk-2");
    ASSERT_NE (desk2, nullptr);
    ASSERT_TRUE (sendAndWait (desk2, "Desk", 61));

    // Unplugged: the entry stays (an offline row); back under another identifier, the
    // returned device is opened.
    outputs = { juce::MidiDeviceInfo ("Synth", "synth-1") };
    refreshTwice (list);
    EXPECT_EQ (midiSettings().getChildWithName (IDs::midiOutputs).getNumChildren(), 1);
    outputs = { juce::MidiDeviceInfo ("Desk", "desk-3"), juce::MidiDeviceInfo ("Synth", "synth-1") };
    refreshTwice (list);
    EXPECT_TRUE (desk2->isClosed());
    auto desk3 = portOf ("desk-3");
    ASSERT_NE (desk3, nullptr);
    ASSERT_TRUE (sendAndWait (desk3, "Desk", 62));

    // "Synth" ticked, "Desk" unticked: the desk's port is closed; a send to it, then one
    // to the synth, reaches the synth alone.
    clickMarker (list, 1);
    auto synth = portOf ("synth-1");
    ASSERT_NE (synth, nullptr);
    clickMarker (list, 0);
    EXPECT_TRUE (desk3->isClosed());
    EXPECT_TRUE (TriggerTestSend::sendMidi (midiTrigger ("Desk", 63)));
    ASSERT_TRUE (sendAndWait (synth, "Synth", 64));
    EXPECT_EQ (synth->sent().back().bytes, noteOnBytes (64));
    EXPECT_EQ (desk3->numSent(), 1u);

    for (const auto& port : devices.opened())
        EXPECT_EQ (port->numMisuses(), 0) << port->identifier;
}

// The program's own JACK MIDI ports exist whenever a JACK device is open, so they are
// always on: their rows are ticked without an entry and a click changes nothing; the
// input plays in and the output sends while the system's lists hold them, and both
// are let go when the JACK device goes.
TEST_F (MidiConsumersKeyboardTest, TheProgramsOwnJackPortsAreShownOnAndUsedWhileTheyExist)
{
    const juce::MidiDeviceInfo jackIn (JackMidi::inputDeviceName, JackMidi::inputIdentifier);
    const juce::MidiDeviceInfo jackOut (JackMidi::outputDeviceName, JackMidi::outputIdentifier);
    devices.addDevice (JackMidi::outputIdentifier, JackMidi::outputDeviceName);
    inputs = { juce::MidiDeviceInfo ("Keys", "keys-1"), jackIn };
    outputs = { jackOut };
    openProject();

    juce::StringArray heard;
    const auto learn = hearNotesInto (heard);

    auto& inputList = *page()->inputList;
    auto& outputList = *page()->outputList;
    ASSERT_EQ (inputList.getNumRows(), 2);
    ASSERT_EQ (outputList.getNumRows(), 1);
    EXPECT_FALSE (inputList.isTicked (0)) << "Keys";
    EXPECT_TRUE (inputList.isTicked (1)) << "the JACK input";
    EXPECT_TRUE (outputList.isTicked (0)) << "the JACK output";

    // A click on their markers neither ticks nor unticks anything.
    clickMarker (inputList, 1);
    clickMarker (outputList, 0);
    EXPECT_EQ (midiSettings().getChildWithName (IDs::midiInputs).getNumChildren(), 0);
    EXPECT_EQ (midiSettings().getChildWithName (IDs::midiOutputs).getNumChildren(), 0);
    EXPECT_TRUE (inputList.isTicked (1));
    EXPECT_TRUE (outputList.isTicked (0));

    // In use without an entry: the input plays in, "Keys" (unticked) does not; the
    // output is opened (at the main component's next tick) and sends.
    ports.send ("keys-1", 60);
    ports.send (JackMidi::inputIdentifier, 61);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return heard.size() >= 1; }));
    testing_support::pump (30);
    EXPECT_EQ (heard, juce::StringArray ({ juce::String (JackMidi::inputDeviceName) + ":61" }));

    const auto jackPort = [this]() -> std::shared_ptr<FakeMidiPortRecord>
    {
        std::shared_ptr<FakeMidiPortRecord> latest;
        for (const auto& record : devices.opened())
            if (record->identifier == JackMidi::outputIdentifier)
                latest = record;
        return latest;
    };
    ASSERT_TRUE (runMessageLoopUntil ([&] { return jackPort() != nullptr; }, 5000));
    const auto port = jackPort();
    EXPECT_TRUE (TriggerTestSend::sendMidi (midiTrigger (JackMidi::outputDeviceName, 62)));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return port->numSent() > 0; }));
    EXPECT_EQ (port->sent().back().bytes, noteOnBytes (62));

    // The JACK device goes: the input is let go and the output closed.
    inputs = { juce::MidiDeviceInfo ("Keys", "keys-1") };
    outputs = {};
    ASSERT_TRUE (runMessageLoopUntil ([&] { return port->isClosed(); }, 5000));
    EXPECT_TRUE (ports.attached[JackMidi::inputIdentifier].empty());
}
