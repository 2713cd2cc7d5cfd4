#include "engine/MidiInputPorts.h"

#include "app/ProcessWideState.h"

namespace
{
/** JUCE's inputs, attached through the open project's device manager. */
class DeviceManagerMidiInputs final : public MidiInputPorts
{
public:
    juce::Array<juce::MidiDeviceInfo> getAvailableDevices() override { return juce::MidiInput::getAvailableDevices(); }

    void addCallback (const juce::String& identifier, juce::MidiInputCallback* callback) override
    {
        if (globalDeviceManager != nullptr)
            globalDeviceManager->addMidiInputDeviceCallback (identifier, callback);
    }

    void removeCallback (const juce::String& identifier, juce::MidiInputCallback* callback) override
    {
        if (globalDeviceManager != nullptr)
            globalDeviceManager->removeMidiInputDeviceCallback (identifier, callback);
    }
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
