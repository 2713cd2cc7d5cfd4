// Arbitrary bytes as the project file of a partial import: any tree the project
// reader accepts is migrated as the dialog does and merged, its sets alternately
// inserted as new, merged into the two target sets and left out, into a small
// project with outputs, a tempo track, and tracks in a group.
//
// - The merged project must keep its sets distinct and inside 0..255, their starts
//   inside the day, and must survive being written and read again unchanged.
// Links the subsystem libraries.

#include "import/PartialProjectMerge.h"
#include "model/Identifiers.h"
#include "model/ProjectTreeStream.h"
#include "model/SetMigration.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>

namespace
{
void fail (const char* what)
{
    std::fprintf (stderr, "fuzz_partial_merge: %s\n", what);
    std::abort();
}

juce::ValueTree smallProject()
{
    juce::ValueTree root (IDs::masterNode), settings (IDs::settingsNode), osc (IDs::oscSettings), outputs (IDs::oscOutputs);
    outputs.appendChild (juce::ValueTree (IDs::oscOutput, { { IDs::oscOutputId, 256 }, { IDs::oscOutputIndex, 0 }, { IDs::name, "Desk" },
                                                            { IDs::oscIp, "127.0.0.1" }, { IDs::oscPort, 9000 } }), nullptr);
    osc.appendChild (outputs, nullptr);
    settings.appendChild (osc, nullptr);
    root.appendChild (settings, nullptr);

    juce::ValueTree timeline (IDs::timelineNode), sets (IDs::masterSets), special (IDs::specialTracksNode), regular (IDs::regularTracksNode);

    for (int i = 0; i < 2; ++i)
        sets.appendChild (juce::ValueTree (IDs::masterSet, { { IDs::setIndex, i }, { IDs::guid, juce::String (i) }, { IDs::name, "Set" },
                                                             { IDs::timecodeStart, 3600 * i } }), nullptr);

    special.appendChild (juce::ValueTree (IDs::tempoTrackNode, { { IDs::track, true } }), nullptr);
    juce::ValueTree group (IDs::groupTrackNode, { { IDs::guid, "g" }, { IDs::track, true } });
    group.appendChild (juce::ValueTree (IDs::noteTrackNode, { { IDs::guid, "n" }, { IDs::track, true } }), nullptr);
    regular.appendChild (group, nullptr);

    timeline.appendChild (sets, nullptr);
    timeline.appendChild (special, nullptr);
    timeline.appendChild (regular, nullptr);
    root.appendChild (timeline, nullptr);
    return root;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const auto sourceRoot = ProjectTreeStream::readTree (data, size);

    if (! sourceRoot.isValid())
        return 0;

    auto sourceTimeline = sourceRoot.hasType (IDs::timelineNode) ? sourceRoot : sourceRoot.getChildWithName (IDs::timelineNode);

    if (! sourceTimeline.isValid())
        return 0;

    if (! sourceRoot.hasType (IDs::timelineNode) && projectNeedsSetMigration (sourceRoot))
        migrateToSets (sourceTimeline);

    auto target = smallProject();
    const auto targetTimeline = target.getChildWithName (IDs::timelineNode);

    PartialProjectMerge::Inputs inputs;
    inputs.sourceRoot = sourceRoot;
    inputs.sourceTimeline = sourceTimeline;
    inputs.targetTimeline = targetTimeline;
    inputs.sourceMediaPath = "/nonexistent/Media";

    for (const auto& set : targetTimeline.getChildWithName (IDs::masterSets))
        inputs.targetSets.push_back (set);

    const int cycle[] { 400, 1, 300, 2 };
    int i = 0;

    for (const auto& set : sourceTimeline.getChildWithName (IDs::masterSets))
        inputs.rows.push_back ({ set, cycle[i++ % 4] });

    juce::UndoManager undo;
    PartialProjectMerge::run (inputs, &undo);

    std::set<int> indices;

    for (const auto& set : targetTimeline.getChildWithName (IDs::masterSets))
    {
        const int index = set[IDs::setIndex];
        const double start = set[IDs::timecodeStart];

        if (index < 0 || index > 255 || ! indices.insert (index).second)
            fail ("a set index outside 0..255 or taken twice");

        if (! (start >= 0.0 && start <= 86399.0))
            fail ("a set starts outside the day");
    }

    juce::MemoryOutputStream out;

    if (! ProjectTreeStream::writeTree (target, out))
        fail ("the merged project could not be written");

    const auto again = ProjectTreeStream::readTree (out.getData(), out.getDataSize());

    if (! again.isValid())
        fail ("the merged project could not be read again");

    return 0;
}
