/*
 * Builds the lane of trigger items and sets their lengths by contentDurationType. Construction
 * writes defaults, replays the node's properties and children, and then schedules an update.
 * Re-timing walks one set's items, ordered by start, and hands each its end through fitToNext().
 */
#include "tracks/TriggerTrack.h"

#include "process/ProcessWideState.h"
#include "timeline/MainTimeline.h"
#include "timeline/MasterSets.h"

namespace
{
constexpr int barTicks = 1920;
}

TriggerTrack::TriggerTrack (MainTimeline* owner, juce::ValueTree node, juce::UndoManager* um)
    : ItemLaneTrack (owner, std::move (node), um, TrackType::trigger, owner != nullptr ? &owner->triggerTracks : nullptr)
{
    writeLaneDefaults (false);
    replayProperties();
    ensureTriggersNode();
    replayKeyTrigger();
    // Added after the defaults and the triggers node are written, so those writes do not arrive
    // through this listener.
    trackNode.addListener (this);
    resized();
    replayChildren();
    ready = true;
    trackTriggersChanged = true;
    triggerAsyncUpdate();
    listenToSets();
}

TriggerTrack::~TriggerTrack() = default;

void TriggerTrack::applyContentDurationType (juce::uint8 setIndex, int previousType)
{
    if (isUndoingOrRedoing())
        return;

    auto& items = contentSlots[setIndex].itemsByStart;
    const int n = (int) items.size();

    for (int i = n; --i >= 0;)
    {
        auto& item = *items[(size_t) i];
        const bool last = i == n - 1;

        switch (contentDurationType)
        {
            case 1:
                item.fitToNext (item.startTicks + 1, 0, true);
                break;

            case 2:
                if (last)
                {
                    int setEnd = 0;

                    if (auto* mainTimeline = getMainTimeline())
                        if (const auto& set = mainTimeline->getSetList()[setIndex]; set.inUse.load())
                            setEnd = set.startTicks.load() + set.durationTick.load();

                    // A last item at 3840 ends at 9600 if the set does, but at 5760 if the set
                    // ends at 4800. A set not in use leaves setEnd at 0, so one bar results.
                    item.fitToNext (juce::jmax (item.startTicks + barTicks, setEnd), 0, true);
                }
                else
                {
                    const auto& next = *items[(size_t) i + 1];
                    item.fitToNext (next.startTicks, next.fadeInTicks, false);
                }
                break;

            default:
                // Other lengths are kept as they are.
                if (previousType == 1)
                    item.fitToNext (item.startTicks + barTicks, 0, true);
                break;
        }
    }
}
