#pragma once

#include "tracks/BufferedClipPlayer.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <memory>

//==============================================================================
/**
    The clip the tempo editor shows, as the audio callback plays it while the
    editor plays: its own reader of the clip's file behind a read-ahead player, so
    the callback never reaches the clip object, which the operator may delete while
    the editor is open.

    Seeks come from any thread and are only stored: the requested sample position
    is an atomic request that the callback's next block applies.
*/
class TempoEditorClipPlayer
{
public:
    TempoEditorClipPlayer() = default;

    //==============================================================================
    // Message thread

    /** Plays `reader` (read ahead on `thread`) at `deviceRate`, from its start. */
    void setSource (std::unique_ptr<juce::AudioFormatReader> reader, ClipReadAhead& thread, double deviceRate);
    /** Drops the source: the callback plays nothing more. */
    void clearSource();
    /** After a device change. */
    void prepare (double deviceRate);
    /** Frees replaced sources the callback has left; true while one is still in use. */
    bool releaseRetired() { return player.releaseRetired(); }
    bool hasSource() const noexcept { return player.hasSource(); }
    /** Device samples the read-ahead holds beyond the read position (0 without a source). */
    int getBufferedAhead() const noexcept
    {
        const auto* stream = player.getPublished();
        return stream != nullptr ? stream->getBufferedAhead() : 0;
    }

    //==============================================================================
    // Any thread

    /** Requests that the clip sound from `clipSeconds` into its file (truncated to a
        device sample, never before 0). */
    void seekSeconds (double clipSeconds) noexcept;

    /** The device sample of the last request not yet applied, or -1. */
    juce::int64 getPendingSample() const noexcept { return requestedSample.load(); }

    //==============================================================================
    // Audio thread

    /** Applies a pending seek, then adds `numSamples` of the clip to the outputs (file
        channel c to output c), through `scratch` (at least as many samples and
        channels as used). */
    void render (float* const* outputs, int numOutputs, int numSamples, juce::AudioBuffer<float>& scratch) noexcept;

    /** The read position in device samples of the source the last block played, or -1. */
    juce::int64 getLastReadPosition() const noexcept { return lastReadPosition.load(); }

    static constexpr int maxChannels = 10;

private:
    BufferedClipPlayer player;
    std::atomic<double> deviceRate { 0.0 };
    std::atomic<juce::int64> requestedSample { -1 };
    std::atomic<juce::int64> lastReadPosition { -1 };

    JUCE_DECLARE_NON_COPYABLE (TempoEditorClipPlayer)
};
