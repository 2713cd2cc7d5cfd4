/*
 * Turns an item node's properties into a playable visual item, backed either by a video decoder or
 * by a still image. The constructor replays the stored properties through
 * valueTreePropertyChanged, the same path later edits take, and a file path there leads to load().
 * That swaps the media under itemLock, then sets up routing, the picture strip and the
 * missing-file listing, and leaves trimming a video to its length to handleAsyncUpdate. The
 * playback thread receives frames through uploadFrame, while the audio callback takes no lock and
 * is kept off a dying ring by the pair mixedRing and ringReaders.
 */
#include "media/VideoContent.h"

#include "process/ProcessWideState.h"
#include "timeline/MainTimeline.h"
#include "media/MediaProbe.h"
#include "media/MetalComponent.h"
#include "model/Identifiers.h"
#include "model/TrackKinds.h"
#include "timeline/Timeline.h"
#include "tracks/RegularFileInputStream.h"
#include "ui/DialogService.h"

#include <cmath>
#include <thread>

namespace
{
constexpr int locateFileMenuId = 1, showInFinderMenuId = 2;

/** A stored number, or `fallback` when the property is missing or not finite. */
double storedSeconds (const juce::ValueTree& node, const juce::Identifier& property, double fallback)
{
    if (! node.hasProperty (property))
        return fallback;

    const double value = node.getProperty (property);
    return std::isfinite (value) ? value : fallback;
}

void writeIfChanged (juce::ValueTree& node, const juce::Identifier& property, double value)
{
    // The hasProperty test matters for zero: a missing property also reads as 0.0, so comparing
    // values alone would never store a first 0. Comparing as double leaves a number held as text,
    // such as "2.5", untouched when its value is the same.
    if (! node.hasProperty (property) || (double) node.getProperty (property) != value)
        node.setProperty (property, value, nullptr);
}

bool isImagePath (const juce::String& path)
{
    const auto extension = juce::File (path).getFileExtension().toLowerCase();
    // An extension such as ".PNG" is looked up as "*.png". A path without an extension, the empty
    // path included, counts as an image, so load() never asks the decoder to open it.
    return extension.isEmpty() || ProjectConstants::imageFilePatterns.containsIgnoreCase ("*" + extension);
}
} // namespace

std::function<void (const juce::File&)> VideoContent::revealFile = [] (const juce::File& file) { file.revealToUser(); };

//==============================================================================
VideoContent::VideoContent (TimelineTrack* owner, Timeline& view, juce::ValueTree itemNode)
    : ContentComponent (owner, view, std::move (itemNode))
{
    setIndex = getContentSetIndex (item);
    decoderClass = std::make_unique<VideoDecoderClass>();
    decoderClass->frameCallback = [this] (const VideoPicture* picture, double, int rotation, float aspect) {
        uploadFrame (picture, rotation, aspect);
    };
    // A frame that will be shown is converted straight into the renderer's spare picture;
    // one held back stays in the decoder until the item is under the play position.
    decoderClass->pictureTarget = [this]() -> VideoPicture* {
        return active.load() && uploadTarget != nullptr ? &uploadTarget->videoFrameSpare() : nullptr;
    };

    if (! item.hasProperty (IDs::videoRotation))
        item.setProperty (IDs::videoRotation, 1, nullptr);

    trackType = TrackType::video;
    setWantsKeyboardFocus (true);

    // Needs setIndex and decoderClass, which the replayed handlers use. The count is read again on
    // each pass because load() can add contentStart and contentEnd to the item while the loop
    // runs, and those must be visited too.
    for (int i = 0; i < item.getNumProperties(); ++i)
        valueTreePropertyChanged (item, item.getPropertyName (i));

    updateBounds();
}

VideoContent::~VideoContent()
{
    // A pending handleAsyncUpdate would use members about to go. After that the ring is withdrawn
    // before the wait, so no new reader can get it, and the decoder that owns it is destroyed only
    // once the last reader has released it.
    cancelPendingUpdate();
    mixedRing.store (nullptr);

    while (ringReaders.load() != 0)
        std::this_thread::yield();
}

//==============================================================================
void VideoContent::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    ContentBase::valueTreePropertyChanged (tree, property);

    if (tree != item)
    {
        // The isValid test is needed because a node without a parent returns an invalid tree,
        // which would equal an invalid channelConfigurationNode.
        if (property == IDs::routeChannel && tree.getParent() == channelConfigurationNode && channelConfigurationNode.isValid())
            applyRouting (tree);

        return;
    }

    if (property == IDs::filePath)
    {
        load (item.getProperty (IDs::filePath).toString());
    }
    else if (property == IDs::videoRotation)
    {
        // Stored values outside 1 to 4 are clamped, so 0 becomes 1 and 7 becomes 4. uploadFrame
        // relies on 1 meaning no extra turn.
        videoRotationValue.store ((juce::uint8) juce::jlimit (1, 4, (int) item.getProperty (IDs::videoRotation)));
    }
    else if (property == IDs::contentStart || property == IDs::contentEnd || property == IDs::startTicks)
    {
        if (property == IDs::contentStart)
        {
            const double seconds = storedSeconds (item, IDs::contentStart, 0.0);
            contentStartSeconds.store (seconds);
            storedContentStartSeconds = seconds;
        }
        else if (property == IDs::contentEnd)
        {
            contentEndSeconds.store (storedSeconds (item, IDs::contentEnd, 0.0));
        }

        recomputeSeconds();
    }
    else if (property == IDs::durationTick)
    {
        recomputeSeconds();
    }
    else if (property == IDs::name)
    {
        repaint();
    }
}

void VideoContent::recomputeSeconds()
{
    // Both ends are converted and then subtracted, instead of converting the duration alone, so
    // the length holds even if a tick is not equally long everywhere. Ends at 10 s and 14.5 s give
    // a duration of 4.5 s; an end before the start gives 0.
    const double start = ticksToSecondsInSet (startTicks, setIndex);
    const double end = ticksToSecondsInSet (startTicks + durationTicks, setIndex);
    times.store (start, juce::jmax (0.0, end - start));
    storedStartSeconds = start;
    storedDurationSeconds = times.getWritten().duration;
    updateBounds();
}

void VideoContent::fitDurationToMedia()
{
    // A still has no length of its own to fit to, and hasMedia() is false for it.
    if (hasMedia())
        ContentComponent::fitDurationToMedia();
}

//==============================================================================
// Loading

void VideoContent::replaceDecoder()
{
    // The audio callback leaves the old ring before the decoder goes.
    mixedRing.store (nullptr);

    // The audio callback does not take itemLock, so this count is the only sign that it still
    // holds the old ring. Resetting the decoder before it reaches 0 could free samples being
    // mixed.
    while (ringReaders.load() != 0)
        std::this_thread::yield();

    decoderClass->resetDecoder();
}

uint64_t VideoContent::nextStillGeneration() noexcept
{
    // 64 bits: a load a microsecond would take half a million years to wrap.
    static std::atomic<uint64_t> lastGeneration { 0 };
    // fetch_add returns the old value, so the first load gets 1 and 0 is never handed out.
    return lastGeneration.fetch_add (1) + 1;
}

void VideoContent::load (const juce::String& storedPath)
{
    filePathText = storedPath;
    const auto path = resolveMediaPath (storedPath);
    bool opened = false;

    {
        const std::lock_guard<std::mutex> hold (itemLock);
        isStill.store (false);

        if (isImagePath (path))
        {
            isStill.store (true);
            // Stills reset the decoder too, which takes the sound of a previously loaded video out
            // of the mix.
            replaceDecoder();
            juce::Image picture;

            if (juce::File::isAbsolutePath (path))
                if (auto stream = RegularFileInputStream::open (juce::File (path)))
                    picture = juce::ImageFileFormat::loadFrom (*stream);

            // Stored even when reading failed: the invalid image and its new generation replace
            // the old picture.
            stillImage = picture;
            stillGeneration.store (nextStillGeneration());
            thumbnailImage = {};

            if (picture.isValid())
            {
                // The thumbnail is 100 pixels high, which paint() relies on. A 1920 x 1080 picture
                // becomes 177 x 100; a very narrow one keeps at least one column.
                thumbnailImage = picture.rescaled (std::max (1, (int) ((double) picture.getWidth() / picture.getHeight() * 100.0)), 100,
                                                   juce::Graphics::mediumResamplingQuality);
                opened = true;
            }

            mediaLengthSeconds = 2147483647.0;
            // Tree listeners run inside these writes while itemLock is held. The mutex is not
            // recursive, so nothing reached from a contentStart or contentEnd change may lock it.
            writeIfChanged (item, IDs::contentStart, std::max (0.0, storedSeconds (item, IDs::contentStart, 0.0)));
            writeIfChanged (item, IDs::contentEnd, storedSeconds (item, IDs::contentEnd, 4800.0));
        }
        else
        {
            replaceDecoder();
            auto& decoder = *decoderClass->decoder;

            if (juce::File::isAbsolutePath (path))
                opened = decoder.open (path);

            audioChannelCount = decoder.audioChannels;
            // Published only after the open, so the audio callback cannot meet a ring still being
            // set up. A file without sound publishes null.
            mixedRing.store (decoder.hasAudio.load() ? decoder.audioRing.get() : nullptr);
            resolvedPath = path;
            needsMediaInfo = opened;
            frameRate = opened ? (float) (1.0 / decoder.frameDuration) : 0.0f;
        }
    }

    // When the open failed, the loop header also reassigns channelConfigurationNode, which
    // applyRouting needs to find each channel's index. Without a stored configuration the node is
    // invalid, has no children, and nothing is applied.
    if (! isStill.load())
    {
        // A file missing for now keeps the routing the operator set.
        if (opened)
            updateChannelConfiguration();
        else
            for (auto channel : (channelConfigurationNode = item.getChildWithName (IDs::channelConfiguration)))
                applyRouting (channel);

        imagesStrip = std::make_unique<VideoImagesContent> (path);
        addAndMakeVisible (*imagesStrip);
    }
    else
    {
        imagesStrip.reset();
    }

    unavailable.store (! opened);

    // The flag keeps repeated failed loads from listing the item twice. It stays false while there
    // is no main timeline, so a later failure can still be listed, and a successful open clears
    // it.
    if (auto* mainTimeline = getMainTimeline(); ! opened && ! listedAsMissing && mainTimeline != nullptr)
    {
        listedAsMissing = true;
        mainTimeline->addMissingMediaItem (*this);
    }

    if (opened)
        listedAsMissing = false;

    triggerAsyncUpdate();
    repaint();
}

void VideoContent::handleAsyncUpdate()
{
    if (needsMediaInfo)
    {
        needsMediaInfo = false;
        const double length = decoderClass->decoder->durationSeconds;

        // Only a real length trims: a file missing for a while keeps the item as it was.
        if (std::isfinite (length) && length > 0.0)
        {
            mediaLengthSeconds = length;
            writeIfChanged (item, IDs::contentStart, std::max (0.0, storedSeconds (item, IDs::contentStart, 0.0)));
            // With a length of 12.5 s, a stored end of 30 becomes 12.5, an end of 8 stays, and a
            // missing end becomes 12.5.
            writeIfChanged (item, IDs::contentEnd, std::min (storedSeconds (item, IDs::contentEnd, length), length));
            fitDurationToMedia();
        }
    }

    boundsDirty = true;
    ContentComponent::handleAsyncUpdate();
}

void VideoContent::updateChannelConfiguration()
{
    channelConfigurationNode = item.getChildWithName (IDs::channelConfiguration);

    if (! channelConfigurationNode.isValid())
    {
        channelConfigurationNode = juce::ValueTree (IDs::channelConfiguration);
        item.appendChild (channelConfigurationNode, nullptr);
    }

    // Removing at index audioChannelCount drops the surplus from the end of the list, so the
    // channels that remain keep their routes.
    while (channelConfigurationNode.getNumChildren() > audioChannelCount)
        channelConfigurationNode.removeChild (audioChannelCount, nullptr);

    while (channelConfigurationNode.getNumChildren() < audioChannelCount)
    {
        const int count = channelConfigurationNode.getNumChildren();
        // New channels 0 and 1 get routes 1 and 2, and later ones get -1; a new six-channel file
        // has 1, 2, -1, -1, -1, -1.
        channelConfigurationNode.appendChild (juce::ValueTree (IDs::fileChannel, { { IDs::routeChannel, count < 2 ? count + 1 : -1 } }), nullptr);
    }

    for (auto channel : channelConfigurationNode)
        applyRouting (channel);
}

void VideoContent::applyRouting (const juce::ValueTree& fileChannel)
{
    const int index = channelConfigurationNode.indexOf (fileChannel);

    // Routes count from 1 in the tree and from 0 in channelRouting: 1 is stored as 0, and -1 or a
    // missing route as -2. Channels past routedChannels keep their node but have no slot here.
    if (index >= 0 && index < routedChannels)
        channelRouting[(size_t) index].store ((int) fileChannel.getProperty (IDs::routeChannel, -1) - 1);
}

const VideoAudioRing* VideoContent::acquireAudioRing() noexcept
{
    // Counting before loading is what makes the wait in replaceDecoder work: a reader either sees
    // the null stored there or is already counted. A null result has given its count back, so
    // releaseAudioRing() must follow only a non-null one.
    ringReaders.fetch_add (1);
    const auto* ring = mixedRing.load();

    if (ring == nullptr)
        ringReaders.fetch_sub (1);

    return ring;
}

//==============================================================================
// Playback thread

void VideoContent::uploadFrame (const VideoPicture* picture, int rotationCode, float aspect)
{
    if (! active.load() || uploadTarget == nullptr)
    {
        frameHeldBack = picture != nullptr;
        return;
    }

    frameHeldBack = false;
    const int v = videoRotationValue.load();
    // The setting adds clockwise turns to the file's own counter-clockwise ones. With rotationCode
    // 0 and v 2 the sum is -1, and & 3 makes it 3: three turns counter-clockwise, or one
    // clockwise.
    uploadTarget->submitVideoFrame (picture, (rotationCode - v + 1) & 3, aspect);
}

//==============================================================================
// Painting and the menu

void VideoContent::paint (juce::Graphics& g)
{
    ContentComponent::paint (g);

    if (unavailable.load() || getHeight() <= 40)
        return;

    const int inset = std::min (edgeHandleWidth, 4);
    const juce::Rectangle<int> body (inset, headerHeight, std::max (0, getWidth() - 2 * inset), getHeight() - 30);
    g.setColour (juce::Colours::black);
    g.fillRect (body);

    if (! isStill.load())
    {
        // The strip covers the part of the body that is on screen.
        auto* parent = getParentComponent();
        const double seconds = getTimes().duration;

        if (imagesStrip == nullptr || parent == nullptr || seconds <= 0.0 || body.isEmpty())
            return;

        const auto shown = body.getIntersection (getLocalArea (parent, parent->getLocalBounds()));
        const float pixelsPerSecond = (float) (getWidth() / seconds);

        if (shown.isEmpty())
            return;

        // With 600 pixels for 30 s there are 20 pixels per second. If the visible part starts at x
        // 200 and is 100 wide, and the trim starts at 5 s, the strip is asked for 15 s to 20 s.
        const double from = contentStartSeconds.load() + shown.getX() / (double) pixelsPerSecond;
        imagesStrip->request (from, from + shown.getWidth() / (double) pixelsPerSecond, pixelsPerSecond, shown.getHeight());
        imagesStrip->setBounds (shown);
        return;
    }

    if (! thumbnailImage.isValid())
        return;

    const int tileHeight = getHeight() - 30;
    // The thumbnail is 100 high, so its width / 100 is the aspect ratio: 177 wide at a tileHeight
    // of 60 gives a tile of 106 and a step of 110.
    const int tile = (int) ((double) thumbnailImage.getWidth() / 100.0 * tileHeight);
    const int step = tile < 40 ? 44 : tile + 4;
    int x = inset;

    if (getX() < -4)
        x = inset - 4 - getX() % step;

    for (int n = 0; n < 100 && x < getWidth() - inset && tile > 0; ++n, x += step)
    {
        const int w = std::min (tile, getWidth() - inset - x);
        // A last tile that does not fit is cropped, not squeezed: 53 of 106 pixels show the left
        // 88 of 177 source columns. The loop's tile > 0 test also protects this division.
        const int sourceWidth = std::max (1, (int) ((double) thumbnailImage.getWidth() * w / tile));
        g.drawImage (thumbnailImage, x, headerHeight, w, tileHeight, 0, 0, sourceWidth, 100);
    }
}

void VideoContent::mouseDown (const juce::MouseEvent& event)
{
    if (event.mods.isRightButtonDown())
    {
        juce::PopupMenu menu;

        if (unavailable.load())
            menu.addItem (locateFileMenuId, "Locate file");
        else
            menu.addItem (showInFinderMenuId, "Show in Finder");

        menu.addSeparator();
        addOptionsToMenu (menu, [this] (int id) {
            if (id == locateFileMenuId)
                chooseMediaFile();
            else if (id == showInFinderMenuId)
                revealFile (juce::File (resolveMediaPath (filePathText)));
            else
                return false;

            return true;
        });
    }

    ContentComponent::mouseDown (event);
}

void VideoContent::mouseUp (const juce::MouseEvent& event)
{
    // The base class gets the right button's press from mouseDown, but not its release.
    if (event.mods.isRightButtonDown())
        return;

    ContentComponent::mouseUp (event);
}

juce::String VideoContent::chooseMediaFile()
{
    // Both kinds are offered because load() chooses by extension, so an item can change between
    // video and still. The returned string is always empty and does not carry the choice.
    chooseItemFile ("Select a video file", ProjectConstants::videoFilePatterns + "," + ProjectConstants::imageFilePatterns);
    return {};
}
