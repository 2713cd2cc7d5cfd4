#include "tempo/ClickTrackAnalysis.h"

namespace ClickTrackAnalysis
{
juce::int64 findLevelInWindow (juce::AudioFormatReader&, juce::int64, int, double) { return -1; }
Clicks findClicks (juce::AudioFormatReader&) { return {}; }
Outcome analyze (TempoDerivation&, juce::AudioFormatReader*) { return Outcome::noClicks; }
Outcome analyze (TempoDerivation&, AudioFile&) { return Outcome::noClicks; }
std::unique_ptr<juce::AudioFormatReader> openClipReader (AudioFile&) { return {}; }
} // namespace ClickTrackAnalysis
