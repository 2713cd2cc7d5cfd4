#include "tracks/ClickTrack.h"

#include "process/ProcessWideState.h"
#include "model/UserFolders.h"
#include "timeline/MainTimeline.h"
#include "model/Identifiers.h"
#include "tracks/RegularFileInputStream.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>

const juce::String ClickTrack::builtInBeatName { "Quelvo beat tick" };
const juce::String ClickTrack::builtInBarName { "Quelvo bar tick" };

namespace
{
//==============================================================================
// The built-in sounds: complete RIFF/WAVE files, 16-bit mono at 44.1 kHz, with a
// "LIST" chunk beside "fmt " and "data" that the reader skips.

void appendLE (juce::MemoryOutputStream& out, juce::uint32 value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.writeByte ((char) ((value >> (8 * i)) & 0xff));
}

juce::MemoryBlock makeTickWav (int numSamples, double frequency, double decaySeconds, int listPayloadBytes)
{
    juce::MemoryOutputStream out;
    const auto dataBytes = (juce::uint32) numSamples * 2;
    const auto riffSize = 4 + (8 + 16) + (8 + (juce::uint32) listPayloadBytes) + (8 + dataBytes);

    out.write ("RIFF", 4);
    appendLE (out, riffSize, 4);
    out.write ("WAVE", 4);
    out.write ("fmt ", 4);
    appendLE (out, 16, 4);
    appendLE (out, 1, 2);         // PCM
    appendLE (out, 1, 2);         // mono
    appendLE (out, 44100, 4);
    appendLE (out, 44100 * 2, 4);
    appendLE (out, 2, 2);
    appendLE (out, 16, 2);

    out.write ("LIST", 4);
    appendLE (out, (juce::uint32) listPayloadBytes, 4);
    out.write ("INFO", 4);

    for (int i = 4; i < listPayloadBytes; ++i)
        out.writeByte (0);

    out.write ("data", 4);
    appendLE (out, dataBytes, 4);

    for (int i = 0; i < numSamples; ++i)
    {
        const auto t = i / 44100.0;
        const auto value = std::sin (juce::MathConstants<double>::twoPi * frequency * t) * std::exp (-t / decaySeconds) * 0.7;
        appendLE (out, (juce::uint32) (juce::uint16) (juce::int16) std::lround (value * 32767.0), 2);
    }

    return out.getMemoryBlock();
}

const juce::MemoryBlock& builtInSound (bool bar)
{
    // 11396 and 8398 bytes: 5270 and 3777 samples.
    static const juce::MemoryBlock beat = makeTickWav (5270, 1500.0, 0.025, 804);
    static const juce::MemoryBlock barSound = makeTickWav (3777, 2500.0, 0.018, 792);
    return bar ? barSound : beat;
}

/** The most channels a tick sample may have; a file whose header claims more is not
    read (its frames could not even pass through the WAV reader's buffer). */
constexpr unsigned int maxTickChannels = 8;

/** The most samples read of a tick sample, whatever its header claims (over five
    seconds at 48 kHz: far longer than any tick). */
constexpr juce::int64 maxTickSamples = 1 << 18;

/** Reads a file into `buffer` through `reader`, up to maxTickSamples; returns its rate. */
double readWhole (juce::AudioFormatReader& reader, juce::AudioBuffer<float>& buffer)
{
    const auto channels = (int) std::min (reader.numChannels, maxTickChannels);
    const auto length = (int) std::clamp<juce::int64> (reader.lengthInSamples, 0, maxTickSamples);
    buffer.setSize (channels, length);
    buffer.clear();
    reader.read (buffer.getArrayOfWritePointers(), channels, 0, length);

    return reader.sampleRate;
}

/** The tick for the device rate (see prepareTickSamples); false when it stays. */
bool makeTick (const juce::AudioBuffer<float>& sample, double sampleRate, double deviceRate, juce::AudioBuffer<float>& tick)
{
    if (sampleRate == deviceRate)
    {
        tick.makeCopyOf (sample);
        return true;
    }

    if (! (sampleRate > 1000.0) || sample.getNumSamples() <= 100 || sample.getNumChannels() < 1)
        return false;

    // A tick lasts at most as long as the longest sample read would at 48 kHz: a slow
    // rate in a header must not stretch it into minutes and hundreds of megabytes.
    const auto longest = (double) maxTickSamples / 48000.0 * deviceRate;
    const auto newLength = (int) std::min ((double) sample.getNumSamples() * deviceRate / sampleRate, longest);
    juce::AudioBuffer<float> mono (1, sample.getNumSamples());
    mono.copyFrom (0, 0, sample, 0, 0, sample.getNumSamples());

    juce::MemoryAudioSource memory (mono, false);
    juce::ResamplingAudioSource resampler (&memory, false, 1);
    resampler.setResamplingRatio (sampleRate / deviceRate);
    resampler.prepareToPlay (std::max (1, newLength), deviceRate);

    tick.setSize (1, std::max (0, newLength));
    tick.clear();

    if (newLength > 0)
        resampler.getNextAudioBlock (juce::AudioSourceChannelInfo (&tick, 0, newLength));

    return true;
}

} // namespace

//==============================================================================
std::array<float, 2> panLawGains (double pan) noexcept
{
    const auto p = std::isfinite (pan) ? (float) std::clamp (pan, -1.0, 1.0) : 0.0f;
    return { std::min (1.0f, 1.0f - p), std::min (1.0f, 1.0f + p) };
}

//==============================================================================
ClickTrack::ClickTrack (MainTimeline* owner, juce::ValueTree node, juce::UndoManager* um)
    : TimelineTrack (owner, node, um)
{
    for (auto& gain : channelGains)
        gain.store (1.0f);

    const auto writeDefault = [this] (const juce::Identifier& property, const juce::var& value)
    {
        if (! trackNode.hasProperty (property))
            trackNode.setProperty (property, value, nullptr);
    };

    writeDefault (IDs::beatTickSample, builtInBeatName);
    writeDefault (IDs::barTickSample, builtInBarName);
    writeDefault (IDs::audioOutput, "Stereo 1/2");

    for (auto child : trackNode)
        valueTreeChildAdded (trackNode, child);

    for (int i = 0; i < trackNode.getNumProperties(); ++i)
        valueTreePropertyChanged (trackNode, trackNode.getPropertyName (i));

    constructing = false;
    trackNode.addListener (this);
    trackType = TrackType::click;

    if (owner != nullptr)
        kindListAlive = owner->kindListsAlive;
}

ClickTrack::~ClickTrack()
{
    if (auto* owner = getOwnerTimeline())
        owner->removeFromSoundTracks (this);

    trackNode.removeListener (this);

    if (auto* owner = dynamic_cast<MainTimeline*> (getOwnerTimeline()); owner != nullptr && kindListAlive.lock() != nullptr)
    {
        auto& list = owner->clickTracks;
        list.erase (std::remove (list.begin(), list.end(), static_cast<TimelineTrack*> (this)), list.end());
    }

    // The lane goes only once no published lane list holds it: the callback has left it.
    publishedTicks.publish (nullptr);
    publishedTicks.releaseRetired();
}

juce::File ClickTrack::clickSamplesFolder()
{
    return UserFolders::clickSamples();
}

//==============================================================================
void ClickTrack::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    if (tree != trackNode)
    {
        handleTrackPropertyChange (tree, property);
        return;
    }

    if (property == IDs::audioOutput)
    {
        stereoOutput.store (trackNode.getProperty (IDs::audioOutput).toString().startsWith ("Stereo"));
        handleTrackPropertyChange (tree, property);
    }
    else if (property == IDs::beatTickSample)
    {
        loadTickSample (false, trackNode.getProperty (IDs::beatTickSample).toString());
    }
    else if (property == IDs::barTickSample)
    {
        loadTickSample (true, trackNode.getProperty (IDs::barTickSample).toString());
    }
    else
    {
        handleTrackPropertyChange (tree, property);
    }
}

void ClickTrack::valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child)
{
    if (parent == trackNode && child.hasType (IDs::clickContentNode) && child.hasProperty (IDs::suppressCreation))
        child.removeProperty (IDs::suppressCreation, nullptr);
}

void ClickTrack::updatePanGains()
{
    const auto gains = panLawGains ((double) trackNode.getProperty (IDs::pan, 0.0));
    channelGains[0].store (gains[0]);
    channelGains[1].store (gains[1]);
}

float ClickTrack::getChannelGain (int channel)
{
    if ((channel == 0 || channel == 1) && stereoOutput.load (std::memory_order_relaxed))
        return channelGains[(size_t) channel].load (std::memory_order_relaxed);

    return 1.0f;
}

//==============================================================================
// Loading, message thread

void ClickTrack::loadBuiltIn (bool intoBar, bool barSound)
{
    auto& sample = intoBar ? barSample : beatSample;
    auto& rate = intoBar ? barSampleRate : beatSampleRate;
    const auto& sound = builtInSound (barSound);

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (new juce::MemoryInputStream (sound, false), true));

    if (reader != nullptr)
        rate = readWhole (*reader, sample);
}

void ClickTrack::loadTickSample (bool bar, const juce::String& name)
{
    auto& sample = bar ? barSample : beatSample;
    auto& rate = bar ? barSampleRate : beatSampleRate;

    if (! name.endsWith (".wav"))
    {
        loadBuiltIn (bar, name == builtInBarName);
    }
    else
    {
        // Only a bare file name inside the click-samples folder: a name with a path in
        // it (a project from elsewhere) never reads a file outside the folder.
        const auto folder = clickSamplesFolder();
        const bool bare = ! name.containsAnyOf ("/\\") && ! name.contains ("..") && name.isNotEmpty();
        const auto file = bare ? folder.getChildFile (name) : juce::File();
        const bool inside = bare && file.isAChildOf (folder);

        if (inside && file.existsAsFile())
        {
            // Without blocking, and only a regular file (not a FIFO named like a sample).
            auto stream = RegularFileInputStream::open (file);

            if (stream == nullptr)
                return; // unreadable: the previous tick stays

            // The framework's basic formats less its MP3 reader, which writes out of
            // bounds while detecting the format of some damaged files.
            juce::AudioFormatManager manager;
            manager.registerFormat (new juce::WavAudioFormat(), true);
            manager.registerFormat (new juce::AiffAudioFormat(), false);
            manager.registerFormat (new juce::FlacAudioFormat(), false);
            manager.registerFormat (new juce::OggVorbisAudioFormat(), false);
            std::unique_ptr<juce::AudioFormatReader> reader (manager.createReaderFor (std::move (stream)));

            if (reader == nullptr || reader->numChannels < 1 || reader->numChannels > maxTickChannels)
                return; // no format reads it, or not as a tick: the previous tick stays

            rate = readWhole (*reader, sample);
        }
        else
        {
            // Missing (or not a file of the folder): the built-in sound of that kind,
            // and the project names it from now on.
            const auto& builtIn = bar ? builtInBarName : builtInBeatName;

            if (constructing)
            {
                trackNode.setProperty (bar ? IDs::barTickSample : IDs::beatTickSample, builtIn, nullptr);
                loadBuiltIn (bar, bar);
            }
            else
            {
                trackNode.setProperty (bar ? IDs::barTickSample : IDs::beatTickSample, builtIn, nullptr);
                return; // the property listener loads it
            }
        }
    }

    // Normalised to a peak of 1; a silent sample stays as it is.
    if (sample.getNumChannels() > 0 && ! sample.hasBeenCleared())
    {
        const auto peak = sample.getMagnitude (0, sample.getNumSamples());

        // Divided, not multiplied by 1 / peak: the peak sample becomes exactly 1.
        if (peak > 0.0f && std::isfinite (peak))
            for (int c = 0; c < sample.getNumChannels(); ++c)
                for (auto* s = sample.getWritePointer (c), *end = s + sample.getNumSamples(); s != end; ++s)
                    *s /= peak;
    }

    auto* timeline = getOwnerTimeline();
    prepareTickSamples (timeline != nullptr ? timeline->currentDeviceRate() : deviceSampleRate.load());
}

void ClickTrack::prepareTickSamples (double deviceRate)
{
    if (deviceRate == 0.0)
        return;

    // Built aside from the current pair: a kind that cannot be rebuilt keeps its tick.
    auto ticks = std::make_shared<ClickTicks>();

    if (const auto* current = getPublishedTicks())
    {
        ticks->beatTick.makeCopyOf (current->beatTick);
        ticks->barTick.makeCopyOf (current->barTick);
    }

    makeTick (beatSample, beatSampleRate, deviceRate, ticks->beatTick);
    makeTick (barSample, barSampleRate, deviceRate, ticks->barTick);
    publishTicks (std::move (ticks));
}

void ClickTrack::publishTicks (std::shared_ptr<const ClickTicks> ticks)
{
    if (publishedTicks.publish (std::move (ticks)))
        triggerAsyncUpdate();
}

void ClickTrack::handleAsyncUpdate()
{
    // The callback still copies from the replaced ticks: try again later.
    if (publishedTicks.releaseRetired())
        triggerAsyncUpdate();
}

//==============================================================================
// The ticks sounding, audio thread

void ClickTrack::startTick (bool barTick, int offset) noexcept
{
    auto* voice = &voices.front();

    for (auto& v : voices)
    {
        if (! v.active)
        {
            voice = &v;
            break;
        }

        if (v.started < voice->started)
            voice = &v;
    }

    *voice = { barTick, 0, std::max (0, offset), ++ticksStarted, true };
}

bool ClickTrack::isTicking() const noexcept
{
    return std::any_of (voices.begin(), voices.end(), [] (const Voice& v) { return v.active; });
}

void ClickTrack::stopTicks() noexcept
{
    for (auto& v : voices)
        v.active = false;
}

void ClickTrack::renderTicks (juce::AudioBuffer<float>& dest, int numSamples) noexcept
{
    numSamples = std::min (numSamples, dest.getNumSamples());

    if (dest.getNumChannels() < 1 || numSamples <= 0)
        return;

    auto* out = dest.getWritePointer (0);
    juce::FloatVectorOperations::clear (out, numSamples);

    const auto* ticks = publishedTicks.take (0);

    for (auto& v : voices)
    {
        if (! v.active)
            continue;

        if (ticks == nullptr)
        {
            v.active = false;
            continue;
        }

        // A tick replaced while it sounds plays on in the new sound, up to its end.
        const auto& tick = v.bar ? ticks->barTick : ticks->beatTick;
        const auto length = tick.getNumChannels() > 0 ? tick.getNumSamples() : 0;
        const auto from = std::min (v.startOffset, numSamples);
        const auto count = std::max (0, std::min (numSamples - from, length - v.position));

        if (count > 0 && ! tick.hasBeenCleared())
            juce::FloatVectorOperations::add (out + from, tick.getReadPointer (0, v.position), count);

        v.position += count;
        v.startOffset -= from;

        if (v.startOffset == 0 && v.position >= length)
            v.active = false;
    }

    publishedTicks.drop (0);
}
