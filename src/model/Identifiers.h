#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <vector>

//==============================================================================
/*
    Every node type and property name of the project tree, spelled once.

    These texts are the project file format: they are written to disk exactly as
    they appear here (case-sensitive, odd spellings included) and old projects are
    read back through them, so an existing text must never change.

    Each line of the list declares one constant:
        X (name)            ->  IDs::name with the text "name"
        XN (name, "text")   ->  IDs::name with a text that is not a valid C++ name

    To add a name, add one X line before the end marker of the list, in the
    section where it belongs.
*/
#define QUELVO_PROJECT_IDENTIFIERS(X, XN) \
    /* ---- Project root ------------------------------------------------------ */ \
    X (masterNode) \
    X (quelvoVersion) \
    X (quelvoMinVersion) \
    X (projectName) \
    X (projectLocation) \
    X (originalGuid) \
    X (windowWidth) \
    X (windowHeight) \
    X (rightSidebarWidth) \
    X (mainWidth) \
    X (viewMode) \
    X (rightSidebarVisible) \
    X (leftSidebarVisible) \
    X (rightSidebarType) \
    \
    /* ---- Properties shared by many node types ------------------------------ */ \
    X (guid) \
    X (name) \
    X (color) \
    X (setIndex) \
    X (enabled) \
    X (active) \
    X (ip) \
    X (port) \
    X (volume) \
    X (fpsType) \
    X (midiName) \
    \
    /* ---- Project settings -------------------------------------------------- */ \
    X (projectSettings) \
    X (triggerTracking) \
    X (gridMagnetMode) \
    X (waveformZoomFactor) \
    X (mainClickEnabled) \
    X (ndiCanvas) \
    X (ndiFps) \
    \
    /* transport displays shown */ \
    X (transportView) \
    X (timecodeView) \
    X (timeView) \
    X (BarsBeatView) \
    X (SignatureBpmtView) \
    X (externalSyncView) \
    \
    /* default length of new note and trigger items */ \
    X (TrackTypeDefaults) \
    X (TrackTypeDefaults_note) \
    X (TrackTypeDefaults_trigger) \
    X (defaultDurationType) \
    X (defaultDurationValue) \
    \
    X (colorPresets) \
    X (colorPreset) \
    \
    /* last folder used per file dialog */ \
    X (lastUsedPaths) \
    X (importPath) \
    X (ma3Path) \
    X (ma2Path) \
    X (reaperPath) \
    X (csvPath) \
    \
    /* live recording from input triggers */ \
    X (InputTriggerPreferences) \
    X (InputTriggerPreferencesMidiOnline) \
    X (InputTriggerPreferencesMidiOffline) \
    X (InputTriggerPreferencesKeyboardOnline) \
    X (InputTriggerPreferencesKeyboardOffline) \
    X (InputTriggerPreferencesOscOnline) \
    X (InputTriggerPreferencesOscdOffline) \
    X (onlineInputTriggerEnabled) \
    X (offlineInputTriggerEnabled) \
    X (InputTriggerPreferesPhonicMode) \
    X (InputTriggerPreferesPressMode) \
    \
    /* ---- Video switcher configuration -------------------------------------- */ \
    X (videoSwitcherSettings) \
    X (videoSwitcherConfiguration) \
    X (videoSwitcherType) \
    X (VideoSwitcherEnabled) \
    X (framerate) \
    X (videoSwitcherCameraSources) \
    X (videoSwitcherSource) \
    X (videoSwitcherSourceIndex) \
    X (videoSwitcherDestinationIndex) \
    X (DefaultShot) \
    X (cameraBlocked) \
    \
    /* ---- Device and network settings --------------------------------------- */ \
    X (settingsNode) \
    X (viewAllSets) \
    \
    X (midiSettings) \
    X (midiInputs) \
    X (midiInput) \
    X (midiOutputs) \
    X (midiOutput) \
    XN (midijuceIdentifier, "midijuce::Identifier") \
    \
    X (oscSettings) \
    X (oscEnabled) \
    X (oscIp) \
    X (oscPort) \
    X (oscPrefix) \
    X (oscAllowedSenders) \
    X (oscOutputs) \
    X (oscOutput) \
    X (oscOutputId) \
    X (oscOutputIndex) \
    X (oscOutputBlocked) \
    X (oscUsedForMa) \
    X (nextId) \
    \
    X (tcNetSettings) \
    X (tcNetEnabled) \
    X (tcNetIp) \
    X (selectedDeck) \
    \
    X (synchronizerSettings) \
    X (synchronizerEnabled) \
    X (synchronizerIp) \
    X (requirePin) \
    X (code1) \
    X (code2) \
    X (code3) \
    X (code4) \
    X (image) \
    X (presets) \
    X (preset) \
    X (presetAudioTracks) \
    X (presetView1Enabled) \
    X (presetView2Enabled) \
    X (presetView3Enabled) \
    X (presetView1Tracks) \
    X (presetView2Tracks) \
    X (presetView3Tracks) \
    X (sessionConnection) \
    X (connectionRemembered) \
    \
    /* which messages the trigger log records */ \
    X (logSettings) \
    X (logMidi) \
    X (logOsc) \
    X (logInput) \
    X (logOutput) \
    \
    /* ---- External timecode sync -------------------------------------------- */ \
    X (externalSync) \
    X (externalSyncEnabled) \
    X (ltcEnabled) \
    X (mtcEnabled) \
    X (mmcEnabled) \
    X (artnetEnabled) \
    X (variableSpeedEnabled) \
    X (infinityRollEnabled) \
    X (ltcFpsIndex) \
    X (ipAddress) \
    X (audioInput) \
    X (preRoll) \
    X (afterRoll) \
    X (driftTolerance) \
    X (offset) \
    \
    /* ---- Timeline ---------------------------------------------------------- */ \
    X (timelineNode) \
    X (regularTracksViewY) \
    X (positionS) \
    X (gridMode) \
    X (bpmTracksVisible) \
    X (signatureTrackVisible) \
    X (regionTrackVisible) \
    X (pinnedTracksVisible) \
    X (specialTracksVisible) \
    X (specialTracksNode) \
    X (regularTracksNode) \
    X (regionViewSettings) \
    \
    /* ruler zoom and scroll; visibleTimings is only a reload request, never stored */ \
    X (gridComponentNode) \
    X (timelineScale) \
    X (visibleStartSecond) \
    X (visibleStartTick) \
    X (visibleTimings) \
    \
    /* settings of the last quantize command */ \
    X (LatestQuantization) \
    X (quantizationType) \
    X (quantizationThNote) \
    \
    /* item table columns and value filters */ \
    X (tableFilter) \
    X (tableColumn) \
    X (columnName) \
    X (filterName) \
    \
    /* ---- Sets -------------------------------------------------------------- */ \
    X (masterSets) \
    X (selectedSetIndex) \
    X (masterSet) \
    X (timecodeStart) \
    X (startTicks) \
    X (durationTick) \
    X (timecodeStartOffsetInSet) \
    \
    /* ---- Track nodes ------------------------------------------------------- */ \
    X (tempoTrackNode) \
    X (signatureTrackNode) \
    X (regionTrackNode) \
    X (audioTrackNode) \
    X (noteTrackNode) \
    X (triggerTrackNode) \
    X (timecodeTrackNode) \
    X (cameraTrackNode) \
    X (videoTrackNode) \
    X (clickTrackNode) \
    X (groupTrackNode) \
    \
    /* properties of every track kind */ \
    X (height) \
    X (pinToTop) \
    X (muteTrack) \
    X (soloTrack) \
    X (soloInTimeline) \
    X (triggersBlocked) \
    X (trackSetRestricted) \
    X (trackVisibleInSet) \
    X (trackInClient) \
    X (specialTrack) \
    X (trackY) \
    X (trackMidY) \
    X (trackEndY) \
    X (trackNumber) \
    /* one-shot markers on a node being moved to another parent */ \
    X (suppressCreation) \
    X (suppressDeletion) \
    \
    /* properties of particular track kinds */ \
    X (audioOutput) \
    X (pan) \
    X (beatTickSample) \
    X (barTickSample) \
    X (midiEnabled) \
    X (timecodeFromSetEnabled) \
    X (contentDurationType) \
    X (triggerOffsetMs) \
    X (trackIsMa3) \
    X (VideoSwitcherConfigurationId) \
    X (VideoSwitcherMe) \
    X (VideoSwitcherInputMe) \
    X (groupUnfold) \
    X (minBpm) \
    X (maxBpm) \
    \
    /* ---- Per-set content --------------------------------------------------- */ \
    X (contentSets) \
    X (contentSet) \
    \
    /* ---- Items ------------------------------------------------------------- */ \
    X (audioFileNode) \
    X (noteNode) \
    X (timecodeContentNode) \
    X (regionContentNode) \
    X (bpmPoint) \
    X (signaturePoint) \
    X (triggerNodeType) \
    X (clickContentNode) \
    X (videoFileNodeType) \
    X (cameraNode) \
    \
    /* properties of timed items */ \
    X (startSeconds) \
    X (durationSeconds) \
    X (contentComment) \
    X (contentType) \
    \
    /* properties of particular item types */ \
    X (fadeIn) \
    X (fadeOut) \
    X (fadeInS) \
    X (fadeOutS) \
    X (noteStatus) \
    X (ShotNameExplicitlyChanged) \
    X (contentStart) \
    X (contentEnd) \
    X (filePath) \
    X (offsetSeconds) \
    X (knownInvalid) \
    X (duration) \
    X (requireThumbnail) \
    X (thumbnailHash) \
    X (videoRotation) \
    X (bpm) \
    X (startTime) \
    X (startNewPart) \
    X (bars) \
    X (numerator) \
    X (denominator) \
    \
    /* channel routing of a media file */ \
    X (channelConfiguration) \
    X (fileChannel) \
    X (routeChannel) \
    \
    /* ---- Tempo metadata of an audio clip ----------------------------------- */ \
    X (metadata) \
    X (validStart) \
    X (validEnd) \
    X (showMetaDataTempo) \
    X (autoCalulateTempo) \
    X (tempoTolerance) \
    X (metadataTempo) \
    X (metadataSignature) \
    X (metadataTempoMarkers) \
    X (beats) \
    X (beginSeconds) \
    X (bpmStart) \
    X (starBarMarker) \
    X (nextBeatMarker) \
    X (nextBarMarker) \
    X (extraBars) \
    \
    /* ---- Trigger actions --------------------------------------------------- */ \
    X (triggersNode) \
    X (singleTrigger) \
    X (triggerType) \
    X (triggerMoment) \
    X (triggerConditions) \
    X (midiChannel) \
    X (midiTriggerType) \
    X (midiTriggerProperty1) \
    X (midiTriggerProperty2) \
    X (midiTriggerEndValue) \
    X (oscMessage) \
    X (oscIpAddress) \
    X (specialTriggerType) \
    \
    /* ---- Input triggers (live recording) ----------------------------------- */ \
    X (inputTriggers) \
    X (keyInputTrigger) \
    X (keyTriggerNumber) \
    X (inputTriggerPressRelease) \
    X (midiInputTrigger) \
    X (midiInputTriggerDevice) \
    X (midiInputTriggerChannel) \
    X (midiInputTriggerNote) \
    \
    /* ---- Lighting-console export of a track -------------------------------- */ \
    X (ma3Node) \
    X (datapool) \
    X (sequence) \
    X (actionType) \
    X (trackNameAsSequence) \
    \
    /* ---- Exporters --------------------------------------------------------- */ \
    X (exporterDefaults) \
    X (exporterType) \
    X (printerExporter) \
    X (grandMa3Exporter) \
    X (grandMa2Exporter) \
    X (reaperExporter) \
    X (csvExporter) \
    X (referenceType) \
    X (idReference) \
    X (createCues) \
    X (filterRegions) \
    X (mergeSets) \
    X (msLatencyCompensation) \
    X (storeDefaults) \
    X (timecodeReferenceGuid) \
    X (activeColumns) \
    /* set only on the exporters' working copies of items, never stored */ \
    X (exportOffsetSeconds) \
    \
    /* ---- Run-time nodes, never part of a project --------------------------- */ \
    X (editorNode) \
    X (sectionOpen) \
    X (multiSelection) \
    X (activeAudioOptions) \
    X (activeAudioOutputs) \
    X (activeAudioOutput) \
    X (activeAudioInputs) \
    X (activeAudioInput) \
    X (updateAudioConfig) \
    X (project) \
    /* start window preferences, kept apart from any project */ \
    X (checkVersion) \
    X (updateCheckUrl) \
    X (productPageUrl) \
    \
    /* ---- Change notifications: sent as property changes, never stored ------ */ \
    X (tempoChange) \
    X (refresh) \
    X (parent_trackName) \
    X (parent_color) \
    X (groupContentChangeMessage) \
    X (importModeUpdate) \
    X (update) \
    \
    /* ---- Restore metadata of the auto-save folder -------------------------- */ \
    X (restore_metadata) \
    X (fileName) \
    X (projectModifyDate) \
    X (track) \
    X (clearSet) \
    X (trackVisible) \
    /* end of list */

namespace IDs
{
#define QUELVO_DECLARE_ID(name)             inline const juce::Identifier name { #name };
#define QUELVO_DECLARE_ID_TEXT(name, text)  inline const juce::Identifier name { text };
QUELVO_PROJECT_IDENTIFIERS (QUELVO_DECLARE_ID, QUELVO_DECLARE_ID_TEXT)
#undef QUELVO_DECLARE_ID
#undef QUELVO_DECLARE_ID_TEXT

/** One constant of this namespace with its C++ name. */
struct NamedIdentifier
{
    const char* constantName;
    const juce::Identifier* identifier;
};

/** Every constant of the list above, in declaration order. */
const std::vector<NamedIdentifier>& all();
} // namespace IDs

//==============================================================================
/** Strings and tables shared by every subsystem. */
namespace ProjectConstants
{
/** File-chooser patterns of importable media. */
inline const juce::String imageFilePatterns { "*.jpg,*.jpeg,*.png" };
inline const juce::String videoFilePatterns { "*.mov,*.mp4" };
inline const juce::String audioFilePatterns { "*.wav,*.mp3,*.aiff,*.aif,*.flac,*.m4a,*.ogg,*.mp4" };

/** Child types of `exporterDefaults`; `exporterType` is an index into this list. */
inline const std::array<juce::Identifier, 5> exporterIdentifiers { IDs::printerExporter,
                                                                   IDs::grandMa3Exporter,
                                                                   IDs::grandMa2Exporter,
                                                                   IDs::reaperExporter,
                                                                   IDs::csvExporter };

/** Frame rates offered to the operator, in frames per second. */
inline constexpr std::array<double, 3> offeredFrameRates { 24.0, 25.0, 30.0 };

/** Column titles of an exported cue list, in column order. */
inline const juce::StringArray cueListColumnTitles { "Index",
                                                     "Type",
                                                     "Track name",
                                                     "Content name",
                                                     "Start",
                                                     "End",
                                                     "Duration",
                                                     "Fade in",
                                                     "Fade out",
                                                     "Track color (hex)",
                                                     "Track color (rgb)",
                                                     "Content color (hex)",
                                                     "Content color (rgb)",
                                                     "Status" };

/** Note states; a `noteStatus` of n names entry n - 1 (the stored value counts from 1). */
inline const juce::StringArray noteStates { "To do", "In progress", "Done", "N/A" };

/** The application's accent colour, ARGB. */
inline constexpr juce::uint32 accentColourArgb = 0xff2d5bc1;
} // namespace ProjectConstants
