#include "switchers/CameraTrack.h"

#include "engine/MainTimeline.h"
#include "model/Identifiers.h"

#include <algorithm>

CameraTrack::CameraTrack (MainTimeline* owner, juce::ValueTree node, juce::UndoManager* um)
    : ItemLaneTrack (owner, std::move (node), um, TrackType::camera, owner != nullptr ? &owner->cameraTracks : nullptr)
{
    // Written without undo, before the shared lane defaults: shots span to the next one.
    for (auto [property, value] : { std::pair { IDs::contentDurationType, 3 }, std::pair { IDs::VideoSwitcherConfigurationId, 0 } })
        if (! trackNode.hasProperty (property))
            trackNode.setProperty (property, value, nullptr);

    writeLaneDefaults (true);
    replayChildren();
    replayProperties();
    replayKeyTrigger();
    trackNode.addListener (this);

    const auto byStart = [] (const auto& a, const auto& b) { return a->startTicks < b->startTicks; };

    for (int set = 0; set < numSets; ++set)
    {
        auto& list = contentSlots[(size_t) set].itemsByStart;

        if (! std::is_sorted (list.begin(), list.end(), byStart))
            std::stable_sort (list.begin(), list.end(), byStart);

        retimeSet (set, 0);
    }

    ready = true;
    triggerAsyncUpdate();
    listenToSets();
}

CameraTrack::~CameraTrack() = default;

void CameraTrack::retimeSet (int setIndex, int previousType)
{
    ::applyContentDurationType (*this, contentSlots[(size_t) (setIndex & 255)].itemsByStart, previousType);
}

void CameraTrack::processSwitcherCues (bool jumped, bool starting, juce::uint8 set, double windowStart, double windowEnd,
                                       double previousWindowStart, double previousWindowEnd) noexcept
{
    juce::ignoreUnused (jumped, starting, set, windowStart, windowEnd, previousWindowStart, previousWindowEnd);
}
