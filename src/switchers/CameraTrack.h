#pragma once

#include "switchers/SwitcherReportListener.h"
#include "tracks/ItemLaneTrack.h"
#include "tracks/SnapshotHandOver.h"

#include <atomic>
#include <memory>

class VideoSwitcherConfiguration;
class GenericVideoSwitcher;

//==============================================================================
/**
    The video switcher lane (`cameraTrackNode`, TrackType 10). Its shots
    (`cameraNode` items) are kept per set in start and end order and published as
    a note lane's notes are; during playback the event thread cuts each shot's
    camera to the lane's destination (processSwitcherCues). While recording is
    armed, the switcher's program or aux changes on the lane's input bus become
    shots.

    The lane binds to the first switcher configuration of
    `globalVideoSwitcherSettings`. The event thread reaches that configuration
    (and through it the client and the source map) only through a snapshot
    hand-over, taken once per call; a rebind publishes a new binding and frees
    the old one on the message thread once the event thread has left it.
*/
class CameraTrack : public ItemLaneTrack,
                    public SwitcherReportListener
{
public:
    /** Builds the lane from its node; the caller lists it in the owner's camera lanes. */
    CameraTrack (MainTimeline* owner, juce::ValueTree cameraTrackNode, juce::UndoManager* undoManager);
    ~CameraTrack() override;

    void resized() override { triggerAsyncUpdate(); }
    void handleAsyncUpdate() override;
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;
    void valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child) override;
    void valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree& child, int index) override;

    /** Shots are timed as notes are. */
    void retimeSet (int setIndex, int previousType) override;

    bool isSwitcherConnected() const override { return connected; }
    juce::ValueTree getVideoSwitcherSettingsNode() const override;
    void showShotSourceEditor (juce::ValueTree shot, juce::Rectangle<int> shotScreenBounds, int clickScreenX) override;

    //==============================================================================
    // Message thread: the bound configuration's reports

    void switcherProgramChanged (int bus, int source) override;
    void switcherAuxChanged (int aux, int source) override;
    void switcherTransitionStarted (int bus) override;
    void switcherTransitionFlag (int bus, bool on) override;
    void switcherConnectionChanged (bool connected) override;

    /** Binds to the first configuration of the switcher settings (none: unbound),
        and caches the destination and input codes. */
    void bindSwitcherConfiguration();
    VideoSwitcherConfiguration* getBoundConfiguration() const noexcept { return boundConfiguration.get(); }

    //==============================================================================
    /** Event thread: the cuts and transitions of the shots in the window. Never
        allocates, locks or waits. */
    void processSwitcherCues (bool jumped, bool starting, juce::uint8 set, double windowStart, double windowEnd,
                              double previousWindowStart, double previousWindowEnd) noexcept override;

    /** The switcher input the cue processing last took or the switcher last
        reported (-1: none). */
    std::atomic<int> lastCutSource { -1 };
    std::atomic<int> destinationCode { 0 };
    int inputCode = 0;
    bool connected = false;

private:
    struct Binding
    {
        std::shared_ptr<VideoSwitcherConfiguration> configuration;
    };

    void recordShot (int source, bool fromAux);
    bool isRecordingArmed() const;
    int playPositionTick() const;

    void unbind();

    std::shared_ptr<VideoSwitcherConfiguration> boundConfiguration;
    /** Watched for the configuration's removal and its sources' edits: the
        configuration node's parent (the node itself when it has none). */
    juce::ValueTree watchedSwitcherNode;
    SnapshotHandOver<Binding, 1> binding;
    int transitionStartTick = 0, transitionStartSet = -1;
    bool transitionFlag = false;

    JUCE_DECLARE_NON_COPYABLE (CameraTrack)
};
