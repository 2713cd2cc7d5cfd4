#pragma once

#include "export/ExportJob.h"

#include <juce_data_structures/juce_data_structures.h>

#include <functional>

//==============================================================================
/**
    The export run behind the Export button: the conflict test, the start folder,
    the grandMA question, the save chooser, the remembered folder, the write step,
    "Store as default" and the closing message. Every question and chooser goes
    through the dialog service; the run goes on in their callbacks and ends with
    nothing written and nothing stored when `stillOpen` answers false by then.

    "Export successful" appears only when every file that was due was written;
    otherwise a warning lists the files that failed and why, or says that nothing
    was exported. Message thread only.
*/
struct ExportRunContext
{
    ExporterType type = ExporterType::csv;
    /** The project's `projectSettings` node: its `lastUsedPaths` child remembers folders. */
    juce::ValueTree projectSettings;
    juce::String projectName;
    /** documents + "/Quelvo/Exports" */
    juce::File exportsFolder;
    /** Local time as "%Y%m%d_%H%M%S"; unset: timestampText(). */
    std::function<juce::String()> timestamp;
    /** The job, built from the pane's rows and settings when the writer needs it. */
    std::function<ExportJob()> makeJob;
    /** The "Store as default" toggle, read when the run stores. */
    std::function<bool()> storeAsDefault;
    /** Stores the current settings and rows as the project's defaults. */
    std::function<void()> storeDefaults;
    /** False once the pane that started the run is gone. */
    std::function<bool()> stillOpen;
    /** The printed cue list's title (the project's `projectName`). */
    juce::String cueListTitle { "Quelvo Export" };
    /** Renders the cue list to a PDF, off the message thread (renderHtmlToPdf). */
    std::function<juce::String (const juce::String& html, const juce::File& pdf, int timeoutMs)> renderPdf;
    int renderTimeoutMs = 60000;
    /** Opens the PDF in the desktop's viewer (openPdfInDesktopViewer); the callback
        gets whether the viewer opened it. Unset: the PDF is only saved. */
    std::function<void (const juce::File& pdf, std::function<void (bool)>)> openPdf;
    /** Runs once when the run has ended, whatever the way (tests wait for it). */
    std::function<void()> onFinished;
};

/** How many documents the export would write: 1 merged, else the set slots in use
    that pass the filter. */
int countExportDocuments (const ExportJob&);

/** Cue creation on (2 or 3) with two or more documents: sequences or executors
    would be written once per document. */
bool exportHasCueCreationConflict (const ExportJob&);

/** The sub-folder of an exporter under the exports folder ("grandMA3", "CSV", ...). */
juce::String exportSubFolderName (ExporterType);

/** The warning text for a write step that did not write every due file; empty when
    it did. */
juce::String exportFailureText (const ExportOutcome&);

void startExportRun (ExportRunContext);

/** Opens `pdf` with the desktop's handler and tells `done` on the message thread
    whether it did: false also when the handler was started but found no viewer or
    the viewer failed. Message thread. */
void openPdfInDesktopViewer (const juce::File& pdf, std::function<void (bool opened)> done);
