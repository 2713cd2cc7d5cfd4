/*
 * Keeps a timeline lane of videos and stills in step with its tree node and shows the picture
 * under the play position. Edits on the message thread re-sort the items and trigger an async
 * update, which recomputes the play spans the playback thread reads as atomics. That thread loops
 * over passes: it takes the published timing, offers it to the items of the played set, and sleeps
 * until the next frame, edge or wake. The renderer is one component that moves between the sidebar
 * row and the player window, also by async update. Construction ends with starting the thread, and
 * destruction begins with joining it.
 */
#include "media/VideoTrack.h"

#include "process/ProcessWideState.h"
#include "timeline/MainTimeline.h"
#include "engine/WakeWord.h"
#include "media/MediaProbe.h"
#include "model/Identifiers.h"
#include "model/SharedHelpers.h"
#include "model/StoredNumbers.h"
#include "tempo/BpmTrack.h"
#include "timeline/Timeline.h"
#include "tracks/ViewAxis.h"
#include "tracks/MediaTimeEdits.h"
#include "tracks/SetContentSlot.h"

#include <algorithm>

namespace
{
/** The reader blocks of the timing hand-over, one per playback thread. */
std::atomic<juce::uint32> claimedTimingReaders { 0 };
static_assert (targetTimingReaders <= 32, "the claimed readers are bits of one 32-bit mask");

// Takes the lowest clear bit of the mask without a lock and returns its index, or -1 when all
// blocks are taken. With more than one block, a mask of binary 101 yields reader 1 and becomes
// 111.
int claimTimingReader()
{
    auto claimed = claimedTimingReaders.load();

    for (;;)
    {
        int free = -1;

        for (int i = 0; i < targetTimingReaders && free < 0; ++i)
            if ((claimed & (1u << i)) == 0)
                free = i;

        if (free < 0)
            return -1;

        // A failed exchange writes the current mask into `claimed`, so the next turn searches
        // again from what another lane has just taken. A spurious failure merely costs one more
        // turn.
        if (claimedTimingReaders.compare_exchange_weak (claimed, claimed | (1u << free)))
            return free;
    }
}

// Accepts the -1 of a failed claim and then does nothing. The thread that reads with this index
// must have ended before, since another lane can claim the block at once.
void releaseTimingReader (int reader)
{
    if (reader >= 0)
        claimedTimingReaders.fetch_and (~(1u << reader));
}

// Length given to a dropped image and to its drag preview; a still has no duration of its own to
// take.
constexpr int imageDurationTicks = 4800;
} // namespace

//==============================================================================
void VideoTrack::PreviewContainer::setContentComponent (juce::Component* component)
{
    // The old component is hidden only while it is still a child here. One that has already moved
    // to another window must stay visible there.
    if (content != nullptr && content->getParentComponent() == this)
        content->setVisible (false);

    content = component;

    if (component != nullptr)
    {
        // A component that is already a child is not added again, but it may have been hidden by
        // the lines above, when the same one is set twice, hence the separate `setVisible`.
        if (component->getParentComponent() != this)
            addAndMakeVisible (component);

        component->setVisible (true);
        resized();
    }

    // Cleared on null as well, so a caller that wants the notice has to set the flag after this
    // call, as `applyPlayerRequest` does.
    showsExternalNotice = false;
}

void VideoTrack::PreviewContainer::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black);

    if (showsExternalNotice && getWidth() > 100)
    {
        g.setFont (24.0f);
        g.setColour (juce::Colour (0xff646464u));
        g.drawRoundedRectangle (25.0f, 25.0f, (float) (getWidth() - 40), (float) (getHeight() - 50), 20.0f, 3.0f);
        g.drawText ("Opened in external window", 20, 20, getWidth() - 40, getHeight() - 40, juce::Justification::centred, true);
    }

    g.setColour (juce::Colour (0xff0a0a0au));
    g.fillRect (0, 0, getWidth(), titleHeight);
    g.setFont (15.0f);
    g.setColour (juce::Colour (0xffc8c8c8u));
    g.drawText (title, 10, 0, getWidth() - 20, titleHeight, juce::Justification::centred, true);
}

void VideoTrack::PreviewContainer::resized()
{
    // While the player window hosts the picture, its bounds belong to that window, and resizing
    // this row must not touch them.
    if (content != nullptr && content->getParentComponent() == this)
        content->setBounds (0, titleHeight, getWidth(), getHeight() - titleHeight);
}

//==============================================================================
VideoTrack::VideoTrack (Timeline* owner, juce::ValueTree node, juce::UndoManager* um)
    : ContentLane (owner, std::move (node), um, IDs::videoFileNodeType),
      juce::Thread ("video_track")
{
    trackType = TrackType::video; // before the replay: the items take their kind from the lane
    // Null when the owner is another kind of timeline; `playbackPass` then works with a default
    // timing instead of a published one.
    mainTimeline = dynamic_cast<MainTimeline*> (owner);

    // Written without undo: opening a project makes no undo step.
    const std::pair<juce::Identifier, juce::var> defaults[] {
        { IDs::audioOutput, "Stereo 1/2" }, { IDs::muteTrack, false }, { IDs::soloTrack, false },
        { IDs::ndiFps, 5 }, { IDs::ndiCanvas, 4 },
    };

    // Values already stored in the project win; a default fills in just for a missing property.
    for (const auto& [property, value] : defaults)
        if (! trackNode.hasProperty (property))
            trackNode.setProperty (property, value, nullptr);

    // Replays the stored properties through the normal callback, so that loading and later edits
    // share one path. The player window does not exist yet, which the callback allows for.
    for (int i = 0; i < trackNode.getNumProperties(); ++i)
        valueTreePropertyChanged (trackNode, trackNode.getPropertyName (i));

    for (auto child : trackNode)
        valueTreeChildAdded (trackNode, child);

    trackNode.addListener (this);
    listenToSets();
    // The spans have to be in place before the thread starts, because `playItem` decides from them
    // which item is active.
    updateEffectiveSpans();

    container.title = trackNode.getProperty (IDs::name).toString();
    container.setContentComponent (&renderer);

    // Claimed before `startThread`, as the playback thread reads `timingReader` without any
    // synchronisation and it does not change while the thread runs.
    timingReader = claimTimingReader();
    startThread();
}

VideoTrack::~VideoTrack()
{
    // Joined, never killed: the thread looks at its exit flag between packets.
    signalThreadShouldExit();
    // The exit flag is set first, so that a thread woken from its sleep on the timing finds it.
    // Without this wake the join could wait for that sleep to run out.
    publishedTimingWake().wake();
    stopThread (-1);
    // Released after the join: earlier, a new lane could claim the block while this thread was
    // still reading through it.
    releaseTimingReader (timingReader);

    // The picture lets go of its GL context while still on the window that shows the
    // sidebar (MetalComponentClass::detachAllWithin), and leaves the player window
    // before either goes.
    MetalComponentClass::detachAllWithin (container);

    if (playerWindow != nullptr && videoInPlayerWindow)
        renderer.moveWith ([this] { playerWindow->clearContentComponent(); });

    playerWindow.reset();

    if (auto* owner = getOwnerTimeline())
    {
        owner->removeFromSoundTracks (this);
        auto& list = owner->visualMediaTracks;
        list.erase (std::remove (list.begin(), list.end(), static_cast<TimelineTrack*> (this)), list.end());

        // The preview goes and the sidebar lays out the rest (a hidden sidebar is not
        // told that a child left).
        if (owner->videoSidebar.content.getIndexOfChildComponent (&container) >= 0)
        {
            owner->videoSidebar.content.removeChildComponent (&container);
            owner->videoSidebar.resized();
        }
    }
}

//==============================================================================
// Items in the tree

std::shared_ptr<VideoContent> VideoTrack::makeItem (juce::ValueTree& itemNode)
{
    return makeItemOverTrackArea (itemNode);
}

void VideoTrack::itemAdded (VideoContent& item, int setIndex, Arrival)
{
    item.placeInHomeArea (setIndex == (int) shownSetIndex);
}

void VideoTrack::itemRemoved (VideoContent& item, int)
{
    item.setVisible (false);
}

// Several triggers before this runs collapse into one call. The spans come after `updateContent`
// because they are derived from the items' times.
void VideoTrack::handleAsyncUpdate()
{
    updateContent();
    updateEffectiveSpans();

    if (playerStateChanged)
        applyPlayerRequest();
}

//==============================================================================
// The player window

void VideoTrack::showVideoPlayer()
{
    if (playerWindow != nullptr)
    {
        playerWindow->setVisible (true);
    }
    else
    {
        playerWindow = std::make_unique<ZorDocumentWindow> (trackNode.getProperty (IDs::name).toString(), juce::Colours::black, 7);
        playerWindow->setVisible (true);
        playerWindow->setResizable (true, true);
        playerWindow->toFront (true);
        // A 16:9 window as wide as the sidebar row, or 500 wide if the row is narrower than 200. A
        // row of 400 gives 400 x 225, a row of 150 gives 500 x 281.
        const int width = container.getWidth() >= 200 ? container.getWidth() : 500;
        playerWindow->setSize (width, (int) (width * 0.5625));
        playerWindow->setTopLeftPosition (100, 100);
        // Closing just records the wish; the picture moves back in the async update, outside the
        // window's own callback. The window object is kept and shown again by the next
        // `showVideoPlayer`.
        playerWindow->onClose = [this] {
            playerStateChanged = true;
            playerWanted = false;
            triggerAsyncUpdate();
        };
    }

    playerStateChanged = true;
    playerWanted = true;
    triggerAsyncUpdate();
}

// Brings the picture to where the latest request wants it. Opening and closing before the update
// runs leave only the last wish, and a close while the picture is already in the sidebar changes
// nothing.
void VideoTrack::applyPlayerRequest()
{
    playerStateChanged = false;

    if (playerWanted && videoInPlayerWindow)
    {
        playerWindow->setVisible (true);
        playerWindow->toFront (false);
    }
    else if (playerWanted && playerWindow != nullptr)
    {
        // The row lets go of the renderer before the window takes it. The window does not own it,
        // since the renderer is a member of the lane and must outlive the window.
        renderer.moveWith ([this] {
            container.setContentComponent (nullptr);
            playerWindow->setContentNonOwned (&renderer, false);
        });
        // Has to follow the move, because `setContentComponent (nullptr)` inside it resets the
        // flag.
        container.showsExternalNotice = true;
        container.repaint();
        videoInPlayerWindow = true;
    }
    else if (! playerWanted && videoInPlayerWindow)
    {
        renderer.moveWith ([this] {
            if (playerWindow != nullptr)
                playerWindow->clearContentComponent();

            container.setContentComponent (&renderer);
        });
        renderer.resized();
        videoInPlayerWindow = false;
    }
}

// The base class refreshes the items' seconds first; the spans follow in the async update, which
// reads those new times.
void VideoTrack::updateContentTimes (int setIndex)
{
    ContentLane::updateContentTimes (setIndex);
    triggerAsyncUpdate();
}

// Walks the items in start order and cuts off whatever an earlier item still covers. Items at 0 to
// 10 s and 8 to 15 s play 0 to 10 and 10 to 15. An item at 8 to 9 s behind the first gets the
// empty span 10 to 10 and is never active.
void VideoTrack::updateEffectiveSpans()
{
    for (int set = 0; set < numSets; ++set)
    {
        if (! hasContent (set))
            continue;

        double running = 0.0;

        for (const auto& item : getItemsByStart (set))
        {
            const auto times = item->getTimes();
            const double start = std::max (running, times.start);
            const double end = std::max (running, times.start + times.duration);
            item->playStart.store (start);
            item->playEnd.store (end);
            running = end;
        }
    }
}

//==============================================================================
// Tree callbacks

void VideoTrack::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    if (followShownSet (tree, property))
        return;

    if (tree == trackNode && property == IDs::name)
    {
        container.title = trackNode.getProperty (IDs::name).toString();
        container.repaint();

        if (playerWindow != nullptr)
            playerWindow->setName (container.title);
    }
    else if (isItemOfThisLane (tree) && (property == IDs::startTicks || property == IDs::durationTick))
    {
        // Sorted at once, ahead of the async update, since the span calculation relies on start
        // order. A negative index means the item's parent is not a set of this lane.
        if (const int set = laneSetIndex (tree.getParent()); set >= 0)
            sortSet (set);

        triggerAsyncUpdate();
    }

    handleTrackPropertyChange (tree, property);
}

//==============================================================================
// Lane-wide edits

void VideoTrack::clearSet (int setIndex)
{
    removeContentSet (setIndex);
}

void VideoTrack::insertTime (int setIndex, int atTick, int lengthTicks)
{
    if (setIndex >= 0 && setIndex < numSets)
        insertMediaTime (mediaSpansOf (getItemsByStart (setIndex)), atTick, lengthTicks, getProjectUndoManager());
}

void VideoTrack::removeTime (int setIndex, int fromTick, int toTick)
{
    if (setIndex >= 0 && setIndex < numSets)
        removeMediaTime (mediaSpansOf (getItemsByStart (setIndex)), fromTick, toTick, getProjectUndoManager(),
                         getMainTempoMap());
}

void VideoTrack::collectMediaFiles (std::map<juce::String, bool>& files)
{
    // The map serves as a set of resolved paths: a file used by several items gets one entry.
    for (const auto& slot : contentSlots)
        for (const auto& item : slot.itemsByStart)
            files[resolveMediaPath (item->item.getProperty (IDs::filePath).toString())] = true;

    // Removed items are kept for undo: their files stay in use.
    for (const auto& [guid, item] : removedItems)
        if (item != nullptr)
            files[resolveMediaPath (item->item.getProperty (IDs::filePath).toString())] = true;
}

//==============================================================================
// Playback thread

void VideoTrack::run()
{
    // Playing forward, a pass when the next picture or an item's edge is due, or when
    // the "playback" thread announces a timing that does not play on as before (a
    // locate, a stop, another rate) or a lane's items change. Otherwise a pass every
    // 2 ms while the picture may change: playing at another rate, and for
    // settlingPasses after anything woke the thread (a locate or an edit: the decoder
    // seeks and delivers over several passes). Then the thread sleeps until the
    // "playback" thread publishes a newer block or a lane's items change, and looks
    // again every idleCheckMs for what nobody announces (a clip that finished loading).
    int quietPasses = 0;

    while (! threadShouldExit())
    {
        // Read before the pass, so that an announcement made while the pass runs still differs
        // from `seen` and is not slept through.
        const auto seen = publishedTimingWake().read();
        // Starts each pass at the longest sleep; the items can only lower it. With a frame due in
        // 16 ms and an edge in 40 ms, the thread sleeps 16 ms.
        nextPassInMs = idleCheckMs;
        const auto timing = playbackPass();
        ++passCount;

        if (timing.playing && timing.rate > 0.0f)
        {
            quietPasses = 0;
            publishedTimingWake().sleep (seen, monotonicMs() + nextPassInMs);
            continue;
        }

        // Counts passes since playback stopped, up to 50, which at 2 ms each is roughly 100 ms of
        // settling. Playing at a zero or negative rate holds the count at 0 and so keeps the 2 ms
        // rhythm.
        quietPasses = timing.playing ? 0 : std::min (quietPasses + 1, settlingPasses);

        if (quietPasses < settlingPasses)
        {
            wait (2);
            continue;
        }

        publishedTimingWake().sleep (seen, monotonicMs() + idleCheckMs);

        // An announcement restarts the settling passes. After a plain timeout the count stays at
        // its limit, so an idle lane makes a single pass per 100 ms.
        if (publishedTimingWake().read() != seen)
            quietPasses = 0;
    }
}

TargetTiming VideoTrack::playbackPass()
{
    TargetTiming timing {};
    auto& picture = *renderer.impl;

    if (mainTimeline != nullptr)
    {
        if (timingReader < 0)
        {
            // More lanes than reader blocks: without the play position this lane shows
            // nothing rather than the picture at 0 s.
            picture.setRenderMode (MetalComponent::black);
            return timing;
        }

        // The scoped read keeps the block held until the pass returns. If it yields nothing,
        // `timing` keeps its default values.
        const TargetTimingHandOver::ScopedRead read (mainTimeline->getPublishedTiming(), timingReader);

        if (read)
            timing = *read.get();
    }

    // Loaded once, so that `takeItems` and `dropItems` name the same set even if the played set
    // changes during the pass.
    const auto set = playedSetIndex.load();
    const auto* items = takeItems (set, playbackReader);

    if (items == nullptr)
    {
        // A set that never had items on this lane: nothing of another set stays up.
        dropItems (set, playbackReader);
        picture.setRenderMode (MetalComponent::black);
        return timing;
    }

    bool anyActive = false;

    for (const auto& item : *items)
    {
        // Leaves the loop rather than the method: the item list must still be handed back by
        // `dropItems` below.
        if (threadShouldExit())
            break;

        // `playItem` stands first in the condition so that it runs for every item reached. The
        // other way round, items after the active one would miss their timing and could not read
        // ahead.
        anyActive = playItem (*item, timing) || anyActive;
    }

    dropItems (set, playbackReader);

    if (! anyActive)
        picture.setRenderMode (MetalComponent::black);

    return timing;
}

// Returns whether the item is under the play position. Items outside it are still given the
// timing, and videos near it decode ahead. An item whose lock is taken counts as inactive for this
// pass, as the playback thread must not wait for a load.
bool VideoTrack::playItem (VideoContent& item, const TargetTiming& timing)
{
    std::unique_lock<std::mutex> hold (item.itemLock, std::try_to_lock);

    if (! hold.owns_lock())
        return false; // the message thread is loading the item

    auto& picture = *renderer.impl;
    const auto times = item.getTimes();
    const double itemStart = times.start, itemEnd = times.start + times.duration;
    const bool still = item.isStill.load();
    auto& decoder = *item.decoderClass->decoder;

    // Position within the file. For an item starting at 10 s with its content from 3 s, play
    // position 12 gives 5 s; position 5 would give -2 and is held at 0.
    const double mediaTime = std::max (0.0, timing.position - itemStart + item.contentStartSeconds.load());

    if (! still)
        decoder.setTiming (timing.timeMs, mediaTime, timing.playing, timing.rate);

    const double playStart = item.playStart.load(), playEnd = item.playEnd.load();
    // The end is exclusive, so where one item ends at 10 s and the next starts there, position 10
    // belongs to the second alone. An empty span never matches.
    const bool active = playStart <= timing.position && timing.position < playEnd;
    item.active.store (active);

    // A still needs a pass just where it appears and disappears. A video also needs one where its
    // decoding window opens or closes, and these edges must match `inWindow` below.
    if (still)
        expectItemEdges (timing, { playStart, playEnd });
    else
        expectItemEdges (timing, { playStart - 2.0, itemStart - 1.0, playStart, playEnd, itemEnd });

    if (active)
    {
        if (still)
        {
            const int quarterTurns = item.videoRotationValue.load() - 1;
            const auto generation = item.stillGeneration.load();

            // Uploads when the item, its loaded picture or its rotation differs from the last
            // upload. The generation catches a new picture loaded into the same item, which the
            // pointer alone would miss.
            if (&item != shownStillItem || generation != shownStillGeneration || quarterTurns != shownStillQuarterTurns)
            {
                picture.submitStillImage (item.stillImage, quarterTurns);
                shownStillItem = &item;
                shownStillGeneration = generation;
                shownStillQuarterTurns = quarterTurns;
            }

            // Set on every active pass, even without an upload, because a video or a black pass
            // may have changed the mode since.
            picture.setRenderMode (MetalComponent::image);
        }
        else
        {
            picture.setRenderMode (MetalComponent::video);
        }
    }

    if (still)
        return active;

    // Two ranges, as an overlapped item starts playing later than it begins. An item at 8 to 15 s
    // with its play span from 10 s decodes from 7 s, one second before its own start; without
    // overlap the two seconds before the play start decide.
    const bool inWindow = (playStart - 2.0 <= timing.position && timing.position < playEnd)
                       || (itemStart - 1.0 <= timing.position && timing.position <= itemEnd);

    if (! inWindow || ! decoder.ready)
        return active;

    // Set before `decodePass`, which may deliver a frame in this very pass.
    item.uploadTarget = &picture;

    // A frame read ahead before the item's start was held back. Once the item is under
    // the play position it is shown, as long as it is not later than the target: the
    // decoder delivers nothing new until the next frame is due, and a stopped play
    // position on that frame would otherwise stay black.
    if (active && item.frameHeldBack && decoder.lastFrameTime <= mediaTime)
        decoder.redeliverLastFrame();

    // One load for the whole pass, so that decoding and the wait for the next frame are measured
    // with the same clock.
    const auto clock = millisecondClock.load();
    decoder.decodePass (clock(), clock);

    // Held to at least 1 ms, so that an overdue frame does not turn the loop into a spin.
    if (timing.playing)
        nextPassInMs = std::min (nextPassInMs, std::max (1.0, decoder.msUntilNextFrame (clock())));

    return active;
}

void VideoTrack::expectItemEdges (const TargetTiming& timing, std::initializer_list<double> edges)
{
    if (! timing.playing || timing.rate <= 0.0f)
        return;

    // The unsigned 32-bit difference survives the wrap of the millisecond counter: a stamp of
    // 4294967290 and a clock of 4 give 10 ms.
    const auto elapsedMs = (double) (juce::uint32) (millisecondClock.load()() - timing.timeMs);
    // Where playback is by now, as the block was stamped a while ago. From position 10 s at rate
    // 2, 50 ms later it is 10.1 s, and an edge at 10.2 s is then 50 ms away.
    const auto positionNow = timing.position + (double) timing.rate * elapsedMs * 0.001;

    // An edge the published timing has not passed yet; once the clock passed it, the
    // block that does is a few milliseconds away.
    for (const auto edge : edges)
        if (edge > timing.position)
            nextPassInMs = std::min (nextPassInMs, std::max (edgeCheckMs, (edge - positionNow) * 1000.0 / (double) timing.rate));
}

//==============================================================================
// Dropping files

namespace
{
bool isVideoExtension (const juce::String& extension)
{
    // The extension carries its dot, so ".mov" is looked up as "*.mov". Callers pass it in lower
    // case.
    return extension.isNotEmpty() && ProjectConstants::videoFilePatterns.contains ("*" + extension);
}

bool isImageExtension (const juce::String& extension)
{
    return extension.isNotEmpty() && ProjectConstants::imageFilePatterns.contains ("*" + extension);
}
} // namespace

bool VideoTrack::isInterestedInFileDrag (const juce::StringArray& files)
{
    // A drag of several files is refused as a whole, which lets the other drag methods use
    // `files[0]`.
    if (files.size() != 1)
        return false;

    const auto extension = juce::File (files[0]).getFileExtension().toLowerCase();
    // The extension is tested first, so that the file itself is examined only if it could be a
    // video. Images are accepted by extension alone.
    return (isVideoExtension (extension) && isPlayableVideoFile (files[0])) || isImageExtension (extension);
}

void VideoTrack::fileDragEnter (const juce::StringArray& files, int x, int)
{
    dragActive = true;
    dragX = (float) x;
    dragPath = files[0];
    dragIsImage = isImageExtension (juce::File (dragPath).getFileExtension().toLowerCase());

    // Asked once on entry and kept, because `paint` needs the length again on every mouse move.
    if (! dragIsImage)
        dragDurationSeconds = getVideoDurationSeconds (dragPath.toRawUTF8());

    repaint();
}

void VideoTrack::fileDragMove (const juce::StringArray&, int x, int)
{
    dragX = (float) x;
    repaint();
}

void VideoTrack::fileDragExit (const juce::StringArray&)
{
    dragActive = false;
    repaint();
}

// Used by both the preview and the drop, so the item lands where the preview showed it. The
// Command key is read at the time of the call and turns snapping off while held.
int VideoTrack::dropStartTick() const
{
    const bool bypass = juce::ModifierKeys::currentModifiers.isCommandDown();
    return snapTicks (xToTicks (juce::roundToInt (dragX)), bypass, -1);
}

void VideoTrack::filesDropped (const juce::StringArray& files, int x, int)
{
    // Must be updated before `dropStartTick` below, which works from `dragX`.
    dragX = (float) x;
    dragActive = false;
    repaint();

    if (files.isEmpty())
        return;

    const juce::File file (files[0]);
    juce::ValueTree node (IDs::videoFileNodeType);
    // Filled in without undo while the node is still outside the tree. The append below is the one
    // undoable step, so a single undo takes the whole item away.
    node.setProperty (IDs::filePath, file.getFullPathName(), nullptr);
    node.setProperty (IDs::name, file.getFileNameWithoutExtension(), nullptr);
    node.setProperty (IDs::startTicks, dropStartTick(), nullptr);

    // A video gets no duration here, since its length comes from the file and not from a constant.
    if (isImageExtension (file.getFileExtension().toLowerCase()))
        node.setProperty (IDs::durationTick, imageDurationTicks, nullptr);

    node.setProperty (IDs::color, "ff787878", nullptr);

    auto set = getContentSet (true, false);

    if (set.isValid())
        set.appendChild (node, getProjectUndoManager());
}

void VideoTrack::paint (juce::Graphics& g)
{
    if (dragActive)
    {
        const int start = dropStartTick();
        int end = start + imageDurationTicks;

        if (! dragIsImage)
        {
            const auto* tempo = getMainTempoMap();
            // The duration is added in seconds and turned back into ticks, because the same number
            // of seconds covers more ticks where the tempo is faster.
            end = tempo != nullptr ? tempo->secondsToTicks (-1, tempo->ticksToSeconds (start, -1) + dragDurationSeconds) : 0;
        }

        const int x0 = juce::roundToInt (ticksToX (start)), x1 = juce::roundToInt (ticksToX (end));
        g.setColour (juce::Colour (0x1affffffu));
        g.fillRoundedRectangle ((float) x0, 0.0f, (float) (x1 - x0), (float) getHeight(), 10.0f);
        g.setColour (juce::Colour (0xff787878u));
        // The text width is held at 0 or more: a preview 12 pixels wide would otherwise ask for
        // -8.
        g.drawText (dragPath, x0 + 15, 2, std::max (0, x1 - x0 - 20), 20, juce::Justification::centredLeft, true);
    }

    paintLaneBackground (g);
}
