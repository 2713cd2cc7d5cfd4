/*
 * Linear search for a camera source's default shot text.
 */
#include "tracks/CameraShotDefaults.h"

#include "model/Identifiers.h"
#include "model/StoredNumbers.h"

juce::String getCameraSourceDefaultShot (const juce::ValueTree& switcherSettings, int sourceIndex)
{
    // Without that child the loop has nothing to walk; among duplicates the first match wins.
    for (const auto& source : switcherSettings.getChildWithName (IDs::videoSwitcherCameraSources))
        if (readStoredInt (source.getProperty (IDs::videoSwitcherSourceIndex), -1) == sourceIndex)
            return source.getProperty (IDs::DefaultShot).toString();

    return {};
}
