#pragma once

#include "ui/ZorDocumentWindow.h"
#include "preferences/AboutPreferences.h"
#include "preferences/AudioSetup.h"
#include "preferences/DefaultValuesPreferences.h"
#include "preferences/InputTriggerPreferences.h"
#include "preferences/MidiPreferences.h"
#include "preferences/OscPreferences.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

//==============================================================================
/**
    The content of the preferences window: six pages on tabs down the left edge
    ("Audio", "MIDI", "OSC", "Input Triggers", "Default values", "About"). The
    pages edit live state (the audio device manager, the project tree); there is
    no apply step. Message thread only.
*/
class Preferences : public juce::Component
{
public:
    /** `projectRoot` is the open project's tree; the Input Triggers and Default
        values pages read the process-wide `projectSettings` handle, set up before. */
    Preferences (juce::ValueTree projectRoot, juce::AudioDeviceManager& deviceManager, juce::UndoManager* undoManager);
    ~Preferences() override;

    void paint (juce::Graphics&) override {}
    void resized() override;

    juce::ValueTree settingsNode;
    std::unique_ptr<AudioSetup> audioPage;
    std::unique_ptr<MidiPreferences> midiPage;
    std::unique_ptr<OscPreferences> oscPage;
    std::unique_ptr<AboutPreferences> aboutPage;
    std::unique_ptr<juce::TabbedComponent> tabs;

private:
    // Built first: they fill the process-wide records the rest of the project reads.
    struct MemberPages
    {
        InputTriggerPreferences inputTriggers;
        DefaultValuesPreferences defaultValues;
    };
    std::unique_ptr<MemberPages> memberPages;

public:
    InputTriggerPreferences& inputTriggersPage;
    DefaultValuesPreferences& defaultValuesPage;

    JUCE_DECLARE_NON_COPYABLE (Preferences)
};

//==============================================================================
/** The preferences window: hidden until shown, hidden again by its close button or
    Escape; never deleted before its owner. */
class PreferencesWindow : public ZorDocumentWindow
{
public:
    PreferencesWindow (juce::ValueTree projectRoot, juce::AudioDeviceManager& deviceManager, juce::UndoManager* undoManager);
    ~PreferencesWindow() override;

    void moved() override { repaint(); }
    void closeButtonPressed() override { setVisible (false); }

    /** Shows the window on `centreOn` (centred when it was hidden), in front; the tab stays. */
    void showOn (juce::Component& centreOn);

    /** Turns to the "About" page (the window is not shown by it). */
    void showAboutPage();

    Preferences* getPreferences() const noexcept { return preferences.get(); }

private:
    std::unique_ptr<Preferences> preferences;

    JUCE_DECLARE_NON_COPYABLE (PreferencesWindow)
};
