/*
 * Defines the storage behind the process-wide handles and mirrored preferences, with the values
 * they hold before a project is opened. Pointers start null, so an early reader finds "no project"
 * instead of a stray address.
 */
#include "process/ProcessWideState.h"

#include "model/Identifiers.h"

#include <juce_audio_utils/juce_audio_utils.h>

juce::UndoManager* globalUndoManager = nullptr;

juce::String globalProjectFile;
juce::String globalProjectFolder;
juce::String globalProjectName;

// Starts at 1 (stopped), so that a thread reading it before the shell wrote it does not take the
// transport for playing.
std::atomic<int> transportState { 1 };

DurationDefault defaultNoteDuration;
DurationDefault defaultTriggerDuration;

InputTriggerModes inputTriggerModes;

std::atomic<bool> thumbnailCacheDirty { false };

//==============================================================================
MainComponent* globalMainComponent = nullptr;
juce::AudioDeviceManager* globalDeviceManager = nullptr;
VideoSwitcherSettings* globalVideoSwitcherSettings = nullptr;
SynchronizerClass* globalSessionServer = nullptr;
SessionConfiguration* globalPresetsViewport = nullptr;
ClipReadAhead* globalAudioFileBufferThread = nullptr;
juce::ValueTree globalProjectSettings;
juce::ValueTree globalColorPresets;
// Created with its type, unlike the two trees above, which start invalid: children can be appended
// before a node is assigned.
juce::ValueTree globalActiveAudioOptions { IDs::activeAudioOptions };
std::atomic<TransportSource*> activeTransportSource { nullptr };
std::atomic<int> globalFpsType { 0 };
int globalWaveformZoom = 0;
std::atomic<double> deviceSampleRate { 44100.0 };
std::atomic<float> playRate { 1.0f };
bool infiniteRoll = false;
