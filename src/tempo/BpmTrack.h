#pragma once

#include "tempo/BpmGrid.h"
#include "tempo/BpmPoint.h"
#include "tempo/BpmPreventEdit.h"
#include "tempo/TempoMap.h"
#include "tracks/TimelineTrack.h"
#include "ui/DelayedCall.h"

#include <array>
#include <bitset>
#include <functional>

//==============================================================================
/**
    The tempo track: owner of the tempo maps of all 256 sets (the TempoMap it is,
    whose conversions between ticks and seconds every position of the project goes
    through; a negative set index there means the set this lane shows).

    Each `bpmPoint` node in a `contentSet` of the track node has one BpmPoint in the
    list of its set. Tree edits only mark the set and request a deferred rebuild;
    the rebuild sorts, links and times every list, gives empty sets a 120 bpm point
    (without undo) and announces "tempoChange" on each set's `masterSet`. A flag
    held during the rebuild keeps its own tree writes from requesting another.

    As a lane it draws the current set's tempo as handles, lines and ramps over a
    bpm scale. On a musical axis the operator drags points (the map follows every
    step, the tree gets the result at release), drags the selected points, inserts
    a point by holding the button on the line, types a tempo after a double-click,
    deletes a point from its menu and zooms the scale with the wheel. On a
    time-based axis an overlay says that tempo cannot be edited there.

    Message thread only; real-time threads get seconds computed here, never the map.
*/
class BpmTrack : public TimelineTrack,
                 public TempoMap,
                 public juce::ValueTree::Listener,
                 private juce::Timer
{
public:
    BpmTrack (Timeline* owner, juce::UndoManager* undoManager, juce::ValueTree tempoTrackNode);
    ~BpmTrack() override;

    using TimelineTrack::numSets;

    //==============================================================================
    /** Sorts, links and times every set's list, giving empty sets a default point. */
    void rebuildTempoMap();

    /** Gives a tempo track node without children a first point: 120 bpm at tick 0 in
        set 0 (without undo).
    */
    void ensureInitialPoint();

    /** Whether this track belongs to a tempo editor (it then neither follows the
        viewed set nor announces "tempoChange").
    */
    bool belongsToTempoEditor() const noexcept;

    //==============================================================================
    void handleAsyncUpdate() override;
    void clearSet (int setIndex) override;
    void insertTime (int setIndex, int atTick, int lengthTicks) override;
    void removeTime (int setIndex, int fromTick, int toTick) override;

    void selectAllContents() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void mouseMove (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;

    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;
    void valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child) override;
    void valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree& child, int index) override;
    void valueTreeChildOrderChanged (juce::ValueTree&, int, int) override {}
    void valueTreeParentChanged (juce::ValueTree&) override {}

    //==============================================================================
    static constexpr double defaultMinBpm = 60.0, defaultMaxBpm = 200.0;

    /** Tempo range drawn by the lane; written to the node at every deferred update
        once the operator has changed it (`bpmRangeChanged`).
    */
    double minBpm = defaultMinBpm, maxBpm = defaultMaxBpm;
    bool bpmRangeChanged = false;

    /** A point or the selected points are being dragged in the lane. */
    bool dragging = false;
    /** Tick of the pointer at the last drag step. */
    int dragTick = 0;
    /** The point pressed on; null outside a point drag. */
    BpmPoint* draggedPoint = nullptr;

    /** Bands under the tempo line where holding the button inserts a point; rebuilt
        by every paint. */
    std::vector<juce::Path> insertAreas;
    /** Timer calls since the press on an insert area, and where it was. */
    int insertTimerTicks = 0;
    juce::Point<float> insertPosition;

    /** The pointer is over a handle; the hovered handle's centre (its y follows the
        pointer while dragging). */
    bool pointHovered = false;
    juce::Point<float> hoverPosition;

    /** The tempo being dragged, beside the pointer. */
    juce::Label bpmTooltip;
    BpmGrid bpmGrid;
    BpmPreventEdit preventEditOverlay;
    /** Editor of a typed tempo, shown in a call-out box. */
    juce::Label bpmEditLabel;
    DelayedCall bpmEditorOpening;

    /** Tempo at a tick of a set's points: 120 without points, geometric between two
        points of different tempo, the last point's tempo past them. */
    static double tempoAtTicks (const juce::OwnedArray<BpmPoint>& points, double ticks);

    /** Runs the lane's "Delete point" on the node remembered when its menu opened:
        removed only while it is still a point of the viewed set. */
    void deletePointNode (const juce::ValueTree& pointNode);

    /** Applies a typed tempo to a point node (5..400 bpm, not its current tempo);
        returns the text the field shows afterwards. */
    juce::String applyTypedTempo (const juce::ValueTree& pointNode, const juce::String& typed);

    /** Installed by the main timeline; called once per changed set after a deferred rebuild. */
    std::function<void (int setIndex)> onTempoMapChanged;

    bool rebuildPending = false;
    std::bitset<numSets> changedSets;
    std::bitset<numSets> tempoChangePending;

private:
    void timerCallback() override;
    bool isMusicalView() const noexcept;
    const juce::OwnedArray<BpmPoint>& currentPoints() const noexcept;
    float xOfTicks (double ticks) const;
    float yOfBpm (double bpm) const;
    int pointerTicks (const juce::MouseEvent&) const;
    int snappedPointerTicks (const juce::MouseEvent&) const;
    void insertPointAtHold();
    void openTempoEditor (const juce::ValueTree& pointNode, juce::Point<int> screenPosition);
    void forgetPoint (const BpmPoint*);

    void handlePointAdded (const juce::ValueTree& parent, const juce::ValueTree& child);
    void requestRebuild (int setIndex);
    void dropStrayInitialPoints();
    juce::ValueTree getOrCreateContentSet (int setIndex);

    juce::ValueTree masterSetsNode;
    bool rebuilding = false;

    JUCE_DECLARE_NON_COPYABLE (BpmTrack)
};
