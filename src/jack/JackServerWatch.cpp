/*
 * A timer drives the watch: each tick either finds a device open and drops any look, polls the
 * look under way, or starts a new one once the interval has passed. An answered look calls
 * openJackDevice, and a later tick sees whether a device is open.
 */
#include "jack/JackServerWatch.h"

#include <utility>

namespace
{
// While a device is open the watch only looks whether it still is: once a second.
constexpr int jackWatchTickMs = 250, openDeviceTickMs = 1000;
} // namespace

JackServerWatch::JackServerWatch (juce::AudioDeviceManager& manager, const juce::File& helper,
                                  std::function<bool (juce::AudioDeviceManager&)> openDevice)
    : deviceManager (manager), probeHelper (helper), openJackDevice (std::move (openDevice))
{
}

JackServerWatch::~JackServerWatch()
{
    stop();
}

void JackServerWatch::start()
{
    withoutDevice = false;
    startTimer (jackWatchTickMs);
}

void JackServerWatch::deviceLost()
{
    quickLooks = true;
    quickLooksUntil = juce::Time::getMillisecondCounter() + (juce::uint32) quickLooksForMs;
}

void JackServerWatch::stop()
{
    stopTimer();
    look = nullptr;
}

void JackServerWatch::timerCallback()
{
    auto* device = deviceManager.getCurrentAudioDevice();

    if (device != nullptr && device->isOpen())
    {
        // Forgetting the device-less state makes the next loss start a whole new interval.
        withoutDevice = false;
        look = nullptr;

        if (getTimerInterval() != openDeviceTickMs)
            startTimer (openDeviceTickMs);

        return;
    }

    if (getTimerInterval() != jackWatchTickMs)
        startTimer (jackWatchTickMs);

    const auto now = juce::Time::getMillisecondCounter();

    if (look != nullptr)
    {
        const auto result = look->poll();
        if (! result.has_value())
            return;

        look = nullptr;

        // A server without a device to offer is asked again at the next look.
        if (*result == JackServerProbe::Result::answered && openJackDevice (deviceManager))
            juce::Logger::writeToLog ("JACK: a JACK server was found while no audio device was open; its device is open.");
        return;
    }

    if (! withoutDevice)
    {
        withoutDevice = true;
        withoutDeviceSince = now;
        return;
    }

    // The signed difference survives the counter's wrap: with an end at 100 and now at 4294967290
    // it is 106, so quick looks go on.
    if (quickLooks && (juce::int32) (quickLooksUntil - now) <= 0)
        quickLooks = false;

    const auto interval = (juce::uint32) (quickLooks ? quickLookIntervalMs : lookIntervalMs);

    // Both waits must be over. With quick looks, a device first missed at 5000 ms gets its look at
    // 6000 at the earliest; the next may start 1000 ms after that start, once the look has ended.
    if (now - withoutDeviceSince >= interval && now - lastLookStart >= interval)
    {
        lastLookStart = now;
        look = std::make_unique<JackServerProbe::Running> (probeHelper);
    }
}
