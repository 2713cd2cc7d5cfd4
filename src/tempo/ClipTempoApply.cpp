/*
 * Copies the tempo and signatures stored in a clip's metadata into the timeline's tempo and
 * signature tracks. applyTempoAndSignature takes a snapshot of the clip and compares its start
 * with the bar grid, asking the user first if the clip would have to move. readClipGrid checks the
 * metadata and works out the clip's bar, offset and tempo at its content start. applyNow then
 * makes all changes in one undo transaction: it clears the clip's span, writes the clip's points
 * shifted to the timeline, moves the clip and renumbers the bars. Tempos and ticks that depend on
 * the old map are read before its points are removed.
 */
#include "tempo/ClipTempoApply.h"

#include "model/Identifiers.h"
#include "model/StoredNumbers.h"
#include "tempo/BpmTrack.h"
#include "tempo/GridSnapping.h"
#include "tempo/SignatureTrack.h"
#include "timeline/Timeline.h"
#include "tracks/AudioFile.h"
#include "tracks/ViewAxis.h"
#include "ui/DialogService.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ClipTempoApply
{
namespace
{
constexpr double ticksPerQuarter = 480.0;
/** Two tempos closer than this make a constant segment, bpm. */
constexpr double tempoTolerance = 0.0001;
/** Ticks short of a bar line that already count as that bar. */
constexpr int barAllowanceTicks = 10;
/** Largest numerator and denominator a clip signature may have to be applied. */
constexpr int largestSignatureValue = 1024;

// A missing property converts to 0.0 and passes. Where zero is not allowed, the callers test for
// that separately.
bool isFinite (const juce::var& v)
{
    return std::isfinite ((double) v);
}

/** Ticks of a double position, or nothing outside the int range. */
std::optional<int> toTicks (double ticks)
{
    // Converting a NaN or a too large double to int is undefined, so both are refused first. The
    // fraction is dropped: 479.9 becomes 479.
    if (! std::isfinite (ticks) || std::abs (ticks) >= 2.0e9)
        return {};
    return static_cast<int> (ticks);
}

// A set without an index reads as -1 and is not taken for set 0. If there is none, the returned
// tree is invalid and has no children, which the two checks below refuse.
juce::ValueTree setZeroOf (const juce::ValueTree& mapNode)
{
    for (auto set : mapNode.getChildWithName (IDs::contentSets))
        if (set.hasType (IDs::contentSet) && (int) set.getProperty (IDs::setIndex, -1) == 0)
            return set;
    return {};
}

/** The clip's tempo points, each with finite values and a positive tempo. */
bool tempoPointsPass (const juce::ValueTree& points)
{
    if (points.getNumChildren() == 0)
        return false;

    for (auto p : points)
    {
        if (! (isFinite (p.getProperty (IDs::startTime, 0.0)) && isFinite (p.getProperty (IDs::bpm))
               && isFinite (p.getProperty (IDs::beats, 0.0)) && isFinite (p.getProperty (IDs::startTicks, 0.0))))
            return false;

        // Written as a negated comparison, so a missing tempo, read as 0, is refused too. Later
        // code divides by tempos and takes logarithms of their ratios.
        if (! ((double) p.getProperty (IDs::bpm) > 0.0) || ! toTicks ((double) p.getProperty (IDs::startTicks, 0.0)))
            return false;
    }
    return true;
}

/** The clip's signature points, each a signature whose bar has ticks, at finite times. */
bool signaturePointsPass (const juce::ValueTree& points)
{
    if (points.getNumChildren() == 0)
        return false;

    for (auto p : points)
    {
        if (! (isFinite (p.getProperty (IDs::beginSeconds, 0.0)) && isFinite (p.getProperty (IDs::beats, 0.0))
               && isFinite (p.getProperty (IDs::numerator)) && isFinite (p.getProperty (IDs::denominator))
               && isFinite (p.getProperty (IDs::bars, 0))))
            return false;

        const double numerator = p.getProperty (IDs::numerator), denominator = p.getProperty (IDs::denominator);
        // These limits keep the bar length usable: 1920 x 1 / 1024 still gives 1 tick, so nothing
        // is divided by zero, and 1920 x 1024 fits an int.
        if (! (numerator >= 1.0 && numerator <= largestSignatureValue && denominator >= 1.0 && denominator <= largestSignatureValue))
            return false;

        // Bounds the bar number so that the sums of bar numbers in applyNow stay in the int range.
        if (std::abs ((double) p.getProperty (IDs::bars, 0)) > 1.0e6 || ! toTicks ((double) p.getProperty (IDs::beats, 0.0) * ticksPerQuarter))
            return false;
    }
    return true;
}

double prop (const juce::ValueTree& node, const juce::Identifier& id)
{
    return (double) node.getProperty (id, 0.0);
}

/** The first index i up to count - 2 with from(i) <= x < from(i + 1), else 0. */
int segmentIndex (const juce::ValueTree& points, const juce::Identifier& id, double offset, double x)
{
    for (int i = 0; i + 1 < points.getNumChildren(); ++i)
        if (prop (points.getChild (i), id) + offset <= x && x < prop (points.getChild (i + 1), id) + offset)
            return i;
    return 0;
}

/** The tempo in force at a tick of a set's map: geometric over ticks between two
    points of different tempo, the last point's past them, 120 without points. */
double tempoAtTick (const juce::OwnedArray<BpmPoint>& points, int tick)
{
    if (points.isEmpty())
        return 120.0;

    for (int k = 0; k + 1 < points.size(); ++k)
    {
        const auto* a = points.getUnchecked (k);
        const auto* b = points.getUnchecked (k + 1);

        // The end is exclusive, so two points at the same tick enclose no tick and the division
        // below is by a positive length.
        if (a->startTicks <= tick && tick < b->startTicks)
        {
            if (std::abs (b->bpm - a->bpm) < tempoTolerance)
                return a->bpm;

            // From 90 to 160 bpm over 1920 ticks, the tempo at tick 960 is 90 x (16/9)^0.5 = 120.
            return a->bpm * std::pow (b->bpm / a->bpm, (tick - a->startTicks) / (b->startTicks - a->startTicks));
        }
    }
    return points.getLast()->bpm;
}

/** The viewed set's `contentSet` of a track, made in the open transaction when missing. */
juce::ValueTree viewedContentSet (TimelineTrack& track, bool addIfMissing)
{
    return track.getContentSet (addIfMissing, false);
}
} // namespace

//==============================================================================
std::optional<ClipGrid> readClipGrid (const juce::ValueTree& item, double c)
{
    // Returns nothing if the metadata is missing or unusable. An invalid item has no children, so
    // it ends the same way without a test of its own.
    const auto metadata = item.getChildWithName (IDs::metadata);
    const auto offsetValue = metadata.getProperty (IDs::offsetSeconds, 0.0);
    // An offset that is not finite counts as 0 instead of making the whole clip unusable.
    const double offset = isFinite (offsetValue) ? (double) offsetValue : 0.0;

    const auto tempo = setZeroOf (metadata.getChildWithName (IDs::metadataTempo));
    const auto signatures = setZeroOf (metadata.getChildWithName (IDs::metadataSignature));

    // All stored values are checked before the arithmetic below, which relies on finite numbers
    // and positive tempos.
    if (! std::isfinite (c) || ! tempoPointsPass (tempo) || ! signaturePointsPass (signatures))
        return {};

    ClipGrid grid;

    // The clip's quarter notes at its content start, through its own tempo map.
    const int i = segmentIndex (tempo, IDs::startTime, offset, c);
    const auto pi = tempo.getChild (i);
    const double e = c - offset - prop (pi, IDs::startTime);
    // Quarter notes per second at the start of the segment.
    const double b0 = prop (pi, IDs::bpm) / 60.0;

    // Equal tempos need the linear form, since the logarithm of their ratio is 0 and the ramp
    // formula would divide by it. At 120 bpm, 3 s into the segment add 6 quarter notes.
    if (i + 1 >= tempo.getNumChildren() || std::abs (prop (tempo.getChild (i + 1), IDs::bpm) - prop (pi, IDs::bpm)) < tempoTolerance)
    {
        grid.beatsAtStart = prop (pi, IDs::beats) + e * b0;
    }
    else
    {
        const auto next = tempo.getChild (i + 1);
        const double r = prop (next, IDs::bpm) / prop (pi, IDs::bpm);
        const double d = prop (next, IDs::startTime) - prop (pi, IDs::startTime);
        // The integral of a tempo that grows geometrically over time. A ramp from 60 to 120 bpm
        // over 4 s holds 4 x (2 - 1) / ln 2, about 5.77 quarter notes.
        grid.beatsAtStart = prop (pi, IDs::beats) + b0 * d * (std::pow (r, e / d) - 1.0) / std::log (r);
    }

    // The small addition makes up for rounding: 1919.999999 would be cut to 1919, one tick before
    // the bar line, and so land in the bar before.
    const auto startTick0 = toTicks (grid.beatsAtStart * ticksPerQuarter + 0.00001);
    if (! startTick0)
        return {};
    grid.startTick0 = *startTick0;

    // The clip's bar at the content start.
    const auto sj = signatures.getChild (segmentIndex (signatures, IDs::beginSeconds, offset, c));
    grid.numerator = (int) sj.getProperty (IDs::numerator);
    grid.denominator = (int) sj.getProperty (IDs::denominator);
    // A 4/4 bar has 1920 ticks and a 6/8 bar 1440. The division is in integers.
    grid.barTicks = 1920 * grid.numerator / grid.denominator;

    // Rounds down, also below zero, where a cast would round up. A start of -100 with bars of 1920
    // gives the bar at -1920, index -1 and offset 1820, so the offset is never negative.
    grid.clipBarTick = static_cast<int> (std::floor (static_cast<double> (grid.startTick0) / grid.barTicks) * grid.barTicks);
    grid.clipBarIndex = grid.clipBarTick / grid.barTicks;
    grid.offsetInBar = grid.startTick0 - grid.clipBarTick;
    grid.clipBarStartBar = (int) sj.getProperty (IDs::bars, 0);

    // The clip's tempo at that bar. Under a ramp it is the tempo the ramp reaches at
    // the bar's quarter note: with x the time into the segment, the beats grow by
    // b0 D (r^(x/D) - 1) / ln r and the tempo is bpm(k) r^(x/D).
    const double clipBarQ = grid.clipBarTick / ticksPerQuarter;
    // Finds the segment by quarter notes instead of seconds, because the bar line is known as a
    // tick. It can be an earlier segment than the one that holds the content start.
    int k = 0;
    for (int n = 0; n + 1 < tempo.getNumChildren(); ++n)
        if (prop (tempo.getChild (n), IDs::beats) <= clipBarQ && clipBarQ < prop (tempo.getChild (n + 1), IDs::beats))
        {
            k = n;
            break;
        }

    const auto pk = tempo.getChild (k);
    grid.tempoAtBar = prop (pk, IDs::bpm);

    if (k + 1 < tempo.getNumChildren() && std::abs (prop (tempo.getChild (k + 1), IDs::bpm) - grid.tempoAtBar) >= tempoTolerance)
    {
        const auto next = tempo.getChild (k + 1);
        const double r = prop (next, IDs::bpm) / prop (pk, IDs::bpm);
        const double d = prop (next, IDs::startTime) - prop (pk, IDs::startTime);
        const double growth = 1.0 + (clipBarQ - prop (pk, IDs::beats)) * std::log (r) / (prop (pk, IDs::bpm) / 60.0 * d);
        const double ramped = prop (pk, IDs::bpm) * growth;

        // If the formula gives no positive tempo, the one at the start of the segment stays.
        if (std::isfinite (ramped) && ramped > 0.0)
            grid.tempoAtBar = ramped;
    }

    if (! std::isfinite (grid.beatsAtStart) || ! std::isfinite (grid.tempoAtBar))
        return {};

    return grid;
}

// The tick at which the clip would start if its own bar line fell on the timeline's bar line at or
// before it. With 4/4 from tick 0, a start of 4400 and an offset of 500, the bar starts at 3840
// and the result is 4340. As that differs from 4400, the caller asks before moving the clip.
int alignmentTarget (const Timeline& timeline, int clipStartTicks, int offsetInBar)
{
    const double q = clipStartTicks / 480;   // whole quarter notes

    double start = 0.0;
    // Without a signature track, or with an empty one, the grid is 4/4 from the start.
    double numerator = 4.0, denominator = 4.0;

    if (timeline.signatureTrack != nullptr)
    {
        const auto& parts = timeline.signatureTrack->partsOf (-1);
        const SignaturePoint* inForce = nullptr;

        if (parts.size() == 1)
            inForce = parts.getFirst();
        else if (! parts.isEmpty())
        {
            inForce = parts.getLast();
            if (parts.getFirst()->startBeat <= q)
                for (auto* p : parts)
                    if (p->startBeat <= q)
                        inForce = p;
        }

        if (inForce != nullptr)
        {
            start = inForce->startBeat;
            numerator = inForce->numerator;
            denominator = inForce->denominator;
        }
    }

    // A bar shorter than a quarter note counts as one: 1/8 would give 0.5 and becomes 1.
    const double barQuarters = std::max (4.0 * numerator / denominator, 1.0);
    // The floor picks the bar and the ceiling puts its start on a grid of 1/128 quarter note. For
    // q = 9 and bars of 4 this gives 1024 / 128 = 8.
    const double barStart = start + std::ceil (128.0 * barQuarters * std::floor ((q - start) / barQuarters)) / 128.0;
    // In 64 bits: a clip near the end of the tick range has its bar's start there too.
    return clampToIntRange (static_cast<juce::int64> (truncateToIntRange (barStart * ticksPerQuarter, 0)) + offsetInBar);
}

//==============================================================================
bool applyNow (Timeline& timeline, const ClipState& clip)
{
    // Everything that can fail comes before the transaction, so a false result means nothing was
    // changed.
    const auto grid = readClipGrid (clip.item, clip.contentStartSeconds);
    if (! grid || ! clip.item.isValid())
        return false;

    auto* tempoTrack = timeline.bpmTrack;
    auto* signatureTrack = timeline.signatureTrack;
    if (tempoTrack == nullptr || signatureTrack == nullptr)
        return false;

    auto* um = timeline.undoManager;
    if (um != nullptr)
        um->beginNewTransaction ("Apply tempo and signature");

    const auto metadata = clip.item.getChildWithName (IDs::metadata);
    const auto clipTempo = setZeroOf (metadata.getChildWithName (IDs::metadataTempo));
    const auto clipSignatures = setZeroOf (metadata.getChildWithName (IDs::metadataSignature));

    // The bar that holds the clip's start on the set's grid (a bar of a quarter note
    // or less counts as a quarter note).
    const double barStartSeconds = snapSecondsToGrid (timeline, false, true, -1, clip.startSeconds, 1.0);
    // Tick where the clip's bar will begin; the points, the signatures and the clip itself are all
    // placed from it.
    const int snappedStart = tempoTrack->secondsToTicks (-1, barStartSeconds);

    // The clip's parent names the set it belongs to. The value is limited before it serves as an
    // array index, as stored numbers can be out of range.
    const int clipSet = clip.item.getParent().isValid()
                          ? juce::jlimit (0, 255, (int) clip.item.getParent().getProperty (IDs::setIndex, 0)) : 0;
    // Read now, because the points that shape this tempo may be removed below.
    const double tempoBefore = tempoAtTick (tempoTrack->pointsBySet[static_cast<size_t> (clipSet)], snappedStart);

    // Converted with the map as it still is; after the removals the same second could fall on
    // another tick.
    const int endTick = tempoTrack->secondsToTicks (-1, clip.endSeconds);

    // The set's signature parts and tempo points inside the clip's span give way.
    if (auto signatureSet = viewedContentSet (*signatureTrack, false); signatureSet.isValid())
    {
        // The nodes are gathered first, since removing one may rebuild the list of parts that is
        // being walked. The parent test leaves out parts whose node is in another set.
        std::vector<juce::ValueTree> doomed;
        for (auto* part : signatureTrack->partsOf (-1))
            if (part->startTick() >= snappedStart && part->startTick() < endTick && part->node.getParent() == signatureSet)
                doomed.push_back (part->node);

        for (auto& node : doomed)
            signatureSet.removeChild (node, um);
    }

    auto tempoSet = viewedContentSet (*tempoTrack, true);
    // Runs backwards, so a removal does not shift the children still to be visited.
    for (int n = tempoSet.getNumChildren(); --n >= 0;)
    {
        const auto point = tempoSet.getChild (n);
        const double ticks = prop (point, IDs::startTicks);
        // A point exactly at snappedStart stays, unlike a signature there: it belongs to the tempo
        // line leading up to the clip.
        if (point.hasType (IDs::bpmPoint) && ticks > snappedStart && ticks < endTick)
            tempoSet.removeChild (n, um);
    }

    // The removed points must be out of the map before new ones are added and later positions are
    // worked out.
    tempoTrack->rebuildTempoMap();

    auto appendTempo = [&] (double bpm, const juce::var& startTicks)
    {
        juce::ValueTree point (IDs::bpmPoint);
        point.setProperty (IDs::bpm, bpm, nullptr);
        point.setProperty (IDs::startTicks, startTicks, nullptr);
        tempoSet.appendChild (point, um);
    };

    // Two points at the same tick make a step. The first ends the line before the clip at its old
    // tempo, the second starts the clip's. With the second alone, the tempo before the clip would
    // ramp towards it.
    appendTempo (tempoBefore, snappedStart);
    appendTempo (static_cast<float> (grid->tempoAtBar), snappedStart);

    for (int n = 0; n < clipTempo.getNumChildren(); ++n)
    {
        const auto p = clipTempo.getChild (n);
        const auto next = clipTempo.getChild (n + 1);
        const double nextStart = next.isValid() ? prop (next, IDs::startTime) : 0.0;

        // Points up to the clip's bar line are covered by the tempo just written. Later ones keep
        // their distance from it: with the bar at 1920 and snappedStart at 7680, a point at 3840
        // goes to 9600.
        if (prop (p, IDs::startTicks) > grid->clipBarTick && clip.contentEndSeconds > nextStart)
            appendTempo (prop (p, IDs::bpm), prop (p, IDs::startTicks) - grid->clipBarTick + snappedStart);
    }

    // The clip keeps its place inside its bar: bar start 7680 and offset 500 put it at 8180. The
    // sum is formed in 64 bits and then limited. The temporary tree is a handle to the same item,
    // needed because clip is const.
    juce::ValueTree (clip.item).setProperty (IDs::startTicks, clampToIntRange (static_cast<juce::int64> (snappedStart) + grid->offsetInBar), um);

    // The set's bar number at snappedStart.
    const int nb = signatureTrack->snapToNearestBar (snappedStart);
    const auto& parts = signatureTrack->partsOf (-1);
    int newBar = 0;

    if (parts.size() == 1)
    {
        // The allowance keeps a position just short of a bar line from counting as the bar before:
        // 7675 + 10 over 1920 gives bar 4, where 7675 alone would give 3.
        newBar = static_cast<int> ((static_cast<juce::int64> (nb) + barAllowanceTicks) / parts.getFirst()->ticksPerBar());
    }
    else if (parts.size() > 1)
    {
        // The last part holds unless a later start than nb is found; then it is the part before
        // that one. A part that starts exactly at nb counts as in force.
        int inForce = parts.size() - 1;
        for (int n = 0; n < parts.size(); ++n)
            if (parts.getUnchecked (n)->startTick() > nb)
            {
                inForce = std::max (0, n - 1);
                break;
            }

        const auto* part = parts.getUnchecked (inForce);
        // Bars since the part's start plus the part's own bar number. A 3/4 part at tick 7680 with
        // bar number 4 gives, for nb 10560, 2890 / 1440 = 2 and so bar 6.
        newBar = static_cast<int> ((static_cast<juce::int64> (nb) - part->startTick() + barAllowanceTicks) / part->ticksPerBar())
               + part->bars;
    }

    // Fetched again, this time made if missing: the removal above needed no set, but the new
    // signatures do.
    auto signatureSet = viewedContentSet (*signatureTrack, true);
    auto appendSignature = [&] (int numerator, int denominator, int bars)
    {
        juce::ValueTree point (IDs::signaturePoint);
        point.setProperty (IDs::numerator, numerator, nullptr);
        point.setProperty (IDs::denominator, denominator, nullptr);
        point.setProperty (IDs::bars, bars, nullptr);
        signatureSet.appendChild (point, um);
    };

    appendSignature (grid->numerator, grid->denominator, newBar);

    // The shift from the clip's bar numbers to the set's. If the clip's bar 1 becomes bar 6, the
    // shift is 5, and a signature in the clip's bar 4 goes to bar 9.
    const int barDelta = newBar - (grid->clipBarStartBar + grid->clipBarIndex);

    // Starts at 1: the signature in force at the clip's bar has just been written, and the first
    // one cannot be a change after it.
    for (int n = 1; n < clipSignatures.getNumChildren(); ++n)
    {
        const auto s = clipSignatures.getChild (n);
        const auto next = clipSignatures.getChild (n + 1);
        const double nextBegin = next.isValid() ? prop (next, IDs::beginSeconds) : 0.0;

        if (prop (s, IDs::beats) * ticksPerQuarter > grid->clipBarTick && clip.contentEndSeconds > nextBegin)
            appendSignature ((int) s.getProperty (IDs::numerator), (int) s.getProperty (IDs::denominator),
                             (int) s.getProperty (IDs::bars, 0) + barDelta);
    }

    return true;
}

void applyTempoAndSignature (Timeline& timeline, std::function<ClipState()> readClip)
{
    // Called now for the question and once more after the answer, so the change is made with the
    // clip as it is then.
    const auto clip = readClip();
    const auto grid = readClipGrid (clip.item, clip.contentStartSeconds);
    // A clip without usable tempo data ends here, before the user is asked anything.
    if (! grid)
        return;

    if (alignmentTarget (timeline, clip.startTicks, grid->offsetInBar) == clip.startTicks)
    {
        applyNow (timeline, clip);
        return;
    }

    DialogMessage question;
    question.title = "Do you want to move the audio file to the nearest bar?";
    question.message = "The audio file needs to be alligned with the grid in order to be able to apply the tempo.";
    question.buttons = { "OK", "Cancel" };

    // The timeline may be closed while the question is open; the pointer is null then.
    juce::Component::SafePointer<Timeline> safeTimeline (&timeline);

    DialogService::getInstance().showMessageBox (question, [safeTimeline, readClip = std::move (readClip)] (int button)
    {
        // Button 0 is "OK", the first in the list above.
        if (button != 0 || safeTimeline == nullptr)
            return;

        const auto now = readClip();
        // A clip deleted in the meantime has an item without a parent and is left alone.
        if (now.item.isValid() && now.item.getParent().isValid())
            applyNow (*safeTimeline, now);
    });
}

void applyTempoAndSignature (AudioFile& clip)
{
    // A clip lives on the main timeline: its own timeline is that one.
    Timeline* timeline = &clip.timeline;

    // The clip is read again when the answer comes; a clip gone by then is not applied.
    juce::Component::SafePointer<AudioFile> safeClip (&clip);
    // A handle to the clip's node, captured by value so the callback does not depend on the clip
    // object for it.
    auto item = clip.item;

    applyTempoAndSignature (*timeline, [safeClip, item]
    {
        ClipState state;
        // The empty state has an invalid item, which both the check after the answer and
        // readClipGrid turn away.
        if (safeClip == nullptr)
            return state;

        state.item = item;
        state.contentStartSeconds = safeClip->getContentStartSeconds();
        state.contentEndSeconds = safeClip->getContentEndSeconds();
        state.startTicks = safeClip->startTicks;
        state.startSeconds = safeClip->getStartSeconds();
        state.endSeconds = safeClip->getEndSeconds();
        return state;
    });
}
} // namespace ClipTempoApply
