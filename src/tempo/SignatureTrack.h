#pragma once

#include "tempo/SignaturePoint.h"
#include "tempo/SignatureMap.h"
#include "tracks/TimelineTrack.h"

#include <array>
#include <functional>

//==============================================================================
/**
    The signature lane of a timeline, and the signature map of all 256 sets that the
    ruler, snapping, the position displays, the click queue and the tempo editor read.

    Each `signaturePoint` node in a `contentSet` of the track node has one
    SignaturePoint in the array of its set. Any change below the track node requests
    a deferred rebuild, which sorts the parts by bar, keeps the first at bar 0 and
    gives each its start in quarter notes; the current set always gets a 4/4 part
    when it has none. Tree writes of the rebuild itself request no further rebuild.

    Message thread only.
*/
class SignatureTrack : public TimelineTrack,
                       public juce::ValueTree::Listener
{
public:
    SignatureTrack (Timeline* owner, juce::ValueTree signatureTrackNode, juce::UndoManager* undoManager);
    ~SignatureTrack() override;

    /** The parts of a set (negative: the current set), sorted by bar as of the last rebuild. */
    const juce::OwnedArray<SignaturePoint>& partsOf (int setIndex) const noexcept;

    /** Bar (0-based) of a tick in the current set; up to 10 ticks before a bar line
        count as that bar. Negative before the set's start.
    */
    int barAtTick (int ticks) const noexcept;

    /** The nearer bar line to ticks in the current set (the earlier on a tie). */
    int snapToNearestBar (int ticks) const;

    void rebuildSignatureMap();

    /** Sets a rebuild going unless one is running. */
    void requestRebuild();

    /** Called after every rebuild: the owner refills its click queue and recalculates
        its grid ruler from the new map.
    */
    std::function<void()> onSignatureMapChanged;

    //==============================================================================
    // Lane edits, as offered by the lane's menu and edge drag (all undoable)

    /** Adds a 4/4 part at the bar of the hover position unless a part starts there. */
    void addPartAtHover();
    /** Deletes a part; the first part instead takes the second one's signature (and the
        second goes), or becomes 4/4 when it is the only one.
    */
    void deletePart (const juce::ValueTree& partNode);
    void setPartNumerator (const juce::ValueTree& partNode, int numerator);
    void setPartDenominator (const juce::ValueTree& partNode, int denominator);

    /** The lane's context menu for the hovered part (or none). */
    juce::PopupMenu buildContextMenu();
    /** Runs a menu choice for the part that was hovered when the menu opened. */
    void performMenuChoice (int choice, const juce::ValueTree& partNode);

    enum MenuChoice
    {
        addPartChoice = 1,
        deletePartChoice = 2,
        numeratorChoiceBase = 100,     // + numerator 1..32
        denominatorChoiceBase = 200    // + denominator 2..32
    };

    //==============================================================================
    void handleAsyncUpdate() override;
    void clearSet (int setIndex) override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override {}
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;

    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;
    void valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child) override;
    void valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree& child, int index) override;
    void valueTreeChildOrderChanged (juce::ValueTree&, int, int) override {}
    void valueTreeParentChanged (juce::ValueTree&) override {}

    //==============================================================================
    std::array<juce::OwnedArray<SignaturePoint>, numSets> partsBySet;

    SignaturePoint* hoveredPart = nullptr;
    bool edgeGrabbed = false;
    bool dragging = false;
    int dragTargetBar = 1;
    int dragTargetTick = 1;
    bool rebuilding = false;
    bool rebuildPending = false;
    double hoverSeconds = 0.0;
    bool laneResized = false;

private:
    static int clampedSetIndex (int setIndex) noexcept { return juce::jlimit (0, numSets - 1, setIndex); }

    /** The current set's `contentSet`, or invalid. */
    juce::ValueTree findCurrentContentSet() const;
    bool currentSetHasPartAtBar (int bar) const;
    int snappedPointerTick (const juce::MouseEvent&) const;
    const SignatureTrack& mapOfOwner() const noexcept;
    void appendPart (int bar);

    juce::ValueTree masterSetsNode;

    JUCE_DECLARE_NON_COPYABLE (SignatureTrack)
};
