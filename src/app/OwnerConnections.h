#pragma once

#include "app/TransportCommandsOf.h"
#include "sync/TransportComponent.h"
#include "timeline/MainTimelineOwner.h"
#include "triggers/MainTimelineRemoteTarget.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <functional>
#include <memory>

class MainTimeline;
class OverlayComponent;
class SynchronizerClass;
class TempoEditorHost;
class TimelineTrackInfo;

//==============================================================================
/**
    What the views below the shell ask of the open project's window, one small object
    per interface. The main component owns them, builds them before the views it hands
    them to and lets them go after those views; each reads the project's parts through
    the slots it was given (null while a part does not exist). Message thread.
*/

//==============================================================================
/** The transport bar's owner: the external sync state and panel, and the return to
    the start position on the main timeline. */
class TransportBarConnection final : public TransportCommandsOf<TransportBarOwner>
{
public:
    TransportBarConnection (AudioEngine& engine, TransportControl& transport,
                            const std::unique_ptr<MainTimeline>& mainTimeline,
                            std::function<juce::Component*()> externalSyncPanel);

    int getExternalSyncState() const noexcept override { return transport.getExternalSyncState(); }
    juce::Component* getExternalSyncPanel() const override { return externalSyncPanel(); }
    /** Nothing while there is no main timeline. */
    void returnToStartPosition() override;

private:
    const std::unique_ptr<MainTimeline>& mainTimeline;
    const std::function<juce::Component*()> externalSyncPanel;
};

//==============================================================================
/** The remote control target's owner: whether the transport chases external
    timecode, and the session server's blind toggle. */
class RemoteTargetConnection final : public TransportCommandsOf<RemoteTargetOwner>
{
public:
    RemoteTargetConnection (AudioEngine& engine, TransportControl& transport,
                            const std::unique_ptr<SynchronizerClass>& synchronizer) noexcept;

    bool isChasingExternalSync() const noexcept override { return transport.externalChase.load(); }
    /** Nothing while there is no session server. */
    void setSessionClientsBlind (bool blind) override;

private:
    const std::unique_ptr<SynchronizerClass>& synchronizer;
};

//==============================================================================
/** The main timeline's owner: the inspector's rebuild and whether its quick editor
    stands in for it, the tempo editor, and whether the dialog overlay covers a view. */
class MainTimelineConnection final : public TransportCommandsOf<MainTimelineOwner>
{
public:
    /** `inspectorColumn` is the left sidebar's column that holds `trackInfo`. */
    MainTimelineConnection (AudioEngine& engine, TransportControl& transport,
                            const std::unique_ptr<MainTimeline>& mainTimeline,
                            const std::unique_ptr<TimelineTrackInfo>& trackInfo,
                            const std::unique_ptr<juce::Component>& inspectorColumn,
                            const std::unique_ptr<OverlayComponent>& overlay,
                            TempoEditorHost& tempoEditorHost,
                            juce::AudioDeviceManager& deviceManager) noexcept;

    /** Nothing happens while there is no main timeline or inspector. */
    void refreshTrackInfo() override;
    void openTempoEditor (AudioFile* clip) override;
    /** The inspector's column exists but is hidden or narrower than 100 px. */
    bool quickEditorStandsInForInspector() const override;
    /** The dialog overlay shows and its content meets `screenArea`. */
    bool dialogOverlayCovers (juce::Rectangle<int> screenArea) const override;
    double currentDeviceRate() const override;

private:
    const std::unique_ptr<MainTimeline>& mainTimeline;
    const std::unique_ptr<TimelineTrackInfo>& trackInfo;
    const std::unique_ptr<juce::Component>& inspectorColumn;
    const std::unique_ptr<OverlayComponent>& overlay;
    TempoEditorHost& tempoEditorHost;
    juce::AudioDeviceManager& deviceManager;
};
