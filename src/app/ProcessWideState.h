#pragma once

#include <juce_data_structures/juce_data_structures.h>

//==============================================================================
/*
    Handles the application shell keeps for the open project and the copies of
    preferences that other subsystems read. All of them belong to the message
    thread.
*/

/** The one undo manager of the open project (owned by the main component); null while none is open. */
extern juce::UndoManager* globalUndoManager;

/** Full paths of the open project's file and folder, and its name. */
extern juce::String globalProjectFile;
extern juce::String globalProjectFolder;
extern juce::String globalProjectName;

/** Snap mode copied from the project setting `gridMagnetMode`: 0 grid, 1 magnet, 2 free. */
extern int magnetMode;

/** Transport state of the main component: 0 playing, 1 stopped, other values neither. */
extern int transportState;

//==============================================================================
/** Default length of a new note or trigger item, from the default values preferences. */
struct DefaultContentDuration
{
    int durationType = 0;   // stored `defaultDurationType` - 1: 0 quarter notes, 1 seconds
    float value = 1.0f;     // `defaultDurationValue`
};

extern DefaultContentDuration defaultNoteDuration;     // from `TrackTypeDefaults_note`
extern DefaultContentDuration defaultTriggerDuration;  // from `TrackTypeDefaults_trigger`

//==============================================================================
/** Input-trigger modes of one source (MIDI, keyboard or OSC) in one transport state. */
struct InputTriggerModes
{
    int phonicMode = 0; // 0 "Off", 1 "Poly", 2 "Mono"
    int pressMode = 0;  // 0 "Fixed", 1 "Toggle", 2 "Hold"
};

/** The copies the input-trigger preferences keep of their tree. */
struct InputTriggerSettings
{
    bool onlineInputTriggerEnabled = false;   // while playing
    bool offlineInputTriggerEnabled = false;  // while stopped
    InputTriggerModes midiOnline, midiOffline, keyboardOnline, keyboardOffline, oscOnline, oscOffline;
};

extern InputTriggerSettings inputTriggerSettings;

//==============================================================================
#include <atomic>

/** Raised when the project's waveform thumbnail cache stored a newly finished
    thumbnail (on the cache's thread); a save writes the cache and lowers it. */
extern std::atomic<bool> thumbnailCacheDirty;
