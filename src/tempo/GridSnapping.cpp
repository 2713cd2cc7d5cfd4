/*
 * Rounds positions to grid lines and reads ticks as bars and beats, counting from the start of the
 * signature part that applies. The entry points look that part up through SignatureMap, subtract
 * its start, let snapPositionToGrid round where a grid is needed, and add the start back. The
 * parts must be sorted and have their startBeat filled in before a lookup means anything.
 */
#include "tempo/GridSnapping.h"

#include "model/StoredNumbers.h"
#include "tempo/BpmTrack.h"
#include "tempo/SignatureTrack.h"
#include "timeline/Timeline.h"

#include <cmath>
#include <limits>

// The single-precision steps below are part of the results: rulers, snapping and the
// position texts of every view must land on the same ticks, so the float/double mix
// is kept exactly as written.

double snapPositionToGrid (bool roundUp, bool barMode, double quarters,
                           float numerator, float denominator, float stepsPerQuarter)
{
    float step = 1.0f / stepsPerQuarter;
    const float barQuarters = numerator / denominator * 4.0f;

    if (barMode)
        step = std::max (barQuarters, step);

    // Groups give a second, coarser set of lines. In 4/4 with stepsPerQuarter 4 the step is 0.25
    // and the group 1.0, so 1.1 rounds down to 1.0 on both, but up to 1.25 on the step and 2.0 on
    // the group.
    const float group = GridSnapping::groupQuarters (step, numerator, denominator);

    const auto round = [roundUp] (double v) { return roundUp ? std::ceil (v) : std::floor (v); };
    const double fine = round (quarters / step) * step;
    const double grouped = round (quarters / group) * group;

    const double result = std::abs (grouped - fine) < 0.001f ? grouped : fine;
    // This goes upward even when roundUp is false: with a step of 1/3 quarter, 0.4 goes down to
    // 0.3333 and then to 43/128 = 0.3359.
    return std::ceil (result * 128.0) / 128.0;
}

double snapSecondsToGrid (Timeline& view, bool roundUp, bool barMode, int setIndex,
                          double seconds, double stepsPerQuarter)
{
    const int t = view.bpmTrack != nullptr ? view.bpmTrack->secondsToTicks (setIndex, seconds) : 0;
    const double q = t / 480.0;

    static const juce::OwnedArray<SignaturePoint> noParts;
    // Both arms must be lvalues so that the reference binds to an existing array; the empty one
    // makes atQuarters answer 4/4 from beat 0.
    const auto& parts = view.signatureTrack != nullptr ? view.signatureTrack->partsOf (setIndex) : noParts;
    const auto at = SignatureMap::atQuarters (parts, q);

    const double s = snapPositionToGrid (roundUp, barMode, q - at.startBeat,
                                         static_cast<float> (at.numerator), static_cast<float> (at.denominator),
                                         static_cast<float> (stepsPerQuarter));

    const auto* tempo = currentTimeline != nullptr ? currentTimeline->axisTempoMap() : nullptr;

    if (tempo == nullptr)
        return 0.0;

    const auto ticks = truncateToIntRange ((at.startBeat + s) * 480.0, 0);
    return tempo->ticksToSeconds (ticks, setIndex);
}

namespace GridSnapping
{
float groupQuarters (float step, float numerator, float denominator)
{
    // The exact comparisons work because power-of-two steps and denominators have no rounding
    // error in float. In 6/8 a step of 0.5 gives 8, the denominator, so the group is the 3-quarter
    // bar; a step of 0.25 gives 16 and a group of 0.5.
    const float stepsPerWhole = 4.0f / step;

    if (stepsPerWhole == denominator)
        return numerator / denominator * 4.0f;

    if (stepsPerWhole == 2.0f * denominator)
        return 2.0f * step;

    return 4.0f * step;
}

float adaptiveStepsPerQuarter (float h, float num, float den)
{
    const float stepWhole = 0.25f / h;
    const float bar = num / den;
    const float beat = 1.0f / den;
    float t = bar;

    if (stepWhole / bar > 1.5f)
    {
        // t counts whole notes. In 3/4 with h = 0.0625 the step is 4 whole notes, or 5.33 bars;
        // log2 rounds to 2, so t is four bars, 3 whole notes, and 1/12 is returned.
        const float k = std::round (std::log2 (stepWhole / bar));
        t = bar * std::exp2 (k);
    }
    else if (stepWhole > 4.0f / den || stepWhole / bar > 0.4f)
    {
        t = bar;
    }
    else if (den < 2.0f)
    {
        t = beat;
    }
    else
    {
        const float k = std::round (std::log2 (h / den));
        t = k <= 0.0f ? beat : beat / std::exp2 (k);
    }

    // Fine steps of less than about a beat are used unchanged.
    if (! (1.0f / h < beat + 0.001f))
        return 1.0f / (4.0f * t);

    // In 4/4 the limit is 0.251: h = 4 gives 0.25 and is kept, while h = 2 gives 0.5 and has
    // already returned one beat, 1.
    return h;
}

int snapTicksToGrid (const juce::OwnedArray<SignaturePoint>& parts, int ticks, bool roundUp,
                     bool adaptive, double h, double rulerStepsPerQuarter)
{
    if (ticks < 0)
        return 0;

    if (h < 0.0)
    {
        h = rulerStepsPerQuarter;
        adaptive = true;
    }

    const double q = ticks / 480.0;
    const auto at = SignatureMap::atQuarters (parts, q);
    const double p = q - at.startBeat;
    const double limit = at.hasNext() ? at.nextStartBeat * 480.0 : std::numeric_limits<double>::infinity();

    const auto num = static_cast<float> (at.numerator);
    const auto den = static_cast<float> (at.denominator);

    if (adaptive)
    {
        // An unchanged step keeps its double precision.
        const float adapted = adaptiveStepsPerQuarter (static_cast<float> (h), num, den);
        if (adapted != static_cast<float> (h))
            h = adapted;
    }

    double r = snapPositionToGrid (roundUp, false, p, num, den, static_cast<float> (h)) * 480.0 + at.startBeat * 480.0;
    // A step that does not divide the part can overshoot: in a single 3/4 bar, 1200 ticks snapped
    // up by 2 quarters gives 1920, which is cut to the next part's 1440.
    r = std::min (r, limit);
    // 1/128 quarter is 3.75 ticks, so the sum can fall between ticks.
    r = std::round (r);
    return truncateToIntRange (r, std::numeric_limits<int>::max());
}

int snapToNearestBar (const juce::OwnedArray<SignaturePoint>& parts, int ticks)
{
    const auto q = static_cast<double> (ticks / 480);
    const auto at = SignatureMap::atQuarters (parts, q);
    const double p = q - at.startBeat;

    const auto num = static_cast<float> (at.numerator);
    const auto den = static_cast<float> (at.denominator);
    const double down = snapPositionToGrid (false, true, p, num, den, 1.0f);
    const double up = snapPositionToGrid (true, true, p, num, den, 1.0f);

    const auto downTicks = truncateToIntRange ((at.startBeat + down) * 480.0, 0);
    const auto upTicks = truncateToIntRange ((at.startBeat + up) * 480.0, 0);

    const auto distance = [ticks] (int line) { return std::abs (static_cast<juce::int64> (ticks) - line); };
    return distance (upTicks) < distance (downTicks) ? upTicks : downTicks;
}

juce::String formatMusicalPosition (const juce::OwnedArray<SignaturePoint>& parts, int ticks)
{
    const double q = ticks / 480.0;
    const auto at = SignatureMap::atQuarters (parts, q);
    const auto num = static_cast<float> (at.numerator);
    const auto den = static_cast<float> (at.denominator);

    const double p = snapPositionToGrid (true, false, q - at.startBeat, num, den, 480.0f);

    // Tick 3030 in 4/4 is 6.3125 quarters or 1.578125 bars: whole 1, then beat 2, sub 1 and sub2
    // 1, printed as 2.3.2.2.
    const float bars = static_cast<float> (p) * den / 4.0f / num;
    float whole = 0.0f;
    const float frac = std::abs (std::modf (bars, &whole));

    juce::String text (static_cast<juce::int64> (truncateToIntRange (whole, 0)) + 1 + at.startBar);

    if (frac < 0.001f)
        return text + ".1.1.1";

    const float beatLen = 1.0f / num;
    const float beat = std::floor (frac / beatLen + 0.001f);
    text << "." << (static_cast<int> (beat) + 1);
    float rem = frac - beat * beatLen;
    if (rem < 0.001f)
        return text + ".1.1";

    const float subLen = beatLen / 4.0f;
    const float sub = std::floor (rem / subLen + 0.001f);
    text << "." << (static_cast<int> (sub) + 1);
    rem = rem - sub * subLen;
    if (rem < 0.001f)
        return text + ".1";

    const float sub2 = std::floor (rem / (subLen / 4.0f) + 0.001f);
    text << "." << (static_cast<int> (sub2) + 1);
    return text;
}

BarPosition barPositionAtTick (const juce::OwnedArray<SignaturePoint>& parts, int ticks)
{
    const auto at = SignatureMap::atTick (parts, ticks);
    const juce::int64 tpb = at.ticksPerBar();
    const juce::int64 fromStart = static_cast<juce::int64> (ticks) - at.startTick;

    BarPosition position;
    // In 4/4 tick 1912 gives bar (1912 + 10) / 1920 = 1 but fraction 1912 / 1920 = 0.996, so bar +
    // fraction is not the position there.
    position.bar = clampToIntRange (at.startBar + (fromStart + 10) / tpb);
    position.fraction = static_cast<float> (fromStart % tpb) / static_cast<float> (tpb);
    return position;
}
} // namespace GridSnapping
