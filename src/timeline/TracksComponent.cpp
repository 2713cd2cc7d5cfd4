/*
 * Handles the mouse over an area of track rows: hover views, selection, the lasso, wheel and zoom
 * navigation, and file drops. Events of the area and its nested children come through
 * ListenerPath, which sets a flag around the call; the handlers ignore or pass on calls made
 * without it, so one event is handled once. A press snapshots or clears the owner's selection,
 * drags schedule delayed lasso updates that rebuild the selection from that snapshot, and the
 * release finishes or cancels the last one. Middle drags, the wheel and magnifying go to the
 * owner's grid, and file drags to a TrackAreaFileDrop.
 */
#include "timeline/TracksComponent.h"

#include "timeline/MainTimeline.h"
#include "model/Identifiers.h"
#include "tempo/BpmPoint.h"
#include "tempo/BpmTrack.h"
#include "timeline/Timeline.h"
#include "timeline/TrackAreaFileDrop.h"
#include "tracks/ViewAxis.h"
#include "tracks/AudioFile.h"
#include "tracks/AudioTrack.h"
#include "tracks/ContentComponent.h"
#include "tracks/ContentGui.h"
#include "tracks/RegionTrack.h"
#include "tracks/ItemLaneTrack.h"
#include "tracks/TimecodeContent.h"
#include "tracks/TimecodeTrack.h"
#include "tracks/TimelineTrack.h"

#include <algorithm>
#include <cmath>
#include <functional>

// Set by a drag with the middle button and cleared on release, after the grid has received its
// mouse-up.
bool middleDragActive = false;

namespace
{
// Drag events arriving within this time share one lasso update.
constexpr int lassoDelayMs = 100;
/** y of the ruler's upper band, where it zooms and pans. */
constexpr float rulerBandY = 25.0f;

const juce::Colour lassoFill { 0x803264c8u };
const juce::Colour lassoOutline { 0x80ffffffu };

bool isInSelection (const std::vector<ContentBase*>& sortedList, const ContentBase* item)
{
    // The list must be sorted by address, or the binary search can miss an item. std::less is used
    // because it gives a total order for unrelated pointers, which the plain < operator does not
    // guarantee.
    return std::binary_search (sortedList.begin(), sortedList.end(), item, std::less<const ContentBase*>());
}

void sortByAddress (std::vector<ContentBase*>& list)
{
    // The list is often in order already, and checking takes one linear pass, so the sort runs
    // only when needed.
    if (! std::is_sorted (list.begin(), list.end(), std::less<const ContentBase*>()))
        std::sort (list.begin(), list.end(), std::less<const ContentBase*>());
}

/** The item model of the component that received a press: a media item component
    (or a child of one), else a hover view's model; null otherwise. */
ContentBase* pressedItemOf (juce::Component* c)
{
    if (c == nullptr)
        return nullptr;

    if (auto* media = dynamic_cast<ContentComponent*> (c))
        return media;

    if (auto* media = dynamic_cast<ContentComponent*> (c->getParentComponent()))
        return media;

    if (auto* view = dynamic_cast<ContentGui*> (c))
        return view->getModel();

    return nullptr;
}

/** Hit test of one item (`labelTop`, `labelWidth`: the label box of a "Go" item). */
bool itemCovers (const ContentBase& item, const TimelineTrack& track, juce::Point<float> p, int tickUnderMouse,
                 int labelTop, int labelWidth)
{
    // Excludes items that start after the mouse tick. scanTrackForHover() relies on the same rule
    // when it skips the end of its sorted list.
    if (item.startTicks > tickUnderMouse)
        return false;

    const float startX = ticksToX (item.startTicks);

    switch (track.contentDurationType)
    {
        // A "Go" item is hit in its label box, at least 20 pixels wide and at most 30 high, or on
        // the first 5 pixels below it. With a start at x = 100, a label 80 wide at y = 50 and a
        // track 60 high, points down to y = 80 hit up to x = 180; lower ones hit only up to x =
        // 105.
        case 1:
            if (p.y <= (float) (labelTop + juce::jmin (track.getHeight(), 30))
                && p.x < startX + (float) juce::jmax (labelWidth, 20))
                return true;

            return p.x < startX + 5.0f;

        // The fade-out does not count as covered, yet at least 20 pixels from the start do, so a
        // short item can still be hit.
        case 2:
            return p.x < juce::jmax (ticksToX (item.startTicks + item.durationTicks - item.fadeOutTicks), startX + 20.0f);

        default:
            return p.x < juce::jmax (ticksToX (item.startTicks + item.durationTicks), startX + 20.0f);
    }
}

bool laneContains (const TimelineTrack& track, juce::Point<float> p)
{
    return track.getBounds().toFloat().contains (p);
}

bool spansTicks (const ContentBase& item, int minTick, int maxTick)
{
    // Items that merely touch the range are left out: 100 to 200 does not span 200 to 300, because
    // 200 > 200 is false. An empty range inside an item does count: at 150 both tests hold.
    return item.startTicks < maxTick && item.startTicks + item.durationTicks > minTick;
}
} // namespace

//==============================================================================
TracksComponent::TracksComponent (Timeline* o) : owner (o)
{
    // The second argument also delivers the events of all nested children, so presses on items and
    // rows reach this area.
    addMouseListener (&listenerPath, true);
}

TracksComponent::~TracksComponent()
{
    // The listener is a member and is destroyed before the Component base class, so it has to be
    // taken off the base's listener list here.
    removeMouseListener (&listenerPath);
    fileDrop = nullptr;
}

bool TracksComponent::isMainArea() const noexcept
{
    return owner != nullptr && this == &owner->regularTrackArea;
}

// Fills trackList in the order of the child nodes. The entries are plain pointers to tracks held
// by the owner, so the list has to be rebuilt when those tracks are replaced or removed. Nodes
// without a matching track are skipped.
void TracksComponent::rebuildTrackList()
{
    trackList.clear();

    if (owner == nullptr || ! tracksNode.isValid())
        return;

    if (tracksNode.hasType (IDs::specialTracksNode))
    {
        for (const auto& child : tracksNode)
            for (const auto& t : owner->specialTrackRows)
                if (t != nullptr && t->trackNode == child)
                {
                    // ValueTree's == compares the identity of the node, not its contents, so two
                    // rows with equal properties are not confused.
                    trackList.push_back (t.get());
                    break;
                }

        return;
    }

    for (const auto& child : tracksNode)
    {
        if (auto t = owner->findTrack (child))
        {
            t->parentTrack = nullptr;
            trackList.push_back (t.get());
        }
    }

    // A second pass, run after every listed track had its parent cleared, so that clearing cannot
    // undo a link made while collecting children.
    for (auto* t : trackList)
        if (t->trackType == 5)
            t->collectChildTracks();
}

// Converts x to a tick on the axis of currentTimeline. On a seconds axis x is first turned into
// seconds and then passed through the tempo map, since ticks are not evenly spaced there.
int TracksComponent::ticksAtX (float x)
{
    auto* t = currentTimeline;

    if (t == nullptr)
        return 0;

    const double width = t->getTrackAreaWidth();

    if (absoluteTimeMode != 0)
    {
        const auto* tempo = t->axisTempoMap();

        if (width <= 0.0 || tempo == nullptr)
            return 0;

        const double seconds = viewStartSeconds + (viewEndSeconds - viewStartSeconds) * x / width;
        return tempo->secondsToTicks (-1, seconds);
    }

    if (width <= 0.0)
        return viewStartTicks;

    // With ticks 0 to 9600 visible over 800 pixels, x = 200 gives 2400. Calculating in double
    // keeps the difference of the ends from overflowing an int, and the limit makes the final cast
    // valid for an x far outside the view.
    const double ticks = viewStartTicks + ((double) viewEndTicks - viewStartTicks) * x / width;
    return (int) juce::jlimit (-2147483648.0, 2147483647.0, std::trunc (ticks));
}

juce::Rectangle<int> TracksComponent::getLassoRectangle() const
{
    // This constructor puts the two corners in order, so a lasso drawn upwards or to the left also
    // gets a positive size.
    return juce::Rectangle<int> (lassoStart, lassoEnd);
}

//==============================================================================
// The listener path: every event of this area and its nested children, once.

template <typename Handler>
void TracksComponent::deliver (Handler&& handler)
{
    // The earlier value is put back rather than false, so a delivery nested in another one does
    // not switch the outer one off.
    const auto previous = std::exchange (deliveringAsListener, true);
    handler();
    deliveringAsListener = previous;
}

void TracksComponent::ListenerPath::mouseMove (const juce::MouseEvent& e)  { area.deliver ([&] { area.mouseMove (e); }); }
void TracksComponent::ListenerPath::mouseExit (const juce::MouseEvent& e)  { area.deliver ([&] { area.mouseExit (e); }); }
void TracksComponent::ListenerPath::mouseDown (const juce::MouseEvent& e)  { area.deliver ([&] { area.mouseDown (e); }); }
void TracksComponent::ListenerPath::mouseDrag (const juce::MouseEvent& e)  { area.deliver ([&] { area.mouseDrag (e); }); }
void TracksComponent::ListenerPath::mouseUp (const juce::MouseEvent& e)    { area.deliver ([&] { area.mouseUp (e); }); }

void TracksComponent::ListenerPath::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& w)
{
    area.deliver ([&] { area.mouseWheelMove (e, w); });
}

void TracksComponent::ListenerPath::mouseMagnify (const juce::MouseEvent& e, float scale)
{
    area.deliver ([&] { area.mouseMagnify (e, scale); });
}

//==============================================================================
// Hover views

bool TracksComponent::hoverViewStillCovers (juce::Point<int> pi, int tick) const
{
    auto* view = hoveredContentGui;

    // A hover view that sits in another area is not judged here and counts as not covering.
    if (view == nullptr || view->getParentComponent() != this)
        return false;

    auto* model = view->getModel();

    if (model == nullptr || model->track == nullptr)
        return false;

    const auto& track = *model->track;
    const auto p = pi.toFloat();

    if (p.x < ticksToX (model->startTicks))
        return false;

    // The view's own top and width serve as the label box, so the hit area of a "Go" item matches
    // the view being shown.
    const bool xCovered = itemCovers (*model, track, p, tick, view->getY(), view->getWidth());
    return xCovered && pi.y >= track.getY() && pi.y <= track.getBottom();
}

void TracksComponent::showHoverView (ContentBase& item, TimelineTrack& track)
{
    ContentGui* view = nullptr;

    switch (track.trackType)
    {
        case 1:  view = new NoteContent (owner, item.item, &item); break;
        case 7:  view = new TriggerContent (owner, item.item, &item); break;
        case 10: view = new CameraContent (owner, item.item, &item); break;
        default: view = new ContentGui (owner, &item); break;
    }

    // The old view is removed while hoveredContentGui still points to it; assigning the new one
    // first would lose it.
    removeHoveredContentGui();
    hoveredContentGui = view;

    // Where the item has a link for its view, it is set here. The scans create a view only for an
    // item whose `view` is null.
    if (auto** link = hoverViewLinkOf (&item))
        *link = view;

    // The view becomes a sibling of the track, so both use the same coordinates. Its bounds are
    // updated last, once it has a parent.
    auto* parent = track.getParentComponent() != nullptr ? track.getParentComponent() : this;
    parent->addAndMakeVisible (view);
    view->toFront (false);
    view->updateBounds();
}

bool TracksComponent::scanTrackForHover (TimelineTrack& track, juce::Point<int> pi, int tick)
{
    auto* lane = dynamic_cast<ItemLaneTrack*> (&track);

    if (lane == nullptr)
        return false;

    const int viewed = viewedSetIndex.load();
    auto& items = lane->contentSlots[(size_t) viewed].itemsByStart;

    // Checking the order reads every item: only after an item was made or moved.
    if (lane->itemOrderCheckedSet != viewed)
    {
        lane->sortSet (viewed);
        lane->itemOrderCheckedSet = viewed;
    }

    // Items starting after the tick under the mouse cover nothing: start below them.
    auto end = std::upper_bound (items.begin(), items.end(), tick,
                                 [] (int t, const auto& item) { return t < item->startTicks; });
    const auto p = pi.toFloat();

    for (auto it = end; it != items.begin();)
    {
        auto& item = **--it;

        if (! itemCovers (item, track, p, tick, track.getY(), item.labelWidth))
            continue;

        if (item.view == nullptr)
            showHoverView (item, track);

        // Also returned when the item already has a view, so the search stops at the front item
        // and does not go on to one behind it.
        return true;
    }

    return false;
}

bool TracksComponent::scanRegionsForHover (juce::Point<int> pi, int tick)
{
    auto* lane = dynamic_cast<RegionTrack*> (owner != nullptr ? owner->regionTrack : nullptr);

    if (lane == nullptr)
        return false;

    const auto& regions = lane->getRegions (viewedSetIndex.load());
    const auto p = pi.toFloat();

    // The list is in start order once the lane's paint or deferred update has run;
    // tested from the last start back, the later of two overlapping regions wins.
    for (auto it = regions.rbegin(); it != regions.rend(); ++it)
    {
        auto& region = **it;

        if (! itemCovers (region, *lane, p, tick, lane->getY(), region.labelWidth))
            continue;

        if (region.view == nullptr)
            showHoverView (region, *lane);

        return true;
    }

    return false;
}

void TracksComponent::mouseMove (const juce::MouseEvent& event)
{
    if (deliveringAsListener)
        updateHoverView (event.getEventRelativeTo (this).position);
}

// Keeps the present view while the pointer is still on its item, even if another item overlaps
// there. Otherwise it removes the view and searches the region lane first, then the note, trigger
// and camera tracks, and stops at the first hit.
void TracksComponent::updateHoverView (juce::Point<float> p)
{
    const int tick = ticksAtX (p.x);

    if (hoveredContentGui != nullptr)
    {
        if (hoverViewStillCovers (p.toInt(), tick))
            return;

        removeHoveredContentGui();
    }

    auto* main = dynamic_cast<MainTimeline*> (owner);

    if (main == nullptr)
        return;

    // The top area looks at pinned tracks and the main area at unpinned ones, so the two do not
    // compete for the same row.
    const bool topArea = ! isMainArea();

    if (topArea && main->regionTrack != nullptr && main->regionTrack->isVisible()
        && main->regionTrack->getParentComponent() == this && laneContains (*main->regionTrack, p)
        && scanRegionsForHover (p.toInt(), tick))
        return;

    for (auto* list : { &main->noteTracks, &main->triggerTracks, &main->cameraTracks })
    {
        for (auto* input : *list)
        {
            auto* track = dynamic_cast<TimelineTrack*> (input);

            if (track == nullptr || ! track->isVisible() || track->pinnedToTop != topArea
                || track->getParentComponent() != this || ! laneContains (*track, p))
                continue;

            const int kind = track->trackType;

            if (kind != 1 && kind != 3 && kind != 7 && kind != 10)
                continue;

            if (scanTrackForHover (*track, p.toInt(), tick))
                return;
        }
    }
}

void TracksComponent::mouseExit (const juce::MouseEvent& e)
{
    if (! deliveringAsListener)
        return;

    auto* view = hoveredContentGui;

    if (view == nullptr || view->getParentComponent() != this)
        return;

    // Moving from a lane onto the view lying over it also causes an exit. The position is
    // converted to the view's coordinates, and the view goes only if the pointer is really outside
    // it.
    const auto onView = view->getLocalPoint (e.eventComponent, e.position);

    if (! view->getLocalBounds().toFloat().contains (onView))
        removeHoveredContentGui();
}

//==============================================================================
// Selection

void TracksComponent::mouseDown (const juce::MouseEvent& event)
{
    if (! deliveringAsListener || owner == nullptr)
        return;

    const auto e = event.getEventRelativeTo (this);
    auto& selected = owner->selectedItems;
    // The membership test and the Command toggle below both use binary searches, and a lasso
    // appends items without keeping the order.
    sortByAddress (selected);

    // A new gesture: an update still scheduled by the last one (released before it
    // ran) must neither swallow this lasso's updates nor evaluate it.
    ++lassoGesture;
    lassoUpdatePending = false;
    lassoUpdateCancelled = false;

    auto* pressed = pressedItemOf (event.originalComponent);
    auto* tempo = owner->bpmTrack;

    if (tempo != nullptr && event.originalComponent == tempo && owner->selectedTempoPoints.size() >= 2)
    {
        const auto a = owner->selectedTempoPoints.front()->startTicks;
        const auto b = owner->selectedTempoPoints.back()->startTicks;
        const auto tick = (double) ticksAtX (e.position.x);

        // A press between the outermost selected tempo points starts a drag of the whole group.
        // The selection is copied and left alone, and the return skips the clearing and the lasso
        // start below.
        if (tick >= juce::jmin (a, b) && tick <= juce::jmax (a, b))
        {
            owner->takeDragStartCopies();
            return;
        }
    }

    const bool command = e.mods.isCommandDown();
    bool keep = false;

    // Shift drops the old selection. Without it, Command keeps the selection, as does a press on
    // an item that is already selected, so a group can be dragged by any of its members.
    if (! e.mods.isShiftDown())
        keep = command || (pressed != nullptr && isInSelection (selected, pressed));

    if (keep)
    {
        // lassoUpdate() starts again from these copies each time, so they have to be taken before
        // the first drag.
        owner->takeDragStartCopies();
    }
    else
    {
        if (auto* main = dynamic_cast<MainTimeline*> (owner))
            main->clearSelection();

        owner->repaint();
    }

    lassoStart = e.position.toInt();
    lassoEnd = lassoStart;

    if (pressed != nullptr)
    {
        // After clearing, the pressed item becomes the selection whatever the button. With a
        // selection still present, other buttons than the left change nothing, Command toggles the
        // item, and a plain press on an unselected item replaces the rest.
        if (selected.empty())
        {
            selected.push_back (pressed);
        }
        else if (! e.mods.isLeftButtonDown())
        {
        }
        else if (command)
        {
            // lower_bound gives both the place of the item, if present, and the spot where
            // inserting it keeps the list sorted.
            auto at = std::lower_bound (selected.begin(), selected.end(), pressed, std::less<const ContentBase*>());

            if (at != selected.end() && *at == pressed)
                selected.erase (at);
            else
                selected.insert (at, pressed);
        }
        else if (! isInSelection (selected, pressed))
        {
            selected.clear();
            selected.push_back (pressed);
            owner->repaint();
        }
    }

    owner->refreshTrackInfo();
}

void TracksComponent::mouseDrag (const juce::MouseEvent& event)
{
    if (! deliveringAsListener || owner == nullptr)
        return;

    // An item or tempo point being dragged owns the gesture, so neither a lasso nor a pan may
    // start alongside it.
    if (owner->itemDragInProgress || (owner->bpmTrack != nullptr && owner->bpmTrack->dragging))
        return;

    if (event.mods.isMiddleButtonDown())
    {
        middleDragActive = true;

        // Within a pixel of the press the view stays exactly where it is; the ruler
        // takes its anchor from the press position at the first real step.
        if (std::abs (juce::roundToInt (event.getDistanceFromDragStartX())) > 1 || owner->grid == nullptr
            || owner->grid->zoomDragActive)
            forwardToGrid (event, 0);

        return;
    }

    lassoEnd = event.getEventRelativeTo (this).position.toInt();

    // The first drag event starts the timer, and later ones only move lassoEnd until it fires.
    // lassoUpdate() then clears the pending flag, and the next drag event starts another timer.
    if (! lassoUpdatePending)
    {
        const auto mods = event.mods;
        const auto gesture = lassoGesture;
        lassoUpdateMods = mods;
        lassoUpdateCall.start (lassoDelayMs, [this, mods, gesture]
        {
            // A timer left over from an earlier press carries an old number and does nothing.
            if (lassoGesture == gesture)
                lassoUpdate (mods);
        });
    }

    lassoUpdatePending = true;
    repaint();
}

void TracksComponent::mouseUp (const juce::MouseEvent& event)
{
    if (! deliveringAsListener || owner == nullptr)
        return;

    // Sorting is put off until this event has been handled. The weak reference covers a timeline
    // that is deleted before then.
    juce::MessageManager::callAsync ([weak = juce::WeakReference<Timeline> (owner)]
    {
        if (auto* t = weak.get())
            sortByAddress (t->selectedItems);
    });

    owner->itemDragInProgress = false;

    if (lassoUpdatePending)
    {
        if (lassoVisible)
        {
            // The lasso is on screen: what it covers at the release is what gets
            // selected, not the stretch it covered at its last update.
            ++lassoGesture;
            lassoUpdate (lassoUpdateMods);
        }
        else
        {
            // Released before the first update, the gesture counts as a click. The timer is still
            // due, and since the gesture number is unchanged it runs lassoUpdate(), which sees
            // this flag, resets both flags and selects nothing.
            lassoUpdateCancelled = true;
        }
    }

    if (lassoVisible)
    {
        lassoVisible = false;
        repaint();
    }

    if (middleDragActive)
    {
        forwardToGrid (event, 1);
        middleDragActive = false;
    }
}

//==============================================================================
// Lasso

void TracksComponent::autoScroll (juce::Point<int> lassoPoint)
{
    if (auto* viewport = findParentComponentOfClass<juce::Viewport>())
    {
        const auto p = viewport->getLocalPoint (this, lassoPoint);
        // Scrolling starts within 10 pixels of the viewport's edge and moves at most 10 pixels per
        // call, so a lasso can reach rows outside the view.
        viewport->autoScroll (p.x, p.y, 10, 10);
    }
}

void TracksComponent::lassoUpdate (juce::ModifierKeys mods)
{
    if (owner == nullptr)
        return;

    if (lassoUpdateCancelled)
    {
        lassoUpdateCancelled = false;
        lassoUpdatePending = false;
        return;
    }

    // Each update starts from the selection at the press, not from the last update, so items the
    // lasso no longer covers drop out again. The old list is kept to see whether the info panel
    // needs a refresh.
    const auto before = owner->selectedItems;
    owner->selectedItems = owner->dragStartItems;
    owner->selectedTracks = owner->dragStartTracks;
    owner->selectedTempoPoints = owner->dragStartTempoPoints;

    const auto lasso = getLassoRectangle();
    const int minTick = juce::jmin (ticksAtX ((float) lassoStart.x), ticksAtX ((float) lassoEnd.x));
    const int maxTick = juce::jmax (ticksAtX ((float) lassoStart.x), ticksAtX ((float) lassoEnd.x));

    autoScroll (lassoEnd);
    lassoVisible = true;

    if (isMainArea())
    {
        selectItemsInLasso (owner->selectedItems, lasso, minTick, maxTick, false);
    }
    else
    {
        // In the top area a lasso without Command starts from nothing. The main area adds to the
        // copied selection in either case.
        if (! mods.isCommandDown())
        {
            owner->selectedItems.clear();
            owner->selectedTempoPoints.clear();
        }

        // Regions, when the rectangle reaches the region lane.
        if (auto* regions = dynamic_cast<RegionTrack*> (owner->regionTrack);
            regions != nullptr && ! lasso.isEmpty() && ! regions->getBounds().isEmpty()
            && regions->getBounds().intersects (lasso))
        {
            const int minT = ticksAtX ((float) lasso.getX()), maxT = ticksAtX ((float) lasso.getRight());

            for (const auto& region : regions->getRegions (viewedSetIndex.load()))
                if (spansTicks (*region, minT, maxT)
                    && std::find (owner->selectedItems.begin(), owner->selectedItems.end(), region.get())
                           == owner->selectedItems.end())
                    owner->selectedItems.push_back (region.get());
        }

        selectItemsInLasso (owner->selectedItems, lasso, ticksAtX ((float) lasso.getX()),
                            ticksAtX ((float) lasso.getRight()), true);
        selectTempoPointsInLasso (lasso);
    }

    repaint();

    if (owner->selectedItems != before)
        owner->refreshTrackInfo();

    // Cleared at the end, so that the next drag event can schedule another update.
    lassoUpdatePending = false;
}

void TracksComponent::selectItemsInLasso (std::vector<ContentBase*>& selection, juce::Rectangle<int> lasso,
                                          int minTick, int maxTick, bool topArea)
{
    if (owner == nullptr)
        return;

    // Membership by a mark on each item rather than a search of the selection: the
    // test then reads only the item it already reads the times of.
    static juce::uint64 lastLassoMark = 0;
    // Each call uses a new number, so marks from earlier calls need no clearing. Items start out
    // selected if they carry the current number, which the loop below gives to the existing
    // selection to prevent duplicates.
    const auto mark = ++lastLassoMark;

    for (auto* item : selection)
        if (item != nullptr)
            item->lassoMark = mark;

    std::vector<ContentBase*> added;
    const int viewed = viewedSetIndex.load();

    const auto take = [&] (ContentBase* item)
    {
        item->lassoMark = mark;
        added.push_back (item);
    };

    const auto consider = [&] (ContentBase* item)
    {
        if (item != nullptr && spansTicks (*item, minTick, maxTick) && item->lassoMark != mark)
            take (item);
    };

    for (const auto& shared : owner->tracks)
    {
        auto* track = shared.get();

        // A track takes part only if it is visible, belongs to this area and is touched by the
        // lasso. Within it most kinds are then chosen by time alone, whatever the item's height in
        // the lane.
        if (track == nullptr || ! track->isVisible() || track->pinnedToTop != topArea
            || lasso.isEmpty() || track->getBounds().isEmpty() || ! track->getBounds().intersects (lasso))
            continue;

        switch (track->trackType)
        {
            case 1:
            case 7:
            case 10:
                if (auto* lane = dynamic_cast<ItemLaneTrack*> (track))
                {
                    lane->repaint();

                    for (const auto& item : lane->getItemsByStart (viewed))
                        consider (item.get());
                }
                break;

            case 0:
                if (auto* lane = dynamic_cast<AudioTrack*> (track))
                    for (const auto& clip : lane->getItems (viewed))
                        consider (clip.get());
                break;

            case 2:
                if (auto* lane = dynamic_cast<TimecodeTrack*> (track))
                    for (const auto& item : lane->getItemsByStart (viewed))
                        consider (item.get());
                break;

            case 9:
                // Visual media items are components of this area: taken by their bounds.
                for (auto* child : getChildren())
                    if (auto* media = dynamic_cast<ContentComponent*> (child);
                        media != nullptr && media->track == track && media->isVisible()
                        && media->getBounds().intersects (lasso) && media->lassoMark != mark)
                        take (media);
                break;

            default:
                break;
        }
    }

    // Appending breaks the order by address. The sorts in mouseDown() and after mouseUp() restore
    // it.
    selection.insert (selection.end(), added.begin(), added.end());
}

void TracksComponent::selectTempoPointsInLasso (juce::Rectangle<int> lasso)
{
    auto* tempo = owner->bpmTrack;

    // Points are selected only on a musical axis, with the tempo track shown in this area and the
    // lasso starting above its bottom edge.
    if (tempo == nullptr || absoluteTimeMode != 0 || ! tempo->isVisible()
        || tempo->getParentComponent() != this || lasso.getY() >= tempo->getBottom())
        return;

    const auto& points = tempo->pointsBySet[tempo->shownSetIndex];
    auto& selected = owner->selectedTempoPoints;
    const auto isSelected = [&selected] (const BpmPoint* p)
    { return std::find (selected.begin(), selected.end(), p) != selected.end(); };

    for (auto* p : points)
    {
        // Handle positions are relative to the tempo track, so its offset is added before
        // comparing them with the lasso.
        const juce::Point<int> centre ((int) std::trunc (p->handlePosition.x) + tempo->getX(),
                                       (int) std::trunc (p->handlePosition.y) + tempo->getY());

        if (lasso.contains (centre) && ! isSelected (p))
            selected.push_back (p);
    }

    if (selected.size() < 2)
        return;

    const auto byPosition = [] (const BpmPoint* a, const BpmPoint* b) { return a->startTicks < b->startTicks; };
    std::stable_sort (selected.begin(), selected.end(), byPosition);
    const double first = selected.front()->startTicks, last = selected.back()->startTicks;

    // Fills gaps so that the selection is one unbroken run. If the lasso catches points at 0 and
    // 1920, one at 960 joins them. The sort above is what makes front and back the two ends.
    for (auto* p : points)
        if (p->startTicks >= first && p->startTicks <= last && ! isSelected (p))
            selected.push_back (p);

    // Equal positions keep the order of their nodes in the tree.
    const auto nodeIndex = [] (const BpmPoint* p) { return p->node.getParent().indexOf (p->node); };
    std::stable_sort (selected.begin(), selected.end(), [&] (const BpmPoint* a, const BpmPoint* b)
    {
        if (a->startTicks != b->startTicks)
            return a->startTicks < b->startTicks;

        return nodeIndex (a) < nodeIndex (b);
    });
}

void TracksComponent::paintOverChildren (juce::Graphics& g)
{
    if (! lassoVisible || owner == nullptr || owner->itemDragInProgress)
        return;

    // The drag may leave the area, so both corners are limited to it for drawing. The selection
    // still uses the unclipped points.
    const auto clip = [] (int v, int limit) { return juce::jlimit (0, limit, v); };
    const juce::Point<int> a (clip (lassoStart.x, getWidth()), clip (lassoStart.y, getHeight()));
    const juce::Point<int> b (clip (lassoEnd.x, getWidth()), clip (lassoEnd.y, getHeight()));
    const juce::Rectangle<int> box (a, b);

    g.setColour (lassoFill);
    g.fillRect (box);
    g.setColour (lassoOutline);
    g.drawRect (box, 1);
}

//==============================================================================
// Navigation

void TracksComponent::forwardToGrid (const juce::MouseEvent& event, int kind)
{
    auto* grid = owner != nullptr ? owner->grid.get() : nullptr;

    if (grid == nullptr)
        return;

    const auto e = event.getEventRelativeTo (this);
    // The copy keeps the horizontal position in this area's coordinates but fixes y in the ruler's
    // upper band, for the press position too. Moving the pointer up or down therefore does not
    // affect the pan.
    const juce::MouseEvent copy (e.source, { e.position.x, rulerBandY }, e.mods, e.pressure, e.orientation, e.rotation,
                                 e.tiltX, e.tiltY, grid, grid, e.eventTime, { e.mouseDownPosition.x, rulerBandY },
                                 e.mouseDownTime, e.getNumberOfClicks(), e.mouseWasDraggedSinceMouseDown());

    if (kind == 0)
        grid->mouseDrag (copy);
    else
        grid->mouseUp (copy);
}

bool TracksComponent::wheelScrollsTime (const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel) const
{
    if (event.mods.isCommandDown() || event.mods.isAltDown())
        return false;

    // A sideways wheel, or Shift with the wheel, always moves along the time axis; the
    // plain wheel moves the lanes up and down while they overflow their viewport, and
    // along the time axis while all of them are in view.
    if (std::abs (wheel.deltaY) < 0.01f || event.mods.isShiftDown())
        return true;

    const auto* viewport = findParentComponentOfClass<juce::Viewport>();
    const auto* lanes = viewport != nullptr ? viewport->getViewedComponent() : nullptr;
    // Without a viewport there is nothing to scroll vertically, so the wheel moves time. The same
    // holds when the lanes fit exactly.
    return lanes == nullptr || lanes->getHeight() <= viewport->getViewHeight();
}

void TracksComponent::mouseWheelMove (const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel)
{
    if (! deliveringAsListener)
    {
        // The component's own delivery (or a row's, passed up): on to the viewport,
        // unless the listener path takes the wheel for the time axis.
        if (! wheelScrollsTime (event, wheel))
            juce::Component::mouseWheelMove (event, wheel);

        return;
    }

    auto* grid = owner != nullptr ? owner->grid.get() : nullptr;
    const bool command = event.mods.isCommandDown();

    if (grid == nullptr || ! (command || wheelScrollsTime (event, wheel)))
        return;

    const auto e = event.getEventRelativeTo (this);
    auto details = wheel;

    // With Command the grid gets just the vertical amount. Otherwise it gets just a horizontal
    // one: a deltaY of -0.2 arrives as deltaX -0.2 and deltaY 0.
    if (command)
    {
        details.deltaX = 0.0f;
    }
    else
    {
        // The vertical wheel moves time as a sideways one would: down is later.
        if (std::abs (wheel.deltaY) >= 0.01f)
            details.deltaX = wheel.deltaY;

        details.deltaY = 0.0f;
    }

    const juce::MouseEvent copy (e.source, { e.position.x, rulerBandY }, e.mods, e.pressure, e.orientation, e.rotation,
                                 e.tiltX, e.tiltY, grid, grid, e.eventTime, { e.position.x, rulerBandY },
                                 e.mouseDownTime, e.getNumberOfClicks(), false);
    grid->mouseWheelMove (copy, details);
}

void TracksComponent::mouseMagnify (const juce::MouseEvent& event, float scaleFactor)
{
    if (! deliveringAsListener)
    {
        juce::Component::mouseMagnify (event, scaleFactor);
        return;
    }

    auto* grid = owner != nullptr ? owner->grid.get() : nullptr;
    const float x = event.getEventRelativeTo (this).position.x;

    // Zooms around the point under the pointer; positions outside the grid's width are ignored.
    if (grid != nullptr && x > 0.0f && x < (float) grid->getWidth())
        grid->zoomAround (x, scaleFactor);
}

//==============================================================================
// File drops: the main area only

TrackAreaFileDrop* TracksComponent::getFileDrop()
{
    // Areas other than the main one get null, which makes the interest test false and turns the
    // other forwarded calls into no-ops.
    if (! isMainArea())
        return nullptr;

    // Created at the first file drag. The dereference of `owner` relies on isMainArea(), which is
    // false for a null owner.
    if (fileDrop == nullptr)
        fileDrop = std::make_unique<TrackAreaFileDrop> (*owner, *this);

    return fileDrop.get();
}

bool TracksComponent::isInterestedInFileDrag (const juce::StringArray& files)
{
    auto* drop = getFileDrop();
    return drop != nullptr && drop->isInterestedInFileDrag (files);
}

void TracksComponent::fileDragEnter (const juce::StringArray& files, int x, int y)
{
    if (auto* drop = getFileDrop())
        drop->fileDragEnter (files, x, y);
}

void TracksComponent::fileDragMove (const juce::StringArray& files, int x, int y)
{
    if (auto* drop = getFileDrop())
        drop->fileDragMove (files, x, y);
}

void TracksComponent::fileDragExit (const juce::StringArray& files)
{
    if (auto* drop = getFileDrop())
        drop->fileDragExit (files);
}

void TracksComponent::filesDropped (const juce::StringArray& files, int x, int y)
{
    if (auto* drop = getFileDrop())
        drop->filesDropped (files, x, y);
}

void TracksComponent::paint (juce::Graphics& g)
{
    // Reads the member directly instead of calling getFileDrop(), so painting does not create the
    // drop handler.
    if (fileDrop != nullptr)
        fileDrop->paint (g);
}
