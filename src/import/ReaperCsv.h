#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <functional>
#include <unordered_map>
#include <vector>

//==============================================================================
/**
    A marker list in Reaper's CSV layout: a header line naming the columns, then one
    line per marker or region. Only "name", "start", "end" and "color" are used;
    other columns are read and ignored.
*/
struct ReaperCsvData
{
    using Row = std::unordered_map<juce::String, juce::String>;

    juce::File sourceFile;
    /** The header's fields, lower-cased. */
    juce::StringArray columns;
    /** One map per line with as many fields as there are columns: column name to the
        field's text exactly as in the line (quotes and blanks included). */
    std::vector<Row> rows;

    /** Reads a file; a missing file or folder ("File does not exist") and one that
        cannot be opened ("Failed to open file") give no rows and a line on standard
        error. */
    static ReaperCsvData read (const juce::File& file);

    /** Reads the bytes of a file. Lines end at LF, CR, CR LF or a zero byte; the last
        needs no end. */
    static ReaperCsvData parse (const void* data, size_t numBytes);

    /** The fields of one line: cut at every ',' outside double quotes; quotes stay,
        blanks are kept, an empty line has no field. */
    static juce::StringArray splitLine (const juce::String& line);
};

//==============================================================================
/** What the CSV import writes and where. */
struct ReaperCsvChoices
{
    /** An existing note or region track; invalid for "Create new track". */
    juce::ValueTree target;
    /** Name of the new track (the file's name without extension). */
    juce::String newTrackName;
    /** Where a new track is appended. */
    juce::ValueTree regularTracks;
    /** The frame rate the times are read at (an FpsType index). */
    int fpsType = 0;
    /** Added to every time (the playhead when the offset is on). */
    double offsetSeconds = 0.0;
    bool spanToNext = false;
    int setIndex = 0;
    /** Ticks of a time in seconds in the set (the tempo map's conversion). */
    std::function<int (double seconds)> secondsToTicks;
};

/** Writes one item per row into the chosen (or a new) track. Returns false, having
    attached nothing, when a row lacks the "name" or "start" column; `unplaced` then
    gets nothing. Lines for what could not be placed go into `unplaced`. */
bool importReaperCsvRows (const ReaperCsvData& data, const ReaperCsvChoices& choices,
                      juce::UndoManager* undoManager, juce::StringArray& unplaced);

/** The item colour of a "color" field: "FF" and the six characters when they are
    six hexadecimal digits, else empty (the item gets no colour). */
juce::String reaperCsvColour (const juce::String& field);
