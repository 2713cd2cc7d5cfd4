/*
 * Attaches MIDI callbacks to input devices, by identifier through the ports object or by name
 * through the two free functions at the end. Calls go to the installed ports if there are any,
 * otherwise to the framework's, which send the JACK input to its own queue and other devices to
 * the device manager in use. That manager has to be handed over before a callback can reach one of
 * its devices.
 */
#include "engine/MidiInputPorts.h"

#include "jack/JackMidiInput.h"

#include <map>

namespace
{
/** The open project's device manager (`MidiInputPorts::useDeviceManager`); null while none. */
juce::AudioDeviceManager* deviceManagerInUse = nullptr;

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
        // The JACK input is served before the manager is looked at, so it works with no project
        // open, and it is not counted in `attached`.
        if (identifier == JackMidi::inputIdentifier)
        {
            JackMidi::InputQueue::get().addCallback (callback);
            return;
        }

        if (deviceManagerInUse == nullptr)
            return;

        // Enabled first, because JUCE registers a callback for a named device only while that
        // device is enabled.
        deviceManagerInUse->setMidiInputDeviceEnabled (identifier, true);
        deviceManagerInUse->addMidiInputDeviceCallback (identifier, callback);
        // A new entry starts at 0. Attachments are counted, not distinct callbacks, so each call
        // here needs its own removeCallback().
        ++attached[identifier];
    }

    void removeCallback (const juce::String& identifier, juce::MidiInputCallback* callback) override
    {
        if (identifier == JackMidi::inputIdentifier)
        {
            JackMidi::InputQueue::get().removeCallback (callback);
            return;
        }

        if (deviceManagerInUse == nullptr)
            return;

        deviceManagerInUse->removeMidiInputDeviceCallback (identifier, callback);
        const auto found = attached.find (identifier);

        // With two callbacks attached, the first removal leaves 1 and the device open; the second
        // reaches 0, drops the entry and disables the device. An identifier with no entry is left
        // as it is.
        if (found != attached.end() && --found->second <= 0)
        {
            attached.erase (found);
            deviceManagerInUse->setMidiInputDeviceEnabled (identifier, false);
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
    // Chosen anew on each call, so install() takes effect from the next call on.
    return installedPorts != nullptr ? *installedPorts : framework;
}

void MidiInputPorts::useDeviceManager (juce::AudioDeviceManager* manager) noexcept
{
    deviceManagerInUse = manager;
}

void MidiInputPorts::stopUsingDeviceManager (juce::AudioDeviceManager* manager) noexcept
{
    // Compared first, so that a project closing after another has handed in its manager does not
    // clear the newer one.
    if (deviceManagerInUse == manager)
        deviceManagerInUse = nullptr;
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
