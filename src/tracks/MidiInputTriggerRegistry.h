#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <functional>
#include <unordered_map>
#include <vector>

//==============================================================================
/** One incoming MIDI message as the MIDI input layer queues it for input triggers. */
struct MidiMessageWithPlayheadStamp
{
    juce::String deviceName;
    juce::MidiMessage message;
    int transportState = 1;         // at reception: 0 playing, 1 stopped
    double positionSeconds = 0.0;   // play position at reception
    int playedSetIndex = 0;         // 0..255
    double receivedMs = 0.0;
};

/** Where an input trigger listens: device (empty = any), channel (0 = any), note. */
struct MidiInputTriggerKey
{
    juce::String device;
    int channel = 0;
    int note = 0;

    bool operator== (const MidiInputTriggerKey& other) const noexcept
    {
        return device == other.device && channel == other.channel && note == other.note;
    }
};

struct MidiInputTriggerKeyHash
{
    size_t operator() (const MidiInputTriggerKey& key) const noexcept
    {
        return std::hash<std::string>() (key.device.toStdString()) ^ (size_t) key.channel ^ (size_t) key.note;
    }
};

using MidiInputTriggerCallback = std::function<void (const MidiMessageWithPlayheadStamp&)>;

struct MidiInputTriggerRegistration
{
    juce::uint64 id;
    MidiInputTriggerCallback callback;
};

/** Input-trigger callbacks by key. Message thread only. */
extern std::unordered_map<MidiInputTriggerKey, std::vector<MidiInputTriggerRegistration>, MidiInputTriggerKeyHash>
    midiInputTriggerRegistry;

/** Appends a callback to the key's list, creating the entry. */
void registerMidiInputTrigger (const MidiInputTriggerKey& key, juce::uint64 id, MidiInputTriggerCallback callback);

/** Removes the callback with that id; erases the key when its list becomes empty.
    An unknown id changes nothing. */
void unregisterMidiInputTrigger (const MidiInputTriggerKey& key, juce::uint64 id);

/** A fresh registration id from the process-wide counter; never 0. */
juce::uint64 nextMidiInputTriggerId();
