/*
 * Turns a lane's tree node into clips and channel gains, and turns edits and file drops into
 * changes of that node. The constructor replays the node's properties and children through the
 * callbacks that later changes also take. Gains and the stereo flag are atomics, written by the
 * property handlers and read by getChannelGain(). A drag shares its state between the handlers:
 * entering reads the file's length, moving stores the position, and paint() and the drop both
 * derive the start tick from it.
 */
#include "tracks/AudioTrack.h"

#include "process/ProcessWideState.h"
#include "timeline/MainTimeline.h"
#include "model/Identifiers.h"
#include "model/SharedHelpers.h"
#include "model/StoredNumbers.h"
#include "tempo/TempoMap.h"
#include "tracks/ViewAxis.h"
#include "tracks/ClickTrack.h"
#include "tracks/FfmpegAudioFormat.h"
#include "tracks/MediaTimeEdits.h"
#include "tracks/RegularFileInputStream.h"

#include <algorithm>

//==============================================================================
AudioTrack::AudioTrack (Timeline* owner, juce::ValueTree node, juce::UndoManager* um)
    : ContentLane (owner, node, um, IDs::audioFileNode)
{
    trackType = TrackType::audio; // before the replay: the clips take their kind from the lane

    for (auto& gain : channelGains)
        gain.store (1.0f);

    // Written before the replay below, so that stereoOutput is derived from the default as well.
    // The null undo manager keeps the default out of the undo history.
    if (! trackNode.hasProperty (IDs::audioOutput))
        trackNode.setProperty (IDs::audioOutput, "Stereo 1/2", nullptr);

    if (! trackNode.hasProperty (IDs::trackInClient))
        trackNode.setProperty (IDs::trackInClient, false, nullptr);

    moveContentIntoSets (IDs::audioFileNode);
    deferSetsWhenLarge();

    // The count is read again on each pass, so a property added by a handler during the replay is
    // visited too.
    for (int i = 0; i < trackNode.getNumProperties(); ++i)
        valueTreePropertyChanged (trackNode, trackNode.getPropertyName (i));

    for (auto child : trackNode)
        valueTreeChildAdded (trackNode, child);

    listenToSets();
    // Registered after the replay: through this registration the lane hears only of changes made
    // from here on.
    trackNode.addListener (this);
}

AudioTrack::~AudioTrack()
{
    if (auto* owner = getOwnerTimeline())
        owner->removeFromSoundTracks (this);
}

//==============================================================================
// Items in the tree

std::shared_ptr<AudioFile> AudioTrack::makeItem (juce::ValueTree& itemNode)
{
    auto clip = makeItemOverTrackArea (itemNode);

    // In front of its siblings, without taking the keyboard focus.
    if (clip != nullptr)
        clip->toFront (false);

    return clip;
}

void AudioTrack::itemAdded (AudioFile& clip, int setIndex, Arrival)
{
    // A clip moved here from another lane (a drop, its undo or redo) is placed over
    // this lane now.
    clip.placeInHomeArea (setIndex == (int) shownSetIndex);
}

void AudioTrack::handleAsyncUpdate()
{
    // A replaced list that is still being read is not waited for; the update posts itself again
    // and leaves the message thread free.
    if (updateContent().listsStillRead)
        triggerAsyncUpdate();
}

//==============================================================================
// Properties

void AudioTrack::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    if (followShownSet (tree, property))
        return;

    // Only the prefix counts: "Stereo 1/2" turns panning on, while any text that starts otherwise
    // makes getChannelGain() return 1.
    if (tree == trackNode && property == IDs::audioOutput)
        stereoOutput.store (trackNode.getProperty (IDs::audioOutput).toString().startsWith ("Stereo"));

    // The clips draw their header in the lane's colour, read when they paint: the lane
    // repaints the shown ones (a listener per clip on the lane's node would make every
    // clip added cost a walk over all the others).
    if (tree == trackNode && property == IDs::color)
    {
        settleRemovals();

        for (auto& clip : setSlots[shownSetIndex].itemsByStart) // a set built later paints anew
            if (clip != nullptr)
                clip->repaint();
    }

    // Reached for audioOutput and color as well: the steps above come in addition to the shared
    // handling.
    handleTrackPropertyChange (tree, property);
}

void AudioTrack::updatePanGains()
{
    // Panning only lowers the opposite side: a pan of 0.5 gives gains of 0.5 and 1, a pan of -0.25
    // gives 1 and 0.75. A missing pan counts as 0 and leaves both at 1.
    const auto gains = panLawGains ((double) trackNode.getProperty (IDs::pan, 0.0));
    channelGains[0].store (gains[0]);
    channelGains[1].store (gains[1]);
}

float AudioTrack::getChannelGain (int channel)
{
    // Relaxed loads are enough, as each value stands alone and announces no other data. Channels
    // past the second pass at full gain.
    if ((channel == 0 || channel == 1) && stereoOutput.load (std::memory_order_relaxed))
        return channelGains[(size_t) channel].load (std::memory_order_relaxed);

    return 1.0f;
}

//==============================================================================
// Editing

void AudioTrack::clearSet (int setIndex)
{
    removeContentSet (setIndex);
}

void AudioTrack::insertTime (int setIndex, int atTick, int deltaTicks)
{
    // An index out of range is ignored here, whereas getItems() wraps it with a mask.
    if (setIndex >= 0 && setIndex < numSets)
        insertMediaTime (mediaSpansOf (contentSlots[(size_t) setIndex].itemsByStart), atTick, deltaTicks, getProjectUndoManager());
}

void AudioTrack::removeTime (int setIndex, int d, int t)
{
    if (setIndex >= 0 && setIndex < numSets)
        removeMediaTime (mediaSpansOf (contentSlots[(size_t) setIndex].itemsByStart), d, t, getProjectUndoManager(),
                         getMainTempoMap());
}

//==============================================================================
// Media

void AudioTrack::collectMediaFiles (std::map<juce::String, bool>& files)
{
    // Keyed by the resolved path, so clips that share a file give one entry.
    for (auto& slot : contentSlots) // every set, built first where left for later
        for (auto& clip : slot.itemsByStart)
            files[resolveMediaPath (clip->filePath)] = true;
}

void AudioTrack::reparentContentComponents()
{
    auto* parent = getParentComponent();

    if (parent == nullptr)
        return;

    // The clips of the shown set move over at once; the others go there when shown
    // (a set left for later makes its clips over the lane's area when built).
    settleRemovals();

    // Walks setSlots, not contentSlots, so that sets left for later are not built just to be
    // moved.
    for (size_t set = 0; set < setSlots.size(); ++set)
        for (auto& clip : setSlots[set].itemsByStart)
        {
            // Hidden clips get the new area too, or they would go back to the former parent when
            // shown.
            clip->homeArea = parent;

            if (set == (size_t) shownSetIndex && clip->getParentComponent() != parent)
            {
                parent->addAndMakeVisible (*clip);
                clip->toFront (false);
            }
        }
}

//==============================================================================
// Dropping a file

bool AudioTrack::isInterestedInFileDrag (const juce::StringArray& files)
{
    if (files.size() != 1)
        return false;

    const auto& path = files[0];
    const auto dot = path.lastIndexOfChar ('.');
    // "Take 1.WAV" is looked up as ".wav"; a path without a dot is refused.
    return dot >= 0 && juce::String (audioFilePattern).contains (path.substring (dot).toLowerCase());
}

void AudioTrack::fileDragEnter (const juce::StringArray& files, int, int)
{
    fileDragActive = true;
    // juce::File expects an absolute path, so other text dropped on the lane never reaches it.
    auto stream = juce::File::isAbsolutePath (files[0]) ? RegularFileInputStream::open (juce::File (files[0])) : nullptr;
    std::unique_ptr<juce::AudioFormatReader> reader (stream != nullptr ? sharedClipFormats()->createReaderFor (std::move (stream)) : nullptr);

    // Clearing the flag here also makes filesDropped() ignore the file. The rate check keeps the
    // division below from dividing by zero.
    if (reader == nullptr || reader->sampleRate <= 0.0)
    {
        fileDragActive = false;
        return;
    }

    // 441000 samples at 44100 Hz give 10 seconds.
    dropDurationSeconds = (double) reader->lengthInSamples / reader->sampleRate;
    dropFileName = juce::File (files[0]).getFileName();
}

void AudioTrack::fileDragMove (const juce::StringArray&, int x, int)
{
    // Kept for the drop too: filesDropped() ignores its own coordinates and uses the last position
    // stored here.
    dropPositionX = (float) x;
    repaint();
}

void AudioTrack::fileDragExit (const juce::StringArray&)
{
    fileDragActive = false;
    repaint();
}

// Shared by paint() and filesDropped(), so the preview and the clip follow the same snapping.
// Holding the command key bypasses the grid; the key is read at the moment of the call.
int AudioTrack::dropTick (int x) const
{
    const bool bypass = juce::ModifierKeys::currentModifiers.isCommandDown();
    return snapTicks (xToTicks (x), bypass, -1);
}

void AudioTrack::filesDropped (const juce::StringArray& files, int, int)
{
    if (! fileDragActive || files.isEmpty())
        return;

    const juce::File file (files[0]);
    // The node is filled in before it joins the tree, so its properties need no undo steps.
    // Undoing the append below takes the whole clip away.
    juce::ValueTree clip (IDs::audioFileNode);
    clip.setProperty (IDs::filePath, file.getFullPathName(), nullptr);
    clip.setProperty (IDs::name, file.getFileName(), nullptr);
    const int tick = dropTick ((int) dropPositionX);
    clip.setProperty (IDs::startTicks, tick, nullptr);
    clip.setProperty (IDs::color, "ff787878", nullptr);

    if (! contentSetsNode.isValid())
        trackNode.appendChild (juce::ValueTree (IDs::contentSets), getProjectUndoManager());

    auto set = getContentSet (true, false);
    set.appendChild (clip, getProjectUndoManager());
    fileDragActive = false;
    repaint();
}

void AudioTrack::paint (juce::Graphics& g)
{
    if (fileDragActive)
    {
        const auto startX = ticksToX (dropTick ((int) dropPositionX));
        const auto startTick = dropTick ((int) dropPositionX);
        const auto* tempo = getMainTempoMap();
        const double startSeconds = tempo != nullptr ? tempo->ticksToSeconds (startTick, -1) : 0.0;
        // The length is added in seconds and converted back, because the same duration covers a
        // different number of ticks where the tempo differs. Without a tempo map the end equals
        // the start and no box is drawn.
        const int endTick = tempo != nullptr ? tempo->secondsToTicks (-1, startSeconds + dropDurationSeconds) : startTick;
        const auto endX = ticksToX (endTick);

        // The text is 20 pixels narrower than the box, so this test also keeps its width positive:
        // a box of 120 pixels leaves 100 for the name.
        if (endX - startX > 20.0f)
        {
            const juce::Rectangle<float> box (startX, 0.0f, endX - startX, (float) getHeight());
            g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 26));
            g.fillRoundedRectangle (box, 10.0f);
            g.setColour (juce::Colour::fromRGBA (120, 120, 120, 255));
            g.drawText (dropFileName, juce::Rectangle<float> (startX + 15.0f, 2.0f, endX - startX - 20.0f, 20.0f),
                        juce::Justification::centredLeft, true);
        }
    }

    paintLaneBackground (g);
}
