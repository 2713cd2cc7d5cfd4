#include "engine/AudioEngine.h"

#include "engine/BlockTrackList.h"
#include "engine/DeviceCycle.h"
#include "engine/EventThreadTarget.h"
#include "engine/PlayedSet.h"
#include "engine/WakeWord.h"
#include "sync/ExternalSyncSettings.h"
#include "sync/LtcDecoderState.h"
#include "timeline/MasterSets.h"
#include "tracks/TimelineTrack.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <mutex>

namespace
{
constexpr double counterRange = 4294967296.0; // the millisecond counter wraps here

/** A difference of millisecond-counter values brought into [-2^31, 2^31). */
double wrapMs (double difference) noexcept
{
    if (difference >= counterRange / 2)
        return difference - counterRange;

    if (difference < -counterRange / 2)
        return difference + counterRange;

    return difference;
}

void clearOutputs (float* const* outputChannelData, int numOutputChannels, int numSamples) noexcept
{
    for (int channel = 0; channel < numOutputChannels; ++channel)
        if (outputChannelData[channel] != nullptr)
            juce::FloatVectorOperations::clear (outputChannelData[channel], numSamples);
}
} // namespace

//==============================================================================
AudioEngine::AudioEngine (MillisecondClock clockToUse)
    : clock (std::move (clockToUse))
{
}

AudioEngine::~AudioEngine()
{
    release();
}

std::uint32_t AudioEngine::now() const noexcept
{
    return clock ? clock() : juce::Time::getMillisecondCounter();
}

void AudioEngine::connect (const Connections& toUse) noexcept
{
    connections = toUse;

    if (preparedSampleRate > 0.0 && connections.deviceSampleRate != nullptr)
        connections.deviceSampleRate->store (preparedSampleRate);
}

void AudioEngine::prepare (double sampleRate, int blockSize)
{
    if (sampleRate > 0.0)
    {
        preparedSampleRate = sampleRate;

        if (connections.deviceSampleRate != nullptr)
            connections.deviceSampleRate->store (sampleRate);

        engineSampleRate = sampleRate;
    }

    blockSize = std::max (1, blockSize);

    const auto start = static_cast<double> (now());
    blockStartMs.store (start);
    blockEndMs.store (start);

    clickScratch.setSize (1, 5 * blockSize);
    mixScratch.setSize (10, 5 * blockSize);
    meterSmoothing = static_cast<float> (blockSize * 3e-5);
    preparedBlockSize = blockSize;
    lossConfirmationFrames = std::max (1, (int) std::lround (engineSampleRate * 0.1));
    followsDeviceCycles = false;
    lastBlockMovedPosition = false;

    outputRoutesChanged.store (true);
}

void AudioEngine::release() noexcept
{
    playedSetRequestsTaken.store (false);

    // A request the callback left behind: nobody else writes the set now.
    if (const auto requested = requestedPlayedSetIndex.exchange (-1); requested >= 0)
        playedSetIndex.store (static_cast<juce::uint8> (requested));
}

//==============================================================================
void AudioEngine::processBlock (const float* const* inputChannelData, int numInputChannels,
                                float* const* outputChannelData, int numOutputChannels, int numSamples) noexcept
{
    // The moment the block's first frame passed: the threads that follow the position
    // extrapolate from it. A device with a frame clock of its own tells it (the cycle's
    // start on that clock, however late the callback runs); otherwise it is the
    // callback's entry, taken before the block's own work delays it.
    const auto* const cycle = currentDeviceCycle();
    const auto handOverMs = clock ? 0.0 : cycle != nullptr ? cycle->firstFrameMs : juce::Time::getMillisecondCounterHiRes();
    blockHandOverMs = handOverMs;

    // Frames the device's clock ran on without this engine (a lost cycle): everything
    // that follows the position moves on by as much, so the loss costs that audio and
    // nothing later plays late. Frames counted lost before that this cycle tells were
    // not (DeviceCycle::framesLost) move it back; a loss no cycle took back within its
    // time goes to the log.
    const auto followed = cycle != nullptr && followsDeviceCycles && numSamples > 0;

    // Anything but the blocks moved the position since the last one: the waiting losses
    // can no longer take it back.
    if (playPositionSeconds.load() != positionAfterBlock)
        keepPendingLossesOffThePosition();

    if (followed && cycle->framesLost < 0)
        takeBackLostFrames ((std::uint32_t) -(std::int64_t) cycle->framesLost);

    confirmPendingLosses (std::max (0, numSamples));

    if (followed && cycle->framesLost > 0)
        skipLostFrames ((std::uint32_t) cycle->framesLost, handOverMs);

    followsDeviceCycles = cycle != nullptr;

    if (! engineReady.load (std::memory_order_acquire) || numSamples <= 0)
    {
        lastBlockMovedPosition = false;
        clearOutputs (outputChannelData, numOutputChannels, std::max (0, numSamples));
        return;
    }

    if (numSamples <= preparedBlockSize || preparedBlockSize <= 0)
    {
        processPreparedBlock (inputChannelData, numInputChannels, outputChannelData, numOutputChannels, numSamples);
        return;
    }

    // The device's buffer grew without a new start (JACK's size changed while running):
    // the scratch buffers hold five prepared blocks, so the block is played as prepared
    // ones, one after the other.
    const auto outputs = std::min (numOutputChannels, maxSplitChannels);
    const auto inputs = inputChannelData != nullptr ? std::min (numInputChannels, maxSplitChannels) : 0;

    if (outputs < numOutputChannels)
        for (int channel = outputs; channel < numOutputChannels; ++channel)
            if (outputChannelData[channel] != nullptr)
                juce::FloatVectorOperations::clear (outputChannelData[channel], numSamples);

    for (int offset = 0; offset < numSamples; offset += preparedBlockSize)
    {
        const auto length = std::min (preparedBlockSize, numSamples - offset);

        for (int channel = 0; channel < outputs; ++channel)
            splitOutputs[(size_t) channel] = outputChannelData[channel] != nullptr ? outputChannelData[channel] + offset : nullptr;

        for (int channel = 0; channel < inputs; ++channel)
            splitInputs[(size_t) channel] = inputChannelData[channel] != nullptr ? inputChannelData[channel] + offset : nullptr;

        if (handOverMs > 0.0)
            blockHandOverMs = handOverMs + offset * 1000.0 / engineSampleRate;

        processPreparedBlock (inputs > 0 ? splitInputs.data() : nullptr, inputs, splitOutputs.data(), outputs, length);
    }
}

void AudioEngine::processPreparedBlock (const float* const* inputChannelData, int numInputChannels,
                                        float* const* outputChannelData, int numOutputChannels, int numSamples) noexcept
{
    const auto positionBeforeBlock = playPositionSeconds.load();

    // Block clock.
    const auto blockSeconds = numSamples / engineSampleRate;
    {
        const auto advanced = blockStartMs.load() + blockSeconds * 1000.0;
        const auto behind = wrapMs (static_cast<double> (now() - 1u) - advanced);
        auto end = behind > 0.0 ? advanced + behind : advanced;

        if (end >= counterRange)
            end -= counterRange;

        blockEndMs.store (end);
    }

    // The stream clock: the device's cycle where it tells one, else the block clock
    // (which holds counter values in [0, 2^32)).
    if (followsDeviceCycles && blockHandOverMs > 0.0)
    {
        streamStartMs = std::fmod (blockHandOverMs, counterRange);
        streamEndMs = streamStartMs + blockSeconds * 1000.0;
    }
    else
    {
        streamStartMs = blockStartMs.load();
        streamEndMs = blockEndMs.load();
    }

    // The played set and a seek other threads asked for since the last block apply
    // before anything reads the set or the position.
    takePlayedSetRequest();

    if (double seek = 0.0; pendingSeek.take (seek) && std::isfinite (seek))
    {
        playPositionSeconds.store (seek);
        framesPlayedSinceSeek.store (0);
        alignPending = true;
    }

    clearOutputs (outputChannelData, numOutputChannels, numSamples);

    trackListMarked = connections.tracks != nullptr && connections.tracks->markForBlock();

    refreshOutputRouting();
    clickQueue.service();

    auto p0 = playPositionSeconds.load();
    const auto rate = decideRate (numSamples, blockSeconds, p0);

    publishPlayRate (rate);
    const auto advance = rate * blockSeconds;
    masterTimeSeconds.fetch_add (advance);

    followSets (advance);

    blockStartMs.store (blockEndMs.load());

    // A relocation or a set switch of this block moved the position: the block plays
    // from there.
    p0 = playPositionSeconds.load();

    // Frames skipped before this block can be taken back later only while the blocks
    // play on from where the skip put the position.
    if (p0 != positionBeforeBlock)
        keepPendingLossesOffThePosition();

    // Lanes read whole media samples: the source position moves by whole samples, and
    // the rate the block really plays at follows from their count. A stopped block
    // (rate 0) reads none.
    const auto s0 = std::llround (p0 * engineSampleRate);
    const auto s1 = std::llround ((p0 + advance) * engineSampleRate);
    sourceSamples = static_cast<int> (std::max<long long> (0, s1 - s0));
    publishPlayRate (static_cast<float> (sourceSamples) / static_cast<float> (numSamples));

    lastBlockRate = static_cast<float> (sourceSamples) / static_cast<float> (numSamples);
    lastBlockMovedPosition = false;

    // A played set that is not in use plays nothing and publishes no timing.
    if (tempoEditorOpen.load() || isSetInUse (playedSetIndex.load()))
        playBlock (inputChannelData, numInputChannels, outputChannelData, numOutputChannels, numSamples, p0, advance);

    applyOutputStage (outputChannelData, numOutputChannels, numSamples, outputEnabled.load());

    if (trackListMarked)
        connections.tracks->releaseBlock();

    trackListMarked = false;

    positionAfterBlock = playPositionSeconds.load();
}

void AudioEngine::playBlock (const float* const* inputChannelData, int numInputChannels,
                             float* const* outputChannelData, int numOutputChannels, int numSamples,
                             double p0, double advance) noexcept
{
    decodeLtcInput (inputChannelData, numInputChannels, numSamples);

    const auto editorOpen = tempoEditorOpen.load();
    const auto playing = isPlaying();

    if (editorOpen && playing)
    {
        playTempoEditorClip (outputChannelData, numOutputChannels, numSamples, p0);
        playPositionSeconds.fetch_add (advance);
    }

    // The jump flag as this block sees it; a playing block consumes it at its end.
    const auto jumped = connections.mainJumpFlag != nullptr && connections.mainJumpFlag->load();

    timingSlotIndex = static_cast<std::uint8_t> (1 - timingSlotIndex);
    const TimingSlot timing { playing, static_cast<float> (sourceSamples) / static_cast<float> (numSamples),
                              p0, now(), ++timedBlocks, blockHandOverMs };
    timingSlots[timingSlotIndex].store (timing);

    if (connections.eventThread != nullptr)
        connections.eventThread->timing.store (timing);

    if (! playing)
    {
        // The threads that follow the position sleep while nothing moves: they are
        // woken for the block that stops and for a stopped block somewhere else.
        const bool stopping = connections.eventThread != nullptr && connections.eventThread->moving.exchange (false);

        if (stopping || p0 != lastStoppedPosition)
            wakeEventThreads();

        lastStoppedPosition = p0;

        if (trackListMarked)
            connections.tracks->decayMeters (1.0f - meterSmoothing);

        return;
    }

    framesPlayedSinceSeek.fetch_add (numSamples);
    lastBlockMovedPosition = true;

    // The event thread never runs ahead of the end of the block just played.
    if (! editorOpen && connections.eventThread != nullptr)
        connections.eventThread->targetPosition.store (p0 + advance);

    // Every playing block wakes the threads that follow the position.
    lastStoppedPosition = std::numeric_limits<double>::quiet_NaN();
    wakeEventThreads();

    if (trackListMarked)
        scheduleAndMixClicks (outputChannelData, numOutputChannels, numSamples, p0, advance,
                              editorOpen ? tempoEditorJumpFlag.load() : jumped);

    // With the tempo editor open its clip is all that sounds, and the position has
    // already moved with it.
    if (editorOpen)
    {
        tempoEditorJumpFlag.store (false);
        return;
    }

    if (trackListMarked)
        mixTracks (outputChannelData, numOutputChannels, numSamples, p0, jumped);

    playPositionSeconds.fetch_add (advance);

    if (jumped)
        connections.mainJumpFlag->store (false);
}

void AudioEngine::applyOutputStage (float* const* outputChannelData, int numOutputChannels, int numSamples, bool enabled) noexcept
{
    if (! enabled)
    {
        clearOutputs (outputChannelData, numOutputChannels, numSamples);
        return;
    }

    for (int channel = 0; channel < numOutputChannels; ++channel)
    {
        auto* samples = outputChannelData[channel];

        if (samples == nullptr)
            continue;

        for (int i = 0; i < numSamples; ++i)
        {
            const auto sample = samples[i];
            samples[i] = std::isfinite (sample) ? std::clamp (sample, -10.0f, 10.0f) : 0.0f;
        }
    }
}

//==============================================================================
void AudioEngine::refreshOutputRouting() noexcept
{
    // The device's rate comes with the routes: both change when the device does.
    if (takeOverOutputRoutes (outputRoutesChanged, outputRoutesLock, pendingOutputRoutes, outputRoutes))
        engineSampleRate = deviceRate();
}

void AudioEngine::setOutputRoutes (const OutputRouteTable& routes)
{
    {
        std::lock_guard<std::mutex> lock (outputRoutesLock);
        pendingOutputRoutes = routes;
    }

    outputRoutesChanged.store (true);
}

float AudioEngine::decideRate (int numSamples, double blockSeconds, double p0) noexcept
{
    const auto* source = followedSource();

    if (source != nullptr && source->mode.load() == TransportSource::setRelativeMode)
        return chase (*source, true, numSamples, blockSeconds, p0);

    if (source == nullptr || source == &ownTransportSource || source->awaitingHandOver.load() != 0)
    {
        alignedSource = nullptr;
        followedSpeed.store (1.0f);
        return 1.0f;
    }

    // Variable speed re-anchors as the speed moves: only a hand-over or a seek places
    // the position there, the chase's filter follows the rest.
    if (connections.syncSettings != nullptr && connections.syncSettings->variableSpeed.load())
        return chase (*source, false, numSamples, blockSeconds, alignToSource (*source, p0, false));

    alignToSource (*source, p0, true);
    return 1.0f;
}

double AudioEngine::sourcePositionAt (const TransportAnchor& anchor, bool setRelative, int setIndex, double atMs) const noexcept
{
    const auto sinceArrival = wrapMs (atMs - (anchor.arrivalMs + anchor.arrivalMicros * 0.001));
    const auto sourceSeconds = sinceArrival * 0.001 * anchor.speed + anchor.timecodeMs * 0.001;

    // A deck's time is relative to its own set.
    if (setRelative)
        return sourceSeconds + (connections.sets != nullptr ? connections.sets->setStartSeconds (setIndex) : 0.0);

    // Master timecode, brought into the played set.
    const auto played = static_cast<int> (playedSetIndex.load());
    const auto inUse = isSetInUse (played);
    const auto timecodeStart = inUse ? (*connections.sets)[played].timecodeStart.load() : 0.0;
    const auto startPosition = inUse ? (*connections.sets)[played].startSeconds.load() : 0.0;
    const auto offset = connections.syncSettings != nullptr ? connections.syncSettings->offsetSeconds.load() : 0.0;
    return sourceSeconds + offset - timecodeStart + startPosition;
}

double AudioEngine::alignToSource (const TransportSource& source, double p0, bool onNewAnchor) noexcept
{
    if (&source != alignedSource)
    {
        alignedSource = &source;
        alignPending = true;
    }

    std::unique_lock<std::mutex> lock (transportSourceMutex, std::try_to_lock);
    TransportAnchor anchor;

    // A busy lock or a writer halfway through the anchor: a later block looks again.
    if (! lock.owns_lock() || ! source.anchor.tryLoad (anchor))
        return p0;

    if (onNewAnchor && (anchor.arrivalMs != alignedAnchor.arrivalMs || anchor.arrivalMicros != alignedAnchor.arrivalMicros
                        || anchor.timecodeMs != alignedAnchor.timecodeMs))
        alignPending = true;

    alignedAnchor = anchor;

    // Placed while playing: a stopped transport waits where it stands.
    if (! alignPending || ! isPlaying())
        return p0;

    alignPending = false;

    // The shell locates to the source from another thread, on the block clock, and its
    // seek lands a block or two off (or before it, the position is still elsewhere):
    // the position moves to the source's at this block's first frame, to the sample.
    const auto sourcePosition = sourcePositionAt (anchor, false, -1, streamStartMs);
    const auto offBy = std::abs (sourcePosition - p0);

    if (! (std::isfinite (sourcePosition) && offBy < alignWindowSeconds && offBy * engineSampleRate >= 1.0))
        return p0;

    playPositionSeconds.store (sourcePosition);
    relocate (sourcePosition);
    return sourcePosition;
}

float AudioEngine::chase (const TransportSource& source, bool setRelative, int numSamples, double blockSeconds, double p0) noexcept
{
    std::unique_lock<std::mutex> lock (transportSourceMutex, std::try_to_lock);

    if (! lock.owns_lock())
        return 1.0f;

    TransportAnchor anchor;

    // A writer halfway through the anchor counts as a busy lock: this block plays at 1.
    if (! source.anchor.tryLoad (anchor))
        return 1.0f;

    lastAnchor = anchor;
    followedSpeed.store (anchor.speed);

    const double speed = anchor.speed;
    stoppedRelocationHold = std::max (0.0, stoppedRelocationHold - blockSeconds);
    const auto k = std::min (0.5, 5e-5 * numSamples);

    // The source's position at the block's last frame (where the block should end) and
    // at its first (where a relocation puts it), on the stream clock.
    const auto setIndex = source.setIndex.load();
    const auto expected = numSamples * speed / (setRelative ? deviceRate() : engineSampleRate);
    const auto error = sourcePositionAt (anchor, setRelative, setIndex, streamEndMs) - p0;
    const auto sourcePosition = sourcePositionAt (anchor, setRelative, setIndex, streamStartMs);

    // A source standing, running backwards or without a speed: the block is stopped
    // at the source's position. It moves there when it is off by more than half a
    // millisecond, at most once in stoppedRelocationHoldSeconds of blocks, and not
    // at all while that position is not a number.
    if (! (speed > 0.0 && std::isfinite (speed)))
    {
        if (std::isfinite (sourcePosition) && std::abs (sourcePosition - p0) > 0.0005 && stoppedRelocationHold <= 0.0)
        {
            stoppedRelocationHold = stoppedRelocationHoldSeconds;
            playPositionSeconds.store (sourcePosition);
            relocate (sourcePosition);
        }

        return 0.0f;
    }

    auto rate = static_cast<float> ((k * error + (1.0 - k) * expected) / blockSeconds);

    // Too far off to chase: jump to the source and play this block at its speed.
    if (! (rate >= 0.2f && rate <= 5.0f) && std::isfinite (sourcePosition))
    {
        playPositionSeconds.store (sourcePosition);
        relocate (sourcePosition);
        rate = static_cast<float> (expected / blockSeconds);
    }

    return std::isfinite (rate) && rate > 0.0f ? rate : 0.0f;
}

bool AudioEngine::isPlaying() const noexcept
{
    return connections.transportState != nullptr && connections.transportState->load() == 0;
}

const TransportSource* AudioEngine::followedSource() const noexcept
{
    return connections.transportSource != nullptr ? connections.transportSource->load() : nullptr;
}

double AudioEngine::deviceRate() const noexcept
{
    if (connections.deviceSampleRate != nullptr)
        return connections.deviceSampleRate->load();

    return preparedSampleRate > 0.0 ? preparedSampleRate : engineSampleRate;
}

void AudioEngine::publishPlayRate (float rate) noexcept
{
    if (connections.playRate != nullptr)
        connections.playRate->store (rate);
}

void AudioEngine::followSets (double advance) noexcept
{
    const auto* source = followedSource();

    if (source == nullptr || source == &ownTransportSource
        || source->mode.load() == TransportSource::setRelativeMode || connections.sets == nullptr)
        return;

    MasterSets::SetAtMasterTime found;

    if (! connections.sets->findSetAtMasterTime (masterTimeSeconds.load(), found))
        return;

    // The master time found is the block's end: a playing block starts one advance
    // earlier, so that it ends there.
    if (found.setIndex != static_cast<int> (playedSetIndex.load()))
        switchPlayedSet (found.setIndex, found.position - (isPlaying() ? advance : 0.0));
}

//==============================================================================
void AudioEngine::takePlayedSetRequest() noexcept
{
    playedSetRequestsTaken.store (true);
    auto requested = requestedPlayedSetIndex.load();

    if (requested < 0)
        return;

    // The set first, then the request cleared: a locate handed over meanwhile finds
    // one of the two (playedSetForLocate()).
    playedSetIndex.store (static_cast<juce::uint8> (requested));
    requestedPlayedSetIndex.compare_exchange_strong (requested, -1);
}

void AudioEngine::publishLocate (int setIndex, double seconds) noexcept
{
    if (connections.eventThread != nullptr)
    {
        connections.eventThread->callbackLocate.store ({ static_cast<std::uint64_t> (setIndex), seconds, nextLocateOrder() });
        wakeEventThreads();
    }
}

void AudioEngine::relocate (double seconds) noexcept
{
    // The event thread hears it from the callback itself, in its next pass.
    publishLocate (playedSetIndex.load(), seconds);
    locateRequestSeconds.store (seconds);
    locateRequested.store (true, std::memory_order_release);
    raiseMainJumpFlag();
}

void AudioEngine::switchPlayedSet (int setIndex, double seconds) noexcept
{
    playedSetIndex.store (static_cast<juce::uint8> (setIndex));
    playPositionSeconds.store (seconds);
    framesPlayedSinceSeek.store (0);

    showSetRequestIndex.store (setIndex);
    showSetRequested.store (true, std::memory_order_release);
    relocate (seconds);
}

void AudioEngine::raiseMainJumpFlag() noexcept
{
    if (connections.mainJumpFlag != nullptr)
        connections.mainJumpFlag->store (true);
}

bool AudioEngine::isSetInUse (int setIndex) const noexcept
{
    return connections.sets != nullptr && setIndex >= 0 && setIndex < MasterSets::numSets
        && (*connections.sets)[setIndex].inUse.load();
}

void AudioEngine::skipLostFrames (std::uint32_t frames, double resumedMs) noexcept
{
    const auto seconds = (double) frames / engineSampleRate;
    const auto advance = (double) lastBlockRate * seconds;

    masterTimeSeconds.fetch_add (advance);

    // No room: the oldest waiting loss stands.
    if (numPendingLosses == maxPendingLosses)
        recordOldestPendingLoss();

    auto& loss = pendingLosses[(size_t) numPendingLosses++];
    loss = { frames, resumedMs, advance, 0.0, lossConfirmationFrames };

    // A playing position moves on as the blocks it lost would have moved it; the next
    // block plays from there, its clips and LTC rings catching up as after any drift.
    if (lastBlockMovedPosition && isPlaying())
    {
        playPositionSeconds.fetch_add (advance);
        framesPlayedSinceSeek.fetch_add ((std::int64_t) frames);
        loss.positionSeconds = advance;
    }

    positionAfterBlock = playPositionSeconds.load();
}

void AudioEngine::takeBackLostFrames (std::uint32_t frames) noexcept
{
    while (frames > 0 && numPendingLosses > 0)
    {
        auto& loss = pendingLosses[(size_t) numPendingLosses - 1];
        const auto taken = std::min (frames, loss.frames);
        const auto share = (double) taken / (double) loss.frames;

        masterTimeSeconds.fetch_sub (loss.masterSeconds * share);

        // The position goes back only while nothing but the blocks moved it since the
        // skip: those blocks played early the audio the next ones play again.
        if (loss.positionSeconds > 0.0)
        {
            playPositionSeconds.fetch_sub (loss.positionSeconds * share);
            framesPlayedSinceSeek.fetch_sub ((std::int64_t) taken);
        }

        loss.masterSeconds -= loss.masterSeconds * share;
        loss.positionSeconds -= loss.positionSeconds * share;
        loss.frames -= taken;
        frames -= taken;

        if (loss.frames == 0)
            --numPendingLosses;
    }

    positionAfterBlock = playPositionSeconds.load();
}

void AudioEngine::keepPendingLossesOffThePosition() noexcept
{
    for (int i = 0; i < numPendingLosses; ++i)
        pendingLosses[(size_t) i].positionSeconds = 0.0;
}

void AudioEngine::confirmPendingLosses (int frames) noexcept
{
    for (int i = 0; i < numPendingLosses; ++i)
        pendingLosses[(size_t) i].framesToWait -= frames;

    while (numPendingLosses > 0 && pendingLosses[0].framesToWait <= 0)
        recordOldestPendingLoss();
}

void AudioEngine::recordOldestPendingLoss() noexcept
{
    const auto frames = pendingLosses[0].frames;
    const auto resumedMs = pendingLosses[0].resumedMs;
    std::move (pendingLosses.begin() + 1, pendingLosses.begin() + numPendingLosses, pendingLosses.begin());
    --numPendingLosses;

    const auto written = lostCyclesWritten.load (std::memory_order_relaxed);
    lostCycles[(size_t) (written % lostCycleRecords)].store ({ frames, engineSampleRate, resumedMs });
    lostCyclesWritten.store (written + 1, std::memory_order_release);
    lostCycleCount.fetch_add (1);
    lostFrameCount.fetch_add (frames);
}

bool AudioEngine::takeLostCycle (LostCycle& out) noexcept
{
    const auto written = lostCyclesWritten.load (std::memory_order_acquire);
    auto taken = lostCyclesTaken.load (std::memory_order_relaxed);

    // The callback wrote over records nobody took in time: those are gone.
    if (written - taken > (std::uint64_t) lostCycleRecords)
        taken = written - (std::uint64_t) lostCycleRecords;

    while (taken != written)
    {
        const bool read = lostCycles[(size_t) (taken % lostCycleRecords)].tryLoad (out);
        ++taken;

        if (read)
        {
            lostCyclesTaken.store (taken, std::memory_order_relaxed);
            return true;
        }
    }

    lostCyclesTaken.store (taken, std::memory_order_relaxed);
    return false;
}

AudioEngine::AudioThreadRequests AudioEngine::pollAudioThreadRequests() noexcept
{
    AudioThreadRequests requests;

    if (showSetRequested.exchange (false, std::memory_order_acq_rel))
    {
        requests.showSet = true;
        requests.setIndex = showSetRequestIndex.load();
    }

    if (locateRequested.exchange (false, std::memory_order_acq_rel))
    {
        requests.locate = true;
        requests.locateSeconds = locateRequestSeconds.load();
    }

    return requests;
}

TimingPublication AudioEngine::publishTargetTiming (TargetTimingHandOver& target)
{
    return publishNewerTiming (timingSlots, target, lastPublishedBlock, &lastAnnouncedTiming);
}

//==============================================================================
void AudioEngine::decodeLtcInput (const float* const* inputChannelData, int numInputChannels, int numSamples) noexcept
{
    auto* decoder = connections.ltcDecoder;
    const auto* sync = connections.syncSettings;

    if (decoder == nullptr || sync == nullptr || inputChannelData == nullptr || numSamples < 1
        || ! sync->ltcEnabled.load (std::memory_order_relaxed))
        return;

    const auto channel = sync->ltcInputChannel.load (std::memory_order_relaxed);

    if (channel < 0 || channel >= numInputChannels)
        return;

    // Arrivals count from the block's first frame on the stream clock.
    decodeLtcBlock (*decoder, inputChannelData[channel], numSamples, streamStartMs);
}

void AudioEngine::playTempoEditorClip (float* const* outputChannelData, int numOutputChannels, int numSamples, double) noexcept
{
    tempoEditorClip.render (outputChannelData, numOutputChannels, numSamples, mixScratch);
}
