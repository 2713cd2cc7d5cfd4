#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <atomic>
#include <memory>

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

/** Transport state: 0 playing, 1 stopped, other values neither. Written only on the
    message thread, by the shell's transport control (`TransportControl::setTransportState`).
    Read by real-time threads, which is why it is process-wide: the audio callback every
    block (handed in through `AudioEngine::Connections`), the LTC thread ("smpte") while
    it walks timecode, the MIDI input callbacks as a note arrives (MidiRemoteInput), the
    timecode receive thread (handed in), and the session server's threads through its
    feed. Message-thread readers get it handed in: the timelines (`Timeline::transport`),
    and through them their lanes' strips, camera lanes, timecode displays, the regions
    view and the remote control target; the played-set note, the trigger log view and
    the transport bar. */
extern std::atomic<int> transportState;

//==============================================================================
/** Default length of a new note or trigger item, from the default values preferences. */
struct DurationDefault
{
    int durationType = 0;   // stored `defaultDurationType` - 1: 0 quarter notes, 1 seconds
    float value = 1.0f;     // `defaultDurationValue`
};

extern DurationDefault defaultNoteDuration;     // from `TrackTypeDefaults_note`
extern DurationDefault defaultTriggerDuration;  // from `TrackTypeDefaults_trigger`

//==============================================================================
/** How one source (MIDI, keyboard or OSC) records in one transport state. */
struct InputTriggerSourceModes
{
    int phonicMode = 0; // 0 "Off", 1 "Poly", 2 "Mono"; other stored numbers kept as they are
    int pressMode = 0;  // 0 "Fixed", 1 "Toggle", 2 "Hold"
};

/** The input-trigger switches and modes of the open project. Written only by the
    Input Triggers preferences page (from its tree listener); every input path
    reads this, never the tree. Message thread only. */
struct InputTriggerModes
{
    bool onlineEnabled = false;   // `onlineInputTriggerEnabled`: while playing
    bool offlineEnabled = false;  // `offlineInputTriggerEnabled`: while stopped
    InputTriggerSourceModes keyboardOnline, keyboardOffline, midiOnline, midiOffline, oscOnline, oscOffline;
};

extern InputTriggerModes inputTriggerModes;

//==============================================================================
/** Raised when the project's waveform thumbnail cache stored a newly finished
    thumbnail (on the cache's thread); a save writes the cache and lowers it. */
extern std::atomic<bool> thumbnailCacheDirty;

//==============================================================================
/*
    The open project's objects as the rest of the program reaches them, and the
    indices and clock record the real-time threads follow.

    Pointers are set while a main component builds its project and cleared by its
    destructor when they still point at its objects; a reader checks them for null
    before use. Plain variables belong to the message thread; the atomic ones are
    read by the audio, event and timecode threads.
*/
class MainComponent;
class VideoSwitcherSettings;
class SessionConfiguration;
class SynchronizerClass;
struct TransportSource;

namespace juce { class AudioDeviceManager; }
class ClipReadAhead;

/** The main component of the open project; null while none is open. */
extern MainComponent* globalMainComponent;

/** The open project's audio device manager; null while no project is open. Only the
    shell reads it: the subsystems get the device's rate through their main timeline's
    owner (`MainTimelineOwner::currentDeviceRate`) and the MIDI inputs through
    `MidiInputPorts::useDeviceManager`. */
extern juce::AudioDeviceManager* globalDeviceManager;

extern VideoSwitcherSettings* globalVideoSwitcherSettings;

/** The open project's session server (set by its constructor and cleared by its
    destructor); null while none exists. Message thread, and the server's own threads
    while it lives. */
extern SynchronizerClass* globalSessionServer;
extern SessionConfiguration* globalPresetsViewport;

/** The read-ahead thread "audio" the clip players fill their buffers on (owned by the
    main component); null while no project is open. */
extern ClipReadAhead* globalAudioFileBufferThread;

/** The open project's `projectSettings` node and its `colorPresets` child. */
extern juce::ValueTree globalProjectSettings;
extern juce::ValueTree globalColorPresets;

/** `activeAudioOptions`: each opened project appends one `activeAudioOutputs` and one
    `activeAudioInputs` child; readers use the first child of each type. */
extern juce::ValueTree globalActiveAudioOptions;

/** The clock record the audio callback follows: the main component's own one or an
    external source. Swapped atomically by any thread. */
extern std::atomic<TransportSource*> activeTransportSource;

/** The project's frame-rate index (`FpsType`, 0..3); stored atomically, read by the real-time threads. */
extern std::atomic<int> globalFpsType;

/** `waveformZoomFactor` of the project. */
extern int globalWaveformZoom;

/** Sample rate of the running audio device, in Hz; written when the device starts. */
extern std::atomic<double> deviceSampleRate;

/** The play rate of the last audio block (1.0 = real time), read by the event thread
    and the timecode outputs. */
extern std::atomic<float> playRate;

/** Mirrors the external sync setting `infinityRollEnabled`: playback goes on when the source is lost. */
extern bool infiniteRoll;
