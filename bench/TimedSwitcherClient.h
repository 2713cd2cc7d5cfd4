// A switcher configuration for the camera-lane benchmarks, whose client notes the
// moment the event thread hands it each program cut.

#pragma once

#include "JackTiming.h"
#include "process/ProcessWideState.h"
#include "model/Identifiers.h"
#include "switchers/GenericVideoSwitcher.h"
#include "switchers/VideoSwitcherConfiguration.h"
#include "switchers/VideoSwitcherSettings.h"

#include <atomic>
#include <memory>
#include <vector>

/** Notes when the event thread hands it each program cut (room for `capacity`,
    reserved beforehand), then forwards every call to `inner`, the real client; with
    no inner client it stands for a connected switcher that takes every cue. */
class TimedSwitcherClient final : public GenericVideoSwitcher
{
public:
    TimedSwitcherClient (std::shared_ptr<GenericVideoSwitcher> client, size_t capacity)
        : inner (std::move (client)), handedOver (capacity, -1.0) {}

    void initiate (const juce::String& host, int port) override { if (inner) inner->initiate (host, port); }
    void disconnect() override { if (inner) inner->disconnect(); }
    bool isConnected() const override { return inner == nullptr || inner->isConnected(); }

    void setProgram (int me, int source) noexcept override
    {
        const auto n = programs.load (std::memory_order_relaxed);

        if (n < handedOver.size())
        {
            handedOver[n] = jack_timing::counterMs();
            programs.store (n + 1, std::memory_order_release);
        }

        if (inner)
            inner->setProgram (me, source);
    }

    void setPreview (int me, int source) noexcept override { if (inner) inner->setPreview (me, source); }
    void setAux (int aux, int source) noexcept override { if (inner) inner->setAux (aux, source); }
    void setTransitionPosition (int me, float position) noexcept override { if (inner) inner->setTransitionPosition (me, position); }
    void cut (int me) noexcept override { if (inner) inner->cut (me); }
    void autoTransition (int me) noexcept override { if (inner) inner->autoTransition (me); }
    void autoTransitionFor (int me, double seconds) noexcept override { if (inner) inner->autoTransitionFor (me, seconds); }
    int getSwitcherType() const override { return inner ? inner->getSwitcherType() : 1; }
    bool supportsTransitionPosition() const override { return inner == nullptr || inner->supportsTransitionPosition(); }

    /** The hand-over times so far; read after the play. */
    std::vector<double> times() const
    {
        return { handedOver.begin(), handedOver.begin() + (std::ptrdiff_t) programs.load (std::memory_order_acquire) };
    }

private:
    std::shared_ptr<GenericVideoSwitcher> inner;
    std::vector<double> handedOver;
    std::atomic<size_t> programs { 0 };
};

/** The process-wide switcher settings while it lives: one configuration of
    `model`, cameras 1..4 on inputs 1..4, cut through `client`. Made before the
    timeline, so that its camera lanes bind to it, and ended after it. */
struct BenchSwitcherSettings
{
    BenchSwitcherSettings (const juce::String& model, std::shared_ptr<TimedSwitcherClient> timedClient)
        : settings (std::make_unique<VideoSwitcherSettings> (projectSettings)), client (std::move (timedClient))
    {
        globalVideoSwitcherSettings = settings.get();
        auto& configuration = *settings->configurations.front();
        configuration.node.setProperty (IDs::videoSwitcherType, model, nullptr);

        for (int n = 1; n <= 4; ++n)
            configuration.sources.node.appendChild (juce::ValueTree (IDs::videoSwitcherSource, { { IDs::videoSwitcherSourceIndex, n },
                                                                                               { IDs::videoSwitcherDestinationIndex, n + 1 } }),
                                                    nullptr);

        configuration.useClient (client);
    }

    ~BenchSwitcherSettings()
    {
        settings->configurations.front()->useClient (nullptr);
        globalVideoSwitcherSettings = nullptr;
    }

    juce::ValueTree projectSettings { IDs::projectSettings };
    std::unique_ptr<VideoSwitcherSettings> settings;
    std::shared_ptr<TimedSwitcherClient> client;
};
