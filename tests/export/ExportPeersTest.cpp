/*
 * Exports a show whose track, item, set and file names hold quotes, markup and Lua code, then has
 * other programs read the results. hostileJob builds the show; exportAndPlay writes it as a
 * plug-in, checks the script's syntax with luac5.1 and passes it to playScript, which runs it in
 * lua5.1 against a stub console and returns the recorded commands. The script tests compare those
 * commands, and the files caught at import, with what the names should give. The last test hands
 * XML to xmllint and Python, and CSV to Python's csv module, so lua5.1, luac5.1, xmllint and
 * python3 have to be installed.
 */
#include "engine/ConsoleCommand.h"
#include "export/ExportText.h"
#include "export/ExportWriters.h"

#include "ExportTestProject.h"

using namespace export_test;

namespace
{
/*  Names that break files and scripts written without care: XML markup, the entity
    text "&apos", Lua long-string brackets, quotes that end a console name or a Lua
    literal, code after them, control characters and text outside ASCII. */
const juce::String hostileTrackName = juce::String::fromUTF8 ("Gr\xc3\xb6\xc3\x9f" "e.1 & <x> \"q\" 'a' &apos; ]] ]=] [[ \x01\x02 \xe2\x9c\x93 ; \\ end");
// Each name closes a different kind of quoting: a Lua long string, a single-quoted call argument,
// a double-quoted one. Where a name did end its literal, the rest would run as Lua and set the
// global SENTINEL, which the stub looks for after the script. The trailing -- turns the remainder
// of the line into a Lua comment, so that the injected line still parses.
const juce::String sentinelNames[] { "]]SENTINEL=1--", "x'); SENTINEL=1; --", "y\"); SENTINEL=1; --" };

/** The hostile show with constant GUIDs and tags, so that documents can be built again
    and compared with what the scripts wrote. */
ExportJob hostileJob (ExporterType type, bool merged, int createCues)
{
    auto job = fixedJob();
    // A constant GUID makes two builds of the same job identical, and also fixes the temporary
    // file names the tests expect: quelvoTC_abcd.xml for MA2 and quelvoTC_abcde.xml for MA3.
    job.newUuidHex = [] { return juce::String ("abcdef0123456789abcdef0123456789"); };
    job.settings = juce::ValueTree (exporterIdentifier (type));
    job.settings.setProperty (IDs::mergeSets, merged, nullptr);
    job.settings.setProperty (IDs::filterRegions, true, nullptr);
    job.settings.setProperty (IDs::createCues, createCues, nullptr);
    // The set names hold path parts and differ only in the direction of the slash. Both come down
    // to "up" in a file name, so the per-set export has to number the second one: quelvoTC_up and
    // quelvoTC_up_1.
    addSet (job, 0, "../up", 0.0);
    addSet (job, 1, "..\\up", 100.0);

    auto song = track (IDs::noteTrackNode, hostileTrackName, "ffff0000",
                       { { 0, { item (IDs::noteNode, sentinelNames[0], 960, 960, "ff0000ff"),
                                item (IDs::noteNode, sentinelNames[1], 1920, 960, "ff0000ff") } },
                         { 1, { item (IDs::noteNode, sentinelNames[2], 960, 960, "ffff0000") } } });
    auto markers = track (IDs::regionTrackNode, "M", "ff00ff00",
                          { { 0, { item (IDs::regionContentNode, hostileTrackName, 4800, 960, "ff00ff00") } } });
    // The reference "2x" has to arrive on the console as number 2. With the value 2 the markers
    // get commands of their own for executor 4; with 1, used for MA3, the expected command list
    // has none for them.
    job.rowsNotesAndRegions = { row (song, 2, referenceByNumber, "2x"), row (markers, type == ExporterType::grandMa3 ? 1 : 2, referenceByNumber, "4") };
    return job;
}

/** Plays a plug-in script in lua5.1 against a stub of the console's Lua API: the
    input box answers `input` ("nil" for a cancelled box), paths point at `folder`,
    and every command is recorded; a timecode file is copied to `captures` when the
    console is told to import it. Returns the commands, one a line, and "SENTINEL" when
    code hidden in a name ran. */
juce::StringArray playScript (const juce::File& script, const char* console, const juce::String& input,
                              const juce::File& folder, const juce::File& captures)
{
    // The driver lies beside the console folder and not in it, because the MA3 test counts the
    // files left in that folder.
    const auto driver = folder.getSiblingFile ("console_stub.lua");
    // One stub serves both consoles: gma answers MA2 scripts, while TextInput, GetPath, Cmd and
    // DataPool answer MA3 ones. The file is copied inside record, at the moment of the import,
    // since the script deletes it afterwards. The script's chunk returns a function, which is
    // called here; commands are printed only once it has finished.
    driver.replaceWithText (R"lua(
local script, input, folder, captures = arg[1], arg[2], arg[3], arg[4]
if input == "nil" then input = nil end
local commands = {}
local function capture(name, base)
  local f = io.open(base .. name, "rb")
  if f then
    local text = f:read("*a"); f:close()
    local out = assert(io.open(captures .. "/" .. name, "wb")); out:write(text); out:close()
  end
end
local function record(command)
  table.insert(commands, command)
  local name = string.match(command, "^import%s+\"([^\"]+)\"")
  if name then capture(name, folder .. "/importexport/") end
  name = string.match(command, "^import Library '([^']+)'")
  if name then capture(name, folder .. "/") end
end
gma = { textinput = function() return input end,
        show = { getvar = function(name) return folder end, getobj = { handle = function() return nil end } },
        cmd = record }
TextInput = function() return input end
GetPath = function() return folder end
Enums = { PathType = { UserTimecodes = 1 } }
Cmd = record
DataPool = function() return { Name = "Pool", Sequences = {} } end
local generator = assert(loadfile(script))()
generator()
for _, command in ipairs(commands) do io.write(command, "\n") end
if SENTINEL ~= nil then io.write("SENTINEL\n") end
)lua");

    juce::String output;
    const int rc = run ({ "lua5.1", driver.getFullPathName(), script.getFullPathName(), input, folder.getFullPathName(),
                          captures.getFullPathName() },
                        output);
    // A script that fails to load or raises an error ends lua5.1 with a non-zero code, so this
    // catches failures that an incomplete command list would not explain.
    EXPECT_EQ (rc, 0) << console << "\n" << output;
    // Spaces at the end of a command survive, except on the last line, and the expected lists rely
    // on them. Without any output the array is empty, which is how a cancelled run is recognised.
    return juce::StringArray::fromLines (output.trimEnd());
}

/** What the console gets of a name: the name less what its quotes cannot hold. */
juce::String onConsole (const juce::String& name)
{
    return removeConsoleUnsafeCharacters (name);
}

// The recorded commands of one played script, with the folders it worked in. They stay on disk
// after the run, so a test can check both what was imported and what the script left behind.
struct ScriptRun
{
    juce::StringArray commands;
    juce::File folder, captures;
};

ScriptRun exportAndPlay (ExporterType type, ExportJob& job, const juce::String& input)
{
    const auto base = testing_support::freshFolder ("play");
    ScriptRun result { {}, base.getChildFile ("console"), base.getChildFile ("captures") };
    // Lua's io.open does not create folders, so the one MA2 scripts write to has to exist first.
    // Creating it also creates its parent, where MA3 scripts write.
    result.folder.getChildFile ("importexport").createDirectory();
    result.captures.createDirectory();

    // The file name carries a quote and a long-string end too, because it reaches the script as
    // well, for instance in the MA2 timecode label.
    const auto chosen = base.getChildFile ("Sh'ow]].xml").getFullPathName();
    const auto outcome = runExportWriteStep (type, true, job, chosen);
    EXPECT_EQ (outcome.written.size(), 2);
    const auto script = base.getChildFile ("Sh'ow]].lua");

    juce::String output;
    // luac5.1 -p only parses, so a syntax error is reported here separately from an error while
    // the script runs.
    EXPECT_EQ (run ({ "luac5.1", "-p", script.getFullPathName() }, output), 0) << output;
    result.commands = playScript (script, type == ExporterType::grandMa3 ? "ma3" : "ma2", input, result.folder, result.captures);
    return result;
}

juce::String asLua (const juce::String& document)
{
    // Lua reads a \r\n inside a long string as a single \n, so a document that has been through a
    // script comes back with bare line feeds.
    return document.replace ("\r\n", "\n");
}
} // namespace

TEST (ExportPeers, Ma2PlugInCommandsArriveWholeAndHiddenCodeNeverRuns)
{
    auto job = hostileJob (ExporterType::grandMa2, true, 3);
    const auto played = exportAndPlay (ExporterType::grandMa2, job, "3");

    const auto trackName = onConsole (withoutDots (hostileTrackName));
    // Expects two commands for each cue, one to store it and one to colour it. The names passed in
    // hold no dots, so they need no withoutDots.
    const auto cue = [&] (int n, const juce::String& name, const char* colour)
    {
        return juce::StringArray { "store Executor \"" + trackName + "\" cue " + juce::String (n) + " \"" + onConsole (name) + "\" /o ",
                                   "Appearance Executor \"" + trackName + "\" cue " + juce::String (n) + " "
                                       + ma2ColourPercentages (ma2CueColour (colour)) + " " };
    };

    // The colour is ARGB in hex and the command takes percentages: in ffff0000 the red byte ff
    // gives 100, green and blue give 0.
    juce::StringArray expected { "delete Executor 2 /nc ", "store Executor 2 /o ", "label Executor 2 \"" + trackName + "\" ",
                                 "Appearance Executor 2 /r=100 /g=0 /b=0 " };
    expected.addArray (cue (1, sentinelNames[0], "ff0000ff"));
    expected.addArray (cue (2, sentinelNames[1], "ff0000ff"));
    // Cue numbers run on across the sets in a merged export: set 0 holds cues 1 and 2, and the
    // only item of set 1 becomes cue 3. The marker track starts again at 1 on its own executor.
    expected.addArray (cue (3, sentinelNames[2], "ffff0000"));
    expected.addArray ({ "delete Executor 4 /nc ", "store Executor 4 /o ", "label Executor 4 \"M\" ",
                         "Appearance Executor 4 /r=0 /g=100 /b=0 " });
    expected.addArray ({ "store Executor \"M\" cue 1 \"" + onConsole (withoutDots (hostileTrackName)) + "\" /o ",
                         "Appearance Executor \"M\" cue 1 " + ma2ColourPercentages (ma2CueColour ("ff00ff00")) + " " });
    expected.addArray ({ "import  \"quelvoTC_abcd.xml\" at timecode 3/o", "label timecode 3 \"Sh'ow]]\"" });
    // Comparing the whole list also shows that no hidden code ran, since playScript would have
    // added a "SENTINEL" line.
    EXPECT_EQ (played.commands.joinIntoString ("\n"), expected.joinIntoString ("\n"));

    // The file the console imported is the document, and the temporary file is gone.
    juce::MemoryOutputStream scratch;
    auto fresh = hostileJob (ExporterType::grandMa2, true, 3);
    EXPECT_EQ (testing_support::fileBytes (played.captures.getChildFile ("quelvoTC_abcd.xml")),
               asLua (buildMa2Document (fresh, "Sh'ow]].xml", scratch, 3, -1)));
    EXPECT_EQ (played.folder.getChildFile ("importexport").getNumberOfChildFiles (juce::File::findFiles), 0);
}

TEST (ExportPeers, Ma3PlugInCommandsArriveWholeAndHiddenCodeNeverRuns)
{
    auto job = hostileJob (ExporterType::grandMa3, true, 3);
    const auto played = exportAndPlay (ExporterType::grandMa3, job, "3");

    const auto sequence = onConsole (withoutDots (hostileTrackName));
    juce::StringArray expected { "cd timecode", "delete sequence 2 /nc ", "store sequence 2 \"" + sequence + "\" /o ",
                                 "Assign Appearance \"ffff0000\" at sequence 2 " };
    const char* colours[] { "ff0000ff", "ff0000ff", "ffff0000" };

    for (int i = 0; i < 3; ++i)
    {
        const auto n = onConsole (withoutDots (sentinelNames[i]));
        expected.add ("store sequence 2 cue " + juce::String (i + 1) + " \"" + n + "\" /o ");
        expected.add ("Assign Appearance \"" + juce::String (colours[i]) + "\" at sequence 2 cue \"" + n + "\" ");
        // Only the first cue is followed by this command: the second repeats its colour, and the
        // third has the colour already assigned to the sequence.
        if (i == 0)
            expected.add ("Set Appearance \"ff0000ff\" Property \"Color\" \"0,0,1,0.843539\" ");
    }

    expected.addArray ({ "import Library 'quelvoTC_abcde.xml' at timecode 3/o", "cd root" });
    EXPECT_EQ (played.commands.joinIntoString ("\n"), expected.joinIntoString ("\n"));

    juce::MemoryOutputStream scratch;
    int leftOut = 0;
    auto fresh = hostileJob (ExporterType::grandMa3, true, 3);
    // The script fills in the name of the data pool on the console, where the stub answers "Pool".
    // The document is therefore built with a placeholder, which is replaced before comparing.
    fresh.ma3DefaultDatapool = "__datapool__";
    const auto document = buildMa3Document (fresh, "Sh'ow]].xml", scratch, 3, -1, leftOut);
    EXPECT_EQ (testing_support::fileBytes (played.captures.getChildFile ("quelvoTC_abcde.xml")),
               asLua (document.replace ("__datapool__", "Pool")));
    // MA3 scripts put their temporary file straight into this folder, so it is counted here and
    // not in importexport.
    EXPECT_EQ (played.folder.getNumberOfChildFiles (juce::File::findFiles), 0);
}

TEST (ExportPeers, PerSetScriptsImportEverySetAndACancelledInputDoesNothing)
{
    for (auto type : { ExporterType::grandMa2, ExporterType::grandMa3 })
    {
        auto job = hostileJob (type, false, 1);
        const auto played = exportAndPlay (type, job, "5");
        juce::StringArray imports;
        for (auto& c : played.commands)
            if (c.startsWith ("import"))
                imports.add (c);

        // Without merging, each set has a timecode of its own, counted up from the number typed: 5
        // for the first set and 6 for the second.
        ASSERT_EQ (imports.size(), 2) << played.commands.joinIntoString ("\n");
        EXPECT_TRUE (imports[0].contains ("quelvoTC_up") && imports[0].endsWith (" at timecode 5/o"));
        EXPECT_TRUE (imports[1].contains ("quelvoTC_up_1") && imports[1].endsWith (" at timecode 6/o"));
        // Captures are stored by file name, so two sets sharing a name would leave a single file
        // here.
        EXPECT_EQ (played.captures.getNumberOfChildFiles (juce::File::findFiles), 2) << "two distinct files";
        EXPECT_FALSE (played.commands.contains ("SENTINEL"));

        // A cancelled box, text that is no number and the number 0 all have to stop the script
        // before its first command; the stub turns "nil" into a real nil.
        for (auto input : { "nil", "abc", "0" })
        {
            auto again = hostileJob (type, false, 3);
            const auto none = exportAndPlay (type, again, input);
            EXPECT_TRUE (none.commands.isEmpty()) << input << ": " << none.commands.joinIntoString ("|");
        }
    }
}

TEST (ExportPeers, XmlAndCsvReadersGetTheNamesBack)
{
    const auto folder = testing_support::freshFolder ("readers");
    juce::StringArray files;

    for (auto [type, plugIn, name] : { std::tuple { ExporterType::grandMa2, false, "ma2.xml" },
                                       { ExporterType::grandMa3, false, "ma3.xml" },
                                       { ExporterType::grandMa2, true, "Sh'ow]] & <2>.xml" },
                                       { ExporterType::grandMa3, true, "Sh'ow]] \"3\".xml" } })
    {
        auto job = hostileJob (type, true, 1);
        job.rowsNotesAndRegions[1].trackNode.setProperty (IDs::name, hostileTrackName, nullptr);
        const auto outcome = runExportWriteStep (type, plugIn, job, folder.getChildFile (name).getFullPathName());
        ASSERT_TRUE (outcome.failed.empty());

        for (auto& file : outcome.written)
        {
            // Plug-in exports also write a Lua script, which is no XML.
            if (! file.hasFileExtension ("xml"))
                continue;

            juce::String output;
            EXPECT_EQ (run ({ "xmllint", "--noout", file.getFullPathName() }, output), 0) << file.getFileName() << output;
            files.add (file.getFullPathName());
        }
    }

    const auto reader = folder.getChildFile ("read.py");
    // Prints each attribute as Tag.key=value and each text as Tag:text, with the namespace cut off
    // the tag. The parser has resolved the entities by then, so the literal text &apos; in a name
    // comes back whole only if its ampersand was escaped.
    reader.replaceWithText (R"py(
import sys, xml.etree.ElementTree as ET
sys.stdout.reconfigure(encoding="utf-8")
for path in sys.argv[1:]:
    for e in ET.parse(path).getroot().iter():
        for key, value in e.attrib.items():
            print(e.tag.split("}")[-1] + "." + key + "=" + value)
        if e.text and e.text.strip():
            print(e.tag.split("}")[-1] + ":" + e.text)
)py");
    juce::StringArray command { "python3", reader.getFullPathName() };
    command.addArray (files);
    juce::String output;
    ASSERT_EQ (run (command, output), 0) << output;
    const auto lines = juce::StringArray::fromLines (output);

    // XML 1.0 cannot hold the control characters 1 and 2, not even as character references, so the
    // names are expected without them.
    const auto inXml = withoutDots (hostileTrackName).removeCharacters (juce::String::charToString (1) + juce::String::charToString (2));
    // The lines of all files are searched together. Marker.Start follows from tick 4800 at 960
    // ticks a second, in a set with timecode 0: 5 s.
    for (const juce::String& expected : juce::StringArray { "Object.name=" + inXml, "Marker.Name=" + inXml, "Track.Name=" + inXml,
                           "Marker.Start=5.000", "Appearance.Color=0,1,0,0.501242,",
                           "Dependency.Address='ShowData'.'Appearances'.'ff00ff00'",
                           "Plugin.name=Sh'ow]] & <2>", "Plugin.luafile=Sh'ow]] & <2>.lua",
                           "ComponentLua.FileName=Sh'ow]] \"3\".lua", "Event.time=30.0",
                           "RealtimeCmd.ValCueDestination=ShowData.DataPools.Default.Sequences.'1'.'" + sentinelNames[1] + "'" })
        EXPECT_TRUE (lines.contains (expected)) << expected << "\n" << output;

    // CSV readers get every field back as it was.
    auto csvJob = hostileJob (ExporterType::csv, true, 1);
    // A leading equals sign, a comma, quotes and a line break in one field: the first could be
    // taken for a formula by a spreadsheet, the others need CSV quoting.
    csvJob.rowsNotesAndRegions[1].trackNode.setProperty (IDs::name, "=1+2, \"x\"\nnext", nullptr);
    const auto csvFile = folder.getChildFile ("plain.csv");
    runExportWriteStep (ExporterType::csv, false, csvJob, csvFile.getFullPathName());
    auto reaperJob = hostileJob (ExporterType::reaper, true, 1);
    // A ValueTree is a handle to shared data, so this row uses the same track as csvJob. Renaming
    // its item below changes csvJob as well, which is why plain.csv has to be written before.
    reaperJob.rowsNotesAndRegions = { row (csvJob.rowsNotesAndRegions[1].trackNode, 6) };
    reaperJob.rowsNotesAndRegions[0].trackNode.getChildWithName (IDs::contentSets).getChild (0).getChild (0)
        .setProperty (IDs::name, "-a, \"b\"\nc", nullptr);
    const auto reaperFile = folder.getChildFile ("reaper.csv");
    runExportWriteStep (ExporterType::reaper, false, reaperJob, reaperFile.getFullPathName());

    const auto csvReader = folder.getChildFile ("read_csv.py");
    csvReader.replaceWithText (R"py(
import sys, csv
sys.stdout.reconfigure(encoding="utf-8")
for path in sys.argv[1:]:
    with open(path, newline="", encoding="utf-8") as f:
        for fields in csv.reader(f):
            print(repr(fields))
)py");
    ASSERT_EQ (run ({ "python3", csvReader.getFullPathName(), csvFile.getFullPathName(), reaperFile.getFullPathName() }, output), 0)
        << output;
    const auto rows = juce::StringArray::fromLines (output.trimEnd());
    // repr shows a line break as \n, so each record takes one line. The plain file gives a header
    // and four items, the reaper file a header and one region: 5 + 2 = 7.
    ASSERT_EQ (rows.size(), 7) << output;
    // Rebuilds Python's repr of the track name. Backslashes are doubled first, or those added by
    // the later replacements would be doubled too. The item name holds a single quote but no
    // double one, so repr puts it in double quotes. The cut leaves out the times.
    EXPECT_EQ (rows[2].upToFirstOccurrenceOf ("'00:", false, false), "['2', 'Note', '" + withoutDots ("")
               + hostileTrackName.replace ("\\", "\\\\").replace ("'", "\\'").replace (juce::String::charToString (1), "\\x01")
                     .replace (juce::String::charToString (2), "\\x02")
               + "', \"x'); SENTINEL=1; --\", ");
    // The plain CSV puts an apostrophe before the equals sign, so the field reads as text; the
    // reaper file below keeps its leading minus unchanged.
    EXPECT_TRUE (rows[4].startsWith ("['4', 'Region', '\\'=1+2, \"x\"\\nnext', ")) << rows[4];
    EXPECT_EQ (rows[6], "['R1', '-a, \"b\"\\nc', '00:00:05.000', '06.000', '00ff00']");
}
