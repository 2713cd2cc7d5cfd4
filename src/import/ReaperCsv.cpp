/*
 * Turns a marker list in CSV form into items on a note or region track. The bytes of a file pass
 * through splitLines and splitLine into rows keyed by the header's column names, and
 * importReaperCsvRows then writes one item per row into a value tree. Parsing drops single lines
 * that do not fit the header, while the import refuses the whole list when a row lacks a needed
 * column. The import works on the parsed rows alone and does not go back to the file.
 */
#include "import/ReaperCsv.h"

#include "import/MidiImportConversion.h"
#include "model/FpsType.h"
#include "model/Identifiers.h"
#include "model/SharedHelpers.h"
#include "model/StrictUtf8.h"
#include "tracks/RegularFileInputStream.h"

#include <algorithm>
#include <iostream>

namespace
{
/** The lines of the bytes, without their ends. */
std::vector<juce::String> splitLines (const char* bytes, size_t size)
{
    // Quotes mean nothing at this stage, so a line break inside a quoted field still ends the
    // line.
    std::vector<juce::String> lines;
    size_t start = 0, i = 0;

    while (i < size)
    {
        const char c = bytes[i];

        if (c == '\n' || c == '\r' || c == '\0')
        {
            lines.push_back (StrictUtf8::toStringReplacingBadBytes (bytes + start, i - start));
            // CR LF counts as one end: with the four bytes a, CR, LF, b the CR at index 1 moves i
            // to 3, which gives the lines "a" and "b". A step of one would put an empty line
            // between them.
            i += (c == '\r' && i + 1 < size && bytes[i + 1] == '\n') ? 2 : 1;
            start = i;
        }
        else
        {
            ++i;
        }
    }

    // Only bytes after the last end make a further line, so a file that closes with a line end
    // gets no empty line after it.
    if (start < size)
        lines.push_back (StrictUtf8::toStringReplacingBadBytes (bytes + start, size - start));

    return lines;
}
} // namespace

juce::StringArray ReaperCsvData::splitLine (const juce::String& line)
{
    juce::StringArray fields;

    if (line.isEmpty())
        return fields;

    juce::String field;
    bool quoted = false;

    for (auto p = line.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();

        // The quote flips the state and is still added to the field below, so 1,"a,b",2 gives
        // three fields and the middle one keeps its quotes. After an unclosed quote the rest of
        // the line is one field.
        if (c == '"')
            quoted = ! quoted;

        if (c == ',' && ! quoted)
        {
            fields.add (field);
            field.clear();
        }
        else
        {
            field += juce::String::charToString (c);
        }
    }

    // What follows the last comma is a field even when it is empty, so "a," has two.
    fields.add (field);
    return fields;
}

ReaperCsvData ReaperCsvData::parse (const void* data, size_t numBytes)
{
    ReaperCsvData csv;
    const auto lines = splitLines (static_cast<const char*> (data), numBytes);

    if (lines.empty())
        return csv;

    // Only the header is lower-cased: "Name" then matches the import's key, and the rows keep
    // their case.
    csv.columns = splitLine (lines.front().toLowerCase());
    csv.rows.reserve (lines.size() - 1);

    for (size_t l = 1; l < lines.size(); ++l)
    {
        const auto fields = splitLine (lines[l]);

        // Lines with too few or too many fields are skipped without a message. The equal counts
        // also keep the column index below in range.
        if (fields.size() != csv.columns.size())
            continue;

        Row row;
        row.max_load_factor (1.0f);

        for (int i = 0; i < fields.size(); ++i)
            row[csv.columns[i]] = fields[i]; // a repeated column keeps the later field

        csv.rows.push_back (std::move (row));
    }

    return csv;
}

ReaperCsvData ReaperCsvData::read (const juce::File& file)
{
    ReaperCsvData csv;

    if (! file.existsAsFile())
    {
        std::cerr << "File does not exist" << std::endl;
    }
    else
    {
        // Opened without blocking and only as a regular file: a FIFO or a device
        // chosen by mistake must not stall the message thread.
        juce::MemoryBlock bytes;
        const auto stream = RegularFileInputStream::open (file);

        // A short read counts as a failure too, so part of a file is not parsed as if it were the
        // whole.
        if (stream == nullptr || stream->readIntoMemoryBlock (bytes) != (size_t) stream->getTotalLength())
            std::cerr << "Failed to open file" << std::endl;
        else
            csv = parse (bytes.getData(), bytes.getSize());
    }

    csv.sourceFile = file;
    return csv;
}

juce::String reaperCsvColour (const juce::String& field)
{
    if (field.length() != 6 || ! field.containsOnly ("0123456789abcdefABCDEF"))
        return {};

    // The leading FF is the alpha, fully opaque: "00ff80" becomes "FF00ff80".
    return "FF" + field;
}

bool importReaperCsvRows (const ReaperCsvData& data, const ReaperCsvChoices& choices,
                      juce::UndoManager* undoManager, juce::StringArray& unplaced)
{
    static const juce::String nameColumn ("name"), startColumn ("start"), endColumn ("end"), colorColumn ("color");

    // Every row has the same columns: one without a name or a start fails the import
    // before anything is attached.
    for (const auto& row : data.rows)
        if (! row.count (nameColumn) || ! row.count (startColumn))
            return false;

    // The offset is added in seconds, before the conversion, so a time is converted at the place
    // where it lands. Without a conversion function the result is tick 0.
    const auto ticks = [&] (const juce::String& text)
    {
        const double seconds = parseTimecodeText (text, choices.fpsType) + choices.offsetSeconds;
        return choices.secondsToTicks ? choices.secondsToTicks (seconds) : 0;
    };

    std::vector<const ReaperCsvData::Row*> rows;
    rows.reserve (data.rows.size());

    for (const auto& row : data.rows)
        rows.push_back (&row);

    std::vector<int> starts;
    starts.reserve (rows.size());

    if (choices.spanToNext)
    {
        // Sorted by start read at 30 fps and without the offset, whatever was chosen.
        std::vector<std::pair<int, const ReaperCsvData::Row*>> keyed;

        for (auto* row : rows)
        {
            const double seconds = parseTimecodeText (row->at (startColumn), FpsTypes::fps30);
            keyed.emplace_back (choices.secondsToTicks ? choices.secondsToTicks (seconds) : 0, row);
        }

        // Stable, so rows with equal starts stay in the order of the file.
        std::stable_sort (keyed.begin(), keyed.end(), [] (auto& a, auto& b) { return a.first < b.first; });

        for (size_t i = 0; i < keyed.size(); ++i)
            rows[i] = keyed[i].second;
    }

    // Filled after any sorting, because starts[i] must belong to rows[i] in the loop below.
    for (auto* row : rows)
        starts.push_back (ticks (row->at (startColumn)));

    const bool newTrack = ! choices.target.isValid();
    // A copied ValueTree refers to the same node, so what is added to it appears in the caller's
    // track.
    juce::ValueTree target = choices.target;

    if (newTrack)
    {
        target = juce::ValueTree (IDs::noteTrackNode);
        target.setProperty (IDs::name, choices.newTrackName, nullptr);
    }

    const bool noteTarget = target.hasType (IDs::noteTrackNode);
    juce::ValueTree set;
    // A new track is filled before it is attached: its content needs no undo steps of
    // its own, as taking the track back takes its content with it. One step per item
    // would make undoing a large import take time growing faster than the import.
    auto* const contentUndo = newTrack ? nullptr : undoManager;

    for (size_t i = 0; i < rows.size(); ++i)
    {
        const auto& row = *rows[i];
        juce::ValueTree item (noteTarget ? IDs::noteNode : IDs::regionContentNode);
        item.setProperty (IDs::name, row.at (nameColumn).removeCharacters ("\""), nullptr);
        item.setProperty (IDs::startTicks, starts[i], nullptr);

        int duration = 480;
        const auto end = row.find (endColumn);

        // Spanning reaches to the next start but is at least 480 ticks: starts 0 and 960 give 960,
        // starts 0 and 100 give 480. The last row has no next one and uses its own end, at least
        // 60 ticks, so start 1000 and end 1020 give 60. An end text under three characters leaves
        // 480.
        if (choices.spanToNext && i + 1 < rows.size())
            duration = std::max (480, starts[i + 1] - starts[i]);
        else if (end != row.end() && end->second.length() >= 3)
            duration = std::max (60, ticks (end->second) - starts[i]);

        item.setProperty (IDs::durationTick, duration, nullptr);

        if (const auto colour = row.find (colorColumn); colour != row.end())
            if (const auto text = reaperCsvColour (colour->second); text.isNotEmpty())
                item.setProperty (IDs::color, text, nullptr);

        // Fetched with the first item, so a list without rows creates no content set.
        if (! set.isValid())
            set = getOrCreateContentSet (target, choices.setIndex, contentUndo);

        set.appendChild (item, contentUndo);
    }

    if (newTrack)
    {
        // The copy is needed because the choices are const; it still appends to the project's own
        // node.
        if (choices.regularTracks.isValid())
            juce::ValueTree (choices.regularTracks).appendChild (target, undoManager);
        else
            unplaced.add ("Track \"" + choices.newTrackName + "\": the project has no regular tracks");
    }

    return true;
}
