#pragma once

#include "engine/MidiOutputPort.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <memory>

//==============================================================================
/** A MIDI output device opened through JUCE (the ALSA sequencer on Linux). */
class JuceMidiOutputPort final : public MidiOutputPort
{
public:
    /** Opens the device with `identifier`; null when JUCE cannot open it (no such
        device, or no MIDI system at all). */
    static std::unique_ptr<MidiOutputPort> open (const juce::String& identifier);

    juce::String getName() const override;
    juce::String getIdentifier() const override;
    void sendMessageNow (const juce::MidiMessage& message) override;

private:
    explicit JuceMidiOutputPort (std::unique_ptr<juce::MidiOutput> device);

    std::unique_ptr<juce::MidiOutput> output;
};
