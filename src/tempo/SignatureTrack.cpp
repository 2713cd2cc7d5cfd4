/*
 * Keeps the signature parts of each set in partsBySet in step with the track's tree, and lets the
 * user add, move, delete and change them. Edits by mouse or menu go into the tree or a part's
 * Values; the tree callbacks then update the arrays and ask for a rebuild, which runs later on the
 * message loop, sorts the parts and sums their startBeat. Until it has run, order and startBeat
 * may be out of date. hoveredPart is a raw pointer into those arrays and must be cleared before
 * its part is deleted. Painting leaves the labelBounds that mouseMove tests.
 */
#include "tempo/SignatureTrack.h"

#include "model/Identifiers.h"
#include "model/StoredNumbers.h"
#include "tempo/BpmTrack.h"
#include "tempo/GridSnapping.h"
#include "tempo/MasterSetsNode.h"
#include "timeline/Timeline.h"
#include "tracks/TrackStrip.h"
#include "tracks/ViewAxis.h"
#include "ui/DialogService.h"

#include <map>

namespace
{
constexpr int laneHeightPixels = 50;
constexpr float edgeGrabWidth = 5.0f;
} // namespace

//==============================================================================
SignatureTrack::SignatureTrack (Timeline* owner, juce::ValueTree signatureTrackNode, juce::UndoManager* um)
    : TimelineTrack (owner, signatureTrackNode, um)
{
    pruneDuplicateContentSets();
    moveContentIntoSets (IDs::signaturePoint);

    writeWithoutUndo (trackNode, IDs::color, "ff1e1e28");
    writeWithoutUndo (trackNode, IDs::height, laneHeightPixels);

    // A listener gets no call for children that are already there, so they are replayed by hand;
    // this creates the SignaturePoint objects. The content was moved into sets first, because a
    // point is only picked up under a contentSet.
    for (auto child : trackNode)
        valueTreeChildAdded (trackNode, child);

    for (int i = 0; i < trackNode.getNumProperties(); ++i)
        valueTreePropertyChanged (trackNode, trackNode.getPropertyName (i));

    writeWithoutUndo (trackNode, IDs::name, "Signature");
    writeWithoutUndo (trackNode, IDs::specialTrack, true);
    trackNode.addListener (this);
    laneHeight = laneHeightPixels;
    trackType = TrackType::signature;

    if (owner != nullptr && strip != nullptr)
        owner->addHeaderStrip (*strip, true);

    if (strip != nullptr)
        strip->nameLabel.setEditable (false, false, false);

    // This replays selectedSetIndex at once, so shownSetIndex is right before the first rebuild
    // runs from the message loop. A tempo editor's track does not follow the set list.
    if (owner != nullptr && ! owner->isTempoEditor)
        followViewedSet (getLaneView(), masterSetsNode, *this);
}

SignatureTrack::~SignatureTrack()
{
    // A rebuild still queued must not run on a track being destroyed.
    cancelPendingUpdate();
    masterSetsNode.removeListener (this);
    trackNode.removeListener (this);
    hoveredPart = nullptr;

    for (auto& parts : partsBySet)
        while (! parts.isEmpty())
            parts.removeLast();
}

//==============================================================================
// Reading the map

const juce::OwnedArray<SignaturePoint>& SignatureTrack::partsOf (int setIndex) const noexcept
{
    // A negative index means the set on show; others are clamped, so the array access stays in
    // range.
    const int s = setIndex < 0 ? static_cast<int> (shownSetIndex) : clampedSetIndex (setIndex);
    return partsBySet[static_cast<size_t> (s)];
}

int SignatureTrack::barAtTick (int ticks) const noexcept
{
    return SignatureMap::barAtTick (partsOf (-1), ticks);
}

int SignatureTrack::snapToNearestBar (int ticks) const
{
    return GridSnapping::snapToNearestBar (partsOf (-1), ticks);
}

const SignatureTrack& SignatureTrack::mapOfOwner() const noexcept
{
    // When the owner has its own signatureTrack, bar lookups go there and use that track's shown
    // set, not this one's.
    auto* owner = getOwnerTimeline();
    return (owner != nullptr && owner->signatureTrack != nullptr) ? *owner->signatureTrack : *this;
}

//==============================================================================
// Rebuild

void SignatureTrack::requestRebuild()
{
    // The rebuild itself writes to the tree, and the callbacks from those writes would otherwise
    // queue yet another rebuild.
    if (rebuilding)
        return;

    rebuildPending = true;
    triggerAsyncUpdate();
}

void SignatureTrack::handleAsyncUpdate()
{
    if (! rebuildPending)
        return;

    rebuildPending = false;
    rebuildSignatureMap();
}

void SignatureTrack::rebuildSignatureMap()
{
    const juce::ScopedValueSetter<bool> guard (rebuilding, true);

    for (int s = 0; s < numSets; ++s)
    {
        auto& parts = partsBySet[static_cast<size_t> (s)];

        // Only the set on show is given a stored 4/4 part when it has none; other empty sets stay
        // empty and read as 4/4. The part is written without undo, so it is no step the user can
        // undo.
        if (s == shownSetIndex && parts.isEmpty())
        {
            juce::ValueTree point (IDs::signaturePoint);
            point.setProperty (IDs::bars, 0, nullptr);
            point.setProperty (IDs::numerator, 4, nullptr);
            point.setProperty (IDs::denominator, 4, nullptr);

            auto sets = trackNode.getChildWithName (IDs::contentSets);
            if (! sets.isValid())
            {
                sets = juce::ValueTree (IDs::contentSets);
                trackNode.appendChild (sets, nullptr);
                contentSetsNode = sets;
            }

            auto contentSet = findCurrentContentSet();
            if (contentSet.isValid())
            {
                contentSet.appendChild (point, nullptr);
            }
            else
            {
                contentSet = juce::ValueTree (IDs::contentSet);
                // setIndex is set before attaching, because valueTreeChildAdded files the point by
                // it. That callback runs inside appendChild, so parts is no longer empty below.
                contentSet.setProperty (IDs::setIndex, s, nullptr);
                sets.appendChild (contentSet, nullptr);
                contentSet.appendChild (point, nullptr);
            }
        }

        if (parts.isEmpty())
            continue;

        // The sort is stable, so parts on the same bar keep their order from one rebuild to the
        // next.
        std::stable_sort (parts.begin(), parts.end(),
                          [] (const SignaturePoint* a, const SignaturePoint* b) { return a->bars < b->bars; });

        auto* first = parts.getUnchecked (0);
        // -1 for a stored value that is no number: it is replaced by 0 as well.
        if (readStoredInt (first->barsValue.getValue(), -1) != 0)
            first->barsValue = 0;
        // The Value reports its change later, but the sums below need the bar now. If the earliest
        // part was at bar 2, it now covers bars 0 and 1 as well.
        first->bars = 0;

        double sum = 0.0;
        for (int i = 0; i < parts.size(); ++i)
        {
            auto* part = parts.getUnchecked (i);

            if (i > 0)
            {
                const auto* previous = parts.getUnchecked (i - 1);
                // The bar difference is taken in double to avoid int overflow, and 4.0 keeps the
                // division from truncating: 7/8 from bar 0 to bar 2 gives 3.5 * 2 = 7 quarters.
                sum += previous->numerator * 4.0 / previous->denominator
                     * (static_cast<double> (part->bars) - static_cast<double> (previous->bars));
            }

            part->startBeat = sum;
        }
    }

    // Called with all sets summed but with the guard still set: a tree edit made in here would not
    // queue a rebuild by itself.
    if (onSignatureMapChanged)
        onSignatureMapChanged();

    // The ruler's bar lines and numbers follow the new map.
    if (auto* owner = getOwnerTimeline(); owner != nullptr && owner->grid != nullptr)
        owner->grid->triggerAsyncUpdate();

    repaint();
}

//==============================================================================
// Edits

juce::ValueTree SignatureTrack::findCurrentContentSet() const
{
    auto sets = trackNode.getChildWithName (IDs::contentSets);

    for (auto child : sets)
        if (child.hasType (IDs::contentSet) && setIndexOf (child) == shownSetIndex)
            return child;

    return {};
}

bool SignatureTrack::currentSetHasPartAtBar (int bar) const
{
    // Compares the cached bars, which can lag behind a write to barsValue until its notification
    // arrives.
    for (const auto* part : partsOf (-1))
        if (part->bars == bar)
            return true;

    return false;
}

void SignatureTrack::appendPart (int bar)
{
    auto contentSet = findCurrentContentSet();
    if (! contentSet.isValid())
        return;

    juce::ValueTree point (IDs::signaturePoint);
    point.setProperty (IDs::bars, bar, nullptr);
    point.setProperty (IDs::numerator, 4, nullptr);
    point.setProperty (IDs::denominator, 4, nullptr);
    contentSet.appendChild (point, getProjectUndoManager());
}

void SignatureTrack::addPartAtHover()
{
    const int bar = juce::jmax (0, mapOfOwner().barAtTick (hoverTick));

    if (! currentSetHasPartAtBar (bar))
        appendPart (bar);
}

void SignatureTrack::deletePart (const juce::ValueTree& partNode)
{
    const auto& parts = partsOf (-1);
    // The menu answers later, so the part is looked up again by its node; one that has gone
    // meanwhile leaves nothing to delete.
    const int index = [&] {
        for (int i = 0; i < parts.size(); ++i)
            if (parts.getUnchecked (i)->node == partNode)
                return i;
        return -1;
    }();

    if (index < 0)
        return;

    auto* um = getProjectUndoManager();
    auto* part = parts.getUnchecked (index);

    // Bar 0 must keep a part, so the first one is never removed. With 3/4 at bar 0 and 6/8 at bar
    // 4, deleting it leaves 6/8 from bar 0; a lone part goes back to 4/4.
    if (index == 0)
    {
        if (parts.size() == 1)
        {
            part->numeratorValue = 4;
            part->denominatorValue = 4;
            return;
        }

        auto* second = parts.getUnchecked (1);
        part->numeratorValue = second->numeratorValue.getValue();
        part->denominatorValue = second->denominatorValue.getValue();

        // A copy of the handle is needed: removeChild calls valueTreeChildRemoved, which deletes
        // second together with its node member.
        auto secondNode = second->node;
        auto parent = secondNode.getParent();
        if (parent.isValid())
            parent.removeChild (secondNode, um);
        return;
    }

    if (parts.size() >= 2)
    {
        auto node = part->node;
        auto parent = node.getParent();
        if (parent.isValid())
            parent.removeChild (node, um);
    }
}

void SignatureTrack::setPartNumerator (const juce::ValueTree& partNode, int numerator)
{
    // Goes through the Value, so the tree changes now and the cached numerator follows with the
    // part's own notification, which asks for another rebuild.
    for (auto* part : partsOf (-1))
        if (part->node == partNode)
            part->numeratorValue = numerator;
}

void SignatureTrack::setPartDenominator (const juce::ValueTree& partNode, int denominator)
{
    for (auto* part : partsOf (-1))
        if (part->node == partNode)
            part->denominatorValue = denominator;
}

juce::PopupMenu SignatureTrack::buildContextMenu()
{
    juce::PopupMenu menu;
    menu.addItem (addPartChoice, "Add new signature part");
    menu.addSeparator();

    if (hoveredPart == nullptr)
        return menu;

    menu.addItem (deletePartChoice, "Delete Signature part");
    menu.addSeparator();

    juce::PopupMenu numerators, moreNumerators, denominators;
    // Item ids carry the number itself: base + 7 means numerator 7, and performMenuChoice
    // subtracts the base. The two ranges of 32 must not overlap, since the numerator range is
    // tested first.
    for (int n = 1; n <= 9; ++n)
        numerators.addItem (numeratorChoiceBase + n, juce::String (n), true, hoveredPart->numerator == n);
    for (int n = 10; n <= 32; ++n)
        moreNumerators.addItem (numeratorChoiceBase + n, juce::String (n), true, hoveredPart->numerator == n);
    numerators.addSubMenu ("> 10", moreNumerators);

    for (int d : { 2, 4, 8, 16, 32 })
        denominators.addItem (denominatorChoiceBase + d, juce::String (d), true, hoveredPart->denominator == d);

    menu.addSubMenu ("Numerator", numerators);
    menu.addSubMenu ("Denominator", denominators);
    return menu;
}

void SignatureTrack::performMenuChoice (int choice, const juce::ValueTree& partNode)
{
    if (choice == addPartChoice)
        addPartAtHover();
    else if (choice == deletePartChoice)
        deletePart (partNode);
    else if (choice > numeratorChoiceBase && choice <= numeratorChoiceBase + 32)
        setPartNumerator (partNode, choice - numeratorChoiceBase);
    else if (choice > denominatorChoiceBase && choice <= denominatorChoiceBase + 32)
        setPartDenominator (partNode, choice - denominatorChoiceBase);
}

void SignatureTrack::clearSet (int setIndex)
{
    removeContentSet (setIndex);
}

//==============================================================================
// Pointer

int SignatureTrack::snappedPointerTick (const juce::MouseEvent& e) const
{
    // The view's snapping first (the Command key bypasses it), then onto a bar line:
    // parts start only at whole bars.
    return mapOfOwner().snapToNearestBar (snapTicks (xToTicks (e.x), e.mods.isCommandDown(), -1));
}

void SignatureTrack::mouseMove (const juce::MouseEvent& e)
{
    edgeGrabbed = false;
    const auto pointer = e.position;

    for (auto* part : partsOf (-1))
    {
        if (part->labelBounds.contains (pointer))
        {
            hoveredPart = part;
            // Only the left edge can be dragged: with a box starting at x 100, from 100 up to but
            // not including 105.
            edgeGrabbed = pointer.x < part->labelBounds.getX() + edgeGrabWidth;
            repaint();
            break;
        }
    }

    hoverActive = true;
    hoverTick = snappedPointerTick (e);
    hoverSeconds = currentTicksToSeconds (hoverTick, -1);
    repaint();
}

void SignatureTrack::mouseExit (const juce::MouseEvent&)
{
    hoveredPart = nullptr;
    dragging = false;
    hoverActive = false;
    repaint();
}

void SignatureTrack::mouseDrag (const juce::MouseEvent& e)
{
    // Moves during a drag arrive here, not in mouseMove, so edgeGrabbed still tells where the drag
    // began. The tree is left alone until mouseUp.
    if (hoveredPart == nullptr || ! (edgeGrabbed || dragging))
        return;

    dragTargetTick = snappedPointerTick (e);
    dragTargetBar = juce::jmax (0, mapOfOwner().barAtTick (dragTargetTick));
    dragging = true;

    if (auto* owner = getOwnerTimeline())
        owner->itemDragInProgress = true;

    repaint();
}

void SignatureTrack::mouseUp (const juce::MouseEvent& e)
{
    if (e.mouseWasDraggedSinceMouseDown() && edgeGrabbed)
    {
        // Dropping on a bar that already has a part changes nothing. The dragged part can also
        // have been removed during the drag, which leaves hoveredPart null.
        if (! currentSetHasPartAtBar (dragTargetBar) && hoveredPart != nullptr)
        {
            const auto& parts = partsOf (-1);

            // The first part stays on bar 0, so dragging its edge to bar 4 adds a 4/4 part there
            // instead of moving it.
            if (! parts.isEmpty() && parts.getFirst() == hoveredPart)
                appendPart (dragTargetBar);
            else
                hoveredPart->barsValue = dragTargetBar;

            requestRebuild();
        }
    }
    else if (e.mods.isPopupMenu())
    {
        // The menu answers after this call has returned, so the tree node is kept rather than
        // hoveredPart, whose object may be deleted by then, and the lane is held by a SafePointer.
        const auto partNode = hoveredPart != nullptr ? hoveredPart->node : juce::ValueTree();
        juce::Component::SafePointer<SignatureTrack> lane (this);

        DialogService::getInstance().showPopupMenu (buildContextMenu(), juce::PopupMenu::Options(), [lane, partNode] (int choice)
        {
            if (lane != nullptr && choice != 0)
                lane->performMenuChoice (choice, partNode);
        });
    }

    dragging = false;
}

//==============================================================================
// Painting

void SignatureTrack::resized()
{
    laneResized = true;
}

void SignatureTrack::paint (juce::Graphics& g)
{
    paintLaneBackground (g);

    const auto laneWidth = static_cast<float> (getWidth());
    const auto laneH = static_cast<float> (getHeight());

    int visibleStart = viewStartTicks;
    int visibleEnd = viewEndTicks;
    bool canDraw = true;

    if (absoluteTimeMode != 0)
    {
        const auto* tempo = currentTimeline != nullptr ? currentTimeline->axisTempoMap() : nullptr;
        canDraw = tempo != nullptr;

        if (canDraw)
        {
            visibleStart = tempo->secondsToTicks (-1, viewStartSeconds);
            visibleEnd = tempo->secondsToTicks (-1, viewEndSeconds);
        }
    }

    const auto& parts = partsOf (-1);

    for (int i = 0; i < parts.size(); ++i)
    {
        auto* part = parts.getUnchecked (i);
        // Cleared for every part, drawn or not, so mouseMove cannot hit the box of an earlier
        // paint.
        part->labelBounds = {};

        if (! canDraw)
            continue;

        const bool isLast = i == parts.size() - 1;
        const int start = part->startTick();
        // The last part has no end: the tests below look at isLast and use the lane's right edge.
        const int end = isLast ? 0 : parts.getUnchecked (i + 1)->startTick();

        if (! (start < visibleEnd && (isLast || end > visibleStart)))
            continue;

        const float left = juce::jmax (0.0f, ticksToX (start));
        const float right = isLast ? laneWidth : juce::jmin (ticksToX (end), laneWidth);
        const float w = right - left;

        part->labelBounds = { left, 0.0f, w, laneH };

        if (w <= 0.0f)
            continue;

        if (part == hoveredPart && edgeGrabbed)
        {
            g.setColour (juce::Colour (0xffffffff));
            g.drawVerticalLine (static_cast<int> (left), 0.0f, laneH);
        }

        if (w > 30.0f)
        {
            g.setColour (juce::Colour (0xff646464));
            g.drawText (signatureToString (part->numerator, part->denominator),
                        juce::Rectangle<int> (static_cast<int> (left + 10.0f), 15, 40, 20),
                        juce::Justification::topLeft, true);
        }

        g.setColour (juce::Colour (part == hoveredPart ? 0x4c5a8cf0u : 0x4c3264c8u));

        if (w > 2.0f)
            g.fillRoundedRectangle (left + 1.0f, 10.0f, w - 2.0f, laneH - 20.0f, 10.0f);
        else
            g.fillRoundedRectangle (left, 10.0f, w, laneH - 20.0f, 10.0f);
    }

    if (dragging)
    {
        g.setColour (juce::Colour (0xffc8ffc8));
        g.drawVerticalLine (static_cast<int> (ticksToX (dragTargetTick)), 0.0f, laneH);
    }
}

//==============================================================================
// Tree callbacks

void SignatureTrack::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    // Two invalid trees compare equal, hence the isValid test.
    if (tree == masterSetsNode && masterSetsNode.isValid() && property == IDs::selectedSetIndex)
    {
        shownSetIndex = static_cast<juce::uint8> (readStoredInt (tree.getProperty (property), 0, 0, numSets - 1));
        hoveredPart = nullptr;
        requestRebuild();
    }

    // The set list's "clearSet" command reaches the base handler too, so that
    // clearing a set also clears its signature parts.
    if (tree == trackNode || (tree == masterSetsNode && property == IDs::clearSet))
        handleTrackPropertyChange (tree, property);

    // Any property counts, including the refresh message a SignaturePoint sends on its contentSet
    // once its cached values have caught up.
    requestRebuild();
}

void SignatureTrack::valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child)
{
    // This object also listens to the set list, whose children are not signature content.
    if (! child.isAChildOf (trackNode))
        return;

    // Adding a subtree, as an undo can, is reported once for its top node, so the levels below are
    // walked here.
    if (child.hasType (IDs::contentSets))
    {
        for (auto grandChild : child)
            valueTreeChildAdded (child, grandChild);
    }
    else if (child.hasType (IDs::contentSet))
    {
        for (auto grandChild : child)
            if (grandChild.hasType (IDs::signaturePoint))
                valueTreeChildAdded (child, grandChild);
    }
    else if (child.hasType (IDs::signaturePoint) && parent.hasType (IDs::contentSet))
    {
        const int s = setIndexOf (parent);

        // An index outside the sets is dropped, not clamped, so no part lands in a wrong set.
        if (s >= 0 && s < numSets)
            partsBySet[static_cast<size_t> (s)].add (new SignaturePoint (child, getProjectUndoManager()));
    }

    requestRebuild();
}

void SignatureTrack::valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree& child, int)
{
    if (child.hasType (IDs::signaturePoint))
    {
        // The child is already detached, so the set comes from the parent passed in.
        auto& parts = partsBySet[static_cast<size_t> (clampedSetIndex (setIndexOf (parent)))];

        for (int i = 0; i < parts.size(); ++i)
        {
            if (parts.getUnchecked (i)->node == child)
            {
                if (hoveredPart == parts.getUnchecked (i))
                    hoveredPart = nullptr;

                parts.remove (i);
                break;
            }
        }

        requestRebuild();
    }
    else if (child.hasType (IDs::contentSet))
    {
        auto& parts = partsBySet[static_cast<size_t> (clampedSetIndex (setIndexOf (child)))];

        // Only the parts stored in the removed node go: another `contentSet` of the same
        // set (one a rebuild made while this one was away, before an undo brought it
        // back) keeps its parts in the map.
        for (int i = parts.size(); --i >= 0;)
        {
            // The removed node keeps its own children, so its points can still be recognised.
            // Going backwards, a removal does not shift the entries still to be visited.
            if (parts.getUnchecked (i)->node.isAChildOf (child))
            {
                if (hoveredPart == parts.getUnchecked (i))
                    hoveredPart = nullptr;

                parts.remove (i);
            }
        }
    }
}
