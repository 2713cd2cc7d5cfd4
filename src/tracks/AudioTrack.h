#pragma once

#include "tracks/AudioFile.h"
#include "tracks/SetContentSlot.h"
#include "tracks/TimelineTrack.h"

#include <array>
#include <atomic>
#include <memory>
#include <unordered_map>

//==============================================================================
/**
    The lane of audio clips (`audioTrackNode`, TrackType 0). It owns the clips of
    all 256 sets, keeps per set an immutable list of them that the audio callback
    walks without locking, turns `pan` and `audioOutput` into channel gains, finds
    a clip's object again by `guid` when its node comes back, shifts or cuts clip
    times for the set-editing commands and takes one audio file dropped on it.

    Message thread, except takeItems()/dropItems() and getChannelGain(), which the
    audio callback calls. Clips removed from the tree stay alive until the lane's
    deferred clean-up, and a replaced list is freed only once the callback has left
    it, so every clip is destroyed on the message thread.
*/
class AudioTrack : public TimelineTrack,
                   public juce::ValueTree::Listener,
                   public juce::FileDragAndDropTarget
{
public:
    /** Reader 0: the audio callback. `itemsByStart` holds a set's clips in the order
        their nodes arrived. */
    using Slot = SetContentSlot<AudioFile, 1>;
    using ItemList = Slot::ItemList;

    /** Built by the track factory. */
    AudioTrack (Timeline* owner, juce::ValueTree audioTrackNode, juce::UndoManager* undoManager);
    ~AudioTrack() override;

    //==============================================================================
    void paint (juce::Graphics&) override;
    void resized() override { needsRepaint = true; }
    ContentRange getContentRange() override;
    void handleAsyncUpdate() override;
    void updateContentTimes (int setIndex) override;
    void selectAllContents() override;
    void updatePanGains() override;
    float getChannelGain (int channel) override;
    void clearSet (int setIndex) override;
    void insertTime (int setIndex, int atTick, int deltaTicks) override;
    void removeTime (int setIndex, int fromTick, int toTick) override;
    void collectMediaFiles (std::map<juce::String, bool>& files) override;
    void reparentContentComponents() override;
    double getOutputLevel() const override { return levelMeter.load(); }

    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;
    void valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child) override;
    void valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree& child, int) override;
    void valueTreeChildOrderChanged (juce::ValueTree&, int, int) override {}
    void valueTreeParentChanged (juce::ValueTree&) override {}

    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void fileDragEnter (const juce::StringArray& files, int x, int y) override;
    void fileDragMove (const juce::StringArray& files, int x, int y) override;
    void fileDragExit (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    /** Republishes every set that ever had clips. */
    void publishItems();

    //==============================================================================
    // Audio thread: pair every take with its drop once the set has been walked.

    const ItemList* takeItems (juce::uint8 setIndex) noexcept { return contentSlots[setIndex].take (0); }
    void dropItems (juce::uint8 setIndex) noexcept { contentSlots[setIndex].drop (0); }

    //==============================================================================
    // Message thread

    const ItemList& getItems (int setIndex) const { return contentSlots[(size_t) (setIndex & 255)].itemsByStart; }

    float dropPositionX = 0.0f;
    bool fileDragActive = false;
    double dropDurationSeconds = 1.0;
    juce::String dropFileName;
    juce::AudioFormatManager dropFormatManager;
    std::array<Slot, numSets> contentSlots;
    std::unordered_map<juce::String, std::shared_ptr<ContentBase>> removedItems;
    bool removalPending = false;
    bool publishPending = false;
    std::atomic<bool> stereoOutput { true };
    std::array<std::atomic<float>, 2> channelGains;

private:
    void addItem (const juce::ValueTree& contentSet, juce::ValueTree& itemNode);
    void markItemRemoved (const juce::ValueTree& itemNode);
    /** The set a `contentSet` below this lane stands for, or -1. */
    int laneSetIndex (const juce::ValueTree& contentSet) const;
    bool isUnderLane (const juce::ValueTree& node) const;
    int dropTick (int x) const;

    juce::ValueTree masterSetsListened;

    JUCE_DECLARE_NON_COPYABLE (AudioTrack)
};
