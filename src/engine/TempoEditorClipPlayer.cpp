/*
 * Plays one clip into the audio callback's outputs. Control calls swap the source or store a seek
 * in an atomic; render() takes the source, applies the seek, pulls a block into scratch and mixes
 * it in. With no source taken, a stored seek stays pending.
 */
#include "engine/TempoEditorClipPlayer.h"

#include <algorithm>
#include <cmath>

void TempoEditorClipPlayer::setSource (std::unique_ptr<juce::AudioFormatReader> reader, ClipReadAhead& thread,
                                       double rate)
{
    deviceRate.store (rate);
    // Cleared before the new source goes in, so a seek left over from the former clip cannot move
    // this one.
    requestedSample.store (-1);
    player.setSource (std::move (reader), thread, maxChannels, rate);
}

void TempoEditorClipPlayer::clearSource()
{
    player.clearSource();
    player.releaseRetired();
}

void TempoEditorClipPlayer::prepare (double rate)
{
    deviceRate.store (rate);
    player.prepare (rate);
}

void TempoEditorClipPlayer::seekSeconds (double clipSeconds) noexcept
{
    const auto rate = deviceRate.load();

    // Written as a negation so that a NaN rate is refused too; before a rate is set, seeks are
    // dropped.
    if (! (rate > 0.0) || ! std::isfinite (clipSeconds))
        return;

    // Far beyond any file, and far from overflowing.
    const auto samples = std::clamp (std::trunc (rate * clipSeconds), 0.0, 1.0e15);
    // At 48000 Hz, 1.5 s stores 72000 and -2 s stores 0, so -1 can only mean no request.
    requestedSample.store ((juce::int64) samples);
}

void TempoEditorClipPlayer::render (float* const* outputs, int numOutputs, int numSamples,
                                    juce::AudioBuffer<float>& scratch) noexcept
{
    const auto* stream = player.take();

    if (stream == nullptr)
    {
        player.drop();
        lastReadPosition.store (-1);
        return;
    }

    // The exchange reads and empties the request in one step; a seek stored just afterwards waits
    // for the next block.
    if (const auto request = requestedSample.exchange (-1); request >= 0)
        stream->setNextReadPosition (request);

    if (! player.isPlaying())
        player.start();

    const auto n = std::min (numSamples, scratch.getNumSamples());

    if (n > 0)
    {
        if (! scratch.hasBeenCleared())
            scratch.clear();

        stream->pull (scratch, n);

        const auto channels = std::min ({ stream->getNumChannels(), scratch.getNumChannels(), numOutputs });

        for (int c = 0; c < channels; ++c)
            if (outputs[c] != nullptr)
                juce::FloatVectorOperations::add (outputs[c], scratch.getReadPointer (c), n);
    }

    lastReadPosition.store (stream->getNextReadPosition());
    player.drop();
}
