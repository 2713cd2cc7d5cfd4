/*
 * Turns a trigger node into the MIDI or OSC message it describes and queues it on the installed
 * event thread. MIDI messages come straight from the node's numbers. OSC text is first compiled
 * with the track's name, then fill() puts test values into the slots left in the address and the
 * arguments. Both sends read the thread pointer afresh through eventThread() and return false
 * while it is null, so setEventThread() has to run before a send can succeed.
 */
#include "triggers/TriggerTestSend.h"

#include "process/ProcessWideState.h"
#include "engine/DigitalCollectorThread.h"
#include "timeline/MainTimeline.h"
#include "model/Identifiers.h"
#include "model/SharedHelpers.h"
#include "tracks/OscMessageTemplate.h"

#include <algorithm>

namespace TriggerTestSend
{
namespace
{
// Not owned, and a plain pointer without locking: whoever installs the thread must reset this
// before destroying it.
DigitalCollectorThread* installedEventThread = nullptr;

using Placeholder = OscMessageTemplate::Placeholder;

/** What the test send puts in for each placeholder; null keeps it as written. */
struct TestValues
{
    // Points at a string owned by the caller, which must outlive this struct.
    const juce::String* noteName = nullptr;
    juce::String setName;
};

// Joins literals and slots alternately, so `literals` must hold one entry more than `slots`. With
// the literals "/cue/" and "/go", one note name slot and the note "Big Hit", an address becomes
// "/cue/Big_Hit/go", while an argument would keep the space.
juce::String fill (const OscMessageTemplate::Text& text, const TestValues& values, bool inAddress)
{
    auto result = text.literals[0];

    for (size_t i = 0; i < text.slots.size(); ++i)
    {
        const auto& slot = text.slots[i];
        juce::String value = slot.written;

        // Only exactly written placeholders are filled in a test send.
        if (slot.exactCase)
        {
            switch (slot.placeholder)
            {
                case Placeholder::fadeIn:   value = "0"; break;
                case Placeholder::fadeOut:  value = "0"; break;
                case Placeholder::duration: value = "1"; break;
                case Placeholder::noteName: if (values.noteName != nullptr) value = *values.noteName; break;
                case Placeholder::setName:  value = values.setName; break;
            }

            // OSC addresses cannot contain spaces; arguments can, so they are left as they are.
            if (inAddress)
                value = value.replaceCharacter (' ', '_');
        }

        result << value << text.literals[(int) i + 1];
    }

    return result;
}

// Looks the set up by its stored index property rather than by its position among the children;
// the result is empty when no set matches.
juce::String viewedSetName()
{
    const auto viewed = (int) viewedSetIndex.load();

    for (const auto& set : masterSetsNode)
        if (set.hasType (IDs::masterSet) && (int) set[IDs::setIndex] == viewed)
            return set[IDs::name].toString();

    return {};
}
} // namespace

DigitalCollectorThread* eventThread()
{
    return installedEventThread;
}

void setEventThread (DigitalCollectorThread* thread)
{
    installedEventThread = thread;
}

//==============================================================================
juce::MidiMessage midiMessageOf (const juce::ValueTree& trigger)
{
    const int kind = trigger[IDs::midiTriggerType];
    const int channel = trigger[IDs::midiChannel];
    const int p1 = trigger[IDs::midiTriggerProperty1];
    const int p2 = trigger[IDs::midiTriggerProperty2];
    // Stored channels count from 1, the status byte's low four bits from 0: channel 10 gives 9.
    // Values below 1, including a missing property, give 0, and values above 16 give 15.
    const int channelBits = channel < 1 ? 0 : std::min (channel - 1, 15);

    switch (kind)
    {
        // Kind 1 on channel 10 with properties 60 and 200 yields the bytes 0x99, 60, 127.
        case 1: return juce::MidiMessage (0x90 | channelBits, p1 & 0x7f, std::clamp (p2, 0, 127));
        case 2: return juce::MidiMessage (0x80 | channelBits, p1 & 0x7f, std::clamp (p2, 0, 127));
        case 3: return juce::MidiMessage (0xc0 | channelBits, p1 & 0x7f);
        case 4: return juce::MidiMessage (0xb0 | channelBits, p1 & 0x7f, p2 & 0x7f);
        case 5: return juce::MidiMessage (0xd0 | channelBits, p1 & 0x7f);
        default: break;
    }

    const juce::uint8 empty[] = { 0xf0, 0xf7 };
    return juce::MidiMessage (empty, (int) sizeof (empty));
}

bool sendMidi (const juce::ValueTree& trigger)
{
    auto* thread = eventThread();
    return thread != nullptr && thread->queueMidiTestSend (trigger[IDs::midiName].toString(), midiMessageOf (trigger));
}

//==============================================================================
bool buildOscMessage (const juce::ValueTree& trigger, juce::OSCMessage& out)
{
    // A note item's trigger: trigger, triggersNode, note, contentSet, contentSets, track.
    const auto owner = trigger.getParent().getParent();
    // The owner is either a note or the track itself; a note sits three levels below its track.
    const bool ofNote = owner.hasType (IDs::noteNode);
    const auto track = ofNote ? owner.getParent().getParent().getParent() : owner;

    // Needs to be a named local because `values` keeps its address until the last fill() below.
    const auto noteName = owner[IDs::name].toString();
    TestValues values;
    values.noteName = ofNote ? &noteName : nullptr;
    values.setName = viewedSetName();

    const auto compiled = compileOscMessageTemplate (trigger[IDs::oscMessage].toString(), track[IDs::name].toString());

    if (! compiled.valid)
        return false;

    try
    {
        // Must come first, since it overwrites the address and arguments that the steps below
        // replace one by one. `out` may therefore be changed even when the result is false.
        out = compiled.message;

        if (compiled.address.hasSlots())
        {
            const auto address = fill (compiled.address, values, true);

            // Checked again after filling, because a set or note name can bring in characters an
            // address may not contain.
            if (! isValidOscAddressPattern (address))
                return false;

            out.setAddressPattern (juce::OSCAddressPattern (address));
        }

        // Converted after filling, so the argument's type applies to the final text and not to the
        // placeholder.
        for (const auto& place : compiled.argumentPlaces)
            out[place.index] = convertOscArgument (place.type, fill (place.text, values, false));
    }
    catch (...)
    {
        return false; // an address JUCE will not take: nothing is sent
    }

    return true;
}

bool sendOsc (const juce::ValueTree& trigger)
{
    // The fallback of -1 makes a missing id count as no output chosen, whereas 0 is a usable id.
    const int outputId = trigger.getProperty (IDs::oscOutputId, -1);

    if (outputId < 0)
        return false;

    // OSCMessage needs an address to be constructed; this one is replaced by buildOscMessage().
    juce::OSCMessage message { juce::OSCAddressPattern ("/") };

    if (! buildOscMessage (trigger, message))
        return false;

    auto* thread = eventThread();
    const int index = trigger[IDs::oscOutputIndex];

    return thread != nullptr
        && thread->queueOscTestSend ((juce::uint8) (index & 0xff), (juce::int16) (outputId & 0xffff), message);
}
} // namespace TriggerTestSend
