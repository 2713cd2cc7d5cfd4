/*
 * Checks how the device host reports trouble with the audio device. Two tables compare the results
 * of its helper functions: the sentence about saved devices that opened as others, and the time
 * without blocks that counts as a stop. The last test runs a whole host on a fake device type,
 * which creates a device with a thread of its own. Test and device thread share two atomics: one
 * switches the callbacks on and off, the other counts them. The host's messages are awaited by
 * running the message loop.
 */
#include "app/AudioDeviceHost.h"
#include "support/TestSupport.h"

#include <atomic>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

TEST (AudioDeviceHost, SavedDevicesThatDidNotOpenAsSavedAreSaid)
{
    struct Case
    {
        // An empty name stands for no device on that side. Output and input are judged apart:
        // saved "system" and "mic" opened as "system" and "line" gives a sentence about the input
        // alone.
        const char *savedOutput, *savedInput, *openedOutput, *openedInput, *said;
    };

    const Case cases[] = {
        { "system", "system", "system", "system", "" },
        { "system", "", "system", "", "" },
        { "", "", "test-sink", "test-sink", "" }, // nothing was asked for
        { "system", "system", "test-sink", "",
          "Audio device: the saved output \"system\" is not there, \"test-sink\" plays instead; "
          "the saved input \"system\" is not there, no input is used." },
        { "system", "", "", "", "Audio device: the saved output \"system\" is not there, nothing plays." },
        { "system", "mic", "system", "line", "Audio device: the saved input \"mic\" is not there, \"line\" is heard instead." },
    };

    for (const auto& c : cases)
        EXPECT_EQ (AudioDeviceHost::describeReplacedDevices (c.savedOutput, c.savedInput, c.openedOutput, c.openedInput), c.said)
            << c.savedOutput << " / " << c.savedInput << " opened as " << c.openedOutput << " / " << c.openedInput;
}

TEST (AudioDeviceHost, AStopIsNoticedAfterThreeBlocksWithin500To800Ms)
{
    struct Case
    {
        double rate;
        int blockSize, limitMs;
    };

    // Three blocks last 3 * blockSize / rate, held between 500 and 800 ms. 3 * 8192 / 44100 is
    // 557.3 ms, expected as 558, so a fraction rounds up; 3 * 16384 / 48000 would be 1024 ms and
    // is cut to 800.
    const Case cases[] = {
        { 48000.0, 512, 500 },   // 32 ms of blocks: the floor, so a late thread is no stop
        { 44100.0, 8192, 558 },  // three blocks of 185.8 ms
        { 48000.0, 16384, 800 }, // at most 800 ms, so the stop is said within a second
        { 0.0, 0, 500 },         // a device that tells nothing
    };

    for (const auto& c : cases)
        EXPECT_EQ (AudioDeviceHost::stallLimitMs (c.rate, c.blockSize), c.limitMs) << c.rate << " Hz, " << c.blockSize;
}

namespace
{
/** A device whose thread calls back every 10 ms with 480 frames while `delivering`;
    cleared, it keeps running but calls nothing, as a device whose driver went away. */
class SilencingDevice final : public juce::AudioIODevice, private juce::Thread
{
public:
    // Both atomics are kept by reference, so they must outlive the device.
    SilencingDevice (std::atomic<bool>& deliveringFlag, std::atomic<int>& callCount)
        : juce::AudioIODevice ("Fake Out", "Fake"), juce::Thread ("fake device"), delivering (deliveringFlag), calls (callCount) {}
    // Closing here joins the thread while run() and the members it uses still exist; the base
    // class destructors come too late for that.
    ~SilencingDevice() override { close(); }

    juce::StringArray getOutputChannelNames() override { return { "Out 1", "Out 2" }; }
    juce::StringArray getInputChannelNames() override { return {}; }
    juce::Array<double> getAvailableSampleRates() override { return { 48000.0 }; }
    juce::Array<int> getAvailableBufferSizes() override { return { 480 }; }
    int getDefaultBufferSize() override { return 480; }
    juce::String open (const juce::BigInteger&, const juce::BigInteger&, double, int) override { opened = true; return {}; }
    void close() override { stop(); opened = false; }
    bool isOpen() override { return opened; }

    // The callback is prepared and stored before the thread starts, so run() finds it set from its
    // first pass. A null callback just leaves the device stopped.
    void start (juce::AudioIODeviceCallback* newCallback) override
    {
        stop();
        if (newCallback == nullptr)
            return;
        newCallback->audioDeviceAboutToStart (this);
        callback = newCallback;
        startThread();
    }

    // The thread ends before the callback is cleared, since run() uses the pointer without a
    // check. The exchange makes a second stop(), as from close() after stop(), tell the callback
    // nothing.
    void stop() override
    {
        stopThread (2000);
        if (auto* previous = std::exchange (callback, nullptr))
            previous->audioDeviceStopped();
    }

    // Stays true while `delivering` is cleared, so the device's own state does not give the
    // silence away.
    bool isPlaying() override { return callback != nullptr; }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return 480; }
    double getCurrentSampleRate() override { return 48000.0; }
    int getCurrentBitDepth() override { return 32; }
    // Bits 0 and 1 set: the two output channels that run() passes.
    juce::BigInteger getActiveOutputChannels() const override { return 3; }
    juce::BigInteger getActiveInputChannels() const override { return {}; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }

private:
    void run() override
    {
        std::vector<float> left (480), right (480);
        float* outputs[] = { left.data(), right.data() };

        while (! threadShouldExit())
        {
            // Read on each pass, so the test can silence and resume the device without restarting
            // its thread.
            if (delivering.load())
            {
                callback->audioDeviceIOCallbackWithContext (nullptr, 0, outputs, 2, 480, {});
                // Counted after the callback returned, so the test counts blocks that were fully
                // handled.
                ++calls;
            }
            // 480 frames at 48 kHz last 10 ms, so blocks come at about the real pace. Unlike a
            // plain sleep, wait() is cut short by stopThread().
            wait (10);
        }
    }

    std::atomic<bool>& delivering;
    std::atomic<int>& calls;
    juce::AudioIODeviceCallback* callback = nullptr;
    bool opened = false;
};

// Offers one output and no input, and hands the test's two atomics on to each device it creates.
class SilencingDeviceType final : public juce::AudioIODeviceType
{
public:
    SilencingDeviceType (std::atomic<bool>& deliveringFlag, std::atomic<int>& callCount)
        : juce::AudioIODeviceType ("Fake"), delivering (deliveringFlag), calls (callCount) {}
    void scanForDevices() override {}
    juce::StringArray getDeviceNames (bool inputs) const override { return inputs ? juce::StringArray() : juce::StringArray ("Fake Out"); }
    int getDefaultDeviceIndex (bool) const override { return 0; }
    int getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const override { return device != nullptr && ! asInput ? 0 : -1; }
    bool hasSeparateInputsAndOutputs() const override { return true; }
    // The names are ignored, as there is one device to choose. The caller owns what is returned.
    juce::AudioIODevice* createDevice (const juce::String&, const juce::String&) override { return new SilencingDevice (delivering, calls); }

private:
    std::atomic<bool>& delivering;
    std::atomic<int>& calls;
};
} // namespace

// A device of no JACK server (as an ALSA device whose driver went away) that stops
// calling back is said stopped, once, and running again when it calls back again.
TEST (AudioDeviceHost, ADeviceThatStopsCallingBackIsSaidStoppedOnceAndRunningAgainWhenItResumes)
{
    // Declared first and so destroyed last: the message loop must exist for as long as the host
    // does.
    const juce::ScopedJuceInitialiser_GUI juce;
    std::atomic<bool> delivering { true };
    std::atomic<int> calls { 0 };
    AudioEngine engine;
    const std::unique_ptr<MainTimeline> noTimeline;
    juce::StringArray told;

    {
        AudioDeviceHost host (engine, noTimeline);
        // The prefix shows which kind of call came, so a repeated report would add an entry and
        // fail the exact comparisons below.
        host.onDeviceStopped = [&] (const juce::String& reason, bool newlyStopped) { told.add ((newlyStopped ? "stopped: " : "reason: ") + reason); };
        host.onDeviceRunningAgain = [&] (const juce::String& name) { told.add ("again: " + name); };
        // The type must be registered before it can be chosen by its name, "Fake".
        host.deviceManager.addAudioDeviceType (std::make_unique<SilencingDeviceType> (delivering, calls));
        host.deviceManager.setCurrentAudioDeviceType ("Fake", true);
        ASSERT_NE (host.deviceManager.getCurrentAudioDevice(), nullptr);
        host.startCallbacks();

        // 1.2 s of blocks, longer than the limit: nothing to say.
        ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return calls.load() >= 120; }, 20000));
        EXPECT_TRUE (told.isEmpty()) << told.joinIntoString ("|");

        delivering = false;
        ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return ! told.isEmpty(); }, 10000));
        // Three blocks of 480 frames are 30 ms, so the 500 ms floor applies: 0.5 s. Comparing the
        // joined list also proves that there was a single message.
        EXPECT_EQ (told.joinIntoString ("|"), "stopped: the device delivered no audio for 0.5 s");
        EXPECT_TRUE (host.isDeviceStopped());

        delivering = true;
        // Exactly two entries: the stop was not told again before the device resumed.
        ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return told.size() == 2; }, 10000));
        EXPECT_EQ (told[1], "again: Fake Out (Fake)");
        EXPECT_FALSE (host.isDeviceStopped());

        host.closeDevice();
    }
}
