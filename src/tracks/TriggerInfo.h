#pragma once

#include <juce_core/juce_core.h>
#include <juce_osc/juce_osc.h>

#include <array>
#include <vector>

//==============================================================================
/** One OSC action and where to send it.

    `parsed` is what is sent: the template parsed first and the track name put
    into its address and string arguments afterwards, so a name holding commas
    cannot add arguments. `message` is the template text with the name put in,
    for display and logs only.
*/
struct OscTriggerEntry
{
    juce::String message;
    juce::OSCMessage parsed { juce::OSCAddressPattern ("/") };
    juce::uint8 oscOutputIndex = 0; // slot in the configured OSC outputs
    juce::int16 oscOutputId = 0;    // id of that output as stored with the action
    juce::uint8 triggerConditions = 0;
};

/** One MIDI action. Values are fractions of 127; the event thread scales them back. */
struct MidiTriggerEntry
{
    juce::int32 midiTriggerType = 0; // 1 note on, 2 note off, 3 program change, 4 control change, 5 channel pressure
    juce::int32 midiChannel = 1;     // 1..16
    juce::int32 midiTriggerProperty1 = 0;
    float startValue = 0.0f;
    float endValue = 0.0f;
    juce::String midiName;           // MIDI output to send to
    // The event thread's own note of the last fading value it sent, kept in the
    // published (otherwise immutable) record: it alone reads and writes it.
    mutable juce::uint8 lastSentValue = 0;
    juce::int32 triggerConditions = 0;
};

/** One special action: 1 next, 2 previous. */
struct SpecialTriggerEntry
{
    juce::int32 specialTriggerType = 0;
    juce::int32 triggerConditions = 0;
};

//==============================================================================
/**
    The compiled trigger actions of a track or an item, one list per moment and
    kind. Moment m (1..8, the stored `triggerMoment`) is index m - 1.

    Bits of triggerConditions: 2 = only when the moment's fade is present,
    4 = only when it is absent.
*/
struct TriggerInfo
{
    static constexpr int numMoments = 8;

    /** Condition bits as stored with an action. */
    enum Conditions
    {
        onlyWithFade = 2,
        onlyWithoutFade = 4
    };

    std::array<std::vector<OscTriggerEntry>, numMoments> osc;
    std::array<std::vector<MidiTriggerEntry>, numMoments> midi;
    std::array<std::vector<SpecialTriggerEntry>, numMoments> special;

    void clear()
    {
        for (auto& l : osc) l.clear();
        for (auto& l : midi) l.clear();
        for (auto& l : special) l.clear();
    }

    bool isEmpty() const noexcept
    {
        for (int m = 0; m < numMoments; ++m)
            if (! osc[(size_t) m].empty() || ! midi[(size_t) m].empty() || ! special[(size_t) m].empty())
                return false;

        return true;
    }
};
