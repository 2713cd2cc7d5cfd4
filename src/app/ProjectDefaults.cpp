/*
 * Fills the gaps in a project tree: colour presets when their node is missing, and a timeline
 * skeleton or a migration of the existing one. The trees passed by value are handles to shared
 * nodes, so the caller's project itself changes. Each edit made here passes no undo manager and
 * cannot be undone.
 */
#include "app/ProjectDefaults.h"

#include "model/Identifiers.h"
#include "model/SetMigration.h"

namespace ProjectDefaults
{
const juce::StringArray& colourPresets()
{
    static const juce::StringArray presets {
        "#ff9722ab", "#ffcf2fb0", "#fff863a5", "#fff68298", "#fff39778", "#ffdcb955", "#ff8bd26b",
        "#ff2dd197", "#ff1cb4ae", "#ff319cbd", "#ff1280d3", "#ff3b5cdb", "#ff7a52f9", "#ff9457e2",
        "#ffffffff", "#ffd2d2d2", "#ffaaaaaa", "#ff828282", "#ff5a5a5a", "#ff323232", "#ff0a0a0a"
    };
    return presets;
}

juce::ValueTree addColourPresets (juce::ValueTree projectSettings)
{
    // The node's presence decides, not its content: an existing but empty presets node stays
    // empty.
    if (! projectSettings.getChildWithName (IDs::colorPresets).isValid())
    {
        juce::ValueTree presets (IDs::colorPresets);
        for (const auto& colour : colourPresets())
            presets.appendChild (juce::ValueTree (IDs::colorPreset).setProperty (IDs::color, colour, nullptr), nullptr);
        projectSettings.appendChild (presets, nullptr);
    }

    return projectSettings.getChildWithName (IDs::colorPresets);
}

void createOrMigrateTimeline (juce::ValueTree project)
{
    auto timeline = project.getChildWithName (IDs::timelineNode);

    if (timeline.isValid())
    {
        if (projectNeedsSetMigration (project))
            migrateToSets (timeline);
        // An existing timeline is never given the skeleton below, whether it was migrated or not.
        return;
    }

    timeline = juce::ValueTree (IDs::timelineNode);
    juce::ValueTree special (IDs::specialTracksNode);
    special.appendChild (juce::ValueTree (IDs::tempoTrackNode), nullptr);
    timeline.appendChild (special, nullptr);
    timeline.appendChild (juce::ValueTree (IDs::gridComponentNode), nullptr);
    timeline.appendChild (juce::ValueTree (IDs::regularTracksNode), nullptr);
    // Attached last, so that listeners on the project see one complete timeline arrive.
    project.appendChild (timeline, nullptr);
}
} // namespace ProjectDefaults
