/*
 * Sends each open request through one replaceable opener function, which a ScopedOpener swaps for
 * its lifetime.
 */
#include "engine/MidiOutputPortFactory.h"

#include "jack/JackMidiOutput.h"
#include "engine/JuceMidiOutputPort.h"

namespace
{
MidiOutputPortFactory::Opener& currentOpener()
{
    // The program's own JACK MIDI output, else a device of the system's.
    static MidiOutputPortFactory::Opener opener { [] (const juce::String& identifier)
    {
        // The explicit conversion to the base pointer gives both returns one type, which the
        // lambda's deduced return type requires.
        if (identifier == JackMidi::outputIdentifier)
            return std::unique_ptr<MidiOutputPort> (std::make_unique<JackMidi::OutputPort>());

        return JuceMidiOutputPort::open (identifier);
    } };
    return opener;
}
} // namespace

std::unique_ptr<MidiOutputPort> MidiOutputPortFactory::open (const juce::String& identifier)
{
    return currentOpener() (identifier);
}

MidiOutputPortFactory::ScopedOpener::ScopedOpener (Opener opener)
    : previous (std::exchange (currentOpener(), std::move (opener)))
{
}

MidiOutputPortFactory::ScopedOpener::~ScopedOpener()
{
    // Puts back what was there at construction, so nested ScopedOpeners must end in reverse order.
    currentOpener() = std::move (previous);
}
