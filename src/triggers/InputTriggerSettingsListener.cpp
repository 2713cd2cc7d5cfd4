/*
 * Copies the input-trigger preferences out of the project tree into one process-wide struct.
 * Construction reads them once, then each tree callback runs the same full read again, whichever
 * property or child changed.
 */
#include "triggers/InputTriggerSettingsListener.h"

#include "app/ProcessWideState.h"
#include "model/Identifiers.h"
#include "model/StoredNumbers.h"

namespace
{
InputTriggerModes readModes (const juce::ValueTree& preferences, const juce::Identifier& child)
{
    // A missing child gives an invalid tree, whose getProperty() returns the default 0.
    const auto node = preferences.getChildWithName (child);
    InputTriggerModes modes;
    modes.phonicMode = readStoredInt (node.getProperty (IDs::InputTriggerPreferesPhonicMode, 0), 0, 0, 2);
    modes.pressMode = readStoredInt (node.getProperty (IDs::InputTriggerPreferesPressMode, 0), 0, 0, 2);
    return modes;
}
} // namespace

InputTriggerSettingsListener::InputTriggerSettingsListener (juce::ValueTree node)
    : projectSettings (std::move (node))
{
    update();
    // JUCE ties listeners to this ValueTree object, not to the node it shares, so the registration
    // lasts as long as the member and must be removed through it.
    projectSettings.addListener (this);
}

InputTriggerSettingsListener::~InputTriggerSettingsListener()
{
    projectSettings.removeListener (this);
}

void InputTriggerSettingsListener::update()
{
    // Looked up afresh each time, so a preferences node that was added or replaced later is found.
    const auto preferences = projectSettings.getChildWithName (IDs::InputTriggerPreferences);
    InputTriggerSettings settings;
    settings.onlineInputTriggerEnabled = (bool) preferences.getProperty (IDs::onlineInputTriggerEnabled, false);
    settings.offlineInputTriggerEnabled = (bool) preferences.getProperty (IDs::offlineInputTriggerEnabled, false);
    settings.midiOnline = readModes (preferences, IDs::InputTriggerPreferencesMidiOnline);
    settings.midiOffline = readModes (preferences, IDs::InputTriggerPreferencesMidiOffline);
    settings.keyboardOnline = readModes (preferences, IDs::InputTriggerPreferencesKeyboardOnline);
    settings.keyboardOffline = readModes (preferences, IDs::InputTriggerPreferencesKeyboardOffline);
    settings.oscOnline = readModes (preferences, IDs::InputTriggerPreferencesOscOnline);
    settings.oscOffline = readModes (preferences, IDs::InputTriggerPreferencesOscdOffline);
    inputTriggerSettings = settings;
}
