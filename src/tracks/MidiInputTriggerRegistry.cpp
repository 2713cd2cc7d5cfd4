/*
 * Keeps a process-wide table of callbacks by device, channel and note. The id given at
 * registration is the handle for taking a callback out again, and it is looked up only under the
 * key passed, so both calls need the same key.
 */
#include "tracks/MidiInputTriggerRegistry.h"

#include <algorithm>

std::unordered_map<MidiInputTriggerKey, std::vector<MidiInputTriggerRegistration>, MidiInputTriggerKeyHash>
    midiInputTriggerRegistry;

void registerMidiInputTrigger (const MidiInputTriggerKey& key, juce::uint64 id, MidiInputTriggerCallback callback)
{
    midiInputTriggerRegistry[key].push_back ({ id, std::move (callback) });
}

void unregisterMidiInputTrigger (const MidiInputTriggerKey& key, juce::uint64 id)
{
    auto entry = midiInputTriggerRegistry.find (key);

    if (entry == midiInputTriggerRegistry.end())
        return;

    auto& list = entry->second;
    list.erase (std::remove_if (list.begin(), list.end(), [id] (const auto& r) { return r.id == id; }), list.end());

    if (list.empty())
        midiInputTriggerRegistry.erase (entry);
}

juce::uint64 nextMidiInputTriggerId()
{
    static juce::uint64 counter = 0;

    // The first call returns 1; should the counter wrap around, 0 is skipped.
    if (++counter == 0)
        ++counter;

    return counter;
}
