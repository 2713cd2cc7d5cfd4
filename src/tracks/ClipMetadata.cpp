/*
 * Reads cue points out of a file's metadata table and keeps a clip's item node in line with its
 * media file. The functions share no state, so they may be called in any order. Those that write
 * to the item change the tree directly and reach listeners through it.
 */
#include "tracks/ClipMetadata.h"

#include "model/Identifiers.h"

#include <algorithm>
#include <cmath>

namespace
{
/** The digits of a "Cue<digits>Offset" key, or empty for any other key. */
juce::String cueDigits (const juce::String& key)
{
    if (! key.startsWith ("Cue") || ! key.endsWith ("Offset"))
        return {};

    // For "Cue12Offset" this takes characters 3 to 5, "12"; for a bare "CueOffset" it is empty and
    // the key is turned down.
    const auto digits = key.substring (3, key.length() - 6);
    return digits.isNotEmpty() && digits.containsOnly ("0123456789") ? digits : juce::String();
}

double readDouble (const juce::var& value, double fallback)
{
    // A missing property would convert to 0, so it is told apart here to let the caller's fallback
    // apply.
    if (value.isVoid() || value.isUndefined())
        return fallback;

    const auto number = static_cast<double> (value);
    return std::isfinite (number) ? number : fallback;
}
} // namespace

std::vector<CueMarker> readCueMarkers (const juce::StringPairArray& metadata, double sampleRate)
{
    std::vector<CueMarker> markers;

    // Written as a negation so that a NaN rate is turned away along with zero and negative ones.
    if (! (sampleRate > 0.0))
        return markers;

    const auto& keys = metadata.getAllKeys();

    for (int i = 0; i < keys.size(); ++i)
    {
        const auto digits = cueDigits (keys[i]);

        if (digits.isEmpty())
            continue;

        // "Tempo: 120" becomes "120" and reads as 120; a label that does not begin with a number
        // reads as 0.
        const auto label = metadata.getValue ("CueLabel" + digits + "Text", {}).replace ("Tempo: ", {});
        const auto bpm = label.getFloatValue();

        markers.push_back ({ (double) metadata.getAllValues()[i].getLargeIntValue() / sampleRate,
                             std::isfinite (bpm) ? bpm : 0.0f });
    }

    // The stable sort leaves cues at the same time in their table order.
    std::stable_sort (markers.begin(), markers.end(), [] (const CueMarker& a, const CueMarker& b) { return a.seconds < b.seconds; });
    return markers;
}

juce::int64 clipFileHash (const juce::File& file)
{
    return (juce::int64) juce::FileInputSource (file, false).hashCode();
}

juce::ValueTree updateChannelConfiguration (juce::ValueTree item, int numChannels)
{
    auto configuration = item.getChildWithName (IDs::channelConfiguration);

    if (! configuration.isValid())
    {
        configuration = juce::ValueTree (IDs::channelConfiguration);
        item.appendChild (configuration, nullptr);
    }

    numChannels = std::max (0, numChannels);

    // Removing at index numChannels keeps the routing of the channels before it: going from 4 to 2
    // removes index 2 twice.
    while (configuration.getNumChildren() > numChannels)
        configuration.removeChild (numChannels, nullptr);

    while (configuration.getNumChildren() < numChannels)
    {
        const auto count = configuration.getNumChildren();
        juce::ValueTree channel (IDs::fileChannel);
        channel.setProperty (IDs::routeChannel, count < 2 ? count + 1 : -1, nullptr);
        configuration.appendChild (channel, nullptr);
    }

    return configuration;
}

void clampTrimToMedia (juce::ValueTree item, double mediaLengthSeconds)
{
    const auto start = std::max (readDouble (item.getProperty (IDs::contentStart), 0.0), 0.0);
    const auto end = std::min (readDouble (item.getProperty (IDs::contentEnd), mediaLengthSeconds), mediaLengthSeconds);

    // Listeners hear of a value only when it changed.
    if (! item.hasProperty (IDs::contentStart) || static_cast<double> (item.getProperty (IDs::contentStart)) != start)
        item.setProperty (IDs::contentStart, start, nullptr);

    if (! item.hasProperty (IDs::contentEnd) || static_cast<double> (item.getProperty (IDs::contentEnd)) != end)
        item.setProperty (IDs::contentEnd, end, nullptr);
}
