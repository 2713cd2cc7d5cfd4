#include "tracks/AudioFile.h"

#include "app/ProcessWideState.h"
#include "engine/MainTimeline.h"
#include "model/Identifiers.h"
#include "tracks/TimelineTrack.h"
#include "tracks/WaveformDocuments.h"
#include "ui/DialogService.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <cmath>

namespace
{
constexpr int thumbnailPollMs = 24;
constexpr juce::uint32 unavailableOutline = 0xffffa500;

double readSeconds (const juce::var& value, double fallback)
{
    if (value.isVoid() || value.isUndefined())
        return fallback;

    const auto number = static_cast<double> (value);
    return std::isfinite (number) ? number : fallback;
}
} // namespace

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
        if (globalMainTimeline != nullptr)
            globalMainTimeline->missingMediaItems.push_back (juce::Component::SafePointer<juce::Component> (this));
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

    for (int i = 0; i < item.getNumProperties(); ++i)
        valueTreePropertyChanged (item, item.getPropertyName (i));

    item.addListener (this);
    addKeyListener (this);
    bindValues();
    fitDurationToMedia();
}

AudioFile::~AudioFile()
{
    stopTimer();
    item.removeListener (this);
    removeKeyListener (this);
    trackColour.removeListener (this);
}

//==============================================================================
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
            {
                juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<AudioFile> (this)]
                {
                    if (safe != nullptr)
                        safe->startLoading();
                });
            }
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
            const auto seconds = ticksToSecondsInSet (startTicks, setIndex);
            startSeconds.exchange (seconds);
            storedStartSeconds = seconds;
            fitDurationToMedia();
            updateDuration();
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
    durationSeconds.exchange (seconds);
    storedDurationSeconds = seconds;
}

void AudioFile::startLoading()
{
    const auto file = juce::File (resolveMediaPath (item.getProperty (IDs::filePath).toString()));
    double rate = 0.0;

    if (globalDeviceManager != nullptr)
        if (auto* device = globalDeviceManager->getCurrentAudioDevice())
            rate = device->getCurrentSampleRate();

    if (rate <= 0.0)
        rate = deviceSampleRate.load();

    // An empty path is the empty file: nothing is opened.
    clip.readFile (filePath.isEmpty() ? juce::File() : file, rate, 512.0);
}

void AudioFile::recomputeSeconds()
{
    const auto seconds = ticksToSecondsInSet (startTicks, setIndex);
    startSeconds.exchange (seconds);
    storedStartSeconds = seconds;

    if (! item.hasProperty (IDs::startSeconds) || (double) item.getProperty (IDs::startSeconds) != seconds)
        item.setProperty (IDs::startSeconds, seconds, nullptr);

    fitDurationToMedia();
    placeOverLane();
    repaint();
}

void AudioFile::bindValues()
{
    trackColour.removeListener (this);
    trackColour.referTo (juce::Value());
    auto trackNode = getParentTrackNode (item);

    if (trackNode.isValid())
        trackColour.referTo (trackNode.getPropertyAsValue (IDs::color, nullptr));

    trackColour.addListener (this);
}

void AudioFile::valueChanged (juce::Value& value)
{
    if (value.refersToSameSourceAs (trackColour))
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
    auto settings = globalProjectSettings;
    juce::ValueTree lastUsed;

    if (settings.isValid())
        lastUsed = settings.getOrCreateChildWithName (IDs::lastUsedPaths, nullptr);

    FileChoice choice;
    choice.title = "Select a audio file";
    choice.patterns = audioFilePattern;
    const juce::File start (lastUsed.getProperty (IDs::importPath).toString());

    if (lastUsed.getProperty (IDs::importPath).toString().isNotEmpty() && start.exists())
        choice.initialLocation = start;

    // The answer arrives later: the chosen path is written to the item then.
    DialogService::getInstance().chooseFiles (choice, [safe = juce::Component::SafePointer<AudioFile> (this), lastUsed] (const juce::Array<juce::File>& files) mutable
    {
        if (safe == nullptr || files.isEmpty())
            return;

        safe->item.setProperty (IDs::filePath, files.getFirst().getFullPathName(), nullptr);

        if (lastUsed.isValid())
            lastUsed.setProperty (IDs::importPath, files.getFirst().getParentDirectory().getFullPathName(), nullptr);
    });

    return {};
}

//==============================================================================
void AudioFile::mouseDown (const juce::MouseEvent& event)
{
    // The context menu ("Edit tempo and signature", "Locate file" / "Show in Finder")
    // comes with the item menu of the media items.
    ContentComponent::mouseDown (event);
}

void AudioFile::mouseUp (const juce::MouseEvent& event)
{
    if (event.mods.isRightButtonDown())
        return;

    // The player follows the clip to where it now lies under the play position.
    const auto* stream = clip.transport.getPublished();

    if (stream == nullptr || globalMainComponent == nullptr)
        return;

    const auto rate = stream->getDeviceRate();
    auto p = (globalMainTimeline != nullptr ? globalMainTimeline->positionSeconds.load() : 0.0) - getStartSeconds()
             + contentStartSeconds.load();
    p = p < contentStartSeconds.load() ? contentStartSeconds.load() : std::min (p, contentEndSeconds.load());
    clip.transport.requestSeek ((juce::int64) (rate * p));
}

void AudioFile::paint (juce::Graphics& g)
{
    ContentComponent::paint (g);

    if (getHeight() < 30)
        return;

    if (clip.thumbnail != nullptr && clip.thumbnail->getTotalLength() > 0.0)
    {
        g.setColour (juce::Colours::white.withAlpha (0.6f));
        clip.thumbnail->drawChannels (g, getLocalBounds().reduced (0, 15), contentStartSeconds.load(),
                                      std::max (contentStartSeconds.load() + 0.001, contentEndSeconds.load()), 1.0f);
    }

    if (clip.mediaUnavailable.load())
    {
        g.setColour (juce::Colour (unavailableOutline));
        g.drawRoundedRectangle (getLocalBounds().toFloat().reduced (1.0f), 5.0f, 2.0f);
    }
}
