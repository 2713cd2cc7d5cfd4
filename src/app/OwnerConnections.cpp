/*
 * Passes requests from several parts of the program on to objects that are owned elsewhere. The
 * connections hold references to the owner's unique_ptr slots, not to the objects in them, so an
 * object may be created, replaced or deleted after its connection was built. Calls that go through
 * a slot therefore test it first, and do nothing or return false when it is empty. The engine and
 * the transport go to the shared base, TransportCommandsOf.
 */
#include "app/OwnerConnections.h"

#include "app/TempoEditorHost.h"
#include "session/SynchronizerClass.h"
#include "timeline/MainTimeline.h"
#include "timeline/TimelineTrackInfo.h"
#include "ui/OverlayComponent.h"

//==============================================================================
TransportBarConnection::TransportBarConnection (AudioEngine& engineToUse, TransportControl& transportToUse,
                                                const std::unique_ptr<MainTimeline>& mainTimelineSlot,
                                                std::function<juce::Component*()> panel)
    : TransportCommandsOf (engineToUse, transportToUse), mainTimeline (mainTimelineSlot), externalSyncPanel (std::move (panel))
{
}

void TransportBarConnection::returnToStartPosition()
{
    if (mainTimeline != nullptr)
        mainTimeline->returnToStartPosition();
}

//==============================================================================
RemoteTargetConnection::RemoteTargetConnection (AudioEngine& engineToUse, TransportControl& transportToUse,
                                                const std::unique_ptr<SynchronizerClass>& synchronizerSlot) noexcept
    : TransportCommandsOf (engineToUse, transportToUse), synchronizer (synchronizerSlot)
{
}

void RemoteTargetConnection::setSessionClientsBlind (bool blind)
{
    if (synchronizer != nullptr)
        synchronizer->setClientsBlind (blind);
}

//==============================================================================
MainTimelineConnection::MainTimelineConnection (AudioEngine& engineToUse, TransportControl& transportToUse,
                                                const std::unique_ptr<MainTimeline>& mainTimelineSlot,
                                                const std::unique_ptr<TimelineTrackInfo>& trackInfoSlot,
                                                const std::unique_ptr<juce::Component>& inspectorColumnSlot,
                                                const std::unique_ptr<OverlayComponent>& overlaySlot,
                                                TempoEditorHost& host,
                                                juce::AudioDeviceManager& deviceManagerToUse) noexcept
    : TransportCommandsOf (engineToUse, transportToUse),
      mainTimeline (mainTimelineSlot),
      trackInfo (trackInfoSlot),
      inspectorColumn (inspectorColumnSlot),
      overlay (overlaySlot),
      tempoEditorHost (host),
      deviceManager (deviceManagerToUse)
{
}

void MainTimelineConnection::refreshTrackInfo()
{
    // Both the timeline in the slot and the inner one it returns must exist. The update is
    // asynchronous, so several requests made before the message loop runs again end in one
    // refresh.
    if (mainTimeline != nullptr && mainTimeline->getMainTimeline() != nullptr && trackInfo != nullptr)
        trackInfo->triggerAsyncUpdate();
}

void MainTimelineConnection::openTempoEditor (AudioFile* clip)
{
    // The clip pointer is handed on as it is, a null one included.
    tempoEditorHost.openTempoEditor (clip);
}

bool MainTimelineConnection::quickEditorStandsInForInspector() const
{
    // True when the column exists but is hidden or narrower than 100 pixels: a showing column 99
    // wide gives true, one 100 wide gives false. With no column at all the answer is false.
    return inspectorColumn != nullptr && ! (inspectorColumn->isShowing() && inspectorColumn->getWidth() >= 100);
}

bool MainTimelineConnection::dialogOverlayCovers (juce::Rectangle<int> screenArea) const
{
    if (overlay == nullptr)
        return false;

    auto* overlayContent = overlay->content.getComponent();

    // An overlay that has no content, or is itself not on the screen, covers nothing.
    if (overlayContent == nullptr || ! overlay->isShowing())
        return false;

    // The content's bounds are compared, not the overlay's, so a small dialog in a large overlay
    // covers only its own area. Both rectangles must be in screen coordinates. Touching edges do
    // not count: content from x 100 to 300 does not cover an area that starts at 300.
    return ! overlayContent->getScreenBounds().getIntersection (screenArea).isEmpty();
}

double MainTimelineConnection::currentDeviceRate() const
{
    auto* device = deviceManager.getCurrentAudioDevice();
    // 0.0 stands for no open device, so a caller must test for it before dividing by the rate.
    return device != nullptr ? device->getCurrentSampleRate() : 0.0;
}
