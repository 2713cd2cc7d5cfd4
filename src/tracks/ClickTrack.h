#pragma once

#include "tracks/SnapshotHandOver.h"
#include "tracks/TimelineTrack.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

class MainTimeline;

//==============================================================================
/** Left and right gain of a pan position: min(1, 1 - p) and min(1, 1 + p), with p
    clamped to -1..+1 first (a value beyond would invert a channel). A NaN pan is
    centre. */
std::array<float, 2> panLawGains (double pan) noexcept;

//==============================================================================
/** The two tick sounds at the device rate, as the audio callback copies them. Built
    aside on the message thread and handed over whole. */
struct ClickTicks
{
    juce::AudioBuffer<float> beatTick, barTick;
};

//==============================================================================
/**
    The metronome lane (`clickTrackNode`, TrackType 8). It holds a beat tick and a
    bar tick, each a built-in sound or a WAV file of the click-samples folder,
    normalised to a peak of 1 and resampled to the device rate, and the ticks
    sounding (voices): each tick starts at the sample of its beat, over the tails
    of the ticks before it, however long its sound.

    Loading and resampling run on the message thread; the finished pair of ticks
    reaches the audio callback through the snapshot hand-over and a replaced pair is
    freed on the message thread once the callback has left it. The voices and their
    operations belong to the audio thread.
*/
class ClickTrack : public TimelineTrack,
                   public juce::ValueTree::Listener
{
public:
    /** Ticks sounding at once; a tick started while all sound takes the oldest one's place. */
    static constexpr int maxVoices = 4;

    /** Built by the track factory; the factory lists it in the owner's click lanes. */
    ClickTrack (MainTimeline* owner, juce::ValueTree clickTrackNode, juce::UndoManager* undoManager);
    ~ClickTrack() override;

    //==============================================================================
    void paint (juce::Graphics& g) override { paintLaneBackground (g); }
    void resized() override { needsRepaint = true; }
    void handleAsyncUpdate() override;
    void updatePanGains() override;
    float getChannelGain (int channel) override;
    double getOutputLevel() const override { return levelMeter.load(); }

    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;
    void valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child) override;
    void valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int) override {}
    void valueTreeChildOrderChanged (juce::ValueTree&, int, int) override {}
    void valueTreeParentChanged (juce::ValueTree&) override {}

    //==============================================================================
    /** Loads the bar (true) or beat tick by name: a built-in name, or a bare ".wav"
        file name in the click-samples folder. */
    void loadTickSample (bool bar, const juce::String& name);
    /** Rebuilds both ticks for `deviceRate` (nothing at 0) and hands them over. */
    void prepareTickSamples (double deviceRate);

    /** The click-samples folder. */
    static juce::File clickSamplesFolder();
    /** Names of the built-in sounds. */
    static const juce::String builtInBeatName, builtInBarName;

    //==============================================================================
    // Audio thread: the ticks sounding

    /** Starts the bar or beat tick `offset` samples into the next block rendered. */
    void startTick (bool barTick, int offset) noexcept;
    /** Writes the next `numSamples` samples of every tick sounding, added up, into
        `dest` channel 0 from its start (cleared first); a tick started in this block
        begins at its offset. The ticks that end are let go. */
    void renderTicks (juce::AudioBuffer<float>& dest, int numSamples) noexcept;
    /** Whether a tick still sounds. */
    bool isTicking() const noexcept;
    /** Silences every tick at once (after a jump). */
    void stopTicks() noexcept;

    /** The message thread's current ticks (tests, and what the next hand-over copies). */
    const ClickTicks* getPublishedTicks() const noexcept { return publishedTicks.getPublished().get(); }

    //==============================================================================
    juce::AudioBuffer<float> beatSample, barSample;
    double beatSampleRate = 0.0, barSampleRate = 0.0;
    std::atomic<bool> stereoOutput { true };
    std::array<std::atomic<float>, 2> channelGains;

private:
    void loadBuiltIn (bool intoBar, bool barSound);
    void publishTicks (std::shared_ptr<const ClickTicks> ticks);

    SnapshotHandOver<ClickTicks, 1> publishedTicks; // reader 0: the audio callback

    /** A tick sounding: its sound, the next sample of it to play, and where in the
        next block it begins (0 once it has begun). Audio thread. */
    struct Voice
    {
        bool bar = false;
        int position = 0;
        int startOffset = 0;
        std::uint64_t started = 0;
        bool active = false;
    };

    std::array<Voice, maxVoices> voices;
    std::uint64_t ticksStarted = 0;
    bool constructing = true;
    std::weak_ptr<void> kindListAlive;

    JUCE_DECLARE_NON_COPYABLE (ClickTrack)
};
