#pragma once

#include "tracks/AudioFile.h"
#include "tracks/ContentLane.h"

#include <array>
#include <atomic>

//==============================================================================
/**
    The lane of audio clips (`audioTrackNode`, TrackType 0). It owns the clips of
    all 256 sets (see ContentLane), publishes per set an immutable list of them that
    the audio callback walks without locking, turns `pan` and `audioOutput` into channel gains, finds
    a clip's object again by `guid` when its node comes back, shifts or cuts clip
    times for the set-editing commands and takes one audio file dropped on it.

    Message thread, except takeItems()/dropItems() and getChannelGain(), which the
    audio callback calls. Clips removed from the tree stay alive until the lane's
    deferred clean-up, and a replaced list is freed only once the callback has left
    it, so every clip is destroyed on the message thread.
*/
class AudioTrack : public ContentLane<AudioFile, 1, false>, // reader 0: the audio callback
                   public juce::FileDragAndDropTarget
{
public:

    /** Built by the track factory. */
    AudioTrack (Timeline* owner, juce::ValueTree audioTrackNode, juce::UndoManager* undoManager);
    ~AudioTrack() override;

    //==============================================================================
    void paint (juce::Graphics&) override;
    void resized() override { needsRepaint = true; }
    void handleAsyncUpdate() override;
    void updatePanGains() override;
    float getChannelGain (int channel) override;
    void clearSet (int setIndex) override;
    void insertTime (int setIndex, int atTick, int deltaTicks) override;
    void removeTime (int setIndex, int fromTick, int toTick) override;
    void collectMediaFiles (std::map<juce::String, bool>& files) override;
    void reparentContentComponents() override;
    double getOutputLevel() const override { return levelMeter.load(); }

    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;

    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void fileDragEnter (const juce::StringArray& files, int x, int y) override;
    void fileDragMove (const juce::StringArray& files, int x, int y) override;
    void fileDragExit (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    //==============================================================================
    // Message thread

    /** A set's clips by start as they arrived (a clip moved later keeps its place: the
        callback walks them all). */
    const ItemList& getItems (int setIndex) const { return contentSlots[(size_t) (setIndex & 255)].itemsByStart; }

    float dropPositionX = 0.0f;
    bool fileDragActive = false;
    double dropDurationSeconds = 1.0;
    juce::String dropFileName;
    std::atomic<bool> stereoOutput { true };
    std::array<std::atomic<float>, 2> channelGains;

private:
    std::shared_ptr<AudioFile> makeItem (juce::ValueTree& itemNode) override;
    void itemAdded (AudioFile& clip, int setIndex, Arrival arrival) override;
    int dropTick (int x) const;

    JUCE_DECLARE_NON_COPYABLE (AudioTrack)
};
