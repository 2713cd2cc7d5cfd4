#pragma once

#include "switchers/GenericVideoSwitcher.h"
#include "switchers/SonySwitcher.h"

#include <atomic>

//==============================================================================
/** GenericVideoSwitcher over the Sony client: every command becomes a message of
    the client's command ring; timed transitions are counted in frames. */
class SonySwitcherWrapper : public GenericVideoSwitcher
{
public:
    SonySwitcherWrapper() = default;
    ~SonySwitcherWrapper() override;

    /** port 0 or less: 10010. */
    void initiate (const juce::String& host, int port) override;
    void disconnect() override;
    bool isConnected() const override { return client.isConnected(); }
    void setProgram (int me, int source) noexcept override;
    void setPreview (int me, int source) noexcept override;
    void setAux (int aux, int source) noexcept override;
    void setTransitionPosition (int, float) noexcept override {}
    void cut (int me) noexcept override;
    void autoTransition (int me) noexcept override;
    void autoTransitionFor (int me, double seconds) noexcept override;
    int getSwitcherType() const override { return 2; }
    bool supportsTransitionPosition() const override { return false; }

    /** Both frame-rate fields (the configuration's `framerate`). */
    void setFrameRate (double framesPerSecond) noexcept;

    zor::SonySwitcher client;

private:
    void transition (int me, int frames) noexcept;

    std::atomic<double> frameRateInUse { 50.0 };
    const double defaultTransitionSeconds = 1.0;
    std::atomic<double> configuredFrameRate { 50.0 };
};
