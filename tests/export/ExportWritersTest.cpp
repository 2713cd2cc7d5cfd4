/*
 * Checks the lighting-console and CSV exporters against hand-computed output, along with the row
 * settings and set table they draw on. The writer tests build a small ExportJob from sets, tracks,
 * items and rows, then either build the document in memory or export it to a fresh folder, and
 * compare the text or the parsed XML with literals. A job needs its settings, sets and rows in
 * place before a writer runs. The nodes are juce::ValueTree handles, so changing one after it has
 * been put in a tree changes that tree too. The last tests leave the writers aside and look at
 * defaults, stored choices and set ordering.
 */
#include "export/ExportItemTiming.h"
#include "export/ExportText.h"
#include "export/ExportWriters.h"
#include "import/ReaperCsv.h"
#include "model/FpsType.h"
#include "model/SharedHelpers.h"
#include "tempo/TempoFixture.h"
#include "timeline/MasterSets.h"

#include "ExportTestProject.h"

using namespace export_test;

namespace
{
/** The grandMA3 timecode worked example: a "Seq #" 5 note track Verse with "On/Off"
    items A (10–12 s) and B.1 (20–21.5 s), and a region track with a "Start Marker"
    item Chorus at 30 s; merged, datapool Default, no latency. */
ExportJob ma3WorkedExample()
{
    // At this job's 960 ticks a second, 9600 ticks is 10 s and a length of 1920 is 2 s, so A ends
    // at 12 s; B.1 runs from 19200 / 960 = 20 s for 1440 / 960 = 1.5 s.
    auto job = fixedJob();
    job.settings.setProperty (IDs::mergeSets, true, nullptr);
    job.settings.setProperty (IDs::filterRegions, true, nullptr);
    job.settings.setProperty (IDs::datapool, "Default", nullptr);
    job.settings.setProperty (IDs::msLatencyCompensation, 0, nullptr);
    addSet (job, 0, "Main", 0.0);

    auto verse = track (IDs::noteTrackNode, "Verse", "ffff0000",
                        { { 0, { item (IDs::noteNode, "A", 9600, 1920, "ffff0000"),
                                 item (IDs::noteNode, "B.1", 19200, 1440, "ffff0000") } } });
    auto regions = track (IDs::regionTrackNode, "Song", "ff0000ff",
                          { { 0, { item (IDs::regionContentNode, "Chorus", 28800, 960, "ff0000ff") } } });
    // The typed reference "5" appears in two forms in the output: as it stands in the track's
    // Target, and one lower, '4', in the cue destinations.
    job.rowsNotesAndRegions = { row (verse, 5, referenceByNumber, "5"), row (regions, 1) };
    return job;
}

std::unique_ptr<juce::XmlElement> parse (const juce::String& text)
{
    // Gives null when the text is not well-formed XML. Element pointers taken from the result
    // belong to the root, so the returned pointer has to outlive them.
    return juce::XmlDocument::parse (text);
}
} // namespace

TEST (Ma3Export, TheWorkedExampleIsWrittenByteForByte)
{
    auto job = ma3WorkedExample();
    const auto folder = testing_support::freshFolder ("ma3Worked");
    const auto outcome = exportMa3Timecode (job, folder.getChildFile ("show.xml").getFullPathName());

    // Stops here if no file was written, as the checks below read it back from disk.
    ASSERT_EQ (outcome.written.size(), 1);
    EXPECT_TRUE (outcome.failed.empty());
    const auto text = testing_support::fileBytes (folder.getChildFile ("show.xml"));
    // The golden file pins the whole output byte for byte, so an intended change of format needs a
    // new golden file. The checks after it name single values, which makes a failure easier to
    // place.
    expectGolden ("ma3_worked_example.xml", text);

    auto root = parse (text);
    ASSERT_NE (root, nullptr);
    auto* timecode = root->getChildByName ("Timecode");
    EXPECT_EQ (timecode->getStringAttribute ("Cursor"), "0.000");
    // No latency is still written with a minus sign: the offset is the negated latency, and a
    // negative zero keeps its sign in the text.
    EXPECT_EQ (timecode->getStringAttribute ("OffsetTCSlot"), "-0.000");
    auto* group = timecode->getChildByName ("TrackGroup");
    auto* marker = group->getChildByName ("MarkerTrack")->getChildByName ("Marker");
    EXPECT_EQ (marker->getStringAttribute ("Start"), "30.000");
    EXPECT_EQ (marker->getChildByName ("DependencyExport")->getChildByName ("Dependency")->getChildByName ("Appearance")
                   ->getStringAttribute ("Color"),
               "0,0,1,0.843539,");
    auto* verse = group->getChildByName ("Track");
    EXPECT_EQ (verse->getStringAttribute ("Target"), "ShowData.DataPools.Default.Sequences.5");

    juce::StringArray events;
    // Flattens each event to name@time>destination so that one string covers order, times and
    // targets. An On points at its cue by name, with the dot taken out of "B.1"; an Off has an
    // empty destination.
    for (auto* e : verse->getChildByName ("TimeRange")->getChildByName ("CmdSubTrack")->getChildIterator())
        events.add (e->getStringAttribute ("Name") + "@" + e->getStringAttribute ("Time") + ">"
                    + e->getChildByName ("RealtimeCmd")->getStringAttribute ("ValCueDestination"));
    EXPECT_EQ (events.joinIntoString ("|"),
               "On@10.000>ShowData.DataPools.Default.Sequences.'4'.'A'|Off@12.000>|"
               "On@20.000>ShowData.DataPools.Default.Sequences.'4'.'B1'|Off@21.500>");
    EXPECT_TRUE (text.contains ("Address=\"&apos;ShowData&apos;.&apos;Appearances&apos;.&apos;ffff0000&apos;\""));
}

TEST (Ma3Export, ColourValuesNumbersAndLatency)
{
    struct ColourCase { const char* text; const char* values; };
    // Only the first entry names its type, which is enough for the compiler to deduce the list.
    // The last case has extra leading characters and a different alpha, yet gives the same values
    // as ffff0000; the empty text gives the same as black.
    for (auto c : { ColourCase { "ffff0000", "1,0,0,0.705449" }, { "ffffffff", "1,1,1,0.4" }, { "ff000000", "0,0,0,1" },
                    { "", "0,0,0,1" }, { "xx80ff0000", "1,0,0,0.705449" } })
    {
        const auto v = ma3ColourValues (c.text);
        EXPECT_EQ (shortNumber (v.r) + "," + shortNumber (v.g) + "," + shortNumber (v.b) + "," + shortNumber (v.a),
                   c.values) << c.text;
    }

    // Up to six decimals with rounding: 128 / 255 = 0.50196078 becomes 0.501961. Three-decimal
    // numbers keep their zeros and also the sign of a value that rounds to zero, so -0.0004
    // becomes -0.000.
    EXPECT_EQ (shortNumber (128.0 / 255.0), "0.501961");
    EXPECT_EQ (threeDecimals (-0.0), "-0.000");
    EXPECT_EQ (threeDecimals (-0.0004), "-0.000");
    EXPECT_EQ (threeDecimals (1234.5678), "1234.568");

    struct LatencyCase { juce::var latency; const char* offset; };
    // The offset is the latency in milliseconds, held between 0 and 999 and then negated: 40 gives
    // -0.040, 1500 stops at -0.999. Text that is no number and a negative value both count as 0.
    for (auto c : { LatencyCase { 0, "-0.000" }, { 40, "-0.040" }, { "abc", "-0.000" }, { "-5", "-0.000" },
                    { 1500, "-0.999" } })
    {
        auto job = ma3WorkedExample();
        job.settings.setProperty (IDs::msLatencyCompensation, c.latency, nullptr);
        juce::MemoryOutputStream script;
        int leftOut = 0;
        // The 0 is the cue creation mode and -1 stands for no single set. The script stream and
        // the count of left-out markers are outputs the call insists on, though this test reads
        // neither.
        auto root = parse (buildMa3Document (job, "show.xml", script, 0, -1, leftOut));
        EXPECT_EQ (root->getChildByName ("Timecode")->getStringAttribute ("OffsetTCSlot"), c.offset) << c.latency.toString();
    }
}

TEST (Ma3Export, MarkersAtTheSameMillisecondAreCountedAndSequencesShareTracks)
{
    auto job = ma3WorkedExample();
    // 0.0004 s apart at 960 ticks a second is below one tick: use a faster map.
    job.ticksToSeconds = [] (int ticks, int) { return ticks / 10000.0; };
    // With 10000 ticks a second the starts are 1.0000, 1.0004 and 1.0010 s. Written to three
    // decimals, a and b both become 1.000 and c becomes 1.001, so b is the one that collides.
    auto markers = track (IDs::regionTrackNode, "M", "ff112233",
                          { { 0, { item (IDs::regionContentNode, "a", 10000, 1, ""), item (IDs::regionContentNode, "b", 10004, 1, ""),
                                   item (IDs::regionContentNode, "c", 10010, 1, "") } } });
    // "Seq.A" loses its dot and then names the same sequence as "SeqA". The first row's item is
    // the later one, at 3 s against 2 s, so the result shows whether the events are sorted after
    // the tracks are joined.
    auto first = track (IDs::noteTrackNode, "Seq.A", "ff010203", { { 0, { item (IDs::noteNode, "x", 30000, 100, "") } } });
    auto second = track (IDs::noteTrackNode, "SeqA", "ff040506", { { 0, { item (IDs::noteNode, "y", 20000, 100, "") } } });
    job.rowsNotesAndRegions = { row (markers, 1), row (first, 2), row (second, 2) };

    juce::MemoryOutputStream script;
    int leftOut = 0;
    auto root = parse (buildMa3Document (job, "show.xml", script, 0, -1, leftOut));
    // The colliding marker is left out of the document and reported through the count, so a caller
    // can tell the user about it.
    EXPECT_EQ (leftOut, 1);
    auto* group = root->getChildByName ("Timecode")->getChildByName ("TrackGroup");
    EXPECT_EQ (group->getChildByName ("MarkerTrack")->getNumChildElements(), 2);
    EXPECT_EQ (group->getNumChildElements(), 2) << "one Track for the sequence both rows name";
    auto* subTrack = group->getChildByName ("Track")->getChildByName ("TimeRange")->getChildByName ("CmdSubTrack");
    ASSERT_EQ (subTrack->getNumChildElements(), 2);
    // The second row's event at 2 s comes first: the shared track is in time order, not in row
    // order.
    EXPECT_EQ (subTrack->getChildElement (0)->getStringAttribute ("Time"), "2.000");
    // The shared track takes its appearance from the first row that names the sequence, ff010203,
    // not from the second.
    EXPECT_EQ (group->getChildByName ("Track")->getStringAttribute ("Appearance"), "ff010203");
}

TEST (Ma3Export, CueLinesFollowTheCreationMode)
{
    auto job = ma3WorkedExample();
    // This reference must not be used after the push_back below, which may move the rows in memory
    // and leave it dangling.
    auto& verse = job.rowsNotesAndRegions[0];
    // Only the leading digits of the typed text count, so the script is expected to address
    // sequence 12.
    verse.idReference = "12abc";
    auto names = track (IDs::noteTrackNode, "Named", "ffff0000",
                        { { 0, { item (IDs::noteNode, "x", 960, 10, "ff00ff00"), item (IDs::noteNode, "x", 1960, 10, "ff00ff00") } } });
    job.rowsNotesAndRegions.push_back (row (names, 3));   // "Goto" by name: the repeated name gets no cue

    // Mode 1 writes no script. Mode 2 wraps each sequence in a nil check, so one that already
    // exists in the show is left as it is. The region row adds no lines in either mode, since
    // markers need no sequence.
    struct Case { int mode; const char* expected; };
    const Case cases[] {
        { 1, "" },
        { 2, "if DataPool().Sequences[12] == nil then\n"
             "Cmd('store sequence 12 \"Verse\" /o ')\n"
             "Cmd('Assign Appearance \"ffff0000\" at sequence 12 ')\n"
             "Cmd('store sequence 12 cue 1 \"A\" /o ')\n"
             "Cmd('Assign Appearance \"ffff0000\" at sequence 12 cue \"A\" ')\n"
             "Cmd('store sequence 12 cue 2 \"B1\" /o ')\n"
             "Cmd('Assign Appearance \"ffff0000\" at sequence 12 cue \"B1\" ')\n"
             "end \n"
             "if DataPool().Sequences[\"Named\"] == nil then\n"
             "Cmd('store sequence \"Named\" \"Named\" /o ')\n"
             "Cmd('Assign Appearance \"ffff0000\" at sequence \"Named\" ')\n"
             "Cmd('store sequence \"Named\" cue 1 \"x\" /o ')\n"
             "Cmd('Assign Appearance \"ff00ff00\" at sequence \"Named\" cue \"x\" ')\n"
             "Cmd('Set Appearance \"ff00ff00\" Property \"Color\" \"0,1,0,0.501242\" ')\n"
             "end \n" },
    };

    for (auto& c : cases)
    {
        // A fresh stream for each mode, as the writer appends to what it is given and the whole
        // text is compared.
        juce::MemoryOutputStream script;
        int leftOut = 0;
        buildMa3Document (job, "show.xml", script, c.mode, -1, leftOut);
        EXPECT_EQ (script.toString(), c.expected) << c.mode;
    }

    // Mode 3 deletes the sequence first and stores it without a condition, so there is no nil
    // check and no closing "end" line to find.
    juce::MemoryOutputStream overwrite;
    int leftOut = 0;
    buildMa3Document (job, "show.xml", overwrite, 3, -1, leftOut);
    EXPECT_TRUE (overwrite.toString().startsWith ("Cmd('delete sequence 12 /nc ')\nCmd('store sequence 12 \"Verse\" /o ')\n"));
    EXPECT_FALSE (overwrite.toString().contains ("end \n"));
}

TEST (Ma2Export, TimesFadesNamesAndTrackNumbers)
{
    auto job = fixedJob();
    // The settings node is replaced whole, so whatever the exporter needs, such as filterRegions,
    // has to be set on the new node.
    job.settings = juce::ValueTree (IDs::grandMa2Exporter);
    job.settings.setProperty (IDs::filterRegions, true, nullptr);
    addSet (job, 0, "Verse", 0.0);
    addSet (job, 1, "Other", 500.0);
    job.ticksToSeconds = [] (int ticks, int) { return ticks / 960.0; };
    // 1/60 s is 16 ticks: half a frame, which rounds up.
    auto song = track (IDs::noteTrackNode, "Song 1.2", "ffff0000",
                       { { 0, { item (IDs::noteNode, "a", 0, 20, "", 0, 0), item (IDs::noteNode, "b", 14400, 960, "", 1920, 0),
                                item (IDs::noteNode, "c", 16, 960, "", 0, 480) } } });
    // Its one item lies in set 1 while the document is built for set 0, so the track should vanish
    // from the output.
    auto empty = track (IDs::noteTrackNode, "Empty", "ff00ff00", { { 1, { item (IDs::noteNode, "z", 0, 10, "") } } });
    auto other = track (IDs::triggerTrackNode, "Trig", "ff0000ff", { { 0, { item (IDs::triggerNodeType, "t", 960, 10, "") } } });
    job.rowsNotesAndRegions = { row (song, 5, referenceByNumber, "3"), row (empty, 2) };
    job.rowsTriggers = { row (other, 7) };

    juce::MemoryOutputStream script;
    // The last argument picks set 0. The showfile name is the file name without its last extension
    // plus the set's name: "gig.v2.xml" and "Verse" give "gig.v2_Verse".
    auto root = parse (buildMa2Document (job, "/shows/gig.v2.xml", script, 0, 0));
    ASSERT_NE (root, nullptr);
    EXPECT_EQ (root->getChildByName ("Info")->getStringAttribute ("showfile"), "gig.v2_Verse");
    // A literal time can be expected here because the job carries a fixed one; reading the clock
    // would make this check fail.
    EXPECT_EQ (root->getChildByName ("Info")->getStringAttribute ("datetime"), "20250102T213005");
    auto* timecode = root->getChildByName ("Timecode");
    ASSERT_EQ (timecode->getNumChildElements(), 2) << "the empty track has nothing in set 0";
    auto* songTrack = timecode->getChildElement (0);
    EXPECT_EQ (songTrack->getChildByName ("Object")->getStringAttribute ("name"), "Song 12");
    EXPECT_EQ (songTrack->getChildByName ("Object")->getChildElement (3)->getAllSubText(), "3");
    // Trig is the third row but gets index 1: indexes count the tracks that are written, so the
    // dropped one leaves no gap.
    EXPECT_EQ (timecode->getChildElement (1)->getIntAttribute ("index"), 1);
    EXPECT_EQ (timecode->getChildElement (1)->getChildByName ("SubTrack")->getNumChildElements(), 0)
        << "an action of another exporter writes no events";

    // Indexes are handed out item by item in node order, a 0 and 1, b 2 and 3, c 4 and 5, and the
    // events are then sorted by time, which is why they read 0 4 1 5 2 3. Times are frames at 30 a
    // second. An Off comes earlier by the fade-out: c ends at 976 ticks, less 480 is 496, or 15.5
    // frames, written as 16 with a fade of 0.5.
    juce::StringArray events;
    for (auto* e : songTrack->getChildByName ("SubTrack")->getChildIterator())
        events.add (e->getStringAttribute ("index") + ":" + e->getStringAttribute ("command") + "@"
                    + e->getStringAttribute ("time") + "/" + e->getStringAttribute ("fade_overwrite", "-"));
    // a: 0 s, its Off 0.05 s later (1.5 frames → 2); c: half a frame in, fade-out 0.5 s;
    // b: 15 s with a 2 s fade-in.
    EXPECT_EQ (events.joinIntoString (" "), "0:On@0.0/- 4:On@1.0/- 1:Off@2.0/- 5:Off@16.0/0.5 2:On@450.0/2 3:Off@480.0/-");
}

TEST (Ma2Export, CueCommandsFollowTheSetsAndTheItemsStarts)
{
    auto job = fixedJob();
    job.settings = juce::ValueTree (IDs::grandMa2Exporter);
    job.settings.setProperty (IDs::filterRegions, true, nullptr);
    // The set with the lower index starts later in timecode, so numbering cues by set index and
    // numbering them by timecode give different results.
    addSet (job, 0, "Late", 100.0);
    addSet (job, 1, "Early", 10.0);
    // L2 precedes L1 in the node although it starts later, so cue order can't come from node order
    // either. Expected are E from the earlier set, then L1, then L2, as cues 1 to 3.
    auto song = track (IDs::noteTrackNode, "Song", "ff808080",
                       { { 0, { item (IDs::noteNode, "L2", 1920, 10, "ffff0000"), item (IDs::noteNode, "L1", 960, 10, "ffff0000") } },
                         { 1, { item (IDs::noteNode, "E", 960, 10, "ff0000ff") } } });
    auto trig = track (IDs::triggerTrackNode, "Hit.s", "ffffffff", { { 0, { item (IDs::triggerNodeType, "t", 960, 10, "") } } });
    // "7x" is read as 7, by the same leading-digits rule as in the grandMA3 script.
    job.rowsNotesAndRegions = { row (song, 3, referenceByNumber, "7x") };
    job.rowsTriggers = { row (trig, 2, referenceByNumber, "8") };

    juce::MemoryOutputStream script;
    buildMa2Document (job, "gig.xml", script, 2, -1);
    // The executor is stored by number and labelled before any cue, because the cue lines address
    // it by that label. The trigger track's cue is named after the track, "Hits" without its dot,
    // and not after the item "t". Track colours are percentages: 0x80 is 128 / 255, about 50.
    EXPECT_EQ (script.toString(),
               "if gma.show.getobj.handle(\"Executor 7\") == nil then\n"
               "gma.cmd('store Executor 7 /o '); \n"
               "gma.cmd('label Executor 7 \"Song\" '); \n"
               "gma.cmd('Appearance Executor 7 /r=50 /g=50 /b=50 '); \n"
               "gma.cmd('store Executor \"Song\" cue 1 \"E\" /o '); \n"
               "gma.cmd('Appearance Executor \"Song\" cue 1 /r=0 /g=0 /b=52 '); \n"
               "gma.cmd('store Executor \"Song\" cue 2 \"L1\" /o '); \n"
               "gma.cmd('Appearance Executor \"Song\" cue 2 /r=98 /g=0 /b=0 '); \n"
               "gma.cmd('store Executor \"Song\" cue 3 \"L2\" /o '); \n"
               "gma.cmd('Appearance Executor \"Song\" cue 3 /r=98 /g=0 /b=0 '); \n"
               "end \n"
               "if gma.show.getobj.handle(\"Executor 8\") == nil then\n"
               "gma.cmd('store Executor 8 /o '); \n"
               "gma.cmd('label Executor 8 \"Hits\" '); \n"
               "gma.cmd('Appearance Executor 8 /r=100 /g=100 /b=100 '); \n"
               "gma.cmd('store Executor \"Hits\" cue 1 \"Hits\" /o '); \n"
               "gma.cmd('Appearance Executor \"Hits\" cue 1 /r=50 /g=50 /b=50 '); \n"
               "end \n");

    // The project's own nodes keep their order.
    EXPECT_EQ (song.getChildWithName (IDs::contentSets).getChild (0).getChild (0)[IDs::name].toString(), "L2");
}

TEST (CsvExport, ReaperLinesAndPlainColumns)
{
    auto job = fixedJob();
    job.settings = juce::ValueTree (IDs::reaperExporter);
    job.settings.setProperty (IDs::filterRegions, true, nullptr);
    addSet (job, 0, "S", 0.0);
    job.ticksToSeconds = [] (int ticks, int) { return ticks / 1000.0; };
    // The later item stands first in the node, and "f" is too short to be a colour, which should
    // leave the colour field empty.
    auto markers = track (IDs::noteTrackNode, "Marks", "ff000000",
                          { { 0, { item (IDs::noteNode, "late", 5000, 10, "ff3296ff"), item (IDs::noteNode, "zero", 0, 10, "f") } } });
    // At 1000 ticks a second the first region runs from 65.25 s to 70.5 s. The second ends at
    // exactly 7200 s, two hours, to bring out the hours field.
    auto regions = track (IDs::regionTrackNode, "Parts", "ff000000",
                          { { 0, { item (IDs::regionContentNode, "a, \"b\"", 65250, 5250, "ff112233"),
                                   item (IDs::regionContentNode, "long", 7000, 7200000 - 7000, "ff112233") } } });
    job.rowsNotesAndRegions = { row (markers, 1), row (regions, 6) };

    // Markers and regions are numbered separately and in node order, while the lines are sorted by
    // start, so M2 comes before M1. An End below one hour drops its hours field, as in 01:10.500;
    // a Start keeps it.
    EXPECT_EQ (buildReaperCsv (job, -1),
               "#,Name,Start,End,Color\n"
               "M2,zero,00:00:00.000,,\n"
               "M1,late,00:00:05.000,,3296ff\n"
               "R2,long,00:00:07.000,02:00:00.000,112233\n"
               "R1,\"a, \"\"b\"\"\",00:01:05.250,01:10.500,112233\n");

    job.settings = juce::ValueTree (IDs::csvExporter);
    job.settings.setProperty (IDs::filterRegions, true, nullptr);
    // Both properties go on the region's first item, "a, \"b\"". The handles reach into the same
    // tree, so nothing has to be put back.
    regions.getChildWithName (IDs::contentSets).getChild (0).getChild (0).setProperty (IDs::noteStatus, 3, nullptr);
    regions.getChildWithName (IDs::contentSets).getChild (0).getChild (0).setProperty (IDs::fadeIn, 250, nullptr);
    regions.setProperty (IDs::name, "=SUM(A1)", nullptr);
    job.rowsNotesAndRegions = { row (regions, 0) };

    // Plain rows stay in node order, so the item at 65.25 s is row 1 although the other starts at
    // 7 s. The fade-in of 250 ticks is 0.25 s and is written as 0.2. Only the header and the first
    // row are compared.
    const auto all = buildPlainCsv (job, -1);
    EXPECT_TRUE (all.startsWith ("Index,Type,Track name,Content name,Start,End,Duration,Fade in,Fade out,"
                                 "Track color (hex),Track color (rgb),Content color (hex),Content color (rgb),Status\n"
                                 "1,Region,\"'=SUM(A1)\",\"a, \"\"b\"\"\",00:01:05.250,00:01:10.500,00:00:05.250,0.2,0.0,"
                                 "#000000,\"0,0,0\",#112233,\"17,34,51\",Done\n"))
        << all;

    // The returned node is the child held by the settings, so what is set on it here is what the
    // writer reads. Columns count from 0: 4 is Start and 13 is Status.
    auto columns = activeColumnsOf (job.settings);
    for (int c = 0; c < plainCsvColumnNames().size(); ++c)
        columns.setProperty (plainCsvColumnKey (c), c == 4 || c == 13 ? 1 : 0, nullptr);
    EXPECT_EQ (buildPlainCsv (job, -1), "Start,Status\n00:01:05.250,Done\n00:00:07.000,\n");

    for (int c = 0; c < plainCsvColumnNames().size(); ++c)
        columns.setProperty (plainCsvColumnKey (c), 0, nullptr);
    // With no column active the header and both items still end their lines, which leaves three
    // bare line breaks.
    EXPECT_EQ (buildPlainCsv (job, -1), "\n\n\n");
}

// A spreadsheet takes a cell starting with "=", "+", "-", "@", a tab or a carriage
// return as a formula: the plain CSV puts an apostrophe first, the Reaper CSV keeps
// the name as it is (quoted only where a field needs quotes).
TEST (CsvExport, SpreadsheetCellsNeverStartAFormulaWhileReaperNamesStayVerbatim)
{
    // One item name with the cell expected from each writer; the plain cell includes the quotes
    // that come with the added apostrophe.
    struct Case
    {
        const char* name;
        const char* plainCell;
        const char* reaperCell;
    };
    // The last two cases guard against escaping too much: a minus inside the name and an equals
    // sign after a space stay untouched. In the Reaper column only the carriage return brings
    // quotes, as it would otherwise break the line.
    const Case cases[] = {
        { "=1+1", "\"'=1+1\"", "=1+1" },
        { "+1", "\"'+1\"", "+1" },
        { "-1", "\"'-1\"", "-1" },
        { "@A1", "\"'@A1\"", "@A1" },
        { "\tA1", "\"'\tA1\"", "\tA1" },
        { "\rA1", "\"'\rA1\"", "\"\rA1\"" },
        { "a-b", "a-b", "a-b" },
        { " =1", " =1", " =1" },
    };

    for (auto& c : cases)
    {
        // Tabs and carriage returns are spelled out so that a failure message stays readable.
        SCOPED_TRACE (juce::String (c.name).replace ("\t", "<tab>").replace ("\r", "<cr>"));
        auto job = fixedJob();
        addSet (job, 0, "S", 0.0);
        auto notes = track (IDs::noteTrackNode, "Notes", "ff000000", { { 0, { item (IDs::noteNode, c.name, 0, 960, "ff112233") } } });
        job.rowsNotesAndRegions = { row (notes, 1) };

        job.settings = juce::ValueTree (IDs::csvExporter, { { IDs::filterRegions, true } });
        auto columns = activeColumnsOf (job.settings);
        // Leaves just column 3, Content name, so the output is the header and one cell.
        for (int column = 0; column < plainCsvColumnNames().size(); ++column)
            columns.setProperty (plainCsvColumnKey (column), column == 3 ? 1 : 0, nullptr);
        EXPECT_EQ (buildPlainCsv (job, -1), "Content name\n" + juce::String (c.plainCell) + "\n");

        // The same job goes to the other writer with new settings; sets and rows are not tied to
        // one exporter.
        job.settings = juce::ValueTree (IDs::reaperExporter, { { IDs::filterRegions, true } });
        EXPECT_EQ (buildReaperCsv (job, -1), "#,Name,Start,End,Color\nM1," + juce::String (c.reaperCell) + ",00:00:00.000,,112233\n");
    }
}

// A marker file written for one set reads back into a fresh timeline with the same
// names, starts and region lengths: what the importer makes of the writer's quoting
// and time fields, set by set, a later set's times past the hour. Commas in names
// survive; quote characters do not, as the reader drops every one of them (as it
// does in Reaper's own files).
TEST (CsvExport, ReaperFileReadsBackIntoAFreshTimeline)
{
    auto job = fixedJob();
    job.settings = juce::ValueTree (IDs::reaperExporter);
    job.settings.setProperty (IDs::filterRegions, true, nullptr);
    addSet (job, 0, "Show", 0.0);
    // This set begins at tick 1920 and at one hour of timecode, so the conversion back has to take
    // both offsets into account.
    addSet (job, 1, "Encore", 3600.0, 1920);

    // The start is in project ticks, not counted from the set. A marker's durationTicks stays 0
    // and is not compared, since its line has no end.
    struct Expected
    {
        juce::String name;
        int startTicks, durationTicks;
        bool region;
    };

    // Names that differ only in their quote characters would become equal after import, and the
    // lookup by name below could no longer tell them apart.
    const std::vector<std::pair<int, std::vector<Expected>>> perSet {
        { 0, { { "Intro, cold", 1234, 0, false }, { "Say \"go\"", 9600, 0, false },
               { "Verse, \"big\" one", 4800, 5760, true }, { "Bridge", 57600, 3120, true } } },
        { 1, { { "Bows, \"all\"", 2000, 0, false }, { "Finale, long", 1920, 1500000, true } } },
    };

    auto notes = track (IDs::noteTrackNode, "Cues", "ff000000", {});
    auto regions = track (IDs::regionTrackNode, "Song", "ff000000", {});

    for (const auto& [set, items] : perSet)
    {
        std::vector<juce::ValueTree> noteItems, regionItems;

        // Notes get a length of 96 ticks, which a marker line doesn't carry; it has no influence
        // on what is read back.
        for (const auto& e : items)
            (e.region ? regionItems : noteItems)
                .push_back (item (e.region ? IDs::regionContentNode : IDs::noteNode, e.name, e.startTicks,
                                  e.region ? e.durationTicks : 96, "ff3296ff"));

        // The pairs hold copies of the ValueTree handles, so appending through trackNode fills the
        // notes and regions tracks themselves. This relies on track() making a contentSets child
        // even for an empty list, as appending to an invalid tree adds nothing.
        for (auto [trackNode, list] : { std::pair { notes, noteItems }, std::pair { regions, regionItems } })
        {
            juce::ValueTree contentSet (IDs::contentSet, { { IDs::setIndex, set } });
            for (auto& i : list)
                contentSet.appendChild (i, nullptr);
            trackNode.getChildWithName (IDs::contentSets).appendChild (contentSet, nullptr);
        }
    }

    job.rowsNotesAndRegions = { row (notes, 1), row (regions, 6) };
    const auto folder = testing_support::freshFolder ("reaperRoundTrip");
    constexpr double frame = 1.0 / 30.0;

    for (const auto& [set, items] : perSet)
    {
        const auto file = folder.getChildFile ("set" + juce::String (set) + ".csv");
        ASSERT_TRUE (exportReaperCsv (file, job, set).failed.empty()) << set;

        const auto data = ReaperCsvData::read (file);
        // An assertion, because a wrong row count makes the comparisons that follow pointless; the
        // file's text is printed to show what was misread.
        ASSERT_EQ (data.rows.size(), items.size()) << testing_support::fileBytes (file);

        // The importer turns project timecode back into ticks of the set it fills.
        const double zero = job.sets.timecodeStart (set) - steadyTempo (job.sets.startTicks (set), set);
        ReaperCsvChoices choices;
        choices.newTrackName = "set" + juce::String (set);
        // A new, empty track list for each set, so the track found at index 0 below is the one
        // this import made.
        choices.regularTracks = juce::ValueTree (IDs::regularTracksNode);
        choices.fpsType = FpsTypes::fps30;
        choices.setIndex = set;
        choices.secondsToTicks = [zero] (double seconds) { return (int) std::lround ((seconds - zero) * 960.0); };
        juce::StringArray unplaced;
        ASSERT_TRUE (importReaperCsvRows (data, choices, nullptr, unplaced));
        EXPECT_TRUE (unplaced.isEmpty());

        const auto imported = choices.regularTracks.getChild (0).getChildWithName (IDs::contentSets)
                                  .getChildWithProperty (IDs::setIndex, set);
        // Markers and regions came from two tracks but land together in one content set of the new
        // track, so its child count equals the number of all items.
        ASSERT_EQ (imported.getNumChildren(), (int) items.size()) << testing_support::fileBytes (file);

        for (const auto& e : items)
        {
            // The reader drops quote characters, so the lookup drops them too: Say "go" comes back
            // as Say go.
            const auto back = imported.getChildWithProperty (IDs::name, e.name.removeCharacters ("\""));
            if (! back.isValid())
            {
                ADD_FAILURE() << "set " << set << ": \"" << e.name << "\" not read back from\n"
                              << testing_support::fileBytes (file);
                continue;
            }

            // Compared in seconds with a tolerance of one frame at 30 fps, because the file holds
            // milliseconds and the ticks are rounded when read.
            EXPECT_NEAR ((int) back[IDs::startTicks] / 960.0, e.startTicks / 960.0, frame) << e.name;

            if (e.region)
            {
                EXPECT_NEAR ((int) back[IDs::durationTick] / 960.0, e.durationTicks / 960.0, frame) << e.name;
            }
        }
    }
}

TEST (ExportRows, VocabularyDefaultsAndStoredSettings)
{
    struct CodeCase { int id; int code; };
    // The listed ids 1 to 6 give one less, 21, 27, 41 and 42 give themselves, and 6 and 8 share
    // code 5. Ids 0, 7 and 28 give 0, which is also the code of id 1, so a code can't be turned
    // back into its id.
    for (auto c : { CodeCase { 1, 0 }, { 2, 1 }, { 3, 2 }, { 4, 3 }, { 5, 4 }, { 6, 5 }, { 7, 0 }, { 8, 5 }, { 9, 6 },
                    { 21, 21 }, { 27, 27 }, { 28, 0 }, { 41, 41 }, { 42, 42 }, { 0, 0 } })
        EXPECT_EQ (exportActionCode (c.id), c.code) << c.id;

    juce::ValueTree trigger (IDs::triggerTrackNode, { { IDs::name, "T" } });
    juce::ValueTree note (IDs::noteTrackNode, { { IDs::name, "N" } });
    // Without stored settings the defaults depend on both the track type and the exporter: for the
    // printer a trigger track starts switched off and a note track switched on.
    EXPECT_FALSE ((bool) makeRowSettings (trigger, ExporterType::printer)[IDs::enabled]);
    EXPECT_TRUE ((bool) makeRowSettings (note, ExporterType::printer)[IDs::enabled]);
    EXPECT_EQ ((int) makeRowSettings (note, ExporterType::printer)[IDs::actionType], 7);
    EXPECT_EQ ((int) makeRowSettings (note, ExporterType::reaper)[IDs::actionType], 1);

    auto ma3 = makeRowSettings (note, ExporterType::grandMa3);
    EXPECT_EQ ((int) ma3[IDs::referenceType], 2);
    EXPECT_EQ ((int) ma3[IDs::actionType], 5);

    // Stored as "Name": no idReference is stored; grandMA2 always refers by number.
    ma3.setProperty (IDs::actionType, 21, nullptr);
    // Stores the choices on the track node itself, under exporterDefaults and then a child for
    // each exporter, where makeRowSettings picks them up again.
    storeRowSettings (note, ExporterType::grandMa3, ma3);
    auto stored = note.getChildWithName (IDs::exporterDefaults).getChildWithName (IDs::grandMa3Exporter);
    EXPECT_EQ ((int) stored[IDs::actionType], 21);
    EXPECT_FALSE (stored.hasProperty (IDs::idReference));
    EXPECT_EQ ((int) makeRowSettings (note, ExporterType::grandMa3)[IDs::actionType], 21);

    // Works only after the storeRowSettings call above, which creates the exporterDefaults child
    // this one is added to.
    auto ma2Stored = getOrAppendChild (note.getChildWithName (IDs::exporterDefaults), IDs::grandMa2Exporter);
    ma2Stored.setProperty (IDs::referenceType, 2, nullptr);
    EXPECT_EQ ((int) makeRowSettings (note, ExporterType::grandMa2)[IDs::referenceType], 1);

    auto r = row (note, 5, referenceByNumber, "5");
    struct RefCase { const char* typed; const char* zeroBased; };
    // The zero-based form takes the leading digits less one and never goes below 0, so "1", "0"
    // and an empty text all give "0", while "12abc" gives "11". The other form returns the typed
    // text unchanged.
    for (auto c : { RefCase { "5", "4" }, { "1", "0" }, { "0", "0" }, { "", "0" }, { "12abc", "11" } })
    {
        r.idReference = c.typed;
        EXPECT_EQ (r.getReferenceText (true), c.zeroBased) << c.typed;
        EXPECT_EQ (r.getReferenceText (false), c.typed);
    }
    // Referring by name ignores both the typed text and the zero-based flag and uses the track's
    // name.
    r.referenceType = referenceByName;
    EXPECT_EQ (r.getReferenceText (true), "N");

    juce::StringArray ma3Texts;
    // Id 0 marks a separator in the choice list, shown here as a bar.
    for (auto& choice : exportActionChoices (ExporterType::grandMa3))
        ma3Texts.add (choice.id == 0 ? "|" : choice.text);
    EXPECT_EQ (ma3Texts.joinIntoString (","), "Start Marker,Region Marker,|,Go,Goto,On,Top,|,Go/Off,Goto/Off,On/Off,Top/Off,|,"
                                              "Swap,Flash,Temp,|,Learn,LearnSpeed");
}

TEST (ExportRows, SettingsAsTheWritersReadThem)
{
    juce::ValueTree tracks (IDs::regularTracksNode);
    juce::ValueTree group (IDs::groupTrackNode);
    group.appendChild (juce::ValueTree (IDs::timecodeTrackNode, { { IDs::guid, "inner" } }), nullptr);
    tracks.appendChild (juce::ValueTree (IDs::noteTrackNode, { { IDs::guid, "n" } }), nullptr);
    tracks.appendChild (juce::ValueTree (IDs::timecodeTrackNode, { { IDs::guid, "a" } }), nullptr);
    tracks.appendChild (group, nullptr);
    tracks.appendChild (juce::ValueTree (IDs::timecodeTrackNode, { { IDs::guid, "b" } }), nullptr);

    const auto references = listReferenceTracks (tracks);
    ASSERT_EQ (references.size(), 2u) << "timecode tracks inside groups are not offered";

    struct Case { juce::var guid; int choice; };
    // Choice 1 means no reference track, so the tracks offered begin at 2: a is 2 and b is 3. A
    // guid that is missing, unknown or inside a group falls back to 1.
    for (auto c : { Case { "b", 3 }, { "a", 2 }, { "inner", 1 }, { "gone", 1 }, { juce::var(), 1 } })
    {
        juce::ValueTree settings (IDs::grandMa3Exporter);
        if (! c.guid.isVoid())
            settings.setProperty (IDs::timecodeReferenceGuid, c.guid, nullptr);
        EXPECT_EQ (referenceChoiceForSettings (settings, references), c.choice) << c.guid.toString();
    }

    juce::ValueTree settings (IDs::csvExporter);
    auto columns = activeColumnsOf (settings);
    // ValueTree equality means the same underlying node, so this shows that the column list was
    // attached to the settings and is not a detached copy.
    EXPECT_EQ (settings.getChildWithName (IDs::activeColumns), columns);
    // The key is the column's title with underscores for spaces, as a property name may not
    // contain any; the brackets stay.
    EXPECT_EQ (plainCsvColumnKey (10).toString(), "Track_color_(rgb)");
    // A column nobody has switched off counts as active; storing 0 turns it off.
    EXPECT_TRUE (isPlainCsvColumnActive (columns, 10));
    columns.setProperty ("Track_color_(rgb)", 0, nullptr);
    EXPECT_FALSE (isPlainCsvColumnActive (columns, 10));

    // The set table of a `masterSets` node, ordered by timecode start, ties in node order.
    juce::ValueTree masterSets (IDs::masterSets);
    // Sets 2 and 9 share the start of 10 s and keep their node order. Index 300 is out of the
    // table's range and is dropped, although its start of 0 s would put it first.
    for (auto [index, start] : { std::pair { 4, 30.0 }, { 2, 10.0 }, { 300, 0.0 }, { 9, 10.0 } })
        masterSets.appendChild (juce::ValueTree (IDs::masterSet, { { IDs::setIndex, index }, { IDs::timecodeStart, start },
                                                                   { IDs::name, "s" + juce::String (index) } }),
                                nullptr);
    const auto table = ExportSetTable::fromMasterSetsNode (masterSets);
    EXPECT_EQ (table.orderedByTimecode, (std::vector<int> { 2, 9, 4 }));
    EXPECT_EQ (table.name (9), "s9");
    EXPECT_FALSE (table.inUse (300));
    // A set that was never added reports a start of 0 rather than failing.
    EXPECT_DOUBLE_EQ (table.timecodeStart (5), 0.0);
}

TEST (ExportRows, TheSetTableIsTakenFromTheSetList)
{
    tempo_test::ProjectTree tree { 0 };
    tempo_test::TimelineWithMaps maps { tree };
    // Set 6 starts later but is appended first, so the expected order 2, 6 has to come from
    // sorting by timecode.
    auto late = tempo_test::makeSet (6, 30.0, 9600, 48000);
    late.setProperty (IDs::name, "Late", nullptr);
    auto early = tempo_test::makeSet (2, 10.0, 0, 48000);
    early.setProperty (IDs::name, "Early", nullptr);
    tree.masterSets.appendChild (late, nullptr);
    tree.masterSets.appendChild (early, nullptr);

    MasterSets sets (tree.masterSets);
    // Runs the pending update by hand, as no message loop delivers it in a test; the table has to
    // be taken after it to see both sets.
    sets.handleAsyncUpdate();
    const auto table = ExportSetTable::fromMasterSets (sets);

    EXPECT_EQ (table.orderedByTimecode, (std::vector<int> { 2, 6 }));
    EXPECT_EQ (table.name (6), "Late");
    EXPECT_EQ (table.startTicks (6), 9600);
    EXPECT_DOUBLE_EQ (table.timecodeStart (6), 30.0);
    EXPECT_FALSE (table.inUse (3));
}
