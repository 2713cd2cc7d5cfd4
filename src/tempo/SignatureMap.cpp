/*
 * Finds the signature part that applies at a position of one set and copies it, with the start of
 * the following part, into a PartAt. The lookups rely on order and on startBeat, so they are
 * meaningful only after the track's rebuild has sorted the parts and summed their lengths.
 * PartAt::part points at an array element and dies with it.
 */
#include "tempo/SignatureMap.h"

#include "model/StoredNumbers.h"

namespace SignatureMap
{
namespace
{
PartAt describe (const juce::OwnedArray<SignaturePoint>& parts, int index) noexcept
{
    PartAt at;
    const auto* part = parts.getUnchecked (index);
    at.numerator = part->numerator;
    at.denominator = part->denominator;
    at.startBeat = part->startBeat;
    at.startBar = part->bars;
    at.startTick = part->startTick();
    at.part = part;

    if (index + 1 < parts.size())
        at.nextStartBeat = parts.getUnchecked (index + 1)->startBeat;

    return at;
}
} // namespace

PartAt atQuarters (const juce::OwnedArray<SignaturePoint>& parts, double quarters) noexcept
{
    const int n = parts.size();
    if (n == 0)
        return {};

    // Searching from the back makes the later of two parts on the same bar win.
    for (int i = n - 1; i >= 0; --i)
        if (parts.getUnchecked (i)->startBeat <= quarters)
            return describe (parts, i);

    return describe (parts, n - 1);
}

PartAt atTick (const juce::OwnedArray<SignaturePoint>& parts, int ticks) noexcept
{
    const int n = parts.size();
    if (n == 0)
        return {};

    if (n == 1)
    {
        auto at = describe (parts, 0);
        at.startBar = 0;
        at.startTick = 0;
        at.startBeat = 0.0;
        return at;
    }

    for (int i = 1; i < n; ++i)
        if (parts.getUnchecked (i)->startTick() > ticks)
            return describe (parts, i - 1);

    return describe (parts, n - 1);
}

int barAtTick (const juce::OwnedArray<SignaturePoint>& parts, int ticks) noexcept
{
    // In 4/4, tick 1910 gives (1910 + 10) / 1920 = 1 and tick 1909 gives 0.
    const auto at = atTick (parts, ticks);
    // 64-bit so that positions near the ends of the int range cannot overflow.
    return clampToIntRange (at.startBar + (static_cast<juce::int64> (ticks) - at.startTick + 10) / at.ticksPerBar());
}
} // namespace SignatureMap

juce::String signatureToString (int numerator, int denominator)
{
    return juce::String (numerator) + "/" + juce::String (denominator);
}
