// The program's browser client in headless Chromium against the real session server
// (its threads, its documents, its sockets), started cold for each run, holding a show
// of 10,000 or 50,000 shown items, with Chromium's CPU throttling at 1x and at 4x (an
// older tablet): the time from the socket's open to the first picture (header and
// now-and-next), to the one with the items near the playhead drawn and to the whole
// one (the items in), the longest time one item change
// frame took the page while the operator renames 20 items in 2 s (beside the longest
// pause of the page's thread for a garbage collection in that span, "editGcMsMax",
// read from Chromium's trace), and the script time
// of each frame the page draws while the show plays (median and 95th percentile);
// scripts/client-page-timing.py. Targets at 4x and 50,000 items: the first picture
// within 1 s, the whole within 3 s, no change frame over 50 ms. "load1" is the machine's
// one-minute load average as the run started. Each run also prints where its opening
// went, on the server and on the page (printOpening).
//
// Needs chromium and python3-websockets. The server listens on its fixed port 51561:
// run the program where that port is free, e.g. in a network namespace of its own:
//   unshare --map-root-user --net sh -c 'ip link set lo up && exec ./quelvo_bench --benchmark_filter=BM_ClientPage'

#include "SessionBenchProject.h"
#include "session/SynchronizerClass.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <iostream>

namespace
{
using PageClock = std::chrono::steady_clock;

/** A show that has played since the feed was made, from 100 s on. */
struct PlayingShowFeed : SessionFeedSource
{
    double playheadSeconds() override
    {
        return 100.0 + std::chrono::duration<double> (PageClock::now() - start).count();
    }
    int playedSet() override { return 0; }
    int transportState() override { return 0; }
    int fpsType() override { return 1; }
    std::optional<SetTiming> setTiming (int) override { return SetTiming { 3600.0, 0.0, 1200.0 }; }

    PageClock::time_point start = PageClock::now();
};

/** Hosting on, one set, shown note tracks of 1,000 notes each (one a second). */
juce::ValueTree showOfItems (int items)
{
    auto root = sessionBenchProject();
    auto timeline = root.getChildWithName (IDs::timelineNode);
    timeline.getChildWithName (IDs::masterSets).getChild (0).setProperty (IDs::timecodeStart, 3600, nullptr)
            .setProperty (IDs::timecodeStartOffsetInSet, 3600, nullptr);
    auto regular = timeline.getChildWithName (IDs::regularTracksNode);
    for (int lane = 0; lane < items / 1000; ++lane)
    {
        juce::ValueTree track (IDs::noteTrackNode), contentSets (IDs::contentSets), contentSet (IDs::contentSet);
        track.setProperty (IDs::guid, juce::String::formatted ("lane%028d", lane), nullptr)
             .setProperty (IDs::name, "Lane " + juce::String (lane), nullptr).setProperty (IDs::color, "ff4caf50", nullptr)
             .setProperty (IDs::trackInClient, true, nullptr);
        contentSet.setProperty (IDs::setIndex, 0, nullptr);
        for (int i = 0; i < 1000; ++i)
            contentSet.appendChild (juce::ValueTree (IDs::noteNode, {
                { IDs::guid, juce::String::formatted ("n%03d%028d", lane, i) }, { IDs::name, "Cue line " + juce::String (i) },
                { IDs::color, "ff2196f3" }, { IDs::startSeconds, i + lane * 0.05 }, { IDs::durationSeconds, 0.7 } }), nullptr);
        contentSets.appendChild (contentSet, nullptr);
        track.appendChild (contentSets, nullptr);
        regular.appendChild (track, nullptr);
    }
    return root;
}

/** Where one run's opening went, printed after it: the server's steps (SynchronizerClass::
    servingSteps) and the keeper's work, and the page's own record of its opening
    ("opening", from scripts/client-page-timing.py), each kind of step with its count,
    its ms in all and at most, its bytes and entries, and when its first and last ended
    in ms from the socket's open (the server's "client opened" and the page's onopen). */
void printOpening (std::ostream& out, const SynchronizerClass& server, const nlohmann::json& page,
                   int items, int throttle, double load)
{
    struct Kind
    {
        int count = 0;
        double ms = 0.0, maxMs = 0.0, firstAt = 0.0, lastAt = 0.0;
        std::size_t bytes = 0, entries = 0;
    };
    const auto steps = server.servingSteps();
    double openedAt = 0.0;
    for (const auto& step : steps)
        if (step.what == "client opened")
        {
            openedAt = step.endedAtMs;
            break;
        }
    std::vector<std::pair<std::string, Kind>> kinds;
    for (const auto& step : steps)
    {
        auto found = std::find_if (kinds.begin(), kinds.end(), [&] (auto& k) { return k.first == step.what; });
        if (found == kinds.end())
        {
            kinds.push_back ({ step.what, Kind { 0, 0.0, 0.0, step.endedAtMs - openedAt } });
            found = std::prev (kinds.end());
        }
        auto& k = found->second;
        ++k.count;
        k.ms += step.ms;
        k.maxMs = std::max (k.maxMs, step.ms);
        k.lastAt = step.endedAtMs - openedAt;
        k.bytes += step.bytes;
        k.entries += step.count;
    }
    const auto line = [&out] (const std::string& what, int count, double ms, double maxMs, double firstAt, double lastAt,
                              double bytes, double entries)
    {
        out << juce::String::formatted ("    %-28s %5d x  %8.1f ms (max %7.1f)  %9.0f..%7.0f ms  %8.2f MB",
                                        what.c_str(), count, ms, maxMs, firstAt, lastAt, bytes / 1.0e6);
        if (entries > 0)
            out << "  " << static_cast<long long> (entries) << " entries";
        out << "\n";
    };
    out << "BM_ClientPage items=" << items << " throttle=" << throttle << " load1=" << load
        << ": first picture " << page.value ("openToFirstPictureMs", 0.0) << " ms, visible items "
        << page.value ("openToVisiblePictureMs", 0.0) << " ms, whole "
        << page.value ("openToWholePictureMs", 0.0) << " ms\n  server (ms from the client's open):\n";
    for (const auto& [what, k] : kinds)
        line (what, k.count, k.ms, k.maxMs, k.firstAt, k.lastAt, static_cast<double> (k.bytes), static_cast<double> (k.entries));
    if (const auto* keeper = server.getDocumentKeeper())
    {
        const auto work = keeper->workTimes();
        line ("keeper: drains (message)", static_cast<int> (work.drains), work.drainMs, 0.0, 0.0, work.lastDrainAtMs - openedAt,
              0.0, 0.0);
        line ("keeper: edits applied", 0, work.applyMs, 0.0, 0.0, work.lastAppliedAtMs - openedAt, 0.0,
              static_cast<double> (work.edits));
        line ("keeper: fill read (message)", 0, work.fillReadMs, 0.0, 0.0, 0.0, 0.0, static_cast<double> (work.filledItems));
        line ("keeper: fill built", 0, work.fillBuildMs, 0.0, 0.0, work.lastFilledAtMs - openedAt, 0.0, 0.0);
    }
    out << "  page (ms from the socket's open):\n";
    if (page.contains ("opening") && page["opening"].is_object())
        for (const auto& [what, k] : page["opening"].items())
            line (what, k.value ("count", 0), k.value ("ms", 0.0), k.value ("maxMs", 0.0), k.value ("firstAt", 0.0),
                  k.value ("lastAt", 0.0), k.value ("bytes", 0.0), 0.0);
    out.flush();
}

/** Runs this thread's message loop for `ms` (the keeper's timer and the edits need it). */
void runLoopFor (double ms)
{
    const auto until = juce::Time::getMillisecondCounterHiRes() + ms;
    while (juce::Time::getMillisecondCounterHiRes() < until)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
}

void BM_ClientPage (benchmark::State& state)
{
    const auto items = static_cast<int> (state.range (0));
    const auto throttle = static_cast<int> (state.range (1));
    nlohmann::json result;
    double load = 0.0;
    for (auto _ : state)
    {
        // The machine's load as the run starts (a shared machine slows the page's
        // thread at random): its one-minute average.
        load = juce::File ("/proc/loadavg").loadFileAsString().getDoubleValue();
        // A cold server each run: the first client's opening is encoded for it.
        auto root = showOfItems (items);
        SynchronizerClass server (root, std::make_unique<PlayingShowFeed>(), QUELVO_CLIENT_PAGE_FOLDER);
        const auto started = PageClock::now();
        while (! server.isListening() && PageClock::now() - started < std::chrono::seconds (10))
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
        if (! server.isListening())
        {
            state.SkipWithError ("the session server does not listen on port 51561");
            return;
        }

        const auto signals = juce::File::createTempFile ("client-page-timing");
        signals.createDirectory();
        juce::ChildProcess timing;
        if (! timing.start (juce::StringArray { "/usr/bin/python3", QUELVO_SOURCE_DIR "/scripts/client-page-timing.py",
                                                "http://127.0.0.1:51561/", "5", "timeline", juce::String (throttle),
                                                juce::String (items), signals.getFullPathName() }))
        {
            state.SkipWithError ("cannot start scripts/client-page-timing.py");
            return;
        }
        // The operator renames 20 items in 2 s once the page is ready.
        bool edited = false;
        while (timing.isRunning())
        {
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
            if (! edited && signals.getChildFile ("ready").existsAsFile())
            {
                auto notes = root.getChildWithName (IDs::timelineNode).getChildWithName (IDs::regularTracksNode)
                                 .getChild (0).getChildWithName (IDs::contentSets).getChild (0);
                for (int i = 0; i < 20; ++i)
                {
                    notes.getChild (100 + i).setProperty (IDs::name, "Renamed " + juce::String (i), nullptr);
                    runLoopFor (100.0);
                }
                signals.getChildFile ("edited").create();
                edited = true;
            }
        }
        const auto output = timing.readAllProcessOutput().toStdString();
        signals.deleteRecursively();
        result = nlohmann::json::parse (output.substr (std::min (output.size(), output.find ('{'))), nullptr, false);
        if (result.is_discarded() || ! result.contains ("openToWholePictureMs"))
        {
            std::cerr << output << std::endl;
            state.SkipWithError ("the page was not timed");
            return;
        }
        printOpening (std::cout, server, result, items, throttle, load);
        state.SetIterationTime (result["openToWholePictureMs"].get<double>() / 1000.0);
    }
    for (const char* name : { "openToFirstPictureMs", "openToVisiblePictureMs", "openToWholePictureMs", "changeFrameMsMax", "editFrameScriptMsMax", "editGcMsMax",
                              "changeFrames", "scriptMsMedian", "scriptMsP95", "frames" })
        state.counters[name] = result.value (name, 0.0);
    state.counters["load1"] = load;
}
} // namespace

// items x CPU throttling; one cold run each.
BENCHMARK (BM_ClientPage)->ArgNames ({ "items", "throttle" })->ArgsProduct ({ { 10000, 50000 }, { 1, 4 } })
    ->UseManualTime()->Iterations (1)->Unit (benchmark::kMillisecond);
