#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <vector>

//==============================================================================
/**
    What the export rows offer per exporter: the action and reference choices with
    their ids and texts, the action codes the writers act on, the built-in row
    defaults, and the action types of a track's own grandMA3 settings (`ma3Node`).

    The tables are constant; the functions that read or write trees belong to the
    message thread.
*/

/** The exporter types in the order of `exporterType` (0..4). */
enum class ExporterType
{
    printer = 0,
    grandMa3 = 1,
    grandMa2 = 2,
    reaper = 3,
    csv = 4
};

/** The settings node type of an exporter (`grandMa3Exporter`, ...). */
const juce::Identifier& exporterIdentifier (ExporterType);

/** A choice of an action or reference list; id 0 marks a separator. */
struct ExportChoice
{
    int id = 0;
    const char* text = "";
};

/** The action list of an exporter in menu order, separators included (empty for CSV). */
const std::vector<ExportChoice>& exportActionChoices (ExporterType);

/** The reference list of an exporter: "Seq #" and "Name" for grandMA3, "Exec #" for
    grandMA2, none otherwise. */
const std::vector<ExportChoice>& exportReferenceChoices (ExporterType);

/** The number the writers act on for an action id: 2→1, 3→2, 4→3, 5→4, 6 and 8→5,
    9→6, 21..27, 41 and 42 themselves, everything else (1 and 7 among them) 0. */
int exportActionCode (int actionId) noexcept;

/** Reference kinds of a row (`referenceType`). */
enum ExportReferenceType
{
    referenceByNumber = 1,
    referenceByName = 2
};

//==============================================================================
/** One action type of a track's `ma3Node`: its item text, the action code the
    grandMA3 writer gives it, and which track kinds offer it. `startsGroup` puts a
    separator before the item in a box that already holds items. */
struct Ma3ActionType
{
    int actionType = 0;
    const char* text = "";
    int actionCode = 0;
    bool forNotes = false;
    bool forTriggers = false;
    bool forRegions = false;
    bool startsGroup = false;
};

/** The `ma3Node` action types in box order. */
const std::vector<Ma3ActionType>& ma3ActionTypes();

/** The action code of an `ma3Node` `actionType`; 1 ("Go") for any other value. */
int ma3ActionCodeOfType (int actionType) noexcept;

//==============================================================================
/**
    The settings of one export row for one exporter, seeded from the track's stored
    `exporterDefaults` child where it holds a property and from the built-in defaults
    otherwise (grandMA2 always refers by number, whatever the track stored). The
    returned node has the exporter's node type and is not part of the project.
*/
juce::ValueTree makeRowSettings (const juce::ValueTree& trackNode, ExporterType);

/** Stores a row's settings into its track (`exporterDefaults` / exporter child,
    appended when missing), without undo: `enabled`, `referenceType`, `actionType`,
    and `idReference` only when the row refers by number. */
void storeRowSettings (juce::ValueTree trackNode, ExporterType, const juce::ValueTree& rowSettings);
