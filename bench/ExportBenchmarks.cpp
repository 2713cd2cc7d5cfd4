// The export writers at show size. Building the grandMA3 document of 10 000 items on
// 40 tracks, next to writing the finished document's XmlElement as text (the target:
// within 4 times that); a plain CSV export of 100 000 items, next to writing the same
// finished text to a file (the target: within 5 times that); the printed cue list's
// HTML for 10 000 items, next to joining the same finished row texts (the target:
// within 3 times that).

#include "export/CueListPrint.h"
#include "export/ExportWriters.h"
#include "model/AtomicFileWrite.h"
#include "model/Identifiers.h"

#include <benchmark/benchmark.h>

namespace
{
/** `numTracks` note tracks of `itemsPerTrack` items each, one set, "On/Off" rows. */
ExportJob showJob (const juce::Identifier& exporter, int numTracks, int itemsPerTrack)
{
    // The callbacks and settings are filled in here by hand, so a job needs no project or timeline
    // behind it.
    ExportJob job;
    job.settings = juce::ValueTree (exporter);
    job.settings.setProperty (IDs::mergeSets, true, nullptr);
    job.settings.setProperty (IDs::filterRegions, true, nullptr);
    // A fixed 960 ticks make a second, and the second argument is ignored. An item starting at
    // tick 1920 therefore lies at 2.0 s, and its 480 ticks last 0.5 s.
    job.ticksToSeconds = [] (int ticks, int) { return ticks / 960.0; };
    // The same id is returned on every call, so the output repeats from run to run and no time
    // goes into generating ids.
    job.newUuidHex = [] { return juce::String ("0123456789abcdef0123456789abcdef"); };
    job.sets.slots[0] = { true, "Main", 0.0, 0 };
    job.sets.orderedByTimecode = { 0 };

    for (int t = 0; t < numTracks; ++t)
    {
        // The colour is "ff" plus six hex digits: track 1 gives 40503, hex 9e37, padded to
        // "ff009e37". Cutting to six digits only matters from track 415 on, where the product
        // needs a seventh.
        juce::ValueTree track (IDs::noteTrackNode, { { IDs::name, "Track " + juce::String (t) },
                                                     { IDs::color, "ff" + juce::String::toHexString (t * 40503).paddedLeft ('0', 6).substring (0, 6) } });
        juce::ValueTree contentSets (IDs::contentSets);
        juce::ValueTree set (IDs::contentSet, { { IDs::setIndex, 0 } });

        // Starts are a second apart within a track and shifted by one tick per track, so no two
        // tracks share a start tick.
        for (int i = 0; i < itemsPerTrack; ++i)
            set.appendChild (juce::ValueTree (IDs::noteNode, { { IDs::name, "Cue " + juce::String (i) },
                                                               { IDs::startTicks, i * 960 + t },
                                                               { IDs::durationTick, 480 },
                                                               { IDs::fadeIn, 96 },
                                                               { IDs::color, "ffff8000" } }),
                             nullptr);

        contentSets.appendChild (set, nullptr);
        track.appendChild (contentSets, nullptr);

        ExportRow row;
        // A ValueTree is a reference to a shared node, so the row keeps the track and its items
        // alive after the local handles go.
        row.trackNode = track;
        row.actionId = 5;
        row.referenceType = referenceByNumber;
        row.idReference = juce::String (t + 1);
        job.rowsNotesAndRegions.push_back (row);
    }

    return job;
}

void BM_Ma3DocumentBuild (benchmark::State& state)
{
    // 40 tracks of 250 items make the 10 000. The job is built once, outside the timed loop.
    const auto job = showJob (IDs::grandMa3Exporter, 40, 250);

    for (auto _ : state)
    {
        // A fresh stream for each pass, since a MemoryOutputStream appends and a reused one would
        // grow with every iteration.
        juce::MemoryOutputStream script;
        int leftOut = 0;
        benchmark::DoNotOptimize (buildMa3Document (job, "show.xml", script, 0, -1, leftOut));
    }
}
BENCHMARK (BM_Ma3DocumentBuild)->Unit (benchmark::kMillisecond);

void BM_Ma3FinishedDocumentToText (benchmark::State& state)
{
    const auto job = showJob (IDs::grandMa3Exporter, 40, 250);
    juce::MemoryOutputStream script;
    int leftOut = 0;
    // Building and parsing happen before the loop, so only turning the element tree back into text
    // is timed.
    const auto document = juce::XmlDocument::parse (buildMa3Document (job, "show.xml", script, 0, -1, leftOut));

    for (auto _ : state)
        benchmark::DoNotOptimize (document->toString());
}
BENCHMARK (BM_Ma3FinishedDocumentToText)->Unit (benchmark::kMillisecond);

juce::File benchFolder()
{
    auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("quelvo_export_bench");
    folder.createDirectory();
    return folder;
}

void BM_PlainCsvExport (benchmark::State& state)
{
    const auto job = showJob (IDs::csvExporter, 40, 2500);
    const auto file = benchFolder().getChildFile ("show.csv");

    for (auto _ : state)
        benchmark::DoNotOptimize (exportPlainCsv (job, file.getFullPathName()).written.size());
}
BENCHMARK (BM_PlainCsvExport)->Unit (benchmark::kMillisecond);

void BM_WriteFinishedCsvText (benchmark::State& state)
{
    const auto text = buildPlainCsv (showJob (IDs::csvExporter, 40, 2500), -1);
    const auto file = benchFolder().getChildFile ("finished.csv");

    // The text goes out as UTF-8 with no byte order mark and its line endings untouched. The
    // lambda hands the write's success back to the replacing function.
    for (auto _ : state)
        benchmark::DoNotOptimize (replaceFileAtomically (file, [&text] (juce::OutputStream& out)
                                                          { return out.writeText (text, false, false, nullptr); })
                                      .wasOk());
}
BENCHMARK (BM_WriteFinishedCsvText)->Unit (benchmark::kMillisecond);

/** 40 note tracks of 250 items, every row "Start/End". */
ExportJob cueListJob()
{
    auto job = showJob (IDs::printerExporter, 40, 250);
    // Replaces the action 5 that showJob gave each row; the loop must take rows by reference for
    // this to reach the job.
    for (auto& row : job.rowsNotesAndRegions)
        row.actionId = 8;
    return job;
}

void BM_CueListHtml (benchmark::State& state)
{
    const auto job = cueListJob();

    for (auto _ : state)
    {
        auto html = buildCueListHtml (job, "Show");
        benchmark::DoNotOptimize (html);
    }
}
BENCHMARK (BM_CueListHtml)->Unit (benchmark::kMillisecond);

/** The finished document cut into its head, its 10 000 rows and its tail, joined again. */
void BM_JoinFinishedRowTexts (benchmark::State& state)
{
    const auto html = buildCueListHtml (cueListJob(), "Show");
    // The cuts are byte offsets, which std::string finds directly and fromUTF8 takes as a byte
    // count.
    const auto text = html.toStdString();
    juce::StringArray parts;
    const auto add = [&] (size_t from, size_t to) { parts.add (juce::String::fromUTF8 (text.data() + from, (int) (to - from))); };
    size_t from = 0;

    // Each pass adds the piece that ends where the next row begins: first the head, then each row
    // but the last. Searching from `from + 1` steps past the marker just found, which would
    // otherwise match forever.
    for (auto next = text.find ("<tr> \n"); next != std::string::npos; next = text.find ("<tr> \n", from + 1))
    {
        add (from, next);
        from = next;
    }

    // The last row has no row after it to end it, so it runs up to the closing of the table body.
    const auto tailStart = text.find ("\n</tbody>", from);
    add (from, tailStart);
    add (tailStart, text.size());

    // One head, 10 000 rows and one tail make 10 002 parts. Comparing the joined text also catches
    // a lost or doubled byte. After SkipWithError the loop below runs no iterations.
    if (parts.size() != 10002 || parts.joinIntoString ({}) != html)
        state.SkipWithError ("the rows were not cut apart as written");

    for (auto _ : state)
    {
        auto html = parts.joinIntoString ({});
        benchmark::DoNotOptimize (html);
    }
}
BENCHMARK (BM_JoinFinishedRowTexts)->Unit (benchmark::kMillisecond);
} // namespace
