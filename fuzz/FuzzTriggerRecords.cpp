// Compiles trigger records from arbitrary `singleTrigger` properties and a track
// name, then fills every OSC action with arbitrary names and numbers in both
// fill styles, and builds console command lines from arbitrary sequence and cue
// names, action types and fade times.
//
// - Nothing may crash.
// - A filled message has exactly the arguments its compiled text has, each of the
//   type the text gave it: no name or number ever adds, drops or retypes one.
// - A filled message's address is a valid OSC address pattern.
// - A console command is one command: its names never end their quotes early or
//   append commands (no ";", no control characters, exactly its own quotes).

#include "engine/ConsoleCommand.h"
#include "model/Identifiers.h"
#include "tracks/TriggerInfo.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace
{
void fail (const char* what)
{
    std::fprintf (stderr, "fuzz_trigger_records: %s\n", what);
    std::abort();
}

juce::String text (FuzzedDataProvider& in)
{
    const auto bytes = in.ConsumeRandomLengthString (200);
    return juce::String::fromUTF8 (bytes.data(), (int) bytes.size());
}

/** A stored value as a damaged project might hold it: a number of any size or a text. */
juce::var storedValue (FuzzedDataProvider& in)
{
    switch (in.ConsumeIntegralInRange (0, 3))
    {
        case 0:  return in.ConsumeIntegralInRange (-2, 12);
        case 1:  return in.ConsumeFloatingPoint<double>();
        case 2:  return text (in);
        default: return {};
    }
}

void checkFilled (const OscMessageTemplate& compiled, const juce::OSCMessage& filled)
{
    if (filled.size() != compiled.message.size())
        fail ("a filled message has another number of arguments than its text");

    for (int i = 0; i < filled.size(); ++i)
        if (filled[i].getType() != compiled.message[i].getType())
            fail ("a filled argument changed its type");

    if (! isValidOscAddressPattern (filled.getAddressPattern().toString()))
        fail ("a filled message has an invalid address");
}
void checkConsoleText (const juce::String& command, bool withCue)
{
    if (command.isEmpty())
        return;

    static const char* const words[] = { "Go ", "Goto ", "On ", "Top ", "Off ", "Swap ", "Swap off ", "Flash ",
                                         "Flash off ", "Temp ", "Temp off ", "Learn ", "LearnSpeed " };

    if (std::none_of (std::begin (words), std::end (words), [&] (const char* w) { return command.startsWith (w); }))
        fail ("a console command starts with no command word");

    int quotes = 0;

    for (auto p = command.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();

        if (c == ';' || c < 0x20 || (c >= 0x7f && c < 0xa0))
            fail ("a console command holds a separator or a control character");

        quotes += c == '"' ? 1 : 0;
    }

    if (quotes != (withCue ? 4 : 2))
        fail ("a name ended its quotes in a console command");
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    FuzzedDataProvider in (data, size);

    const auto trackName = text (in);
    juce::ValueTree triggers (IDs::triggersNode);
    const int count = in.ConsumeIntegralInRange (0, 6);

    for (int i = 0; i < count; ++i)
    {
        juce::ValueTree action (IDs::singleTrigger);
        action.setProperty (IDs::triggerType, in.ConsumeBool() ? juce::var (in.ConsumeIntegralInRange (0, 4)) : storedValue (in), nullptr);
        action.setProperty (IDs::triggerMoment, in.ConsumeBool() ? juce::var (in.ConsumeIntegralInRange (0, 9)) : storedValue (in), nullptr);
        action.setProperty (IDs::triggerConditions, storedValue (in), nullptr);
        action.setProperty (IDs::oscMessage, text (in), nullptr);

        for (const auto* id : { &IDs::oscOutputIndex, &IDs::oscOutputId, &IDs::midiTriggerType, &IDs::midiChannel,
                                &IDs::midiTriggerProperty1, &IDs::midiTriggerProperty2, &IDs::midiTriggerEndValue,
                                &IDs::specialTriggerType })
            action.setProperty (*id, storedValue (in), nullptr);

        action.setProperty (IDs::midiName, text (in), nullptr);
        triggers.appendChild (action, nullptr);
    }

    TriggerInfo record;
    compileTriggerInfo (record, triggers, trackName);

    // Names reach the event thread made whole where they are published.
    const auto noteName = sanitizeUtf8 (text (in));
    const auto setName = sanitizeUtf8 (text (in));
    OscPlaceholderValues values;
    values.fadeIn = in.ConsumeFloatingPoint<double>();
    values.fadeOut = in.ConsumeFloatingPoint<double>();
    values.duration = in.ConsumeFloatingPoint<double>();
    values.noteName = &noteName;
    values.setName = &setName;

    for (const auto& moment : record.oscActions)
    {
        for (const auto& action : moment)
        {
            for (auto style : { OscFillStyle::momentAction, OscFillStyle::specialTrigger })
            {
                juce::OSCMessage filled ("/");

                if (fillOscMessage (action.parsed, values, style, filled))
                    checkFilled (action.parsed, filled);
                else if (action.parsed.valid && ! action.parsed.address.hasSlots())
                    fail ("a message without placeholders in its address was dropped");
            }
        }
    }

    // Console command lines from the same names.
    const auto sequence = sanitizeUtf8 (text (in));
    const auto actionType = in.ConsumeIntegral<juce::uint8>();
    const bool on = in.ConsumeBool(), isNote = in.ConsumeBool();
    const auto fade = in.ConsumeFloatingPoint<float>();
    const bool cueTypes = actionType == 11 || actionType == 12 || actionType == 13
                       || actionType == 21 || actionType == 22 || actionType == 23;
    checkConsoleText (buildConsoleCommandText (sequence, noteName, isNote, actionType, on, fade), on && isNote && cueTypes);

    return 0;
}
