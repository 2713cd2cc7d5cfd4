// The export writers at show size. Building the grandMA3 document of 10 000 items on
// 40 tracks, next to writing the finished document's XmlElement as text (the target:
// within 4 times that); a plain CSV export of 100 000 items, next to writing the same
// finished text to a file (the target: within 5 times that).

#include "export/ExportWriters.h"
#include "model/AtomicFileWrite.h"
#include "model/Identifiers.h"

#include <benchmark/benchmark.h>

namespace
{
/** `numTracks` note tracks of `itemsPerTrack` items each, one set, "On/Off" rows. */
ExportJob showJob (const juce::Identifier& exporter, int numTracks, int itemsPerTrack)
{
    ExportJob job;
    job.settings = juce::ValueTree (exporter);
    job.settings.setProperty (IDs::mergeSets, true, nullptr);
    job.settings.setProperty (IDs::filterRegions, true, nullptr);
    job.ticksToSeconds = [] (int ticks, int) { return ticks / 960.0; };
    job.newUuidHex = [] { return juce::String ("0123456789abcdef0123456789abcdef"); };
    job.sets.slots[0] = { true, "Main", 0.0, 0 };
    job.sets.orderedByTimecode = { 0 };

    for (int t = 0; t < numTracks; ++t)
    {
        juce::ValueTree track (IDs::noteTrackNode, { { IDs::name, "Track " + juce::String (t) },
                                                     { IDs::color, "ff" + juce::String::toHexString (t * 40503).paddedLeft ('0', 6).substring (0, 6) } });
        juce::ValueTree contentSets (IDs::contentSets);
        juce::ValueTree set (IDs::contentSet, { { IDs::setIndex, 0 } });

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
    const auto job = showJob (IDs::grandMa3Exporter, 40, 250);

    for (auto _ : state)
    {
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

    for (auto _ : state)
        benchmark::DoNotOptimize (replaceFileAtomically (file, [&text] (juce::OutputStream& out)
                                                          { return out.writeText (text, false, false, nullptr); })
                                      .wasOk());
}
BENCHMARK (BM_WriteFinishedCsvText)->Unit (benchmark::kMillisecond);
} // namespace
