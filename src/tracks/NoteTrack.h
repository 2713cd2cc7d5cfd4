#pragma once

#include "tracks/ItemLaneTrack.h"

//==============================================================================
/**
    The lane of cue notes (`noteTrackNode`, TrackType 1). Each note fires its own
    actions and the lane's; adding a note re-sorts and re-times its set, and
    notes in span mode follow the fade-in of the note after them.
*/
class NoteTrack : public ItemLaneTrack,
                  private juce::Timer
{
public:
    /** Builds the lane from its node; the caller lists it in the owner's note lanes. */
    NoteTrack (MainTimeline* owner, juce::ValueTree noteTrackNode, juce::UndoManager* undoManager);
    ~NoteTrack() override;

    void resized() override { triggerAsyncUpdate(); }

    /** The framework's re-timing: the last note keeps its own end in span mode. */
    void retimeSet (int setIndex, int previousType) override;

private:
    void timerCallback() override {}

    JUCE_DECLARE_NON_COPYABLE (NoteTrack)
};
