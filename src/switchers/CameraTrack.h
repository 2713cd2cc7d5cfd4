#pragma once

#include "tracks/ItemLaneTrack.h"

//==============================================================================
/**
    The video switcher lane (`cameraTrackNode`, TrackType 10). Its shots
    (`cameraNode` items) are kept per set in start and end order and published as
    a note lane's notes are; its key and MIDI input triggers work.

    Cutting to the switcher waits for the switcher connection: until then the
    event thread's switcher pass does nothing here.
*/
class CameraTrack : public ItemLaneTrack
{
public:
    /** Builds the lane from its node; the caller lists it in the owner's camera lanes. */
    CameraTrack (MainTimeline* owner, juce::ValueTree cameraTrackNode, juce::UndoManager* undoManager);
    ~CameraTrack() override;

    void resized() override { triggerAsyncUpdate(); }

    /** Shots are timed as notes are. */
    void retimeSet (int setIndex, int previousType) override;

    /** Event thread: the cuts of the shots in the window. Nothing is sent while no
        switcher connection exists. */
    void processSwitcherCues (bool jumped, bool starting, juce::uint8 set, double windowStart, double windowEnd,
                              double previousWindowStart, double previousWindowEnd) noexcept override;

private:
    JUCE_DECLARE_NON_COPYABLE (CameraTrack)
};
