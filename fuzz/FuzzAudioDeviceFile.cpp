// Arbitrary bytes as the audio-device file (audioConfig.zorc): the program's own
// set-up from it, on a device manager that offers one device type of two stand-in
// devices (no sound card or server is touched), then the file written from the
// resulting set-up and read once more.
//
// - Nothing may crash.
// - Only a device of the offered type opens, at a rate and buffer size it offers.

#include "FuzzPrivateHome.h"

#include "app/AudioDeviceFile.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace
{
void fail (const char* what)
{
    std::fprintf (stderr, "fuzz_audio_device_file: %s\n", what);
    // Aborting, not returning, is what makes libFuzzer treat the run as a crash and keep the input
    // that caused it.
    std::abort();
}

/** A device that opens with any offered setting and never runs its callback. */
class StandInDevice final : public juce::AudioIODevice
{
public:
    StandInDevice (const juce::String& name, int inputs, int outputs)
        : juce::AudioIODevice (name, "Stand-in"), numInputs (inputs), numOutputs (outputs) {}

    juce::StringArray getOutputChannelNames() override { return names (numOutputs, "Out "); }
    juce::StringArray getInputChannelNames() override { return names (numInputs, "In "); }
    juce::Array<double> getAvailableSampleRates() override { return { 44100.0, 48000.0, 96000.0 }; }
    juce::Array<int> getAvailableBufferSizes() override { return { 64, 128, 256, 512, 1024 }; }
    int getDefaultBufferSize() override { return 512; }

    // Stands in for the hardware's own limits: whatever is asked for is cut down to what this
    // device offers, and the empty string returned tells the manager that opening succeeded.
    juce::String open (const juce::BigInteger& inputs, const juce::BigInteger& outputs, double sampleRate, int bufferSize) override
    {
        activeInputs = inputs;
        // Clears every requested channel bit from numInputs upwards. With 2 inputs and bits 0 to 4
        // requested, the highest bit is 4, so 3 bits from bit 2 are cleared and bits 0 and 1
        // remain. For an empty set getHighestBit gives -1, and std::max keeps the count from
        // turning negative.
        activeInputs.setRange (numInputs, std::max (0, activeInputs.getHighestBit() + 1 - numInputs), false);
        activeOutputs = outputs;
        activeOutputs.setRange (numOutputs, std::max (0, activeOutputs.getHighestBit() + 1 - numOutputs), false);
        // A rate not in the list falls back to 48000, so 22050 opens at 48000; the buffer size
        // falls back to 512 in the same way.
        rate = getAvailableSampleRates().contains (sampleRate) ? sampleRate : 48000.0;
        size = getAvailableBufferSizes().contains (bufferSize) ? bufferSize : 512;
        isOpenNow = true;
        return {};
    }

    void close() override { isOpenNow = false; playing = false; }
    bool isOpen() override { return isOpenNow; }
    // The callback is dropped and only the flag is set, so no audio thread ever runs against the
    // manager.
    void start (juce::AudioIODeviceCallback*) override { playing = true; }
    void stop() override { playing = false; }
    bool isPlaying() override { return playing; }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return size; }
    double getCurrentSampleRate() override { return rate; }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return activeOutputs; }
    juce::BigInteger getActiveInputChannels() const override { return activeInputs; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }

    const int numInputs, numOutputs;

private:
    // Numbers channels from 1: a count of 2 with the stem "In " gives "In 1" and "In 2".
    static juce::StringArray names (int count, const juce::String& stem)
    {
        juce::StringArray result;
        for (int i = 0; i < count; ++i)
            result.add (stem + juce::String (i + 1));
        return result;
    }

    juce::BigInteger activeInputs, activeOutputs;
    double rate = 48000.0;
    int size = 512;
    bool isOpenNow = false, playing = false;
};

// Offers two devices that each have both inputs and outputs, so the name lists for the two
// directions must stay equal while hasSeparateInputsAndOutputs answers false. A name added to them
// also needs a branch in createDevice.
class StandInType final : public juce::AudioIODeviceType
{
public:
    StandInType() : juce::AudioIODeviceType ("Stand-in") {}

    void scanForDevices() override {}
    juce::StringArray getDeviceNames (bool wantInputNames) const override
    {
        return wantInputNames ? juce::StringArray { "Desk", "Interface" } : juce::StringArray { "Desk", "Interface" };
    }
    int getDefaultDeviceIndex (bool) const override { return 0; }
    int getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const override
    {
        return device == nullptr ? -1 : getDeviceNames (asInput).indexOf (device->getName());
    }
    bool hasSeparateInputsAndOutputs() const override { return false; }

    // The output name wins and the input name counts only when the output name is empty. Any name
    // but the two listed gives nullptr, which is how a file naming an unknown device fails to open
    // one. The caller owns the returned device.
    juce::AudioIODevice* createDevice (const juce::String& outputName, const juce::String& inputName) override
    {
        const auto name = outputName.isNotEmpty() ? outputName : inputName;

        if (name == "Desk")
            return new StandInDevice (name, 2, 2);
        if (name == "Interface")
            return new StandInDevice (name, 16, 32);

        return nullptr;
    }
};

// Having no device is a valid outcome, since arbitrary bytes need not name one that exists.
void checkDevice (juce::AudioDeviceManager& manager)
{
    auto* device = manager.getCurrentAudioDevice();

    if (device == nullptr)
        return;

    const auto* standIn = dynamic_cast<StandInDevice*> (device);

    if (standIn == nullptr)
        fail ("a device of another type was opened");

    if (! device->getAvailableSampleRates().contains (device->getCurrentSampleRate())
        || ! device->getAvailableBufferSizes().contains (device->getCurrentBufferSizeSamples()))
        fail ("the device runs at a rate or buffer size it does not offer");
}

// Each call uses a fresh manager, so nothing but the stored file carries over from one pass to the
// next.
void setUp (bool withInput)
{
    juce::AudioDeviceManager manager;
    // Must come before the set-up: JUCE adds the platform's real device types only while the
    // manager's list is empty.
    manager.addAudioDeviceType (std::make_unique<StandInType>());
    AudioDeviceFile::setUpAudioDevice (manager, withInput);
    checkDevice (manager);

    // What the program writes back from it reads again.
    if (manager.getCurrentAudioDevice() != nullptr && ! AudioDeviceFile::write (manager))
        fail ("the audio-device file could not be written");

    manager.closeAudioDevice();
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    fuzz_support::usePrivateHome();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    // Never shut down: JUCE's own statics may be gone by the time a static destructor
    // would run at exit.
    static auto* juce = new juce::ScopedJuceInitialiser_GUI();
    juce::ignoreUnused (juce);

    // With zero bytes replaceWithData deletes the file, so an empty input exercises the set-up
    // without one.
    if (! AudioDeviceFile::getFile().replaceWithData (data, size))
        fail ("the audio-device file could not be written");

    // The last byte stays part of the file as well: one ending in a newline (10, even) runs
    // without input, one ending in '1' (49, odd) with it. The size test keeps an empty input from
    // indexing before the data.
    const bool withInput = size > 0 && (data[size - 1] & 1) != 0;
    setUp (withInput);
    // Reads what the first pass wrote, or the same bytes again if that pass opened no device and
    // so wrote nothing.
    setUp (withInput);
    return 0;
}
