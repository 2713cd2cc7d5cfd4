/*
 * Mirrors one tempo node in plain fields and computes the tempo between such points. The
 * constructor and the listener callback read the properties by the same rules, so bpm taken from
 * the node is finite and above zero, which tempoAt() needs for its ratio and power.
 */
#include "tempo/BpmPoint.h"

#include "model/Identifiers.h"

#include <cmath>

BpmPoint::BpmPoint (juce::ValueTree pointNode, juce::UndoManager* undoManagerToUse)
    : undoManager (undoManagerToUse), node (pointNode)
{
    node.addListener (this);

    bpm = readableTempo (node.getProperty (IDs::bpm));
    startTime = static_cast<double> (node.getProperty (IDs::startTime));
    startTicks = static_cast<double> (node.getProperty (IDs::startTicks));
    startNewPart = static_cast<bool> (node.getProperty (IDs::startNewPart));
}

BpmPoint::~BpmPoint()
{
    node.removeListener (this);
}

double BpmPoint::readableTempo (const juce::var& storedBpm)
{
    // A missing property converts to 0 and so also reads as the default tempo.
    const auto value = static_cast<double> (storedBpm);
    return (std::isfinite (value) && value > 0.0) ? value : defaultTempo;
}

void BpmPoint::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    // A tree listener also hears changes in nodes below its own.
    if (tree != node)
        return;

    if (property == IDs::bpm)
        bpm = readableTempo (tree.getProperty (property));
    else if (property == IDs::startTicks)
        startTicks = static_cast<double> (tree.getProperty (property));
    else if (property == IDs::startTime)
        startTime = static_cast<double> (tree.getProperty (property));
    else if (property == IDs::startNewPart)
        startNewPart = static_cast<bool> (tree.getProperty (property));
}

double BpmPoint::tempoAt (const juce::OwnedArray<BpmPoint>& points, double position, double BpmPoint::*axis)
{
    if (points.isEmpty())
        return defaultTempo;

    if (points.size() == 1)
        return points.getUnchecked (0)->bpm;

    for (int i = 0; i + 1 < points.size(); ++i)
    {
        const auto& a = *points.getUnchecked (i);
        const auto& b = *points.getUnchecked (i + 1);

        // The half-open test skips pairs at the same position, so the division below never sees a
        // zero length; with two points at 960, the later one rules from 960 on.
        if (a.*axis <= position && position < b.*axis)
        {
            // Equal ratios over equal distances: from 100 at 0 to 200 at 960, position 480 gives
            // 100 * 2^0.5, about 141.4.
            if (std::abs (b.bpm - a.bpm) >= 0.0001)
                return a.bpm * std::pow (b.bpm / a.bpm, (position - a.*axis) / (b.*axis - a.*axis));

            return a.bpm;
        }
    }

    return points.getLast()->bpm;
}
