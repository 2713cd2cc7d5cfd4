// BpmTrack's lane: its painting, and the pointer and keys that edit its points. The
// tempo map it edits (conversions, rebuilds, set operations, tree callbacks) is in
// BpmTrack.cpp.

#include "tempo/BpmTrack.h"

#include "model/Identifiers.h"
#include "model/StoredNumbers.h"
#include "ui/DecimalInputFilter.h"
#include "tempo/MasterSetsNode.h"
#include "tempo/TempoMapMath.h"
#include "timeline/Timeline.h"
#include "tracks/ViewAxis.h"
#include "tracks/TrackStrip.h"
#include "ui/DialogService.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>
#include <vector>

namespace
{
const juce::Colour handleColour { 0xffc8c8c8 };
const juce::Colour selectedColour { 0xff3232ff };

// The gradient spans the lane's full height, so a shade's colour depends on its y in the lane and
// not on the height of the segment it fills.
juce::ColourGradient areaGradient (float h)
{
    return juce::ColourGradient (juce::Colour (0x333264c8), 0.0f, 0.0f, juce::Colour (0x33001932), 0.0f, h, false);
}

// Null counts as not listed, so paint can pass the last point's null next without a test of its
// own.
bool isListed (const std::vector<BpmPoint*>& list, const BpmPoint* point)
{
    return point != nullptr && std::find (list.begin(), list.end(), point) != list.end();
}
} // namespace

// Drops the lane's and the timeline's pointers to a point object. The pointer is compared and
// never dereferenced. If the point is the one being dragged, the drag ends with it, so a later
// mouseDrag or mouseUp does not write through a stale pointer.
void BpmTrack::forgetPoint (const BpmPoint* point)
{
    if (draggedPoint == point)
    {
        draggedPoint = nullptr;
        dragging = false;
    }

    if (auto* owner = getOwnerTimeline())
    {
        for (auto* list : { &owner->selectedTempoPoints, &owner->dragStartTempoPoints })
            list->erase (std::remove (list->begin(), list->end(), point), list->end());
    }
}

bool BpmTrack::isMusicalView() const noexcept
{
    return absoluteTimeMode == 0;
}

// Returns a reference into pointsBySet, not a copy: code that holds it across a rebuild sees the
// list change under it.
const juce::OwnedArray<BpmPoint>& BpmTrack::currentPoints() const noexcept
{
    return pointsBySet[shownSetIndex];
}

// ticksToX is given a value brought into the int range first, so a far-off position cannot
// overflow on its way to a pixel.
float BpmTrack::xOfTicks (double ticks) const
{
    return ticksToX (truncateToIntRange (ticks, 0));
}

float BpmTrack::yOfBpm (double bpm) const
{
    return BpmGrid::yOf (bpm, minBpm, maxBpm, (float) getHeight());
}

int BpmTrack::pointerTicks (const juce::MouseEvent& e) const
{
    return xToTicks (juce::roundToInt (e.position.x));
}

int BpmTrack::snappedPointerTicks (const juce::MouseEvent& e) const
{
    return snapTicks (pointerTicks (e), e.mods.isCommandDown(), -1);
}

// tempoAt compares t with whichever position member it is handed. Passing startTicks makes t a
// tick position here.
double BpmTrack::tempoAtTicks (const juce::OwnedArray<BpmPoint>& points, double t)
{
    return BpmPoint::tempoAt (points, t, &BpmPoint::startTicks);
}

void BpmTrack::resized()
{
    bpmGrid.setBounds (0, 0, 40, getHeight());
    preventEditOverlay.setBounds (getLocalBounds());
}

void BpmTrack::paint (juce::Graphics& g)
{
    // While a rebuild is pending the points may not match the map, so nothing is drawn. The hit
    // paths and insert areas of the last full paint stay as they are, because they are reset
    // further down.
    if (rebuildPending)
        return;

    const auto w = (float) getWidth();
    const auto h = (float) getHeight();

    g.setColour (juce::Colour (0xff3c3c3c));
    for (const int v : BpmGrid::scaleValues (minBpm, maxBpm))
        g.drawLine (0.0f, yOfBpm (v), w, yOfBpm (v));

    // Rebuilt on each full paint. mouseDown and insertPointAtHold test the pointer against these
    // areas, so the pointer meets exactly what was last drawn.
    insertAreas.clear();

    auto* owner = getOwnerTimeline();
    // Gives the reference below something to bind to when the lane has no timeline, so no null
    // test is needed later.
    static const std::vector<BpmPoint*> noSelection;
    const auto& selected = owner != nullptr ? owner->selectedTempoPoints : noSelection;
    const auto& points = currentPoints();

    if (! points.isEmpty())
    {
        // Drawing starts at the point before the first one in view. Start times only
        // grow along the list, and so do their ticks: a halving search finds it.
        const auto* gridTempo = owner != nullptr ? owner->bpmTrack : nullptr;
        // The search below needs this to be false for a leading run of points and true for the
        // rest. Without a grid tempo the point counts as tick 0, which gives one answer for the
        // whole list.
        const auto inView = [gridTempo] (const BpmPoint* point)
        {
            return (gridTempo != nullptr ? gridTempo->secondsToTicks (-1, point->startTime) : 0) >= viewStartTicks;
        };
        // The first point is left out of the search because the result steps back by one: if the
        // second point is already in view, the answer must be the first. This needs a non-empty
        // list, which the enclosing test ensures.
        const auto found = std::partition_point (points.begin() + 1, points.end(),
                                                 [&inView] (const BpmPoint* point) { return ! inView (point); });
        // With the point at index 2 the first in view, drawing starts at index 1, whose segment
        // reaches into the view. If no later point is in view the walk starts at 0, and the loop
        // skips the segments that end left of lo.
        const int first = found == points.end() ? 0 : (int) (found - points.begin()) - 1;

        // 50 pixels expressed in ticks: at 0.1 pixels per tick the margin is 500 ticks. It keeps
        // clipped segment ends and their handles outside the visible lane. A scale of zero gives
        // no margin instead of a division by zero.
        const float margin = viewPixelsPerTick > 0.0f ? 50.0f / viewPixelsPerTick : 0.0f;
        const double lo = truncateToIntRange ((double) ((float) viewStartTicks - margin), 0);
        const double hi = truncateToIntRange ((double) ((float) viewEndTicks + margin), 0);
        const double stopTick = 10.0 * viewEndTicks;

        // The shade under the line is filled once for all segments: one gradient fill
        // instead of one per segment.
        juce::Path shade;

        // Follows the next links, not list indexes. Points between hi and stopTick are still
        // visited but skipped by the test below.
        for (auto* p = points.getUnchecked (first); p != nullptr && p->startTicks < stopTick; p = p->next)
        {
            const bool last = p->next == nullptr;
            const double a = std::trunc (p->startTicks);
            const double b = last ? hi : std::trunc (p->next->startTicks);

            // The last point has no end of its own, so it is dropped only when it starts right of
            // hi. A skipped point keeps its handlePosition and hitPath from an earlier paint.
            if (a > hi || (! last && b < lo))
                continue;

            // Two points less than 5 ticks apart, such as 1920 and 1924, make a step: a steep line
            // with an outlined handle.
            const bool isShort = ! last && b - a < 5.0;
            // A difference of up to 0.001 bpm is drawn flat, so 120 followed by 120.0005 is no
            // ramp. Short segments are excluded, so a ramp is at least 5 ticks long and the
            // division by b - a in tempoAt is by a non-zero length.
            const bool isRamp = ! last && ! isShort && std::abs ((double) (float) p->next->bpm - p->bpm) > 0.001;
            const double ca = juce::jmax (a, lo);
            const double cb = juce::jmin (b, hi);
            // Tempo on a ramp is geometric over ticks: from 60 to 240 bpm over 960 ticks, the
            // tempo at tick 480 is 60 x 4^0.5 = 120, not the arithmetic mean of 150.
            const auto tempoAt = [&] (double t)
            {
                return isRamp ? p->bpm * std::pow (p->next->bpm / p->bpm, (t - a) / (b - a)) : p->bpm;
            };

            const auto colour = isListed (selected, p) || isListed (selected, p->next) ? selectedColour : handleColour;
            const juce::Point<float> start (xOfTicks (ca), yOfBpm (tempoAt (ca)));
            // This is the start of the drawn part. For a point left of lo it lies at lo instead of
            // at the point itself. The drag lines below and the span test in mouseDown read it.
            p->handlePosition = start;
            p->hitPath.clear();
            g.setColour (juce::Colours::white);

            // A ramp that starts left of lo gets no handle, since its drawn start is merely a
            // place on the ramp. Its hitPath was cleared above and stays empty, so the point
            // cannot be grabbed there.
            if (! (isRamp && a < lo))
            {
                p->hitPath.addEllipse (start.x - 3.0f, start.y - 3.0f, 6.0f, 6.0f);
                g.setColour (colour);

                if (isShort)
                    g.strokePath (p->hitPath, juce::PathStrokeType (1.01f));
                else
                    g.fillPath (p->hitPath);
            }

            if (isShort)
            {
                // Drawn between the unclipped ends, as the step is a few ticks wide. It adds
                // neither shade nor insert area, so holding the pointer on a step inserts no
                // point.
                g.drawLine (xOfTicks (a), yOfBpm (p->bpm), xOfTicks (b), yOfBpm (p->next->bpm), 1.5f);
            }
            else if (isRamp)
            {
                // The two ends lie on the geometric curve, even when clipped by the view; between
                // them the ramp is drawn as a straight line.
                const juce::Point<float> end (xOfTicks (cb), yOfBpm (tempoAt (cb)));
                juce::Path line;
                line.startNewSubPath (start);
                line.lineTo (end);
                g.strokePath (line, juce::PathStrokeType (1.5f));

                shade.startNewSubPath (start);
                shade.lineTo (end);
                shade.lineTo (end.x, h);
                shade.lineTo (start.x, h);
                shade.closeSubPath();

                // The area that accepts a hold for inserting a point: a strip from the ramp line
                // to 30 pixels below it. Flat segments use 20 pixels.
                juce::Path band (line);
                band.lineTo (end.translated (0.0f, 30.0f));
                band.lineTo (start.translated (0.0f, 30.0f));
                band.closeSubPath();
                insertAreas.push_back (band);
            }
            else
            {
                // The last segment runs on to the right edge of the lane. The jmax below keeps the
                // rectangle from having a negative width if its start lies beyond that edge.
                const float x1 = last ? w : xOfTicks (cb);
                const float y = yOfBpm (p->bpm);
                g.drawLine (start.x, y, x1, y, 1.0f);
                shade.addRectangle (juce::Rectangle<float>::leftTopRightBottom (start.x, y, juce::jmax (start.x, x1), h));

                juce::Path band;
                band.addRectangle (juce::Rectangle<float>::leftTopRightBottom (start.x, y, juce::jmax (start.x, x1), y + 20.0f));
                insertAreas.push_back (band);
            }
        }

        // Where neighbouring shapes overlap, the overlap stays filled; the even-odd rule would
        // leave a gap there.
        shade.setUsingNonZeroWinding (true);
        g.setGradientFill (areaGradient (h));
        g.fillPath (shade);
    }

    if (pointHovered)
    {
        g.setColour (handleColour);
        g.fillEllipse (hoverPosition.x - 5.0f, hoverPosition.y - 5.0f, 10.0f, 10.0f);
    }

    // While a point is dragged, orange lines tie it to each neighbour of exactly the same tempo,
    // to show when they are level. This runs after the segment loop so that the handle positions
    // of the drawn points are fresh.
    if (dragging && draggedPoint != nullptr)
    {
        g.setColour (juce::Colours::orange);
        const auto at = draggedPoint->handlePosition;

        if (auto* previous = draggedPoint->prev; previous != nullptr && previous->bpm == draggedPoint->bpm)
            g.drawLine (juce::Line<float> (previous->handlePosition, at));

        if (auto* following = draggedPoint->next; following != nullptr && following->bpm == draggedPoint->bpm)
        {
            // A neighbour outside the drawn range may hold a position from an earlier paint. If it
            // is not to the right of the handle and inside the lane, the line runs level to the
            // right edge instead.
            const auto to = following->handlePosition;
            g.drawLine (juce::Line<float> (at, to.x > at.x && to.x < w ? to : juce::Point<float> (w, at.y)));
        }
    }

    paintLaneBackground (g);

    if (selected.size() >= 2)
    {
        // The list need not run from left to right, so the smaller x is taken as the left side.
        const float x0 = xOfTicks (selected.front()->startTicks);
        const float x1 = xOfTicks (selected.back()->startTicks);
        g.setColour (juce::Colour (0x1affffff));
        g.fillRect (juce::Rectangle<float>::leftTopRightBottom (juce::jmin (x0, x1), 0.0f, juce::jmax (x0, x1), h));
    }
}

//==============================================================================
// Pointer

void BpmTrack::mouseMove (const juce::MouseEvent& e)
{
    // Outside the musical view points cannot be edited. The overlay is shown instead and the hover
    // state is left alone.
    if (! isMusicalView())
    {
        preventEditOverlay.show();
        return;
    }

    bool over = false;

    for (auto* p : currentPoints())
    {
        if (p->hitPath.contains (e.position))
        {
            over = true;
            // The centre of the handle, not the pointer, so that the larger hover circle sits
            // exactly around it.
            hoverPosition = p->hitPath.getBounds().getCentre();
            break;
        }
    }

    if (over != pointHovered)
    {
        pointHovered = over;
        repaint();
    }
}

// A press can arm several gestures: the hold timer that inserts a point on the line, the delete
// menu, the drag of one point, and the drag of a selected span. mouseDrag and mouseUp tell them
// apart by dragging and draggedPoint.
void BpmTrack::mouseDown (const juce::MouseEvent& e)
{
    auto* owner = getOwnerTimeline();

    if (isMusicalView())
    {
        for (const auto& area : insertAreas)
        {
            if (area.contains (e.position))
            {
                // The place of the press is kept because timerCallback gets no mouse event. The
                // count restarts at 0, or an earlier, interrupted hold would shorten this one.
                insertPosition = e.position;
                insertTimerTicks = 0;
                startTimer (100);
                break;
            }
        }

        const auto& points = currentPoints();

        if (e.mods.isPopupMenu())
        {
            for (auto* p : points)
            {
                if (p->startTime < viewStartSeconds || ! p->hitPath.contains (e.position))
                    continue;

                draggedPoint = p;
                juce::PopupMenu menu;
                menu.addItem (1, "Delete point");

                // The node, not the list position: the list may change before the choice.
                DialogService::getInstance().showPopupMenu (menu, juce::PopupMenu::Options().withMousePosition(),
                    [weak = juce::Component::SafePointer<BpmTrack> (this), pointNode = p->node] (int choice)
                    {
                        // The choice arrives later, when the lane may have been deleted; the weak
                        // pointer is null then.
                        if (choice == 1 && weak != nullptr)
                            weak->deletePointNode (pointNode);
                    });
            }
        }

        for (auto* p : points)
        {
            // Points are in tick order, so none after this one can be in view. Points left of the
            // view are skipped as well, because paint may not have refreshed their hit paths.
            if (p->startTicks > viewEndTicks)
                break;

            if (p->startTicks < viewStartTicks)
                continue;

            if (p->hitPath.contains (e.position))
            {
                draggedPoint = p;
                dragging = true;

                if (owner != nullptr)
                    owner->itemDragInProgress = true;

                break;
            }
        }
    }

    // The default starting tick of a drag. A press inside a selected span replaces it below with
    // the snapped pointer tick, which mouseDrag subtracts from.
    if (draggedPoint != nullptr)
        dragTick = truncateToIntRange (draggedPoint->startTicks, 0);

    if (owner != nullptr && owner->selectedTempoPoints.size() >= 2)
    {
        // The span is measured between the handles as last painted, with either end allowed to be
        // the left one.
        const float a = owner->selectedTempoPoints.front()->handlePosition.x;
        const float b = owner->selectedTempoPoints.back()->handlePosition.x;

        if (e.position.x >= juce::jmin (a, b) && e.position.x <= juce::jmax (a, b))
        {
            // A press inside the selected span drags all of it: the selection as it
            // stands now is the drag's starting point.
            owner->takeDragStartCopies();
            dragging = true;
            dragTick = snappedPointerTicks (e);
        }
    }
}

void BpmTrack::mouseDrag (const juce::MouseEvent& e)
{
    auto* owner = getOwnerTimeline();

    if (draggedPoint != nullptr && owner != nullptr)
        owner->itemDragInProgress = true;

    if (! isMusicalView())
        return;

    // Moving the pointer cancels a pending insertion: a hold must be still.
    stopTimer();

    if (! dragging)
        return;

    // A held point goes before the selection: this branch returns before the span is moved.
    if (draggedPoint != nullptr)
    {
        const double h = juce::jmax (1, getHeight());
        // The top of the lane is maxBpm and the bottom minBpm. With a range of 40 to 240 and the
        // pointer a quarter of the way down, the tempo is 240 - 200 x 0.25 = 190. The result stays
        // 5 bpm inside both edges, so the handle remains reachable, and is rounded to a whole
        // number.
        const double v = std::round (juce::jlimit (minBpm + 5.0, maxBpm - 5.0,
                                                   maxBpm + (minBpm - maxBpm) * (e.position.y / h)));
        bpmTooltip.setText (juce::String (v, 0), juce::dontSendNotification);
        bpmTooltip.setBounds (juce::roundToInt (e.position.x) + 20, juce::roundToInt (e.position.y) - 10, 40, 20);
        bpmTooltip.setVisible (true);
        bpmTooltip.toFront (false);

        // The object alone is changed during the drag. mouseUp writes the node, so a drag does not
        // leave an undo entry for each mouse move.
        draggedPoint->bpm = v;
        hoverPosition.y = e.position.y;

        // A point within the first 0.1 s changes its tempo but not its position, which keeps the
        // start of the map covered.
        if (draggedPoint->startTime > 0.1)
        {
            const int tick = snappedPointerTicks (e);
            hoverPosition.x = xOfTicks (tick);
            draggedPoint->startTicks = tick;
            rebuildTempoMap();
        }

        repaint();
        return;
    }

    if (owner == nullptr)
        return;

    const int t = snappedPointerTicks (e);

    // Each move adds just the step since the last one: a point at 960 with dragTick 480 and the
    // pointer at 720 goes to 1200. The sum is formed in double, so the int ticks cannot overflow.
    // Unlike a single point, the nodes are written at once.
    for (auto* p : owner->selectedTempoPoints)
        p->node.setProperty (IDs::startTicks, p->startTicks + (double) t - (double) dragTick, p->undoManager);

    // The next move is measured from here; otherwise the distance already covered would be added
    // again.
    dragTick = t;
}

void BpmTrack::mouseUp (const juce::MouseEvent&)
{
    // Cleared in either view: a flag left raised would keep the track area from
    // starting any gesture of its own.
    const bool wasDragging = std::exchange (dragging, false);
    auto* point = std::exchange (draggedPoint, nullptr);

    if (! isMusicalView())
        return;

    stopTimer();

    // A span drag has nothing left to write, since mouseDrag has already put its ticks into the
    // nodes.
    if (wasDragging && point != nullptr)
    {
        // Both values are copied before the first write. A rebuild set off by it may reload the
        // object from its node, which still holds the old tempo.
        const double ticks = point->startTicks, bpm = point->bpm;
        point->node.setProperty (IDs::startTicks, ticks, point->undoManager);

        // The tick write may have rebuilt the lists; the point object stays (it has
        // its node), so the tempo follows on the same object.
        point->node.setProperty (IDs::bpm, bpm, point->undoManager);
        bpmTooltip.setVisible (false);
        repaint();
    }
}

void BpmTrack::timerCallback()
{
    // The test sees 0, 1, 2 and then 3, so the fourth callback inserts: about 400 ms after the
    // press with the 100 ms timer.
    if (insertTimerTicks++ > 2)
    {
        insertTimerTicks = 0;
        insertPointAtHold();
    }
}

// Adds a point where the pointer was held. The line is tested again, because a paint during the
// hold may have rebuilt the insert areas.
void BpmTrack::insertPointAtHold()
{
    stopTimer();

    const bool onLine = std::any_of (insertAreas.begin(), insertAreas.end(),
                                     [this] (const juce::Path& area) { return area.contains (insertPosition); });

    if (! onLine)
        return;

    // The tick is taken from the pixel without snapping to the grid.
    const int t = xToTicks (juce::roundToInt (insertPosition.x));
    auto contentSet = findContentSet (shownSetIndex);

    // A set outside the tree is refused: a point added to it would not reach the tempo map.
    if (! contentSet.isValid() || ! contentSet.getParent().isValid())
        return;

    juce::ValueTree point (IDs::bpmPoint);
    // The new point takes the tempo already in force at its tick, so it lies on the line. Its
    // properties are set without undo because it is not in the tree yet; the append alone is the
    // undoable step.
    point.setProperty (IDs::bpm, tempoAtTicks (currentPoints(), t), nullptr);
    point.setProperty (IDs::startTicks, t, nullptr);
    contentSet.appendChild (point, getProjectUndoManager());
}

void BpmTrack::deletePointNode (const juce::ValueTree& pointNode)
{
    auto contentSet = findContentSet (shownSetIndex);

    // The menu's answer can come after the node was removed or another set was shown. removeChild
    // runs only if the node still belongs to the shown set.
    if (contentSet.isValid() && pointNode.getParent() == contentSet)
        contentSet.removeChild (pointNode, getProjectUndoManager());

    // Runs even if nothing was removed, so the set is not left without its initial point when the
    // last one is deleted.
    ensureInitialPoint();
}

void BpmTrack::mouseDoubleClick (const juce::MouseEvent& e)
{
    if (! isMusicalView())
        return;

    for (auto* p : currentPoints())
    {
        if (p->startTime < viewStartSeconds || ! p->hitPath.contains (e.position))
            continue;

        // Takes the hover circle away from under the editor; openTempoEditor ends with the repaint
        // that shows it.
        pointHovered = false;
        openTempoEditor (p->node, e.getScreenPosition());
    }
}

// Returns the text the label should show. A value from 5 to 400 that differs from the current one
// is written, so "97.5" gives "97.50". With a tempo of 120, "500" leaves the node alone and gives
// "120.00", and so does text without a number, which reads as 0.
juce::String BpmTrack::applyTypedTempo (const juce::ValueTree& pointNode, const juce::String& typed)
{
    // A ValueTree is a handle: the copy refers to the same node and is needed because setProperty
    // is not const.
    auto node = pointNode;
    const double current = BpmPoint::readableTempo (node.getProperty (IDs::bpm));
    const double value = typed.getDoubleValue();

    // Compared as floats, so a difference below float precision makes no undo entry.
    if (value >= 5.0 && value <= 400.0 && (float) value != (float) current)
    {
        node.setProperty (IDs::bpm, value, getProjectUndoManager());
        return juce::String (value, 2);
    }

    return juce::String (current, 2);
}

void BpmTrack::openTempoEditor (const juce::ValueTree& pointNode, juce::Point<int> screenPosition)
{
    bpmEditLabel.setEditable (true, false, false);
    bpmEditLabel.setText (juce::String (BpmPoint::readableTempo (pointNode.getProperty (IDs::bpm)), 2),
                          juce::dontSendNotification);
    bpmEditLabel.setJustificationType (juce::Justification::centred);

    // Set before the editor opens, since the text editor is created anew each time and needs its
    // filter then. The editor takes ownership of the filter.
    bpmEditLabel.onEditorShow = [this]
    {
        if (auto* editor = bpmEditLabel.getCurrentTextEditor())
        {
            editor->setInputFilter (new DecimalInputFilter (false, 7), true);
            editor->setJustification (juce::Justification::centred);
        }
    };

    // Captures the node and not the point object, which a rebuild may replace while the box is
    // open. The label is set without notification, or this callback would call itself.
    bpmEditLabel.onTextChange = [this, pointNode]
    {
        bpmEditLabel.setText (applyTypedTempo (pointNode, bpmEditLabel.getText()), juce::dontSendNotification);

        if (auto* box = bpmEditLabel.findParentComponentOfClass<juce::CallOutBox>())
            box->dismiss();
    };

    // The call-out box owns and deletes the container. The label is a member of the lane and
    // merely its child, so it outlives the box and can be used again.
    auto container = std::make_unique<juce::Component>();
    container->setSize (60, 20);
    bpmEditLabel.setBounds (0, 0, 60, 20);
    container->addAndMakeVisible (bpmEditLabel);

    juce::CallOutBox::launchAsynchronously (std::move (container),
                                            { screenPosition.x - 30, screenPosition.y - 10, 60, 20 }, nullptr);

    // The box is launched asynchronously, so the label is not on screen yet. The editor opens
    // after a short delay, and not at all if the label is not showing by then.
    bpmEditorOpening.start (20, [this]
    {
        if (bpmEditLabel.isShowing())
            bpmEditLabel.showEditor();
    });

    repaint();
}

void BpmTrack::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    // Zooms the tempo range around the pointer. Each end moves in proportion to its distance from
    // the pointer, so the tempo under it stays put. With 50 to 250, the pointer a quarter down and
    // a delta of 0.2, the range becomes 57.5 to 247.5, and the pointer is at 200 before and after.
    const double d = wheel.deltaY;

    if (e.mods.isCommandDown() || d == 0.0 || ! std::isfinite (d))
        return;

    const double f = getHeight() > 0 ? e.position.y / getHeight() : 0.0;
    minBpm += d * (1.0 - f) * 50.0;
    maxBpm -= d * f * 50.0;
    minBpm = juce::jmax (0.0, minBpm);
    maxBpm = juce::jmin (400.0, maxBpm);

    // Keeps the range 20 bpm wide or more, so 110 to 120 becomes 105 to 125. mouseDrag relies on
    // this: its limits lie 5 bpm inside each edge and must not cross.
    if (maxBpm - minBpm < 20.0)
    {
        const double middle = 0.5 * (minBpm + maxBpm);
        minBpm = middle - 10.0;
        maxBpm = middle + 10.0;
    }

    bpmGrid.showRange (minBpm, maxBpm);
    // The flag is left for the asynchronous update, which merges a quick run of wheel steps into
    // one call.
    bpmRangeChanged = true;
    triggerAsyncUpdate();
    repaint();
}

void BpmTrack::selectAllContents()
{
    if (auto* owner = getOwnerTimeline())
    {
        owner->refreshTrackInfo();
        owner->repaint();
    }
}
