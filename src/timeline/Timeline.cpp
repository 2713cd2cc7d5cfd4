#include "timeline/Timeline.h"

#include "app/ProcessWideState.h"
#include "model/Identifiers.h"
#include "tracks/TimelineTrack.h"

#if __has_include("tempo/BpmTrack.h")
 #include "tempo/BpmTrack.h"
 #define QUELVO_HAS_TEMPO_TRACK 1
#else
 #define QUELVO_HAS_TEMPO_TRACK 0
#endif

#include <algorithm>

Timeline* activeTimeline = nullptr;
juce::Value activeTimelineView { juce::var (0) };
juce::Value positionDisplayValue { juce::var (0.0) };
juce::Value musicalPositionDisplayValue { juce::var ("1.1.1.1") };
juce::Value tempoDisplayValue { juce::var (120.0) };
juce::Value signatureDisplayValue { juce::var ("4/4") };
juce::Value playRateDisplayValue { juce::var (1.0) };

double activeTicksToSeconds (int ticks, int setIndex)
{
   #if QUELVO_HAS_TEMPO_TRACK
    if (activeTimeline != nullptr && activeTimeline->tempoTrack != nullptr)
        return activeTimeline->tempoTrack->ticksToSeconds (ticks, setIndex);
   #endif
    juce::ignoreUnused (ticks, setIndex);
    return 0.0;
}

int activeSecondsToTicks (int setIndex, double seconds)
{
   #if QUELVO_HAS_TEMPO_TRACK
    if (activeTimeline != nullptr && activeTimeline->tempoTrack != nullptr)
        return activeTimeline->tempoTrack->secondsToTicks (setIndex, seconds);
   #endif
    juce::ignoreUnused (setIndex, seconds);
    return 0;
}

//==============================================================================
Timeline::Timeline (juce::ValueTree timelineNode, juce::UndoManager* um, bool tempoEditor)
    : node (std::move (timelineNode)), undoManager (um), isTempoEditor (tempoEditor)
{
    soloInTimeline.referTo (node.getPropertyAsValue (IDs::soloInTimeline, nullptr));

    for (auto* area : { &pinnedTrackArea, &pinnedStripColumn, &regularTrackArea, &regularStripColumn })
    {
        area->setInterceptsMouseClicks (false, true);
        addAndMakeVisible (area);
    }

    // The project's frame rate, bound without undo; a timeline outside a project keeps
    // its own value.
    auto settings = globalProjectSettings.isValid() ? globalProjectSettings
                                                    : node.getParent().getChildWithName (IDs::projectSettings);
    if (settings.isValid())
        bottomGrid.fpsValue.referTo (settings.getPropertyAsValue (IDs::fpsType, nullptr));

    bottomGrid.setOpaque (true);
    bottomGrid.setBufferedToImage (true);
    addAndMakeVisible (bottomGrid);

    activeTimeline = this;
}

Timeline::~Timeline()
{
    cancelPendingUpdate();

    // Lanes go while their timeline is still whole: they take themselves out of it.
    selectedTracks.clear();
    tracks.clear();
    grid = nullptr;

    if (activeTimeline == this)
        activeTimeline = nullptr;
}

std::shared_ptr<TimelineTrack> Timeline::addTrack (juce::ValueTree, juce::ValueTree)
{
    return nullptr;
}

void Timeline::triggerRelayout()
{
    relayoutPending = true;
    triggerAsyncUpdate();
}

void Timeline::handleAsyncUpdate()
{
    relayoutIfPending();
}

void Timeline::relayoutIfPending()
{
    if (! relayoutPending)
        return;

    relayoutPending = false;
    layoutTracks();
}

void Timeline::setPlayHeadPositionS (double seconds, bool)
{
    const auto p = juce::jmin (seconds, 86400.0);
    positionSeconds.store (p);
    returnPosition.store (p);
    jumpFlag.store (true);
}

void Timeline::layoutTracks()
{
    auto topLevel = node.getChildWithName (IDs::regularTracksNode);

    if (! topLevel.isValid())
        topLevel = node;

    int y = 0;

    for (const auto& child : topLevel)
    {
        if (auto track = findTrack (child))
        {
            track->updateVisibility (true);
            track->setTrackY (y);
            y = track->layoutTrack (0, y, getTrackAreaWidth(), 0);
        }
    }
}

void Timeline::rebuildTrackList()
{
    for (const auto& t : tracks)
        if (t != nullptr && t->trackType == 5 && ! t->trackNode.getParent().hasType (IDs::groupTrackNode))
            t->collectChildTracks();
}

std::shared_ptr<TimelineTrack> Timeline::findTrack (const juce::ValueTree& trackNode) const
{
    for (const auto& t : tracks)
        if (t != nullptr && t->trackNode == trackNode)
            return t;

    return nullptr;
}

bool Timeline::isSelected (const TimelineTrack* t) const
{
    return std::find (selectedTracks.begin(), selectedTracks.end(), t) != selectedTracks.end();
}

void Timeline::removeFromSelection (const TimelineTrack* t)
{
    selectedTracks.erase (std::remove (selectedTracks.begin(), selectedTracks.end(), t), selectedTracks.end());
}
