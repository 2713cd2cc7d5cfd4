#pragma once

#include "process/ProcessWideState.h"
#include "engine/AudioEngine.h"
#include "sync/ExternalSyncSettings.h"
#include "sync/TransportSource.h"

#include <atomic>

namespace engine_test
{
/** `connections` reading the given transport state, clock record, device rate, play
    rate and sync settings. */
inline AudioEngine::Connections withRecords (AudioEngine::Connections connections,
                                             std::atomic<int>& transport, std::atomic<TransportSource*>& source,
                                             std::atomic<double>& deviceRate, std::atomic<float>& rate,
                                             ExternalSyncSettings& sync) noexcept
{
    connections.transportState = &transport;
    connections.transportSource = &source;
    connections.deviceSampleRate = &deviceRate;
    connections.playRate = &rate;
    connections.syncSettings = &sync;
    return connections;
}

//==============================================================================
/**
    The transport state, clock record, device rate, play rate and sync settings of
    one engine under test, in place of the program's process-wide ones: stopped,
    following nothing (its own clock at rate 1), 44.1 kHz, no chase and no LTC.
*/
struct EngineRecords
{
    std::atomic<int> transportState { 1 };
    std::atomic<TransportSource*> transportSource { nullptr };
    std::atomic<double> deviceSampleRate { 44100.0 };
    std::atomic<float> playRate { 1.0f };
    ExternalSyncSettings syncSettings;

    /** `connections` with these records filled in. */
    AudioEngine::Connections into (AudioEngine::Connections connections) noexcept
    {
        return withRecords (connections, transportState, transportSource, deviceSampleRate, playRate, syncSettings);
    }
};

/** `connections` with the process-wide records filled in, as the main component
    connects its engine: for runs whose other threads read those records too. */
inline AudioEngine::Connections withProcessWideRecords (AudioEngine::Connections connections) noexcept
{
    return withRecords (connections, transportState, activeTransportSource, deviceSampleRate, playRate, externalSyncSettings);
}
} // namespace engine_test
