#pragma once

#include "engine/AudioEngine.h"
#include "engine/EventThreadTarget.h"
#include "engine/PlayedSet.h"
#include "model/Identifiers.h"
#include "sync/LtcDecoderState.h"
#include "timeline/MasterSets.h"

#include "engine/EngineRecords.h"

#include <atomic>

namespace engine_test
{
/**
    The real engine set up to follow master timecode at fixed speed: one set from
    01:00:00:00 (positions in it count from there) `durationTicks` long, played; its
    own records, following its own clock until a source is handed over; LTC read from
    input channel 0 into `decoder` at 25 fps. Prepared and ready.
*/
struct ChasedEngine
{
    static constexpr double firstLabelSeconds = 3600.0;
    static constexpr int ltcFps = 25;

    ChasedEngine (double rate, int blockFrames, int durationTicks, AudioEngine::MillisecondClock clock = {})
        : setsNode (makeSetsNode (durationTicks)), sets (setsNode), engine (std::move (clock))
    {
        playedSetIndex = 0;
        records.deviceSampleRate = rate;
        records.syncSettings.ltcEnabled = true;
        records.syncSettings.ltcInputChannel = 0;
        decoder.configure (rate, ltcFps, false);

        AudioEngine::Connections connections { &sets, &eventThread, &jumpFlag, nullptr };
        connections.ltcDecoder = &decoder;
        engine.connect (records.into (connections));
        engine.prepare (rate, blockFrames);
        engine.engineReady = true;
        records.transportSource = &engine.ownTransportSource;
    }

    static juce::ValueTree makeSetsNode (int durationTicks)
    {
        juce::ValueTree node (IDs::masterSets), set (IDs::masterSet);
        set.setProperty (IDs::setIndex, 0, nullptr);
        set.setProperty (IDs::timecodeStart, firstLabelSeconds, nullptr);
        set.setProperty (IDs::startTicks, 0, nullptr);
        set.setProperty (IDs::durationTick, durationTicks, nullptr);
        node.appendChild (set, nullptr);
        return node;
    }

    /** The shell's hand-over as the transport makes it: the source's time at the block
        clock now, as the set position to seek to. */
    double handOverPosition (const TransportSource& source) const
    {
        const auto anchor = source.anchor.load();
        const auto sinceArrival = static_cast<std::int32_t> (static_cast<std::uint32_t> (engine.blockStartMs.load()) - anchor.arrivalMs);
        return (sinceArrival * static_cast<double> (anchor.speed) + anchor.timecodeMs) * 0.001 - firstLabelSeconds;
    }

    juce::ValueTree setsNode;
    MasterSets sets;
    EventThreadTarget eventThread;
    std::atomic<bool> jumpFlag { false };
    EngineRecords records;
    LtcDecoderState decoder;
    AudioEngine engine;
};
} // namespace engine_test
