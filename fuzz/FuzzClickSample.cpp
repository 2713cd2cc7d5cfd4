// Arbitrary bytes as a WAV click sample of the click-samples folder: a click lane
// loads it as its bar or beat tick (format detection, reading, normalising), makes
// the tick for a device rate (resampling) and hands it to the audio side, whose ring
// then plays both ticks.
//
// The last byte picks the tick (bar or beat) and the device rate.
//
// - Nothing may crash or allocate without bound.
// - The ticks handed to the audio side, and what the ring plays, hold only finite
//   samples.

#include "FuzzPrivateHome.h"

#include "process/ProcessWideState.h"
#include "model/Identifiers.h"
#include "tracks/ClickTrack.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace
{
void fail (const char* what)
{
    std::fprintf (stderr, "fuzz_click_sample: %s\n", what);
    std::abort();
}

void checkFinite (const juce::AudioBuffer<float>& buffer, int numSamples, const char* what)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < std::min (numSamples, buffer.getNumSamples()); ++i)
            if (! std::isfinite (buffer.getSample (c, i)))
                fail (what);
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    fuzz_support::usePrivateHome();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    // Never shut down: JUCE's own statics may be gone by the time a static destructor
    // would run at exit.
    static auto* juce = new juce::ScopedJuceInitialiser_GUI();
    static auto* click = []
    {
        ClickTrack::clickSamplesFolder().createDirectory();
        return new ClickTrack (nullptr, juce::ValueTree (IDs::clickTrackNode), nullptr);
    }();
    juce::ignoreUnused (juce);

    const auto choice = size > 0 ? data[size - 1] : 0;
    const bool bar = (choice & 1) != 0;
    static constexpr double deviceRates[] = { 44100.0, 48000.0, 96000.0, 22050.0 };
    deviceSampleRate = deviceRates[(choice >> 1) & 3];

    const auto file = ClickTrack::clickSamplesFolder().getChildFile ("fuzz.wav");

    if (! file.replaceWithData (data, size) && size > 0)
        fail ("the click sample could not be written");

    click->loadTickSample (bar, "fuzz.wav");
    click->prepareTickSamples (deviceSampleRate.load());

    const auto* ticks = click->getPublishedTicks();

    if (ticks == nullptr)
        fail ("no ticks were handed over");

    checkFinite (ticks->beatTick, ticks->beatTick.getNumSamples(), "a beat tick holds a sample that is no finite number");
    checkFinite (ticks->barTick, ticks->barTick.getNumSamples(), "a bar tick holds a sample that is no finite number");

    // The audio side: both ticks started and played out, a block at a time.
    click->stopTicks();
    click->startTick (true, 0);
    click->startTick (false, 17);
    juce::AudioBuffer<float> played (1, 4096);

    for (int block = 0; click->isTicking(); ++block)
    {
        if (block > 1024)
            fail ("a tick never ended");

        click->renderTicks (played, played.getNumSamples());
        checkFinite (played, played.getNumSamples(), "a tick played a sample that is no finite number");
    }

    // The replaced ticks go, as the message loop would let them.
    click->handleAsyncUpdate();
    return 0;
}
