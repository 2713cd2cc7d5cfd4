#pragma once

#include "tracks/OscMessageTemplate.h"

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

#include <array>
#include <atomic>
#include <vector>

//==============================================================================
/**
    One OSC action and where to send it.

    `parsed` is what is sent: the text parsed when the action was compiled, with
    the places its fire-time placeholders fill (see OscMessageTemplate). `message`
    is the text with "$trackname" put in, for display only: it is never parsed
    when the action fires.
*/
struct OscTriggerAction
{
    juce::String message;
    juce::uint8 outputIndex = 0; // slot in the configured OSC outputs
    juce::int16 outputId = 0;    // id of that output as stored with the action
    juce::uint8 conditions = 0;
    OscMessageTemplate parsed;
};

/** A number no other MIDI action built in this process has (never 0). Any thread. */
inline juce::uint32 makeMidiActionId() noexcept
{
    static std::atomic<juce::uint32> last { 0 };
    auto id = last.fetch_add (1, std::memory_order_relaxed) + 1;

    while (id == 0)
        id = last.fetch_add (1, std::memory_order_relaxed) + 1;

    return id;
}

/** One MIDI action. Values are fractions of 127; the event thread scales them back.
    Read-only once published: the event thread keeps what it last sent for a fading
    action in a table of its own, under the action's `id`. */
struct MidiTriggerAction
{
    juce::int32 type = 0;    // 1 note on, 2 note off, 3 program change, 4 control change, 5 channel pressure
    juce::int32 channel = 1; // 1..16
    juce::int32 number = 0;  // note, program or controller number
    float startValue = 0.0f;
    float endValue = 0.0f;
    juce::String outputName; // MIDI output to send to
    juce::int32 conditions = 0;
    /** New for every action built (a copy keeps it): a recompiled record's actions
        start with nothing sent. */
    juce::uint32 id = makeMidiActionId();
};

/** One special action: 1 next, 2 previous. */
struct SpecialTriggerAction
{
    juce::int32 type = 0;
    juce::int32 conditions = 0;
};

//==============================================================================
/**
    The compiled trigger actions of a track or an item, one list per moment and
    kind. Moment m (1..8, the stored `triggerMoment`) is index m - 1: start, end,
    fade-in complete, fade-out start, value change, during fade-in, during
    fade-out, special trigger received.

    Built once on the message thread and never changed afterwards.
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

    std::array<std::vector<OscTriggerAction>, numMoments> oscActions;
    std::array<std::vector<MidiTriggerAction>, numMoments> midiActions;
    std::array<std::vector<SpecialTriggerAction>, numMoments> specialActions;

    bool isEmpty() const noexcept
    {
        for (int m = 0; m < numMoments; ++m)
            if (! oscActions[(size_t) m].empty() || ! midiActions[(size_t) m].empty() || ! specialActions[(size_t) m].empty())
                return false;

        return true;
    }
};

/** Compiles the `singleTrigger` children of a `triggersNode` (any node type counts
    as an action; an invalid node gives an empty record). Actions with a moment
    outside 1..8, an unknown type or a special type other than 1 and 2 are left out.
    "$trackname" in OSC texts becomes `trackName`. Message thread.
*/
void compileTriggerInfo (TriggerInfo& record, const juce::ValueTree& triggersNode, const juce::String& trackName);
