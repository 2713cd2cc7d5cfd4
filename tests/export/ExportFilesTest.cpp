/*
 * Runs the export writers on one made-up project and checks the files they leave on disk.
 * ShowProject builds the track trees, and job() wraps them in a new job for a given exporter; the
 * tests adjust that job and hand it to runExportWriteStep, whose outcome lists written and failed
 * files. Output is compared with golden files, and XML and Lua are also parsed by xmllint and
 * luac5.1, which must be installed. Further tests check that the project stays unchanged, that
 * per-set files stay in the chosen folder and how a plug-in's two files are named.
 */
#include "export/ExportItemTiming.h"
#include "export/ExportText.h"
#include "export/ExportWriters.h"

#include "ExportTestProject.h"

using namespace export_test;

namespace
{
/** The show: a ramped tempo map; sets with timecode starts (the second starting at
    its tick 480); a note track with fades, repeated names, dotted names and items at
    a set's start and at the next set's start (one just past it); a region track with
    a comma in its name; a trigger track with its own grandMA3 settings; a timecode
    track to refer to. */
struct ShowProject
{
    // A ValueTree is a handle to a shared node, so copying one of these does not duplicate the
    // track.
    juce::ValueTree song, parts, hits, timecode;

    ShowProject()
    {
        // The numbers are start tick and length, then the optional fades. Past starts 100 ticks
        // after Edge, and C lies exactly on tick 480, the one job() gives to set 1.
        song = track (IDs::noteTrackNode, "Song 1.2", "ffff0000",
                      { { 0, { item (IDs::noteNode, "A.1", 0, 1920, "ffff0000", 240, 480),
                               item (IDs::noteNode, "B", 4800, 960, "ff00ffff"),
                               item (IDs::noteNode, "A.1", 9600, 960, "ffff0000"),
                               item (IDs::noteNode, "Edge", 184000, 960, "ff808080"),
                               item (IDs::noteNode, "Past", 184100, 960, "ff808080") } },
                        { 1, { item (IDs::noteNode, "C", 480, 960, "ffffff00", 480) } } });
        // Regions exist in sets 0 and 2 only, while notes and triggers exist in 0 and 1, so
        // per-set files meet tracks with nothing in that set. Commas and double quotes are
        // characters that CSV has to escape.
        parts = track (IDs::regionTrackNode, "Parts, live", "ff0000ff",
                       { { 0, { item (IDs::regionContentNode, "Intro, part", 0, 9600, "ff0000ff") } },
                         { 2, { item (IDs::regionContentNode, "Drop \"big\"", 960, 4800, "ff2000ff") } } });
        hits = track (IDs::triggerTrackNode, "Hits", "ff00ff00",
                      { { 0, { item (IDs::triggerNodeType, "h.1", 1000, 100, "ff00ff00"),
                               item (IDs::triggerNodeType, "h2", 2000, 300, "ff00ff00", 0, 100) } },
                        { 1, { item (IDs::triggerNodeType, "h3", 960, 100, "ff00ff00") } } });
        hits.appendChild (juce::ValueTree (IDs::ma3Node, { { IDs::datapool, "Show" }, { IDs::sequence, "Hit.seq" },
                                                           { IDs::trackNameAsSequence, 2 }, { IDs::actionType, 32 } }),
                          nullptr);
        timecode = track (IDs::timecodeTrackNode, "TC A", "ff000000",
                          { { 0, { item (IDs::noteNode, "tc0", 0, 400000, "") } }, { 1, { item (IDs::noteNode, "tc1", 0, 400000, "") } } });
        // These starts are in seconds, one and two hours. They lie far from the sets' own 10 s and
        // 70 s, so a time taken from the wrong source shows up in the output.
        timecode.getChildWithName (IDs::contentSets).getChild (0).getChild (0).setProperty (IDs::timecodeStart, 3600.0, nullptr);
        timecode.getChildWithName (IDs::contentSets).getChild (1).getChild (0).setProperty (IDs::timecodeStart, 7200.0, nullptr);
    }

    // Job and settings tree are new at each call, so a test can change them without affecting the
    // next job. The createCues value of 1 is a default that several tests overwrite.
    ExportJob job (ExporterType type, bool merged) const
    {
        auto j = fixedJob();
        j.ticksToSeconds = rampedTempo;
        j.settings = juce::ValueTree (exporterIdentifier (type));
        j.settings.setProperty (IDs::mergeSets, merged, nullptr);
        j.settings.setProperty (IDs::filterRegions, false, nullptr);
        j.settings.setProperty (IDs::datapool, "Default", nullptr);
        j.settings.setProperty (IDs::msLatencyCompensation, "40", nullptr);
        j.settings.setProperty (IDs::createCues, 1, nullptr);
        j.filterRows = { { 0, true }, { 1, true }, { 2, true }, { 5, true } };
        addSet (j, 0, "Intro.1", 10.0);
        addSet (j, 1, "Verse", 70.0, 480);
        addSet (j, 2, "Out", 130.0);
        j.referenceTracks = { timecode };

        // The row numbers are specific to the exporter: the song gets 5, 3, 1 or 0. CSV has no
        // case of its own and takes the zeros of the default branch.
        switch (type)
        {
            case ExporterType::grandMa3:
                j.rowsNotesAndRegions = { row (song, 5, referenceByNumber, "7"), row (parts, 9) };
                j.rowsTriggers = { row (hits, 2) };
                break;
            case ExporterType::grandMa2:
                j.rowsNotesAndRegions = { row (song, 3, referenceByNumber, "7"), row (parts, 2, referenceByNumber, "8") };
                j.rowsTriggers = { row (hits, 5, referenceByNumber, "9") };
                break;
            case ExporterType::reaper:
                j.rowsNotesAndRegions = { row (song, 1), row (parts, 6) };
                j.rowsTriggers = { row (hits, 1) };
                break;
            default:
                j.rowsNotesAndRegions = { row (song, 0), row (parts, 0) };
                j.rowsTriggers = { row (hits, 0) };
                break;
        }

        return j;
    }
};

void expectWellFormed (const juce::File& file)
{
    juce::String output;
    // With --noout only errors are printed. This checks the syntax, not a schema, and does so even
    // where the golden file holds the same mistake.
    EXPECT_EQ (run ({ "xmllint", "--noout", file.getFullPathName() }, output), 0) << file.getFileName() << "\n" << output;
}

/** The written files of an outcome by name, compared with their golden files under
    `prefix`. */
void expectGoldenFiles (const ExportOutcome& outcome, const juce::String& prefix, int expectedCount)
{
    EXPECT_TRUE (outcome.failed.empty());
    // The loop below sees only files that were written, so a missing one is noticed by this count
    // alone.
    EXPECT_EQ (outcome.written.size(), expectedCount) << prefix;

    for (auto& file : outcome.written)
    {
        // The prefix keeps equal file names apart: Show.xml under ma3_merged_ is compared with
        // ma3_merged_Show.xml.
        expectGolden (prefix + file.getFileName(), testing_support::fileBytes (file));

        // hasFileExtension ignores case, so Show.XML is parsed as well.
        if (file.hasFileExtension ("xml"))
            expectWellFormed (file);

        if (file.hasFileExtension ("lua"))
        {
            juce::String output;
            // With -p the script is only parsed: it is not run and no compiled file is left
            // behind.
            EXPECT_EQ (run ({ "luac5.1", "-p", file.getFullPathName() }, output), 0) << file.getFileName() << "\n" << output;
        }
    }
}
} // namespace

TEST (ExportFiles, TheShowIsWrittenByteForByteByEveryWriter)
{
    const ShowProject show;
    const auto folder = testing_support::freshFolder ("showExport");
    const auto chosen = [&folder] (const char* name) { return folder.getChildFile (name).getFullPathName(); };

    // The last field is the number of files expected: one when merged, three for the show's three
    // sets, two for a plug-in, merged or not. The chosen names differ in the case of their
    // extension, and one has none.
    struct Case
    {
        const char* prefix;
        ExporterType type;
        bool plugIn, merged;
        int createCues;
        const char* chosenName;
        int files;
    };
    const Case cases[] {
        { "ma2_merged_", ExporterType::grandMa2, false, true, 1, "Show.XML", 1 },
        { "ma2_sets_", ExporterType::grandMa2, false, false, 1, "Show.xml", 3 },
        { "ma3_merged_", ExporterType::grandMa3, false, true, 1, "Show.xml", 1 },
        { "ma3_sets_", ExporterType::grandMa3, false, false, 1, "Show", 3 },
        { "ma2_plugin1_", ExporterType::grandMa2, true, false, 1, "Plug.xml", 2 },
        { "ma2_plugin2_", ExporterType::grandMa2, true, true, 2, "Plug.xml", 2 },
        { "ma2_plugin3_", ExporterType::grandMa2, true, true, 3, "Plug.xml", 2 },
        { "ma3_plugin1_", ExporterType::grandMa3, true, false, 1, "Plug.xml", 2 },
        { "ma3_plugin2_", ExporterType::grandMa3, true, true, 2, "Plug.xml", 2 },
        { "ma3_plugin3_", ExporterType::grandMa3, true, true, 3, "Plug.xml", 2 },
        { "reaper_merged_", ExporterType::reaper, false, true, 1, "Show.csv", 1 },
        { "reaper_sets_", ExporterType::reaper, false, false, 1, "Show.CSV", 3 },
        { "csv_merged_", ExporterType::csv, false, true, 1, "Show.csv", 1 },
        { "csv_sets_", ExporterType::csv, false, false, 1, "Show.csv", 3 },
    };

    for (auto& c : cases)
    {
        auto job = show.job (c.type, c.merged);
        job.settings.setProperty (IDs::createCues, c.createCues, nullptr);
        // The cases reuse names such as Show.xml, so each one starts in an empty folder and cannot
        // meet a file left by the one before.
        folder.deleteRecursively();
        folder.createDirectory();
        expectGoldenFiles (runExportWriteStep (c.type, c.plugIn, job, chosen (c.chosenName)), c.prefix, c.files);
    }

    // A timecode track as reference, and a column choice.
    auto referenced = show.job (ExporterType::grandMa3, true);
    // The job holds a single reference track, so this 2 is not a zero-based index into
    // referenceTracks.
    referenced.timecodeReferenceChoice = 2;
    folder.deleteRecursively();
    folder.createDirectory();
    expectGoldenFiles (runExportWriteStep (ExporterType::grandMa3, false, referenced, chosen ("Show.xml")), "ma3_reference_", 1);

    auto columns = show.job (ExporterType::csv, true);
    for (auto key : { "Index", "Fade_in", "Fade_out", "Track_color_(rgb)" })
        activeColumnsOf (columns.settings).setProperty (key, 0, nullptr);
    folder.deleteRecursively();
    folder.createDirectory();
    expectGoldenFiles (runExportWriteStep (ExporterType::csv, false, columns, chosen ("Cols.csv")), "csv_columns_", 1);
}

TEST (ExportFiles, AnExportLeavesTheProjectTreeUnchanged)
{
    const ShowProject show;
    juce::ValueTree project ("project");
    // appendChild takes in the node itself, not a copy, so project's XML shows any change made to
    // the show's tracks.
    for (auto t : { show.song, show.parts, show.hits, show.timecode })
        project.appendChild (t, nullptr);
    const auto before = project.toXmlString();
    const auto folder = testing_support::freshFolder ("unchanged");

    // Four types, three cue settings, and plug-in or plain make 24 runs. They write over each
    // other's files and their outcomes are ignored, as only the tree matters here.
    for (auto type : { ExporterType::grandMa2, ExporterType::grandMa3, ExporterType::reaper, ExporterType::csv })
    {
        for (int cues = 1; cues <= 3; ++cues)
        {
            auto job = show.job (type, true);
            job.settings.setProperty (IDs::createCues, cues, nullptr);
            runExportWriteStep (type, true, job, folder.getChildFile ("x.xml").getFullPathName());
            runExportWriteStep (type, false, job, folder.getChildFile ("x.xml").getFullPathName());
        }
    }

    // The text holds properties and children in order, so even a default value filled in during an
    // export would make it differ.
    EXPECT_EQ (project.toXmlString(), before);
}

TEST (ExportFiles, PerSetFilesStayInTheChosenFolderOnePerSet)
{
    const ShowProject show;
    const auto root = testing_support::freshFolder ("perSet");
    const auto folder = root.getChildFile ("chosen");

    struct Case { ExporterType type; bool plugIn; const char* chosenName; };
    // The first entry names Case because the element type is deduced from it; the bare braces
    // after it could not supply one.
    for (auto c : { Case { ExporterType::grandMa2, false, "Show.xml" }, { ExporterType::grandMa3, false, "Show.xml" },
                    { ExporterType::reaper, false, "Show.csv" }, { ExporterType::csv, false, "Show.csv" } })
    {
        auto job = show.job (c.type, false);
        // The show's own three sets are dropped, so the eight below are the only ones and eight
        // files are due.
        job.sets = {};
        // Some names differ only in their separator and the last two are both empty, so replacing
        // bad characters is not enough: the files must also be told apart.
        const char* hostile[] { "../escape", "..\\escape", "a/b", "a\\b", "..", "/etc/passwd", "", "" };
        for (int i = 0; i < 8; ++i)
            addSet (job, i, hostile[i], 10.0 * i);
        // With this set to true eight files are expected, although filterRows names just 0, 1, 2
        // and 5. The show's tracks have no content beyond set 2, so a set without items gets its
        // file too.
        job.settings.setProperty (IDs::filterRegions, true, nullptr);

        root.deleteRecursively();
        // This also creates the root folder deleted one line above.
        folder.createDirectory();
        const auto outcome = runExportWriteStep (c.type, c.plugIn, job, folder.getChildFile (c.chosenName).getFullPathName());

        EXPECT_TRUE (outcome.failed.empty());
        EXPECT_EQ (outcome.written.size(), 8);
        juce::StringArray names;
        for (auto& file : outcome.written)
        {
            EXPECT_EQ (file.getParentDirectory(), folder) << file.getFullPathName();
            names.addIfNotAlreadyThere (file.getFileName());
        }
        // Eight entries in written could still be one path listed eight times; distinct names rule
        // that out, and the count on disk confirms it.
        EXPECT_EQ (names.size(), 8) << names.joinIntoString (" ");
        EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles), 8);
        // The count does not go into subfolders, so 1 is the chosen folder itself. A file that
        // followed "../escape" would make it 2.
        EXPECT_EQ (root.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 1) << "only the chosen folder";
    }

    // A per-set export with no set to write is due nothing.
    auto none = show.job (ExporterType::csv, false);
    // job() leaves filterRegions false, and then an empty list selects no set. anyFileDue tells
    // this apart from a run whose files failed.
    none.filterRows.clear();
    const auto outcome = runExportWriteStep (ExporterType::csv, false, none, folder.getChildFile ("x.csv").getFullPathName());
    EXPECT_FALSE (outcome.anyFileDue);
}

TEST (ExportFiles, PlugInFilesLieSideBySide)
{
    struct Case { const char* chosen; const char* xml; const char* lua; const char* name; };
    // Only the last part of the path counts, so a folder called x.xml keeps its name. A missing
    // extension or .lua gives .xml for the first file, while another extension stays: "Gig 1.2" is
    // kept as it is, and its ".2" is cut off for the Lua file and the name.
    const Case cases[] {
        { "/s/Show.xml", "/s/Show.xml", "/s/Show.lua", "Show" },
        { "/s/Show.XML", "/s/Show.XML", "/s/Show.lua", "Show" },
        { "/s/Show", "/s/Show.xml", "/s/Show.lua", "Show" },
        { "/s/x.xml/Show.xml", "/s/x.xml/Show.xml", "/s/x.xml/Show.lua", "Show" },
        { "/s/x.xml/Show", "/s/x.xml/Show.xml", "/s/x.xml/Show.lua", "Show" },
        { "/s/Show.lua", "/s/Show.xml", "/s/Show.lua", "Show" },
        { "/s/Gig 1.2", "/s/Gig 1.2", "/s/Gig 1.lua", "Gig 1" },
    };

    for (auto& c : cases)
    {
        const auto files = plugInFilesFor (c.chosen);
        EXPECT_EQ (files.xml.getFullPathName(), c.xml) << c.chosen;
        EXPECT_EQ (files.lua.getFullPathName(), c.lua) << c.chosen;
        EXPECT_EQ (files.name, c.name) << c.chosen;
    }

    // Written for real, both files stay.
    const ShowProject show;
    // The folder's own name ends in .xml, so the rule about the last path part is tried on disk as
    // well.
    const auto folder = testing_support::freshFolder ("x.xml");
    for (auto name : { "Show.XML", "Show" })
    {
        for (auto type : { ExporterType::grandMa2, ExporterType::grandMa3 })
        {
            folder.deleteRecursively();
            folder.createDirectory();
            auto job = show.job (type, true);
            const auto outcome = runExportWriteStep (type, true, job, folder.getChildFile (name).getFullPathName());
            EXPECT_EQ (outcome.written.size(), 2);
            EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles), 2) << name;
            // Lua text under this name shows that the XML was not written over it.
            EXPECT_TRUE (folder.getChildFile ("Show.lua").loadFileAsString().startsWith ("local function"));
        }
    }

    // A file that cannot be written is reported with its reason; the other is still written.
    auto job = show.job (ExporterType::grandMa2, true);
    folder.deleteRecursively();
    // A directory in the place of Show.lua makes writing that file fail. Creating it also brings
    // back the parent folder, so the XML still has somewhere to go.
    folder.getChildFile ("Show.lua").createDirectory();
    const auto outcome = runExportWriteStep (ExporterType::grandMa2, true, job, folder.getChildFile ("Show.xml").getFullPathName());
    // A file that fails still counts as due, unlike the export with no sets.
    EXPECT_TRUE (outcome.anyFileDue);
    ASSERT_EQ (outcome.failed.size(), 1u);
    EXPECT_EQ (outcome.failed[0].file, folder.getChildFile ("Show.lua"));
    EXPECT_TRUE (outcome.failed[0].reason.isNotEmpty());
    EXPECT_EQ (outcome.written.size(), 1);
}
