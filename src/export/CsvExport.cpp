/*
 * Turns the items of an export job into CSV text in two shapes. The marker and region list is
 * gathered in memory first, because it is sorted by start time across all rows, while the plain
 * table is streamed row by row through a block buffer. Running numbers are passed by reference
 * from row to row, so they continue across tracks and begin again at 1 for each file. A set index
 * of -1 stands for the merged export of sets; otherwise one file is written per exported set in
 * use.
 */
#include "export/ExportItemTiming.h"
#include "export/ExportText.h"
#include "export/ExportWriters.h"
#include "model/Identifiers.h"
#include "model/SharedHelpers.h"
#include "model/StoredNumbers.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <string>

namespace
{
// One finished line with its start kept as a number, since the formatted time inside the text is
// no sort key.
struct ReaperEntry
{
    double start;
    juce::String line;
};

juce::String colourWithoutAlpha (const juce::String& colourText)
{
    // Drops the two leading characters, so "ff336699" becomes "336699"; a text with nothing after
    // them gives an empty cell.
    return colourText.length() < 3 ? juce::String() : colourText.substring (2);
}

void addReaperEntries (const ExportJob& job, const ExportRow& row, std::vector<ReaperEntry>& entries, int setIndex,
                       int& markerCounter, int& regionCounter)
{
    const int code = row.getActionCode();

    // Action code 0 yields markers and 5 yields regions; rows with another code add nothing and
    // use up no number.
    if (! row.enabled || (code != 0 && code != 5))
        return;

    forEachExportedItem (job, row.trackNode, setIndex, [&] (const ExportedItem& copy)
    {
        const bool region = code == 5;
        const double start = copy.start();
        juce::String line;
        // Numbers are given in row order, before the sort: M1 at 10 s on one track and M2 at 5 s
        // on the next come out with M2 first. Markers and regions count separately, and a marker
        // leaves its End cell empty but keeps the comma.
        line << (region ? "R" + juce::String (regionCounter++) : "M" + juce::String (markerCounter++)) << ","
             << csvField (copy[IDs::name].toString(), false) << "," << formatTime (start, true) << ","
             << (region ? formatTime (copy.end(), false) : juce::String()) << ","
             << csvField (colourWithoutAlpha (copy[IDs::color].toString()), false);
        entries.push_back ({ start, line });
    });
}

juce::String statusName (const juce::var& status)
{
    // A missing status, 0 or a number outside 1..4 leaves the cell empty.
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

void append (std::string& out, const juce::String& text)
{
    // Appends by byte count, not character count, as a name with accents takes more bytes than
    // characters.
    out.append (text.toRawUTF8(), text.getNumBytesAsUTF8());
}

/** The fade with one decimal, narrowed to single precision first. */
void appendOneDecimal (std::string& out, double seconds)
{
    // Wide enough for the longest fixed notation of a double, some 310 digits. The narrowing can
    // change the digit: the double 0.15 lies just below 0.15 and would print 0.1, its float just
    // above and prints 0.2.
    char text[400];
    const auto end = std::to_chars (text, text + sizeof (text), (double) (float) seconds, std::chars_format::fixed, 1).ptr;
    out.append (text, static_cast<size_t> (end - text));
}

/** The hex and rgb cells of a colour text, kept per text: a show uses few colours. */
struct ColourCells
{
    std::string hex, rgb;
};

// The returned reference stays valid while further colours are added, because std::map never moves
// its elements. The caller relies on this, holding the track's cells while item colours are
// inserted.
const ColourCells& colourCells (std::map<juce::String, ColourCells>& cache, const juce::String& colour)
{
    auto found = cache.find (colour);

    if (found == cache.end())
    {
        ColourCells cells;
        append (cells.hex, csvField (colourToHtml (colour), true));
        cells.rgb += '"';
        append (cells.rgb, colourToRgbText (colour));
        cells.rgb += '"';
        found = cache.emplace (colour, std::move (cells)).first;
    }

    return found->second;
}

/** Text collected in pieces and handed to the stream a block at a time. */
struct BlockWriter
{
    // The 4096 spare bytes let the line that crosses the block size usually fit without a
    // reallocation.
    explicit BlockWriter (juce::OutputStream& s) : stream (s) { text.reserve (blockSize + 4096); }
    // Writes the remainder below one block, so the stream must outlive the writer and is complete
    // only once the writer is gone.
    ~BlockWriter() { flush(); }

    void lineDone()
    {
        // Tested only between lines, so a block can exceed 65536 bytes by the tail of its last
        // line.
        if (text.size() >= blockSize)
            flush();
    }

    void flush()
    {
        stream.write (text.data(), text.size());
        text.clear();
    }

    static constexpr size_t blockSize = 1 << 16;
    juce::OutputStream& stream;
    std::string text;
};

// Appends one line per exported item of the row. `active` is indexed by column number, the same
// number the switch uses, so a new column needs its case here as well as its name in the header.
void writePlainCsvRows (const ExportJob& job, const ExportRow& row, const std::vector<bool>& active,
                        BlockWriter& writer, int setIndex, int& lineCounter)
{
    if (! row.enabled)
        return;

    const auto& track = row.trackNode;
    const int numColumns = (int) active.size();
    std::map<juce::String, ColourCells> colours;
    const auto& trackColour = colourCells (colours, track[IDs::color].toString());
    const auto trackName = csvField (track[IDs::name].toString(), true);
    const auto typeName = trackTypeName (track);
    // Remains valid across flushes, which empty this string but do not replace it.
    auto& out = writer.text;

    forEachExportedItem (job, track, setIndex, [&] (const ExportedItem& copy)
    {
        const double start = copy.start();
        const double end = copy.end();
        bool first = true;

        for (int column = 0; column < numColumns; ++column)
        {
            if (! active[static_cast<size_t> (column)])
                continue;

            // The comma depends on what was written, not on the column number: with only columns 3
            // and 5 active, the line still starts without one.
            if (! first)
                out += ',';

            first = false;

            switch (column)
            {
                case 0:
                {
                    char digits[16];
                    out.append (digits, static_cast<size_t> (std::to_chars (digits, digits + sizeof (digits), lineCounter++).ptr - digits));
                    break;
                }
                case 1:  append (out, typeName); break;
                case 2:  append (out, trackName); break;
                case 3:  append (out, csvField (copy[IDs::name].toString(), true)); break;
                case 4:  appendFormattedTime (out, start, true); break;
                case 5:  appendFormattedTime (out, end, true); break;
                case 6:  appendFormattedTime (out, end - start, true); break;
                case 7:  appendOneDecimal (out, copy.fadeIn()); break;
                case 8:  appendOneDecimal (out, copy.fadeOut()); break;
                case 9:  out += trackColour.hex; break;
                case 10: out += trackColour.rgb; break;
                case 11: out += colourCells (colours, copy[IDs::color].toString()).hex; break;
                case 12: out += colourCells (colours, copy[IDs::color].toString()).rgb; break;
                default: append (out, statusName (copy[IDs::noteStatus])); break;
            }
        }

        out += '\n';
        writer.lineDone();
    });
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

    // Stable, so entries that start together keep their row order.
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

void writePlainCsv (const ExportJob& job, int setIndex, juce::OutputStream& stream)
{
    // Header and rows share this one selection, which keeps their cells aligned.
    const auto activeColumns = activeColumnsOf (job.settings);
    std::vector<bool> active;

    for (int column = 0; column < plainCsvColumnNames().size(); ++column)
        active.push_back (isPlainCsvColumnActive (activeColumns, column));

    // Destroyed on return, which flushes the last lines before the caller looks at the stream.
    BlockWriter writer (stream);
    bool first = true;

    for (int column = 0; column < plainCsvColumnNames().size(); ++column)
    {
        if (active[static_cast<size_t> (column)])
        {
            writer.text += first ? "" : ",";
            append (writer.text, plainCsvColumnNames()[column]);
            first = false;
        }
    }

    writer.text += '\n';
    int lineCounter = 1;

    job.forEachRow ([&] (const ExportRow& row)
    {
        writePlainCsvRows (job, row, active, writer, setIndex, lineCounter);
    });
}

juce::String buildPlainCsv (const ExportJob& job, int setIndex)
{
    juce::MemoryOutputStream text;
    writePlainCsv (job, setIndex, text);
    return text.toUTF8();
}

ExportOutcome exportPlainCsv (const ExportJob& job, const juce::String& chosenPath)
{
    ExportOutcome outcome;

    if (job.mergeSets())
    {
        outcome.writeStream (juce::File (chosenPath), [&job] (juce::OutputStream& out) { writePlainCsv (job, -1, out); });
        return outcome;
    }

    PerSetFileNames files (pathWithoutExtension (chosenPath, ".csv"), ".csv");

    // Sets that are deselected or not in use produce no file.
    for (int set = 0; set < ExportSetTable::numSets; ++set)
        if (isSetExported (job, set) && job.sets.inUse (set))
            outcome.writeStream (files.fileForSet (job.sets.name (set), set),
                                 [&job, set] (juce::OutputStream& out) { writePlainCsv (job, set, out); });

    return outcome;
}

//==============================================================================
ExportOutcome runExportWriteStep (ExporterType type, bool plugIn, ExportJob& job, const juce::String& chosenPath)
{
    // `plugIn` matters to the two grandMA types only; the CSV types ignore it.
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

        // Nothing is written for the printer type here; it falls through to the empty outcome
        // below.
        case ExporterType::printer:
            break;
    }

    return {};
}
