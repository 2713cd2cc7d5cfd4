#pragma once

#include "engine/MidiOutputPort.h"

#include <functional>
#include <memory>

//==============================================================================
/**
    Opens MIDI output devices by identifier: JUCE's devices, unless a test has
    put an opener of its own in place (in-process ports, no ALSA sequencer).
    Message thread only.
*/
class MidiOutputPortFactory
{
public:
    using Opener = std::function<std::unique_ptr<MidiOutputPort> (const juce::String& identifier)>;

    /** Opens the device with `identifier`; null when it cannot be opened. */
    static std::unique_ptr<MidiOutputPort> open (const juce::String& identifier);

    /** Puts `opener` in place of the current one for as long as it lives. */
    class ScopedOpener
    {
    public:
        explicit ScopedOpener (Opener opener);
        ~ScopedOpener();

        ScopedOpener (const ScopedOpener&) = delete;
        ScopedOpener& operator= (const ScopedOpener&) = delete;

    private:
        Opener previous;
    };

    MidiOutputPortFactory() = delete;
};
