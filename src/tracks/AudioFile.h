#pragma once

#include "tracks/AudioClipMedia.h"
#include "tracks/ContentComponent.h"

#include <juce_audio_utils/juce_audio_utils.h>

//==============================================================================
/**
    An audio clip (`audioFileNode`): the item's model and its own component on the
    lane. It keeps the clip's trim (content start and end, seconds into the file),
    its place in seconds and the routing of its file channels; its media (loading,
    player, cue markers, thumbnail) is `clip`.

    Message thread, except what the audio callback reads while the clip is
    published: `clip.mediaUnavailable`, the times in seconds, the trim,
    `clip.numChannels`, `clip.channelRouting` and the player.
*/
class AudioFile : public ContentComponent,
                  public juce::KeyListener,
                  public juce::Value::Listener,
                  private juce::Timer
{
public:
    /** Built by the lane (always through std::make_shared). */
    AudioFile (TimelineTrack* track, Timeline& timeline, juce::ValueTree item);
    ~AudioFile() override;

    //==============================================================================
    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

    void fitDurationToMedia() override { ContentComponent::fitDurationToMedia(); }
    bool isMediaAvailable() override { return ! clip.mediaUnavailable.load(); }
    juce::String chooseMediaFile() override;
    juce::String getMediaFilePath() override { return filePath; }

    bool keyPressed (const juce::KeyPress&, juce::Component*) override { return false; }
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;
    void valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&) override {}
    void valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int) override {}
    void valueTreeChildOrderChanged (juce::ValueTree&, int, int) override {}
    void bindValues() override;
    void recomputeSeconds() override;
    double getContentStartSeconds() const override { return contentStartSeconds.load(); }
    double getContentLengthSeconds() const override { return contentEndSeconds.load() - contentStartSeconds.load(); }
    double getContentEndSeconds() const override { return contentEndSeconds.load(); }
    bool hasMedia() const override { return true; }
    void valueChanged (juce::Value&) override;

    /** Publishes the finished thumbnail to the browser clients' document. */
    void publishThumbnail();

    /** Starts loading the item's file (posted by the `filePath` handler). */
    void startLoading();

    //==============================================================================
    AudioClipMedia clip;
    juce::String filePath;
    double offsetSeconds = 0.0;
    juce::Value trackColour;

private:
    void timerCallback() override;
    void updateDuration();
    void placeOverLane();

    JUCE_DECLARE_NON_COPYABLE (AudioFile)
};
