/*
 * Draws the timecode strip and turns clicks and drags on it into playhead moves. paint() chooses
 * label and line steps from the frame rate and zoom, then records the x and time of the lines it
 * lays out in lineX and lineSeconds. seekAt() looks up the nearest entry there, so a plain click
 * depends on the last paint having run for the current view. The view range and scale are shared
 * state kept outside this class, and timeToX() maps times onto it.
 */
#include "tempo/BottomGridComponent.h"

#include "process/ProcessWideState.h"
#include "timeline/MainTimeline.h"
#include "model/FpsType.h"
#include "model/Identifiers.h"
#include "model/SharedHelpers.h"
#include "model/StoredNumbers.h"
#include "tempo/GridComponent.h"
#include "tempo/MasterSetsNode.h"
#include "timeline/Timeline.h"
#include "tracks/ViewAxis.h"

#include <cmath>
#include <limits>

namespace
{
constexpr float bandBottom = 50.0f;

/** Floor division of 64-bit frame numbers (negative numbers round down). */
juce::int64 floorDiv (juce::int64 a, juce::int64 b)
{
    // C++ division rounds towards zero, so -7 / 5 gives -1; the remainder and the differing signs
    // then lower it to -2.
    const auto q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

/** How far a line is shortened near the rounded bottom corners. */
double cornerInset (double x, double width)
{
    // f is how far x reaches into a corner of radius 10; -1 means it lies in neither.
    double f = -1.0;

    if (x < 10.0)
        f = 10.0 - x;
    else if (x > width - 10.0)
        f = x - width + 10.0;

    if (f < 0.0)
        return 0.0;

    // Circle equation: x = 4 gives f = 6, so the curve rises 10 - sqrt(64) = 2, and with the extra
    // 0.5 the line ends at 47.5. The inner jmax keeps the root real when x lies outside the strip.
    return juce::jmax (0.0, 10.0 - std::sqrt (juce::jmax (0.0, 100.0 - f * f))) + 0.5;
}
} // namespace

//==============================================================================
BottomGridComponent::BottomGridComponent (Timeline& ownerTimeline)
    : owner (ownerTimeline),
      stripGradient (juce::Colour (0xff28283c), 0.0f, 0.0f, juce::Colour (0xff28282d), 0.0f, bandBottom, false)
{
    // A juce::Value keeps its listeners when it is referred to another source, so registering once
    // here is enough.
    fpsValue.addListener (this);
}

BottomGridComponent::~BottomGridComponent()
{
    fpsValue.removeListener (this);
}

void BottomGridComponent::valueChanged (juce::Value&)
{
    // Steps and lines are worked out anew in paint(), so nothing else needs updating.
    repaint();
}

const BottomGridComponent::StepTable* BottomGridComponent::stepTableFor (int fpsType)
{
    // One, four and eight frames at 24 fps; one, two, five and ten frames at 30 fps.
    static const StepTable at24 {
        { 0.0416666666666667, 0.16666666667, 0.333333333333, 0.5, 1, 2, 5, 10, 15, 20, 30, 60, 120, 300, 600, 900,
          1200, 1800, 3600, 7200 },
        { 0.0416666666666667, 0.0416666666666667, 0.16666666667, 0.16666666667, 0.333333333333, 0.5, 1, 2, 5, 5, 10,
          15, 30, 60, 120, 180, 300, 300, 600, 1800 }
    };
    static const StepTable at25 {
        { 0.04, 0.2, 1, 2, 5, 10, 15, 20, 30, 60, 120, 300, 600, 900, 1200, 1800, 3600, 7200 },
        { 0.04, 0.04, 0.2, 0.2, 1, 2, 5, 5, 10, 15, 30, 60, 120, 180, 300, 300, 600, 1800 }
    };
    static const StepTable at30 {
        { 0.03333333333, 0.0666666666, 0.3333333333, 0.5, 1, 2, 5, 10, 15, 20, 30, 60, 120, 300, 600, 900, 1200,
          1800, 3600, 7200 },
        { 0.03333333333, 0.03333333333, 0.0666666666, 0.16666666667, 0.333333333333, 0.5, 1, 2, 5, 5, 10, 15, 30, 60,
          120, 180, 300, 300, 600, 1800 }
    };

    switch (fpsType)
    {
        case 0: return &at24;
        case 1: return &at25;
        case 2:
        case 3: return &at30;
        default: return nullptr;
    }
}

double BottomGridComponent::timeToX (double t) const
{
    const double width = getWidth();

    // The strip is linear either in seconds or in ticks. With a view of 10 to 20 s in seconds
    // mode, 15 s lands at half the width.
    if (absoluteTimeMode != 0)
    {
        const double span = viewEndSeconds - viewStartSeconds;
        return span > 0.0 ? (t - viewStartSeconds) / span * width : std::numeric_limits<double>::quiet_NaN();
    }

    const double span = (double) viewEndTicks - viewStartTicks;
    return span > 0.0 ? ((double) currentSecondsToTicks (-1, t) - viewStartTicks) / span * width
                      : std::numeric_limits<double>::quiet_NaN();
}

void BottomGridComponent::drawLine (juce::Graphics& g, double x, bool labelled, const juce::String& text)
{
    const double width = getWidth();
    // Lines end where the band's rounded outline does, so they don't stick out at the corners.
    const auto bottom = (float) (bandBottom - cornerInset (x, width));

    if (labelled)
    {
        g.setColour (juce::Colour (0xffd3d3d3));
        g.fillRect (juce::Rectangle<float> ((float) x - 0.5f, 2.0f, 1.0f, bottom - 2.0f)); // drawLine's shape, filled
        g.drawText (text, (int) x + 4, 3, 100, 20, juce::Justification::centredLeft, true);
    }
    else
    {
        g.setColour (juce::Colour (0xffaaaaaa));
        g.fillRect (juce::Rectangle<float> ((float) x - 0.5f, 25.0f, 1.0f, bottom - 25.0f));
    }
}

void BottomGridComponent::paint (juce::Graphics& g)
{
    const double width = getWidth();

    g.fillAll (juce::Colour (0xff141414));

    juce::Path band;
    band.addRoundedRectangle (0.0f, 2.0f, (float) width, 48.0f, 10.0f, 10.0f, false, false, true, true);
    g.setGradientFill (stripGradient);
    g.fillPath (band);

    if (! owner.isTempoEditor)
    {
        const auto set = findMasterSet (masterSetsNodeOf (&owner), viewedSetIndex.load());
        const auto c = juce::Colour::fromString (set.getProperty (IDs::color).toString());
        // Darkens the set's colour to five sevenths (255 becomes 182); the alpha makes it half
        // transparent over the band.
        const auto scaled = [] (juce::uint8 channel) { return (juce::uint8) (channel * 0.71428573f); };
        const auto shade = juce::Colour (scaled (c.getRed()), scaled (c.getGreen()), scaled (c.getBlue()), (juce::uint8) 0x80);

        int start = 0, end = 0;
        GridComponent::viewedSetTicks (&owner, start, end);
        const int startX = truncateToIntRange (ticksToX (start), 0, -100000, 100000);
        const int endX = truncateToIntRange (ticksToX (end), 0, -100000, 100000);
        // The range's bottom-left corner is rounded only where it meets the band's own: a start at
        // x = 4 gives radius 6, and from x = 10 on it is square.
        const auto radius = (float) juce::jmax (10 - startX, 0);

        juce::Path range;
        range.addRoundedRectangle ((float) startX, 2.0f, (float) juce::jmax (endX - startX, 0), 48.0f, radius, radius,
                                   false, false, true, false);
        g.setColour (shade);
        g.fillPath (range);
    }

    // Cleared before the early returns below, so that a click cannot pick lines from an earlier
    // view.
    lineX.clear();
    lineSeconds.clear();

    // The project's rate index; a damaged value must not reach an int by a plain cast.
    const FpsType fps = readStoredInt (fpsValue.getValue(), FpsTypes::fps24);

    if (const auto* table = stepTableFor (fps))
    {
        // The first label step above r wins: a viewScale of 20 gives r = 4, hence labels every 5 s
        // and lines every 1 s. If none is larger, the last step is used.
        const double r = 80.0 / viewScale;
        size_t index = table->labelSteps.size() - 1;

        for (size_t i = 0; i < table->labelSteps.size(); ++i)
        {
            if (table->labelSteps[i] > r)
            {
                index = i;
                break;
            }
        }

        labelStep = table->labelSteps[index];
        lineStep = table->lineSteps[index];
    }

    g.setFont (10.0f);

    if (owner.grid == nullptr || width <= 0.0)
        return;

    const double maxSeconds = owner.grid->maxSeconds;

    if (! isDropFrame (fps))
    {
        // First multiple of the step at or after the view start: 12 s with a step of 5 gives 15 s.
        double t = std::ceil (viewStartSeconds / lineStep) * lineStep;
        const double end = juce::jmin (maxSeconds, viewEndSeconds);

        for (int count = 0; t < end && count < maxLines; ++count, t += lineStep)
        {
            const double x = timeToX (t);

            // Written as a negated range test so that a NaN from timeToX() is skipped too.
            if (! (x >= 0.0 && x < width))
                continue;

            lineSeconds.push_back (t);
            lineX.push_back (x);

            const double labels = t / labelStep;
            // t is built by repeated addition of rounded steps, so a label position is recognised
            // with a tolerance rather than by equality.
            const bool labelled = std::abs (labels - std::round (labels)) < 0.001;
            drawLine (g, x, labelled, labelled ? formatTimecode (t, fps, labelStep < 1.0) : juce::String());
        }

        return;
    }

    // 29.97 drop-frame: walk the label numbers of a nominal 30 fps count.
    const auto L = (juce::int64) std::round (labelStep * 30.0);
    // Lines per label come from the first divisor that fits, not from lineStep: a 10 s step is L =
    // 300, so S = 60. S always divides L, so the walk meets the labelled numbers.
    const juce::int64 S = L % 5 == 0 ? L / 5 : L % 4 == 0 ? L / 4 : L % 3 == 0 ? L / 3 : L % 2 == 0 ? L / 2 : L;

    // A zero S would divide by zero in floorDiv() and never advance the walk.
    if (S <= 0 || ! std::isfinite (viewStartSeconds))
        return;

    constexpr auto dropFrame = FpsTypes::fps2997DropFrame;
    // Real frames elapsed at the view start (3600 s gives 107892), limited so that the cast to an
    // integer is defined.
    const auto X = (juce::int64) std::floor (juce::jlimit (-1.0e12, 1.0e12, viewStartSeconds * 30000.0 / 1001.0));
    const auto b = labelAtOrAfterRealFrame (dropFrame, X);
    // Rounding down may start the walk left of the view; those lines are passed over below.
    juce::int64 Z = floorDiv (b, S) * S;

    for (int count = 0; count < maxLines; ++count, Z += S)
    {
        juce::int64 a = Z;

        if (Z < 0)
            a = 0;
        else if (isSkippedDropFrameLabel (Z))
            a = (Z / 1800) * 1800 - 1;

        // Real frames last 1001/30000 s: label 1802 is real frame 1800, which falls at 60.06 s.
        const double t = (double) realFrameOfLabel (dropFrame, a) / 30.0 * 1.001;
        const double x = timeToX (t);

        // Times don't decrease along the walk, so the first line past the right edge ends it.
        if (! std::isfinite (x) || x > width)
            break;

        if (x < 0.0)
            continue;

        lineSeconds.push_back (t);
        lineX.push_back (x);

        const bool labelled = Z % L == 0;
        drawLine (g, x, labelled, labelled ? formatTimecode (t + 0.0001, dropFrame, Z != a || L < 30) : juce::String());
    }
}

//==============================================================================
void BottomGridComponent::mouseDown (const juce::MouseEvent& e)
{
    // Remembered for the whole gesture: a drag that began in the band goes on seeking after the
    // pointer leaves it.
    pressedInBand = std::round (e.position.y) <= 49.0;

    if (e.position.y < bandBottom)
        seekAt (e);
}

void BottomGridComponent::mouseDrag (const juce::MouseEvent& e)
{
    if (pressedInBand)
        seekAt (e);
}

void BottomGridComponent::seekAt (const juce::MouseEvent& e)
{
    const double x = e.position.x;
    double t = 0.0;

    if (e.mods.isCommandDown())
    {
        const double w = currentTimeline != nullptr ? currentTimeline->getTrackAreaWidth() : 0.0;
        // Without a timeline or a width the fraction is 0, which seeks to the view start.
        const double fraction = w > 0.0 ? x / w : 0.0;

        if (absoluteTimeMode != 0)
            t = viewStartSeconds + (viewEndSeconds - viewStartSeconds) * fraction;
        else
            t = currentTicksToSeconds (truncateToIntRange (viewStartTicks + ((double) viewEndTicks - viewStartTicks) * fraction, 0), -1);
    }
    else
    {
        // No line on the strip: nothing to go to.
        if (lineX.empty())
            return;

        size_t nearest = 0;

        // The strict comparison keeps the earlier line on a tie: between lines at 100 and 200, x =
        // 150 picks 100.
        for (size_t i = 1; i < lineX.size(); ++i)
            if (std::abs (lineX[i] - x) < std::abs (lineX[nearest] - x))
                nearest = i;

        t = lineSeconds[nearest];
    }

    if (! std::isfinite (t))
        return;

    // On the main timeline the viewed set is requested as the played one before the playhead
    // moves. The index is loaded once so that both calls use the same set.
    if (auto* main = dynamic_cast<MainTimeline*> (&owner); main != nullptr && ! owner.isTempoEditor)
    {
        const auto viewed = viewedSetIndex.load();
        requestPlayedSet (viewed);
        main->setViewedSet (viewed);
    }

    owner.setPlayHeadPositionS (t, true);
}
