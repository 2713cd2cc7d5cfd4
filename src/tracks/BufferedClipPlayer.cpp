/*
 * Carries samples from a file reader to the audio thread through a ring, and swaps whole streams
 * under a running callback. A seek stores the new position and then raises seekGeneration;
 * fillAhead() answers by resetting validEnd and copying the generation to filledGeneration, and
 * until the two match pull() gives silence. On the audio thread the order is take(), pull(),
 * drop(). On the message thread a replaced stream is unpublished first, then withdrawn from the
 * read-ahead thread, and freed later.
 */
#include "tracks/BufferedClipPlayer.h"

#include <algorithm>
#include <cmath>
#include <thread>

namespace
{
// Samples read from the file in one pass, and also the room that must be free before a sleeping
// filler is woken.
constexpr int fillChunk = 8192;
/** Room kept free in the ring: the interpolation reads one sample past the position. */
constexpr int ringMargin = 4;
} // namespace

//==============================================================================
ClipStream::ClipStream (std::unique_ptr<juce::AudioFormatReader> r, int maxChannels, double rate)
    : reader (std::move (r)),
      numChannels (std::max (1, std::min ((int) reader->numChannels, maxChannels))),
      fileRate (reader->sampleRate > 0.0 ? reader->sampleRate : 44100.0),
      fileLength (reader->lengthInSamples),
      deviceRate (rate > 0.0 ? rate : fileRate)
{
    ring.setSize (numChannels, ringSize);
    ring.clear();
    // As wide as the file, while the ring has only numChannels: a six-channel file opened with
    // maxChannels 2 has six channels here and two in the ring.
    chunk.setSize ((int) std::max (1u, reader->numChannels), fillChunk);
}

ClipStream::~ClipStream() = default;

void ClipStream::setDeviceRate (double rate) noexcept
{
    // A rate of zero or less keeps the previous one. The position is held in file samples, so a
    // new rate does not move the place in the file.
    if (rate > 0.0)
        deviceRate.store (rate);
}

//==============================================================================
// Filler: the read-ahead thread

bool ClipStream::fillAhead()
{
    // Returns true while there is more to fill now, false when the thread may sleep. This acquire
    // pairs with the increment in setNextReadPosition(), so the position stored before it is
    // visible below.
    const auto generation = seekGeneration.load (std::memory_order_acquire);

    // Also taken on the first pass, since fillerGeneration starts at 0 and seekGeneration at 1.
    if (generation != fillerGeneration)
    {
        // A seek: the ring starts over at the new position.
        validEnd.store (readPosition.load (std::memory_order_acquire), std::memory_order_release);
        // Stored after validEnd: a reader that sees the new generation must not meet the end that
        // belonged to the old position.
        filledGeneration.store (generation, std::memory_order_release);
        fillerGeneration = generation;
    }

    const auto read = readPosition.load (std::memory_order_acquire);
    auto end = validEnd.load (std::memory_order_relaxed);

    if (end < read)
    {
        // The reader ran past the filled part: go on from where it is.
        end = read;
        validEnd.store (end, std::memory_order_release);
    }

    // With read and end both at 1000, 65532 samples are free.
    const auto space = read + ringSize - ringMargin - end;

    // The ring is filled past the file's end as well, where the reader delivers zeros, so a clip
    // that has run out plays silence from the ring.
    if (end >= fileLength + ringSize)
    {
        // Filled to past the end: only a seek (which wakes the thread) brings work.
        wakeFillerAt.store (std::numeric_limits<juce::int64>::max());
        return false;
    }

    if (space > 0)
    {
        const auto count = (int) std::min<juce::int64> (fillChunk, space);
        reader->read (chunk.getArrayOfWritePointers(), chunk.getNumChannels(), end, count);

        for (int c = 0; c < numChannels; ++c)
        {
            // The write wraps in two parts: with end at 65000 and 8192 samples, 536 go to the
            // ring's tail and 7656 to its front.
            const auto start = (int) (end % ringSize);
            const auto first = std::min (count, ringSize - start);
            const auto* from = chunk.getReadPointer (std::min (c, chunk.getNumChannels() - 1));
            auto* to = ring.getWritePointer (c);
            std::copy (from, from + first, to + start);
            std::copy (from + first, from + count, to);
        }

        end += count;
        // Published after the copy, so that pull() never reads samples still being written.
        validEnd.store (end, std::memory_order_release);

        if (count < space)
            return true;
    }

    // Full: asleep until the reader has freed a chunk's room. The reader stores its
    // position before it looks at this mark, the filler the mark before it looks at
    // the position again (both sequentially consistent): one of them sees the other.
    const auto wakeAt = end + fillChunk - (ringSize - ringMargin);
    // A full ring read from 0 ends at 65532, which sets the mark at 8192.
    wakeFillerAt.store (wakeAt);
    return readPosition.load() >= wakeAt;
}

void ClipStream::wakeFiller() const noexcept
{
    if (readAhead != nullptr)
        readAhead->wake();
}

//==============================================================================
// Audio thread

juce::int64 ClipStream::getNextReadPosition() const noexcept
{
    // Rounded, not truncated, so that a position set in device samples reads back as the same
    // number despite the division.
    return (juce::int64) std::llround (filePosition * deviceRate.load (std::memory_order_relaxed) / fileRate);
}

void ClipStream::setNextReadPosition (juce::int64 deviceSamples) const noexcept
{
    // File samples, with a fraction: device position 48000 at 48 kHz is 44100 in a 44.1 kHz file.
    // Only the thread that has claimed holder may call this, as filePosition is a plain double.
    filePosition = std::max (0.0, (double) deviceSamples * fileRate / deviceRate.load (std::memory_order_relaxed));
    readPosition.store ((juce::int64) std::floor (filePosition), std::memory_order_release);
    seekGeneration.fetch_add (1, std::memory_order_acq_rel);
    wakeFiller();
}

void ClipStream::applyPendingSeek() const noexcept
{
    // The exchange takes a request once; of several made between two blocks, only the last is
    // carried out.
    if (const auto seek = pendingSeek.exchange (-1); seek >= 0)
        setNextReadPosition (seek);
}

int ClipStream::getBufferedAhead() const noexcept
{
    if (filledGeneration.load (std::memory_order_acquire) != seekGeneration.load (std::memory_order_acquire))
        return 0;

    // Negative when the reader has overtaken the filler, hence the clamp to 0.
    const auto ahead = validEnd.load (std::memory_order_acquire) - readPosition.load (std::memory_order_acquire);
    return (int) std::clamp<juce::int64> ((juce::int64) ((double) ahead * deviceRate.load() / fileRate), 0, ringSize);
}

void ClipStream::pull (juce::AudioBuffer<float>& dest, int numSamples, double sourceSamples) const noexcept
{
    const auto channels = std::min (numChannels, dest.getNumChannels());
    numSamples = std::clamp (numSamples, 0, dest.getNumSamples());

    // Written as a negation so that a NaN is turned away too.
    if (numSamples == 0 || ! (sourceSamples >= 0.0))
        return;

    const bool filled = filledGeneration.load (std::memory_order_acquire) == seekGeneration.load (std::memory_order_relaxed);
    // An end of -1 makes every sample below count as missing, while the position still advances.
    const auto end = filled ? validEnd.load (std::memory_order_acquire) : (juce::int64) -1;
    const auto rateStep = fileRate / deviceRate.load (std::memory_order_relaxed);
    // File samples per output sample: 0.91875 for a 44.1 kHz file at 48 kHz, a little more if
    // sourceSamples exceeds numSamples.
    const auto step = rateStep * (sourceSamples / numSamples);

    if (step == 1.0 && filePosition == std::floor (filePosition))
    {
        // Same rate: a plain copy of whole samples.
        const auto start = (juce::int64) filePosition;
        // With 300 samples left of 480 wanted, 300 are copied and 180 zeroed.
        const auto available = (int) std::clamp<juce::int64> (end - start, 0, numSamples);

        for (int c = 0; c < channels; ++c)
        {
            auto* out = dest.getWritePointer (c);
            const auto* in = ring.getReadPointer (c);
            const auto ringStart = (int) (start % ringSize);
            const auto first = std::min (available, ringSize - ringStart);
            std::copy (in + ringStart, in + ringStart + first, out);
            std::copy (in, in + (available - first), out + first);
            std::fill (out + available, out + numSamples, 0.0f);
        }

        // Moves by the full count even after a gap, so the clip keeps time; fillAhead() then
        // resumes from the reader's position.
        filePosition += numSamples;
    }
    else
    {
        const auto from = filePosition;

        for (int i = 0; i < numSamples; ++i)
        {
            // Computed from the block's start, not summed up, so rounding errors do not build up.
            const auto position = from + (double) i * step;
            const auto index = (juce::int64) std::floor (position);
            const auto fraction = (float) (position - (double) index);
            const bool have = index >= 0 && index + 1 < end;

            for (int c = 0; c < channels; ++c)
            {
                float value = 0.0f;

                if (have)
                {
                    const auto* in = ring.getReadPointer (c);
                    const auto a = in[index % ringSize];
                    const auto b = in[(index + 1) % ringSize];
                    value = a + (b - a) * fraction;
                }

                dest.setSample (c, i, value);
            }
        }

        filePosition = from + sourceSamples * rateStep;
    }

    const auto read = (juce::int64) std::floor (filePosition);
    readPosition.store (read);

    if (read >= wakeFillerAt.load())
    {
        // The mark is cleared before the wake, so later blocks do not wake the filler again until
        // it sets a new one.
        wakeFillerAt.store (std::numeric_limits<juce::int64>::max());
        wakeFiller();
    }
}

//==============================================================================
BufferedClipPlayer::~BufferedClipPlayer()
{
    clearSource();
    handOver.releaseRetired();
}

void BufferedClipPlayer::setSource (std::unique_ptr<juce::AudioFormatReader> reader, ClipReadAhead& thread,
                                    int maxChannels, double deviceRate)
{
    if (reader == nullptr)
    {
        clearSource();
        return;
    }

    // Built and first filled aside; the audio thread sees it only once published.
    auto stream = std::make_shared<ClipStream> (std::move (reader), maxChannels, deviceRate);
    stream->readAhead = &thread;
    playing.store (false);

    auto old = handOver.getPublished();
    handOver.publish (stream);
    // Must come before readAheadThread changes below, because detach() uses it to find the thread
    // that serves the old stream.
    detach (old);

    readAheadThread = &thread;
    thread.addClient (*stream);
}

void BufferedClipPlayer::clearSource()
{
    playing.store (false);
    // A copy, not a reference: it keeps the stream alive until detach() is done with it.
    auto old = handOver.getPublished();

    if (old == nullptr)
        return;

    handOver.publish (nullptr);
    detach (old);
}

void BufferedClipPlayer::detach (const std::shared_ptr<const ClipStream>& stream)
{
    // Waits for a fill in progress: from here the read-ahead thread never touches it.
    if (stream != nullptr && readAheadThread != nullptr)
        readAheadThread->removeClient (const_cast<ClipStream&> (*stream));
}

void BufferedClipPlayer::prepare (double deviceRate)
{
    if (auto& stream = handOver.getPublished())
        const_cast<ClipStream&> (*stream).setDeviceRate (deviceRate);
}

void BufferedClipPlayer::requestSeek (juce::int64 deviceSamples) noexcept
{
    // Clamped because -1 means that no seek is pending.
    if (auto& stream = handOver.getPublished())
        stream->pendingSeek.store (std::max<juce::int64> (0, deviceSamples));
}

void BufferedClipPlayer::seekAhead (juce::int64 deviceSamples)
{
    const auto stream = handOver.getPublished();

    if (stream == nullptr)
        return;

    deviceSamples = std::max<juce::int64> (0, deviceSamples);

    // The audio thread holds the position only while it mixes the clip's block.
    for (int attempt = 0; attempt < 200; ++attempt)
    {
        if (int nobody = 0; stream->holder.compare_exchange_strong (nobody, 2, std::memory_order_acquire))
        {
            // An older request would otherwise override this seek at the next take().
            stream->pendingSeek.store (-1);

            if (stream->getNextReadPosition() != deviceSamples)
                stream->setNextReadPosition (deviceSamples);

            // The release hands the plain filePosition over to the next thread that claims the
            // stream.
            stream->holder.store (0, std::memory_order_release);
            return;
        }

        std::this_thread::yield();
    }

    requestSeek (deviceSamples);
}

const ClipStream* BufferedClipPlayer::take() noexcept
{
    const auto* stream = handOver.take (0);

    if (stream == nullptr)
        return nullptr;

    if (int nobody = 0; ! stream->holder.compare_exchange_strong (nobody, 1, std::memory_order_acquire))
        return nullptr;

    // Set only once the claim has succeeded, so that drop() after a null take() cannot clear a
    // claim held by a seek ahead.
    taken = stream;
    stream->applyPendingSeek();
    return stream;
}

void BufferedClipPlayer::drop() noexcept
{
    // Released before handOver.drop(): after that call the stream may be freed.
    if (taken != nullptr)
        taken->holder.store (0, std::memory_order_release);

    taken = nullptr;
    handOver.drop (0);
}
