#include "tempo/SignaturePoint.h"

#include "model/Identifiers.h"

SignaturePoint::SignaturePoint (juce::ValueTree pointNode, juce::UndoManager* undoManagerToUse)
    : undoManager (undoManagerToUse), node (pointNode)
{
    constexpr bool notifyAsynchronously = false;
    barsValue.referTo (node.getPropertyAsValue (IDs::bars, undoManager, notifyAsynchronously));
    numeratorValue.referTo (node.getPropertyAsValue (IDs::numerator, undoManager, notifyAsynchronously));
    denominatorValue.referTo (node.getPropertyAsValue (IDs::denominator, undoManager, notifyAsynchronously));

    node.addListener (this);
    barsValue.addListener (this);
    numeratorValue.addListener (this);
    denominatorValue.addListener (this);

    bars = static_cast<int> (barsValue.getValue());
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
    return static_cast<int> (startBeat * 480.0);
}

void SignaturePoint::readSignature()
{
    const auto num = static_cast<int> (numeratorValue.getValue());
    const auto den = static_cast<int> (denominatorValue.getValue());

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
        bars = static_cast<int> (barsValue.getValue());
    else if (value.refersToSameSourceAs (numeratorValue) || value.refersToSameSourceAs (denominatorValue))
        readSignature();
    else
        return;

    auto parent = node.getParent();
    if (parent.isValid())
        parent.sendPropertyChangeMessage (IDs::refresh);
}
