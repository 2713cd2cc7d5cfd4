// AudioEngine's lanes: what the audio callback mixes from the published lanes
// (clicks, timecode, audio clips, the sound of video clips) and their meters. The
// callback's timing, chase and set changes are in AudioEngine.cpp.

#include "engine/AudioEngine.h"

#include "engine/BlockTrackList.h"
#include "engine/SetTimecodeLtc.h"
#include "timeline/MasterSets.h"
#include "media/VideoTrack.h"
#include "tracks/AudioTrack.h"
#include "tracks/ClickTrack.h"
#include "tracks/TimecodeTrack.h"
#include "tracks/TimelineTrack.h"

#include <algorithm>
#include <array>
#include <cmath>

// Adds the sound of the published lanes to the device's output buffers, one block at a time, and
// moves the meters of the click, audio and video lanes. Each mixer walks the block lanes, picks
// its own by trackType and finds the output channels through findRoute, which gives null when no
// route has the lane's hash. Clicks and LTC are built in clickScratch, audio clips in mixScratch,
// and video sound comes straight from its ring; the results are added to what the outputs already
// hold. sourceSamples has to be set for the block beforehand: against numSamples it gives the play
// rate, and 0 means stopped.
const OutputRoute* AudioEngine::findRoute (const TimelineTrack& lane) const noexcept
{
    return outputRoutes.find (lane.audioOutputHash.load (std::memory_order_relaxed));
}

// One step of exponential smoothing per call, so the fall of a meter depends on being called every
// block. With a smoothing of 0.25, a meter at 0.8 and a level of 0, the new value is 0.6. The load
// and the store are separate steps, so two threads updating the same lane could lose a step.
void AudioEngine::updateMeter (TimelineTrack& lane, double level) const noexcept
{
    const double s = meterSmoothing;
    const auto meter = (1.0 - s) * lane.levelMeter.load (std::memory_order_relaxed) + s * level;
    lane.levelMeter.store (meter, std::memory_order_relaxed);

    // Below this floor no repaint is asked for, so a meter that has died away stops causing
    // redraws although its value still shrinks.
    if (meter > 0.0001)
        lane.meterRepaintRequested.store (true, std::memory_order_relaxed);
}

void AudioEngine::decayMeter (TimelineTrack& lane) const noexcept
{
    updateMeter (lane, 0.0);
}

// Gives the loudest absolute sample of one scratch channel, before any gain; callers scale it by
// what the meter should show.
float AudioEngine::scratchPeak (const juce::AudioBuffer<float>& scratch, int channel, int numSamples) noexcept
{
    // A buffer still flagged as cleared is silent, so the scan is saved; a channel the scratch
    // does not have counts as silence too.
    if (scratch.hasBeenCleared() || channel >= scratch.getNumChannels())
        return 0.0f;

    return scratch.getMagnitude (channel, 0, std::min (numSamples, scratch.getNumSamples()));
}

// Starts a tick on each click lane that is not silent when a beat falls into the block [p0, p0 +
// advance), then renders and adds whatever is sounding. The two steps are apart because a tick
// usually outlasts the block it began in, so rendering goes on in blocks without a beat.
void AudioEngine::scheduleAndMixClicks (float* const* outputChannelData, int numOutputChannels, int numSamples,
                                        double p0, double advance, bool jumped) noexcept
{
    auto* list = connections.tracks;
    const int laneCount = list != nullptr ? list->getNumBlockLanes() : 0;

    const auto forEachClickLane = [&] (auto&& action)
    {
        for (int i = 0; i < laneCount; ++i)
            if (auto* lane = list->getBlockLane (i); lane != nullptr && lane->trackType == TrackType::click)
                action (static_cast<ClickTrack&> (*lane));
    };

    const bool rulerDragged = connections.rulerDragFlag != nullptr && connections.rulerDragFlag->load();

    // Even with no click to play the meters have to be stepped, or they would freeze at their last
    // level.
    if (! mainClickEnabled.load() || rulerDragged)
    {
        forEachClickLane ([this] (ClickTrack& lane) { decayMeter (lane); });
        return;
    }

    // After a locate no tail of a tick from before it plays on, whether or not a beat
    // falls into this block.
    if (jumped)
        forEachClickLane ([] (ClickTrack& lane) { lane.stopTicks(); });

    // At most one beat per block, ticked at its offset into the block whatever still
    // sounds of the ticks before it.
    const auto p1 = p0 + advance;
    ClickBeat beat;

    // A stopped block has p1 equal to p0; the test keeps it from ticking and keeps the division
    // below from dividing by zero.
    if (p1 > p0 && clickQueue.findBeatInBlock (p0, p1, beat))
    {
        // The beat's share of the block's time becomes a sample index: 5 ms into a 10 ms block of
        // 480 samples gives 240. The clamp keeps a rounding error at either edge inside the
        // buffer.
        const auto offset = std::clamp ((int) ((beat.time - p0) / (p1 - p0) * numSamples), 0, numSamples - 1);

        forEachClickLane ([&] (ClickTrack& lane)
        {
            if (! lane.silent.load())
                lane.startTick (beat.downbeat, offset);
        });
    }

    // Ticks play at device speed: the rate moves the beats, not the sound.
    const auto master = masterVolume.load();

    forEachClickLane ([&] (ClickTrack& lane)
    {
        // Silencing a lane cuts off a tick that is already sounding, and the lane then takes the
        // decay path below.
        if (lane.silent.load())
            lane.stopTicks();

        if (! lane.isTicking())
        {
            decayMeter (lane);
            return;
        }

        lane.renderTicks (clickScratch, numSamples);

        const auto volume = (float) lane.volumeGain.load (std::memory_order_relaxed);
        // Metered before the route is looked up, so a lane without an output still shows its
        // level. The master volume is left out: the meter shows the lane, not the mix.
        updateMeter (lane, scratchPeak (clickScratch, 0, numSamples) * volume);

        const auto* route = findRoute (lane);

        if (route == nullptr)
            return;

        const auto* scratch = clickScratch.getReadPointer (0);

        // The tick is mono: channel 0 of the scratch goes to each routed channel, with that
        // channel's own gain.
        for (int r = 0; r < route->channelCount; ++r)
        {
            const auto channel = route->channels[(size_t) r];

            // A route can name a channel this device lacks or has no buffer for; it is skipped and
            // the rest still play.
            if (channel < 0 || channel >= numOutputChannels || outputChannelData[channel] == nullptr)
                continue;

            juce::FloatVectorOperations::addWithMultiply (outputChannelData[channel], scratch,
                                                          volume * master * lane.getChannelGain (r), numSamples);
        }
    });
}

// Only the timecode lanes are told of a jump, since their rings have to be restarted. Audio clips
// notice it as drift between the play position and their stream, and video sound works out its
// ring position afresh each block.
void AudioEngine::mixTracks (float* const* outputChannelData, int numOutputChannels, int numSamples,
                             double p0, bool jumped) noexcept
{
    mixTimecodeTracks (outputChannelData, numOutputChannels, numSamples, p0, jumped);
    mixAudioTracks (outputChannelData, numOutputChannels, numSamples, p0);
    mixVisualMediaTracks (outputChannelData, numOutputChannels, numSamples, p0);
}

// A lane gets its LTC in one of two ways: synthesised here from the played set's timecode, or read
// from the rings of its items, where at most one item sounds per block. After takeItems every way
// out of the lane must pass dropItems, also when no items came back, and the items may not be used
// after it.
void AudioEngine::mixTimecodeTracks (float* const* outputChannelData, int numOutputChannels, int numSamples,
                                     double p0, bool jumped) noexcept
{
    auto* list = connections.tracks;
    const int laneCount = list != nullptr ? list->getNumBlockLanes() : 0;
    const auto set = playedSetIndex.load();
    // Source samples per output sample: 960 source samples for a block of 480 give 2.0.
    const auto playRate = (double) sourceSamples / (double) numSamples;

    for (int laneIndex = 0; laneIndex < laneCount; ++laneIndex)
    {
        auto* laneBase = list->getBlockLane (laneIndex);

        if (laneBase == nullptr || laneBase->trackType != TrackType::timecode)
            continue;

        auto& lane = static_cast<TimecodeTrack&> (*laneBase);

        // The routed channels that exist on this device.
        std::array<float*, OutputRoute::maxChannels> routed {};
        int routedCount = 0;

        // Appends to routed without resetting the count, so it may run only once per lane. Both
        // callers keep to this: the set branch ends in continue, and the item loop breaks after
        // the call.
        const auto collectRoute = [&]
        {
            if (const auto* route = findRoute (lane))
                for (int r = 0; r < route->channelCount; ++r)
                    if (const auto out = route->channels[(size_t) r];
                        out >= 0 && out < numOutputChannels && outputChannelData[out] != nullptr)
                        routed[(size_t) routedCount++] = outputChannelData[out];
        };

        if (lane.timecodeFromSet.load())
        {
            if (! lane.ltcEnabled.load())
                continue;

            collectRoute();

            // A stopped block sends no LTC.
            if (routedCount == 0 || sourceSamples <= 0)
                continue;

            const bool inUse = isSetInUse (set);
            // The set list is indexed only when the set is in use; otherwise both times are passed
            // as 0.
            const auto timecode = SetTimecodeLtc::blockTimecodeSeconds (inUse,
                                                                       inUse ? (*connections.sets)[set].timecodeStart.load() : 0.0,
                                                                       inUse ? (*connections.sets)[set].startSeconds.load() : 0.0,
                                                                       p0);
            SetTimecodeLtc::synthesise (lane.fpsIndex.load(), timecode, playRate, engineSampleRate,
                                        routed.data(), routedCount, numSamples);
            continue;
        }

        const auto* items = lane.takeItems (set, TimecodeTrack::audioReader);

        if (items == nullptr)
        {
            lane.dropItems (set, TimecodeTrack::audioReader);
            continue;
        }

        // A seek: every ring starts again from the new position.
        if (jumped)
        {
            for (const auto& item : *items)
                item->restartLtc (p0);

            lane.dropItems (set, TimecodeTrack::audioReader);
            continue;
        }

        // Handled before the stopped check, so that a restart asked for while the transport stands
        // still is not put off until it runs.
        for (const auto& item : *items)
            if (item->takeRestartRequest())
                item->restartLtc (p0);

        // A stopped block takes nothing from the rings.
        if (sourceSamples <= 0)
        {
            lane.dropItems (set, TimecodeTrack::audioReader);
            continue;
        }

        for (const auto& itemPtr : *items)
        {
            auto& item = *itemPtr;

            // An unprimed ring has nothing to play yet; it is told where playback is, and the next
            // item gets its turn.
            if (! item.ltc.isPrimed())
            {
                item.ltc.followPlayPosition (p0);
                continue;
            }

            // Every block, so that a ring full at a restart is emptied and refilled
            // before the item is heard.
            if (! item.ltc.syncReader())
                continue;

            if (! lane.ltcEnabled.load())
                break;

            // Output samples of this block before the item starts and after it ends.
            const auto lead = (int) std::clamp ((item.getStartSeconds() - p0) * engineSampleRate, 0.0, (double) numSamples);
            const auto trail = (int) std::clamp ((p0 - item.getEndSeconds()) * engineSampleRate + numSamples, 0.0, (double) numSamples);
            // Zero or less means the item lies outside the block. At rate 1 and 48 kHz, an item
            // starting 4 ms into a block of 480 samples has a lead of 192, no trail and 288
            // covered samples.
            const auto covered = numSamples - (lead + trail);

            if (covered <= 0)
                continue;

            // Only the ring samples that the covered part plays are taken, so that an
            // item starting inside a block keeps its LTC in step with the timeline.
            const auto wanted = std::min (clickScratch.getNumSamples(),
                                          std::max (1, sourceSamples - (int) ((double) (lead + trail) * playRate)));

            // The ring must hold more than is wanted. If it runs short the lane stays silent for
            // this block and nothing is taken, rather than sending a broken piece of LTC.
            if (item.ltc.getNumReady() <= wanted)
                break;

            collectRoute();

            if (! clickScratch.hasBeenCleared())
                clickScratch.clear();

            // Read even when no routed channel exists, so the ring does not depend on the output
            // being there.
            const auto taken = item.readLtcSamples (clickScratch, wanted);
            const auto* scratch = clickScratch.getReadPointer (0);

            if (taken <= 0)
                break;

            // LTC goes out at its own level, without the lane's gain.
            for (int r = 0; r < routedCount; ++r)
            {
                auto* output = routed[(size_t) r] + lead;

                // Picks source samples by truncating the scaled index: at rate 2, output sample 3
                // takes source sample 6. If fewer were taken than needed, the last one is held
                // instead of reading past them.
                for (int i = 0; i < covered; ++i)
                    output[i] += scratch[std::min (taken - 1, (int) ((double) i * playRate))];
            }

            break;
        }

        lane.dropItems (set, TimecodeTrack::audioReader);
    }
}

// Pulls each clip that touches the block from its stream into mixScratch, corrects drift on the
// way, and adds the channels to their routed outputs. Two holds are nested: the lane's items from
// takeItems to dropItems, and each clip's stream from take to drop, on the null path as well.
void AudioEngine::mixAudioTracks (float* const* outputChannelData, int numOutputChannels, int numSamples, double p0) noexcept
{
    auto* list = connections.tracks;
    const int laneCount = list != nullptr ? list->getNumBlockLanes() : 0;
    const auto set = playedSetIndex.load();
    const auto master = masterVolume.load();
    // A play position before zero is treated as zero, so clips are placed from the start of the
    // timeline.
    const auto pc = std::max (0.0, p0);
    const auto rate = (float) sourceSamples / (float) numSamples;
    // Never more than the scratch can hold; the reads below are limited by this count as well.
    const auto pulled = std::min (sourceSamples, mixScratch.getNumSamples());
    const auto sourceEnd = pc + (double) sourceSamples / engineSampleRate;

    for (int laneIndex = 0; laneIndex < laneCount; ++laneIndex)
    {
        auto* laneBase = list->getBlockLane (laneIndex);

        if (laneBase == nullptr || laneBase->trackType != TrackType::audio)
            continue;

        auto& lane = static_cast<AudioTrack&> (*laneBase);
        const auto volume = lane.volumeGain.load (std::memory_order_relaxed);
        const auto gain = (float) volume * master;
        const auto* route = findRoute (lane);
        const bool silenced = lane.silent.load();
        float acc = 0.0f;

        // A stopped block (no source samples) pulls no media.
        if (const auto* clips = lane.takeItems (set); clips != nullptr && ! silenced && sourceSamples > 0)
        {
            for (const auto& clipPtr : *clips)
            {
                auto& clip = *clipPtr;

                const auto start = clip.getStartSeconds();

                if (clip.clip.mediaUnavailable.load() || sourceEnd <= start || pc > clip.getEndSeconds())
                    continue;

                // A clip starting inside a block at rate 1 starts at its own sample of the
                // block; at other rates with the first block at or after its start.
                int lead = 0;

                if (pc < start)
                {
                    // At 48 kHz a clip starting 2 ms after pc gets a lead of 96. Rounding can
                    // bring this up to the block length, in which case the clip waits for the next
                    // block.
                    lead = (int) std::llround ((start - pc) * engineSampleRate);

                    if (sourceSamples != numSamples || lead >= numSamples)
                        continue;
                }

                auto& player = clip.clip.transport;
                const auto* stream = player.take();

                if (stream == nullptr)
                {
                    player.drop();
                    continue;
                }

                if (! player.isPlaying())
                    player.start();

                // Drift beyond half a millisecond: a small one (up to a quarter of what the
                // block reads) is taken in by this block's reading step, keeping the ring;
                // a larger one seeks back to where the clip is, within its trim.
                const auto cs = clip.getContentStartSeconds();
                const auto ce = clip.getContentEndSeconds();
                const auto deviceRate = stream->getDeviceRate();
                // The content time the first pulled sample should have. A clip at 10 s whose
                // content starts at 2 s, with pc at 12.5 s, expects 4.5 s; with a lead, the result
                // is the content start itself, give or take the rounding.
                const auto expected = pc + (double) lead / engineSampleRate - start + cs;
                const auto readTime = deviceRate > 0.0 ? (double) stream->getNextReadPosition() / deviceRate : 0.0;
                const auto count = pulled - lead;
                auto reading = (double) count;

                if (std::abs (expected - readTime) > 0.0005 && deviceRate > 0.0)
                {
                    // Counted in stream samples, and positive when the stream lags. For a count of
                    // 480 the limit is 120: a lag of 48 reads 528 samples into the 480, a lead of
                    // 48 reads 432, and a difference of 200 seeks.
                    const auto behind = (expected - readTime) * deviceRate;

                    if (expected >= cs && expected <= ce && std::abs (behind) <= count / 4.0)
                        reading = count + behind;
                    else
                        stream->setNextReadPosition (std::llround (deviceRate * (expected < cs ? cs : std::min (expected, ce))));
                }

                // The scratch is shared by all clips, so what the previous one left must not sound
                // in a channel that this pull does not fill.
                if (! mixScratch.hasBeenCleared())
                    mixScratch.clear();

                stream->pull (mixScratch, count, reading);

                const auto channels = std::min (clip.clip.numChannels.load(), AudioClipMedia::maxChannels);
                const auto routeCount = route != nullptr ? route->channelCount : 0;

                for (int r = 0; r < routeCount; ++r)
                {
                    const auto out = route->channels[(size_t) r];

                    if (out < 0 || out >= numOutputChannels || outputChannelData[out] == nullptr)
                        continue;

                    const auto channelGain = lane.getChannelGain (r);

                    // channelRouting holds a slot in the lane's route, not a device channel.
                    // Several clip channels may name the same slot and are then summed there.
                    for (int c = 0; c < channels; ++c)
                    {
                        if (clip.clip.channelRouting[(size_t) c].load (std::memory_order_relaxed) != r)
                            continue;

                        const auto* scratch = mixScratch.getReadPointer (c);
                        auto* output = outputChannelData[out];
                        const auto g = gain * channelGain;

                        // Only the first branch needs the lead, as a clip with one was passed over
                        // at other rates. The second branch steps through the source: 240 samples
                        // for 480 outputs give a rate of 0.5, so output sample 479 reads source
                        // sample 239.
                        if (sourceSamples == numSamples)
                            juce::FloatVectorOperations::addWithMultiply (output + lead, scratch, g, numSamples - lead);
                        else
                            for (int i = 0; i < numSamples; ++i)
                                output[i] += scratch[std::min (pulled - 1, (int) ((float) i * rate))] * g;

                        // The meter follows the loudest routed channel of the loudest clip, not
                        // the sum of overlapping clips. The lane's volume is applied once, after
                        // the loop.
                        acc = std::max (acc, scratchPeak (mixScratch, c, count) * channelGain);
                    }
                }

                player.drop();
            }
        }

        // Outside the condition on purpose: takeItems ran in its initialiser even when the lane is
        // silenced or the block stopped, so the drop has to run then too.
        lane.dropItems (set);
        updateMeter (lane, acc * volume);
    }
}

// Needs no scratch and keeps no read position: the ring frame for each block is worked out from
// the play position, so a seek or a change of rate needs no handling here. Only frames the ring
// holds for that position can sound.
void AudioEngine::mixVisualMediaTracks (float* const* outputChannelData, int numOutputChannels, int numSamples, double p0) noexcept
{
    auto* list = connections.tracks;
    const int laneCount = list != nullptr ? list->getNumBlockLanes() : 0;
    const auto set = playedSetIndex.load();
    const auto master = masterVolume.load();
    const auto pc = std::max (0.0, p0);
    // Seconds of play position per output sample (the play rate over the device rate).
    const auto secondsPerSample = numSamples > 0 ? (double) sourceSamples / (double) numSamples / engineSampleRate : 0.0;
    const auto blockEnd = pc + secondsPerSample * numSamples;

    for (int laneIndex = 0; laneIndex < laneCount; ++laneIndex)
    {
        auto* laneBase = list->getBlockLane (laneIndex);

        if (laneBase == nullptr || laneBase->trackType != TrackType::video)
            continue;

        auto& lane = static_cast<VideoTrack&> (*laneBase);
        const auto volume = lane.volumeGain.load (std::memory_order_relaxed);
        const auto* route = findRoute (lane);
        const auto routeCount = route != nullptr ? route->channelCount : 0;
        float acc = 0.0f;

        // A stopped block (no source samples) plays no sound.
        if (const auto* items = lane.takeItems (set, VideoTrack::audioReader);
            items != nullptr && ! lane.silent.load() && sourceSamples > 0 && routeCount > 0)
        {
            for (const auto& itemPtr : *items)
            {
                auto& item = *itemPtr;
                const auto playStart = item.playStart.load(), playEnd = item.playEnd.load();

                if (item.isStill.load() || blockEnd <= playStart || pc >= playEnd)
                    continue;

                // Held until releaseAudioRing at the end of the pass. A null result is not
                // released, so the early continue is right here, and any new exit below must
                // release first.
                const auto* ring = item.acquireAudioRing();

                if (ring == nullptr)
                    continue;

                // Added to a play position, this gives the media time: an item starting at 20 s
                // with content from 3 s has an offset of -17, so position 21 s plays media second
                // 4.
                const auto mediaOffset = item.contentStartSeconds.load() - item.getTimes().start;
                const auto gain = (float) volume * master * item.gain.load (std::memory_order_relaxed);
                const auto channels = std::min (ring->channels, VideoContent::routedChannels);

                // The samples of the block that lie inside the item's span.
                const auto firstInside = std::clamp ((int) std::ceil ((playStart - pc) / secondsPerSample - 1.0e-9), 0, numSamples);
                // Both bounds round up to the first sample at or after the edge, and this one is
                // exclusive, so an item ending where the next starts shares no sample with it and
                // leaves no gap. The tiny subtraction keeps an edge meant to fall on sample 96
                // from becoming 97 through a rounding error.
                const auto endInside = std::clamp ((int) std::ceil ((playEnd - pc) / secondsPerSample - 1.0e-9), 0, numSamples);
                // True when one output sample advances the ring by exactly one frame, as with a 48
                // kHz ring on a 48 kHz device at rate 1; the whole span can then be added in one
                // call.
                const bool contiguous = std::abs (secondsPerSample * ring->sampleRate - 1.0) < 1.0e-9;
                const auto firstFrame = std::llround ((pc + firstInside * secondsPerSample + mediaOffset) * ring->sampleRate);

                for (int r = 0; r < routeCount; ++r)
                {
                    const auto out = route->channels[(size_t) r];

                    if (out < 0 || out >= numOutputChannels || outputChannelData[out] == nullptr)
                        continue;

                    const auto g = gain * lane.getChannelGain (r);

                    for (int c = 0; c < channels; ++c)
                    {
                        if (item.channelRouting[(size_t) c].load (std::memory_order_relaxed) != r)
                            continue;

                        auto* output = outputChannelData[out];

                        if (contiguous)
                        {
                            ring->addChannelTo (output + firstInside, endInside - firstInside, firstFrame, c, g);
                        }
                        else
                        {
                            // Each frame is computed from i rather than by adding up steps, so
                            // rounding errors do not build up across the block.
                            for (int i = firstInside; i < endInside; ++i)
                                ring->addChannelTo (output + i, 1,
                                                    std::llround ((pc + i * secondsPerSample + mediaOffset) * ring->sampleRate), c, g);
                        }

                        acc = std::max (acc, ring->peakOf (endInside - firstInside, firstFrame, c) * lane.getChannelGain (r));
                    }
                }

                item.releaseAudioRing();
            }
        }

        // Runs for each video lane, played or not, to match the takeItems in the condition; the
        // meter update after it lets a lane without sound fall to zero.
        lane.dropItems (set, VideoTrack::audioReader);
        updateMeter (lane, acc * volume);
    }
}
