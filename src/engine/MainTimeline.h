#pragma once

#include "timeline/Timeline.h"

#include <atomic>
#include <memory>
#include <vector>

class TimelineTrack;
class InputCapableTrack;

//==============================================================================
/** The set shown (follows `selectedSetIndex` of `masterSets`) and the set played, 0..255.
    Written on the message thread, read by every thread. */
extern std::atomic<juce::uint8> viewedSetIndex;
extern std::atomic<juce::uint8> playedSetIndex;

/** The `masterSets` node of the open project, set by the main timeline. */
extern juce::ValueTree masterSetsNode;

/** The edit cursor: the lane last clicked and its tick. */
extern juce::WeakReference<TimelineTrack> cursorTrack;
extern int cursorTick;

//==============================================================================
/**
    The main timeline of the open project: owns the lane objects, builds them
    for track nodes as they arrive and drops them as they go, and keeps the
    lists that input recording walks. Message thread only.
*/
class MainTimeline : public Timeline,
                     private juce::ValueTree::Listener
{
public:
    MainTimeline (juce::ValueTree timelineNode, juce::UndoManager* undoManager);
    ~MainTimeline() override;

    /** Builds the lane of a track node (its children and properties replayed) and
        adds it to the track list. */
    std::shared_ptr<TimelineTrack> addTrack (juce::ValueTree parentNode, juce::ValueTree trackNode) override;
    std::shared_ptr<TimelineTrack> createTrack (juce::ValueTree parentNode, juce::ValueTree trackNode);

    /** Applies a key press to the lane holding its key trigger: main-keyboard keys
        '0'..':' give 0..10, keypad digits 0..9, plus 32 with the command modifier and
        64 with the control role (Alt); a key with both is not handled. */
    bool keyPressed (const juce::KeyPress&) override;

    /** The key-trigger number of a key press, or -1 when the key names none. */
    static int keyTriggerNumberOf (const juce::KeyPress&);

    /** Empties the lane selection and repaints every lane. */
    void clearSelection();

    /** Tempo, signature and region lanes. */
    std::vector<std::shared_ptr<TimelineTrack>> specialTracks;

    /** Input-capable lanes by kind, in creation order. */
    std::vector<InputCapableTrack*> noteTracks, triggerTracks, cameraTracks;

    juce::ValueTree masterSets;

private:
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;
    void valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child) override;
    void valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree& child, int) override;

    void removeTrackObject (const juce::ValueTree& trackNode);
    void updateSoloInTimeline();

    JUCE_DECLARE_NON_COPYABLE (MainTimeline)
};

/** `wanted` when no other lane of the main timeline has that name; otherwise the name
    with its trailing digits stripped and " N" appended, N counting from 2 until free. */
juce::String makeUniqueTrackName (MainTimeline* timeline, const juce::String& wanted, const TimelineTrack* ignore);
