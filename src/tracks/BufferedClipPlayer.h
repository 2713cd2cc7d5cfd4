#pragma once

#include "tracks/ClipReadAhead.h"
#include "tracks/SnapshotHandOver.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <limits>
#include <memory>

//==============================================================================
/**
    One opened clip file with its read-ahead ring: the read-ahead thread fills
    the ring from the file reader ahead of the read position; the audio thread
    reads from the ring and moves the position. Positions given to and taken
    from the audio thread are in samples at the device rate; the file is read
    at its own rate and spread over the device rate by linear interpolation
    when the two differ (an exact copy when they are equal).

    The ring is shared without a lock: the audio thread reads only samples the
    filler has published (below `validEnd`, in the generation of its last seek),
    and the filler writes only behind the read position plus the ring's size. A
    ring still filling after a seek plays silence, never what it held before.

    The read position is moved by one thread at a time: the audio thread while it
    plays the stream (between BufferedClipPlayer::take() and drop()), or the
    message thread's seek ahead in between; each claims it with `holder`, and the
    audio thread never waits for it.

    The filler sleeps while the ring is full: a seek, and a read position that
    frees a chunk's room, wake its thread (without blocking).
*/
class ClipStream : public ClipReadAhead::Client
{
public:
    static constexpr int ringSize = 65536;

    ClipStream (std::unique_ptr<juce::AudioFormatReader> reader, int maxChannels, double deviceRate);
    ~ClipStream() override;

    //==============================================================================
    // Audio thread

    /** Next read position in device samples. */
    juce::int64 getNextReadPosition() const noexcept;
    /** Moves the read position; the ring refills from there. */
    void setNextReadPosition (juce::int64 deviceSamples) const noexcept;
    /** Writes `numSamples` device samples of each file channel into `dest` (channels
        0 .. min(file channels, dest channels) - 1, from sample 0) and moves on.
        Samples the ring does not hold yet are silent. */
    void pull (juce::AudioBuffer<float>& dest, int numSamples) const noexcept { pull (dest, numSamples, numSamples); }
    /** As pull(), reading `sourceSamples` device samples of the file for the
        `numSamples` written: a reading step a little off 1 takes in a small drift
        without a seek, so the ring is kept. */
    void pull (juce::AudioBuffer<float>& dest, int numSamples, double sourceSamples) const noexcept;

    /** Device samples ready ahead of the read position (0 right after a seek). */
    int getBufferedAhead() const noexcept;

    //==============================================================================
    /** The device rate positions count in (message thread: after a device change). */
    void setDeviceRate (double deviceRate) noexcept;
    double getDeviceRate() const noexcept { return deviceRate.load(); }
    double getFileRate() const noexcept { return fileRate; }
    int getNumChannels() const noexcept { return numChannels; }
    juce::int64 getFileLength() const noexcept { return fileLength; }

private:
    bool fillAhead() override;
    void applyPendingSeek() const noexcept;
    void wakeFiller() const noexcept;

    std::unique_ptr<juce::AudioFormatReader> reader;
    const int numChannels;
    const double fileRate;
    const juce::int64 fileLength;
    std::atomic<double> deviceRate;

    juce::AudioBuffer<float> ring;
    juce::AudioBuffer<float> chunk; // the filler's own

    // Audio thread (seek requests from other threads go through pendingSeek).
    mutable double filePosition = 0.0;
    mutable std::atomic<juce::int64> readPosition { 0 };
    mutable std::atomic<juce::uint32> seekGeneration { 1 };
    mutable std::atomic<juce::int64> pendingSeek { -1 };
    /** Who moves the read position now: 0 nobody, 1 the audio thread, 2 a seek ahead. */
    mutable std::atomic<int> holder { 0 };

    // Filler.
    ClipReadAhead* readAhead = nullptr; // set before the stream is published
    /** The read position from which the ring has a chunk's room: the reader wakes
        the filler there. */
    mutable std::atomic<juce::int64> wakeFillerAt { std::numeric_limits<juce::int64>::max() };
    std::atomic<juce::uint32> filledGeneration { 0 };
    std::atomic<juce::int64> validEnd { 0 };
    juce::uint32 fillerGeneration = 0;

    friend class BufferedClipPlayer;
};

//==============================================================================
/**
    The player of one audio clip: start, next read position, seek, and a pull of N
    samples, as the mixer asks of it. The opened file is built aside on the message
    thread and handed to the audio thread by the snapshot hand-over; a replaced one
    leaves the read-ahead thread at once and is freed on the message thread once the
    audio thread has left it. No call on the audio thread locks or waits.
*/
class BufferedClipPlayer
{
public:
    BufferedClipPlayer() = default;
    ~BufferedClipPlayer();

    //==============================================================================
    // Message thread

    /** Plays `reader` (at most `maxChannels` of its channels), read ahead on `thread`,
        at `deviceRate`, from position 0, stopped. */
    void setSource (std::unique_ptr<juce::AudioFormatReader> reader, ClipReadAhead& thread,
                    int maxChannels, double deviceRate);
    /** Stops and drops the source. */
    void clearSource();
    /** After a device change. */
    void prepare (double deviceRate);
    bool hasSource() const noexcept { return handOver.getPublished() != nullptr; }
    /** Seek from the message thread: applied by the audio thread's next take. */
    void requestSeek (juce::int64 deviceSamples) noexcept;
    /** Seek from the message thread, done at once while the audio thread does not
        play the clip, so that the ring fills from there before the clip is heard; a
        read position already there is left with its ring. While the audio thread
        plays the clip throughout, its next take does the seek (requestSeek()). */
    void seekAhead (juce::int64 deviceSamples);
    /** Frees replaced sources the audio thread has left; true while one is still in use. */
    bool releaseRetired() { return handOver.releaseRetired(); }

    //==============================================================================
    // Audio thread

    /** The source for this block, or null; pair with drop(), also after null. Applies
        a pending seek. Null also while a seek ahead moves the read position (for a
        few microseconds): the clip sits that block out. */
    const ClipStream* take() noexcept;
    void drop() noexcept;

    void start() noexcept { playing.store (true); }
    bool isPlaying() const noexcept { return playing.load(); }

    /** The current source, any thread (tests wait for its read-ahead through it). */
    const ClipStream* getPublished() const noexcept { return handOver.getPublished().get(); }

private:
    void detach (const std::shared_ptr<const ClipStream>& stream);

    SnapshotHandOver<ClipStream, 1> handOver;
    ClipReadAhead* readAheadThread = nullptr;
    std::atomic<bool> playing { false };
    /** The stream between take() and drop() (audio thread). */
    const ClipStream* taken = nullptr;
};
