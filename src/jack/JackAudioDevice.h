#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <cstdint>

//==============================================================================
/*
    The program's own JACK device type ("JACK", as stored in the device file).

    Every device opens one client named "Quelvo Director", so that a patchbay shows
    which program the ports belong to. Its ports are named after the channels as the
    program shows them: output channel n is "Mono n" (the name tracks are routed by),
    input channel n takes the name of the device's input channel (the source client's
    port, as the external sync panel lists it), made a valid, unique JACK port name;
    an input whose name cannot be used keeps "in_n". The client also has the MIDI
    ports "MIDI out" (JackMidiOutput.h) and "MIDI in" (JackMidiInput.h).

    A device is a client of the JACK server: the output device names the client whose
    inputs the program's outputs are connected to, the input device the client whose
    outputs feed the program's inputs. Channels are active while their port is
    connected (a patchbay may change that at any time): the callback then restarts
    with the new channel set, as a device reopened with it would.

    libjack is loaded at run time, so the program starts on machines without it.
*/
namespace JackAudio
{
/** The name of the program's client on the JACK server. */
inline constexpr const char* clientName = "Quelvo Director";

/** The client the device scan opens and closes to list the server's clients. */
inline constexpr const char* scanClientName = "Quelvo Director scan";

/** The port name for output channel `index` (0-based): "Mono n". */
juce::String outputPortName (int index);

/** The port names for channels named `channelNames`: each made a valid JACK port
    name (no ':', trimmed, not longer than JACK allows beside the client's name) and
    unique among them (" 2", " 3" appended to a repeated name); an empty or unusable
    name becomes `fallbackPrefix` + its 1-based number. */
juce::StringArray portNamesFor (const juce::StringArray& channelNames, const juce::String& fallbackPrefix);

/** What the server of a JACK `device` said when it ended (or the reason it was let go
    of), once it has; empty while it runs, and for a device of another type. Message
    thread. */
juce::String endedServerReason (juce::AudioIODevice& device);

/** Lets go of a JACK `device` whose server no longer runs its cycles and never said so
    (PipeWire's JACK layer gives no shutdown notice): the device closes as it does after
    the server's notice, its client's remains are freed, and a server that answers
    later gets a new device. False for a device of another type. Message thread. */
bool letGoOfServer (juce::AudioIODevice& device, const juce::String& reason);

/** The process cycles JACK servers have run for this program's JACK devices (they
    run whether or not a port is connected); a watch compares two readings. Any thread. */
std::uint32_t cyclesRun() noexcept;

/** Creates the device type. */
std::unique_ptr<juce::AudioIODeviceType> createDeviceType();
} // namespace JackAudio
