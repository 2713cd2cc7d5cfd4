#include "tempo/TempoDerivation.h"

#include "model/Identifiers.h"
#include "model/SharedHelpers.h"
#include "tempo/BpmTrack.h"
#include "tempo/GridSnapping.h"
#include "tempo/SignatureTrack.h"
#include "tracks/ViewAxis.h"
#include "ui/DialogService.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
/** Bar lengths one passage may have after its gaps are filled; a gap that would
    need more is no bar line the operator meant. */
constexpr size_t maxBarsPerPassage = 1000000;
/** Calls of calculateSegment per passage. */
constexpr int maxSegmentCalls = 1000000;

/** The editor's zero keeps this much room before the first marker after a copy. */
constexpr double firstMarkerSeconds = 0.00001;

double startTimeOf (const juce::ValueTree& marker)
{
    return (double) marker.getProperty (IDs::startTime);
}

bool isBarLineMarker (const juce::ValueTree& marker)
{
    return marker.hasType (IDs::nextBarMarker) || marker.hasType (IDs::starBarMarker);
}

/** Rounds half away from zero into an int; the caller keeps the value in range. */
int roundToInt (double value)
{
    return static_cast<int> (std::round (value));
}
} // namespace

bool compareMarkersByStartTime (const juce::ValueTree& a, const juce::ValueTree& b)
{
    return startTimeOf (a) < startTimeOf (b);
}

TempoDerivation::TempoDerivation (Target t) : target (std::move (t)) {}

float TempoDerivation::toleranceForSetting (const juce::var& tempoTolerance) noexcept
{
    static constexpr float steps[] = { 0.1f, 0.01f, 0.001f };

    const double value = tempoTolerance.isString() ? tempoTolerance.toString().getDoubleValue() : (double) tempoTolerance;
    if (! std::isfinite (value))
        return steps[0];

    const int k = std::min (static_cast<int> (juce::jlimit (-10.0, 10.0, value)), 3);
    return steps[std::max (k, 1) - 1];
}

//==============================================================================
namespace
{
/** Gives a node another list of children as one undoable action. The children both
    lists share at their start stay; the others are removed from the last and the new
    ones appended in order, so the tree and its listeners see the same single-child
    changes as with one action per child, in the same order, also on undo and redo.
    One action in place of thousands keeps the undo manager's work flat as the
    derived maps grow.
*/
class ChildListChange final : public juce::UndoableAction
{
public:
    ChildListChange (juce::ValueTree parentNode, std::vector<juce::ValueTree> newChildren)
        : parent (std::move (parentNode)), after (std::move (newChildren))
    {
        before.reserve (static_cast<size_t> (parent.getNumChildren()));
        for (const auto& child : parent)
            before.push_back (child);
    }

    bool perform() override { return apply (after); }
    bool undo() override { return apply (before); }

    /** What the single-child actions it stands for would count (32 bytes each). */
    int getSizeInUnits() override
    {
        return static_cast<int> (sizeof (*this) + 32 * (before.size() + after.size()));
    }

private:
    bool apply (const std::vector<juce::ValueTree>& children)
    {
        const int count = static_cast<int> (children.size());
        int kept = 0;
        while (kept < count && kept < parent.getNumChildren()
               && parent.getChild (kept) == children[static_cast<size_t> (kept)])
            ++kept;

        for (int i = parent.getNumChildren(); --i >= kept;)
            parent.removeChild (i, nullptr);

        for (int i = kept; i < count; ++i)
            parent.appendChild (children[static_cast<size_t> (i)], nullptr);

        return true;
    }

    juce::ValueTree parent;
    std::vector<juce::ValueTree> before, after;
};
} // namespace

void TempoDerivation::replaceChildren (juce::ValueTree node, std::vector<juce::ValueTree> children)
{
    if (! node.isValid())
        return;

    if (children.empty() && node.getNumChildren() == 0)
        return;

    auto change = std::make_unique<ChildListChange> (node, std::move (children));

    if (target.undoManager != nullptr)
        target.undoManager->perform (change.release());
    else
        change->perform();
}

void TempoDerivation::removeAllChildren (juce::ValueTree node)
{
    replaceChildren (std::move (node), {});
}

void TempoDerivation::flushPendingPoints()
{
    // The points written since the last flush go into the tempo set in one action.
    if (pendingTempoPoints.empty())
        return;

    std::vector<juce::ValueTree> children;
    children.reserve (static_cast<size_t> (target.tempoPoints.getNumChildren()) + pendingTempoPoints.size());
    for (const auto& child : target.tempoPoints)
        children.push_back (child);
    children.insert (children.end(), pendingTempoPoints.begin(), pendingTempoPoints.end());

    pendingTempoPoints.clear();
    replaceChildren (target.tempoPoints, std::move (children));
}

void TempoDerivation::shiftMarkersToZero (double t0)
{
    // The editor's zero moves by t0 through the audio and every marker by -t0, in the
    // caller's transaction: an undo puts both back together, and a failed
    // calculation leaves each marker where it was in the audio.
    if (t0 == 0.0)
        return;

    auto* um = target.undoManager;
    for (auto marker : target.markersNode)
        marker.setProperty (IDs::startTime, startTimeOf (marker) - t0, um);

    const double offset = (double) target.metadataNode.getProperty (IDs::offsetSeconds, 0.0);
    target.metadataNode.setProperty (IDs::offsetSeconds, offset + t0, um);
}

namespace
{
/** A set without points would get its default point from the map rebuild without
    undo, which an undo of the derivation would leave behind next to the points it
    puts back; written here it goes with the transaction. */
void addDefaultTempoPoint (juce::ValueTree tempoPoints, juce::UndoManager* um)
{
    if (tempoPoints.getNumChildren() > 0)
        return;

    juce::ValueTree point (IDs::bpmPoint);
    point.setProperty (IDs::bpm, 120, nullptr);
    point.setProperty (IDs::startTicks, 0, nullptr);
    tempoPoints.appendChild (point, um);
}

void addDefaultSignaturePoint (juce::ValueTree signaturePoints, juce::UndoManager* um)
{
    if (signaturePoints.getNumChildren() > 0)
        return;

    juce::ValueTree point (IDs::signaturePoint);
    point.setProperty (IDs::bars, 0, nullptr);
    point.setProperty (IDs::numerator, 4, nullptr);
    point.setProperty (IDs::denominator, 4, nullptr);
    signaturePoints.appendChild (point, um);
}
} // namespace

void TempoDerivation::rebuildTempo()
{
    flushPendingPoints();
    addDefaultTempoPoint (target.tempoPoints, target.undoManager);

    if (target.tempoTrack != nullptr)
    {
        target.tempoTrack->ensureInitialPoint();
        target.tempoTrack->rebuildTempoMap();
    }
}

//==============================================================================
void TempoDerivation::calculateTempo()
{
    auto* um = target.undoManager;
    auto& markers = target.markersNode;
    lastMessages.clear();

    barLines.clear();
    pendingTempoPoints.clear();
    firstPointPending = true;

    // Sorted stably by time; every marker moved to its place through the undo manager.
    std::vector<juce::ValueTree> sorted;
    sorted.reserve (static_cast<size_t> (markers.getNumChildren()));
    for (auto marker : markers)
        sorted.push_back (marker);

    std::stable_sort (sorted.begin(), sorted.end(), compareMarkersByStartTime);

    // The markers before i are in place, so the one wanted at i lies at i or after
    // it: looked for from there, a list already in order costs one step per marker.
    const int numToPlace = static_cast<int> (sorted.size());
    for (int i = 0; i < numToPlace; ++i)
    {
        const auto& wanted = sorted[static_cast<size_t> (i)];
        int from = i;
        while (from < numToPlace && markers.getChild (from) != wanted)
            ++from;

        if (from != i && from < numToPlace)
            markers.moveChild (from, i, um);
    }

    removeAllChildren (target.signaturePoints);
    removeAllChildren (target.tempoPoints);

    segmentCounter = 0.0;

    // A time that is no number cannot move the zero; the sequence test then fails at it.
    double t0 = markers.getNumChildren() > 0 ? startTimeOf (markers.getChild (0)) : 0.0;
    if (! std::isfinite (t0))
        t0 = 0.0;

    shiftMarkersToZero (t0);

    rangeStart = 86400.0;
    rangeEnd = -1.0;

    std::vector<juce::ValueTree> partsFound;
    std::vector<juce::ValueTree> barLineMarkers;
    bool firstSegment = true;

    const int numMarkers = markers.getNumChildren();
    int cur = 0;

    while (cur + 1 < numMarkers)
    {
        const auto m1 = markers.getChild (cur);

        if (! (m1.hasType (IDs::starBarMarker)
               && cur + 2 < numMarkers
               && markers.getChild (cur + 1).hasType (IDs::nextBeatMarker)
               && isBarLineMarker (markers.getChild (cur + 2))))
        {
            reportCalculationFailure (partsFound, m1);
            return;
        }

        const auto m2 = markers.getChild (cur + 1);
        const auto m3 = markers.getChild (cur + 2);

        barLines.clear();
        barLengths.clear();
        barLengthChanges.clear();
        barLineMarkers.clear();

        const double t1 = startTimeOf (m1), t2 = startTimeOf (m2), t3 = startTimeOf (m3);
        const auto beat = static_cast<float> (t2 - t1);
        const auto bar = static_cast<float> (t3 - t1);

        if (! (beat > 0.1f && beat < 1.0f && bar > 0.2f && bar < 8.0f))
        {
            reportCalculationFailure (partsFound, m1);
            return;
        }

        barLines = { t1, t3 };
        barLineMarkers = { m1, m3 };
        rangeStart = std::min (rangeStart, t1);
        rangeEnd = std::max (rangeEnd, t3);

        const int numerator = roundToInt (bar / beat);
        int denominator = 4;
        while (denominator < numerator)
            denominator *= 2;

        juce::ValueTree part (IDs::signaturePoint);
        part.setProperty (IDs::numerator, numerator, nullptr);
        part.setProperty (IDs::denominator, denominator, nullptr);
        if (firstSegment)
            part.setProperty (IDs::bars, 0, nullptr);

        cur += 2;

        // A first-bar marker right after the next beat makes a passage of one bar and
        // opens the next passage itself.
        if (! m3.hasType (IDs::starBarMarker))
        {
            while (cur + 1 < numMarkers)
            {
                ++cur;
                const auto next = markers.getChild (cur);
                if (! isBarLineMarker (next))
                    break;

                barLines.push_back (startTimeOf (next));
                barLineMarkers.push_back (next);
                rangeEnd = std::max (rangeEnd, barLines.back());

                if (next.hasType (IDs::starBarMarker))
                    break;
            }
        }

        // Bar lengths. Two bar lines at one time (or at a time that is no number) make
        // no bar: the derivation stops at the later one.
        for (size_t k = 0; k + 1 < barLines.size(); ++k)
        {
            const double length = barLines[k + 1] - barLines[k];
            if (! (std::isfinite (length) && length > 0.0))
            {
                reportCalculationFailure (partsFound, barLineMarkers[k + 1]);
                return;
            }
            barLengths.push_back (length);
        }

        if (! fillMissingBarLines (barLineMarkers, partsFound))
            return;

        barLines.resize (1);
        for (auto length : barLengths)
            barLines.push_back (barLines.back() + length);

        for (size_t k = 0; k + 1 < barLengths.size(); ++k)
            barLengthChanges.push_back (barLengths[k + 1] - barLengths[k]);

        if (barLines.size() > 1)
        {
            const int lastIndex = static_cast<int> (barLines.size()) - 1;
            int s = 0;

            for (int call = 0; call < maxSegmentCalls; ++call)
            {
                const int r = calculateSegment (numerator, s, denominator);

                if (r < 0)
                {
                    rebuildTempo();
                    showError ("The calculated bpm " + juce::String (-static_cast<juce::int64> (r)) + " is too high at "
                               + formatTime (startTimeOf (markers.getChild (cur)), false) + ".");
                    break;
                }

                if (r >= lastIndex)
                    break;

                s = r;
            }
        }

        part.setProperty (IDs::beginSeconds, t1, nullptr);
        partsFound.push_back (part);

        // `cur` names the marker that ended the walk, or M3 when M3 opens the next passage.
        firstSegment = false;
    }

    markers.setProperty (IDs::validStart, rangeStart, um);
    markers.setProperty (IDs::validEnd, rangeEnd, um);
    rebuildTempo();

    for (auto& part : partsFound)
    {
        int bars = 0;

        if (target.tempoTrack != nullptr && target.signatureTrack != nullptr)
        {
            const int ticks = target.tempoTrack->secondsToTicks (-1, (double) part.getProperty (IDs::beginSeconds));
            if (ticks >= 0 && ticks < std::numeric_limits<int>::max() / 2 && target.signaturePoints.getNumChildren() > 0)
                bars = target.signatureTrack->barAtTick (target.signatureTrack->snapToNearestBar (ticks));
        }

        part.setProperty (IDs::bars, std::max (0, bars), nullptr);
        target.signaturePoints.appendChild (part, um);

        if (target.signatureTrack != nullptr)
            target.signatureTrack->rebuildSignatureMap();
    }

    addDefaultSignaturePoint (target.signaturePoints, um);

    if (onCalculated)
        onCalculated();
}

bool TempoDerivation::fillMissingBarLines (const std::vector<juce::ValueTree>& barLineMarkers,
                                           const std::vector<juce::ValueTree>& partsFound)
{
    // A gap of m bars ends as m equal bars (a bar exactly 1.5 times the one before
    // stays whole). Splitting one piece at a time as the gap shrinks gives the same
    // lengths as splicing them in at once, which keeps a long gap linear.
    // `endMarker` follows every length to the marker that ends it.
    std::vector<size_t> endMarker (barLengths.size());
    for (size_t k = 0; k < endMarker.size(); ++k)
        endMarker[k] = k + 1;

    std::vector<double> pieces;

    for (size_t j = 1; j < barLengths.size(); ++j)
    {
        const double previous = barLengths[j - 1];
        double remaining = barLengths[j];
        pieces.clear();

        while (remaining > 1.5 * previous)
        {
            const double m = std::round (remaining / previous);

            if (! (m < static_cast<double> (maxBarsPerPassage - barLengths.size() - pieces.size())))
            {
                reportCalculationFailure (partsFound, barLineMarkers[endMarker[j]]);
                return false;
            }

            const double piece = remaining / m;
            pieces.push_back (piece);
            remaining -= piece;
        }

        if (pieces.empty())
            continue;

        barLengths[j] = remaining;
        barLengths.insert (barLengths.begin() + static_cast<std::ptrdiff_t> (j + 1), pieces.rbegin(), pieces.rend());
        endMarker.insert (endMarker.begin() + static_cast<std::ptrdiff_t> (j + 1), pieces.size(), endMarker[j]);
    }

    return true;
}

//==============================================================================
int TempoDerivation::calculateSegment (int numerator, int startIndex, int denominator)
{
    segmentCounter += 1.0;

    const auto& b = barLines;
    const auto& c = barLengthChanges;
    const int n = static_cast<int> (b.size());
    const int s = std::max (startIndex, 0);

    // Writes the run from bar line s to bar line e (e > s) at its average tempo.
    auto writeRun = [&] (int e, int result) -> int
    {
        const double averageBar = (b[static_cast<size_t> (e)] - b[static_cast<size_t> (s)]) / (e - s);
        const auto tempo = static_cast<float> (60.0 / (denominator * averageBar / numerator * 0.25));

        if (tempo > maxBpm)
            return -static_cast<int> (std::min (tempo, 2.0e9f));

        writePoint (b[static_cast<size_t> (s)], tempo);
        writePoint (b[static_cast<size_t> (e)], tempo);
        return result;
    };

    float sum = 0.0f;
    for (int i = s; i < static_cast<int> (c.size()); ++i)
    {
        const float z = sum + static_cast<float> (c[static_cast<size_t> (i)]);

        if (std::abs (z) > 3.0f * tolerance)
            return writeRun (i + 1, i + 1);

        if ((sum > tolerance && z > tolerance) || (sum < -tolerance && z < -tolerance))
            return writeRun (i, i);

        sum = z;
    }

    return writeRun (n - 1, n - 1);
}

void TempoDerivation::writePoint (double barLineSeconds, float tempo)
{
    juce::ValueTree point (IDs::bpmPoint);

    if (firstPointPending)
    {
        point.setProperty (IDs::bpmStart, 1, nullptr);
        firstPointPending = false;
    }

    const double startTime = barLineSeconds + segmentCounter * 0.00001;
    point.setProperty (IDs::bpm, tempo, nullptr);
    point.setProperty (IDs::startTime, startTime, nullptr);

    // The points of this calculation wait in `pendingTempoPoints` until the map is rebuilt.
    const auto previous = pendingTempoPoints.empty() ? target.tempoPoints.getChild (target.tempoPoints.getNumChildren() - 1)
                                                     : pendingTempoPoints.back();
    const double previousTicks = (double) previous.getProperty (IDs::startTicks, 0.0);
    const double previousBpm = (double) previous.getProperty (IDs::bpm, 0.0);
    const double previousTime = (double) previous.getProperty (IDs::startTime, 0.0);

    // 480 ticks per quarter note, tempo in quarter notes per minute: 8 ticks per second per bpm.
    const double startTicks = previousTicks + previousBpm * (startTime - previousTime) * 8.0;
    point.setProperty (IDs::startTicks, startTicks, nullptr);
    point.setProperty (IDs::beats, startTicks / 480.0, nullptr);

    pendingTempoPoints.push_back (point);
}

//==============================================================================
void TempoDerivation::reportCalculationFailure (const std::vector<juce::ValueTree>& partsFound, const juce::ValueTree& marker)
{
    auto* um = target.undoManager;

    pendingTempoPoints.clear();
    removeAllChildren (target.signaturePoints);
    removeAllChildren (target.tempoPoints);
    rebuildTempo();

    rangeStart = 0.0;
    rangeEnd = 0.0;
    target.markersNode.setProperty (IDs::validStart, 0, um);
    target.markersNode.setProperty (IDs::validEnd, 0, um);

    for (auto part : partsFound)
    {
        int bars = 0;
        if (target.signatureTrack != nullptr)
            bars = GridSnapping::barPositionAtTick (target.signatureTrack->partsOf (-1),
                                                    currentSecondsToTicks (-1, (double) part.getProperty (IDs::beginSeconds))).bar;

        part.setProperty (IDs::bars, bars, nullptr);
        target.signaturePoints.appendChild (part, um);
    }

    addDefaultSignaturePoint (target.signaturePoints, um);

    showError ("The bpm cannot be calculated at " + formatTime (startTimeOf (marker), false) + ".");

    if (onCalculated)
        onCalculated();
}

void TempoDerivation::showError (const juce::String& text)
{
    lastMessages.add (text);
    DialogService::getInstance().showWarning ("Error", text);
}

//==============================================================================
void TempoDerivation::clearMarkers (bool newTransaction)
{
    auto* um = target.undoManager;
    if (um != nullptr && newTransaction)
        um->beginNewTransaction();

    if (target.markersNode.isValid())
        removeAllChildren (target.markersNode);

    target.metadataNode.setProperty (IDs::offsetSeconds, 0.0, um);
    calculateTempo();
}

void TempoDerivation::copyFromMetadata (const juce::ValueTree& metadataMarkers)
{
    if (! metadataMarkers.isValid() || metadataMarkers.getNumChildren() < 3)
        return;

    auto* um = target.undoManager;
    if (um != nullptr)
        um->beginNewTransaction();

    const double t0 = startTimeOf (metadataMarkers.getChild (0));

    auto copy = metadataMarkers.createCopy();
    for (auto marker : copy)
        marker.setProperty (IDs::startTime, startTimeOf (marker) - t0, nullptr);
    copy.getChild (0).setProperty (IDs::startTime, firstMarkerSeconds, nullptr);

    target.metadataNode.setProperty (IDs::offsetSeconds, t0, um);

    removeAllChildren (target.markersNode);
    target.markersNode.copyPropertiesAndChildrenFrom (copy, um);

    calculateTempo();
}
