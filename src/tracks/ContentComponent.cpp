/*
 * Draws one item on its lane and turns mouse gestures on it into edits of its node. mouseMove()
 * picks what a drag will do. mouseDrag() then changes only the live ticks and seconds, always
 * counted from the stored values, and mouseUp() writes the result to the tree through
 * commitDrag(). Changing lanes is the exception: dropOntoLaneAt() moves the nodes while the drag
 * is still running. updateBounds() turns the live ticks into a position on screen and leaves
 * behind the edges that mouseMove() and paint() work from.
 */
#include "tracks/ContentComponent.h"

#include "process/ProcessWideState.h"
#include "timeline/MainTimeline.h"
#include "tracks/MissingMedia.h"
#include "model/Identifiers.h"
#include "tempo/TempoMap.h"
#include "timeline/Timeline.h"
#include "tracks/ViewAxis.h"
#include "media/VideoTrack.h"
#include "tracks/AudioTrack.h"
#include "tracks/ItemLaneTrack.h"
#include "tracks/ItemMenu.h"
#include "tracks/TimecodeTrack.h"
#include "tracks/TimelineTrack.h"
#include "ui/DialogService.h"
#include "ui/SimpleContentEditor.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace
{
constexpr float cornerSize = 5.0f;
constexpr int minimumWidth = 10;
// The shortest lengths a trim may leave: 60 ticks for an item with media, 30 for one without.
constexpr int mediaMinimumTicks = 60;
constexpr int itemMinimumTicks = 30;

/** The objects of items whose nodes are moving to another lane, by `guid`, held so
    that no lane lets an object go mid-move; emptied once the move is done. */
std::unordered_map<juce::String, std::shared_ptr<ContentBase>> itemsInTransit;

/** Keeps `candidate` when it lies strictly nearer to `tick` than `best`. */
void takeIfNearer (int& best, int candidate, int tick)
{
    // Widened before subtracting, so that two far-apart ticks cannot overflow an int. On a tie the
    // earlier `best` stays.
    if (std::llabs ((long long) candidate - tick) < std::llabs ((long long) best - tick))
        best = candidate;
}

/** The stored start nearest to `tick` among `byStart`, and the stored end nearest to
    it among `byEnd`; the end only when strictly nearer. 0 for an empty list. */
template <typename List>
int nearestStoredEdge (const List& byStart, const List& byEnd, int tick)
{
    // Without starts the ends are not looked at either; the 0 returned then competes as an edge in
    // the caller.
    if (byStart.empty())
        return 0;

    int start = byStart.front()->storedStartTicks;

    // Every entry is compared, so the result does not depend on the list's order. The stored
    // positions are used, which stay put while a drag moves the live ones.
    for (const auto& item : byStart)
        takeIfNearer (start, item->storedStartTicks, tick);

    if (byEnd.empty())
        return start;

    const auto endOf = [] (const auto& item) { return item->storedStartTicks + item->storedDurationTicks; };
    int end = endOf (byEnd.front());

    for (const auto& item : byEnd)
        takeIfNearer (end, endOf (item), tick);

    takeIfNearer (start, end, tick);
    return start;
}

juce::uint32 parseColour (const juce::var& text)
{
    // Reads hex text as ARGB: "ffd2d2d2" becomes 0xffd2d2d2, an opaque light grey. A missing
    // property gives 0, which is fully transparent.
    return (juce::uint32) text.toString().getHexValue32();
}

bool isDark (juce::Colour c)
{
    const auto r = c.getFloatRed(), g = c.getFloatGreen(), b = c.getFloatBlue();
    // Weighted brightness; the three weights add up to 1, so a grey gives its own level. The
    // default d2d2d2 gives 210 / 255, about 0.82, and counts as light.
    return std::sqrt (0.241f * r * r + 0.691f * g * g + 0.068f * b * b) < 0.5f;
}
} // namespace

//==============================================================================
ContentComponent::ContentComponent (TimelineTrack* owner, Timeline& view, juce::ValueTree itemNode)
    : ContentBase (std::move (itemNode), owner),
      model (this),
      timeline (view),
      undoManager (view.undoManager)
{
    setAccessible (false);
    setAlwaysOnTop (true);
    setWantsKeyboardFocus (true);

    // Written without undo: opening a project makes no undo step.
    if (! item.hasProperty (IDs::color))
        item.setProperty (IDs::color, "ffd2d2d2", nullptr);

    // The registry enters items by `guid` and skips an item without one. Making it here means
    // findOrMakeContent() can register the object as soon as it is constructed.
    if (item.getProperty (IDs::guid).toString().isEmpty())
        item.setProperty (IDs::guid, makeContentGuid(), nullptr);
}

ContentComponent::~ContentComponent()
{
    // A bounds or repaint request may still be queued; it must not reach an object that is being
    // destroyed.
    cancelPendingUpdate();
}

//==============================================================================
int ContentComponent::secondsToTicksInSet (double seconds, int set) const
{
    // Without a tempo map every time becomes tick 0, so callers must not take 0 as proof of a real
    // position.
    const auto* tempo = getMainTempoMap();
    return tempo != nullptr ? tempo->secondsToTicks (set, seconds) : 0;
}

// The base sets the live start without touching the tree; the component then follows it on screen.
void ContentComponent::moveToTick (int deltaTicks)
{
    ContentBase::moveToTick (deltaTicks);
    updateBounds();
}

void ContentComponent::fitDurationToMedia()
{
    // The end is converted as a position and the start taken off, because the tempo may change
    // inside the item and a length in seconds has no fixed length in ticks. `startTicks` must
    // therefore be up to date before this is called.
    const int end = secondsToTicksInSet (getStartSeconds() + getContentLengthSeconds(), setIndex);
    item.setProperty (IDs::durationTick, end - startTicks, nullptr);
}

// Attaches the item to its area while its set is shown and detaches it otherwise. A detached item
// costs the area nothing, and updateBounds() returns early for it.
void ContentComponent::placeInHomeArea (bool setShown)
{
    auto* parent = getParentComponent();

    if (setShown)
    {
        if (homeArea != nullptr && parent != homeArea.getComponent())
            homeArea->addChildComponent (this);

        // Made visible first; updateBounds() has the last word and hides the item again when it
        // lies outside the view.
        setVisible (true);
        updateBounds();
        return;
    }

    setVisible (false);

    if (parent != nullptr)
        parent->removeChildComponent (this);
}

void ContentComponent::updateBounds()
{
    // Without a parent there is nothing to place it over (and JUCE would ask the
    // display for a width, which a machine without one does not have).
    if (track == nullptr || getParentComponent() == nullptr)
        return;

    if (setIndex != track->shownSetIndex || ! track->isVisible())
    {
        setVisible (false);
        return;
    }

    const float x0 = ticksToX (startTicks);
    const float x1 = ticksToX (startTicks + durationTicks);
    const auto parentWidth = (float) getParentWidth();

    // Hidden only when both ends lie off the same side. An item that begins left of the view and
    // ends right of it stays visible.
    setVisible (! ((x0 < 0.0f && x1 < 0.0f) || (x0 > parentWidth && x1 > parentWidth)));

    // The true start is kept beside the clamped one: a media item's component begins at the view's
    // left edge at the earliest, and paint() needs the true start to tell that the item was cut
    // there.
    unclampedStartX = x0;
    startX = hasMedia() ? std::max (x0, 0.0f) : x0;
    endX = x1;

    // The minimum width counts from the unrounded start. With startX 100.6 and endX 104, left is
    // 100 and the right edge 110.6, which gives a width of 10.
    const float left = std::floor (startX);
    const int width = (int) std::floor (std::max (endX, startX + (float) minimumWidth) - left);
    setBounds ((int) left, track->getY(), width, track->getHeight());
}

// Many changes between two messages end in one update here. Each flag is cleared before its work,
// so that a request made during that work is not wiped out.
void ContentComponent::handleAsyncUpdate()
{
    if (boundsDirty)
    {
        boundsDirty = false;
        updateBounds();
    }

    if (repaintPending)
    {
        repaintPending = false;
        repaint();
    }
}

//==============================================================================
void ContentComponent::mouseMove (const juce::MouseEvent& e)
{
    // Decides what the next drag does: 1 moves, 2 trims the start, 3 trims the end. 0 means no
    // handle, and a drag then moves the item too.
    dragKind = 0;
    // The item's own width, which can be smaller than the component's, since updateBounds() widens
    // short items. The end handle is tested first and so wins where the two handles overlap.
    const float w = endX - startX;
    const auto h = (float) edgeHandleWidth;
    const auto x = (float) e.x;

    if (w - h < x && x < w + 1.0f)
    {
        if (e.y > headerHeight || getWidth() >= 6)
        {
            dragKind = 3;
            setMouseCursor (juce::MouseCursor::LeftRightResizeCursor);
        }
    }
    else if (x >= h || trackType == TrackType::timecode)
    {
        // Timecode items have no start trim.
        dragKind = 1;
        setMouseCursor (juce::MouseCursor::NormalCursor);
    }
    else if (e.y > headerHeight || getWidth() >= 11)
    {
        dragKind = 2;
        setMouseCursor (juce::MouseCursor::LeftRightResizeCursor);
    }

    repaint();
}

void ContentComponent::mouseExit (const juce::MouseEvent&)
{
    dragKind = 0;
    repaint();
}

void ContentComponent::mouseDown (const juce::MouseEvent& e)
{
    // The lane gets the press in its own coordinates, as if it had been clicked directly.
    if (track != nullptr)
        track->mouseDown (e.getEventRelativeTo (track));
}

void ContentComponent::addOptionsToMenu (juce::PopupMenu& menu, std::function<bool (int)> ownEntries)
{
    ItemMenu::addOptions (menu, &timeline, this);

    // The menu's answer may come after the item is gone, so the callback holds a pointer that
    // turns null instead of `this`.
    juce::Component::SafePointer<ContentComponent> self (this);

    DialogService::getInstance().showPopupMenu (menu, juce::PopupMenu::Options(),
        [self, own = std::move (ownEntries)] (int result)
        {
            auto* item = self.getComponent();

            if (item == nullptr || result <= 0)
                return;

            // The item's own entries are asked first; returning true marks the result as handled
            // and keeps it from the shared entries.
            if (own != nullptr && own (result))
                return;

            ItemMenu::perform (result, &item->timeline, item);
        });
}

void ContentComponent::locateMissingFile (std::function<void (bool keepLocating)> onDone)
{
    // Stands in for the missing list when there is no main timeline; static, so that a reference
    // to it outlives this call.
    static const MissingMedia::MissingList none;
    auto* mainTimeline = getMainTimeline();
    const auto& list = mainTimeline != nullptr ? mainTimeline->missingMediaItems : none;
    MissingMedia::locateMissingFile (*this, list, track != nullptr ? track->getProjectUndoManager() : nullptr,
                                   std::move (onDone));
}

void ContentComponent::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();
    // A corner is rounded only where the item really begins or ends inside the view. A square
    // corner shows that it goes on beyond the edge.
    const bool leftRounded = unclampedStartX >= 0.0f;
    const bool rightRounded = endX <= (float) getParentWidth();

    // Both colours are read from the tree at each paint, so a change of colour needs no more than
    // a repaint.
    trackColour = parseColour (getParentTrackNode (item).getProperty (IDs::color));
    itemColour = parseColour (item.getProperty (IDs::color));
    const juce::Colour trackC (trackColour), itemC (itemColour);

    juce::Path header;
    header.addRoundedRectangle (0.0f, 0.0f, w, (float) headerHeight, cornerSize, cornerSize,
                                leftRounded, true, false, false);
    g.setColour (itemC);
    g.fillPath (header);

    juce::Path body;
    body.addRoundedRectangle (0.0f, (float) headerHeight, w, h - (float) headerHeight, cornerSize, cornerSize,
                              false, false, leftRounded, true);
    g.setGradientFill (juce::ColourGradient (trackC, 0.0f, 0.0f, trackC.interpolatedWith (juce::Colours::white, 0.3f),
                                             0.0f, h, false));
    // Must follow setGradientFill(), because setting a fill replaces the opacity as well. It is
    // put back to 1 for what is drawn next.
    g.setOpacity (0.3f);
    g.fillPath (body);
    g.setOpacity (1.0f);

    if (w > 50.0f)
    {
        g.setColour (isDark (itemC) ? juce::Colours::white : juce::Colours::black);
        g.setFont (14.0f);
        g.drawText (item.getProperty (IDs::name).toString(), juce::Rectangle<float> (5.0f, 0.0f, w - 10.0f, (float) headerHeight),
                    juce::Justification::centredLeft, true);
    }

    juce::Path outline;
    outline.addRoundedRectangle (0.0f, 0.0f, w, h, cornerSize, cornerSize, leftRounded, rightRounded, leftRounded, rightRounded);
    const auto edge = isDragging() ? juce::Colour (0xffffa500) : juce::Colours::white.withAlpha ((juce::uint8) 0xb2);

    if (h > (float) headerHeight)
    {
        const auto barWidth = (float) std::min (4, edgeHandleWidth);
        g.setColour (edge);

        if (dragKind == 2)
            g.fillRect (0.0f, (float) headerHeight, barWidth, h - (float) headerHeight);
        else if (dragKind == 3)
            g.fillRect (w - barWidth, (float) headerHeight, barWidth, h - (float) headerHeight);
    }

    g.setColour (edge);
    g.strokePath (outline, juce::PathStrokeType (1.0f));

    if (dragKind >= 1 && dragKind <= 3)
    {
        g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x1a));
        g.fillPath (outline);
    }

    const auto& selection = timeline.selectedItems;

    // The search relies on the selection being sorted by pointer; in an unsorted one a selected
    // item could be drawn as unselected.
    if (std::binary_search (selection.begin(), selection.end(), model))
    {
        g.setColour (juce::Colours::white);
        g.strokePath (outline, juce::PathStrokeType (2.0f));
    }
}

//==============================================================================
// Gestures

void ContentComponent::mouseDrag (const juce::MouseEvent& e)
{
    if (! e.mods.isLeftButtonDown())
        return;

    timeline.itemDragInProgress = true;

    if (! isDragging())
    {
        // A gesture is one undo step of its own, whatever came before it.
        if (undoManager != nullptr)
            undoManager->beginNewTransaction();

        // Starts from the edge being dragged, so that feedback begins with the first real change
        // of tick.
        lastFeedbackTick = dragKind == 3 ? startTicks + durationTicks : startTicks;

        if (dragKind == 2)
            trimStartDragging = true;
        else if (dragKind == 3)
            trimEndDragging = true;
        else
            moveDragging = true;

        setMouseCursor (moveDragging ? juce::MouseCursor::DraggingHandCursor : juce::MouseCursor::LeftRightResizeCursor);
    }

    // The lane's x is the track area's x: both start at the view's first tick.
    const auto laneEvent = track != nullptr ? e.getEventRelativeTo (track) : e;
    // Measured in the lane, which stands still while this component moves under the mouse. The
    // delta counts from the press, not from the last event, and the drag methods add it to the
    // stored values, so rounding does not pile up.
    const int delta = xToTicks (laneEvent.x) - xToTicks (laneEvent.getMouseDownX());
    const bool bypass = e.mods.isCommandDown();

    if (trimStartDragging)
        dragStartTrim (delta, bypass);
    else if (trimEndDragging)
        dragEndTrim (delta, bypass);
    else
    {
        dragMove (delta, bypass);
        dropOntoLaneAt (e.getScreenPosition());
    }
}

void ContentComponent::mouseUp (const juce::MouseEvent& e)
{
    // A click without a drag writes nothing. Alt held at release commits a move by seconds instead
    // of by ticks.
    if (isDragging())
        commitDrag (e.mods.isAltDown());
}

void ContentComponent::noteFeedbackTick (int edgeTick, int magnetTarget, bool bypassSnap)
{
    // Where a platform has a haptic performer it plays its alignment pattern when the
    // edge lands on the magnet target without Ctrl; Linux has none.
    if (edgeTick != lastFeedbackTick)
    {
        lastFeedbackTick = edgeTick;
        juce::ignoreUnused (magnetTarget, bypassSnap);
    }
}

void ContentComponent::dragStartTrim (int deltaTicks, bool bypassSnap)
{
    const int a = storedStartTicks, l = storedDurationTicks;
    const int wanted = a + deltaTicks;
    const int magnet = findMagnetTarget (wanted);
    int s = snapTicks (wanted, bypassSnap, magnet);
    const int viewed = viewedSetIndex.load();

    if (hasMedia())
    {
        // Never before the file's beginning, nor before the set's start when the file
        // begins earlier still.
        const int mediaBegin = secondsToTicksInSet (storedStartSeconds - storedContentStartSeconds, viewed);
        // The upper limit is applied last, so the minimum length wins over the other two. With a
        // stored start of 1000 and a length of 500, the start stops at 1440.
        s = std::min (std::max ({ s, mediaBegin, 0 }), a + l - mediaMinimumTicks);
        startTicks = s;
        durationTicks = a + l - s;
        // The shift in seconds, negative when the start moves left. Both ends are converted
        // through the tempo map, so a tempo change between them is counted.
        const double k = ticksToSecondsInSet (s, viewed) - ticksToSecondsInSet (a, viewed);
        // The end stays where it was: start and duration move together.
        contentStartSeconds.store (storedContentStartSeconds + k);
        times.store (storedStartSeconds + k, storedDurationSeconds - k);
    }
    else
    {
        s = std::min (std::max (s, 0), a + l - itemMinimumTicks);
        startTicks = s;
        durationTicks = a + l - s;
    }

    noteFeedbackTick (startTicks, magnet, bypassSnap);
    updateBounds();
}

void ContentComponent::dragEndTrim (int deltaTicks, bool bypassSnap)
{
    const int a = storedStartTicks, l = storedDurationTicks;
    const int wanted = a + l + deltaTicks;
    const int magnet = findMagnetTarget (wanted);
    const int e = snapTicks (wanted, bypassSnap, magnet);
    int n = e - a;

    if (hasMedia())
    {
        // A timecode item plays no file: its timecode runs on for as long as it lasts.
        if (trackType != TrackType::timecode)
        {
            // What the item plays lies inside its file even before the file has been read.
            const double fileLength = std::max (mediaLengthSeconds, getContentEndSeconds());
            // Where the file runs out on the time line: with a start at 10 s, a content start of 4
            // s and a file of 30 s, that is 36 s.
            const int mediaEnd = secondsToTicksInSet (getStartSeconds() - getContentStartSeconds() + fileLength,
                                                      viewedSetIndex.load());
            n = std::min (n, mediaEnd - startTicks);
        }

        // Applied after the file limit, so an item at the very end of its file still keeps 60
        // ticks.
        durationTicks = std::max (n, mediaMinimumTicks);
    }
    else
    {
        durationTicks = std::max (n, itemMinimumTicks);
    }

    noteFeedbackTick (startTicks + durationTicks, magnet, bypassSnap);
    updateBounds();
}

void ContentComponent::dragMove (int deltaTicks, bool bypassSnap)
{
    auto& selection = timeline.selectedItems;

    if (track == nullptr || selection.empty())
        return;

    const int a = storedStartTicks, l = storedDurationTicks;
    const int wanted = a + deltaTicks;
    const int startMagnet = findMagnetTarget (wanted);
    // Items without media may also land with their end on an edge.
    const int endMagnet = hasMedia() ? 0 : findMagnetTarget (a + l + deltaTicks) - l;
    const int magnet = std::llabs ((long long) startMagnet - wanted) < std::llabs ((long long) endMagnet - wanted)
                           ? startMagnet : endMagnet;
    const int s = snapTicks (wanted, bypassSnap, magnet);
    const int viewed = viewedSetIndex.load();

    // Runs over a copy, so that a change of the selection during the calls cannot upset the loop.
    // Each item adds the same snapped shift to its own stored start and stops at 0 by itself.
    for (auto* selected : std::vector<ContentBase*> (selection))
        if (selected->setIndex == viewed)
            selected->moveToTick (s - a);

    startTicks = std::max (0, s);
    noteFeedbackTick (startTicks, magnet, bypassSnap);
    // Must come before the length is worked out below: end() is this new start plus the kept
    // duration.
    times.storeStart (ticksToSecondsInSet (startTicks, viewed));

    // A media item keeps its length in seconds wherever the tempo map takes it.
    if (hasMedia())
        durationTicks = secondsToTicksInSet (times.getWritten().end(), viewed) - startTicks;

    updateBounds();
}

bool ContentComponent::dropOntoLaneAt (juce::Point<int> screenPosition)
{
    auto& selection = timeline.selectedItems;

    // Regions stay on their lane.
    if (timeline.tracks.empty() || trackType == TrackType::region || selection.empty() || track == nullptr)
        return false;

    TimelineTrack* target = nullptr;

    for (auto& candidate : timeline.tracks)
    {
        // Group lanes span their children and hold no items: the lane inside counts.
        if (candidate == nullptr || ! candidate->isShowing() || candidate->getTrackType() == TrackType::group)
            continue;

        const auto local = candidate->getLocalPoint (nullptr, screenPosition);

        // Only the height is compared, so the pointer may be left or right of the lane. The first
        // match in lane order is taken.
        if (local.y >= 0 && local.y <= candidate->getHeight())
        {
            target = candidate.get();
            break;
        }
    }

    auto* source = track;

    // Lanes must be of the same type and lie in the same parent component. Once the items have
    // moved, target and source are the same, so further drag events over that lane change nothing.
    if (target == nullptr || target == source || target->getTrackType() != source->getTrackType()
        || target->getParentComponent() != source->getParentComponent())
        return false;

    // All or nothing: one selected item from another lane stops the whole change of lane.
    for (auto* selected : selection)
        if (selected->track != source)
            return false;

    const auto set = setIndex;
    auto targetSet = target->getContentSet (true, false);

    // A lane that never held an item may have no `contentSets` yet: made here, so that
    // the nodes never land in a set outside the project.
    if (! targetSet.getParent().isValid())
    {
        target->getTrackNode().getOrCreateChildWithName (IDs::contentSets, undoManager);
        targetSet = target->getContentSet (true, false);

        if (! targetSet.getParent().isValid())
            return false;
    }

    auto sourceSet = source->getContentSet (false, false);
    std::vector<ContentComponent*> moved;

    for (auto* selected : std::vector<ContentBase*> (selection))
    {
        if (selected->setIndex != set)
            continue;

        const auto guid = selected->item.getProperty (IDs::guid).toString();
        auto live = contentRegistry[guid].lock();

        if (live == nullptr)
            continue;

        // Held here so that no lane lets go of the object while its node moves.
        itemsInTransit[guid] = live;
        auto node = live->item;

        // JUCE expects a node without a parent when it is appended, so it is removed first; `node`
        // keeps it alive in between. Both steps go through the undo manager.
        if (node.getParent() == sourceSet)
            sourceSet.removeChild (node, undoManager);

        // The target lane takes the object up again by `guid` (and rebinds what follows
        // its lane) when the node arrives.
        targetSet.appendChild (node, undoManager);
        live->track = target;

        if (auto* component = dynamic_cast<ContentComponent*> (live.get()))
            moved.push_back (component);
    }

    // The source lane's pending update runs while the objects are still held; only then may the
    // map let go of them.
    source->handleUpdateNowIfNeeded();
    itemsInTransit.clear();

    for (auto* component : moved)
        component->updateBounds();

    updateBounds();
    return true;
}

void ContentComponent::writeLiveDurationIfStale (int storedDuration, int liveDuration)
{
    // Audio clips refit their length to the new trim as it is written; timecode and
    // visual media items keep theirs in ticks and take the dragged length here.
    if ((int) item.getProperty (IDs::durationTick) == storedDuration && liveDuration != storedDuration)
        item.setProperty (IDs::durationTick, liveDuration, undoManager);
}

void ContentComponent::commitDrag (bool bySeconds)
{
    const int viewed = viewedSetIndex.load();
    // Read before anything is written, since the writes below can change it through the item's
    // listeners.
    const int storedDuration = (int) item.getProperty (IDs::durationTick);

    if (trimStartDragging)
    {
        // Copied first: setting `startTicks` calls the property handler, which refreshes the
        // cached fields these values come from. The shift below is worked out before the first
        // write for the same reason.
        const int liveStart = startTicks, liveDuration = durationTicks;
        const double storedContentStart = item.getProperty (IDs::contentStart);
        const double shift = ticksToSecondsInSet (liveStart, viewed) - ticksToSecondsInSet (storedStartTicks, viewed);
        item.setProperty (IDs::startTicks, liveStart, undoManager);

        if (hasMedia())
        {
            item.setProperty (IDs::contentStart, storedContentStart + shift, undoManager);
            writeLiveDurationIfStale (storedDuration, liveDuration);
        }
        else
        {
            item.setProperty (IDs::durationTick, liveDuration, undoManager);
        }
    }
    else if (trimEndDragging)
    {
        const int liveDuration = durationTicks;

        if (hasMedia())
        {
            const double storedContentEnd = item.getProperty (IDs::contentEnd);
            // The media end moves by as many seconds as the item's end did. If the end goes from
            // 12 s to 10 s, a content end of 8 s becomes 6 s.
            const double shift = ticksToSecondsInSet (storedStartTicks + liveDuration, viewed)
                                 - ticksToSecondsInSet (storedStartTicks + storedDurationTicks, viewed);
            item.setProperty (IDs::contentEnd, storedContentEnd + shift, undoManager);
            writeLiveDurationIfStale (storedDuration, liveDuration);
        }
        else
        {
            item.setProperty (IDs::durationTick, liveDuration, undoManager);
        }
    }
    else if (moveDragging)
    {
        // The first way hands on how far this item moved in seconds; the second leaves it to the
        // timeline to commit the starts of the selection.
        if (bySeconds)
            timeline.moveSelectionBySeconds (getStartSeconds() - storedStartSeconds);
        else
            timeline.commitSelectionStarts();
    }

    // Cleared only after the writes, so handlers called by them still find the drag flags set. The
    // repaint then drops the drag colour.
    trimStartDragging = trimEndDragging = moveDragging = false;
    repaint();
}

void ContentComponent::mouseDoubleClick (const juce::MouseEvent& e)
{
    SimpleContentEditor::showInCallOut (item, undoManager, *this, e);
}

//==============================================================================
int ContentComponent::findMagnetTarget (int tick) const
{
    // Returns the edge nearest to `tick`, however far away it is; whether it takes hold is left to
    // snapTicks(). The search starts from 0, or from the play position when the viewed set is the
    // one being played.
    const int viewed = viewedSetIndex.load();
    int best = 0;

    if (playedSetIndex.load() == viewed)
        best = secondsToTicksInSet (timeline.positionSeconds.load(), viewed);

    const auto group = getParentGroupNode (item);

    for (const auto& lane : timeline.tracks)
    {
        if (lane == nullptr)
            continue;

        // Edges come from the item's own lane and from lanes directly in the same group. The
        // dragged item is not left out, so its own stored edges attract it back to where it was.
        const bool ownLane = lane.get() == track;
        const bool sibling = group.isValid() && lane->getTrackNode().getParent() == group;

        if (! ownLane && ! sibling)
            continue;

        if (auto* audio = dynamic_cast<AudioTrack*> (lane.get()))
        {
            for (const auto& clip : audio->getItems (audio->shownSetIndex))
            {
                takeIfNearer (best, clip->storedStartTicks, tick);
                takeIfNearer (best, clip->storedStartTicks + clip->storedDurationTicks, tick);
            }

            // The set's start counts as an edge too, even when the search began at the play
            // position.
            takeIfNearer (best, 0, tick);
        }
        else if (auto* items = dynamic_cast<ItemLaneTrack*> (lane.get()))
        {
            takeIfNearer (best, nearestStoredEdge (items->getItemsByStart (viewed), items->getItemsByEnd (viewed), tick), tick);
        }
        else if (auto* timecode = dynamic_cast<TimecodeTrack*> (lane.get()))
        {
            takeIfNearer (best, nearestStoredEdge (timecode->getItemsByStart (viewed), timecode->getItemsByEnd (viewed), tick),
                          tick);
        }
        else if (auto* video = dynamic_cast<VideoTrack*> (lane.get()))
        {
            // The lane keeps one list sorted by start; the ends are read from it too.
            takeIfNearer (best, nearestStoredEdge (video->getItems (viewed), video->getItems (viewed), tick), tick);
        }
        else
        {
            takeIfNearer (best, 0, tick);
        }
    }

    return best;
}

//==============================================================================
void ContentComponent::chooseItemFile (const juce::String& title, const juce::String& patterns)
{
    auto settings = globalProjectSettings;
    juce::ValueTree lastUsed;

    if (settings.isValid())
        lastUsed = settings.getOrCreateChildWithName (IDs::lastUsedPaths, nullptr);

    FileChoice choice;
    choice.title = title;
    choice.patterns = patterns;
    const auto importPath = lastUsed.getProperty (IDs::importPath).toString();

    // The path is checked to be absolute before a File is made from it, as JUCE does not expect a
    // relative one there. A folder that is gone leaves the dialog without a starting place.
    if (importPath.isNotEmpty() && juce::File::isAbsolutePath (importPath) && juce::File (importPath).exists())
        choice.initialLocation = juce::File (importPath);

    // The answer arrives later: the chosen path is written to the item then.
    DialogService::getInstance().chooseFiles (choice, [safe = juce::Component::SafePointer<ContentComponent> (this), lastUsed] (const juce::Array<juce::File>& files) mutable
    {
        // Nothing is written when the item has gone in the meantime or the dialog was cancelled.
        if (safe == nullptr || files.isEmpty())
            return;

        safe->item.setProperty (IDs::filePath, files.getFirst().getFullPathName(), nullptr);

        // Remembers the folder, not the file, for the next choice. `lastUsed` is a handle to the
        // shared settings node, so this write reaches the settings themselves.
        if (lastUsed.isValid())
            lastUsed.setProperty (IDs::importPath, files.getFirst().getParentDirectory().getFullPathName(), nullptr);
    });
}
