#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <optional>
#include <vector>

class ContentBase;
class MainTimeline;
class TempoMap;
class Timeline;
class TimelineTrack;

//==============================================================================
/**
    What a lane asks of the view it sits in: its place in the view's node and track
    areas, the view's lane and item selections, the view's solo state, a relayout,
    and the tempo maps positions are converted through.
    `Timeline` implements it (the main timeline and the tempo editor alike); a lane
    is handed it when it is built and holds it weakly, since the view lets its lanes
    go while it is still whole and lanes may outlive it in a shared pointer.

    Message thread only.
*/
class LaneView
{
public:
    virtual ~LaneView() = default;

    /** The view as a timeline, for the rooms above the lanes that work with one. */
    virtual Timeline* laneTimeline() noexcept = 0;
    /** The project's main timeline the view belongs to; null without one. */
    virtual MainTimeline* laneMainTimeline() const noexcept = 0;

    /** The node a lane without a parent node is appended to (the view's timeline node). */
    virtual juce::ValueTree laneParentNode() const = 0;
    /** The view's solo state (`soloInTimeline`), which each lane follows. */
    virtual juce::Value& laneSoloState() noexcept = 0;

    /** The area lanes pinned to the top, or the others, are placed in. */
    virtual juce::Component& laneArea (bool pinnedToTop) noexcept = 0;
    /** Shows a lane's header strip beside the pinned or the regular area. */
    virtual void addLaneHeader (juce::Component& strip, bool pinnedToTop) = 0;
    /** Lays the lanes out again on a later message-loop turn. */
    virtual void relayoutLanes() = 0;
    /** Whether the view is building the lanes of a project being opened, when a large
        lane builds its shown set first and the others later. */
    virtual bool defersLaneSets() const noexcept = 0;

    /** The view's lanes in the order of its list (a group takes its descendants' lanes
        out of it when it goes). */
    virtual std::vector<std::shared_ptr<TimelineTrack>>& laneList() noexcept = 0;
    /** Builds the lane of `trackNode`, a child of `parentNode`, into the view. */
    virtual std::shared_ptr<TimelineTrack> addLane (juce::ValueTree parentNode, juce::ValueTree trackNode) = 0;
    /** The lane object whose node is `trackNode`, or null. */
    virtual std::shared_ptr<TimelineTrack> laneOfNode (const juce::ValueTree& trackNode) const = 0;
    virtual bool isLaneSelected (const TimelineTrack*) const = 0;
    /** Takes a lane out of the lane selection (a lane that goes does this). */
    virtual void deselectLane (const TimelineTrack*) = 0;

    /** The view's lane selection, in the order the lanes were selected. */
    virtual std::vector<TimelineTrack*>& selectedLaneList() noexcept = 0;
    /** Empties the selection before a plain click on a lane's header selects it: the
        main timeline's whole selection (items, lanes, tempo points), another view's
        lanes. */
    virtual void clearSelectionForLaneClick() = 0;
    /** The lane selection changed: the view repaints and the inspector shows it. */
    virtual void laneSelectionChanged() = 0;
    /** A lane's node moved in the tree: the view builds its lane list again and lays
        the lanes out. */
    virtual void laneOrderChanged() = 0;
    /** Adds what the view offers for a lane's header menu at `yInTrackArea` of the
        regular area (adding lanes after `trackNode`), behind a separator; nothing where
        the view has no header column. */
    virtual void addLaneMenuOptions (juce::PopupMenu& menu, juce::ValueTree trackNode, int yInTrackArea) = 0;
    /** Whether the transport the view follows plays. */
    virtual bool isTransportPlaying() const noexcept = 0;
    /** The undo manager of the view's own edits (the lanes' order, sizes and folds). */
    virtual juce::UndoManager* laneUndoManager() const noexcept = 0;
    /** Whether a double-click on a lane's header opens the quick editor: the shell's
        inspector is hidden or narrow. False without a shell. */
    virtual bool quickEditorStandsInForInspector() const = 0;

    /** The selected items, ordered by address (membership is a halving search). */
    virtual std::vector<ContentBase*>& selectedItemList() noexcept = 0;
    /** The item selection changed: the view repaints and the inspector shows it. */
    virtual void itemSelectionChanged() = 0;

    /** The tempo map of the view's own tempo lane (a tempo editor has its own); null
        without one. */
    virtual const TempoMap* laneTempoMap() const noexcept = 0;
    /** The tempo map of the main timeline the view belongs to, which items' times are
        kept in; null without one. */
    virtual const TempoMap* mainTempoMap() const noexcept = 0;
    /** The play position of the main timeline the view belongs to (its playhead), in
        seconds; none without one. */
    virtual std::optional<double> mainPositionSeconds() const noexcept = 0;
    /** Empties the item selection of the main timeline the view belongs to (and the
        selection a drag started from) and shows it in the inspector; an item that
        goes does this, so no entry outlives its item. */
    virtual void clearMainItemSelection() = 0;

    /** `wanted`, or the first "stem N" from 2 on that no lane of the main timeline
        other than `ignore` is named; `wanted` without a main timeline. */
    virtual juce::String uniqueLaneName (const juce::String& wanted, const TimelineTrack* ignore) = 0;

protected:
    /** Lanes holding this see it gone from here on; the view calls it while it is
        still whole, after letting its lanes go. */
    void forgetLaneReferences() noexcept { masterReference.clear(); }

private:
    JUCE_DECLARE_WEAK_REFERENCEABLE (LaneView)
};
