#include "export/ExportItemTiming.h"
#include "export/ExportText.h"
#include "export/ExportWriters.h"
#include "model/Identifiers.h"
#include "model/SharedHelpers.h"
#include "model/StoredNumbers.h"

#include <algorithm>

namespace
{
struct ReaperEntry
{
    double start;
    juce::String line;
};

juce::String colourWithoutAlpha (const juce::String& colourText)
{
    return colourText.length() < 3 ? juce::String() : colourText.substring (2);
}

void addReaperEntries (const ExportJob& job, const ExportRow& row, std::vector<ReaperEntry>& entries, int setIndex,
                       int& markerCounter, int& regionCounter)
{
    const int code = row.getActionCode();

    if (! row.enabled || (code != 0 && code != 5))
        return;

    const auto secs = [&job] (int t, int s) { return job.secs (t, s); };

    for (const auto& contentSet : contentSetsOf (row.trackNode, setIndex))
    {
        const int s = (int) contentSet[IDs::setIndex];

        for (const auto& item : contentSet)
        {
            const auto copy = makeExportCopy (job, item);

            if (! copy.isValid())
                continue;

            const bool region = code == 5;
            const double start = itemStartSeconds (copy, s, secs);
            juce::String line;
            line << (region ? "R" + juce::String (regionCounter++) : "M" + juce::String (markerCounter++)) << ","
                 << csvField (copy[IDs::name].toString(), false) << "," << formatTime (start, true) << ","
                 << (region ? formatTime (itemEndSeconds (copy, s, secs), false) : juce::String()) << ","
                 << csvField (colourWithoutAlpha (copy[IDs::color].toString()), false);
            entries.push_back ({ start, line });
        }
    }
}

juce::String statusName (const juce::var& status)
{
    switch (readStoredInt (status, 0))
    {
        case 1: return "To do";
        case 2: return "In progress";
        case 3: return "Done";
        case 4: return "N/A";
        default: return {};
    }
}

juce::String trackTypeName (const juce::ValueTree& track)
{
    if (track.hasType (IDs::regionTrackNode))
        return "Region";

    return track.hasType (IDs::noteTrackNode) ? "Note" : "Trigger";
}

juce::String oneDecimal (double seconds)
{
    return juce::String ((double) (float) seconds, 1);
}

void writePlainCsvRows (const ExportJob& job, const ExportRow& row, const juce::ValueTree& activeColumns,
                        juce::MemoryOutputStream& out, int setIndex, int& lineCounter)
{
    if (! row.enabled)
        return;

    const auto& track = row.trackNode;
    const auto secs = [&job] (int t, int s) { return job.secs (t, s); };
    const int numColumns = plainCsvColumnNames().size();

    for (const auto& contentSet : contentSetsOf (track, setIndex))
    {
        const int s = (int) contentSet[IDs::setIndex];

        for (const auto& item : contentSet)
        {
            const auto copy = makeExportCopy (job, item);

            if (! copy.isValid())
                continue;

            const double start = itemStartSeconds (copy, s, secs);
            const double end = itemEndSeconds (copy, s, secs);
            bool first = true;

            for (int column = 0; column < numColumns; ++column)
            {
                if (! isPlainCsvColumnActive (activeColumns, column))
                    continue;

                juce::String value;

                switch (column)
                {
                    case 0:  value = juce::String (lineCounter++); break;
                    case 1:  value = trackTypeName (track); break;
                    case 2:  value = csvField (track[IDs::name].toString(), true); break;
                    case 3:  value = csvField (copy[IDs::name].toString(), true); break;
                    case 4:  value = formatTime (start, true); break;
                    case 5:  value = formatTime (end, true); break;
                    case 6:  value = formatTime (end - start, true); break;
                    case 7:  value = oneDecimal (itemFadeInSeconds (copy, s, secs)); break;
                    case 8:  value = oneDecimal (itemFadeOutSeconds (copy, s, secs)); break;
                    case 9:  value = csvField (colourToHtml (track[IDs::color].toString()), true); break;
                    case 10: value = "\"" + colourToRgbText (track[IDs::color].toString()) + "\""; break;
                    case 11: value = csvField (colourToHtml (copy[IDs::color].toString()), true); break;
                    case 12: value = "\"" + colourToRgbText (copy[IDs::color].toString()) + "\""; break;
                    default: value = statusName (copy[IDs::noteStatus]); break;
                }

                out << (first ? "" : ",") << value;
                first = false;
            }

            out << "\n";
        }
    }
}
} // namespace

//==============================================================================
juce::String buildReaperCsv (const ExportJob& job, int setIndex)
{
    std::vector<ReaperEntry> entries;
    int markerCounter = 1, regionCounter = 1;

    job.forEachRow ([&] (const ExportRow& row)
    {
        addReaperEntries (job, row, entries, setIndex, markerCounter, regionCounter);
    });

    std::stable_sort (entries.begin(), entries.end(),
                      [] (const ReaperEntry& a, const ReaperEntry& b) { return a.start < b.start; });

    juce::MemoryOutputStream text;
    text << "#,Name,Start,End,Color\n";

    for (auto& entry : entries)
        text << entry.line << "\n";

    return text.toUTF8();
}

ExportOutcome exportReaperCsv (const juce::File& file, const ExportJob& job, int setIndex)
{
    ExportOutcome outcome;
    outcome.writeText (file, buildReaperCsv (job, setIndex));
    return outcome;
}

juce::String buildPlainCsv (const ExportJob& job, int setIndex)
{
    const auto activeColumns = activeColumnsOf (job.settings);
    juce::MemoryOutputStream text;
    bool first = true;

    for (int column = 0; column < plainCsvColumnNames().size(); ++column)
    {
        if (isPlainCsvColumnActive (activeColumns, column))
        {
            text << (first ? "" : ",") << plainCsvColumnNames()[column];
            first = false;
        }
    }

    text << "\n";
    int lineCounter = 1;

    job.forEachRow ([&] (const ExportRow& row)
    {
        writePlainCsvRows (job, row, activeColumns, text, setIndex, lineCounter);
    });

    return text.toUTF8();
}

ExportOutcome exportPlainCsv (const ExportJob& job, const juce::String& chosenPath)
{
    ExportOutcome outcome;

    if (job.mergeSets())
    {
        outcome.writeText (juce::File (chosenPath), buildPlainCsv (job, -1));
        return outcome;
    }

    PerSetFileNames files (pathWithoutExtension (chosenPath, ".csv"), ".csv");

    for (int set = 0; set < ExportSetTable::numSets; ++set)
        if (isSetExported (job, set) && job.sets.inUse (set))
            outcome.writeText (files.fileForSet (job.sets.name (set), set), buildPlainCsv (job, set));

    return outcome;
}

//==============================================================================
ExportOutcome runExportWriteStep (ExporterType type, bool plugIn, ExportJob& job, const juce::String& chosenPath)
{
    switch (type)
    {
        case ExporterType::grandMa3:
            return plugIn ? exportMa3PlugIn (job, chosenPath) : exportMa3Timecode (job, chosenPath);

        case ExporterType::grandMa2:
            return plugIn ? exportMa2PlugIn (job, chosenPath, job.createCues()) : exportMa2Timecode (job, chosenPath);

        case ExporterType::reaper:
        {
            if (job.mergeSets())
                return exportReaperCsv (juce::File (chosenPath), job, -1);

            ExportOutcome outcome;
            PerSetFileNames files (pathWithoutExtension (chosenPath, ".csv"), ".csv");

            for (int set = 0; set < ExportSetTable::numSets; ++set)
                if (isSetExported (job, set) && job.sets.inUse (set))
                    outcome.append (exportReaperCsv (files.fileForSet (job.sets.name (set), set), job, set));

            return outcome;
        }

        case ExporterType::csv:
            return exportPlainCsv (job, chosenPath);

        case ExporterType::printer:
            break;
    }

    return {};
}
