// The program's browser client in headless Chromium against the real session server
// (its threads, its documents, its sockets) holding a show of 10,000 shown items:
// the time from the socket's open to the first complete picture, and the script time
// of each frame the page draws while the show plays (scripts/client-page-timing.py).
// Targets: a usable page within 1 s, under 4 ms of script a frame.
//
// Needs chromium and python3-websockets. The server listens on its fixed port 51561:
// run the program where that port is free, e.g. in a network namespace of its own:
//   unshare --map-root-user --net sh -c 'ip link set lo up && exec ./quelvo_bench --benchmark_filter=BM_ClientPage'

#include "SessionBenchProject.h"
#include "session/SynchronizerClass.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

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

/** Hosting on, one set, ten shown note tracks of 1,000 notes each (one a second). */
juce::ValueTree showOfTenThousandItems()
{
    auto root = sessionBenchProject();
    auto timeline = root.getChildWithName (IDs::timelineNode);
    timeline.getChildWithName (IDs::masterSets).getChild (0).setProperty (IDs::timecodeStart, 3600, nullptr)
            .setProperty (IDs::timecodeStartOffsetInSet, 3600, nullptr);
    auto regular = timeline.getChildWithName (IDs::regularTracksNode);
    for (int lane = 0; lane < 10; ++lane)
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

void BM_ClientPageTenThousandItems (benchmark::State& state)
{
    const char* view = state.range (0) == 0 ? "timeline" : "nowNext";
    auto root = showOfTenThousandItems();
    SynchronizerClass server (root, std::make_unique<PlayingShowFeed>(), QUELVO_CLIENT_PAGE_FOLDER);
    const auto started = PageClock::now();
    while (! server.isListening() && PageClock::now() - started < std::chrono::seconds (10))
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    if (! server.isListening())
    {
        state.SkipWithError ("the session server does not listen on port 51561");
        return;
    }

    double firstPictureMs = 0.0, scriptMedianMs = 0.0, scriptP95Ms = 0.0, frames = 0.0;
    for (auto _ : state)
    {
        // The page's timing runs in its own process; the keeper's timer needs this
        // thread's message loop meanwhile.
        juce::ChildProcess timing;
        if (! timing.start (juce::StringArray { "/usr/bin/python3", QUELVO_SOURCE_DIR "/scripts/client-page-timing.py",
                                                "http://127.0.0.1:51561/", "5", view }))
        {
            state.SkipWithError ("cannot start scripts/client-page-timing.py");
            return;
        }
        while (timing.isRunning())
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
        const auto output = timing.readAllProcessOutput().toStdString();
        const auto result = nlohmann::json::parse (output.substr (output.find ('{')), nullptr, false);
        if (result.is_discarded() || ! result.contains ("openToFirstPictureMs"))
        {
            std::cerr << output << std::endl;
            state.SkipWithError ("the page was not timed");
            return;
        }
        firstPictureMs = result["openToFirstPictureMs"].get<double>();
        state.SetIterationTime (firstPictureMs / 1000.0);
        scriptMedianMs = result.value ("scriptMsMedian", 0.0);
        scriptP95Ms = result.value ("scriptMsP95", 0.0);
        frames = result.value ("frames", 0.0);
    }
    state.counters["first_picture_ms"] = firstPictureMs;
    state.counters["script_median_ms"] = scriptMedianMs;
    state.counters["script_p95_ms"] = scriptP95Ms;
    state.counters["frames"] = frames;
}
} // namespace

// view 0: the timeline (the canvas, drawn on every frame while playing); 1: now and next.
BENCHMARK (BM_ClientPageTenThousandItems)->ArgName ("view")->Arg (0)->Arg (1)
    ->UseManualTime()->Iterations (3)->Unit (benchmark::kMillisecond);
