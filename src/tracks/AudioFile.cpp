#include "tracks/AudioFile.h"

#include "ui/BrowserLauncher.h"
#include "process/ProcessWideState.h"
#include "timeline/MainTimeline.h"
#include "model/Identifiers.h"
#include "tempo/ClipTempoApply.h"
#include "timeline/Timeline.h"
#include "tracks/ViewAxis.h"
#include "tracks/RegularFileInputStream.h"
#include "tracks/TimelineTrack.h"
#include "tracks/WaveformDocuments.h"
#include "ui/DialogService.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <cmath>
#include <deque>

namespace
{
constexpr int thumbnailPollMs = 24;
constexpr juce::uint32 unavailableOutline = 0xffffa500;
constexpr int markerStripHeight = 10;
/** Width of one slice of the musical view's waveform, pixels. */
constexpr double sliceWidth = 30.0;
/** The marked tempo range must be longer than this to be applied, seconds. */
constexpr double shortestTempoRange = 0.25;

double readSeconds (const juce::var& value, double fallback)
{
    if (value.isVoid() || value.isUndefined())
        return fallback;

    const auto number = static_cast<double> (value);
    return std::isfinite (number) ? number : fallback;
}

/** Clips whose file is to be read, in the order their paths came: read by one posted
    message at a time, each reading for about loadSliceMs at most and posting the next
    for the rest. A set of thousands of clips, built at once after an open, thus keeps
    the message loop from other messages for a slice at a time instead of for all of
    its reads. While held, the queue posts nothing: the holder starts the reads in
    its own slices (AudioFile::holdFileReads()). Message thread. */
class ClipLoadQueue : private juce::AsyncUpdater
{
public:
    void add (AudioFile& clip)
    {
        waiting.emplace_back (&clip);

        if (holds == 0)
            triggerAsyncUpdate();
    }

    bool isEmpty() const noexcept { return waiting.empty(); }

    /** Starts reads until the clock reaches `untilMs` or none waits; true when none waits. */
    bool startReads (double untilMs)
    {
        while (! waiting.empty() && juce::Time::getMillisecondCounterHiRes() < untilMs)
        {
            const auto clip = waiting.front();
            waiting.pop_front();

            if (clip != nullptr)
                clip->startLoading();
        }

        return waiting.empty();
    }

    void hold() noexcept { ++holds; }

    void release()
    {
        jassert (holds > 0);

        if (--holds == 0 && ! waiting.empty())
            triggerAsyncUpdate();
    }

private:
    static constexpr double loadSliceMs = 4.0;

    void handleAsyncUpdate() override
    {
        if (holds == 0 && ! startReads (juce::Time::getMillisecondCounterHiRes() + loadSliceMs))
            triggerAsyncUpdate();
    }

    std::deque<juce::Component::SafePointer<AudioFile>> waiting;
    int holds = 0;
};

ClipLoadQueue& clipLoadQueue()
{
    static ClipLoadQueue queue;
    return queue;
}
} // namespace

bool AudioFile::hasFileReadsWaiting()
{
    return ! clipLoadQueue().isEmpty();
}

void AudioFile::holdFileReads()
{
    clipLoadQueue().hold();
}

void AudioFile::releaseFileReads()
{
    clipLoadQueue().release();
}

bool AudioFile::startWaitingFileReads (double untilMs)
{
    return clipLoadQueue().startReads (untilMs);
}

//==============================================================================
std::function<void (const juce::File&)> AudioFile::revealFile = [] (const juce::File& file) { showInFileBrowser (file); };

//==============================================================================
AudioFile::AudioFile (TimelineTrack* owner, Timeline& view, juce::ValueTree itemNode)
    : ContentComponent (owner, view, itemNode),
      clip (itemNode)
{
    setIndex = getContentSetIndex (item);
    clip.deviceSampleRate = 44100.0;
    clip.deviceBlockSize = 64.0;

    clip.onMissing = [this]
    {
        if (auto* mainTimeline = getMainTimeline())
            mainTimeline->addMissingMediaItem (*this);
    };
    clip.onLoadStarted = [this] { placeOverLane(); };
    clip.onInstalled = [this]
    {
        mediaLengthSeconds = clip.mediaLengthSeconds;
        startTimer (thumbnailPollMs);
        placeOverLane();
        repaint();
    };

    const auto metadata = item.getChildWithName (IDs::metadata);
    offsetSeconds = readSeconds (metadata.getProperty (IDs::offsetSeconds), 0.0);

    // Markers of a tempo map that no longer exists for set 0 mark nothing.
    const auto tempoSets = metadata.getChildWithName (IDs::metadataTempo).getChildWithName (IDs::contentSets);
    bool hasSetZero = false;

    for (auto set : tempoSets)
        hasSetZero = hasSetZero || (set.hasType (IDs::contentSet) && (int) set.getProperty (IDs::setIndex, -1) == 0);

    if (auto markers = metadata.getChildWithName (IDs::metadataTempoMarkers); markers.isValid() && ! hasSetZero)
    {
        markers.setProperty (IDs::validEnd, 0, nullptr);
        markers.setProperty (IDs::validStart, 0, nullptr);
    }

    replayingProperties = true;

    for (int i = 0; i < item.getNumProperties(); ++i)
        valueTreePropertyChanged (item, item.getPropertyName (i));

    replayingProperties = false;
    item.addListener (this);
    addKeyListener (this);
    fitDurationToMedia();
}

AudioFile::~AudioFile()
{
    stopTimer();
    item.removeListener (this);
    removeKeyListener (this);
}

//==============================================================================
void AudioFile::fitDurationToMedia()
{
    if (replayingProperties || ! item.hasProperty (IDs::contentEnd) || ! (getContentLengthSeconds() > 0.0))
        return;

    ContentComponent::fitDurationToMedia();
}

void AudioFile::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    ContentBase::valueTreePropertyChanged (tree, property);

    if (tree == item)
    {
        if (property == IDs::filePath)
        {
            clip.mediaUnavailable.exchange (false);
            const auto value = item.getProperty (IDs::filePath).toString();
            const bool differs = value != resolveMediaPath (filePath);
            filePath = value;

            if (differs)
                clipLoadQueue().add (*this);
        }
        else if (property == IDs::requireThumbnail)
        {
            publishThumbnail();
        }
        else if (property == IDs::contentStart || property == IDs::contentEnd)
        {
            const auto value = readSeconds (item.getProperty (property), 0.0);
            (property == IDs::contentStart ? contentStartSeconds : contentEndSeconds).store (value);

            if (property == IDs::contentStart)
                storedContentStartSeconds = value;

            updateDuration();
            fitDurationToMedia();
            placeOverLane();
        }
        else if (property == IDs::startTicks)
        {
            // The new start goes out with the duration that goes with it.
            const auto seconds = ticksToSecondsInSet (startTicks, setIndex);
            storedStartSeconds = seconds;
            fitDurationToMedia();
            storedDurationSeconds = contentEndSeconds.load() - contentStartSeconds.load();
            times.store (seconds, storedDurationSeconds);
            placeOverLane();
        }
    }
    else if (property == IDs::routeChannel && clip.channelConfigurationNode.isValid() && tree.getParent() == clip.channelConfigurationNode)
    {
        clip.routeChannelChanged (tree);
    }

    if (tree.hasType (IDs::metadata) && tree.getParent() == item && property == IDs::offsetSeconds)
        offsetSeconds = readSeconds (tree.getProperty (IDs::offsetSeconds), 0.0);
}

void AudioFile::placeOverLane()
{
    // Until the lane has put it on the timeline it has no parent to be placed in.
    if (getParentComponent() != nullptr)
        updateBounds();
}

void AudioFile::updateDuration()
{
    const auto seconds = contentEndSeconds.load() - contentStartSeconds.load();
    times.storeDuration (seconds);
    storedDurationSeconds = seconds;
}

void AudioFile::startLoading()
{
    const auto file = juce::File (resolveMediaPath (item.getProperty (IDs::filePath).toString()));
    const auto rate = timeline.currentDeviceRate();

    // An empty path is the empty file: nothing is opened.
    clip.readFile (filePath.isEmpty() ? juce::File() : file, rate, 512.0);
}

void AudioFile::recomputeSeconds()
{
    const auto seconds = ticksToSecondsInSet (startTicks, setIndex);
    times.storeStart (seconds);
    storedStartSeconds = seconds;

    if (! item.hasProperty (IDs::startSeconds) || (double) item.getProperty (IDs::startSeconds) != seconds)
        item.setProperty (IDs::startSeconds, seconds, nullptr);

    fitDurationToMedia();
    placeOverLane();
    waveformStale = true;
    repaint();
}

void AudioFile::publishThumbnail()
{
    ::publishThumbnail (clip.thumbnail.get(), clip.fileHash, item);
}

void AudioFile::timerCallback()
{
    if (clip.thumbnail != nullptr && clip.thumbnail->isFullyLoaded())
    {
        publishThumbnail();
        stopTimer();
    }

    repaintPending = true;
    triggerAsyncUpdate();
}

//==============================================================================
juce::String AudioFile::chooseMediaFile()
{
    chooseItemFile ("Select a audio file", audioFilePattern);
    return {};
}

//==============================================================================
void AudioFile::mouseDown (const juce::MouseEvent& event)
{
    if (event.mods.isRightButtonDown())
    {
        juce::PopupMenu menu;
        addClipEntriesToMenu (menu);
        menu.addSeparator();
        addOptionsToMenu (menu, [this] (int id) { return performClipMenuEntry (id); });
    }

    ContentComponent::mouseDown (event);
}

void AudioFile::mouseUp (const juce::MouseEvent& event)
{
    ContentComponent::mouseUp (event);

    if (event.mods.isRightButtonDown())
        return;

    // The player follows the clip to where it now lies under the play position.
    const auto* stream = clip.transport.getPublished();
    auto* mainTimeline = getMainTimeline();

    if (stream == nullptr || mainTimeline == nullptr || mainTimeline->getOwner() == nullptr)
        return;

    const auto rate = stream->getDeviceRate();
    auto p = mainTimeline->positionSeconds.load() - getStartSeconds()
             + contentStartSeconds.load();
    p = p < contentStartSeconds.load() ? contentStartSeconds.load() : std::min (p, contentEndSeconds.load());
    clip.transport.requestSeek ((juce::int64) (rate * p));
}

//==============================================================================
void AudioFile::addClipEntriesToMenu (juce::PopupMenu& menu)
{
    menu.addItem (editTempoMenuId, "Edit tempo and signature");

    if (hasMarkedTempoRange())
        menu.addItem (applyTempoMenuId, "Apply tempo and signature");

    if (clip.mediaUnavailable.load())
        menu.addItem (locateFileMenuId, "Locate file");
    else
        menu.addItem (showInFinderMenuId, "Show in Finder");
}

bool AudioFile::performClipMenuEntry (int itemId)
{
    switch (itemId)
    {
        case editTempoMenuId:    openTempoEditor(); return true;
        case applyTempoMenuId:   applyTempoAndSignature(); return true;
        case locateFileMenuId:   chooseMediaFile(); return true;
        case showInFinderMenuId: showFileInBrowser(); return true;
        default:                 return false;
    }
}

void AudioFile::openTempoEditor()
{
    if (auto* mainTimeline = getMainTimeline(); mainTimeline != nullptr && mainTimeline->getOwner() != nullptr)
        mainTimeline->getOwner()->openTempoEditor (this);
}

std::unique_ptr<juce::AudioFormatReader> AudioFile::createFileReader() const
{
    // Read straight from the file: a load of the clip's own may be under way.
    const auto path = item.getProperty (IDs::filePath).toString();
    const juce::File file (resolveMediaPath (path));

    if (clip.formatManager == nullptr || path.isEmpty())
        return {};

    auto stream = RegularFileInputStream::open (file);

    if (stream == nullptr)
        return {};

    return std::unique_ptr<juce::AudioFormatReader> (clip.formatManager->createReaderFor (std::move (stream)));
}

void AudioFile::showFileInBrowser()
{
    const auto path = resolveMediaPath (filePath);

    // A relative or empty path names no file to show.
    if (! juce::File::isAbsolutePath (path))
        return;

    if (revealFile != nullptr)
        revealFile (juce::File (path));
}

void AudioFile::applyTempoAndSignature()
{
    ClipTempoApply::applyTempoAndSignature (*this);
}

bool AudioFile::hasMarkedTempoRange() const
{
    const auto markers = item.getChildWithName (IDs::metadata).getChildWithName (IDs::metadataTempoMarkers);

    if (! markers.isValid())
        return false;

    const auto validStart = readSeconds (markers.getProperty (IDs::validStart), 0.0) + offsetSeconds;
    const auto validEnd = readSeconds (markers.getProperty (IDs::validEnd), 0.0) + offsetSeconds;
    return validEnd > validStart + shortestTempoRange;
}

//==============================================================================
float AudioFile::waveformVerticalZoom (int setting, bool musicalView) noexcept
{
    switch (setting)
    {
        case 1:  return 0.4f;
        case 2:  return 0.6f;
        case 3:  return musicalView ? 1.2f : 1.0f;
        case 4:  return musicalView ? 1.6f : 1.2f;
        default: return 0.8f;
    }
}

bool AudioFile::reservesMarkerStrip() const
{
    return getHeight() >= 51 && item.getChildWithName (IDs::metadata).getChildWithName (IDs::metadataTempoMarkers).isValid();
}

float AudioFile::timelineSecondsToX (double seconds) const
{
    if (absoluteTimeMode != 0)
    {
        const auto span = viewEndSeconds - viewStartSeconds;
        const auto width = currentTimeline != nullptr ? (double) currentTimeline->getTrackAreaWidth() : 0.0;

        if (span == 0.0)
            return (float) -getX();

        return (float) ((seconds - viewStartSeconds) / span * width - getX());
    }

    return ticksToX (currentSecondsToTicks (-1, seconds)) - (float) getX();
}

void AudioFile::paint (juce::Graphics& g)
{
    ContentComponent::paint (g);

    if (getHeight() < 30)
        return;

    const bool markerStrip = reservesMarkerStrip();

    if (clip.thumbnail != nullptr)
        paintWaveform (g, markerStrip);

    if (markerStrip)
        paintMarkerStrip (g);

    if (clip.mediaUnavailable.load())
    {
        g.setColour (juce::Colour (unavailableOutline));
        g.drawRoundedRectangle (getLocalBounds().toFloat().reduced (1.0f), 5.0f, 2.0f);
    }
}

void AudioFile::paintWaveform (juce::Graphics& g, bool markerStrip)
{
    auto& thumb = *clip.thumbnail;
    const bool musical = absoluteTimeMode == 0;
    const int w = getWidth(), h = getHeight();

    // The part of the file the view shows.
    const auto contentStart = contentStartSeconds.load(), contentEnd = contentEndSeconds.load();
    const auto clipStart = getStartSeconds();
    const auto viewEnd = musical ? currentTicksToSeconds (viewEndTicks, -1) : viewEndSeconds;
    const auto start = std::max (viewStartSeconds - clipStart + contentStart, contentStart);
    const auto end = std::min (viewEnd - clipStart + contentStart, contentEnd);

    // While the thumbnail is still being built, the image is drawn again as long as
    // the built part ends inside the view. (A finished thumbnail's proportion stops
    // short of 1 by the rounding of its last summary block: finished is finished.)
    const auto loadedEnd = thumb.getProportionComplete() * mediaLengthSeconds;
    const bool growingInView = ! thumb.isFullyLoaded() && loadedEnd > start && loadedEnd < end;

    WaveformKeys keys;
    keys.start = start;
    keys.width = w;
    keys.height = h;
    keys.fullyLoaded = thumb.isFullyLoaded();
    keys.timeView = ! musical;
    keys.zoom = globalWaveformZoom;
    keys.thumbnail = &thumb;
    keys.channels = thumb.getNumChannels();
    keys.valid = true;

    // Musical view: one slice per 30 px of the clip's width, each drawn from the file
    // time its ticks take through the tempo map, so the waveform follows tempo changes.
    const auto firstTick = std::max (startTicks, viewStartTicks);
    const auto pixelsPerTick = (double) viewPixelsPerTick;
    const auto clipTicks = pixelsPerTick > 0.0 ? (double) w / pixelsPerTick : 0.0;

    if (musical)
    {
        keys.sliceCount = (int) std::floor (pixelsPerTick * clipTicks / sliceWidth) + 1;
        keys.ticksPerSlice = (float) (clipTicks / keys.sliceCount);
    }
    else
    {
        keys.end = end;
        // Where the clip runs on past the view's right edge, the visible part fills only
        // the visible width of the component.
        keys.drawnWidth = getParentComponent() != nullptr ? std::clamp (getParentWidth() - getX(), 0, w) : w;
    }

    // The image is black at full strength whatever the box's drawing left the context at
    // (its edge colour is translucent; only a selected item's outline made it opaque again).
    g.setOpacity (1.0f);

    if (keys == waveformKeys && ! growingInView && ! (musical && waveformStale) && waveformImage.isValid())
    {
        g.drawImageAt (waveformImage, 0, 0);
        return;
    }

    waveformKeys = keys;
    waveformStale = false;
    ++waveformRenders;

    waveformImage = juce::Image (juce::Image::ARGB, std::max (1, w), std::max (1, h), true);
    juce::Graphics image (waveformImage);
    image.setColour (juce::Colours::black);

    const int areaHeight = std::max (h - headerHeight, 0) - (markerStrip ? markerStripHeight : 0);
    const auto zoom = waveformVerticalZoom (keys.zoom, musical);

    if (areaHeight > 0 && ! musical && end > start && keys.drawnWidth > 0)
        thumb.drawChannels (image, { 0, headerHeight, keys.drawnWidth, areaHeight }, start, end, zoom);

    if (areaHeight > 0 && musical && clipTicks > 0.0)
    {
        const auto n = keys.sliceCount;
        const auto firstSeconds = currentTicksToSeconds (firstTick, -1);
        const auto fileTimeAt = [&] (int slice)
        {
            const auto tick = (double) firstTick + slice * clipTicks / n;
            return currentTicksToSeconds ((int) std::lround (tick), -1) - firstSeconds + start;
        };

        for (int i = 0; i < n; ++i)
        {
            const auto x0 = (int) std::lround ((double) i * w / n);
            const auto x1 = (int) std::lround ((double) (i + 1) * w / n);
            const auto from = fileTimeAt (i), to = fileTimeAt (i + 1);

            if (x1 > x0 && to > from)
                thumb.drawChannels (image, { x0, headerHeight, x1 - x0, areaHeight }, from, to, zoom);
        }
    }

    g.drawImageAt (waveformImage, 0, 0);
}

void AudioFile::paintMarkerStrip (juce::Graphics& g)
{
    const auto markers = item.getChildWithName (IDs::metadata).getChildWithName (IDs::metadataTempoMarkers);
    const auto validStart = readSeconds (markers.getProperty (IDs::validStart), 0.0) + offsetSeconds;
    const auto validEnd = readSeconds (markers.getProperty (IDs::validEnd), 0.0) + offsetSeconds;

    if (! (validEnd > validStart))
        return;

    // Marker times are file times: on the timeline they lie where the file's time lies.
    const auto fileZero = getStartSeconds() - contentStartSeconds.load();
    const auto x0 = timelineSecondsToX (fileZero + validStart);
    const auto x1 = timelineSecondsToX (fileZero + validEnd);
    const auto h = (float) getHeight();

    juce::Path bar;
    bar.addRoundedRectangle (x0, h - (float) markerStripHeight, x1 - x0, (float) markerStripHeight, 10.0f, 10.0f,
                             false, false, true, true);
    g.setColour (juce::Colour::fromRGBA (0, 255, 0, 26));
    g.fillPath (bar);
}
