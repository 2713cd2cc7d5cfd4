#pragma once

#include "engine/MidiOutputPortFactory.h"
#include "support/FakeMidiOutputPort.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

//==============================================================================
/**
    In-process MIDI output devices: while this object lives, every MIDI output the
    program opens is a FakeMidiOutputPort. Devices added with addDevice open; any
    other identifier fails to open. Message thread (the opener is called there).
*/
class FakeMidiDevices
{
public:
    /** `timeSource` stamps every sent message (by default the monotonic millisecond clock). */
    explicit FakeMidiDevices (std::function<double()> timeSource = [] { return juce::Time::getMillisecondCounterHiRes(); })
        : now (std::move (timeSource)),
          opener ([this] (const juce::String& identifier) { return open (identifier); })
    {
    }

    /** A device that opens under `identifier` and is called `name`. */
    void addDevice (const juce::String& identifier, const juce::String& name) { devices[identifier] = name; }

    /** Every port opened so far, in opening order (closed ones included). */
    std::vector<std::shared_ptr<FakeMidiPortRecord>> opened() const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return records;
    }

    /** How often opening `identifier` was attempted, failures included. */
    int numOpenAttempts (const juce::String& identifier) const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        const auto found = attempts.find (identifier);
        return found == attempts.end() ? 0 : found->second;
    }

    /** Called inside every open, on the opening thread, before the port exists. */
    std::function<void()> onOpen;

    /** Called inside every close of a port opened after it was set, on the closing thread. */
    std::function<void()> onClose;

private:
    std::unique_ptr<MidiOutputPort> open (const juce::String& identifier)
    {
        if (onOpen)
            onOpen();

        const std::lock_guard<std::mutex> lock (mutex);
        ++attempts[identifier];

        const auto device = devices.find (identifier);

        if (device == devices.end())
            return {};

        auto record = std::make_shared<FakeMidiPortRecord> (device->second, identifier);
        record->onClose = onClose;
        records.push_back (record);
        return std::make_unique<FakeMidiOutputPort> (record, now);
    }

    std::function<double()> now;
    std::map<juce::String, juce::String> devices;
    mutable std::mutex mutex;
    std::vector<std::shared_ptr<FakeMidiPortRecord>> records;
    std::map<juce::String, int> attempts;
    MidiOutputPortFactory::ScopedOpener opener;
};
