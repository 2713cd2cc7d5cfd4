/*
 * Renders timecode labels as biphase-mark samples and passes them from the LTC thread to the audio
 * thread through a ring with one writer and one reader. The generating side answers a pending
 * restart, then appends whole frames until the next no longer fits; it alone moves the write
 * index. The reading side alone moves the read index and must match the restart count with the
 * answer's tag before it copies samples.
 */
#include "engine/ItemLtcGenerator.h"

#include "engine/WakeWord.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr std::uint32_t capacity = (std::uint32_t) ItemLtcGenerator::ringCapacity;

// Adding the capacity first keeps the unsigned difference from wrapping: read 47990 and write 10
// give 20. Equal indices mean empty, so the writer must never fill the last slot.
std::uint32_t usedBetween (std::uint32_t read, std::uint32_t write) noexcept
{
    return (write + capacity - read) % capacity;
}
} // namespace

ItemLtcGenerator::ItemLtcGenerator() = default;

//==============================================================================
int ItemLtcGenerator::generate (double sampleRate, double itemStartSeconds, FpsType fpsIndex,
                                double timecodeStartSeconds) noexcept
{
    if (! (sampleRate > 0.0) || ! std::isfinite (sampleRate))
        return 0;

    // Loaded before prime() reads the position, which restart() stores ahead of the count, so a
    // new count never goes with an older position.
    const auto serial = restartSerial.load();
    const auto read = readIndex.load();
    busy = read != readIndexSeen || serial != answeredSerial;
    readIndexSeen = read;

    if (serial != answeredSerial)
    {
        answeredSerial = serial;
        prime (itemStartSeconds, fpsIndex, timecodeStartSeconds);
        // Published before any frame of this start is written: the audio thread
        // begins reading exactly here.
        startTag.store (packTag (serial, writeIndex.load()));
        countedSampleRate = sampleRate;
    }

    if (sampleRate != countedSampleRate)
    {
        // Another device rate: frame lengths are counted again from here.
        countedSampleRate = sampleRate;
        // Only the length count restarts; frameLabel and the ring carry on, so the labels stay
        // consecutive.
        framesSinceStart = 0;
    }

    const double samplesPerFrame = sampleRate / exactFramesPerSecond (fpsIndex);
    int written = 0;

    for (;;)
    {
        // Lengths are differences of rounded starts, so rounding errors don't add up: at 1601.6
        // samples per frame the starts 0, 1602, 3203 give lengths 1602 and 1601.
        const auto startSample = std::llround ((double) framesSinceStart * samplesPerFrame);
        const auto length = (int) (std::llround ((double) (framesSinceStart + 1) * samplesPerFrame) - startSample);

        if (length <= 0 || length >= ringCapacity)
            break;

        const auto free = capacity - 1 - usedBetween (readIndex.load(), writeIndex.load());

        if (free < (std::uint32_t) length) // whole frames only
            break;

        writeFrame (length, fpsIndex);
        ++framesSinceStart;
        ++written;
    }

    return written;
}

void ItemLtcGenerator::prime (double itemStartSeconds, FpsType fpsIndex, double timecodeStartSeconds) noexcept
{
    const double position = generatorPosition.load();
    double e = std::max (0.0, position - itemStartSeconds) + timecodeStartSeconds;

    if (! std::isfinite (e) || e < 0.0)
        e = 0.0;

    // The cap keeps the later conversions to a 64-bit integer in range.
    const double ms = std::min (e, 1.0e9) * 1000.0;
    std::int64_t label;

    // Without drop frame, 1 ms is added before rounding down, so a position just short of a
    // boundary takes the coming frame: at 25 frames per second, 1.9995 s gives label 50, not 49.
    if (isDropFrame (fpsIndex))
        label = labelAtOrAfterRealFrame (fpsIndex, (std::int64_t) std::floor (ms * 0.001 * exactFramesPerSecond (fpsIndex)));
    else
        label = (std::int64_t) std::floor ((ms + 1.0) * 0.001 * framesPerSecond (fpsIndex));

    frameLabel.store (label);
    framesSinceStart = 0;
}

void ItemLtcGenerator::writeFrame (int length, FpsType fpsIndex) noexcept
{
    const auto label = frameLabel.load();
    const auto bytes = makeLtcFrame (timecodeOfLabel (label, framesPerSecond (fpsIndex)), isDropFrame (fpsIndex));

    // Biphase mark: a transition at every bit boundary and one more in the middle of a 1.
    for (int bit = 0; bit < 80; ++bit)
    {
        // The level carries over between bits and frames. From -1, a 1 gives the half cells +1,
        // -1, and a following 0 gives +1, +1.
        const int first = -biphaseLevel;
        const int second = ltcFrameBit (bytes, bit) ? -first : first;
        halfCells[(size_t) (2 * bit)] = first;
        halfCells[(size_t) (2 * bit + 1)] = second;
        biphaseLevel = second;
    }

    const auto w = writeIndex.load();

    for (int i = 0; i < length; ++i)
    {
        const auto cell = std::min ((int) ((std::int64_t) i * 160 / length), 159);
        ring[(size_t) ((w + (std::uint32_t) i) % capacity)] = (float) halfCells[(size_t) cell];
    }

    // Stored after the samples, so a reader that sees the new index finds them written.
    writeIndex.store ((w + (std::uint32_t) length) % capacity);
    frameLabel.store (nextLabel (fpsIndex, label));
}

//==============================================================================
void ItemLtcGenerator::restart (double playPosition) noexcept
{
    // The position first: the LTC thread reads it once it sees the new count.
    generatorPosition.store (playPosition);
    // Until generate() stores a tag with this count, isPrimed() is false and syncReader()
    // discards.
    restartSerial.store (restartSerial.load() + 1);
    readerSynced = false;
    ltcGenerationWake().wake();
}

void ItemLtcGenerator::followPlayPosition (double playPosition) noexcept
{
    if (! isPrimed())
    {
        generatorPosition.store (playPosition);
        ltcGenerationWake().wake();
    }
}

bool ItemLtcGenerator::syncReader() noexcept
{
    if (! readerSynced)
    {
        // The write index before the answer: when the answer is not there yet, no frame
        // of the new start can lie before that index, so discarding up to it is safe.
        const auto w = writeIndex.load();
        const auto tag = startTag.load();

        // Either way the ring has room now: the LTC thread fills it.
        ltcGenerationWake().wake();

        if ((std::uint32_t) (tag >> 32) != restartSerial.load())
        {
            readIndex.store (w);
            return false;
        }

        readIndex.store ((std::uint32_t) (tag & 0xffffffffu));
        readerSynced = true;
    }

    return true;
}

int ItemLtcGenerator::readSamples (float* dest, int n) noexcept
{
    // Runs before the checks on n and dest, so a call that wants no samples still takes up a
    // restart.
    if (! syncReader())
        return 0;

    if (n <= 0 || dest == nullptr)
        return 0;

    const auto r = readIndex.load();
    const auto count = (int) std::min ((std::uint32_t) n, usedBetween (r, writeIndex.load()));
    // Splits the copy at the ring's end: from index 47990, 20 samples are copied as 10 and 10.
    const auto firstPart = std::min (count, (int) (capacity - r));

    std::copy_n (ring.begin() + r, firstPart, dest);
    std::copy_n (ring.begin(), count - firstPart, dest + firstPart);
    // Moved only after the copy, because it hands these slots back to the writer.
    readIndex.store ((r + (std::uint32_t) count) % capacity);

    if (count > 0)
        ltcGenerationWake().wake();

    return count;
}

int ItemLtcGenerator::getNumReady() const noexcept
{
    return (int) usedBetween (readIndex.load(), writeIndex.load());
}
