#pragma once

#include "export/ExportVocabulary.h"

#include <juce_data_structures/juce_data_structures.h>

#include <array>
#include <functional>
#include <vector>

class MasterSets;

//==============================================================================
/**
    Everything a writer reads for one export, without any window: the track rows,
    the current exporter's settings, the timecode reference, the set filter, the set
    table, the tempo map and the sources of time, GUIDs and tags (which tests fix).

    The Export window fills one from its rows and tabs; a test fills one from a
    project tree. Message thread only.
*/

/** One track's export row. */
struct ExportRow
{
    juce::ValueTree trackNode;
    bool enabled = true;
    /** The chosen action id (`actionType` of the row settings). */
    int actionId = 0;
    /** 1 by number ("Seq #", "Exec #"), 2 by the track's name. */
    int referenceType = referenceByName;
    /** The reference number as typed (`idReference`). */
    juce::String idReference;

    /** The action code of the chosen action (exportActionCode). */
    int getActionCode() const noexcept { return exportActionCode (actionId); }

    /** By name: the track's `name`. By number: the typed text, or with `zeroBased` its
        leading integer n as n − 1 when n ≥ 2, else 0. */
    juce::String getReferenceText (bool zeroBased) const;

    /** A row of `trackNode` with the row settings of `makeRowSettings`. */
    static ExportRow fromSettings (const juce::ValueTree& trackNode, const juce::ValueTree& rowSettings);
};

/** One slot of the set table. */
struct ExportSetSlot
{
    bool inUse = false;
    juce::String name;
    double timecodeStart = 0.0;
    int startTicks = 0;
};

/** The 256 set slots and the sets in use ordered by timecode start. */
struct ExportSetTable
{
    static constexpr int numSets = 256;

    std::array<ExportSetSlot, numSets> slots;
    /** Set indices of the sets in use, by ascending timecode start. */
    std::vector<int> orderedByTimecode;

    bool inUse (int setIndex) const noexcept;
    /** 0 for a slot not in use or out of range. */
    double timecodeStart (int setIndex) const noexcept;
    int startTicks (int setIndex) const noexcept;
    juce::String name (int setIndex) const;

    /** A copy of the main timeline's set table (message thread). */
    static ExportSetTable fromMasterSets (const MasterSets&);
    /** The table of a `masterSets` node: every `masterSet` child in range, ordered by
        timecode start (stable). */
    static ExportSetTable fromMasterSetsNode (const juce::ValueTree& masterSetsNode);
};

struct ExportJob
{
    std::vector<ExportRow> rowsNotesAndRegions;
    std::vector<ExportRow> rowsTriggers;

    /** The current exporter's settings node (`currentExporterSettings`): `mergeSets`,
        `filterRegions`, `msLatencyCompensation`, `datapool`, `createCues`,
        `activeColumns`. */
    juce::ValueTree settings;

    /** 1 "Project Timecode"; k ≥ 2 the timecode track referenceTracks[k − 2]. */
    int timecodeReferenceChoice = 1;
    std::vector<juce::ValueTree> referenceTracks;

    /** The set filter rows: set index and toggle, in list order. */
    struct FilterRow
    {
        int setIndex = 0;
        bool on = false;
    };
    std::vector<FilterRow> filterRows;

    ExportSetTable sets;

    /** Seconds of a tick position in a set (the main timeline's tempo map); unset
        reads every position as 0. */
    std::function<double (int ticks, int setIndex)> ticksToSeconds;

    /** The datapool of grandMA3 tracks without an `ma3Node`; the grandMA3 writers set
        it before they build. */
    juce::String ma3DefaultDatapool { "Default" };

    /** Local date and time as "YYYY-MM-DD HH:MM:SS"; unset: the clock. */
    std::function<juce::String()> localDateTime;
    /** A new random UUID as 32 hexadecimal digits; unset: juce::Uuid. */
    std::function<juce::String()> newUuidHex;

    //==============================================================================
    double secs (int ticks, int setIndex) const;
    juce::String dateTimeText() const;
    /** Upper-case, for the `Guid` attributes. */
    juce::String newGuid() const;
    /** The first `length` lower-case digits of a new UUID: the plug-ins' file tags. */
    juce::String newTag (int length) const;

    bool mergeSets() const;
    int createCues() const;

    /** The rows of both lists in writing order. */
    template <typename Fn>
    void forEachRow (Fn&& fn) const
    {
        for (auto& row : rowsNotesAndRegions)
            fn (row);
        for (auto& row : rowsTriggers)
            fn (row);
    }
};

//==============================================================================
/** What a write step did: the files it wrote, those it could not write and why, and
    whether any file was due at all (a per-set export with no set to write has none). */
struct ExportOutcome
{
    juce::Array<juce::File> written;
    struct Failure
    {
        juce::File file;
        juce::String reason;
    };
    std::vector<Failure> failed;
    bool anyFileDue = false;
    /** Markers a grandMA3 document left out for a start time already taken. */
    int markersLeftOut = 0;

    /** Writes `text` (UTF-8, no byte-order mark) to `file` through a temporary file
        renamed over it, and records the result. */
    void writeText (const juce::File& file, const juce::String& text);
    /** The same with the content written by `produce` straight to the file's stream. */
    void writeStream (const juce::File& file, const std::function<void (juce::OutputStream&)>& produce);
    void append (const ExportOutcome& other);
    bool succeeded() const noexcept { return failed.empty(); }
};

//==============================================================================
// Settings as the writers read them

/** The timecode tracks offered as references: the direct `timecodeTrackNode`
    children of `regularTracksNode`, in child order. */
std::vector<juce::ValueTree> listReferenceTracks (const juce::ValueTree& regularTracksNode);

/** The reference choice that `timecodeReferenceGuid` of the settings names among
    `referenceTracks` (k ≥ 2), or 1 (project timecode) when none does. */
int referenceChoiceForSettings (const juce::ValueTree& settings, const std::vector<juce::ValueTree>& referenceTracks);

/** The CSV columns in order; the settings key replaces every blank by "_". */
const juce::StringArray& plainCsvColumnNames();
juce::Identifier plainCsvColumnKey (int columnIndex);
/** The `activeColumns` child of the settings, appended (without undo) when missing. */
juce::ValueTree activeColumnsOf (juce::ValueTree settings);
/** A missing property counts as on. */
bool isPlainCsvColumnActive (const juce::ValueTree& activeColumns, int columnIndex);
