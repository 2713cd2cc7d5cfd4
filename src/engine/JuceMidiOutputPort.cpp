/*
 * Wraps an opened JUCE output device as a port. open() builds one only around a device that did
 * open, so the methods use it unchecked.
 */
#include "engine/JuceMidiOutputPort.h"

std::unique_ptr<MidiOutputPort> JuceMidiOutputPort::open (const juce::String& identifier)
{
    auto device = juce::MidiOutput::openDevice (identifier);

    if (device == nullptr)
        return {};

    // The constructor is private, so std::make_unique could not call it.
    return std::unique_ptr<MidiOutputPort> (new JuceMidiOutputPort (std::move (device)));
}

JuceMidiOutputPort::JuceMidiOutputPort (std::unique_ptr<juce::MidiOutput> device)
    : output (std::move (device))
{
}

juce::String JuceMidiOutputPort::getName() const       { return output->getName(); }
juce::String JuceMidiOutputPort::getIdentifier() const { return output->getIdentifier(); }

void JuceMidiOutputPort::sendMessageNow (const juce::MidiMessage& message)
{
    output->sendMessageNow (message);
}
