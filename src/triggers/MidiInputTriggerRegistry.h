#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

//==============================================================================
/** One MIDI message as the MIDI remote input queues it, with the transport context
    of its arrival. */
struct MidiInputEvent
{
    juce::String deviceName;         // the input that delivered it
    juce::MidiMessage message;
    int transportState = 1;          // at arrival: 0 playing, 1 stopped
    double positionSeconds = 0.0;    // the main timeline's playhead at arrival
    juce::uint8 playedSetIndex = 0;
    std::int64_t receivedMs = 0;     // wall clock, milliseconds since 1970
};

/** Where an input trigger listens: device (empty = any device), channel (0 = any,
    1..16), note 0..127. Names compare byte for byte, so letter case matters. */
struct MidiInputTriggerKey
{
    juce::String device;
    int channel = 0;
    int note = 0;

    bool operator== (const MidiInputTriggerKey& other) const noexcept
    {
        return device == other.device && channel == other.channel && note == other.note;
    }

    struct hash
    {
        std::size_t operator() (const MidiInputTriggerKey& key) const noexcept
        {
            const auto bytes = key.device.toStdString();
            return std::hash<std::string>() (bytes) ^ (std::size_t) (std::uint64_t) (std::int64_t) key.channel
                                                    ^ (std::size_t) (std::uint64_t) (std::int64_t) key.note;
        }
    };
};

using MidiInputTriggerCallback = std::function<void (const MidiInputEvent&)>;

/** One registration of a key: its id and the callback a matching note reaches. */
struct MidiInputTriggerEntry
{
    juce::uint64 id = 0;
    MidiInputTriggerCallback callback;
};

using MidiInputTriggerList = std::vector<MidiInputTriggerEntry>;

/** Input-trigger registrations by key, each list in insertion order; a key is present
    only while its list is not empty. Message thread only. */
extern std::unordered_map<MidiInputTriggerKey, MidiInputTriggerList, MidiInputTriggerKey::hash> midiInputTriggerRegistry;

/** Appends an entry to the key's list, creating the key when missing. */
void registerMidiInputTrigger (const MidiInputTriggerKey& key, juce::uint64 id, MidiInputTriggerCallback callback);

/** Removes every entry with that id from the key's list, keeping the others' order;
    erases the key when its list becomes empty. An unknown key changes nothing. */
void unregisterMidiInputTrigger (const MidiInputTriggerKey& key, juce::uint64 id);

/** The key's list, or null when the key is not registered. The pointer is valid only
    until the registry changes next: a caller that runs callbacks copies the list first. */
const MidiInputTriggerList* findMidiInputTrigger (const MidiInputTriggerKey& key);

/** A fresh registration id from the process-wide counter; never 0. */
juce::uint64 nextMidiInputTriggerId();

//==============================================================================
/** What the input-trigger editor listens with while it learns a note: the message and
    the name of the input that delivered it. */
using MidiLearnCallback = std::function<void (juce::MidiMessage&, juce::String deviceName)>;

/** Held by the input-trigger editor while it learns; while it can be locked, every
    note on and note off goes to it instead of the input triggers. Message thread only. */
extern std::weak_ptr<MidiLearnCallback> midiLearnCallback;
