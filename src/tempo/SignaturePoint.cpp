#include "tempo/SignaturePoint.h"

#include "model/Identifiers.h"
#include "model/StoredNumbers.h"

namespace
{
// Bars are counted from 0; a bar beyond maxStoredTick lies past every reachable tick.
int readBars (const juce::Value& value)
{
    return readStoredInt (value.getValue(), 0, 0, maxStoredTick);
}
} // namespace

SignaturePoint::SignaturePoint (juce::ValueTree pointNode, juce::UndoManager* undoManagerToUse)
    : undoManager (undoManagerToUse), node (pointNode)
{
    // The Values notify asynchronously (see valueChanged).
    constexpr bool shouldUpdateSynchronously = false;
    barsValue.referTo (node.getPropertyAsValue (IDs::bars, undoManager, shouldUpdateSynchronously));
    numeratorValue.referTo (node.getPropertyAsValue (IDs::numerator, undoManager, shouldUpdateSynchronously));
    denominatorValue.referTo (node.getPropertyAsValue (IDs::denominator, undoManager, shouldUpdateSynchronously));

    node.addListener (this);
    barsValue.addListener (this);
    numeratorValue.addListener (this);
    denominatorValue.addListener (this);

    bars = readBars (barsValue);
    readSignature();
}

SignaturePoint::~SignaturePoint()
{
    denominatorValue.removeListener (this);
    numeratorValue.removeListener (this);
    barsValue.removeListener (this);
    node.removeListener (this);
}

bool SignaturePoint::isValidSignature (int num, int den) noexcept
{
    return num >= 1 && num <= 32 && den >= 1 && den <= 32 && (den & (den - 1)) == 0;
}

int SignaturePoint::startTick() const noexcept
{
    // A damaged file can put a part beyond the int range of ticks: it then starts at
    // the last tick.
    return truncateToIntRange (startBeat * 480.0, 0);
}

void SignaturePoint::readSignature()
{
    // 0 (not a valid signature) for values that are no number, as the cast gave.
    const auto num = readStoredInt (numeratorValue.getValue(), 0);
    const auto den = readStoredInt (denominatorValue.getValue(), 0);

    if (isValidSignature (num, den))
    {
        numerator = num;
        denominator = den;
    }
    else
    {
        numerator = 4;
        denominator = 4;
    }
}

void SignaturePoint::valueChanged (juce::Value& value)
{
    if (value.refersToSameSourceAs (barsValue))
        bars = readBars (barsValue);
    else if (value.refersToSameSourceAs (numeratorValue) || value.refersToSameSourceAs (denominatorValue))
        readSignature();
    else
        return;

    auto parent = node.getParent();
    if (parent.isValid())
        parent.sendPropertyChangeMessage (IDs::refresh);
}
