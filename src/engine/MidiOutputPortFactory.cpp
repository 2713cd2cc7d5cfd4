#include "engine/MidiOutputPortFactory.h"

#include "engine/JuceMidiOutputPort.h"

namespace
{
MidiOutputPortFactory::Opener& currentOpener()
{
    static MidiOutputPortFactory::Opener opener { &JuceMidiOutputPort::open };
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
    currentOpener() = std::move (previous);
}
