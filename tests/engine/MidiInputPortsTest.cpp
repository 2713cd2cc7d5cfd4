/*
 * Checks that a MIDI callback can be attached and detached by device name, using inputs that live
 * inside the process. Constructing the fake installs it, so the free functions called in the test
 * look names up in its device list and change its callback map, which is keyed by identifier. A
 * send then runs the attached callbacks on the calling thread, so the test can check the result at
 * once without waiting.
 */
#include "engine/MidiInputPorts.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace
{
/** In-process MIDI inputs: devices by identifier, each delivering to the callbacks
    attached to it, as a device's MIDI thread does. */
class InProcessMidiInputs final : public MidiInputPorts
{
public:
    // The by-name functions take no ports argument and reach this object through install, so it
    // must exist before they are called; the destructor clears the pointer again.
    InProcessMidiInputs() { install (this); }
    ~InProcessMidiInputs() override { install (nullptr); }

    void addDevice (const juce::String& name, const juce::String& identifier) { devices.add ({ name, identifier }); }

    void send (const juce::String& identifier, const juce::MidiMessage& message)
    {
        // An identifier without callbacks gets an empty list here, so the send does nothing. The
        // source input is null, so callbacks may rely on the message alone.
        for (auto* callback : callbacks[identifier])
            callback->handleIncomingMidiMessage (nullptr, message);
    }

    juce::Array<juce::MidiDeviceInfo> getAvailableDevices() override { return devices; }

    void addCallback (const juce::String& identifier, juce::MidiInputCallback* callback) override
    {
        callbacks[identifier].push_back (callback);
    }

    void removeCallback (const juce::String& identifier, juce::MidiInputCallback* callback) override
    {
        std::erase (callbacks[identifier], callback);
    }

    juce::Array<juce::MidiDeviceInfo> devices;
    std::map<juce::String, std::vector<juce::MidiInputCallback*>> callbacks;
};

struct CountingCallback final : public juce::MidiInputCallback
{
    void handleIncomingMidiMessage (juce::MidiInput*, const juce::MidiMessage& message) override { notes.push_back (message.getNoteNumber()); }
    std::vector<int> notes;
};
} // namespace

TEST (MidiInputPorts, ANameReachesEveryDeviceOfThatNameAndOnlyThose)
{
    InProcessMidiInputs ports;
    ports.addDevice ("Timecode In", "seq-20-0");
    ports.addDevice ("Timecode In", "seq-24-0");
    ports.addDevice ("Timecode In 2", "seq-28-0");
    CountingCallback callback;

    addMidiInputCallbackByName ("Timecode In", &callback);
    ports.send ("seq-20-0", juce::MidiMessage::noteOn (1, 60, 1.0f));
    ports.send ("seq-24-0", juce::MidiMessage::noteOn (1, 61, 1.0f));
    ports.send ("seq-28-0", juce::MidiMessage::noteOn (1, 62, 1.0f));
    EXPECT_EQ (callback.notes, (std::vector<int> { 60, 61 })) << "both ports of the name, not the one with a longer name";

    // A name that no device has, or one that differs in case, attaches nothing.
    CountingCallback other;
    addMidiInputCallbackByName ("timecode in", &other);
    addMidiInputCallbackByName ("", &other);
    // The first callback is still attached and records 63, hence its place in the final list.
    ports.send ("seq-20-0", juce::MidiMessage::noteOn (1, 63, 1.0f));
    EXPECT_TRUE (other.notes.empty());

    removeMidiInputCallbackByName ("Timecode In", &callback);
    ports.send ("seq-20-0", juce::MidiMessage::noteOn (1, 64, 1.0f));
    ports.send ("seq-24-0", juce::MidiMessage::noteOn (1, 65, 1.0f));
    EXPECT_EQ (callback.notes, (std::vector<int> { 60, 61, 63 }));
}
