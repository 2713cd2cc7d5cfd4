/*
 * Runs whole exports without a user: scripted answers take the place of the dialogs, and the tests
 * check the requests made, the files on disk and what was stored. RunFixture supplies the
 * callbacks of an ExportRunContext, and they read the fixture's fields when called, so a test
 * prepares the fixture first and then starts the run. A run ends through the message loop, with
 * onFinished as the signal to stop waiting. The tests cover the cue conflict, the console
 * question, remembered folders, failed writes and a pane closed midway.
 */
#include "export/ExportRun.h"

#include "../app/ScopedScriptedDialogs.h"
#include "ExportTestProject.h"

using namespace export_test;

namespace
{
/** A project with two sets and one note track, exported through the scripted dialogs
    into a temporary documents folder. */
struct RunFixture
{
    // The order of these three members matters, since each path is built from the one above it.
    // The temporary file only lends a unique path, which the constructor turns into a folder.
    juce::TemporaryFile temp;
    juce::File root { temp.getFile() };
    juce::File exports { root.getChildFile ("Exports") };
    // Shared by all runs of one fixture, so a folder remembered by one export is there for the
    // next.
    juce::ValueTree projectSettings { IDs::projectSettings };
    juce::ValueTree song = track (IDs::noteTrackNode, "Song", "ffff0000",
                                  { { 0, { item (IDs::noteNode, "A", 0, 960, "ffff0000") } },
                                    { 1, { item (IDs::noteNode, "B", 0, 960, "ff00ff00") } } });
    // Stays invalid until context() fills it in, so a test that needs other settings assigns them
    // before its first run. Once set, the same tree serves later runs, even those of another type.
    juce::ValueTree settings;
    std::vector<ExportJob::FilterRow> filter { { 0, true }, { 1, true } };
    bool storeAsDefault = false;
    int stores = 0;
    // Read through stillOpen at the moment the run asks, so a test can change it after the run has
    // started.
    bool open = true;

    RunFixture() { root.createDirectory(); }
    ~RunFixture() { root.deleteRecursively(); }

    // The callbacks capture this fixture by pointer, so it must outlive the run. makeJob builds a
    // new job on each call, from the settings and filter as they are then.
    ExportRunContext context (ExporterType type)
    {
        // The defaults merge the sets and leave createCues at 1. Either one alone is enough to
        // avoid the cue conflict.
        if (! settings.isValid())
            settings = juce::ValueTree (exporterIdentifier (type), { { IDs::mergeSets, true }, { IDs::createCues, 1 } });

        ExportRunContext c;
        c.type = type;
        c.projectSettings = projectSettings;
        c.projectName = "Show";
        c.exportsFolder = exports;
        c.timestamp = [] { return juce::String ("20250102_213005"); };
        c.makeJob = [this]
        {
            auto job = fixedJob();
            job.settings = settings;
            job.rowsNotesAndRegions = { row (song, 2) };
            job.filterRows = filter;
            // The start values 0 and 60 keep the timecode order of the sets equal to their index
            // order.
            addSet (job, 0, "Intro", 0.0);
            addSet (job, 1, "Verse", 60.0);
            return job;
        };
        c.storeAsDefault = [this] { return storeAsDefault; };
        c.storeDefaults = [this] { ++stores; };
        c.stillOpen = [this] { return open; };
        return c;
    }

    /** Runs an export with these answers; the requests it made. */
    std::vector<ScriptedDialogService::Request> run (ExporterType type, juce::StringArray answers)
    {
        // The scripted service lasts only for this call, so the requests are returned as a copy.
        ScopedScriptedDialogs dialogs (std::move (answers));
        bool finished = false;
        auto c = context (type);
        c.onFinished = [&finished] { finished = true; };
        startExportRun (std::move (c));
        // An EXPECT, because googletest's ASSERT macros cannot be used in a function that returns
        // a value.
        EXPECT_TRUE (testing_support::runMessageLoopUntil ([&finished] { return finished; }));
        return dialogs->getRequests();
    }

    juce::String remembered (const juce::Identifier& key) const
    {
        // If no folder was ever stored, the child is an invalid tree and the result is an empty
        // string.
        return projectSettings.getChildWithName (IDs::lastUsedPaths)[key].toString();
    }
};

juce::StringArray titlesOf (const std::vector<ScriptedDialogService::Request>& requests)
{
    juce::StringArray titles;
    for (auto& r : requests)
        titles.add (r.title);
    return titles;
}
} // namespace

// A conflict needs three things together: sets that are not merged, a createCues of 2 or 3, and
// more than one document. Ticking rows 0 and 7 gives one document, because only slots 0 and 1 are
// in use, so createCues 2 is accepted there.
TEST (ExportRun, CueCreationConflictCountsTheDocumentsTheExportWouldWrite)
{
    struct Case
    {
        bool merge, allSets;
        std::vector<ExportJob::FilterRow> filter;
        int createCues;
        bool conflict;
    };

    // Two sets in use. "All sets" with no row ticked still writes two documents.
    const Case cases[] = {
        { false, true, {}, 2, true },
        { false, true, { { 0, true } }, 3, true },
        { false, false, { { 0, true }, { 1, true } }, 2, true },
        { false, false, { { 0, true }, { 1, false } }, 2, false },
        { false, false, { { 0, true }, { 7, true } }, 2, false }, // slot 7 is not in use
        { true, true, {}, 2, false },
        { false, true, {}, 1, false },
    };

    for (auto& c : cases)
    {
        RunFixture f;
        // filterRegions holds the "all sets" choice, which overrides the ticks: the second case
        // has one row ticked and still counts two documents.
        f.settings = juce::ValueTree (IDs::grandMa3Exporter, { { IDs::mergeSets, c.merge }, { IDs::filterRegions, c.allSets },
                                                               { IDs::createCues, c.createCues } });
        f.filter = c.filter;
        // The check needs only a job, so no dialogs or message loop are involved.
        EXPECT_EQ (exportHasCueCreationConflict (f.context (ExporterType::grandMa3).makeJob()), c.conflict)
            << c.merge << c.allSets << c.filter.size() << c.createCues;
    }
}

TEST (ExportRun, ConflictWarnsAndMakesNoFolder)
{
    for (auto type : { ExporterType::grandMa3, ExporterType::grandMa2 })
    {
        RunFixture f;
        // Without a mergeSets property the sets count as separate. "All sets" then gives two
        // documents, and createCues 2 makes that a conflict.
        f.settings = juce::ValueTree (exporterIdentifier (type), { { IDs::filterRegions, true }, { IDs::createCues, 2 } });
        // Storing is asked for, so the zero checked below shows that the run stops before it gets
        // that far.
        f.storeAsDefault = true;
        const auto requests = f.run (type, { "OK" });

        // One request means that neither the console question nor a chooser followed the warning.
        ASSERT_EQ (requests.size(), 1u);
        EXPECT_EQ (requests[0].title, "Exporter conflict");
        EXPECT_EQ (requests[0].message, juce::String (type == ExporterType::grandMa3 ? "Sequences" : "Executors")
                                            + " can only be created when exporting a single timecode pool.\n\nPlease adjust the exporter configuration.");
        EXPECT_FALSE (f.exports.exists());
        EXPECT_EQ (f.stores, 0);
    }
}

TEST (ExportRun, ConsoleQuestionAnswersAndCancelledChooser)
{
    struct Case
    {
        ExporterType type;
        juce::String answer;
        juce::String chooserTitle; // empty: no chooser
        juce::StringArray files;   // file names written into the folder
        juce::String success;
    };

    const Case cases[] = {
        { ExporterType::grandMa3, "Export timecode pool", "Save the grandMA3 timecode .xml", { "Show.xml" },
          "The grandMA3 timecode .xml can be imported in grandMA3." },
        { ExporterType::grandMa3, "Export plug-in", "Save the grandMA3 LUA .lua and .xml", { "Show.lua", "Show.xml" },
          "The grandMA3 plug-in .xml/.lua can be imported and run in grandMA3." },
        { ExporterType::grandMa2, "Export plug-in", "Save the grandMA2 LUA .lua and .xml", { "Show.lua", "Show.xml" },
          "The grandMA2 plug-in .xml/.lua can be imported and run in grandMA2." },
        { ExporterType::grandMa2, "Cancel", {}, {}, {} },
        { ExporterType::grandMa2, ScriptedDialogService::dismissAnswer, {}, {}, {} },
    };

    for (auto& c : cases)
    {
        RunFixture f;
        f.storeAsDefault = true;
        // The path has no extension, so the names found later show which ones the run added. The
        // "out" folder lies apart from Exports and holds nothing else.
        const auto target = f.root.getChildFile ("out").getChildFile ("Show");
        target.getParentDirectory().createDirectory();
        // A cancelled question uses up the first answer only.
        const auto requests = f.run (c.type, { c.answer, target.getFullPathName(), "OK" });
        SCOPED_TRACE (c.answer);

        ASSERT_GE (requests.size(), 1u);
        EXPECT_EQ (requests[0].title, c.type == ExporterType::grandMa3 ? "MA3 export" : "MA2 export");
        EXPECT_EQ (requests[0].choices, juce::StringArray ({ "Export plug-in", "Export timecode pool", "Cancel" }));
        // The start folder is settled before the question, whatever the answer.
        EXPECT_TRUE (f.exports.getChildFile (exportSubFolderName (c.type)).isDirectory());

        if (c.chooserTitle.isEmpty())
        {
            // Cancel and a dismissed question end alike: no chooser follows, and no defaults are
            // stored even though storeAsDefault is on.
            EXPECT_EQ (requests.size(), 1u);
            EXPECT_EQ (f.stores, 0);
            continue;
        }

        ASSERT_EQ (requests.size(), 3u);
        EXPECT_EQ (requests[1].title, c.chooserTitle);
        EXPECT_EQ (requests[2].title, "Export successful");
        EXPECT_EQ (requests[2].message, c.success);
        EXPECT_EQ (f.stores, 1);
        juce::StringArray written;
        for (auto& file : target.getParentDirectory().findChildFiles (juce::File::findFiles, false))
            written.add (file.getFileName());
        // findChildFiles promises no order, so the names are sorted before they are compared.
        written.sort (false);
        EXPECT_EQ (written, c.files);
    }

    // A cancelled chooser stores the defaults when asked, and shows no success.
    RunFixture f;
    f.storeAsDefault = true;
    // CSV asks no console question, so the single answer goes to the chooser.
    const auto requests = f.run (ExporterType::csv, { ScriptedDialogService::dismissAnswer });
    EXPECT_EQ (titlesOf (requests), juce::StringArray ({ "Save the .csv" }));
    EXPECT_EQ (f.stores, 1);
    EXPECT_TRUE (f.remembered (IDs::csvPath).isEmpty());
}

TEST (ExportRun, RemembersFoldersPerExporterAndFallsBackWhenOneIsGone)
{
    RunFixture f;
    const auto csvFolder = f.root.getChildFile ("csv here");
    csvFolder.createDirectory();

    auto requests = f.run (ExporterType::csv, { csvFolder.getChildFile ("Show").getFullPathName(), "OK" });
    ASSERT_EQ (requests.size(), 2u);
    // The suggestion joins the exporter's folder, the project name and the timestamp.
    EXPECT_EQ (requests[0].startFolder, f.exports.getChildFile ("CSV").getChildFile ("Show 20250102_213005").getFullPathName());
    EXPECT_EQ (requests[0].message, "*.csv");
    EXPECT_TRUE (csvFolder.getChildFile ("Show.csv").existsAsFile()); // the pattern's extension added
    EXPECT_EQ (requests[1].title, "Export successful");
    EXPECT_EQ (requests[1].message, "");
    EXPECT_EQ (f.remembered (IDs::csvPath), csvFolder.getFullPathName());

    // The next CSV export starts there; Reaper keeps its own folder.
    requests = f.run (ExporterType::csv, { ScriptedDialogService::dismissAnswer });
    // Only the folder carries over. The file was saved as "Show", yet the suggested name is built
    // from project name and timestamp again.
    EXPECT_EQ (requests[0].startFolder, csvFolder.getChildFile ("Show 20250102_213005").getFullPathName());
    requests = f.run (ExporterType::reaper, { ScriptedDialogService::dismissAnswer });
    EXPECT_EQ (requests[0].startFolder, f.exports.getChildFile ("Reaper").getChildFile ("Show 20250102_213005").getFullPathName());

    // A remembered folder that was deleted falls back to the exporter's folder, made anew.
    csvFolder.deleteRecursively();
    // Both folders are deleted, so the run has to create the fallback folder and not just name it.
    f.exports.getChildFile ("CSV").deleteRecursively();
    requests = f.run (ExporterType::csv, { ScriptedDialogService::dismissAnswer });
    EXPECT_EQ (requests[0].startFolder, f.exports.getChildFile ("CSV").getChildFile ("Show 20250102_213005").getFullPathName());
    EXPECT_TRUE (f.exports.getChildFile ("CSV").isDirectory());
}

TEST (ExportRun, PerSetReaperFilesAndFailuresAreNeverReportedAsSuccess)
{
    // Per set: one file per exported set, the chosen file itself not written.
    {
        RunFixture f;
        f.settings = juce::ValueTree (IDs::reaperExporter, { { IDs::mergeSets, false } });
        // The answer's extension is dropped before the set name is added: Show.CSV becomes
        // Show_Intro.csv and Show_Verse.csv.
        const auto requests = f.run (ExporterType::reaper, { f.root.getChildFile ("Show.CSV").getFullPathName(), "OK" });
        EXPECT_EQ (titlesOf (requests), juce::StringArray ({ "Save the Reaper timecode .csv", "Export successful" }));
        EXPECT_TRUE (f.root.getChildFile ("Show_Intro.csv").existsAsFile());
        EXPECT_TRUE (f.root.getChildFile ("Show_Verse.csv").existsAsFile());
        EXPECT_FALSE (f.root.getChildFile ("Show.CSV").exists());
    }

    struct Case
    {
        juce::String name;
        ExporterType type;
        juce::String answerBeforeChooser;
        // Runs before the answers are put together, so it can change the fixture, block a path on
        // disk or replace the chosen path.
        std::function<void (RunFixture&, juce::File& chosen)> prepare;
        juce::String expectedText; // contained in the warning
    };

    // A folder standing where a file should go makes the write fail. In the last case only
    // Show.lua is blocked, so one failed file of the pair is enough to make the whole export a
    // failure.
    const Case cases[] = {
        { "no set passes the filter", ExporterType::reaper, {},
          [] (RunFixture& f, juce::File&)
          {
              f.settings = juce::ValueTree (IDs::reaperExporter, { { IDs::mergeSets, false } });
              f.filter = { { 0, false }, { 1, false } };
          },
          "Nothing was exported" },
        { "the file is a folder", ExporterType::csv, {},
          [] (RunFixture&, juce::File& chosen) { chosen.createDirectory(); }, "These files could not be written" },
        { "the folder is gone", ExporterType::csv, {},
          [] (RunFixture&, juce::File& chosen) { chosen = chosen.getChildFile ("missing").getChildFile ("Show.csv"); },
          "These files could not be written" },
        { "one plug-in file fails", ExporterType::grandMa2, "Export plug-in",
          [] (RunFixture&, juce::File& chosen) { chosen.withFileExtension ("lua").createDirectory(); }, "Show.lua" },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        RunFixture f;
        auto chosen = f.root.getChildFile ("Show.csv");
        if (c.type == ExporterType::grandMa2)
            chosen = f.root.getChildFile ("Show.xml");
        c.prepare (f, chosen);

        juce::StringArray answers;
        if (c.answerBeforeChooser.isNotEmpty())
            answers.add (c.answerBeforeChooser);
        answers.addArray ({ chosen.getFullPathName(), "OK" });
        const auto requests = f.run (c.type, answers);

        ASSERT_FALSE (requests.empty());
        EXPECT_FALSE (titlesOf (requests).contains ("Export successful"));
        EXPECT_EQ (requests.back().title, "Export failed");
        EXPECT_TRUE (requests.back().message.contains (c.expectedText)) << requests.back().message;
    }
}

TEST (ExportRun, APaneClosedDuringTheChooserWritesAndStoresNothing)
{
    RunFixture f;
    f.storeAsDefault = true;
    // f.run() pumps the message loop before it returns, which leaves no moment to close the pane,
    // so this run is started by hand.
    ScopedScriptedDialogs dialogs (juce::StringArray { f.root.getChildFile ("Show.csv").getFullPathName() });
    bool finished = false;
    auto c = f.context (ExporterType::csv);
    c.onFinished = [&finished] { finished = true; };
    startExportRun (std::move (c));
    f.open = false; // the window is replaced before the chooser answers
    // A run that gives up must still call onFinished, or whoever waits for it would wait in vain.
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&finished] { return finished; }));
    EXPECT_FALSE (f.root.getChildFile ("Show.csv").exists());
    EXPECT_EQ (f.stores, 0);
    // The chooser is the one request: neither success nor failure is reported for a closed pane.
    EXPECT_EQ (dialogs->getRequests().size(), 1u);
}
