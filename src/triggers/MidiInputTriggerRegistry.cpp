/*
 * Keeps the table that maps a device, channel and note to the callbacks waiting for it. Tracks
 * register under an id from the counter and must pass the same key and id to unregister; the MIDI
 * input looks lists up by key when it handles a note.
 */
#include "triggers/MidiInputTriggerRegistry.h"

#include <algorithm>

std::unordered_map<MidiInputTriggerKey, MidiInputTriggerList, MidiInputTriggerKey::hash> midiInputTriggerRegistry;
std::weak_ptr<MidiLearnCallback> midiLearnCallback;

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
    list.erase (std::remove_if (list.begin(), list.end(), [id] (const auto& e) { return e.id == id; }), list.end());

    if (list.empty())
        midiInputTriggerRegistry.erase (entry);
}

const MidiInputTriggerList* findMidiInputTrigger (const MidiInputTriggerKey& key)
{
    auto entry = midiInputTriggerRegistry.find (key);
    return entry == midiInputTriggerRegistry.end() ? nullptr : &entry->second;
}

juce::uint64 nextMidiInputTriggerId()
{
    static juce::uint64 counter = 0;

    // When the counter wraps from its largest value to 0, it steps on to 1.
    if (++counter == 0)
        ++counter;

    return counter;
}
