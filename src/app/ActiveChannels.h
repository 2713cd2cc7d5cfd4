#pragma once

#include "engine/OutputRoutes.h"

#include <juce_core/juce_core.h>

#include <vector>

//==============================================================================
/** One output choice of the open device, as tracks name it: "Stereo 1/2" or "Mono 3". */
struct AudioOutputEntry
{
    juce::String name;
    /** 0-based device output channels: two for a stereo pair, one for a mono channel. */
    std::vector<int> channels;
    /** `name.hashCode64()`: the key the audio callback finds the channels by. */
    juce::int64 nameHash = 0;
};

/** The output choices of a device with `numOutputChannels` outputs, of which those set
    in `activeOutputs` are active: stereo pairs on odd/even boundaries (1/2, 3/4, ...)
    whose two channels are active, ascending, then every active channel as a mono
    choice, ascending. Names carry the device's 1-based channel numbers. */
std::vector<AudioOutputEntry> buildAudioOutputList (const juce::BigInteger& activeOutputs, int numOutputChannels);

/** Copies `list` into `table`'s fixed storage (routes past its capacity, and channels
    past a route's, are left out). Allocates nothing: the message thread uses it under
    the routing lock to hand the list to the audio callback. */
void copyToRouteTable (const std::vector<AudioOutputEntry>& list, OutputRouteTable& table) noexcept;
