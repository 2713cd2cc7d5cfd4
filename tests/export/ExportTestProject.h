#pragma once

#include "export/ExportJob.h"
#include "model/Identifiers.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

//==============================================================================
/*  A small project tree for the export tests and the peers that read the files. */
namespace export_test
{
inline juce::ValueTree item (const juce::Identifier& type, const juce::String& name, int startTicks, int durationTicks,
                             const juce::String& colour, int fadeIn = 0, int fadeOut = 0)
{
    juce::ValueTree node (type, { { IDs::name, name }, { IDs::startTicks, startTicks }, { IDs::durationTick, durationTicks },
                                  { IDs::color, colour } });
    if (fadeIn != 0)
        node.setProperty (IDs::fadeIn, fadeIn, nullptr);
    if (fadeOut != 0)
        node.setProperty (IDs::fadeOut, fadeOut, nullptr);
    return node;
}

/** A track with one content set per entry of `sets`: set index and its items. */
inline juce::ValueTree track (const juce::Identifier& type, const juce::String& name, const juce::String& colour,
                              std::vector<std::pair<int, std::vector<juce::ValueTree>>> sets)
{
    juce::ValueTree node (type, { { IDs::name, name }, { IDs::color, colour }, { IDs::guid, "guid-" + name } });
    juce::ValueTree contentSets (IDs::contentSets);

    for (auto& [index, items] : sets)
    {
        juce::ValueTree set (IDs::contentSet, { { IDs::setIndex, index } });
        for (auto& i : items)
            set.appendChild (i, nullptr);
        contentSets.appendChild (set, nullptr);
    }

    node.appendChild (contentSets, nullptr);
    return node;
}

inline ExportRow row (const juce::ValueTree& trackNode, int actionId, int referenceType = referenceByName,
                      const juce::String& idReference = "1")
{
    ExportRow r;
    r.trackNode = trackNode;
    r.actionId = actionId;
    r.referenceType = referenceType;
    r.idReference = idReference;
    return r;
}

/** 120 beats per minute: 960 ticks a second, in every set. */
inline double steadyTempo (int ticks, int) { return ticks / 960.0; }

/** A tempo that rises from 120 by 2 beats per minute per beat: ramped, so equal tick
    lengths give other seconds at other places. */
inline double rampedTempo (int ticks, int)
{
    return 30.0 * std::log1p (ticks / 480.0 / 60.0);
}

/** A job with fixed clock, GUIDs and tags: GUIDs count up from 1. */
inline ExportJob fixedJob()
{
    ExportJob job;
    job.settings = juce::ValueTree (IDs::grandMa3Exporter);
    job.ticksToSeconds = steadyTempo;
    job.localDateTime = [] { return juce::String ("2025-01-02 21:30:05"); };
    auto counter = std::make_shared<int> (0);
    job.newUuidHex = [counter] { return juce::String::toHexString (++*counter).paddedLeft ('0', 8) + "abcdef0123456789abcdef01"; };
    return job;
}

inline void addSet (ExportJob& job, int index, const juce::String& name, double timecodeStart, int startTicks = 0)
{
    auto& slot = job.sets.slots[static_cast<size_t> (index)];
    slot = { true, name, timecodeStart, startTicks };
    job.sets.orderedByTimecode.push_back (index);
    std::stable_sort (job.sets.orderedByTimecode.begin(), job.sets.orderedByTimecode.end(),
                      [&job] (int a, int b) { return job.sets.timecodeStart (a) < job.sets.timecodeStart (b); });
}

/** Runs a program and returns its exit code, its standard output in `output`. */
inline int run (const juce::StringArray& command, juce::String& output, int timeoutMs = 20000)
{
    juce::ChildProcess process;

    if (! process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
    {
        output = "could not start " + command[0];
        return -1;
    }

    output = process.readAllProcessOutput();

    if (! process.waitForProcessToFinish (timeoutMs))
    {
        process.kill();
        return -2;
    }

    return (int) process.getExitCode();
}

/** The bytes of a golden file under tests/fixtures/export; with QUELVO_UPDATE_GOLDEN
    set, the file is written from `actual` first. */
inline void expectGolden (const juce::String& name, const juce::String& actual)
{
    const auto file = testing_support::testSourceDir().getChildFile ("fixtures/export").getChildFile (name);

    if (std::getenv ("QUELVO_UPDATE_GOLDEN") != nullptr)
    {
        file.getParentDirectory().createDirectory();
        file.replaceWithData (actual.toRawUTF8(), actual.getNumBytesAsUTF8());
    }

    ASSERT_TRUE (file.existsAsFile()) << file.getFullPathName();
    EXPECT_EQ (testing_support::fileBytes (file), actual) << name;
}
} // namespace export_test
