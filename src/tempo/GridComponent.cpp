/*
 * Keeps the visible range of a timeline's ruler, works out its grid lines and labels, paints them
 * and turns pointer gestures into zooming, scrolling, seeking, bar selection and moving the set's
 * edges. The range is led by seconds when absoluteTimeMode is not 0 and by ticks otherwise, and
 * most methods branch on that. Scrolling, zooming, resizing and loading set the range fields and
 * then lead to recalculateGrid, which brings seconds, ticks and scale into agreement, fills the
 * line lists and stores the view. Painting and snapping on the seconds axis read those lists, so
 * they must be fresh first. committedScale holds the scale the current span was measured at, and a
 * zoom must compute its new span before updating it.
 */
#include "tempo/GridComponent.h"

#include "process/ProcessWideState.h"
#include "timeline/MainTimeline.h"
#include "model/Identifiers.h"
#include "model/SharedHelpers.h"
#include "model/StoredNumbers.h"
#include "tempo/BpmTrack.h"
#include "tempo/MasterSetsNode.h"
#include "tempo/SignatureMap.h"
#include "tempo/SignatureTrack.h"
#include "timeline/Timeline.h"
#include "tracks/ViewAxis.h"
#include "tracks/TimelineTrack.h"
#include "ui/DialogService.h"

#include <cmath>
#include <limits>

namespace
{
// The upper 50 pixels carry labels, zooming and the set's handles; presses below them seek or
// select bars.
constexpr float bandHeight = 50.0f;

/** A vertical line one pixel thick centred on x: the shape drawLine gives, filled as
    a rectangle, which costs a fraction of stroking a path (a zoomed-out ruler draws
    up to 2000 of them). */
void verticalLine (juce::Graphics& g, double x, float top, float bottom)
{
    g.fillRect (juce::Rectangle<float> ((float) x - 0.5f, top, 1.0f, bottom - top));
}

/** The ruler's upper-band cursor: a small magnifier with a plus, drawn here rather
    than shipped as an image. */
juce::MouseCursor makeBandCursor()
{
    juce::Image image (juce::Image::ARGB, 20, 20, true);
    juce::Graphics g (image);

    // The wide black pass goes first and the narrow white one over it, which leaves a dark outline
    // and keeps the cursor visible on light and dark ground.
    for (auto [colour, thickness] : { std::pair { juce::Colours::black, 3.5f }, std::pair { juce::Colours::white, 1.5f } })
    {
        g.setColour (colour);
        g.drawEllipse (3.0f, 2.0f, 12.0f, 12.0f, thickness);
        g.drawLine (13.5f, 12.5f, 18.5f, 17.5f, thickness + 0.5f);
        g.drawLine (6.5f, 8.0f, 11.5f, 8.0f, thickness * 0.7f);
        g.drawLine (9.0f, 5.5f, 9.0f, 10.5f, thickness * 0.7f);
    }

    // The hot spot is the centre of the lens: the circle spans 3 to 15 across and 2 to 14 down, so
    // 9, 8.
    return juce::MouseCursor (image, 9, 8);
}

/** Ticks of a double, held in the int range (NaN gives 0). */
int toTicks (double value)
{
    return truncateToIntRange (value, 0);
}

double roundToPixel (float x)
{
    return std::round ((double) x);
}

// Division by a zero width or scale, or a damaged stored value, can give NaN or infinity; callers
// test here before such a value reaches the view or the playhead.
bool usable (double v)
{
    return std::isfinite (v);
}
} // namespace

// Lengths in quarter notes, which must stay in ascending order for the binary search in
// recalculateGrid. That search also has the count of 28 written into it.
const double GridComponent::subdivisionTable[28] = {
    1.0 / 2048, 1.0 / 1024, 1.0 / 512, 1.0 / 256, 1.0 / 128, 1.0 / 64, 1.0 / 32, 1.0 / 16, 1.0 / 8, 1.0 / 4, 1.0 / 2,
    1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096, 8192, 16384, 32768, 65536
};

//==============================================================================
GridComponent::GridComponent (Timeline* ownerTimeline, juce::ValueTree node)
    : owner (ownerTimeline),
      viewNode (std::move (node)),
      bandGradient (juce::Colour (0xff28283c), 0.0f, 0.0f, juce::Colour (0xff28282d), 0.0f, bandHeight, false),
      bandCursor (makeBandCursor())
{
    // Both properties exist from here on; written without undo (opening is no edit).
    viewNode.setProperty (IDs::visibleStartSecond, viewNode.getProperty (IDs::visibleStartSecond, 0.0), nullptr);
    viewNode.setProperty (IDs::timelineScale, viewNode.getProperty (IDs::timelineScale, 1.0), nullptr);

    for (int i = 0; i < viewNode.getNumProperties(); ++i)
        valueTreePropertyChanged (viewNode, viewNode.getPropertyName (i));

    // Loading happens only for visibleTimings, so this call makes sure the view is read even when
    // the node has no such property and the loop above did nothing.
    valueTreePropertyChanged (viewNode, IDs::visibleTimings);

    // paint fills the whole area first, as an opaque component must.
    setOpaque (true);
    // The picture is cached, so a changed field shows only after repaint().
    setBufferedToImage (true);
}

GridComponent::~GridComponent()
{
    // Neither a timer tick nor a queued update may reach the object while it is being taken down.
    stopTimer();
    cancelPendingUpdate();
}

//==============================================================================
// View range

void GridComponent::recalculateGrid()
{
    // Runs in a fixed order: repair the scale and start, settle the range's end, choose the
    // subdivision, walk the lines, then store and repaint. On the seconds axis viewScale is pixels
    // per second; on the musical axis it is pixels per 1000 ticks. A scale of 100 therefore gives
    // 0.1 pixel per tick, or 48 pixels for a quarter note of 480 ticks.
    const double width = getWidth();
    auto* tempo = owner != nullptr ? owner->bpmTrack : nullptr;
    auto* signatures = owner != nullptr ? owner->signatureTrack : nullptr;
    const bool hasMaps = tempo != nullptr && signatures != nullptr;
    const bool secondsAxis = absoluteTimeMode != 0;

    // A scale that is zero, negative or not finite would spoil the divisions below, so the last
    // committed scale replaces it, or the default if that is no better.
    if (! usable (viewScale) || viewScale <= 0.0f)
        viewScale = committedScale > 0.0f && usable (committedScale) ? committedScale : defaultScale;

    if (! usable (viewStartSeconds))
        viewStartSeconds = 0.0;

    if (secondsAxis)
    {
        viewEndSeconds = viewStartSeconds + width / viewScale;

        // At the end of the time range the view is cut short, and the scale is raised so that what
        // remains still fills the width.
        if (viewEndSeconds > maxSeconds)
        {
            viewEndSeconds = maxSeconds;

            if (width > 0.0 && maxSeconds > viewStartSeconds)
                viewScale = committedScale = (float) (width / (maxSeconds - viewStartSeconds));
        }
    }
    else if (hasMaps)
    {
        viewStartSeconds = tempo->ticksToSeconds (viewStartTicks, -1);
    }

    // Subdivision: the power of two quarter notes nearest to what 60 pixels cover.
    {
        // With a scale of 100, x is 0.6. The search finds 1 as the first entry not below it; 0.5
        // is 0.1 away and 1 is 0.4 away, so 0.5 is chosen and stepsPerQuarter becomes 2.
        const float x = 60.0f / viewScale;
        const auto* table = subdivisionTable;
        const auto* found = std::lower_bound (table, table + 28, (double) x);
        double chosen;

        if (found == table)
            chosen = table[0];
        else if (found == table + 28)
            chosen = table[27];
        else if (*found == (double) x)
            chosen = *found;
        else
            chosen = ((double) x - *(found - 1)) < (*found - (double) x) ? *(found - 1) : *found;

        stepsPerQuarter = 1.0 / chosen;
    }

    // lineSeconds and lineX run in parallel, as do labelledX and labels, so each pair has to be
    // cleared and filled together.
    lineSeconds.clear();
    lineX.clear();
    labelledX.clear();
    unlabelledX.clear();
    labels.clearQuick();

    // w is the walk's position in seconds. The view may start in the lead-in before zero, where no
    // lines are drawn, so the walk starts at 0 at the earliest.
    double w = juce::jmax (0.0, viewStartSeconds);
    viewPixelsPerTick = viewScale * 0.001f;

    if (hasMaps)
    {
        // The ticks are kept on a musical axis: a round trip through seconds would
        // move the view a tick to the left at every recalculation.
        if (secondsAxis || viewStartSeconds < 0.0)
            viewStartTicks = tempo->secondsToTicks (-1, w);

        // With a width of 1200 and 0.1 pixel per tick the view spans 12000 ticks. The sum is made
        // in double and clamped, so a very small scale cannot overflow it.
        viewEndTicks = toTicks ((double) viewStartTicks + width / (double) viewPixelsPerTick);

        if (secondsAxis)
        {
            viewEndTicks = currentSecondsToTicks (-1, viewEndSeconds);
        }
        else
        {
            viewEndSeconds = tempo->ticksToSeconds (viewEndTicks, -1);

            // The same cut at the time limit for the musical axis. Width over ticks gives pixels
            // per tick, and the factor 1000 turns that into the scale's unit. viewPixelsPerTick
            // has to follow, since scrolling divides by it.
            if (viewEndSeconds > maxSeconds)
            {
                viewEndSeconds = maxSeconds;
                viewEndTicks = tempo->secondsToTicks (-1, maxSeconds);

                if (width > 0.0 && viewEndTicks > viewStartTicks)
                {
                    viewScale = committedScale
                        = juce::jmin (maxScale, (float) (width / ((double) viewEndTicks - viewStartTicks) * 1000.0));
                    viewPixelsPerTick = viewScale * 0.001f;
                }
            }
        }

        // An empty or reversed range would divide by zero when x is computed, so the loop is
        // skipped for it.
        const double spanSeconds = viewEndSeconds - viewStartSeconds;
        const double spanTicks = (double) viewEndTicks - (double) viewStartTicks;
        const bool drawable = width > 0.0 && (secondsAxis ? spanSeconds > 0.0 : spanTicks > 0.0);
        const double endTicksSeconds = secondsAxis ? 0.0 : tempo->ticksToSeconds (viewEndTicks, -1);
        const auto& parts = signatures->partsOf (-1);

        // Each pass finds the next line at or after w, then sets w just beyond it. maxLines bounds
        // the work when lines lie very close together.
        for (int count = 0; drawable && count < maxLines && w < maxSeconds
                            && (secondsAxis ? w < viewEndSeconds : endTicksSeconds > w);
             ++count)
        {
            // Ticks are 480 to the quarter note. p is the distance into the signature part in
            // force, because lines are counted from that part's start and not from zero.
            const double q = tempo->secondsToTicks (-1, w) / 480.0;
            const auto at = SignatureMap::atQuarters (parts, q);
            const double p = q - at.startBeat;
            // A line may not pass the start of the next part; it is pulled back to that start,
            // where the new signature's count begins.
            const double limit = at.hasNext() ? at.nextStartBeat
                                              : (at.part != nullptr ? std::numeric_limits<double>::infinity()
                                                                    : std::numeric_limits<double>::max());
            const auto num = (float) at.numerator;
            const auto den = (float) at.denominator;

            const float h = GridSnapping::adaptiveStepsPerQuarter ((float) stepsPerQuarter, num, den);
            const float f = 1.0f / h;
            const float group = GridSnapping::groupQuarters (f, num, den);

            // Takes the next fine line and the next group line from p; where they coincide the
            // line gets a label. With f = 0.5 and group = 4, p = 3.7 gives 4 for both and is
            // labelled, while p = 1.2 gives 1.5 against 4 and is not.
            const double fine = std::ceil (p / f) * f;
            const double grouped = std::ceil (p / group) * group;
            const bool isGroupLine = std::abs (grouped - fine) < 0.001f;
            // Positions are held on a raster of 1/128 quarter, which is 3.75 ticks, so small float
            // errors in the step do not build up along the ruler.
            const double y = std::ceil ((isGroupLine ? grouped : fine) * 128.0) / 128.0;

            const double z = std::round (juce::jmin (limit, at.startBeat + y) * 128.0) / 128.0;

            const double seconds = tempo->ticksToSeconds (toTicks (z * 480.0), -1);
            // On the musical axis x comes from ticks, which keeps bars evenly spaced through tempo
            // changes; on the seconds axis it comes from time, so the spacing follows the tempo.
            const double x = secondsAxis ? (seconds - viewStartSeconds) / spanSeconds * width
                                         : (z * 480.0 - viewStartTicks) / spanTicks * width;

            if (x <= width && usable (x))
            {
                lineSeconds.push_back (seconds);
                lineX.push_back (x);

                if (isGroupLine)
                {
                    const double p2 = z - at.startBeat;
                    // Builds a label of bar, beat and finer parts. In 4/4, 5.5 quarters into a
                    // part with startBar 0 is 1.375 bars: bar 2, then 0.375 holds one beat of
                    // 0.25, giving .2, then 0.125 holds two sixteenths, giving .3, so the text is
                    // 2.2.3.
                    const double bars = (double) den * (p2 / (double) num) / 4.0;
                    double whole = 0.0;
                    double rem = std::modf (bars, &whole);
                    juce::String text (toTicks (whole) + 1 + at.startBar);

                    for (const double unit : { 1.0 / num, 1.0 / (4.0 * num), 1.0 / (16.0 * num) })
                    {
                        // Nothing is left to count, so a bar line shows the bar number alone. The
                        // tolerance of 0.001, here and in the floor below, absorbs rounding
                        // errors.
                        if (rem <= 0.001)
                            break;

                        const double counted = std::floor (rem / unit + 0.001);
                        text << "." << (toTicks (counted) + 1);
                        rem -= counted * unit;
                    }

                    labelledX.push_back (x);
                    labels.add (text);
                }
                else
                {
                    unlabelledX.push_back (x);
                }
            }

            // A hundredth of a quarter, 4.8 ticks, is enough to leave this line, so that the next
            // ceil finds the following one instead of the same again.
            const double next = tempo->ticksToSeconds (toTicks ((z + 0.01) * 480.0), -1);

            if (! (next > w))
                break; // the map no longer moves forward (positions beyond its range)

            w = next;
        }
    }

    // Scrolling and zooming are not edits, hence no undo manager. These writes do not load the
    // view again, as valueTreePropertyChanged acts on visibleTimings only.
    viewNode.setProperty (IDs::visibleStartSecond, viewStartSeconds, nullptr);
    viewNode.setProperty (IDs::visibleStartTick, viewStartTicks, nullptr);
    viewNode.setProperty (IDs::timelineScale, viewScale, nullptr);

    if (owner != nullptr)
    {
        owner->repaint();
        owner->triggerRelayout();
        owner->bottomGrid.repaint();
    }

    repaint();
}

// delta counts thousands of pixels: 0.03 moves the view by 30. Returns false, with the view
// unchanged, when delta is not finite or the end would reach maxSeconds.
bool GridComponent::scrollBy (float delta)
{
    const double d = (double) delta * 1000.0;

    if (! usable (d))
        return false;

    if (absoluteTimeMode != 0)
    {
        const auto span = (double) (float) (viewEndSeconds - viewStartSeconds);
        // The lead-in is the left stop. The end is derived from the limited start plus the old
        // span, so running into the stop does not change the zoom.
        const double start = juce::jmax (-leadInSeconds, viewStartSeconds + d / viewScale);
        const double end = start + span;

        if (! (end < maxSeconds))
            return false;

        viewEndSeconds = end;
        viewStartSeconds = end - span;
    }
    else
    {
        auto* tempo = owner != nullptr ? owner->bpmTrack : nullptr;
        const juce::int64 span = (juce::int64) viewEndTicks - viewStartTicks;
        // The musical axis has no lead-in and stops at tick 0. The end again keeps the span, added
        // in 64 bits before clamping.
        const int start = juce::jmax (0, toTicks ((double) viewStartTicks + d / (double) viewPixelsPerTick));
        const int end = clampToIntRange (start + span);

        if (tempo != nullptr && ! (tempo->ticksToSeconds (end, -1) < maxSeconds))
            return false;

        viewStartTicks = start;
        viewEndTicks = end;
        viewStartSeconds = tempo != nullptr ? tempo->ticksToSeconds (start, -1) : 0.0;
    }

    // Moving the view by hand switches following off; recalculateGrid then rebuilds the lines
    // before the caller goes on, which timerCallback relies on.
    stopFollowing();
    recalculateGrid();
    return true;
}

// Scales the view by factor while the point under x keeps its place as far as the limits allow. A
// span of 12000 ticks zoomed by 2 becomes 6000, a growth of -6000; with x in the middle the start
// moves 3000 ticks later and the middle tick stays put.
float GridComponent::zoomAround (float x, float factor)
{
    const double width = getWidth();

    if (! usable (factor) || ! usable (x))
        return viewScale;

    double f = width > 0.0 ? x / width : 0.0;
    // Within one percent of an edge the pointer counts as being on it, so that edge stays exactly
    // where it is.
    if (f < 0.01) f = 0.0;
    if (f > 0.99) f = 1.0;

    // The scale is set first, and the new span follows from its ratio to committedScale, the scale
    // that belongs to the present span.
    viewScale = juce::jlimit (minScale, maxScale, factor * viewScale);

    int setStart = 0, setEnd = 0;
    const bool setInUse = viewedSetTicks (owner, setStart, setEnd);

    if (absoluteTimeMode != 0)
    {
        const double span = viewEndSeconds - viewStartSeconds;
        const double newSpan = committedScale * span / viewScale;
        const double growth = newSpan - span;
        double start = juce::jmax (-leadInSeconds, viewStartSeconds - f * growth);

        if (std::trunc (currentTicksToSeconds (setStart, -1)) > start)
            start = juce::jmax (start, 0.99 * viewStartSeconds - 0.1 * growth);

        // The end may go no further than the set's end or one percent past the present end,
        // whichever is later. Zooming out past the set therefore proceeds in small steps.
        const double setEndSeconds = currentTicksToSeconds (setEnd, -1);
        const double limit = 1.01 * viewEndSeconds > setEndSeconds ? 1.01 * viewEndSeconds : setEndSeconds;

        viewStartSeconds = start;
        viewEndSeconds = juce::jmin (limit, start + newSpan);

        // The limits may have shortened the range, so the scale is derived again from the range
        // that is really shown.
        if (viewEndSeconds > viewStartSeconds && width > 0.0)
            viewScale = juce::jlimit (minScale, maxScale, (float) (width / (viewEndSeconds - viewStartSeconds)));
    }
    else
    {
        auto* tempo = owner != nullptr ? owner->bpmTrack : nullptr;
        const double span = (double) viewEndTicks - viewStartTicks;
        const double newSpan = (float) (span / viewScale * committedScale);
        const double growth = newSpan - span;
        const double wholeGrowth = std::trunc (growth);
        int start = juce::jmax (0, toTicks (viewStartTicks - wholeGrowth * f));

        // Slows zooming out once the view would begin before the set. With a view start of 10000,
        // a growth of 8000, f = 0.5 and a set start of 9600, the start would be 6000; 9900 - 800 =
        // 9100 is larger and is used.
        if (setInUse && start < setStart)
            start = juce::jmax (start, toTicks (0.99 * viewStartTicks - 0.1 * wholeGrowth));

        const double limit = 1.01 * viewEndTicks > setEnd ? 1.01 * viewEndTicks : (double) setEnd;

        viewStartTicks = start;
        viewEndTicks = toTicks (juce::jmin (limit, newSpan + start));

        if (viewEndTicks > viewStartTicks && width > 0.0)
            viewScale = juce::jmin (maxScale, (float) (width / ((double) viewEndTicks - viewStartTicks) * 1000.0));

        viewStartSeconds = tempo != nullptr ? tempo->ticksToSeconds (start, -1) : 0.0;
    }

    stopFollowing();
    recalculateGrid();
    // Committed only now, because recalculateGrid may still have changed the scale at the end of
    // the time range.
    committedScale = viewScale;
    return viewScale;
}

//==============================================================================
// Snapping and position texts: the arithmetic lives in GridSnapping, on this
// ruler's owner and subdivision.

const juce::OwnedArray<SignaturePoint>& GridComponent::signatureParts (int setIndex) const
{
    // The method returns a reference, so the empty list must outlive the call; the static lets
    // callers work without checking for a missing signature track.
    static const juce::OwnedArray<SignaturePoint> noParts;
    return owner != nullptr && owner->signatureTrack != nullptr ? owner->signatureTrack->partsOf (setIndex) : noParts;
}

// Passes on the subdivision chosen by the last recalculateGrid, so that snapping can follow the
// zoom.
int GridComponent::snapTicksToGrid (int ticks, bool roundUp, bool adaptive, double steps) const
{
    return GridSnapping::snapTicksToGrid (signatureParts (-1), ticks, roundUp, adaptive, steps, stepsPerQuarter);
}

juce::String GridComponent::formatMusicalPosition (int setIndex, double seconds) const
{
    // Bars are laid out in ticks, so the seconds first go through the tempo map of the same set
    // whose signature parts are used.
    return GridSnapping::formatMusicalPosition (signatureParts (setIndex), currentSecondsToTicks (setIndex, seconds));
}

BarPosition GridComponent::secondsToBarPosition (int setIndex, double seconds) const
{
    if (owner == nullptr || owner->signatureTrack == nullptr)
        return {};

    return GridSnapping::barPositionAtTick (signatureParts (setIndex), currentSecondsToTicks (setIndex, seconds));
}

//==============================================================================
void GridComponent::resized()
{
    // Queues an update and then runs it at once below, so the grid fits the new size before
    // resized returns, and an update already waiting is used up with it.
    triggerAsyncUpdate();

    if (absoluteTimeMode == 0 && owner != nullptr && owner->bpmTrack != nullptr
        && owner->signatureTrack != nullptr)
        viewStartSeconds = owner->bpmTrack->ticksToSeconds (viewStartTicks, -1);

    handleUpdateNowIfNeeded();
}

void GridComponent::handleAsyncUpdate()
{
    recalculateGrid();
}

void GridComponent::changeListenerCallback (juce::ChangeBroadcaster*)
{
    // Queued rather than run directly, so a burst of changes ends in a single recalculation.
    triggerAsyncUpdate();
}

void GridComponent::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    // visibleTimings serves as the signal to load the view; the range properties this class writes
    // itself pass by without effect.
    if (tree != viewNode || property != IDs::visibleTimings)
        return;

    // A damaged view (NaN, an infinite or negative scale) loads as the default view.
    const double start = viewNode.getProperty (IDs::visibleStartSecond, 0.0);
    const double scale = viewNode.getProperty (IDs::timelineScale, (double) defaultScale);

    viewStartSeconds = usable (start) ? start : 0.0;
    viewStartTicks = readStoredInt (viewNode.getProperty (IDs::visibleStartTick), 0, 0);
    // Both scales start equal, as zooming needs: the loaded range belongs to exactly this scale.
    viewScale = committedScale = usable (scale) && scale > 0.0 ? juce::jlimit (minScale, maxScale, (float) scale)
                                                                          : defaultScale;
    triggerAsyncUpdate();
}

//==============================================================================
// Painting

bool GridComponent::isOnMainTimeline() const
{
    // A true result also proves the owner's type, which seekTo depends on for its static_cast.
    return owner != nullptr && ! owner->isTempoEditor && dynamic_cast<MainTimeline*> (owner) != nullptr;
}

// Gives the viewed set's start and end ticks. Both are 0 when the result is false, so a caller
// that ignores the result still reads defined values.
bool GridComponent::viewedSetTicks (const Timeline* view, int& start, int& end)
{
    start = end = 0;

    auto* mainTimeline = view != nullptr ? view->getMainTimeline() : nullptr;

    if (mainTimeline == nullptr)
        return false;

    const auto& set = mainTimeline->getSetList()[viewedSetIndex.load()];

    if (! set.inUse.load())
        return false;

    start = set.startTicks.load();
    end = clampToIntRange ((juce::int64) start + set.durationTick.load());
    return true;
}

juce::Colour GridComponent::viewedSetColour() const
{
    const auto set = findMasterSet (masterSetsNodeOf (owner), viewedSetIndex.load());
    return juce::Colour::fromString (set.getProperty (IDs::color).toString());
}

void GridComponent::paint (juce::Graphics& g)
{
    const auto width = (float) getWidth();
    const auto height = (float) getHeight();

    g.fillAll (juce::Colour (0xff121212));

    juce::Path band;
    band.addRoundedRectangle (0.0f, 0.0f, width, bandHeight, 10.0f, 10.0f, true, true, false, false);
    g.setGradientFill (bandGradient);
    g.fillPath (band);

    const bool main = isOnMainTimeline();
    const auto colour = main ? viewedSetColour() : juce::Colour();
    int startX = 0, endX = 0;

    if (main)
    {
        int start = 0, end = 0;
        viewedSetTicks (owner, start, end);

        // A handle drag writes nothing to the set before mouseUp, so the moving edge is drawn from
        // the drag's own ticks.
        if (startHandleActive || endHandleActive)
        {
            start = dragSetStartTick;
            end = dragSetEndTick;
        }

        // Zoomed in closely, an edge can lie millions of pixels away; the clamp keeps the widths
        // computed below small.
        startX = truncateToIntRange (ticksToX (start), 0, -100000, 100000);
        endX = truncateToIntRange (ticksToX (end), 0, -100000, 100000);
    }

    g.setFont (12.0f);
    g.setColour (juce::Colour (0xffaaaaaa));

    for (const auto x : unlabelledX)
        verticalLine (g, x, 25.0f, bandHeight);

    g.setColour (juce::Colour (0xffd3d3d3));

    for (size_t i = 0; i < labelledX.size(); ++i)
    {
        const double x = labelledX[i];
        double top = 0.0;

        // Lets the line begin below the band's rounded corner, a circle of radius 10. At x = 2
        // that is 10 - sqrt(100 - 64) = 4, plus 0.5, so the line starts at 4.5. The right corner
        // mirrors this.
        if (x < 10.0)
            top = juce::jmax (0.0, 10.0 - std::sqrt (100.0 - (10.0 - x) * (10.0 - x))) + 0.5;
        else if (x > width - 10.0)
            top = juce::jmax (0.0, 10.0 - std::sqrt (100.0 - (x - width + 10.0) * (x - width + 10.0))) + 0.5;

        verticalLine (g, x, (float) top, bandHeight);
        g.drawText (labels[(int) i], (int) x + 4, 2, 100, 20, juce::Justification::centredLeft, true);
    }

    g.setColour (juce::Colour (0xff1e1e1e));
    for (const auto x : labelledX)
        verticalLine (g, x, bandHeight, 100.0f);

    g.setColour (juce::Colour (0xff181818));
    for (const auto x : unlabelledX)
        verticalLine (g, x, bandHeight, 100.0f);

    if (main)
    {
        g.setColour (colour.withAlpha ((juce::uint8) 0x33));
        g.fillRect ((float) startX, bandHeight, (float) juce::jmax (endX - startX, 0), bandHeight);

        // Each triangle takes at most half the set's width, so the two markers do not overlap on a
        // very short set.
        const int m = juce::jmin (juce::jmax (endX - startX, 0) / 2, 10);

        g.setColour (startHandleActive ? juce::Colours::white.withAlpha ((juce::uint8) 0x80) : colour);
        g.drawLine ((float) startX, 0.0f, (float) startX, height, 2.0f);
        juce::Path startMarker;
        startMarker.addTriangle ((float) startX, 0.0f, (float) (startX + m), 0.0f, (float) startX, 10.0f);
        g.fillPath (startMarker);

        g.setColour (endHandleActive ? juce::Colours::white.withAlpha ((juce::uint8) 0x80) : colour);
        g.drawLine ((float) endX, 0.0f, (float) endX, height, 2.0f);
        juce::Path endMarker;
        endMarker.addTriangle ((float) endX, 0.0f, (float) (endX - m), 0.0f, (float) endX, 10.0f);
        g.fillPath (endMarker);
    }

    // Painted last, over the set's tint. Until a drag has set a different end, there is no width
    // to show.
    if (selectionStartTick >= 0 && selectionEndTick >= 0 && selectionStartTick != selectionEndTick)
    {
        const float a = ticksToX (juce::jmin (selectionStartTick, selectionEndTick));
        const float b = ticksToX (juce::jmax (selectionStartTick, selectionEndTick));
        g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x4c));
        g.fillRect (a, bandHeight, b - a, bandHeight);
    }
}

//==============================================================================
// Pointer

int GridComponent::ticksAtX (double x)
{
    // The fraction of a pixel is dropped before conversion, and a NaN position counts as pixel 0.
    return xToTicks (toTicks (x));
}

int GridComponent::snappedTicksAtX (double x, bool bypass)
{
    return snapTicks (ticksAtX (x), bypass, -1);
}

void GridComponent::stopFollowing()
{
    if (owner != nullptr)
    {
        owner->followEnabled = false;
        owner->followPaged = false;
    }
}

// Turns a pointer position into a time to seek to and returns false when that is not finite, in
// which case the caller must not seek. The seconds axis snaps to the nearest drawn line, except in
// snap modes 1 and 2; the musical axis snaps in ticks and converts afterwards.
bool GridComponent::seekSecondsAt (double x, bool bypassSnap, bool fromDrag, double& seconds) const
{

    if (absoluteTimeMode != 0)
    {
        seconds = viewStartSeconds + std::round (x) / viewScale;

        // With no grid line in view the seek goes where the pointer is.
        if (! bypassSnap && snapMode != 1 && snapMode != 2 && ! lineSeconds.empty())
            seconds = nearestValue (lineSeconds, seconds);
    }
    else if (bypassSnap)
    {
        // A drag without snapping converts x directly, while a press goes through ticksAtX and its
        // whole pixels.
        seconds = fromDrag ? xToSeconds (x) : currentTicksToSeconds (ticksAtX (x), -1);
    }
    else
    {
        seconds = currentTicksToSeconds (snapTicks (ticksAtX (x), false, -1), -1);
    }

    return usable (seconds);
}

void GridComponent::seekTo (double seconds, bool changeSet)
{
    if (owner == nullptr)
        return;

    // A press also asks for the viewed set to be played, before the playhead moves. mouseDrag
    // passes false, since the press that began the drag has already done this.
    if (changeSet && isOnMainTimeline())
    {
        const auto viewed = viewedSetIndex.load();
        requestPlayedSet (viewed);
        static_cast<MainTimeline*> (owner)->setViewedSet (viewed);
    }

    owner->setPlayHeadPositionS (seconds, true);
}

void GridComponent::mouseMove (const juce::MouseEvent& e)
{
    const bool inSetBand = e.position.y <= bandHeight;

    if (isOnMainTimeline() && inSetBand)
    {
        int start = 0, end = 0;
        viewedSetTicks (owner, start, end);
        // An edge can be grabbed within 5 pixels. When both are that close the start wins, so the
        // two flags are not set together here.
        const bool nearStart = std::abs (e.position.x - ticksToX (start)) < 5.0f;
        const bool nearEnd = ! nearStart && std::abs (e.position.x - ticksToX (end)) < 5.0f;

        if (nearStart || nearEnd)
        {
            // Hovering prepares the drag: mouseDrag and mouseUp go by these flags and ticks and do
            // not test the position again.
            startHandleActive = nearStart;
            endHandleActive = nearEnd;
            dragSetStartTick = start;
            dragSetEndTick = end;
            setMouseCursor (juce::MouseCursor::LeftRightResizeCursor);
            repaint();
            return;
        }
    }

    if (startHandleActive || endHandleActive)
    {
        startHandleActive = endHandleActive = false;
        repaint();
    }

    setMouseCursor (inSetBand ? bandCursor : juce::MouseCursor::NormalCursor);
}

void GridComponent::mouseExit (const juce::MouseEvent&)
{
    playheadDragging.store (false);
    setMouseCursor (juce::MouseCursor::NormalCursor);

    if (startHandleActive || endHandleActive)
    {
        startHandleActive = endHandleActive = false;
        repaint();
    }
}

void GridComponent::mouseDown (const juce::MouseEvent& e)
{
    // The lane is repainted before its pointer is cleared, as it could not be reached afterwards.
    if (auto* lane = cursorTrack.get())
        lane->repaint();

    cursorTrack = nullptr;
    cursorTick = 0;

    const bool main = isOnMainTimeline();
    mouseDownInSetBand = e.position.y <= bandHeight;

    // The bar selection's menu takes right clicks in the seek band.
    if (e.mods.isRightButtonDown() && ! mouseDownInSetBand && main)
    {
        // Leaves before the selection is reset below, because the menu works on that selection.
        showBarMenu (roundToPixel (e.position.x));
        return;
    }

    selectionEndTick = -1;

    if (mouseDownInSetBand)
    {
        selectionStartTick = -1;
        repaint();
        return;
    }

    if (e.mods.isShiftDown() && main)
    {
        // Snaps to the grid and then to the nearest bar, so the selection starts on a bar line and
        // the menu counts whole bars.
        if (owner->signatureTrack != nullptr)
            selectionStartTick = owner->signatureTrack->snapToNearestBar (snappedTicksAtX (e.position.x, e.mods.isCommandDown()));

        repaint();
        return;
    }

    selectionStartTick = -1;
    repaint();

    double seconds = 0.0;
    if (seekSecondsAt (roundToPixel (e.position.x), e.mods.isCommandDown(), false, seconds))
        seekTo (seconds, true);
}

void GridComponent::mouseDrag (const juce::MouseEvent& e)
{
    const double x = e.position.x;
    const double width = getWidth();
    const bool main = isOnMainTimeline();
    const bool command = e.mods.isCommandDown();
    // Kept for timerCallback, which has no mouse event to ask during auto-scroll.
    commandHeldInDrag = command;
    // The place of the press decides, not the present position, so a drag that strays into the
    // other band goes on doing what it began.
    const bool seekBand = std::round (e.mouseDownPosition.y) > bandHeight;

    if (seekBand && e.mods.isShiftDown() && main)
    {
        if (owner->signatureTrack != nullptr)
            selectionEndTick = owner->signatureTrack->snapToNearestBar (snappedTicksAtX (x, command));

        repaint();
        return;
    }

    if (startHandleActive)
    {
        // The set keeps a length of at least 1920 ticks, one bar of 4/4, by holding the moving
        // edge away from the other one.
        dragSetStartTick = juce::jmin (juce::jmax (snappedTicksAtX (x, command), 0), dragSetEndTick - 1920);
        repaint();
        return;
    }

    if (endHandleActive)
    {
        dragSetEndTick = juce::jmax (snappedTicksAtX (x, command), dragSetStartTick + 1920);
        repaint();
        return;
    }

    if (seekBand)
    {
        if (x < 0.0)
        {
            // Past the left edge the view scrolls at each timer tick, faster the further out the
            // pointer is. 50 pixels outside give -0.005, which scrollBy turns into 5 pixels; 50
            // pixels into the right zone give 0.05, or 50 pixels.
            autoScrollSpeed = (float) (x / 10000.0);
            startTimer (33);
            return;
        }

        if (x > width - 10.0)
        {
            autoScrollSpeed = (float) ((x - width + 10.0) / 1000.0);
            startTimer (33);
            return;
        }

        autoScrollSpeed = 0.0f;
        stopTimer();

        double seconds = 0.0;
        if (seekSecondsAt (x, command, true, seconds))
        {
            playheadDragging.store (true);
            seekTo (seconds, false);
        }

        return;
    }

    // The upper band zooms (vertical) and pans (horizontal).
    if (width <= 0.0)
        return;


    // The anchor and the span are taken once, at the first event of the drag. Later events start
    // from them with the whole distance moved, so rounding does not add up from event to event.
    if (! zoomDragActive)
    {
        zoomDragActive = true;
        zoomAnchorFraction = std::round (e.mouseDownPosition.x) / width;
        zoomAnchorSeconds = viewStartSeconds + (viewEndSeconds - viewStartSeconds) * zoomAnchorFraction;
        zoomSpanSeconds = viewEndSeconds - viewStartSeconds;
        zoomAnchorTick = toTicks (viewStartTicks + ((double) viewEndTicks - viewStartTicks) * zoomAnchorFraction);
        zoomSpanTicks = clampToIntRange ((juce::int64) viewEndTicks - viewStartTicks);
    }

    const int dy = (int) std::round (e.position.y - e.mouseDownPosition.y);

    if (std::abs (dy) > 10)
    {
        // The first 10 pixels do nothing, and counting starts after them so the zoom does not
        // jump. Each further 50 double or halve the scale: dy = 60 gives k = 50 and a factor of 2.
        const int k = dy > 0 ? dy - 10 : dy + 10;
        viewScale = juce::jlimit (minScale, maxScale, committedScale * std::exp2 ((float) k / 50.0f));
    }

    const int dx = (int) std::round (e.position.x - e.mouseDownPosition.x);

    if (absoluteTimeMode != 0)
    {
        const auto span = (double) (float) (committedScale * zoomSpanSeconds / viewScale);
        const double pan = std::abs (dx) <= 1 ? 0.0 : -dx / width * span;
        // Places the start so that the anchor stays at its fraction of the width, shifted by the
        // pan. With the anchor at 10 s, a fraction of 0.25 and a span of 8 s, the view starts at 8
        // s. Horizontal movement of one pixel is ignored.
        viewStartSeconds = juce::jmax (-leadInSeconds, zoomAnchorSeconds + pan - zoomAnchorFraction * span);
        viewEndSeconds = juce::jmin (maxSeconds, viewStartSeconds + span);

        if (viewEndSeconds > viewStartSeconds)
            viewScale = juce::jmin (maxScale, (float) (width / (viewEndSeconds - viewStartSeconds)));
    }
    else
    {
        auto* tempo = owner != nullptr ? owner->bpmTrack : nullptr;
        const auto span = (double) (float) (zoomSpanTicks / viewScale * committedScale);
        const double pan = std::abs (dx) <= 1 ? 0.0 : std::trunc (-dx / width * span);
        viewStartTicks = juce::jmax (0, toTicks ((pan + zoomAnchorTick) - span * zoomAnchorFraction));
        // The view's end may not pass the tick at maxSeconds; without a tempo track only the int
        // range limits it.
        const double lastTick = tempo != nullptr ? (double) tempo->secondsToTicks (-1, maxSeconds)
                                                 : (double) std::numeric_limits<int>::max();
        viewEndTicks = toTicks (juce::jmin (lastTick, span + viewStartTicks));

        if (viewEndTicks > viewStartTicks)
            viewScale = juce::jmin (maxScale, (float) (width / ((double) viewEndTicks - viewStartTicks) * 1000.0));

        viewStartSeconds = tempo != nullptr ? tempo->ticksToSeconds (viewStartTicks, -1) : 0.0;
    }

    stopFollowing();
    recalculateGrid();
}

void GridComponent::mouseUp (const juce::MouseEvent& e)
{
    playheadDragging.exchange (false);

    auto setNode = findMasterSet (masterSetsNodeOf (owner), viewedSetIndex.load());
    auto* um = owner != nullptr ? owner->undoManager : nullptr;
    const int released = snappedTicksAtX (e.position.x, e.mods.isCommandDown());

    if (startHandleActive && setNode.isValid())
    {
        // Both values go through the undo manager. The duration changes along with the start
        // because the set's end is stored only as their sum.
        setNode.setProperty (IDs::durationTick, juce::jmax (1920, dragSetEndTick - dragSetStartTick), um);
        setNode.setProperty (IDs::startTicks, juce::jmax (0, released), um);
    }
    else if (endHandleActive && setNode.isValid())
    {
        const int start = readStoredInt (setNode.getProperty (IDs::startTicks), 0);
        // Measured from the stored start and never below one bar: a start of 3840 and a release at
        // 4800 give 960, which is raised to 1920.
        setNode.setProperty (IDs::durationTick, juce::jmax (1920, clampToIntRange ((juce::int64) released - start)), um);
    }
    else if (! startHandleActive && ! endHandleActive)
    {
        // The scale reached becomes the base of the next zoom, and the next drag takes a new
        // anchor. Handle drags leave mouseDrag before zooming or auto-scrolling, so they need none
        // of this.
        committedScale = viewScale;
        zoomDragActive = false;
        autoScrollSpeed = 0.0f;
        stopTimer();
    }
}

void GridComponent::timerCallback()
{
    if (autoScrollSpeed == 0.0f)
    {
        stopTimer();
        return;
    }

    const bool right = autoScrollSpeed > 0.0f;
    // Scrolls first, so that the line positions read below already belong to the moved view. At
    // the end of the time range the view stays, but the playhead is still set.
    scrollBy (autoScrollSpeed);

    const double width = getWidth();
    double x = right ? width - 5.0 : 0.0;

    // Without a line in view the step goes to the edge, as with Command.
    if (! commandHeldInDrag && ! lineX.empty())
        x = nearestValue (lineX, right ? width : 0.0);

    double seconds = 0.0;

    if (absoluteTimeMode != 0)
    {
        const double w = currentTimeline != nullptr ? currentTimeline->getTrackAreaWidth() : 0.0;
        // Converts x by its share of the current timeline's track width; with no width to divide
        // by, the view's start is used.
        seconds = w > 0.0 ? viewStartSeconds + (viewEndSeconds - viewStartSeconds) * x / w : viewStartSeconds;
    }
    else
    {
        seconds = currentTicksToSeconds (ticksAtX (x), -1);
    }

    if (owner != nullptr && usable (seconds))
        owner->setPlayHeadPositionS (seconds, true);
}

void GridComponent::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    // Over the lower band the wheel acts only with Command held.
    if (e.position.y > bandHeight && ! e.mods.isCommandDown())
        return;

    // A deltaY of 0.2 enlarges by 1.2. At -1 or below the factor is no longer positive, and the
    // limits in zoomAround turn it into the smallest scale.
    zoomAround (e.position.x, 1.0f + wheel.deltaY);

    // One unit of deltaX scrolls 300 pixels the opposite way, since scrollBy counts in thousands.
    if (wheel.deltaX != 0.0f)
        scrollBy (-0.3f * wheel.deltaX);
}
