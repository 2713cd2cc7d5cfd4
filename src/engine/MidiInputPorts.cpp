#include "engine/MidiInputPorts.h"

#include "jack/JackMidiInput.h"
#include "process/ProcessWideState.h"

#include <map>

namespace
{
/** JUCE's inputs, attached through the open project's device manager, and the
    program's JACK MIDI input. A device is
    enabled (opened) while at least one callback is attached to it and disabled when
    the last one goes. */
class DeviceManagerMidiInputs final : public MidiInputPorts
{
public:
    juce::Array<juce::MidiDeviceInfo> getAvailableDevices() override { return JackMidi::availableInputs(); }

    void addCallback (const juce::String& identifier, juce::MidiInputCallback* callback) override
    {
        if (identifier == JackMidi::inputIdentifier)
        {
            JackMidi::InputQueue::get().addCallback (callback);
            return;
        }

        if (globalDeviceManager == nullptr)
            return;

        globalDeviceManager->setMidiInputDeviceEnabled (identifier, true);
        globalDeviceManager->addMidiInputDeviceCallback (identifier, callback);
        ++attached[identifier];
    }

    void removeCallback (const juce::String& identifier, juce::MidiInputCallback* callback) override
    {
        if (identifier == JackMidi::inputIdentifier)
        {
            JackMidi::InputQueue::get().removeCallback (callback);
            return;
        }

        if (globalDeviceManager == nullptr)
            return;

        globalDeviceManager->removeMidiInputDeviceCallback (identifier, callback);
        const auto found = attached.find (identifier);

        if (found != attached.end() && --found->second <= 0)
        {
            attached.erase (found);
            globalDeviceManager->setMidiInputDeviceEnabled (identifier, false);
        }
    }

private:
    std::map<juce::String, int> attached; // callbacks per device identifier
};

MidiInputPorts* installedPorts = nullptr;
} // namespace

MidiInputPorts& MidiInputPorts::getInstance()
{
    static DeviceManagerMidiInputs framework;
    return installedPorts != nullptr ? *installedPorts : framework;
}

void MidiInputPorts::install (MidiInputPorts* ports) noexcept
{
    installedPorts = ports;
}

void addMidiInputCallbackByName (const juce::String& name, juce::MidiInputCallback* callback)
{
    auto& ports = MidiInputPorts::getInstance();

    for (const auto& device : ports.getAvailableDevices())
        if (device.name == name)
            ports.addCallback (device.identifier, callback);
}

void removeMidiInputCallbackByName (const juce::String& name, juce::MidiInputCallback* callback)
{
    auto& ports = MidiInputPorts::getInstance();

    for (const auto& device : ports.getAvailableDevices())
        if (device.name == name)
            ports.removeCallback (device.identifier, callback);
}
