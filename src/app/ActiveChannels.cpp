/*
 * Turns the device's active-output bits into named choices, then flattens such a list into the
 * fixed-size table, where a choice is known only by the hash of its name.
 */
#include "app/ActiveChannels.h"

#include <algorithm>

std::vector<AudioOutputEntry> buildAudioOutputList (const juce::BigInteger& activeOutputs, int numOutputChannels)
{
    std::vector<AudioOutputEntry> list;

    const auto add = [&list] (juce::String name, std::vector<int> channels)
    {
        // Hashed first, because the next line moves the name away.
        const auto hash = name.hashCode64();
        list.push_back ({ std::move (name), std::move (channels), hash });
    };

    // With 5 outputs, i takes 0 and 2: the fifth channel has no partner and can appear only as a
    // mono choice.
    for (int i = 0; i < numOutputChannels - 1; i += 2)
        if (activeOutputs[i] && activeOutputs[i + 1])
            add ("Stereo " + juce::String (i + 1) + "/" + juce::String (i + 2), { i, i + 1 });

    for (int i = 0; i < numOutputChannels; ++i)
        if (activeOutputs[i])
            add ("Mono " + juce::String (i + 1), { i });

    return list;
}

void copyToRouteTable (const std::vector<AudioOutputEntry>& list, OutputRouteTable& table) noexcept
{
    table.count = static_cast<int> (std::min (list.size(), table.routes.size()));

    for (int i = 0; i < table.count; ++i)
    {
        const auto& entry = list[(size_t) i];
        auto& route = table.routes[(size_t) i];
        route.key = entry.nameHash;
        route.channelCount = static_cast<int> (std::min (entry.channels.size(), route.channels.size()));
        std::copy_n (entry.channels.begin(), route.channelCount, route.channels.begin());
    }
}
