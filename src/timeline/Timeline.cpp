/*
 * Keeps the state of a timeline view: its lanes, selections, playhead and visible range. The
 * playhead lives in `positionSeconds`, written by jumps through setPlayHeadPositionS() and, during
 * playback, by the timer, which copies the engine's position. The timer path then refreshes the
 * process-wide display values, may page the view, and repaints when the playhead has changed
 * pixel. Edits go to the project tree rather than to lane objects, and a posted relayout walks
 * that tree to place the lanes. The link to a main timeline may be empty, so calls through it fall
 * back to a default or do nothing.
 */
#include "timeline/Timeline.h"

#include "engine/AudioEngine.h"
#include "process/ProcessWideState.h"
#include "timeline/MainTimeline.h"
#include "model/Identifiers.h"
#include "model/SharedHelpers.h"
#include "model/StoredNumbers.h"
#include "tempo/BpmPoint.h"
#include "tempo/BpmTrack.h"
#include "tempo/SignatureMap.h"
#include "tempo/SignatureTrack.h"
#include "tracks/ViewAxis.h"
#include "tracks/ContentBase.h"
#include "tracks/TimelineTrack.h"
#include "ui/TextEntryFocus.h"

#include <algorithm>
#include <cmath>

// These exist once for the whole process: updatePositionDisplays() writes them for the view whose
// `viewId` matches the selector, and the values given here are what a display shows until then.
juce::Value positionDisplayValue { juce::var (0.0) };
juce::Value musicalPositionDisplayValue { juce::var ("1.1.1.1") };
juce::Value tempoDisplayValue { juce::var (120.0) };
juce::Value signatureDisplayValue { juce::var ("4/4") };
juce::Value playRateDisplayValue { juce::var (1.0) };

bool compareTracksByTrackNumber (const TimelineTrack* a, const TimelineTrack* b)
{
    const auto number = [] (const TimelineTrack* t) { return (double) t->trackNode.getProperty (IDs::trackNumber, 0.0); };
    return number (a) < number (b);
}

bool compareTracksBySoundIndex (const TimelineTrack* a, const TimelineTrack* b)
{
    return a->soundIndex < b->soundIndex;
}

//==============================================================================
Timeline::Timeline (juce::ValueTree timeline, juce::UndoManager* um, const std::atomic<int>& transportToUse, int id)
    : timelineNode (std::move (timeline)), undoManager (um), transport (transportToUse), viewId (id), isTempoEditor (id == 1)
{
    soloInTimeline.referTo (timelineNode.getPropertyAsValue (IDs::soloInTimeline, nullptr));
    viewSelector.referTo (activeTimelineView);

    pinnedHolder.addAndMakeVisible (pinnedTrackArea);
    regularHolder.addAndMakeVisible (regularTrackArea);

    for (auto [viewport, holder] : { std::pair { &pinnedViewport, &pinnedHolder }, std::pair { &regularViewport, &regularHolder } })
    {
        holder->setInterceptsMouseClicks (false, true);
        viewport->setViewedComponent (holder, false);
        viewport->setScrollBarsShown (true, false);
        addAndMakeVisible (viewport);
    }

    // The project's frame rate, bound without undo; a timeline outside a project keeps
    // its own value.
    auto settings = globalProjectSettings.isValid() ? globalProjectSettings
                                                    : timelineNode.getParent().getChildWithName (IDs::projectSettings);
    if (settings.isValid())
        bottomGrid.fpsValue.referTo (settings.getPropertyAsValue (IDs::fpsType, nullptr));

    bottomGrid.setOpaque (true);
    bottomGrid.setBufferedToImage (true);
    addAndMakeVisible (bottomGrid);

    addKeyListener (this);
    setWantsKeyboardFocus (true);
    setOpaque (true);

    // The newest view takes over as current, and timerCallback() does nothing in the others.
    currentTimeline = this;
}

// The timer and the pending update stop first so that neither runs into a half-destroyed view, and
// the selections, which hold plain pointers, are emptied before the lanes they lead to are
// released.
Timeline::~Timeline()
{
    stopTimer();
    cancelPendingUpdate();
    removeKeyListener (this);
    selectedTempoPoints.clear();
    dragStartTempoPoints.clear();

    // Lanes go while their timeline is still whole: they take themselves out of it.
    selectedTracks.clear();
    tracks.clear();
    grid = nullptr;

    if (currentTimeline == this)
        currentTimeline = nullptr;

    // Lanes still held elsewhere see the view gone once its own teardown is done.
    forgetLaneReferences();
}

juce::Component& Timeline::laneArea (bool pinnedToTop) noexcept
{
    return pinnedToTop ? static_cast<juce::Component&> (pinnedTrackArea) : regularTrackArea;
}

void Timeline::itemSelectionChanged()
{
    repaint();
    refreshTrackInfo();
}

juce::String Timeline::uniqueLaneName (const juce::String& wanted, const TimelineTrack* ignore)
{
    return makeUniqueTrackName (getMainTimeline(), wanted, ignore);
}

const TempoMap* Timeline::laneTempoMap() const noexcept
{
    return bpmTrack;
}

void Timeline::clearSelectionForLaneClick()
{
    if (auto* main = getMainTimeline(); main != nullptr && main == this)
        main->clearSelection();
    else
        selectedTracks.clear();
}

void Timeline::laneSelectionChanged()
{
    repaint();
    refreshTrackInfo();
}

void Timeline::laneOrderChanged()
{
    rebuildTrackList();
    triggerRelayout();
}

void Timeline::addLaneMenuOptions (juce::PopupMenu& menu, juce::ValueTree trackNode, int yInTrackArea)
{
    if (regularHeaderColumn == nullptr)
        return;

    menu.addSeparator();
    regularHeaderColumn->addOptionsToMenu (menu, std::move (trackNode), yInTrackArea, true);
}

bool Timeline::quickEditorStandsInForInspector() const
{
    auto* main = getMainTimeline();
    auto* shell = main != nullptr ? main->getOwner() : nullptr;
    return shell != nullptr && shell->quickEditorStandsInForInspector();
}

std::optional<int> Timeline::axisGridLine (int ticks, bool up) const
{
    if (grid == nullptr)
        return std::nullopt;

    return grid->snapTicksToGrid (ticks, up, true, -1.0);
}

// Unlike laneTempoMap(), which gives this view's own map, this one gives the main timeline's, or
// null when the view has no main timeline.
const TempoMap* Timeline::mainTempoMap() const noexcept
{
    auto* main = getMainTimeline();
    return main != nullptr ? main->bpmTrack : nullptr;
}

std::optional<double> Timeline::mainPositionSeconds() const noexcept
{
    auto* main = getMainTimeline();
    return main != nullptr ? std::optional<double> (main->positionSeconds.load()) : std::nullopt;
}

void Timeline::clearMainItemSelection()
{
    if (auto* main = getMainTimeline())
    {
        main->selectedItems.clear();
        main->dragStartItems.clear();
        main->refreshTrackInfo();
    }
}

std::shared_ptr<TimelineTrack> Timeline::addTrack (juce::ValueTree, juce::ValueTree)
{
    return nullptr;
}

// Several requests made before the message loop comes round end in one layout, since the flag and
// the async update both merge them.
void Timeline::triggerRelayout()
{
    relayoutPending = true;
    triggerAsyncUpdate();
}

void Timeline::handleAsyncUpdate()
{
    relayoutIfPending();
}

void Timeline::relayoutIfPending()
{
    if (! relayoutPending)
        return;

    // Cleared before the work, so that a request made during the layout stays pending instead of
    // being lost. A direct call here also turns an update that is still posted into a no-op.
    relayoutPending = false;
    layoutTracks();
    layoutHeaderColumns();
}

void Timeline::addHeaderStrip (juce::Component& strip, bool special)
{
    if (auto* column = (special ? specialHeaderColumn : regularHeaderColumn).get())
        column->addAndMakeVisible (strip);
}

void Timeline::layoutHeaderColumns()
{
    for (auto* column : { specialHeaderColumn.get(), regularHeaderColumn.get() })
        if (column != nullptr)
            column->resized();
}

// Limits the position to one day, 86400 s, and remembers it as the place returnToStartPosition()
// goes back to. The flag is raised last, so whoever sees it set finds the new position already
// stored.
void Timeline::setPlayHeadPositionS (double seconds, bool)
{
    const auto p = juce::jmin (seconds, 86400.0);
    positionSeconds.store (p);
    returnPosition.store (p);
    jumpFlag.store (true);
}

// The first call goes back to the last jump, a second one to zero. After a jump to 30 s and
// playback to 42 s it returns to 30; playhead and remembered position are then equal, so the next
// call goes to 0.
void Timeline::returnToStartPosition()
{
    const double playhead = positionSeconds.load();
    const double remembered = returnPosition.load();
    setPlayHeadPositionS (playhead == remembered ? 0.0 : remembered, true);
}

void Timeline::layoutTracks()
{
    auto topLevel = timelineNode.getChildWithName (IDs::regularTracksNode);

    if (! topLevel.isValid())
        topLevel = timelineNode;

    int y = 0;

    for (const auto& child : topLevel)
    {
        // A node without a lane object takes no height; the others stack because each
        // layoutTrack() returns the y at which the next lane begins.
        if (auto track = findTrack (child))
        {
            track->updateVisibility (true);
            track->setTrackY (y);
            y = track->layoutTrack (0, y, getTrackAreaWidth(), 0);
        }
    }
}

void Timeline::rebuildTrackList()
{
    for (const auto& t : tracks)
        if (t != nullptr && t->trackType == 5 && ! t->trackNode.getParent().hasType (IDs::groupTrackNode))
            t->collectChildTracks();
}

std::shared_ptr<TimelineTrack> Timeline::findTrack (const juce::ValueTree& trackNode) const
{
    // Tree handles compare equal when they refer to the same node, not when two nodes hold equal
    // data, so a copy made of a track's node finds nothing.
    for (const auto& t : tracks)
        if (t != nullptr && t->trackNode == trackNode)
            return t;

    return nullptr;
}

MainTimeline* Timeline::getMainTimeline() const noexcept
{
    // Only a main timeline names itself, and it lets go of itself when its teardown
    // starts: a view handed it sees it gone from then on too.
    auto* main = mainTimelineRef.get();
    return main != nullptr && main->mainTimelineRef.get() == main ? static_cast<MainTimeline*> (main) : nullptr;
}

void Timeline::joinMainTimelineOf (const Timeline* view) noexcept
{
    setMainTimeline (view != nullptr ? view->getMainTimeline() : nullptr);
}

void Timeline::refreshTrackInfo()
{
    if (auto* main = getMainTimeline())
        main->refreshTrackInfo();
}

// The owner's rate counts only when it is above zero; with no owner, or while it reports no rate,
// the one stored in this view is used.
double Timeline::currentDeviceRate() const
{
    auto* main = getMainTimeline();
    auto* owner = main != nullptr ? main->getOwner() : nullptr;
    const auto rate = owner != nullptr ? owner->currentDeviceRate() : 0.0;
    return rate > 0.0 ? rate : deviceSampleRate.load();
}

TransportCommands* Timeline::ownerTransport() const noexcept
{
    auto* main = getMainTimeline();
    return main != nullptr ? main->getOwner() : nullptr;
}

bool Timeline::isSelected (const TimelineTrack* t) const
{
    return std::find (selectedTracks.begin(), selectedTracks.end(), t) != selectedTracks.end();
}

// Both lists hold plain pointers, so a lane about to go must leave the drag copy as well as the
// selection.
void Timeline::removeFromSelection (const TimelineTrack* t)
{
    selectedTracks.erase (std::remove (selectedTracks.begin(), selectedTracks.end(), t), selectedTracks.end());
    dragStartTracks.erase (std::remove (dragStartTracks.begin(), dragStartTracks.end(), t), dragStartTracks.end());
}

void Timeline::takeDragStartCopies()
{
    dragStartItems = selectedItems;
    dragStartTracks = selectedTracks;
    dragStartTempoPoints = selectedTempoPoints;
}

//==============================================================================
// Sound lanes

void Timeline::addToSoundTracks (TimelineTrack* track)
{
    soundTracks.push_back (track);
    postSoundTrackNumbering();
}

void Timeline::removeFromSoundTracks (TimelineTrack* track)
{
    if (auto it = std::find (soundTracks.begin(), soundTracks.end(), track); it != soundTracks.end())
        soundTracks.erase (it);

    postSoundTrackNumbering();
}

void Timeline::postSoundTrackNumbering()
{
    // Posted so that it runs once the tree has settled (a lane is built or destroyed
    // inside a tree callback); the timeline may be gone by then.
    juce::MessageManager::callAsync ([weak = juce::WeakReference<Timeline> (this)]
    {
        if (auto* timeline = weak.get())
            timeline->renumberSoundTracks();
    });
}

// Numbers first and sorts afterwards, as the sort compares the numbers just given out. Being
// stable, it keeps lanes with equal numbers in their previous order.
void Timeline::renumberSoundTracks()
{
    auto regular = timelineNode.getChildWithName (IDs::regularTracksNode);
    int counter = 0;
    numberSoundTracks (counter, regular.isValid() ? regular : timelineNode);
    std::stable_sort (soundTracks.begin(), soundTracks.end(), compareTracksBySoundIndex);
}

// Walks the tree depth first with one counter shared by all levels: an audio lane, a group holding
// an audio and a video lane, then a click lane get 0, 1, 2 and 3.
void Timeline::numberSoundTracks (int& counter, const juce::ValueTree& parent)
{
    for (const auto& child : parent)
    {
        if (child.hasType (IDs::audioTrackNode) || child.hasType (IDs::videoTrackNode) || child.hasType (IDs::clickTrackNode))
        {
            if (auto track = findTrack (child))
                track->soundIndex = counter;

            // Counts even when the node has no lane object, so the numbers of later lanes depend
            // on the tree alone.
            ++counter;
        }
        else if (child.hasType (IDs::groupTrackNode))
        {
            numberSoundTracks (counter, child);
        }
    }
}

//==============================================================================
// Playhead displays

void Timeline::timerCallback()
{
    auto* transportOwner = ownerTransport();

    // Goes on only while playing (state 0), in the current view and with an engine to ask;
    // otherwise the displays keep what they show.
    if (transport.load() != 0 || currentTimeline != this || transportOwner == nullptr)
        return;

    const double played = transportOwner->getAudioEngine().playPositionSeconds.load();
    // Playback moves positionSeconds alone. returnPosition keeps the last jump, which is what
    // returnToStartPosition() depends on.
    positionSeconds.exchange (played);
    updatePositionDisplays (played);
}

double Timeline::tempoAtSeconds (const juce::OwnedArray<BpmPoint>& points, double seconds)
{
    return BpmPoint::tempoAt (points, seconds, &BpmPoint::startTime);
}

const SignaturePoint* Timeline::signaturePartAtTick (const juce::OwnedArray<SignaturePoint>& parts, int ticks)
{
    if (parts.isEmpty())
        return nullptr;

    if (parts.size() == 1)
        return parts.getUnchecked (0);

    // A part's start in ticks is its start in quarter notes x 480, truncated.
    for (int i = 0; i < parts.size(); ++i)
    {
        // A part covers the ticks from its own start up to, but not including, the next one's; the
        // last has no end. With starts at 0, 1920 and 5760, tick 2000 falls in the second part.
        const bool afterStart = parts.getUnchecked (i)->startTick() <= ticks;
        const bool beforeNext = i + 1 == parts.size() || ticks < parts.getUnchecked (i + 1)->startTick();

        if (afterStart && beforeNext)
            return parts.getUnchecked (i);
    }

    return parts.getLast();
}


void Timeline::updatePositionDisplays (double seconds)
{
    if (readStoredInt (viewSelector.getValue(), 0) != viewId)
        return;

    positionValue = seconds;
    positionDisplayValue = seconds;

    // The extra 0.1 ms keeps a position that rounding left just under a beat from showing as the
    // beat before: 1.99995 s is read as 2.00005 s.
    if (grid != nullptr)
        musicalPositionDisplayValue = grid->formatMusicalPosition (0, seconds + 0.0001);

    tempoDisplayValue = bpmTrack != nullptr ? tempoAtSeconds (bpmTrack->pointsBySet[0], seconds)
                                            : BpmPoint::defaultTempo;

    const SignaturePoint* part = nullptr;

    if (signatureTrack != nullptr)
        part = signaturePartAtTick (signatureTrack->partsOf (0), currentSecondsToTicks (-1, seconds));

    signatureDisplayValue = part != nullptr ? signatureToString (part->numerator, part->denominator)
                                            : signatureToString (4, 4);

    auto* transportOwner = ownerTransport();
    playRateDisplayValue = transportOwner != nullptr ? (double) transportOwner->getAudioEngine().followedSpeed.load() : 1.0;

    const double position = positionSeconds.load();

    const bool playing = transport.load() == 0;

    if (followEnabled && playing && playheadBelongsToViewedSet())
        followPlayhead();

    // As drawn: the playhead column against its place in the seconds range.
    const double span = viewEndSeconds - viewStartSeconds;
    const double expected = (double) getWidth() * (position - viewStartSeconds) / span;

    // A range of zero length makes `expected` infinite or not a number, and a huge value wouldn't
    // fit an int. Both are tested before rounding and lead to a repaint; otherwise one follows
    // only when the rounded columns differ.
    if (! std::isfinite (expected) || std::abs (expected) > 1.0e9 || juce::roundToInt (playheadX) != juce::roundToInt (expected))
        repaint();
}

//==============================================================================
// Painting

void Timeline::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff121212));

    if (grid == nullptr)
        return;

    const auto bottom = (float) getHeight();
    // Grid positions are measured from the left of the lane area, hence the added header width;
    // values that aren't finite can't be rounded to a pixel and are passed over.
    const auto lines = [&] (const std::vector<double>& xs, juce::uint32 colour)
    {
        g.setColour (juce::Colour (colour));

        for (const double x : xs)
            if (std::isfinite (x))
                g.drawVerticalLine (juce::roundToInt (headerWidth + x), 0.0f, bottom);
    };

    lines (grid->labelledX, 0xff1e1e1e);
    lines (grid->unlabelledX, 0xff181818);
}

// Maps along seconds or along ticks, depending on the view's time mode. With a seconds view of 10
// to 30 s, 1000 pixels of lanes and a 200 pixel header, 15 s gives 0.25 * 1000 + 200 = 450. An
// empty range or a result that isn't finite lands on the header's edge.
double Timeline::getPlayheadXFor (double seconds) const
{
    double fraction = 0.0;

    if (absoluteTimeMode != 0)
    {
        const double span = viewEndSeconds - viewStartSeconds;
        fraction = span != 0.0 ? (seconds - viewStartSeconds) / span : 0.0;
    }
    else
    {
        const double span = (double) viewEndTicks - (double) viewStartTicks;
        const double t = currentSecondsToTicks (-1, seconds);
        fraction = span != 0.0 ? (t - viewStartTicks) / span : 0.0;
    }

    const double x = (double) getTrackAreaWidth() * fraction + headerWidth;
    return std::isfinite (x) ? x : (double) headerWidth;
}

void Timeline::paintOverChildren (juce::Graphics& g)
{
    playheadX = (float) getPlayheadXFor (positionSeconds.load());

    if (playheadX >= (float) headerWidth && playheadX < (float) getWidth() && playheadBelongsToViewedSet())
    {
        g.setColour (juce::Colours::white);
        g.fillRect (juce::Rectangle<float> (playheadX, 0.0f, 1.0f, (float) juce::jmax (0, getHeight() - 25)));
    }

    g.setGradientFill (juce::ColourGradient (juce::Colour (0x33505050), 0.0f, 0.0f,
                                             juce::Colour (0x00505050), 0.0f, (float) getHeight(), false));
    g.fillAll();
}

//==============================================================================
// Following the playhead

void Timeline::moveViewToPlayhead (double fraction)
{
    const double position = positionSeconds.load();

    if (absoluteTimeMode != 0)
    {
        // Finds the shift that puts the playhead at `fraction` of the range. A view of 10 to 30 s
        // with the playhead at 29 s and a fraction of 0.5 shifts by 29 - 20 = 9, to 19 to 39 s.
        double d = position - (viewStartSeconds + fraction * (viewEndSeconds - viewStartSeconds));

        if (! std::isfinite (d))
            return;

        // Stops the shift where the view would begin before 0. Both ends still move by the same
        // amount, so the zoom stays as it is.
        d = juce::jmax (d, -viewStartSeconds);
        viewStartSeconds += d;
        viewEndSeconds += d;
    }
    else
    {
        const juce::int64 t = currentSecondsToTicks (-1, position);
        const auto anchor = (juce::int64) std::trunc ((double) viewStartTicks
                                                      + fraction * ((double) viewEndTicks - (double) viewStartTicks));
        const juce::int64 d = juce::jmax (t - anchor, -(juce::int64) viewStartTicks);
        viewStartTicks = clampToIntRange ((juce::int64) viewStartTicks + d);
        viewEndTicks = clampToIntRange ((juce::int64) viewEndTicks + d);
    }
}

void Timeline::followPlayhead()
{
    // Taken from the position rather than the last paint, so that a view whose paint
    // is still pending does not page late.
    const double x = playheadX = (float) getPlayheadXFor (positionSeconds.load());
    const double w = getWidth();

    // A playhead already past the right edge ends the following instead of pulling the view along.
    if (x > w)
    {
        followEnabled = false;
        followPaged = false;
        return;
    }

    // The first page turn waits for the last 5 pixels; once one has happened, 90 percent of the
    // width is enough. At 1000 pixels that means beyond 995 first and beyond 900 afterwards.
    if (! ((followPaged && x > 0.9 * w) || (followEnabled && x > w - 5.0)))
        return;

    moveViewToPlayhead (0.5);
    followPaged = true;

    if (grid != nullptr)
        grid->recalculateGrid();
}

void Timeline::scrollToPlayhead()
{
    moveViewToPlayhead (0.2);

    if (grid != nullptr)
        grid->recalculateGrid();
}

//==============================================================================
// Keys

namespace
{
/** Index of the value nearest to `position` (the first on a tie), -1 for none. */
int nearestIndex (const std::vector<double>& values, double position)
{
    int best = -1;
    double bestDistance = 0.0;

    for (int i = 0; i < (int) values.size(); ++i)
    {
        const double d = std::abs (values[(size_t) i] - position);

        if (best < 0 || d < bestDistance)
        {
            best = i;
            bestDistance = d;
        }
    }

    return best;
}
} // namespace

// True means the key is used up. Delete and both arrows report that even when nothing could be
// deleted or moved, so the key doesn't go on to another handler.
bool Timeline::keyPressed (const juce::KeyPress& key, juce::Component*)
{
    // Typing into a field of the view (a lane's name) is text, never an edit.
    if (textEntryHasKeyboardFocus())
        return false;

    const int code = key.getKeyCode();

    if (code == juce::KeyPress::deleteKey)
    {
        deleteSelection();
        return true;
    }

    const bool right = code == juce::KeyPress::rightKey;

    if (! right && code != juce::KeyPress::leftKey)
        return false;

    const double position = positionSeconds.load();

    if (key.getModifiers().isShiftDown())
    {
        // The project's frame-rate index: 24, 25, 29.97 drop-frame (stepped at 30), 30.
        static constexpr double rates[] { 24.0, 25.0, 30.0, 30.0 };
        const int fps = readStoredInt (bottomGrid.fpsValue.getValue(), 3);
        const double rate = fps >= 0 && fps <= 3 ? rates[fps] : 30.0;
        // Steps to the neighbouring frame edge. At 25 frames and 1.0 s, right gives (25 + 1) / 25
        // = 1.04 and left (25 - 1) / 25 = 0.96; from 1.01 s left goes to 1.0. The added 0.001
        // makes a position rounded just below an edge count as on it.
        const double target = right ? (std::floor (position * rate + 0.001) + 1.0) / rate
                                    : (std::ceil (position * rate) - 1.0) / rate;

        if (std::isfinite (target))
            setPlayHeadPositionS (target, true);

        return true;
    }

    if (grid == nullptr)
        return true;

    // A reference, not a copy: after scrollBy() the same name is searched again in the grid's
    // current lines, which is why `c` has to be found anew.
    const auto& lines = grid->lineSeconds;
    int c = nearestIndex (lines, position);

    if (c < 0)
        return true;

    int k = 0;

    if (right)
    {
        const int last = (int) lines.size() - 1;

        if (lines[(size_t) c] > position && c != last)
        {
            k = c + 1;
        }
        else if (lines.size() >= 3 && c > last - 2)
        {
            // Near the right end there may be no line left to step to, so the view scrolls by a
            // tenth and the nearest line is looked up again. With 10 lines this concerns indices 8
            // and 9.
            if (! grid->scrollBy (0.1f))
                return true;

            c = nearestIndex (lines, position);

            if (c < 0)
                return true;

            k = juce::jmin (c + 1, (int) lines.size() - 1);
        }
        else
        {
            k = juce::jmin (c + 1, last);
        }
    }
    else if (c >= 1)
    {
        k = c - 1;
    }
    else
    {
        if (! grid->scrollBy (-0.1f))
            return true;

        c = nearestIndex (lines, position);

        if (c < 0)
            return true;

        // After the scroll `c` may still be 0; raising it to 1 first keeps the index from becoming
        // -1.
        k = juce::jmax (c, 1) - 1;
    }

    // The line's seconds go through ticks and the snap, so the playhead is placed from a whole
    // tick rather than from the line's own rounded time.
    const int ticks = currentSecondsToTicks (-1, lines[(size_t) k]);
    const int snapped = snapTicks (ticks, false, -1);
    setPlayHeadPositionS (currentTicksToSeconds (snapped, -1), true);
    return true;
}

//==============================================================================
// Selection edits

void Timeline::deleteSelection()
{
    // Copies first: removing a node destroys objects that take themselves out of the lists.
    const auto items = selectedItems;
    selectedItems.clear();

    for (auto it = items.rbegin(); it != items.rend(); ++it)
    {
        // A tree handle shares ownership of the node, so it stays valid even if the removal
        // destroys the item object.
        auto node = (*it)->item;
        auto parent = node.getParent();

        if (parent.isValid())
            parent.removeChild (node, undoManager);
    }

    // Nodes are gathered first because removing one can destroy its lane, and the pointers in
    // selectedTracks would then lead nowhere.
    std::vector<juce::ValueTree> trackNodes;

    for (auto it = selectedTracks.rbegin(); it != selectedTracks.rend(); ++it)
    {
        const int type = (*it)->trackType;

        if (type == TrackType::region || type == TrackType::tempo || type == TrackType::signature)
            continue;

        trackNodes.push_back ((*it)->trackNode);
    }

    selectedTracks.clear();

    for (auto& trackNode : trackNodes)
    {
        clearTrackContentSets (trackNode, undoManager);

        if (auto parent = trackNode.getParent(); parent.isValid())
            parent.removeChild (trackNode, undoManager);
    }

    std::vector<juce::ValueTree> pointNodes;

    for (auto it = selectedTempoPoints.rbegin(); it != selectedTempoPoints.rend(); ++it)
        pointNodes.push_back ((*it)->node);

    selectedTempoPoints.clear();

    for (auto& pointNode : pointNodes)
    {
        // A tempo point at tick 0 isn't removed but set back to 120, so the map keeps a tempo from
        // its beginning.
        if (readStoredInt (pointNode.getProperty (IDs::startTicks), 0) == 0)
        {
            pointNode.setProperty (IDs::bpm, 120, undoManager);
            continue;
        }

        if (auto parent = pointNode.getParent(); parent.isValid())
            parent.removeChild (pointNode, undoManager);

        if (bpmTrack != nullptr)
            bpmTrack->ensureInitialPoint();
    }

    dragStartItems.clear();
    dragStartTracks.clear();
    dragStartTempoPoints.clear();
    repaint();
    refreshTrackInfo();
}

//==============================================================================
// Regions and item drags

juce::ValueTree Timeline::regionTargetSet()
{
    // Gives the region lane's content set for the viewed set and creates it when there is none.
    // The result is invalid when the timeline has no region lane, which callers have to test.
    auto special = timelineNode.getChildWithName (IDs::specialTracksNode);
    auto regionLane = special.getChildWithName (IDs::regionTrackNode);

    if (! special.isValid() || ! regionLane.isValid())
        return {};

    auto sets = regionLane.getChildWithName (IDs::contentSets);

    if (! sets.isValid())
    {
        // The container is added without undo, so undoing a region's creation can take back the
        // set inside it but leaves the container in place.
        sets = juce::ValueTree (IDs::contentSets);
        regionLane.appendChild (sets, nullptr);
    }

    const int viewed = viewedSetIndex.load();

    for (auto set : sets)
        if (set.hasType (IDs::contentSet) && readStoredInt (set.getProperty (IDs::setIndex), -1) == viewed)
            return set;

    juce::ValueTree set (IDs::contentSet);
    sets.appendChild (set, undoManager);
    set.setProperty (IDs::setIndex, viewed, undoManager);
    return set;
}

namespace
{
// Properties the item lacks stay absent in the region. Building it needs no undo, as the node
// joins the tree only when the caller appends it, and that step is undoable.
juce::ValueTree makeRegionOf (const juce::ValueTree& itemNode)
{
    juce::ValueTree region (IDs::regionContentNode);

    for (auto id : { IDs::name, IDs::startTicks, IDs::durationTick, IDs::color })
        if (itemNode.hasProperty (id))
            region.setProperty (id, itemNode.getProperty (id), nullptr);

    return region;
}
} // namespace

void Timeline::createRegionFromItem (ContentBase* item)
{
    if (item == nullptr)
        return;

    auto region = makeRegionOf (item->item);

    if (auto set = regionTargetSet(); set.isValid())
        set.appendChild (region, undoManager);
}

void Timeline::createRegionsFromSelection()
{
    // A copy, since the appended regions change selectedItems while the loop runs.
    const auto items = selectedItems;
    auto set = regionTargetSet();
    const int viewed = viewedSetIndex.load();

    for (auto* item : items)
        if (set.isValid() && item->setIndex == viewed)
            set.appendChild (makeRegionOf (item->item), undoManager);

    // Emptied last: each new region selects itself as its object is made.
    selectedItems.clear();
    repaint();
}

// Writes the start ticks the items hold in memory into their nodes, through the undo manager;
// items of sets other than the viewed one are left as they are.
void Timeline::commitSelectionStarts()
{
    const int viewed = viewedSetIndex.load();
    const auto items = selectedItems;

    for (auto it = items.rbegin(); it != items.rend(); ++it)
        if ((*it)->setIndex == viewed)
            (*it)->item.setProperty (IDs::startTicks, (*it)->startTicks, undoManager);
}

void Timeline::moveSelectionBySeconds (double deltaSeconds)
{
    const int viewed = viewedSetIndex.load();
    const auto items = selectedItems;

    for (auto it = items.rbegin(); it != items.rend(); ++it)
    {
        if ((*it)->setIndex != viewed)
            continue;

        // Goes through seconds because the same time spans different numbers of ticks at different
        // tempos. At a steady 120 with 480 ticks per quarter, an item at tick 960 lies at 1 s;
        // moved by 0.5 s it gets tick 1440.
        const double s = currentTicksToSeconds ((*it)->storedStartTicks, viewed);
        const int t = currentSecondsToTicks (-1, s + deltaSeconds);
        (*it)->item.setProperty (IDs::startTicks, t, undoManager);
    }
}
