/*
 * Defines the process-wide variables with the values they hold until other code sets them: no undo
 * manager, transport stopped, grid snapping.
 */
#include "app/ProcessWideState.h"

juce::UndoManager* globalUndoManager = nullptr;

juce::String globalProjectFile;
juce::String globalProjectFolder;
juce::String globalProjectName;

int magnetMode = 0;
int transportState = 1;

DefaultContentDuration defaultNoteDuration;
DefaultContentDuration defaultTriggerDuration;

InputTriggerSettings inputTriggerSettings;

std::atomic<bool> thumbnailCacheDirty { false };
