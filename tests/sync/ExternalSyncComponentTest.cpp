#include "sync/ExternalSyncComponent.h"

#include "model/Identifiers.h"
#include "sync/LtcDecoderState.h"

#include "support/InProcessMidiInputs.h"
#include "support/TestSupport.h"
#include "ui/UiTestSupport.h"

#include <gtest/gtest.h>

namespace
{
struct PanelRig
{
    explicit PanelRig (juce::ValueTree storedSync = {}, int numAudioInputs = 0)
    {
        project.appendChild (juce::ValueTree (IDs::settingsNode), nullptr);
        auto midiInputs = juce::ValueTree (IDs::midiInputs);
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

    juce::ValueTree syncNode() const { return project.getChildWithName (IDs::externalSync); }

    juce::ValueTree project { IDs::masterNode };
    juce::ValueTree memoryTree { "memory" };
    juce::UndoManager undo;
    ExternalSyncSettings settings;
    LtcDecoderState decoder;
    int offsetChangesUnderLock = 0;
    std::vector<bool> openToTimecode;
    std::unique_ptr<ExternalSyncComponent> panel;
};

/** Clicks a number field open, types `text` key by key and confirms with Return. */
void typeInto (ui_test::DesktopHost& host, juce::Label& field, const juce::String& text)
{
    host.click (field.getBounds().getCentre().toFloat());
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return field.getCurrentTextEditor() != nullptr; }, 2000))
        << "one click opens the field";
    field.getCurrentTextEditor()->selectAll();

    for (const auto c : text)
        host.key (juce::KeyPress (0, {}, c));

    // The editor hands Return over through a posted message.
    host.key (juce::KeyPress (juce::KeyPress::returnKey));
    EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return field.getCurrentTextEditor() == nullptr; }, 2000));
}
} // namespace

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

        EXPECT_EQ (node.getNumProperties(), (int) std::size (defaults));
        for (const auto& [key, value] : defaults)
            EXPECT_EQ (node[key], value) << key.toString();

        EXPECT_TRUE (node[IDs::offset].isInt());
        const auto tcNet = rig.project.getChildWithName (IDs::settingsNode).getChildWithName (IDs::tcNetSettings);
        EXPECT_EQ (tcNet[IDs::tcNetEnabled], juce::var (false));
        EXPECT_EQ (tcNet[IDs::tcNetIp], juce::var ("127.0.0.1"));

        EXPECT_FALSE (rig.undo.canUndo()) << "building the panel is no edit";
        EXPECT_EQ (rig.panel->getReceiver().preRollMs.load(), 1000);
        EXPECT_EQ (rig.panel->getReceiver().driftToleranceMs.load(), 50);
        EXPECT_EQ (rig.openToTimecode, std::vector<bool> { true });
        EXPECT_EQ (rig.decoder.nominalFps.load(), 24);
    }

    juce::ValueTree stored (IDs::externalSync);
    stored.setProperty (IDs::preRoll, 2.5, nullptr);
    stored.setProperty (IDs::offset, 12.25, nullptr);
    stored.setProperty (IDs::variableSpeedEnabled, true, nullptr);
    stored.setProperty (IDs::afterRoll, 1.0e9, nullptr);
    PanelRig rig (stored);

    EXPECT_EQ (rig.syncNode(), stored) << "the stored node stays the panel's";
    EXPECT_EQ (stored.getNumProperties(), 15);
    EXPECT_EQ (stored[IDs::ltcFpsIndex], juce::var (1));
    EXPECT_EQ (stored[IDs::preRoll], juce::var (2.5));
    EXPECT_EQ (rig.panel->getReceiver().preRollMs.load(), 2500);
    EXPECT_EQ (rig.panel->getReceiver().postRollMs.load(), 10000) << "a hand-edited post-roll is held to the field's range";
    EXPECT_DOUBLE_EQ (rig.settings.offsetSeconds.load(), 12.25);
    EXPECT_TRUE (rig.settings.variableSpeed.load());
    EXPECT_TRUE (rig.decoder.variableSpeed.load());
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
    EXPECT_DOUBLE_EQ ((double) rig.syncNode()[IDs::offset], -82800.0);
    EXPECT_EQ (panel.offsetField.getText(), "-82800.00");
    EXPECT_DOUBLE_EQ (rig.settings.offsetSeconds.load(), -82800.0);
    ASSERT_TRUE (rig.undo.undo());
    EXPECT_DOUBLE_EQ ((double) rig.syncNode()[IDs::afterRoll], 1.0);
}

TEST (ExternalSyncPanel, SwitchesWriteTheirKeysAndOnlyTheSyncNodeIsUndoable)
{
    PanelRig rig;
    ui_test::DesktopHost host (*rig.panel);
    auto& panel = *rig.panel;
    const auto tcNet = rig.project.getChildWithName (IDs::settingsNode).getChildWithName (IDs::tcNetSettings);

    host.click (panel.ltcSwitch->getBounds().getCentre().toFloat());
    EXPECT_EQ (rig.syncNode()[IDs::ltcEnabled], juce::var (true));
    EXPECT_TRUE (rig.settings.ltcEnabled.load());

    rig.undo.beginNewTransaction();
    host.click (panel.artNetSwitch->getBounds().getCentre().toFloat());
    EXPECT_TRUE (panel.getReceiver().artNetEnabled.load());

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
        EXPECT_EQ (rig.panel->artNetAdapterBox.getItemText (rig.panel->artNetAdapterBox.getNumItems() - 1), "All / Receive broadcast");
    }

    juce::ValueTree stored (IDs::externalSync);
    stored.setProperty (IDs::audioInput, "In 2", nullptr);
    PanelRig rig (stored, 3);
    EXPECT_EQ (rig.panel->getLtcInputChannel(), 1);
    EXPECT_EQ (rig.settings.ltcInputChannel.load(), 1);
    EXPECT_EQ (rig.panel->audioInputBox.getText(), "In 2");

    // The device's inputs change: "In 2" is gone.
    auto inputs = rig.memoryTree.getChildWithName (IDs::activeAudioInputs);
    inputs.removeChild (1, nullptr);
    inputs.sendPropertyChangeMessage (IDs::updateAudioConfig);
    EXPECT_EQ (rig.panel->audioInputBox.getNumItems(), 2);
    EXPECT_EQ (rig.settings.ltcInputChannel.load(), -1);

    // Choosing an input from the selector stores it and picks its channel.
    rig.panel->audioInputBox.setSelectedId (2, juce::sendNotificationSync);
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
    EXPECT_DOUBLE_EQ (rig.decoder.decoderSampleRate.load(), 96000.0);

    rig.syncNode().setProperty (IDs::variableSpeedEnabled, true, nullptr);
    EXPECT_TRUE (rig.decoder.variableSpeed.load());

    // A device without a usable rate changes nothing.
    rig.panel->audioDeviceStarted (0.0, 512);
    EXPECT_DOUBLE_EQ (rig.decoder.decoderSampleRate.load(), 96000.0);

    EXPECT_EQ (ExternalSyncComponent::ltcRateForIndex (3), 30);
    EXPECT_EQ (ExternalSyncComponent::ltcRateForIndex (7), 30);
}

TEST (ExternalSyncPanel, TheMidiSelectorAndRegistrationFollowTheMidiSettings)
{
    InProcessMidiInputs ports;
    ports.addDevice ("Timecode In", "hw:3");
    PanelRig rig;
    auto midiInputs = rig.project.getChildWithName (IDs::settingsNode).getChildWithName (IDs::midiSettings).getChildWithName (IDs::midiInputs);

    midiInputs.appendChild (juce::ValueTree (IDs::midiInput).setProperty (IDs::name, "Timecode In", nullptr), nullptr);
    EXPECT_EQ (rig.panel->midiInputBox.getNumItems(), 1);

    rig.panel->midiInputBox.setSelectedId (1, juce::sendNotificationSync);
    EXPECT_EQ (rig.syncNode()[IDs::midiName], juce::var ("Timecode In"));
    EXPECT_EQ (ports.numAttached ("hw:3"), 0) << "neither MTC nor MMC is on";

    rig.syncNode().setProperty (IDs::mmcEnabled, true, nullptr);
    EXPECT_EQ (ports.numAttached ("hw:3"), 1);

    rig.panel = nullptr;
    EXPECT_EQ (ports.numAttached ("hw:3"), 0);
}
