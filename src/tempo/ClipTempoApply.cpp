#include "tempo/ClipTempoApply.h"

namespace ClipTempoApply
{
std::optional<ClipGrid> readClipGrid (const juce::ValueTree&, double) { return {}; }
int alignmentTarget (const Timeline&, int clipStartTicks, int) { return clipStartTicks; }
bool applyNow (Timeline&, const ClipState&) { return false; }
void applyTempoAndSignature (Timeline&, std::function<ClipState()>) {}
void applyTempoAndSignature (AudioFile&) {}
} // namespace ClipTempoApply
