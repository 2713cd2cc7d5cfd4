#pragma once

#include "model/Identifiers.h"
#include "tracks/ContentComponent.h"

//==============================================================================
/**
    A visual media item (`videoFileNodeType`): a video file or a still image
    placed on a visual media lane. It is its own component over the lane and
    keeps its times from the item node.

    The item does not decode its file yet: it draws its box and name only.
    Message thread.
*/
class VideoContent : public ContentComponent
{
public:
    VideoContent (TimelineTrack* track, Timeline& timeline, juce::ValueTree itemNode);
    ~VideoContent() override;

    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;
    void recomputeSeconds() override;
    bool hasMedia() const override { return true; }
    juce::String getMediaFilePath() override { return item.getProperty (IDs::filePath).toString(); }

private:
    JUCE_DECLARE_NON_COPYABLE (VideoContent)
};
