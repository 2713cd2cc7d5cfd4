/*
 * Finds the clicks in a clip's audio and turns them into bar and beat markers for a tempo
 * derivation. findClicks reads the file in large blocks and lets one scan per channel collect
 * click times. analyze then decides which channel holds the bars, merges bar clicks that lie close
 * together, counts the beats of each bar and appends the markers. The derivation calculates the
 * tempo last, because it works from the markers just written. Nothing is kept between calls: the
 * scans and caches are local, and the result is in the marker tree.
 */
#include "tempo/ClickTrackAnalysis.h"

#include "model/Identifiers.h"
#include "tempo/TempoDerivation.h"
#include "tracks/AudioFile.h"
#include "ui/DialogService.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace ClickTrackAnalysis
{
namespace
{
/** What makes a sample match, for one channel and level. */
struct Level
{
    // Tells how the int samples are to be read: as the bits of floats, or as integers scaled to 32
    // bits.
    bool floatData = false;
    double threshold = 0.0;
    /** round(threshold x 2147483647), clamped before rounding; compared with
        magnitudes in 64 bits so that -2147483648 matches too. */
    juce::int64 integerThreshold = 0;

    // Both forms of the level are prepared once, so matches does no scaling per sample. For a
    // level of 0.3 the integer threshold is 644245094.
    Level (bool isFloat, double level)
        : floatData (isFloat),
          threshold (level),
          integerThreshold (static_cast<juce::int64> (std::llround (juce::jlimit (0.0, 2147483647.0, level * 2147483647.0))))
    {
    }

    bool matches (int sample) const noexcept
    {
        if (floatData)
        {
            // The reader delivers float data in int buffers, so the bits are reinterpreted, not
            // converted. A NaN fails both comparisons and is no match, and neither is a magnitude
            // above 1.0.
            const double magnitude = std::abs (static_cast<double> (std::bit_cast<float> (sample)));
            return threshold <= magnitude && magnitude <= 1.0;
        }

        return std::abs (static_cast<juce::int64> (sample)) >= integerThreshold;
    }
};

/** The first of two consecutive matching samples among `count`, or -1. */
int firstPair (const int* samples, int count, const Level& level) noexcept
{
    // Each call starts afresh, so both samples of a pair must lie in the same window. With matches
    // at 4, 7 and 8 the result is 7; the single match at 4 is passed over.
    bool previousMatched = false;
    for (int i = 0; i < count; ++i)
    {
        const bool matched = level.matches (samples[i]);
        if (matched && previousMatched)
            return i - 1;
        previousMatched = matched;
    }
    return -1;
}

/** One channel's search: the next window's start and the clicks found so far. */
struct ChannelScan
{
    int channel;
    Level level;
    // The start of the next window to search, not the place of the last click.
    juce::int64 position = 0;
    std::vector<double> clicks;
};

/** The next search starts one sixth of a second after the start of the window that
    held the click; always at least one sample later. */
juce::int64 positionAfterClick (juce::int64 windowStart, double step)
{
    const auto next = static_cast<juce::int64> (static_cast<double> (windowStart) + step);
    // At 44100 Hz the step is 7350 samples, so a click in the window from 3000 resumes the search
    // at 10350. The maximum matters for rates below 6 Hz, where the step rounds to nothing and the
    // scan would stand still.
    return std::max (next, windowStart + 1);
}

// findClicks divides by the sample rate and loops up to the length, so both must be valid before
// it starts.
bool readerIsUsable (const juce::AudioFormatReader& reader)
{
    return reader.lengthInSamples > 0 && reader.numChannels > 0
        && std::isfinite (reader.sampleRate) && reader.sampleRate > 0.0;
}

// The marker gets its time before it joins the tree, so listeners see it complete and undo removes
// it in one step.
void appendMarker (juce::ValueTree markers, const juce::Identifier& type, double startTime, juce::UndoManager* um)
{
    juce::ValueTree marker (type);
    marker.setProperty (IDs::startTime, startTime, nullptr);
    markers.appendChild (marker, um);
}

void showError (const juce::String& text)
{
    DialogService::getInstance().showWarning ("Error", text);
}
} // namespace

//==============================================================================
juce::int64 findLevelInWindow (juce::AudioFormatReader& reader, juce::int64 startSample, int channel, double threshold)
{
    if (startSample >= reader.lengthInSamples)
        return -1;

    if (channel < 0 || channel > 1 || channel >= static_cast<int> (reader.numChannels))
        return -1;

    std::array<std::vector<int>, 2> window;
    for (auto& w : window)
        w.assign (windowSamples, 0);

    int* destinations[2] = { window[0].data(), window[1].data() };
    // A file with one channel fills the first buffer; the second keeps its zeros.
    const int numRead = std::min (static_cast<int> (reader.numChannels), 2);

    if (! reader.read (destinations, numRead, startSample, windowSamples, false))
        return -1;

    const int i = firstPair (window[static_cast<size_t> (channel)].data(), windowSamples,
                             Level (reader.usesFloatingPointData, threshold));
    if (i < 0)
        return -1;

    const auto hit = startSample + i;
    // The window may reach past the end of the file, where it holds zeros. At a threshold of 0
    // those would match, so a hit beyond the last sample is refused.
    return hit < reader.lengthInSamples ? hit : -1;
}

Clicks findClicks (juce::AudioFormatReader& reader)
{
    Clicks result;
    if (! readerIsUsable (reader))
        return result;

    const auto length = reader.lengthInSamples;
    const double sampleRate = reader.sampleRate;
    const double step = sampleRate / 6.0;
    const int numRead = std::min (static_cast<int> (reader.numChannels), 2);

    // Both channels' searches walk the file in step, each window exactly as
    // findLevelInWindow reads it, from one cache of both channels that is read once:
    // the file is read about once instead of once per window and channel.
    std::vector<ChannelScan> scans;
    scans.push_back ({ 0, Level (reader.usesFloatingPointData, beatLevel) });
    // A file with one channel gets no second scan. Its onChannel1 stays empty, and analyze reports
    // that as no clicks.
    if (reader.numChannels >= 2)
        scans.push_back ({ 1, Level (reader.usesFloatingPointData, barLevel) });

    // Must be no smaller than one window: otherwise no window would fit, no scan would advance and
    // the loop would not end.
    constexpr int cacheSamples = 64 * windowSamples;
    std::array<std::vector<int>, 2> cache;
    for (auto& c : cache)
        c.assign (cacheSamples, 0);
    int* destinations[2] = { cache[0].data(), cache[1].data() };

    for (;;)
    {
        // The block starts at the scan that is furthest behind. That scan has a full window in it,
        // so each round makes progress; the other one waits if its position lies beyond the block.
        juce::int64 cacheStart = length;
        for (auto& scan : scans)
            cacheStart = std::min (cacheStart, scan.position);

        if (cacheStart >= length)
            break;

        if (! reader.read (destinations, numRead, cacheStart, cacheSamples, false))
            for (auto& c : cache)
                std::fill (c.begin(), c.end(), 0);   // a window that cannot be read is silence

        const auto cacheEnd = cacheStart + cacheSamples;

        for (auto& scan : scans)
        {
            // A window that would cross the end of the block is left for the next round, so each
            // search sees all of its samples.
            while (scan.position < length && scan.position + windowSamples <= cacheEnd)
            {
                const auto offset = static_cast<size_t> (scan.position - cacheStart);
                const int i = firstPair (cache[static_cast<size_t> (scan.channel)].data() + offset, windowSamples, scan.level);
                const auto hit = scan.position + i;

                // When i is -1, hit is meaningless, so i is tested first. Without a click the scan
                // moves on by one whole window.
                if (i < 0 || hit >= length)
                {
                    scan.position += windowSamples;
                    continue;
                }

                scan.clicks.push_back (static_cast<double> (hit) / sampleRate);
                scan.position = positionAfterClick (scan.position, step);
            }
        }
    }

    result.onChannel0 = std::move (scans[0].clicks);
    if (scans.size() > 1)
        result.onChannel1 = std::move (scans[1].clicks);

    return result;
}

//==============================================================================
Outcome analyze (TempoDerivation& derivation, juce::AudioFormatReader* reader)
{
    // Without a readable file there is nothing to analyse, and the markers stay.
    if (reader == nullptr)
    {
        showError (noClicksMessage);
        return Outcome::noClicks;
    }

    auto* um = derivation.target.undoManager;
    if (um != nullptr)
        um->beginNewTransaction();

    // Done before the search, so a run that then finds no clicks leaves the markers cleared,
    // unlike the case of a missing reader above.
    derivation.clearMarkers (false);

    const auto clicks = findClicks (*reader);
    // With equal counts channel 0 gives the bars.
    const bool barsOnChannel0 = clicks.onChannel0.size() <= clicks.onChannel1.size();
    const auto& barClicks = barsOnChannel0 ? clicks.onChannel0 : clicks.onChannel1;
    const auto& beatClicks = barsOnChannel0 ? clicks.onChannel1 : clicks.onChannel0;

    if (barClicks.empty() || beatClicks.empty())
    {
        showError (noClicksMessage);
        return Outcome::noClicks;
    }

    // Bar clicks 1.0 s or less after the last kept one are the same bar.
    std::vector<double> barStarts;
    // Each click is compared with the last kept one, not with its direct predecessor: of 0.0, 0.7
    // and 1.4 the first and last are kept.
    for (auto t : barClicks)
        if (barStarts.empty() || t > barStarts.back() + 1.0)
            barStarts.push_back (t);

    struct Bar
    {
        double start, end;
        // Starts at 1 because the bar's own click is its first beat.
        int beats = 1;
    };

    std::vector<Bar> bars;
    // Each bar ends where the next begins. The last one has no known end and gets -1.0, which the
    // marker loop tests for.
    for (size_t k = 0; k < barStarts.size(); ++k)
        bars.push_back ({ barStarts[k], k + 1 < barStarts.size() ? barStarts[k + 1] : -1.0 });

    // A beat click within 0.05 s after its bar's click is that click.
    for (auto w : beatClicks)
    {
        // Beats up to the first bar's click belong to no bar. Leaving them out also ensures that
        // upper_bound does not return the first element, so the index below is not negative.
        if (w <= bars.front().start)
            continue;

        const auto after = std::upper_bound (barStarts.begin(), barStarts.end(), w);
        auto& bar = bars[static_cast<size_t> (after - barStarts.begin()) - 1];
        if (w > bar.start + 0.05)
            ++bar.beats;
    }

    auto markers = derivation.target.markersNode;
    // No bar has -1 beats, so the first one gets a full marker pattern.
    int previousBeats = -1;

    for (const auto& bar : bars)
    {
        // A bar with as many beats as the one before needs nothing but its bar line; the pattern
        // written earlier still holds.
        if (bar.beats == previousBeats)
        {
            appendMarker (markers, IDs::nextBarMarker, bar.start, um);
            continue;
        }

        // A bar of 2 s with 4 beats has beats of 0.5 s and so 120 bpm. For the last bar the end of
        // -1.0 makes the value negative, and it passes the limit below.
        const double tempo = 60.0 / ((bar.end - bar.start) / bar.beats);
        if (tempo > derivation.maxBpm)
        {
            showError (tempoTooHighMessage);
            return Outcome::tempoTooHigh;
        }

        appendMarker (markers, IDs::starBarMarker, bar.start, um);
        // Marks the second beat, which gives the beat length: a bar from 2.0 to 4.0 s with 4 beats
        // gets it at 2.5. The last bar has no length to divide.
        if (bar.end > 0.0)
            appendMarker (markers, IDs::nextBeatMarker, bar.start + (bar.end - bar.start) / bar.beats, um);

        previousBeats = bar.beats;
    }

    derivation.calculateTempo();
    return Outcome::markersWritten;
}

std::unique_ptr<juce::AudioFormatReader> openClipReader (AudioFile& clip)
{
    return clip.createFileReader();
}

Outcome analyze (TempoDerivation& derivation, AudioFile& clip)
{
    // The reader must live until the analysis returns. A null one is handled by the overload it is
    // passed to.
    auto reader = openClipReader (clip);
    return analyze (derivation, reader.get());
}
} // namespace ClickTrackAnalysis
