#include "engine/SetTimecodeLtc.h"

#include "model/FpsType.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace
{
struct RateData
{
    double counting;  // frames per second of real time
    int nominal;      // labels per second of timecode
    double halfCellRate; // frames' worth of half-cells per second
    FpsType layout;   // the rate whose frame layout and polarity bit apply
};

RateData rateData (int t) noexcept
{
    switch (t)
    {
        case 0:  return { 24.0, 24, 24.0, FpsTypes::fps24 };
        case 1:  return { 25.0, 25, 25.0, FpsTypes::fps25 };
        case 2:  return { 29.970029970029973, 30, 29.970029970029973, FpsTypes::fps2997DropFrame };
        case 4:  return { 23.976023976023978, 24, 24.0, FpsTypes::fps24 };
        case 5:  return { 29.970029970029973, 30, 30.0, FpsTypes::fps30 };
        default: return { 30.0, 30, 30.0, FpsTypes::fps30 };
    }
}

/** The label before `label` in the rate's counting (drop-frame passes over its skipped labels). */
std::int64_t previousLabel (FpsType layout, std::int64_t label) noexcept
{
    auto previous = label - 1;

    if (isDropFrame (layout) && previous >= 0 && isSkippedDropFrameLabel (previous))
        previous -= (previous % 1800) + 1;

    return previous;
}

// More frames than any sane block at any sane rate holds; bounds the work of a
// block played absurdly fast.
constexpr int maxFramesPerBlock = 64;
} // namespace

double SetTimecodeLtc::blockTimecodeSeconds (bool setInUse, double setTimecodeStart, double setStartSeconds, double p0) noexcept
{
    return (setInUse ? setTimecodeStart : 0.0) + p0 - (setInUse ? setStartSeconds : 0.0);
}

double SetTimecodeLtc::frameStartSeconds (int t, std::int64_t k) noexcept
{
    switch (t)
    {
        case 2:  return (double) realFrameOfLabel (FpsTypes::fps2997DropFrame, k) / 30.0 * 1.001;
        case 4:  return (double) k / 24.0 * 1.001;
        case 5:  return (double) k / 30.0 * 1.001;
        default: return (double) k / rateData (t).nominal;
    }
}

void SetTimecodeLtc::synthesise (int t, double timecode, double playRate, double sampleRate,
                                 float* const* channels, int numChannels, int numSamples) noexcept
{
    if (channels == nullptr || numChannels <= 0 || numSamples <= 0 || ! (sampleRate > 0.0)
        || ! std::isfinite (timecode) || ! std::isfinite (playRate) || std::abs (timecode) > 1.0e9)
        return;

    const auto rate = rateData (t);
    const double step = playRate / sampleRate;
    const double advance = numSamples * step;

    std::int64_t m;

    if (isDropFrame (rate.layout))
        m = labelAtOrAfterRealFrame (rate.layout, (std::int64_t) std::llround (timecode * rate.counting));
    else
        m = (std::int64_t) std::llround (timecode * rate.counting);

    auto k = previousLabel (rate.layout, std::max<std::int64_t> (m, 1));
    std::array<std::uint8_t, 160> halfCells {};

    for (int frames = 0; frames < maxFramesPerBlock && timecode + advance > frameStartSeconds (t, k); ++frames)
    {
        auto bytes = makeLtcFrame (timecodeOfLabel (k, rate.nominal), isDropFrame (rate.layout));
        setLtcPolarityBit (bytes, rate.layout);

        // Fresh start level 0 each frame: the polarity bit brings every frame back to it.
        std::uint8_t level = 1;

        for (int bit = 0; bit < 80; ++bit)
        {
            level ^= 1;
            halfCells[(size_t) (2 * bit)] = level;

            if (ltcFrameBit (bytes, bit))
                level ^= 1;

            halfCells[(size_t) (2 * bit + 1)] = level;
        }

        const double offset = timecode - frameStartSeconds (t, k);

        for (int i = 0; i < numSamples; ++i)
        {
            const double x = (i * step + offset) * 160.0 * rate.halfCellRate;

            if (x >= 160.0 && step >= 0.0)
                break;

            if (x < 0.0 || x >= 160.0)
                continue;

            const auto value = ((float) halfCells[(size_t) x] - 0.5f) * 3.0f;

            for (int c = 0; c < numChannels; ++c)
                if (channels[c] != nullptr)
                    channels[c][i] += value;
        }

        k = nextLabel (rate.layout, k);
    }
}
