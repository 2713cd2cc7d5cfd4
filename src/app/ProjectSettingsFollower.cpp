/*
 * Carries changed project properties over to the parts that act on them while the program runs:
 * the audio engine, the click queue, the main timeline and process-wide values. `propertyChanged`
 * tests the properties that may sit outside the settings node first, and only then narrows down to
 * that node.
 */
#include "app/ProjectSettingsFollower.h"

#include "app/ClickQueueFeeder.h"
#include "engine/AudioEngine.h"
#include "engine/PlayedSet.h"
#include "model/FpsType.h"
#include "model/Identifiers.h"
#include "model/StoredNumbers.h"
#include "process/ProcessWideState.h"
#include "timeline/MainTimeline.h"
#include "tracks/ViewAxis.h"

// The timeline is held as its owner's slot, which must outlive this object and may still be empty
// when a property arrives.
ProjectSettingsFollower::ProjectSettingsFollower (AudioEngine& engineToUse, ClickQueueFeeder& feeder,
                                                  const juce::ValueTree& projectSlot,
                                                  const std::unique_ptr<MainTimeline>& mainTimelineSlot) noexcept
    : engine (engineToUse), clickQueue (feeder), project (projectSlot), mainTimeline (mainTimelineSlot)
{
}

bool ProjectSettingsFollower::propertyChanged (const juce::ValueTree& tree, const juce::Identifier& property)
{
    // The queue holds the played set's beats: another set's new tempo leaves them as
    // they are (an open announces every set's).
    if (property == IDs::tempoChange)
    {
        // A tree without a set index counts as set 0.
        if (readStoredInt (tree.getProperty (IDs::setIndex), 0) == (int) playedSetIndex.load())
            clickQueue.refill();

        return true;
    }

    // Accepted on the project's root as well as on its settings node; the value is read from
    // whichever node changed, and a missing one means off.
    if (property == IDs::mainClickEnabled && (tree == project || tree.hasType (IDs::projectSettings)))
    {
        engine.mainClickEnabled.store ((bool) tree.getProperty (IDs::mainClickEnabled, false));
        return true;
    }

    if (! tree.hasType (IDs::projectSettings))
        return false;

    if (property == IDs::fpsType)
        globalFpsType.store (readStoredInt (tree[IDs::fpsType], FpsTypes::fps24, FpsTypes::fps24, FpsTypes::fps30));
    else if (property == IDs::volume)
        engine.masterVolume.store (static_cast<float> ((double) tree[IDs::volume]));
    else if (property == IDs::gridMagnetMode)
        snapMode = readStoredInt (tree[IDs::gridMagnetMode], 0, 0, 2);
    else if (property == IDs::waveformZoomFactor)
    {
        globalWaveformZoom = readStoredInt (tree[IDs::waveformZoomFactor], 0, 0, 4);

        // The clips draw their waveforms anew at the new zoom.
        if (mainTimeline != nullptr)
            mainTimeline->repaint();
    }
    else if (property == IDs::triggerTracking && mainTimeline != nullptr)
        mainTimeline->getEventThread().triggerTracking.exchange ((bool) tree[IDs::triggerTracking]);

    // True for any property of the settings node, including one that no branch above acts on.
    return true;
}
