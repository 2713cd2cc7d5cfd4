#include "ui/MessageLoopTimer.h"

#include <cstdint>
#include <sys/timerfd.h>
#include <unistd.h>

struct MessageLoopTimer::Watch
{
    MessageLoopTimer* owner;
};

struct MessageLoopTimer::Fallback final : public juce::Timer
{
    explicit Fallback (MessageLoopTimer& t) : owner (t) {}
    ~Fallback() override { stopTimer(); }
    void timerCallback() override { owner.tick(); }
    MessageLoopTimer& owner;
};

MessageLoopTimer::MessageLoopTimer (std::function<void()> callback)
    : onTick (std::move (callback))
{
    // Without a message manager there is no loop to watch a descriptor yet.
    if (juce::MessageManager::getInstanceWithoutCreating() != nullptr)
        fd = ::timerfd_create (CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);

    if (fd < 0)
    {
        fallback = std::make_unique<Fallback> (*this);
        return;
    }

    watch = std::make_shared<Watch> (Watch { this });
    juce::LinuxEventLoop::registerFdCallback (fd, [w = watch] (int descriptor)
    {
        // The expirations are read whether or not anyone still listens.
        std::uint64_t expirations = 0;
        while (::read (descriptor, &expirations, sizeof (expirations)) > 0) {}

        if (w->owner != nullptr)
            w->owner->tick();
    });
}

MessageLoopTimer::~MessageLoopTimer()
{
    if (fd >= 0)
    {
        watch->owner = nullptr;
        juce::LinuxEventLoop::unregisterFdCallback (fd);
        ::close (fd);
    }
}

void MessageLoopTimer::start (int newPeriodMs)
{
    periodMs = juce::jmax (1, newPeriodMs);

    if (fallback != nullptr)
    {
        fallback->startTimer (periodMs);
        return;
    }

    itimerspec period {};
    period.it_value.tv_sec = periodMs / 1000;
    period.it_value.tv_nsec = (long) (periodMs % 1000) * 1000000L;
    period.it_interval = period.it_value;
    ::timerfd_settime (fd, 0, &period, nullptr);
}

void MessageLoopTimer::stop()
{
    periodMs = 0;

    if (fallback != nullptr)
    {
        fallback->stopTimer();
        return;
    }

    const itimerspec disarmed {};
    ::timerfd_settime (fd, 0, &disarmed, nullptr);
}

void MessageLoopTimer::tick()
{
    // An expiry read after a stop (in the same pass of the loop) is not a tick.
    if (periodMs > 0 && onTick)
        onTick();
}
