#pragma once

#include "export/ExportJob.h"

#include <juce_graphics/juce_graphics.h>

//==============================================================================
/**
    The export writers. Each walks the rows in the job's order (rows of note and
    region tracks, then trigger rows; per track its content sets in node order, per
    set its items in node order), places every item through its export copy and
    writes through ExportOutcome::writeText. The project tree is only read.

    Message thread only.
*/

//==============================================================================
// grandMA2

/** The grandMA2 timecode document of one set (or of all sets, −1). With a creation
    mode of 2 or 3 the executor and cue lines of each written track are appended to
    `script`. */
juce::String buildMa2Document (const ExportJob&, const juce::String& chosenPath, juce::MemoryOutputStream& script,
                               int createCues, int setIndex);

/** One document for all sets (merged) or one per exported set in use. */
ExportOutcome exportMa2Timecode (const ExportJob&, const juce::String& chosenPath);

/** The script text of the grandMA2 plug-in. */
juce::String buildMa2PlugInScript (const ExportJob&, const juce::String& chosenPath, int createCues);
/** The plug-in XML and its script. */
ExportOutcome exportMa2PlugIn (const ExportJob&, const juce::String& chosenPath, int createCues);

/** Red, green and blue of a colour text as whole percentages (v / 255 × 100 in single
    precision, cut toward zero). */
juce::String ma2ColourPercentages (juce::Colour);
/** A cue's colour: hue, saturation and alpha kept, lightness min(0.5, perceived
    brightness). */
juce::Colour ma2CueColour (const juce::String& colourText);

//==============================================================================
// grandMA3

/** The four colour values of a colour text (r, g, b in 0..1 and a derived from the
    perceived brightness), as in the appearances. */
struct Ma3ColourValues
{
    float r = 0, g = 0, b = 0, a = 1;
};
Ma3ColourValues ma3ColourValues (const juce::String& colourText);

/** The row's action code: its track's `ma3Node` `actionType` when it has one, else
    the row's own. */
int ma3ActionOfRow (const ExportRow&);
/** The track's `ma3Node` datapool, or the job's default datapool. */
juce::String ma3DatapoolOfRow (const ExportJob&, const juce::ValueTree& trackNode);

/** The grandMA3 timecode document of one set (or of all sets, −1). With a creation
    mode of 2 or 3 the sequence, cue and appearance lines are appended to `script`.
    `markersLeftOut` counts the markers left out for a start time already taken. */
juce::String buildMa3Document (const ExportJob&, const juce::String& chosenPath, juce::MemoryOutputStream& script,
                               int createCues, int setIndex, int& markersLeftOut);

/** Sets the job's default datapool from the settings and writes the documents. */
ExportOutcome exportMa3Timecode (ExportJob&, const juce::String& chosenPath);

juce::String buildMa3PlugInScript (ExportJob&, const juce::String& chosenPath, int createCues, int& markersLeftOut);
ExportOutcome exportMa3PlugIn (ExportJob&, const juce::String& chosenPath);

//==============================================================================
// Reaper and plain CSV

/** One Reaper marker CSV for one set (or all, −1). */
juce::String buildReaperCsv (const ExportJob&, int setIndex);
ExportOutcome exportReaperCsv (const juce::File& file, const ExportJob&, int setIndex);

/** One plain CSV for one set (or all, −1). Appends `activeColumns` to the settings
    when missing. */
juce::String buildPlainCsv (const ExportJob&, int setIndex);
void writePlainCsv (const ExportJob&, int setIndex, juce::OutputStream&);
ExportOutcome exportPlainCsv (const ExportJob&, const juce::String& chosenPath);

//==============================================================================
/** The write step of an export run for a file exporter: the writer the exporter
    type (and, for the grandMA consoles, the plug-in choice) names, merged or per set,
    into files named after `chosenPath`. */
ExportOutcome runExportWriteStep (ExporterType, bool plugIn, ExportJob&, const juce::String& chosenPath);
