/*
 * Lays out the main timeline's lanes and the strips around them, and zooms the view to a set or to
 * the content. layoutTracks does most of the work: it stacks the special and pinned lanes in an
 * upper scrolling area and the others in a lower one, then sizes both from the summed heights.
 * Lane visibility is kept as properties of timelineNode, which the lanes menu flips and the layout
 * reads; a missing flag counts as visible. Flag and toggle changes go through triggerRelayout,
 * while resized calls the layout directly. The zoom methods write the view's start, end and scale
 * together before the grid is recalculated.
 */
#include "timeline/MainTimeline.h"

#include "tracks/MissingMedia.h"
#include "engine/Quantize.h"
#include "engine/ViewZoom.h"
#include "engine/WakeWord.h"
#include "sync/TcNetSidebar.h"

#include "process/ProcessWideState.h"
#include "model/Identifiers.h"
#include "model/StoredNumbers.h"
#include "media/VideoTrack.h"
#include "model/TrackKinds.h"
#include "switchers/CameraTrack.h"
#include "tempo/BpmPoint.h"
#include "tempo/BpmTrack.h"
#include "tempo/SignatureMap.h"
#include "tempo/SignatureTrack.h"
#include "tracks/AudioFile.h"
#include "tracks/AudioTrack.h"
#include "tracks/ClickTrack.h"
#include "tracks/ContentBase.h"
#include "tracks/ContentComponent.h"
#include "tracks/ContentGui.h"
#include "tracks/GroupTrack.h"
#include "tracks/InputCapableTrack.h"
#include "tracks/NoteTrack.h"
#include "tracks/RegionTrack.h"
#include "tracks/TimecodeTrack.h"
#include "tracks/TimelineTrack.h"
#include "tracks/ViewAxis.h"
#include "tracks/TrackStrip.h"
#include "tracks/TriggerTrack.h"
#include "ui/DialogService.h"
#include "ui/DisplayWake.h"
#include "ui/TextEntryFocus.h"

#include <algorithm>
#include <cmath>

// Both buttons share one look through setUp. The toggle keeps an on/off state that valueChanged
// follows; the other keeps none and opens the lanes menu.
void MainTimeline::buildHeaderButtons()
{
    // Toggle: three stacked lanes; menu: a downward triangle.
    juce::Path lanes;
    // The bars start at y 3, 9 and 15 and are 4 high, which leaves gaps of 2.
    for (int i = 0; i < 3; ++i)
        lanes.addRoundedRectangle (2.0f, 3.0f + (float) i * 6.0f, 20.0f, 4.0f, 1.0f);

    juce::Path arrow;
    arrow.addTriangle (4.0f, 8.0f, 20.0f, 8.0f, 12.0f, 16.0f);

    auto setUp = [this] (ZorDrawableButton& button, const juce::Path& icon)
    {
        juce::DrawablePath drawable;
        drawable.setPath (icon);
        drawable.setFill (juce::Colours::white);
        button.setImages (&drawable);
        button.setEdgeIndent (4);
        // The colours are set under the text button's and the drawable button's ids, because the
        // button style decides which pair a juce::DrawableButton draws its background with.
        button.setColour (juce::TextButton::buttonColourId, juce::Colour (0xff464646));
        button.setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xff646464));
        button.setColour (juce::DrawableButton::backgroundColourId, juce::Colour (0xff464646));
        button.setColour (juce::DrawableButton::backgroundOnColourId, juce::Colour (0xff646464));
        addAndMakeVisible (button);
    };

    setUp (specialTracksToggle, lanes);
    specialTracksToggle.setClickingTogglesState (true);
    setUp (specialTracksMenuButton, arrow);

    specialTracksMenuButton.onClick = [this]
    {
        DialogService::getInstance().showPopupMenu (makeSpecialLanesMenu(),
                                                    juce::PopupMenu::Options().withTargetComponent (&specialTracksMenuButton),
                                                    [weak = juce::Component::SafePointer<MainTimeline> (this)] (int itemId)
                                                    {
                                                        // The choice arrives after the click handler has
                                                        // returned, and the timeline may have been deleted
                                                        // meanwhile.
                                                        if (weak != nullptr)
                                                            weak->applySpecialLanesMenuChoice (itemId);
                                                    });
    };
}

namespace
{
/** The flags of the special-lanes menu, by item id - 1. */
const juce::Identifier& specialLaneFlag (int index)
{
    // The order has to match the texts in makeSpecialLanesMenu: item id 3 becomes index 2, the
    // region lane's flag. The index is not checked here, so callers must pass 0 to 3.
    static const juce::Identifier flags[] { IDs::bpmTracksVisible, IDs::signatureTrackVisible,
                                            IDs::regionTrackVisible, IDs::pinnedTracksVisible };
    return flags[index];
}
} // namespace

juce::PopupMenu MainTimeline::makeSpecialLanesMenu() const
{
    static const char* const texts[] { "Tempo track", "Signature track", "Region track", "Pinned tracks" };
    juce::PopupMenu menu;

    // Ids start at 1 because juce::PopupMenu reports 0 for a menu closed without a choice. A flag
    // that was never stored is ticked, the same default the layout uses.
    for (int i = 0; i < 4; ++i)
        menu.addItem (i + 1, texts[i], true, (bool) timelineNode.getProperty (specialLaneFlag (i), true));

    return menu;
}

void MainTimeline::applySpecialLanesMenuChoice (int itemId)
{
    // Drops a dismissed menu (0) and keeps the index given to specialLaneFlag within its four
    // entries.
    if (itemId < 1 || itemId > 4)
        return;

    const auto& flag = specialLaneFlag (itemId - 1);
    // A missing flag reads as true, so the first choice of its item stores false. No undo manager
    // is passed: the change is not an undoable step.
    timelineNode.setProperty (flag, ! (bool) timelineNode.getProperty (flag, true), nullptr);
    triggerRelayout();
}

// Places the fixed strips: 100 pixels for the grid at the top and, from the bottom up, 25 for the
// set list and 50 for the bottom grid. layoutTracks counts on the same 100 and 75, so these
// numbers have to change together. grid must exist by the first call.
void MainTimeline::resized()
{
    grid->setBounds (headerWidth, 0, getWidth() - headerWidth, 100);
    bottomGrid.setBounds (headerWidth, getHeight() - 75, getWidth() - headerWidth, 50);

    layoutTracks();

    if (setList != nullptr)
    {
        setList->setBounds (headerWidth, getHeight() - 25, getWidth() - headerWidth, 25);
        setList->toFront (false); // over the lane areas it shares the bottom with
    }

    // Above the lane headers, beside the ruler (the bottom corner holds the session strip).
    if (playedSetNote != nullptr)
        playedSetNote->setBounds (8, 20, headerWidth - 16, 24);

    // The buttons stand one pixel apart: the toggle ends at headerWidth - 46 and the menu button
    // starts at headerWidth - 45.
    specialTracksToggle.setBounds (headerWidth - 80, 63, 34, 24);
    specialTracksMenuButton.setBounds (headerWidth - 45, 63, 34, 24);
}

// Rebuilds both track lists, stacks the lanes, then sizes viewports, holders and columns from the
// summed heights. A lane is told its y before layoutTrack, whose return value serves as the y of
// the next lane.
void MainTimeline::layoutTracks()
{
    const int w = getWidth(), h = getHeight(), s = headerWidth;
    const int laneWidth = w - s;
    // The holders inside the viewports are narrower by this much, so that a vertical scroll bar
    // does not bring up a horizontal one.
    const int scrollbar = regularViewport.getScrollBarThickness();

    regularTrackArea.rebuildTrackList();
    pinnedTrackArea.rebuildTrackList();

    int specialHeight = 0, regularHeight = 0;

    if (timelineNode.isValid())
    {
        if (specialTracksShown)
        {
            std::vector<TimelineTrack*> stacked;

            for (auto* t : pinnedTrackArea.trackList)
            {
                // Types other than tempo and signature follow the region flag.
                const auto type = t->trackNode.getType();
                const auto& flag = type == IDs::tempoTrackNode       ? IDs::bpmTracksVisible
                                 : type == IDs::signatureTrackNode   ? IDs::signatureTrackVisible
                                                                     : IDs::regionTrackVisible;
                const bool visible = (bool) timelineNode.getProperty (flag, true);

                if (t->getParentComponent() != &pinnedTrackArea)
                    pinnedTrackArea.addChildComponent (t);

                t->setVisible (visible);

                if (t->strip != nullptr)
                    t->strip->setVisible (visible);

                // A hidden lane stays a child of the area but takes no height in the stack.
                if (visible)
                    stacked.push_back (t);
            }

            const bool pinnedVisible = (bool) timelineNode.getProperty (IDs::pinnedTracksVisible, true);

            for (auto* t : regularTrackArea.trackList)
            {
                if (! t->pinnedToTop)
                    continue;

                // Called with false as well, so that hidden pinned lanes are told so and not
                // merely left out of the stack.
                t->updateVisibility (pinnedVisible);

                if (pinnedVisible)
                    stacked.push_back (t);
            }

            // Placing waits until the stack is complete, because blockPosition depends on how many
            // lanes it holds: a single lane gets 3, three lanes get 0, 2 and 1 from top to bottom.
            for (size_t i = 0; i < stacked.size(); ++i)
            {
                auto* t = stacked[i];
                t->setTrackY (specialHeight);
                specialHeight = t->layoutTrack (0, specialHeight, laneWidth, 0);

                if (t->strip != nullptr)
                    t->strip->blockPosition = stacked.size() == 1 ? 3 : i == 0 ? 0 : i + 1 == stacked.size() ? 1 : 2;
            }
        }

        // The remaining lanes scroll in an area of their own, so their y starts again at 0.
        int y = 0;

        for (auto* t : regularTrackArea.trackList)
        {
            if (t->pinnedToTop)
                continue;

            t->updateVisibility (true);
            t->setTrackY (y);
            y = t->layoutTrack (0, y, laneWidth, 0);
        }

        // Leaves 200 spare pixels under the last lane. The holder below is 150 shorter than this,
        // so 50 of them can be scrolled into view.
        regularHeight = y + 200;
    }

    // Caps the upper area at 70 percent of the height beyond 200 pixels, which keeps room for the
    // other lanes: at h = 800 it shows at most 420, and a taller stack scrolls.
    const int shownSpecialHeight = juce::jmin (specialHeight, (int) ((h - 200) * 0.7));

    pinnedViewport.setVisible (specialTracksShown);
    pinnedTrackArea.setVisible (specialTracksShown);
    if (specialHeaderColumn != nullptr)
        specialHeaderColumn->setVisible (specialTracksShown);

    if (specialTracksShown)
    {
        pinnedHolder.setBounds (0, 0, w - scrollbar, specialHeight);
        pinnedViewport.setBounds (0, 100, w, shownSpecialHeight);
        if (specialHeaderColumn != nullptr)
            specialHeaderColumn->setBounds (0, 0, s, specialHeight);
        pinnedTrackArea.setBounds (s, 0, laneWidth, specialHeight);
    }

    // The two cases meet at the limit: 250 gives the minimum of 100 and 251 gives 101. Lanes
    // adding up to 300 make regularHeight 500 and the holder 350.
    const int holderHeight = regularHeight < 251 ? 100 : regularHeight - 150;
    regularHolder.setBounds (0, 0, w - scrollbar, holderHeight);

    // 25 pixels separate the areas while the upper one is shown. With h = 800 and 420 shown, top
    // is 445; the viewport starts at 545 and is 180 high, so it ends at 725, where the bottom grid
    // begins.
    const int top = specialTracksShown ? shownSpecialHeight + 25 : shownSpecialHeight;
    regularViewport.setBounds (0, top + 100, w, h - top - 175);
    if (regularHeaderColumn != nullptr)
        regularHeaderColumn->setBounds (0, 0, s, regularHeight);
    regularTrackArea.setBounds (s, 0, laneWidth, regularHeight);
    // Has to follow the new bounds, because juce::Viewport limits a position to the content it
    // has. A pending position wins only when it lies further down than the present one; -1 means
    // none is pending and cannot win.
    regularViewport.setViewPosition (0, juce::jmax (pendingRegularViewY, regularViewport.getViewPositionY()));
    pendingRegularViewY = -1;

    // Items follow their lanes: media items place themselves, lanes of drawn items redraw.
    for (auto* area : { &pinnedTrackArea, &regularTrackArea })
        for (auto* child : area->getChildren())
            if (auto* media = dynamic_cast<ContentComponent*> (child))
                media->updateBounds();

    for (auto& t : tracks)
    {
        const int kind = t->trackType;

        if (kind == 1 || kind == 7 || kind == 10)
        {
            t->needsRepaint = true;
            t->repaint();
        }
    }

    if (hoveredContentGui != nullptr)
        hoveredContentGui->updateBounds();

    repaint();
    layoutHeaderColumns();
}

void MainTimeline::mouseDown (const juce::MouseEvent& e)
{
    // A plain click where a lane area's viewport shows no lane (its holders take no
    // clicks of their own, so the click arrives here): nothing stays selected, and the
    // inspector shows the set again.
    if (e.mods.isLeftButtonDown() && ! e.mods.isCommandDown() && ! e.mods.isShiftDown())
    {
        for (auto* viewport : { &regularViewport, &pinnedViewport })
        {
            if (viewport->isVisible() && viewport->getBounds().contains (e.getPosition()))
            {
                clearSelection();
                refreshTrackInfo();
                return;
            }
        }
    }

    // A right click opens the lane options only over the header column's width. The result
    // callback is empty, so the chosen id is not acted on here.
    if (! e.mods.isRightButtonDown() || e.x < 0 || e.x > headerWidth || regularHeaderColumn == nullptr)
        return;

    juce::PopupMenu menu;
    regularHeaderColumn->addOptionsToMenu (menu, regularTracksNode, 10000, false);
    DialogService::getInstance().showPopupMenu (menu, juce::PopupMenu::Options(), [] (int) {});
}

void MainTimeline::valueChanged (juce::Value& value)
{
    if (! value.refersToSameSourceAs (specialTracksToggle.getToggleStateValue()))
        return;

    specialTracksShown = (bool) value.getValue();
    // Visibility switches at once, while heights and positions follow with the relayout, which
    // reads specialTracksShown.
    pinnedViewport.setVisible (specialTracksShown);
    pinnedTrackArea.setVisible (specialTracksShown);
    specialHeaderColumn->setVisible (specialTracksShown);
    triggerRelayout();
}

// Records the view and the playhead's column after a complete paint. A partial paint must not
// record them: repaintMovedParts compares against these values and would then leave old pixels
// outside the painted part.
void MainTimeline::paintOverChildren (juce::Graphics& g)
{
    Timeline::paintOverChildren (g);

    // Drawn whole (laid out, zoomed, scrolled, exposed), the screen shows this view and
    // the playhead here: the next frame repaints only what moves from there, not all
    // of the timeline again (as the first frame after a play would, the view having
    // changed since the last frame while stopped).
    if (g.getClipBounds().contains (getLocalBounds()))
    {
        lastFrameView = currentFrameView();
        lastFramePlayheadX = playheadColumn();
    }
}

//==============================================================================
// Zoom

void MainTimeline::zoomTrackHeights (bool zoomIn)
{
    ViewZoom::zoomTrackHeights (tracks.cbegin(), tracks.cend(), zoomIn);
}

// Zooms to the viewed set, from its start to start plus duration. Without a set list, or with an
// unused set, both ends stay 0, and the view moves only if autoZoomRange returns a range for that.
void MainTimeline::autoZoomOnSet()
{
    int a = 0, b = 0;

    if (setList != nullptr)
        if (const auto& set = (*setList)[viewedSetIndex.load()]; set.inUse.load())
        {
            a = set.startTicks.load();
            b = a + set.durationTick.load();
        }

    if (const auto range = ViewZoom::autoZoomRange (a, b))
        zoomToTicks (range->start, range->end);
}

// Zooms to the span from the earliest start to the latest end among the lanes. The fold begins
// with a default ContentRange, whose initial values take part in the comparison.
void MainTimeline::autoZoomOnContent()
{
    TimelineTrack::ContentRange all;

    for (auto& t : tracks)
    {
        const auto range = t->getContentRange();
        all.start = juce::jmin (all.start, range.start);
        all.end = juce::jmax (all.end, range.end);
    }

    if (const auto range = ViewZoom::autoZoomRange (all.start, all.end))
        zoomToTicks (range->start, range->end);
}

// Makes the given ticks fill the grid's width. An empty or reversed range is refused, since the
// scale is divided by its length.
void MainTimeline::zoomToTicks (int startTick, int endTick)
{
    if (grid == nullptr || endTick <= startTick)
        return;

    const double width = grid->getWidth();

    if (absoluteTimeMode != 0)
    {
        // A seconds axis: the same stretch, its scale in pixels per second.
        const double startS = currentTicksToSeconds (startTick, -1), endS = currentTicksToSeconds (endTick, -1);

        if (endS <= startS)
            return;

        viewStartSeconds = startS;
        viewScale = (float) (width / (endS - startS));
    }
    else
    {
        // The scale here is in pixels per 1000 ticks: 1000 pixels for 4000 ticks give 250, and
        // viewPixelsPerTick below becomes 0.25.
        viewScale = (float) (width * 1000.0 / ((double) endTick - (double) startTick));
    }

    viewStartTicks = startTick;
    viewEndTicks = endTick;
    viewPixelsPerTick = viewScale * 0.001f;
    grid->committedScale = viewScale;
    followPaged = false;
    // Comes last, once start, end and scale describe the same view.
    grid->recalculateGrid();
}
