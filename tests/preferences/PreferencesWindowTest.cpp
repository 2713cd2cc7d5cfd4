#include "process/ProcessWideState.h"
#include "model/Identifiers.h"
#include "preferences/Preferences.h"
#include "support/TestSupport.h"
#include "ui/UiTestSupport.h"

#include <gtest/gtest.h>

using testing_support::runMessageLoopUntil;

namespace
{
/** In-process MIDI device lists for the page, restored afterwards. */
struct InjectedMidiDevices
{
    InjectedMidiDevices()
    {
        midiDeviceLists().inputs = [this] { return inputs; };
        midiDeviceLists().outputs = [this] { return outputs; };
    }

    ~InjectedMidiDevices() { midiDeviceLists() = MidiDeviceLists(); }

    juce::Array<juce::MidiDeviceInfo> inputs, outputs;
};

} // namespace

//==============================================================================
class PreferencesWindowKeyboardTest : public ui_test::LookAndFeelTest
{
protected:
    PreferencesWindowKeyboardTest()
    {
        globalUndoManager = &undo;
        root.appendChild (projectSettings, nullptr);
        globalProjectSettings = projectSettings;
    }

    ~PreferencesWindowKeyboardTest() override
    {
        window = nullptr;
        owner.removeFromDesktop();
        globalUndoManager = nullptr;
        globalProjectSettings = {};
        inputTriggerModes = {};
        defaultNoteDuration = defaultTriggerDuration = {};
        oscOutputTable.setMaOutput ({ -1, 0 });
        oscOutputTable.publish ({});
    }

    InjectedMidiDevices midi;
    juce::UndoManager undo;
    juce::ValueTree root { IDs::masterNode };
    juce::ValueTree projectSettings { IDs::projectSettings };
    juce::AudioDeviceManager deviceManager;
    juce::Component owner;
    std::unique_ptr<PreferencesWindow> window;
};

TEST_F (PreferencesWindowKeyboardTest, TabsCloseAndEscapeOnlyHideAndTheTabStays)
{
    window = std::make_unique<PreferencesWindow> (root, deviceManager, &undo);
    testing_support::pump (30);

    // Built hidden and without a native window (made at every open, it is seldom
    // shown); the missing nodes were made, no undo step.
    EXPECT_FALSE (window->isVisible());
    EXPECT_FALSE (window->isOnDesktop());
    EXPECT_EQ (window->getPeer(), nullptr);
    const auto settings = root.getChildWithName (IDs::settingsNode);
    EXPECT_TRUE (settings.getChildWithName (IDs::midiSettings).isValid());
    EXPECT_TRUE (settings.getChildWithName (IDs::oscSettings).isValid());
    EXPECT_TRUE (projectSettings.getChildWithName (IDs::InputTriggerPreferences).isValid());
    EXPECT_TRUE (projectSettings.getChildWithName (IDs::TrackTypeDefaults).isValid());
    EXPECT_FALSE (undo.canUndo());

    auto& tabs = *window->getPreferences()->tabs;
    EXPECT_EQ (tabs.getTabNames(), juce::StringArray ({ "Audio", "MIDI", "OSC", "Input Triggers", "Default values", "About" }));
    EXPECT_EQ (tabs.getCurrentTabIndex(), 0);
    EXPECT_EQ (window->getContentComponent()->getBounds().getWidth(), 600);
    EXPECT_EQ (window->getContentComponent()->getHeight(), 400);

    owner.setBounds (100, 100, 800, 600);
    owner.addToDesktop (0);
    owner.setVisible (true);
    window->showOn (owner);
    testing_support::pump (30);
    ASSERT_TRUE (window->isVisible());
    EXPECT_NE (window->getPeer(), nullptr);
    EXPECT_EQ (window->getBounds().getCentre().x, 500);
    EXPECT_EQ (tabs.getCurrentContentComponent(), window->getPreferences()->audioPage.get());
    EXPECT_EQ (window->getPreferences()->audioPage->getBounds(), juce::Rectangle<int> (100, 0, 500, 400));

    // A real click on the "OSC" tab button.
    auto* oscButton = tabs.getTabbedButtonBar().getTabButton (2);
    ui_test::clickThroughPeer (*window, window->getLocalPoint (oscButton, oscButton->getLocalBounds().getCentre()).toFloat());
    testing_support::pump (30);
    EXPECT_EQ (tabs.getCurrentTabIndex(), 2);

    // Escape hides, destroys nothing; showing again (the About command too) keeps the tab.
    window->getPeer()->handleKeyPress (juce::KeyPress (juce::KeyPress::escapeKey));
    testing_support::pump (30);
    EXPECT_FALSE (window->isVisible());
    window->showOn (owner);
    testing_support::pump (30);
    EXPECT_TRUE (window->isVisible());
    EXPECT_EQ (tabs.getCurrentTabIndex(), 2);

    // Shown while visible: it does not move.
    window->setTopLeftPosition (20, 30);
    window->showOn (owner);
    EXPECT_EQ (window->getPosition(), juce::Point<int> (20, 30));

    window->closeButtonPressed();
    EXPECT_FALSE (window->isVisible());
    EXPECT_EQ (tabs.getCurrentTabIndex(), 2);
    testing_support::pump (30); // the window's short keep-on-top step runs before the case ends
}

//==============================================================================
class MidiPageKeyboardTest : public ui_test::LookAndFeelTest
{
protected:
    ~MidiPageKeyboardTest() override
    {
        host = nullptr;
        page = nullptr;
    }

    void build()
    {
        page = std::make_unique<MidiPreferences> (midiSettings);
        page->setSize (500, 400);
        host = std::make_unique<ui_test::DesktopHost> (*page);
        testing_support::pump (30);
    }

    juce::Point<float> rowPoint (juce::ListBox& list, int row, float x)
    {
        const auto rowArea = list.getRowPosition (row, true);
        return page->getLocalPoint (&list, juce::Point<int> ((int) x, rowArea.getCentreY())).toFloat();
    }

    juce::ValueTree inputs() { return midiSettings.getChildWithName (IDs::midiInputs); }
    juce::ValueTree outputs() { return midiSettings.getChildWithName (IDs::midiOutputs); }

    InjectedMidiDevices midi;
    juce::ValueTree midiSettings { IDs::midiSettings };
    std::unique_ptr<MidiPreferences> page;
    std::unique_ptr<ui_test::DesktopHost> host;
};

TEST_F (MidiPageKeyboardTest, TwoPhaseRefreshKeepsAbsentEntriesAndReopensThemOnReturn)
{
    midi.inputs = { juce::MidiDeviceInfo ("Pad", "pad-2") };
    midi.outputs = { juce::MidiDeviceInfo ("Desk", "desk-1") };
    const auto entry = [] (const juce::Identifier& type, const char* name, const char* id)
    {
        return juce::ValueTree (type, { { IDs::name, name }, { IDs::midijuceIdentifier, id } });
    };
    midiSettings.getOrCreateChildWithName (IDs::midiInputs, nullptr).appendChild (entry (IDs::midiInput, "Pad", "pad-1"), nullptr);
    midiSettings.getOrCreateChildWithName (IDs::midiInputs, nullptr).appendChild (entry (IDs::midiInput, "Gone", "gone-1"), nullptr);
    midiSettings.getOrCreateChildWithName (IDs::midiOutputs, nullptr).appendChild (entry (IDs::midiOutput, "Desk", "desk-0"), nullptr);
    build();

    // Inputs are refreshed twice by the page itself, outputs once.
    EXPECT_EQ (inputs().getChild (0)[IDs::midijuceIdentifier].toString(), "pad-2");
    EXPECT_EQ (outputs().getChild (0)[IDs::midijuceIdentifier].toString(), "desk-0");
    page->outputList->refreshDevices();
    EXPECT_EQ (outputs().getChild (0)[IDs::midijuceIdentifier].toString(), "desk-1");

    // The absent input stays ticked, as an offline row.
    ASSERT_EQ (inputs().getNumChildren(), 2);
    EXPECT_EQ (page->inputList->getNumRows(), 2);
    bool offline = false;
    EXPECT_EQ (page->inputList->rowName (1, &offline), "Gone");
    EXPECT_TRUE (offline);

    // It comes back under a new identifier: written at the second refresh that sees it,
    // the entry taken out and put back in its place so that it is opened again.
    struct Events : juce::ValueTree::Listener
    {
        void valueTreeChildAdded (juce::ValueTree&, juce::ValueTree& c) override { added.add (c[IDs::name].toString()); }
        void valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree& c, int) override { removed.add (c[IDs::name].toString()); }
        juce::StringArray added, removed;
    } events;
    auto inputsNode = inputs(); // listeners belong to a handle
    inputsNode.addListener (&events);

    midi.inputs = { juce::MidiDeviceInfo ("Pad", "pad-2"), juce::MidiDeviceInfo ("Gone", "gone-7") };
    page->inputList->refreshDevices();
    EXPECT_EQ (inputs().getChild (1)[IDs::midijuceIdentifier].toString(), "gone-1");
    page->inputList->refreshDevices();
    EXPECT_EQ (inputs().getChild (1)[IDs::name].toString(), "Gone");
    EXPECT_EQ (inputs().getChild (1)[IDs::midijuceIdentifier].toString(), "gone-7");
    EXPECT_EQ (events.removed, juce::StringArray ({ "Gone" }));
    EXPECT_EQ (events.added, juce::StringArray ({ "Gone" }));

    // Unplugged for good: two refreshes later the entry is still there.
    midi.inputs = { juce::MidiDeviceInfo ("Pad", "pad-2") };
    page->inputList->refreshDevices();
    page->inputList->refreshDevices();
    EXPECT_EQ (inputs().getNumChildren(), 2);
    inputsNode.removeListener (&events);

    // A click on its marker unticks the offline row: only then does the entry go.
    page->inputList->updateContent();
    host->click (rowPoint (*page->inputList, 1, 5.0f));
    testing_support::pump (30);
    EXPECT_EQ (inputs().getNumChildren(), 1);
    EXPECT_EQ (page->inputList->getNumRows(), 1);
}

TEST_F (MidiPageKeyboardTest, MarkerClickDoubleClickAndReturnToggleDevicesOfOneName)
{
    midi.outputs = { juce::MidiDeviceInfo ("Twin", "twin-a"), juce::MidiDeviceInfo ("Twin", "twin-b"), juce::MidiDeviceInfo ("Solo", "solo") };
    build();
    page->outputList->refreshDevices();
    auto& list = *page->outputList;

    // A click on the name only selects.
    host->click (rowPoint (list, 1, 100.0f));
    host->letTimePass (600);
    testing_support::pump (30);
    EXPECT_EQ (outputs().getNumChildren(), 0);
    EXPECT_TRUE (list.isRowSelected (1));

    // Return toggles the selected row: an entry of that name with the first device's identifier.
    host->key (juce::KeyPress (juce::KeyPress::returnKey));
    ASSERT_EQ (outputs().getNumChildren(), 1);
    EXPECT_EQ (outputs().getChild (0)[IDs::name].toString(), "Twin");
    EXPECT_EQ (outputs().getChild (0)[IDs::midijuceIdentifier].toString(), "twin-b");
    page->outputList->refreshDevices(); // nothing changed in the system: nothing happens
    EXPECT_EQ (outputs().getChild (0)[IDs::midijuceIdentifier].toString(), "twin-b");

    // A click on the marker of the other "Twin" unticks the shared entry.
    host->click (rowPoint (list, 0, 5.0f));
    host->letTimePass (600);
    testing_support::pump (30);
    EXPECT_EQ (outputs().getNumChildren(), 0);

    // A double click anywhere on a row toggles it.
    const auto solo = rowPoint (list, 2, 150.0f);
    host->click (solo);
    host->click (solo);
    host->letTimePass (600);
    testing_support::pump (30);
    ASSERT_EQ (outputs().getNumChildren(), 1);
    EXPECT_EQ (outputs().getChild (0)[IDs::name].toString(), "Solo");
}

TEST_F (MidiPageKeyboardTest, EmptyListsShowTheirMessages)
{
    build();
    EXPECT_EQ (page->inputList->noItemsMessage, "(No MIDI inputs available)");
    EXPECT_EQ (page->outputList->noItemsMessage, "No outputs available");
    EXPECT_EQ (page->inputList->getNumRows(), 0);
}
