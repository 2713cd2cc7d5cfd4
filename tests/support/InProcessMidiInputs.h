/*
 * Keeps a device list and, separately, a table of callbacks by device identifier, both under one
 * mutex. addDevice() feeds what getAvailableDevices() returns, while send() reaches whatever
 * addCallback() stored for the identifier. The two are not checked against each other, so
 * callbacks work under an identifier no device has.
 */
#pragma once

#include "engine/MidiInputPorts.h"

#include <map>
#include <mutex>
#include <vector>

//==============================================================================
/**
    In-process MIDI inputs: installed as the program's ports while this object lives.
    send() delivers a message to every callback attached to the device, on the
    calling thread, as a device's MIDI thread would.
*/
class InProcessMidiInputs final : public MidiInputPorts
{
public:
    InProcessMidiInputs() { install (this); }
    ~InProcessMidiInputs() override { install (nullptr); }

    void addDevice (const juce::String& name, const juce::String& identifier)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        devices.add ({ name, identifier });
    }

    void removeDevice (const juce::String& identifier)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        devices.removeIf ([&] (const juce::MidiDeviceInfo& d) { return d.identifier == identifier; });
        // A device added again under the same identifier starts with no callbacks.
        callbacks.erase (identifier);
    }

    void send (const juce::String& identifier, const juce::MidiMessage& message)
    {
        // Held throughout the delivery, so removeCallback() from another thread returns only once
        // a running send() is over. The mutex is not recursive: a callback must not call back into
        // this object.
        const std::lock_guard<std::mutex> lock (mutex);

        for (auto* callback : callbacks[identifier])
            callback->handleIncomingMidiMessage (nullptr, message);
    }

    int numAttached (const juce::String& identifier)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return static_cast<int> (callbacks[identifier].size());
    }

    juce::Array<juce::MidiDeviceInfo> getAvailableDevices() override
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return devices;
    }

    void addCallback (const juce::String& identifier, juce::MidiInputCallback* callback) override
    {
        const std::lock_guard<std::mutex> lock (mutex);
        callbacks[identifier].push_back (callback);
    }

    void removeCallback (const juce::String& identifier, juce::MidiInputCallback* callback) override
    {
        const std::lock_guard<std::mutex> lock (mutex);
        // Drops every entry of this callback: one added twice gets each message twice, and a
        // single removal ends both.
        std::erase (callbacks[identifier], callback);
    }

private:
    std::mutex mutex;
    juce::Array<juce::MidiDeviceInfo> devices;
    std::map<juce::String, std::vector<juce::MidiInputCallback*>> callbacks;
};
