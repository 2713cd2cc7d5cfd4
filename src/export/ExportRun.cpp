/*
 * Carries one export from the button press to its closing message as a chain of dialog callbacks.
 * startExportRun() moves the caller's context into a shared Run, and the callbacks capture that
 * pointer, so the state lives as long as one of them is pending. Printing takes its own path: the
 * HTML is built first, rendered on a worker thread and reported back on the message thread. The
 * other exporters settle a start folder, let the user choose a file, write it and report the
 * outcome. The grandMA types first test for a cue conflict and may ask which kind of file is
 * wanted.
 */
#include "export/ExportRun.h"

#include "ui/BrowserLauncher.h"
#include "export/CueListPrint.h"
#include "export/ExportItemTiming.h"
#include "export/ExportWriters.h"
#include "model/Identifiers.h"
#include "model/SharedHelpers.h"
#include "ui/DialogService.h"

#include <memory>
#include <thread>

namespace
{
/** What a file exporter's save flow uses (the plug-in variants differ in title and message). */
struct SaveFlow
{
    juce::Identifier key;
    juce::String title;
    juce::String pattern;
    // Empty for Reaper and CSV, which leaves their success box with a title and no text.
    juce::String successMessage;
};

// The plug-in and timecode variants of a console share one key, so they also share one remembered
// folder. startExportRun() can therefore pass false to get the key before the user has chosen a
// variant. Printer would fall through to the CSV flow, but startExportRun() sends that type to
// printCueList() instead.
SaveFlow saveFlowOf (ExporterType type, bool plugIn)
{
    switch (type)
    {
        case ExporterType::grandMa3:
            return plugIn ? SaveFlow { IDs::ma3Path, "Save the grandMA3 LUA .lua and .xml", "*.xml",
                                       "The grandMA3 plug-in .xml/.lua can be imported and run in grandMA3." }
                          : SaveFlow { IDs::ma3Path, "Save the grandMA3 timecode .xml", "*.xml",
                                       "The grandMA3 timecode .xml can be imported in grandMA3." };
        case ExporterType::grandMa2:
            return plugIn ? SaveFlow { IDs::ma2Path, "Save the grandMA2 LUA .lua and .xml", "*.xml",
                                       "The grandMA2 plug-in .xml/.lua can be imported and run in grandMA2." }
                          : SaveFlow { IDs::ma2Path, "Save the grandMA2 timecode .xml", "*.xml",
                                       "The grandMA2 timecode .xml can be imported in grandMA2." };
        case ExporterType::reaper:
            return { IDs::reaperPath, "Save the Reaper timecode .csv", "*.csv", {} };
        case ExporterType::printer:
        case ExporterType::csv:
            break;
    }

    return { IDs::csvPath, "Save the .csv", "*.csv", {} };
}

/** The run's state, shared by the callbacks that carry it on. */
struct Run
{
    ExportRunContext context;
    // Stays invalid when the context has no valid project settings; saveAndWrite() then remembers
    // no folder.
    juce::ValueTree lastUsedPaths;
    juce::File startFolder;
    bool finished = false;

    // An unset callback counts as open, so a caller without a pane need not supply one.
    bool open() const { return ! context.stillOpen || context.stillOpen(); }

    // The flag is set before the callback runs, so a finish() made from inside onFinished returns
    // at once and the callback runs at most once per run.
    void finish()
    {
        if (finished)
            return;

        finished = true;

        if (context.onFinished)
            context.onFinished();
    }

    // The toggle is read at this moment and not at the start of the run, so a change made in
    // between still counts.
    void storeDefaultsWhenAsked()
    {
        if (context.storeAsDefault && context.storeAsDefault() && context.storeDefaults)
            context.storeDefaults();
    }

    /** Steps 1 and 2 of the save flow: the remembered folder when it still exists,
        else the exporter's folder under the exports folder, made when missing. */
    void settleStartFolder (const juce::Identifier& key)
    {
        // The null undo manager keeps this child out of the undo history.
        if (context.projectSettings.isValid())
            lastUsedPaths = context.projectSettings.getOrCreateChildWithName (IDs::lastUsedPaths, nullptr);

        const auto stored = lastUsedPaths.isValid() ? lastUsedPaths[key].toString() : juce::String();

        // The absolute test comes before the File is built, because juce::File expects a full
        // path. A folder deleted since the last export fails exists() and falls through to the
        // default below.
        if (stored.isNotEmpty() && juce::File::isAbsolutePath (stored) && juce::File (stored).exists())
        {
            startFolder = juce::File (stored);
            return;
        }

        startFolder = context.exportsFolder.getChildFile (exportSubFolderName (context.type));
        startFolder.createDirectory();
    }
};

using RunPtr = std::shared_ptr<Run>;

/** The chosen file with the pattern's extension when its name has none (the Linux
    choosers add none themselves). */
juce::File withPatternExtension (const juce::File& file, const juce::String& pattern)
{
    if (file.getFileExtension().isNotEmpty())
        return file;

    // The extension is what follows the pattern's last dot: "*.xml" gives "xml", so a chosen
    // "Tour" becomes "Tour.xml".
    return file.withFileExtension (pattern.fromLastOccurrenceOf (".", false, false));
}

// Shows the closing boxes one after the other and ends the run in the callback of the last one. A
// failure replaces the success box, while left-out markers put a warning in front of it.
void reportOutcome (const RunPtr& run, const ExportOutcome& outcome, const SaveFlow& flow)
{
    const auto failure = exportFailureText (outcome);
    auto& dialogs = DialogService::getInstance();

    if (failure.isNotEmpty())
    {
        dialogs.showWarning ("Export failed", failure, [run] { run->finish(); });
        return;
    }

    DialogMessage box;
    box.title = "Export successful";
    box.message = flow.successMessage;
    // Captures by value because it may run after this function has returned, as the callback of
    // the warning below.
    auto showSuccess = [run, box]
    {
        DialogService::getInstance().showMessageBox (box, [run] (int) { run->finish(); });
    };

    const auto n = outcome.markersLeftOut;

    if (n <= 0)
        return showSuccess();

    // Both sentences follow n: 1 gives "1 marker start time that is not unique", 3 gives "3 marker
    // start times that are not unique".
    const juce::String count (n);
    dialogs.showWarning ("Non-unique start times found",
                         "The exporter found " + count + " marker start time" + (n == 1 ? " that is not unique" : "s that are not unique")
                             + ".\n\nGrandMA3 requires unique start times, so " + count + " marker"
                             + (n == 1 ? " was not exported." : "s were not exported."),
                         showSuccess);
}

// Needs startFolder settled beforehand, since the suggested file lies in it. The writing happens
// in the chooser's callback, which is why flow and plugIn are copied into it.
void saveAndWrite (const RunPtr& run, bool plugIn)
{
    const auto flow = saveFlowOf (run->context.type, plugIn);

    FileChoice choice;
    choice.title = flow.title;
    choice.patterns = flow.pattern;
    choice.mode = FileChoice::Mode::saveFile;
    choice.warnAboutOverwriting = true;
    const auto stamp = run->context.timestamp ? run->context.timestamp() : timestampText();
    // The project name may hold a slash; cleaning it keeps getChildFile() from reading that as a
    // sub-folder.
    choice.initialLocation = run->startFolder.getChildFile (
        juce::File::createLegalFileName (run->context.projectName + " " + stamp));

    DialogService::getInstance().chooseFiles (choice, [run, flow, plugIn] (const juce::Array<juce::File>& files)
    {
        // Asked before anything else, because the job is built from the pane that started the run.
        if (! run->open())
            return run->finish();

        // Cancelling the chooser writes no file, yet the defaults are still stored when the toggle
        // is on.
        if (files.isEmpty())
        {
            run->storeDefaultsWhenAsked();
            return run->finish();
        }

        const auto file = withPatternExtension (files.getFirst(), flow.pattern);

        // Set before the write, so the folder is remembered even when writing fails.
        if (run->lastUsedPaths.isValid())
            run->lastUsedPaths.setProperty (flow.key, file.getParentDirectory().getFullPathName(), nullptr);

        // Built now and not handed over from startExportRun(), so the file reflects the rows and
        // settings as they stand after the choice.
        auto job = run->context.makeJob();
        const auto outcome = runExportWriteStep (run->context.type, plugIn, job, file.getFullPathName());

        run->storeDefaultsWhenAsked();
        reportOutcome (run, outcome, flow);
    });
}

void askConsoleExport (const RunPtr& run)
{
    const bool ma3 = run->context.type == ExporterType::grandMa3;

    DialogMessage question;
    question.title = ma3 ? "MA3 export" : "MA2 export";
    question.message = ma3 ? "Do you wish to export a .lua/.xml plug-in, or a .xml timecode pool at the specified datapool?"
                           : "Do you wish to export a .lua/.xml plug-in, or a .xml timecode pool?";
    question.buttons = { "Export plug-in", "Export timecode pool", "Cancel" };

    DialogService::getInstance().showMessageBox (question, [run] (int answer)
    {
        // Answers follow the order of the buttons: 0 is the plug-in, 1 the timecode pool. Cancel
        // and other answers end the run without storing defaults, unlike a cancelled file chooser.
        if (! run->open() || (answer != 0 && answer != 1))
            return run->finish();

        saveAndWrite (run, answer == 0);
    });
}
/** The cue list rendered off the message thread into the exports folder's "Printer"
    sub-folder, then opened in the desktop's viewer, which prints it; the run then says
    where the file is, or warns what failed. */
void printCueList (const RunPtr& run)
{
    auto& c = run->context;
    // The job is read before the thread starts, so the worker is handed finished HTML and needs
    // nothing from the pane.
    const auto html = buildCueListHtml (c.makeJob(), c.cueListTitle);
    // Stored before rendering, so the defaults are kept even when the PDF fails.
    run->storeDefaultsWhenAsked();

    const auto stamp = c.timestamp ? c.timestamp() : timestampText();
    const auto pdf = c.exportsFolder.getChildFile (exportSubFolderName (ExporterType::printer))
                         .getChildFile (juce::File::createLegalFileName (c.projectName + " " + stamp) + ".pdf");
    auto render = c.renderPdf ? c.renderPdf : renderHtmlToPdf;
    const int timeoutMs = c.renderTimeoutMs;

    // Rendering may be slow (the default limit is 60000 ms) and would block the message thread.
    // Nothing joins the detached thread; the captured run keeps the state alive until the result
    // has been handled.
    std::thread ([run, html, pdf, render, timeoutMs]
    {
        auto error = render (html, pdf, timeoutMs);

        // The dialogs and onFinished belong to the message thread, so the result goes there first.
        juce::MessageManager::callAsync ([run, pdf, error]
        {
            // An empty error text means that the PDF was rendered.
            if (error.isNotEmpty())
            {
                juce::Logger::writeToLog ("Failed to save PDF to " + pdf.getFullPathName() + ": " + error);
                DialogService::getInstance().showWarning ("Printing failed", "The cue list could not be made into a PDF.\n\n" + error,
                                                          [run] { run->finish(); });
                return;
            }

            // Where the file is, once the viewer has started (or when none is asked for).
            auto saySaved = [run, pdf] (const juce::String& next)
            {
                DialogMessage box;
                box.title = "Cue list saved";
                box.message = "The cue list was saved as a PDF:\n" + pdf.getFullPathName() + next;
                DialogService::getInstance().showMessageBox (box, [run] (int) { run->finish(); });
            };

            if (! run->context.openPdf)
                return saySaved ({});

            run->context.openPdf (pdf, [run, pdf, saySaved] (bool opened)
            {
                if (opened)
                    return saySaved ("\n\nIt opens in the PDF viewer, which prints it.");

                DialogService::getInstance().showWarning ("PDF viewer not opened",
                                                          "The cue list was saved as a PDF:\n" + pdf.getFullPathName()
                                                              + "\n\nNo PDF viewer could be opened for it: open the file to print it.",
                                                          [run] { run->finish(); });
            });
        });
    }).detach();
}
} // namespace

//==============================================================================
void openPdfInDesktopViewer (const juce::File& pdf, std::function<void (bool)> done)
{
    openWithDesktopHandlerAsync (pdf.getFullPathName(), std::move (done));
}

// A merged export counts as one document without a look at the sets. Otherwise, with slots 0, 1
// and 2 in use and slot 1 filtered out, the result is 2; it is 0 when no slot passes.
int countExportDocuments (const ExportJob& job)
{
    if (job.mergeSets())
        return 1;

    int count = 0;

    for (int setIndex = 0; setIndex < ExportSetTable::numSets; ++setIndex)
        if (job.sets.inUse (setIndex) && isSetExported (job, setIndex))
            ++count;

    return count;
}

bool exportHasCueCreationConflict (const ExportJob& job)
{
    return job.createCues() >= 2 && countExportDocuments (job) >= 2;
}

// These are folder names on disk: changing one sends later exports to a new default folder and
// leaves the earlier files where they are.
juce::String exportSubFolderName (ExporterType type)
{
    switch (type)
    {
        case ExporterType::printer:  return "Printer";
        case ExporterType::grandMa3: return "grandMA3";
        case ExporterType::grandMa2: return "grandMA2";
        case ExporterType::reaper:   return "Reaper";
        case ExporterType::csv:      break;
    }

    return "CSV";
}

juce::String exportFailureText (const ExportOutcome& outcome)
{
    // Tested first, because a run with no file due can also have an empty failed list, which would
    // otherwise read as success.
    if (! outcome.anyFileDue)
        return "Nothing was exported: no set passes the set filter.";

    if (outcome.failed.empty())
        return {};

    juce::String text ("These files could not be written:\n");

    for (auto& failure : outcome.failed)
        text << "\n" << failure.file.getFullPathName() << ": " << failure.reason;

    return text;
}

// The end is signalled through onFinished and not by the return, as dialogs or the rendering may
// still be going on by then.
void startExportRun (ExportRunContext context)
{
    auto run = std::make_shared<Run>();
    run->context = std::move (context);
    const auto type = run->context.type;

    if (type == ExporterType::printer)
        return printCueList (run);

    if (type == ExporterType::grandMa3 || type == ExporterType::grandMa2)
    {
        // This job serves the tests in this function; saveAndWrite() builds its own.
        const auto job = run->context.makeJob();

        if (exportHasCueCreationConflict (job))
        {
            const auto what = type == ExporterType::grandMa3 ? "Sequences" : "Executors";
            DialogService::getInstance().showWarning (
                "Exporter conflict",
                juce::String (what) + " can only be created when exporting a single timecode pool.\n\nPlease adjust the exporter configuration.",
                [run] { run->finish(); });
            return;
        }

        run->settleStartFolder (saveFlowOf (type, false).key);

        // Cue creation at 2 or more goes straight to the plug-in; the user is asked about the kind
        // of file for lower values.
        if (job.createCues() >= 2)
            saveAndWrite (run, true);
        else
            askConsoleExport (run);

        return;
    }

    run->settleStartFolder (saveFlowOf (type, false).key);
    saveAndWrite (run, false);
}
