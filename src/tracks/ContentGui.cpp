/*
 * Gives an item that its lane paints a temporary component of its own under the pointer, so that
 * it can be moved, trimmed, faded, edited and opened for its menu. Hovering chooses a zone, the
 * first drag event turns that zone into one gesture, and each later event works out the item's
 * live ticks afresh from its stored ones. Mouse-up writes the result into the item's node through
 * the project's undo manager. The view and the item point at each other with raw pointers, so
 * whichever goes first has to clear the other's link, and the handlers check for a view left
 * without a model.
 */
#include "tracks/ContentGui.h"

#include "process/ProcessWideState.h"
#include "model/Identifiers.h"
#include "timeline/Timeline.h"
#include "tracks/ViewAxis.h"
#include "tracks/AudioTrack.h"
#include "tracks/ContentBase.h"
#include "tracks/ItemLaneTrack.h"
#include "tracks/ItemMenu.h"
#include "tracks/RegionContent.h"
#include "tracks/RegionTrack.h"
#include "tracks/TimecodeTrack.h"
#include "tracks/TimelineTrack.h"
#include "ui/DialogService.h"
#include "ui/SimpleContentEditor.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

// Owns the current hover view through a raw pointer: removeHoveredContentGui and itemDeleted
// delete it, and the destructor clears the pointer when the view goes by another way.
ContentGui* hoveredContentGui = nullptr;

namespace
{
// The shortest length a trim can leave: a start trim stops this far before the end, an end trim
// this far after the start.
constexpr int minimumItemTicks = 30;

/** Nearest of a running candidate search: a later candidate wins only when strictly nearer. */
struct NearestTick
{
    // Begins with `first` as the best, so a search always has an answer even when nothing else is
    // offered.
    explicit NearestTick (int t, int first) : target (t), best (first) {}

    void offer (int candidate)
    {
        // Widened to 64 bits because the difference of two ints can overflow. With target 100 and
        // best 90, a candidate of 110 is just as far away and does not replace it.
        if (std::llabs ((long long) candidate - target) < std::llabs ((long long) best - target))
            best = candidate;
    }

    int target;
    int best;
};

/** The stored start or end (stored start + stored length) nearest to `tick` in a list;
    the end wins only when strictly nearer; 0 for an empty list. */
template <typename List>
int nearestStoredEdge (const List& items, int tick)
{
    if (items.empty())
        return 0;

    const auto distance = [tick] (int v) { return std::llabs ((long long) v - tick); };
    int start = items.front()->storedStartTicks;
    int end = items.front()->storedStartTicks + items.front()->storedDurationTicks;

    for (const auto& item : items)
    {
        // On a tie the edge at or after the tick is kept, as a search by start would find it.
        const int s = item->storedStartTicks;

        // For tick 100 and starts at 90 and 110, both 10 away, 110 is kept whichever comes first:
        // it replaces 90 through the tie rule, and 90 cannot replace it because it lies before the
        // tick.
        if (distance (s) < distance (start) || (distance (s) == distance (start) && s >= tick && start < tick))
            start = s;

        const int e = s + item->storedDurationTicks;

        if (distance (e) < distance (end) || (distance (e) == distance (end) && e >= tick && end < tick))
            end = e;
    }

    // Start and end were searched separately and may belong to different items. With start 110 and
    // end 90 around tick 100 the distances are equal, so the start is returned.
    return distance (end) < distance (start) ? end : start;
}

/** Ticks of the main timeline's playhead when the played set is the viewed one, else tick 0. */
int playheadMagnet (const Timeline* timeline)
{
    const auto position = timeline != nullptr ? timeline->mainPositionSeconds() : std::nullopt;

    if (! position.has_value() || playedSetIndex.load() != viewedSetIndex.load())
        return 0;

    return currentSecondsToTicks (viewedSetIndex.load(), *position);
}

// Finds the shared owner of an item through its node's `guid`. The result keeps the object alive
// while it is held; it is empty when the node has no guid, the registry has no entry for it or the
// object has already gone.
std::shared_ptr<ContentBase> liveObjectOf (const juce::ValueTree& node)
{
    const auto guid = node.getProperty (IDs::guid).toString();

    if (guid.isEmpty())
        return {};

    const auto found = contentRegistry.find (guid);
    return found != contentRegistry.end() ? found->second.lock() : nullptr;
}

// Used only inside a jassert, whose expression is dropped from release builds; without the
// attribute the compiler would then report an unused function.
[[maybe_unused]] bool isSortedByAddress (const std::vector<ContentBase*>& items)
{
    return std::is_sorted (items.begin(), items.end(), std::less<const ContentBase*>());
}

// Fills the timeline's selection and keeps its rule that the items are ordered by address. The
// items in `items` must outlive their place in the selection, which holds plain pointers.
template <typename List>
void replaceSelection (Timeline& timeline, const List& items)
{
    auto& selection = timeline.selectedItems;
    selection.clear();

    for (const auto& item : items)
        selection.push_back (item);

    // std::less gives a total order even for pointers to unrelated objects, which the plain <
    // operator does not promise.
    std::sort (selection.begin(), selection.end(), std::less<const ContentBase*>());
}
} // namespace

// Returns the address of the item's link to its hover view, so that the caller can both compare
// and clear it. Null for a null item and for kinds without such a link.
ContentItemView** hoverViewLinkOf (ContentBase* item)
{
    if (auto* drawn = dynamic_cast<TriggerNoteBase*> (item))
        return &drawn->view;

    if (auto* region = dynamic_cast<RegionContent*> (item))
        return &region->view;

    return nullptr;
}

void removeHoveredContentGui()
{
    // The global is emptied before anything else, so code that runs during the teardown no longer
    // finds this view.
    auto* view = std::exchange (hoveredContentGui, nullptr);

    if (view == nullptr)
        return;

    // Read before releaseModel drops the model, as the lane is still needed for the repaint after
    // the view has been deleted.
    auto* track = view->getModel() != nullptr ? view->getModel()->track : nullptr;
    view->releaseModel();
    delete view;

    if (track != nullptr)
        track->repaint();
}

//==============================================================================
ContentGui::ContentGui (Timeline* t, ContentBase* m) : model (m), timeline (t)
{
    setAccessible (false);
    setAlwaysOnTop (true);
    setWantsKeyboardFocus (true);
}

ContentGui::~ContentGui()
{
    // Must run while the item still exists: it writes into the item to clear its link. When the
    // item went first, itemDeleted has already set `model` to null and this does nothing.
    releaseModel();

    if (hoveredContentGui == this)
        hoveredContentGui = nullptr;

    // A hover view goes as soon as the pointer leaves its item; the keys it had (key
    // triggers, Escape, Delete) go back to its timeline rather than to nowhere.
    if (hasKeyboardFocus (true))
        if (auto* t = timeline.get(); t != nullptr && t->isShowing())
            t->grabKeyboardFocus();
}

void ContentGui::releaseModel()
{
    // Clears the link only when it points at this view; the item may by now be linked to another
    // one, which must keep its link.
    if (auto** link = hoverViewLinkOf (model); link != nullptr && *link == this)
        *link = nullptr;

    model = nullptr;
}

void ContentGui::itemDeleted()
{
    // The model clears its link before it calls this; it must not be touched again.
    model = nullptr;

    // Only the hover view destroys itself here, so the caller must not use the view after this
    // call. Any other view lives on without a model.
    if (hoveredContentGui == this)
    {
        hoveredContentGui = nullptr;
        delete this;
    }
}

// Also 0 without a model or lane, which is the same answer as for a lane of type 0. Callers that
// must tell these apart check `model` first.
int ContentGui::laneDurationType() const noexcept
{
    return model != nullptr && model->track != nullptr ? model->track->contentDurationType : 0;
}

//==============================================================================
void ContentGui::updateBounds()
{
    if (model == nullptr || model->track == nullptr)
        return;

    auto* track = model->track;
    const int x = (int) std::trunc (ticksToX (model->startTicks));
    int width = 8;

    // On lanes of type 1 the name sets the width and the item's duration plays no part; this is
    // also why such items offer a move and no trim.
    if (track->contentDurationType == 1)
    {
        const auto name = model->item.getProperty (IDs::name).toString();
        width = (int) std::ceil (juce::Font (16.0f).getStringWidthFloat (name)) + 15;
    }
    else
    {
        int end = model->startTicks + model->durationTicks;

        // On lanes of type 2 the view stops where the fade-out begins: with start 0, length 960
        // and fade-out 120 it reaches tick 840.
        if (track->contentDurationType == 2)
            end -= model->fadeOutTicks;

        // Measured from the truncated left edge. A start at 100.7 and an end at 150.2 give x 100
        // and width 50; at least 8 px remain so that a short item can still be grabbed.
        width = juce::jmax (8, (int) std::trunc (ticksToX (end) - (float) x));
    }

    setBounds (x, track->getY(), width, track->getHeight());
    repaint();
}

void ContentGui::fitDurationToMedia()
{
    if (model == nullptr)
        return;

    // The end is converted as a position and the start subtracted, rather than converting the
    // length alone, because the number of ticks in a second may differ along the set. The null
    // undo manager keeps the write out of the undo history.
    const int end = currentSecondsToTicks (model->setIndex, model->getStartSeconds() + model->getContentLengthSeconds());
    model->item.setProperty (IDs::durationTick, end - model->startTicks, nullptr);
}

void ContentGui::handleAsyncUpdate()
{
    // Each flag is cleared before its work is done, so a request raised meanwhile stays pending
    // instead of being wiped.
    if (std::exchange (boundsDirty, false))
        updateBounds();

    if (std::exchange (repaintPending, false))
        repaint();
}

//==============================================================================
// Hover zones

void ContentGui::mouseMove (const juce::MouseEvent& e)
{
    chooseHoverZone (e.getPosition());
    repaint();
}

void ContentGui::mouseExit (const juce::MouseEvent&)
{
    if (! isDragging())
        dragKind = none;

    repaint();
}

// Sets `dragKind` and the matching cursor for a point in the view. The tests run in order of
// priority: fade handles, then the end edge, then the start edge or the body; the first one that
// fits wins.
void ContentGui::chooseHoverZone (juce::Point<int> p)
{
    dragKind = none;
    setMouseCursor (juce::MouseCursor::NormalCursor);

    if (model == nullptr)
        return;

    const int type = laneDurationType();
    const int w = getWidth();
    const int h = edgeHandleWidth;
    const bool isRegion = model->trackType == TrackType::region;

    // Fade handles: notes, trigger items and shots only, in the band 16 <= y < 30 of a
    // view large enough to hold them.
    if (! isRegion && type != 1 && w >= 23 && getHeight() >= 41 && p.y >= 16 && p.y < 30)
    {
        const float left = (float) getX();
        // Timeline x less the view's left edge, giving an x that can be compared with the mouse
        // position in this view.
        const auto xOf = [left] (int tick) { return ticksToX (tick) - left; };

        if (type == 0)
        {
            fadeInX = juce::jlimit (0.0f, (float) w, xOf (model->startTicks + model->fadeInTicks));
            fadeOutX = juce::jlimit (0.0f, (float) w,
                                     xOf (model->startTicks + model->durationTicks - model->fadeOutTicks));

            // Handles that lie too close are pushed apart evenly to 8 px. At 50 and 52 the gap is
            // 2, the push is 3, and they end up at 47 and 55.
            if (fadeOutX - fadeInX <= 7.0f)
            {
                const float push = (8.0f - (fadeOutX - fadeInX)) * 0.5f;
                fadeInX -= push;
                fadeOutX += push;
            }

            // A handle takes 4 px to its left and 8 to its right. Handles at 47 and 55 cover 43 to
            // 54 and 51 to 62, so in the shared part the fade-in, tested first, wins.
            const auto inHandle = [p] (float handleX) { return (float) p.x >= handleX - 4.0f && (float) p.x < handleX + 8.0f && p.y >= 15; };

            if (inHandle (fadeInX))
            {
                dragKind = fadeInHandle;
                setMouseCursor (juce::MouseCursor::TopLeftCornerResizeCursor);
                return;
            }

            if (inHandle (fadeOutX))
            {
                dragKind = fadeOutHandle;
                setMouseCursor (juce::MouseCursor::TopRightCornerResizeCursor);
                return;
            }
        }
        else if (type == 2)
        {
            fadeInX = juce::jlimit (0.0f, (float) (w - 4), xOf (model->startTicks + model->fadeInTicks));
            // The zone is 8 px wide and kept inside the view. At width 100, a fade-in at 2 gives 0
            // to 8, one at 50 gives 46 to 54 and one at 100, first limited to 96, gives 92 to 100.
            const float zoneStart = fadeInX < 4.0f ? 0.0f : juce::jmin ((float) (w - 4), fadeInX) - 4.0f;

            if ((float) p.x >= zoneStart && (float) p.x < zoneStart + 8.0f)
            {
                dragKind = fadeInHandle;
                setMouseCursor (juce::MouseCursor::TopLeftCornerResizeCursor);
                return;
            }
        }
    }

    if (type != 0 && type != 2)
    {
        dragKind = move;
        return;
    }

    // On a span lane the end of an item is the start of the next, so only the last item has an end
    // of its own to trim.
    const bool hasEndTrim = type == 0 || model->lastOfSpan;

    // With a handle of 3 px and a width of 50 this takes x 48 to 50. It is tested before the start
    // edge, so the end wins where a narrow view leaves room for little else.
    if (hasEndTrim && p.x > w - h && p.x < w + 1)
    {
        if (p.y > 20 || w >= 6)
        {
            dragKind = trimEnd;
            setMouseCursor (juce::MouseCursor::LeftRightResizeCursor);
        }

        return;
    }

    if (p.x >= h)
    {
        dragKind = move;
    }
    else if (p.y > 20 || w >= 11)
    {
        // On views narrower than 11 px the start trim exists only below y 20. Higher up `dragKind`
        // stays none, which mouseDrag treats as a move, so a very short item can still be dragged
        // by its top.
        dragKind = trimStart;
        setMouseCursor (juce::MouseCursor::LeftRightResizeCursor);
    }
}

//==============================================================================
// Drags

void ContentGui::mouseDrag (const juce::MouseEvent& e)
{
    if (! e.mods.isLeftButtonDown() || model == nullptr || getParentComponent() == nullptr)
        return;

    auto* t = timeline.get();

    if (t != nullptr)
        t->itemDragInProgress = true;

    // The gesture is chosen once, on the first drag event. After that the flags decide, so later
    // changes to `dragKind` cannot turn a trim into a move halfway.
    if (! isDragging())
    {
        switch (dragKind)
        {
            case trimStart:     trimStartDragging = true; break;
            case trimEnd:       trimEndDragging = true; break;
            case fadeInHandle:  fadeInDragging = true; break;
            case fadeOutHandle: fadeOutDragging = true; break;
            // Covers both `move` and `none`: a drag that began outside the special zones moves the
            // item.
            default:            moveDragging = true; break;
        }

        if (trimEndDragging || trimStartDragging)
            setMouseCursor (juce::MouseCursor::LeftRightResizeCursor);
        else if (fadeInDragging)
            setMouseCursor (juce::MouseCursor::TopLeftCornerResizeCursor);
        else if (fadeOutDragging)
            setMouseCursor (juce::MouseCursor::TopRightCornerResizeCursor);
        else
            setMouseCursor (juce::MouseCursor::DraggingHandCursor);

        if (! moveDragging)
        {
            // The fades as they were when the gesture began. Later events fit these values, not
            // the already shortened ones, so a fade squeezed by the drag grows back when the
            // pointer returns.
            dragFadeInTicks = model->fadeInTicks;
            dragFadeOutTicks = model->fadeOutTicks;
        }
    }

    // Positions in the track area, where the lanes lie; the view itself moves meanwhile.
    auto* area = getParentComponent();
    const auto inArea = e.getEventRelativeTo (area);
    // The difference of two converted positions, so an offset common to both, such as the scroll
    // position, drops out.
    const int delta = xToTicks (inArea.x) - xToTicks (inArea.getMouseDownX());
    const bool bypass = e.mods.isCommandDown();
    // The stored values stay put while the drag changes the live ones. Working from them on each
    // event keeps snapping and rounding errors from adding up.
    const int A = model->storedStartTicks;
    const int L = model->storedDurationTicks;
    const int type = laneDurationType();
    auto* track = model->track;

    if (trimStartDragging)
    {
        if (type == 2)
        {
            // The start of a span item is the end of the one before: it moves instead.
            dragSelection (delta, bypass, inArea.getPosition(), false);
        }
        else
        {
            const int c = A + delta;
            int s = snapTicks (c, bypass, findMagnetTarget (c));
            // The order of the limits matters: the minimum length is applied last. With start 100
            // and length 200, a snapped start of 290 becomes 270 and leaves a length of 30.
            s = juce::jmin (juce::jmax (s, 0), A + L - minimumItemTicks);
            model->startTicks = s;
            model->durationTicks = A + L - s;
            fitFadesAfterTrim (true);
            noteFeedback (s);
        }
    }
    else if (trimEndDragging)
    {
        const int c = A + L + delta;
        const int end = snapTicks (c, bypass, findMagnetTarget (c));
        // With start 100, a snapped end of 110 would leave 10 ticks, so the length becomes 30 and
        // the end 130.
        model->durationTicks = juce::jmax (end - A, minimumItemTicks);
        fitFadesAfterTrim (false);
        noteFeedback (A + model->durationTicks);
    }
    else if (fadeInDragging)
    {
        const int s = snapTicks (A + dragFadeInTicks + delta, bypass, -1);
        model->fadeInTicks = juce::jlimit (0, juce::jmax (0, model->durationTicks), s - A);

        // The fade-out gives way to the dragged fade-in. With length 200 and a fade-out of 80, a
        // fade-in of 150 leaves it 50; pulling the fade-in back to 100 restores the 80.
        if (type == 0)
            model->fadeOutTicks = juce::jmin (model->durationTicks - model->fadeInTicks, dragFadeOutTicks);
    }
    else if (fadeOutDragging)
    {
        const int s = snapTicks (A + L - dragFadeOutTicks + delta, bypass, -1);
        // Counted back from the stored end, so dragging right shortens the fade. With start 0,
        // length 200 and fade-out 50, a snapped drag of 20 puts the handle at 170 and leaves 30.
        model->fadeOutTicks = juce::jlimit (0, juce::jmax (0, model->durationTicks), A + L - s);
        model->fadeInTicks = juce::jmin (model->durationTicks - model->fadeOutTicks, dragFadeInTicks);
    }
    else
    {
        // Regions move in time only; other kinds may also change lanes during the move.
        dragSelection (delta, bypass, inArea.getPosition(), model->trackType != TrackType::region);
    }

    // A drop may have moved the item onto another lane: both are redrawn.
    if (track != nullptr)
        track->repaint();

    if (model->track != nullptr && model->track != track)
        model->track->repaint();

    updateBounds();
}

void ContentGui::fitFadesAfterTrim (bool startTrim)
{
    const int D = model->durationTicks;

    if (laneDurationType() == 2)
    {
        model->fadeInTicks = juce::jlimit (0, juce::jmax (0, D), model->fadeInTicks);
        return;
    }

    // The fade beside the moved edge keeps its length as far as it fits.
    if (startTrim)
    {
        // The inner jmax keeps the upper limit from falling below the lower one. With length 100
        // and fades of 60 and 70, a start trim gives 60 and 40, an end trim gives 30 and 70.
        model->fadeInTicks = juce::jlimit (0, juce::jmax (0, D), dragFadeInTicks);
        model->fadeOutTicks = juce::jmin (D - model->fadeInTicks, dragFadeOutTicks);
    }
    else
    {
        model->fadeOutTicks = juce::jlimit (0, juce::jmax (0, D), dragFadeOutTicks);
        model->fadeInTicks = juce::jmin (D - model->fadeOutTicks, dragFadeInTicks);
    }
}

void ContentGui::dragSelection (int delta, bool bypass, juce::Point<int> inArea, bool mayChangeTrack)
{
    auto* t = timeline.get();

    if (t == nullptr || model->track == nullptr)
        return;

    const int A = model->storedStartTicks;
    const int L = model->storedDurationTicks;
    const int c = A + delta;

    // Magnets for the start and, as these items carry no media, for the end.
    const int g = findMagnetTarget (c);
    // The end's magnet is turned into a start position by taking off the length. With start 100,
    // length 200 and delta 10, an edge at 315 gives 115; it is 5 from the wanted 110 and beats a
    // start magnet at 90, which is 20 away.
    const int l = model->hasMedia() ? 0 : findMagnetTarget (A + L + delta) - L;
    const int m = std::llabs ((long long) g - c) < std::llabs ((long long) l - c) ? g : l;
    const int s = snapTicks (c, bypass, m);

    const int viewed = viewedSetIndex.load();

    // Each selected item of the viewed set gets the same offset, measured from the dragged item's
    // stored start. Selected items of other sets stay where they are.
    for (auto* item : t->selectedItems)
        if (item != nullptr && item->setIndex == viewed)
            item->moveToTick (s - A);

    // The dragged item is also set directly, held at tick 0 or later, and its time in seconds is
    // stored with it so that both describe the same position.
    model->startTicks = juce::jmax (0, s);
    model->times.storeStart (currentTicksToSeconds (model->startTicks, viewed));
    noteFeedback (model->startTicks);

    if (mayChangeTrack && ! t->selectedItems.empty())
        dropOntoTrackAt (inArea.y);
}

// Moves the selected items of the model's set onto the lane under the pointer. Nothing changes
// unless that lane is visible, is pinned like the source, has the same track type and the whole
// selection lies on the source lane.
void ContentGui::dropOntoTrackAt (int yInArea)
{
    auto* t = timeline.get();
    auto* source = model->track;

    if (t == nullptr || source == nullptr || t->tracks.empty())
        return;

    // The mouse's y in the component that holds the model's lane.
    auto* holder = source->getParentComponent();

    if (holder == nullptr)
        return;

    const int y = holder->getLocalPoint (getParentComponent(), juce::Point<int> (0, yInArea)).y;
    TimelineTrack* target = nullptr;

    for (const auto& shared : t->tracks)
    {
        auto* candidate = shared.get();

        if (candidate == nullptr || ! candidate->isVisible() || candidate->getParentComponent() == nullptr
            || candidate->pinnedToTop != source->pinnedToTop)
            continue;

        // Lanes may have different parents, so each top is brought into the source lane's parent
        // before it is compared with the mouse.
        const int top = holder->getLocalPoint (candidate->getParentComponent(), candidate->getPosition()).y;

        // Both borders count, so on a line shared by two lanes the one earlier in the list is
        // taken.
        if (y >= top && y <= top + candidate->getHeight())
        {
            target = candidate;
            break;
        }
    }

    if (target == nullptr || target == source || target->trackType != source->trackType)
        return;

    // One item on another lane stops the drop for the whole selection, before any node has been
    // touched.
    for (auto* item : t->selectedItems)
        if (item == nullptr || item->track != source)
            return;

    // Held here while their nodes move, so that no lane destroys the objects in between.
    std::vector<std::shared_ptr<ContentBase>> inTransit;
    // A copy, so the loop does not depend on the live selection while nodes leave and join lanes.
    const auto moving = t->selectedItems;
    const int set = model->setIndex;

    for (auto* item : moving)
    {
        if (item->setIndex != set)
            continue;

        auto live = liveObjectOf (item->item);

        if (live == nullptr)
            continue;

        inTransit.push_back (live);
        // Set before the node moves: tree listeners are called during the removal and the
        // insertion, and the item must already name its new lane by then.
        item->track = target;

        auto node = item->item;
        auto from = node.getParent();
        auto* um = target->getProjectUndoManager();
        // A ValueTree node can have only one parent, so it has to leave the old lane first. Both
        // steps go through the same undo manager so that undoing takes back the pair.
        from.removeChild (node, um);
        target->getContentSet (true, false).appendChild (node, um);
    }

    // Runs the source lane's pending update while `inTransit` still holds the objects. Releasing
    // them first could drop the last reference to an item that has just moved.
    source->handleUpdateNowIfNeeded();
    inTransit.clear();
    updateBounds();
}

void ContentGui::noteFeedback (int tick)
{
    // No haptic device on this platform: only the last considered tick is kept.
    lastFeedbackTick = tick;
}

//==============================================================================
// Magnet

int ContentGui::findMagnetTarget (int tick) const
{
    // The search starts from the playhead, or tick 0, so there is always a result. The nearest
    // candidate is returned however far away it lies.
    NearestTick nearest (tick, playheadMagnet (timeline.get()));

    if (model == nullptr)
        return nearest.best;

    const int viewed = viewedSetIndex.load();

    if (model->trackType == TrackType::region)
    {
        // Regions are drawn only to the edges of regions. The dragged one is not left out, so its
        // own stored edges pull it back towards where it came from.
        if (auto* t = timeline.get())
            if (auto* regions = dynamic_cast<RegionTrack*> (t->regionTrack))
                for (const auto& region : regions->getRegions (viewed))
                {
                    nearest.offer (region->storedStartTicks);
                    nearest.offer (region->storedStartTicks + region->storedDurationTicks);
                }

        return nearest.best;
    }

    auto* own = model->track;
    auto* t = timeline.get();

    if (own == nullptr || t == nullptr)
        return nearest.best;

    const auto group = getParentGroupNode (model->item);

    for (const auto& shared : t->tracks)
    {
        auto* track = shared.get();

        if (track == nullptr)
            continue;

        // Besides the item's own lane, only lanes whose node lies directly in the same group
        // count; without a group it is the own lane alone.
        if (track != own && ! (group.isValid() && track->getTrackNode().getParent() == group))
            continue;

        if (auto* lane = dynamic_cast<ItemLaneTrack*> (track))
        {
            // An empty lane yields 0, so it adds tick 0 as a candidate.
            nearest.offer (nearestStoredEdge (lane->getItemsByStart (viewed), tick));
        }
        else if (auto* audio = dynamic_cast<AudioTrack*> (track))
        {
            for (const auto& clip : audio->getItems (audio->shownSetIndex))
            {
                nearest.offer (clip->storedStartTicks);
                nearest.offer (clip->storedStartTicks + clip->storedDurationTicks);
            }

            nearest.offer (0);
        }
        else if (auto* timecode = dynamic_cast<TimecodeTrack*> (track))
        {
            nearest.offer (nearestStoredEdge (timecode->getItemsByStart (viewed), tick));
        }
        else
        {
            nearest.offer (0);
        }
    }

    return nearest.best;
}

//==============================================================================
// Commit

void ContentGui::mouseUp (const juce::MouseEvent& e)
{
    if (model == nullptr)
    {
        trimStartDragging = trimEndDragging = moveDragging = fadeInDragging = fadeOutDragging = false;
        return;
    }

    auto node = model->item;
    auto* um = model->track != nullptr ? model->track->getProjectUndoManager() : nullptr;
    // Copied before the first write. Setting a property calls the tree's listeners at once, and
    // these may refresh the item's live fields, which would spoil the values still to be written.
    const int start = model->startTicks;
    const int duration = model->durationTicks;
    const int fadeIn = model->fadeInTicks;
    const int fadeOut = model->fadeOutTicks;
    // On a span lane mouseDrag answered the start trim with a move of the selection, so it must
    // not be written as a trim of this one item.
    const bool spanStartMove = trimStartDragging && laneDurationType() == 2;

    if (trimStartDragging && ! spanStartMove)
    {
        node.setProperty (IDs::startTicks, start, um);
        node.setProperty (IDs::durationTick, duration, um);
        node.setProperty (IDs::fadeIn, fadeIn, um);
        node.setProperty (IDs::fadeOut, fadeOut, um);
    }
    else if (trimEndDragging)
    {
        node.setProperty (IDs::durationTick, duration, um);
        node.setProperty (IDs::fadeIn, fadeIn, um);
        node.setProperty (IDs::fadeOut, fadeOut, um);
    }
    else if (fadeInDragging)
    {
        node.setProperty (IDs::fadeIn, fadeIn, um);
        node.setProperty (IDs::fadeOut, fadeOut, um);
    }
    else if (fadeOutDragging)
    {
        node.setProperty (IDs::fadeOut, fadeOut, um);
        node.setProperty (IDs::fadeIn, fadeIn, um);
    }
    else if (moveDragging || spanStartMove)
    {
        // A span lane's start trim moved the whole selection: it is committed as a move.
        if (auto* t = timeline.get())
        {
            // The shift in seconds is the difference of two converted positions, the live start
            // and the stored one, because the same number of ticks need not last equally long at
            // both places.
            if (e.mods.isAltDown())
                t->moveSelectionBySeconds (currentTicksToSeconds (start, viewedSetIndex.load())
                                           - currentTicksToSeconds (model->storedStartTicks, viewedSetIndex.load()));
            else
                t->commitSelectionStarts();
        }
    }

    // After a plain click none of the flags was set, so no branch above has written anything and
    // the undo history is untouched.
    trimStartDragging = trimEndDragging = moveDragging = fadeInDragging = fadeOutDragging = false;
    repaint();
}

//==============================================================================
// Menu

void ContentGui::mouseDown (const juce::MouseEvent& e)
{
    if (model == nullptr || model->track == nullptr)
        return;

    auto* track = model->track;

    // The right button only: Ctrl with the left button is the command modifier here.
    if (e.mods.isRightButtonDown())
    {
        juce::PopupMenu menu;

        if (laneDurationType() == 2 && model->trackType != TrackType::camera)
        {
            const auto inTrack = e.getEventRelativeTo (track);
            // Fixed at the moment of the click, since the menu answers later, when the pointer is
            // somewhere else.
            addItemTick = snapTicks (xToTicks (juce::roundToInt (inTrack.position.x)), e.mods.isCommandDown(), -1);

            const auto text = model->trackType == TrackType::trigger ? "Add trigger"
                            : model->trackType == TrackType::note    ? "Add note"
                                                                     : "Add region";
            menu.addItem (addItemMenuId, text);
            menu.addSeparator();
        }

        addOptionsToMenu (menu);

        // The answer may come after the view or the lane has gone, so both are held by references
        // that turn null. The node is reference-counted and stays usable by itself.
        juce::Component::SafePointer<ContentGui> self (this);
        const auto node = model->item;
        juce::WeakReference<TimelineTrack> lane (track);
        auto* um = model->track != nullptr ? model->track->getProjectUndoManager() : nullptr;
        const int tick = addItemTick;
        const int kind = model->trackType;

        DialogService::getInstance().showPopupMenu (menu, juce::PopupMenu::Options(),
            [self, node, lane, um, tick, kind] (int result)
            {
                if (auto* view = self.getComponent(); view != nullptr && view->model != nullptr)
                {
                    view->handleMenuResult (result);
                    return;
                }

                // The view went (the mouse left the item): the entries act on what is left.
                if (result == addItemMenuId)
                {
                    if (auto* t = lane.get())
                    {
                        if (kind == TrackType::trigger)     t->addTriggerContent (tick, -1);
                        else if (kind == TrackType::note)   t->addNoteContent (tick, -1);
                        else if (kind == TrackType::region) t->addRegionContent (tick, -1);
                    }
                }
                else if (result == deleteMenuId && node.getParent().isValid())
                {
                    node.getParent().removeChild (node, um);
                }
            });
    }

    // The lane gets the click for either button, in its own coordinates; with the right button
    // this follows the request for the menu.
    track->mouseDown (e.getEventRelativeTo (track));
}

void ContentGui::addOptionsToMenu (juce::PopupMenu& menu)
{
    ItemMenu::addOptions (menu, timeline.get(), model);
}

bool ContentGui::decodeQuantizeMenuResult (int result, int& type, double& value)
{
    return ItemMenu::decodeQuantize (result, type, value);
}

void ContentGui::handleMenuResult (int result)
{
    auto* t = timeline.get();

    // A menu closed without a choice reports 0, so only positive ids are carried out.
    if (result <= 0 || model == nullptr || t == nullptr)
        return;

    if (result == addItemMenuId)
    {
        if (auto* track = model->track)
        {
            if (model->trackType == TrackType::trigger)     track->addTriggerContent (addItemTick, -1);
            else if (model->trackType == TrackType::note)   track->addNoteContent (addItemTick, -1);
            else if (model->trackType == TrackType::region) track->addRegionContent (addItemTick, -1);
        }

        return;
    }

    // The shared entries; a deletion destroys the model and with it this view.
    ItemMenu::perform (result, t, model);
}

//==============================================================================
// Double-click

void ContentGui::mouseDoubleClick (const juce::MouseEvent& e)
{
    if (model == nullptr || model->track == nullptr)
        return;

    const bool shift = e.mods.isShiftDown();

    switch (model->trackType)
    {
        case TrackType::note:
            if (shift)
                selectLikeItems();
            else
                openItemEditor (e);
            break;

        case TrackType::trigger:
            if (shift)
                selectLikeItems();
            break;

        case TrackType::region:
            openItemEditor (e);
            break;

        case TrackType::camera:
            // Without switcher settings on the lane a shot is edited like a note, by name and
            // colour, and Shift makes no difference.
            if (! model->track->getVideoSwitcherSettingsNode().isValid())
                openItemEditor (e);
            else if (shift)
                selectLikeItems();
            else
                model->track->showShotSourceEditor (model->item, getScreenBounds(), e.getScreenX());
            break;

        default:
            break;
    }
}

void ContentGui::openItemEditor (const juce::MouseEvent& e)
{
    auto editor = std::make_unique<SimpleContentEditor> (model->item, model->track != nullptr ? model->track->undoManager : nullptr);
    editor->setSize (300, 180);

    auto area = getScreenBounds();

    if (area.getWidth() >= 300)
    {
        // On a wide item the box points at a 300 px piece around the click instead of at the whole
        // item. For an item from x 100 to 900, a click at 500 gives a left edge of 350; a click at
        // 120 would give -30 and is held at 100.
        const int left = juce::jlimit (area.getX(), area.getRight(), e.getScreenX() - 150);
        area = { left, area.getY(), 300, area.getHeight() };
    }

    // The call-out box takes over the editor and deletes itself when dismissed. The null parent
    // puts it on the desktop, which is why the area is in screen coordinates.
    auto& box = juce::CallOutBox::launchAsynchronously (std::move (editor), area, nullptr);
    box.setAlwaysOnTop (true);
}

// Replaces the selection with the items of the viewed set on this lane that match the model: notes
// by equal name, shots by equal source, and for other kinds the whole lane.
void ContentGui::selectLikeItems()
{
    auto* t = timeline.get();
    auto* lane = dynamic_cast<ItemLaneTrack*> (model->track);

    if (t == nullptr || lane == nullptr)
        return;

    const auto& items = lane->getItemsByStart (viewedSetIndex.load());
    std::vector<ContentBase*> chosen;

    if (model->trackType == TrackType::note)
    {
        const auto name = model->item.getProperty (IDs::name).toString();

        for (const auto& item : items)
            if (item->item.getProperty (IDs::name).toString() == name)
                chosen.push_back (item.get());
    }
    else if (model->trackType == TrackType::camera)
    {
        // Relies on items of the camera type deriving from TriggerNoteBase; the cast makes no
        // check at run time.
        const auto source = static_cast<TriggerNoteBase*> (model)->sourceIndex;

        for (const auto& item : items)
            if (item->sourceIndex == source)
                chosen.push_back (item.get());
    }
    else
    {
        for (const auto& item : items)
            chosen.push_back (item.get());
    }

    replaceSelection (*t, chosen);
    jassert (isSortedByAddress (t->selectedItems));
    lane->repaint();

    if (model->trackType == TrackType::note)
        t->refreshTrackInfo();
}

//==============================================================================
KeyPassingContentGui::KeyPassingContentGui (Timeline* t, const juce::ValueTree&, ContentBase* m) : ContentGui (t, m)
{
    addKeyListener (this);
}

KeyPassingContentGui::~KeyPassingContentGui()
{
    // The listener list holds plain pointers, so the entry has to go before this object does.
    removeKeyListener (this);
}

// Asks the lane for a deferred redraw, but only after a real drag; a simple click costs nothing.
// The model is checked again because the commit before this call may have removed it.
void KeyPassingContentGui::requestLaneRedrawAfterDrag (const juce::MouseEvent& e)
{
    if (! e.mouseWasDraggedSinceMouseDown() || model == nullptr || model->track == nullptr)
        return;

    model->track->needsRepaint = true;
    model->track->triggerAsyncUpdate();
}

void NoteContent::mouseUp (const juce::MouseEvent& e)
{
    // On mouse-up JUCE still reports the button that was just released, so this keeps the right
    // button, which opens the menu, from committing anything.
    if (! e.mods.isRightButtonDown())
        ContentGui::mouseUp (e);

    requestLaneRedrawAfterDrag (e);
}

void TriggerContent::mouseUp (const juce::MouseEvent& e)
{
    // Runs for either button. A right click sets no drag flag, as mouseDrag needs the left button,
    // so the base then only resets the flags and repaints.
    ContentGui::mouseUp (e);
    requestLaneRedrawAfterDrag (e);
}

void CameraContent::mouseUp (const juce::MouseEvent& e)
{
    if (! e.mods.isRightButtonDown())
        ContentGui::mouseUp (e);

    requestLaneRedrawAfterDrag (e);
}
