// Arbitrary bytes as a Reaper marker CSV file: split into rows and imported, with
// and without spanning, into a new track and into an existing region track.
//
// - A failed import attaches nothing; an import that succeeds writes one item per
//   row, each with a duration of at least 60 ticks.

#include "import/ReaperCsv.h"
#include "model/Identifiers.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace
{
void fail (const char* what)
{
    std::fprintf (stderr, "fuzz_reaper_csv: %s\n", what);
    std::abort();
}

int itemsBelow (const juce::ValueTree& node)
{
    int count = node.hasType (IDs::noteNode) || node.hasType (IDs::regionContentNode) ? 1 : 0;

    for (const auto& child : node)
        count += itemsBelow (child);

    return count;
}

int shortestItem (const juce::ValueTree& node)
{
    int shortest = node.hasProperty (IDs::durationTick) ? (int) node[IDs::durationTick] : INT_MAX;

    for (const auto& child : node)
        shortest = std::min (shortest, shortestItem (child));

    return shortest;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const auto csv = ReaperCsvData::parse (data, size);

    for (const auto& row : csv.rows)
        if ((int) row.size() > csv.columns.size())
            fail ("a row with more fields than the header has columns");

    for (int variant = 0; variant < 4; ++variant)
    {
        juce::ValueTree regular (IDs::regularTracksNode);
        juce::ValueTree region (IDs::regionTrackNode);
        juce::UndoManager undo;
        juce::StringArray unplaced;

        ReaperCsvChoices choices;
        choices.regularTracks = regular;
        choices.target = variant % 2 == 0 ? juce::ValueTree() : region;
        choices.newTrackName = "fuzz";
        choices.fpsType = variant;
        choices.offsetSeconds = variant * 2.5;
        choices.spanToNext = variant >= 2;
        choices.setIndex = 3;
        choices.secondsToTicks = [] (double seconds) { return (int) std::floor (seconds * 960.0 + 0.00001); };

        const bool ok = importReaperCsvRows (csv, choices, &undo, unplaced);
        const int items = itemsBelow (regular) + itemsBelow (region);

        if (! ok && (items != 0 || regular.getNumChildren() != 0))
            fail ("a failed import attached something");

        if (ok && items != (int) csv.rows.size())
            fail ("an import that succeeded did not write one item per row");

        for (const auto& tree : { regular, region })
            if (shortestItem (tree) < 60)
                fail ("an item shorter than 60 ticks");
    }

    return 0;
}
