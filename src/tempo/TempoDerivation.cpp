#include "tempo/TempoDerivation.h"

bool compareMarkersByStartTime (const juce::ValueTree& a, const juce::ValueTree& b)
{
    return (double) a.getProperty ("startTime") < (double) b.getProperty ("startTime");
}

TempoDerivation::TempoDerivation (Target t) : target (std::move (t)) {}
void TempoDerivation::calculateTempo() {}
int TempoDerivation::calculateSegment (int, int, int) { return 0; }
void TempoDerivation::reportCalculationFailure (const std::vector<juce::ValueTree>&, const juce::ValueTree&) {}
void TempoDerivation::clearMarkers() {}
void TempoDerivation::copyFromMetadata (const juce::ValueTree&) {}
float TempoDerivation::toleranceForSetting (const juce::var&) noexcept { return 0.1f; }
void TempoDerivation::writePoint (double, float) {}
void TempoDerivation::removeAllChildren (juce::ValueTree) {}
void TempoDerivation::shiftMarkersToZero (double) {}
