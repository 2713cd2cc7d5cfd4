// One frame of the main timeline while a show plays, as the program makes it: a project
// of 40 audio lanes opened by the application shell in a 1920 x 1080 window on the X
// display, the transport playing, and per iteration
// - the playhead 1/30 s further on and every lane's meter moved (what the audio callback
//   leaves for the message thread),
// - the main timeline's 30 Hz timer callback,
// - the repaint it caused, painted and sent to the display at once;
// between frames, off the clock, the message loop runs as it does in the program.
// Reported as milliseconds and as a share of the 33.3 ms frame period (target: 3 %).

#include "BenchTimeline.h"
#include "LargeProject.h"

#include "app/MainComponent.h"
#include "app/MainWindow.h"
#include "process/ProcessWideState.h"
#include "timeline/MainTimeline.h"
#include "model/Identifiers.h"
#include "tracks/ViewAxis.h"
#include "tracks/TimelineTrack.h"
#include "ui/ScriptedDialogService.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>

namespace
{
using bench_timeline::runMessageLoop;

constexpr double framePeriodSeconds = 1.0 / 30.0;

void BM_PlayingFrame (benchmark::State& state)
{
    auto previousDialogs = DialogService::setInstance (std::make_unique<ScriptedDialogService>());

    // 40 lanes low enough to be in view together under the tempo, signature and region
    // lanes (13 px each), one set of 50 clips each.
    large_project::Shape shape;
    shape.numSets = 1;
    auto project = large_project::build (shape);
    project.setProperty (IDs::guid, "bench-frame-guid", nullptr);

    for (auto lane : project.getChildWithName (IDs::timelineNode).getChildWithName (IDs::regularTracksNode))
        lane.setProperty (IDs::height, 13, nullptr);

    auto folder = juce::File::createTempFile ("frame");
    folder.createDirectory();
    const auto file = folder.getChildFile ("Frame.qvp");
    {
        juce::FileOutputStream out (file);
        project.writeToStream (out);
    }

    {
        auto tree = MainWindow::readProjectFile (file);
        MainComponent component (tree, file.getFullPathName());
        component.setBounds (0, 0, 1920, 1080);
        component.addToDesktop (0);
        component.setVisible (true);
        runMessageLoop (1500);

        auto* peer = component.getPeer();
        auto& timeline = *component.mainTimeline;

        if (peer == nullptr || currentTimeline != &timeline)
        {
            state.SkipWithError ("no window on the display, or the main timeline is not shown");
        }
        else
        {
            int lanesInView = 0;

            for (auto& lane : timeline.tracks)
                if (lane->isShowing() && component.getScreenBounds().contains (lane->getScreenBounds().getCentre()))
                    ++lanesInView;

            const int previousTransport = transportState.exchange (0);
            timeline.followEnabled = true;
            double position = 0.0;
            double frameSeconds = 0.0;
            int frame = 0;

            peer->performAnyPendingRepaintsNow();

            for (auto _ : state)
            {
                position += framePeriodSeconds;
                component.engine.playPositionSeconds.store (position);

                int laneIndex = 0;
                for (auto& lane : timeline.tracks)
                {
                    lane->levelMeter.store (0.3 + 0.2 * std::sin (0.7 * (double) frame + (double) laneIndex++));
                    lane->meterRepaintRequested.store (true);
                }

                const auto start = std::chrono::steady_clock::now();
                static_cast<juce::Timer&> (timeline).timerCallback();
                peer->performAnyPendingRepaintsNow();
                const double taken = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();

                frameSeconds += taken;
                state.SetIterationTime (taken);
                ++frame;

                // Off the clock, the rest of the frame period as the program spends it:
                // the message loop runs, and the display acknowledges the picture sent,
                // without which the next repaint would wait and paint nothing.
                runMessageLoop (5);
            }

            transportState.store (previousTransport);
            const double perFrame = frameSeconds / (double) juce::jmax ((benchmark::IterationCount) 1, state.iterations());
            state.counters["frame_ms"] = 1000.0 * perFrame;
            state.counters["frame_share_pct"] = 100.0 * perFrame / framePeriodSeconds;
            state.counters["lanes_in_view"] = lanesInView;
        }

        component.removeFromDesktop();
    }

    folder.deleteRecursively();
    DialogService::setInstance (std::move (previousDialogs));
}

BENCHMARK (BM_PlayingFrame)->Unit (benchmark::kMillisecond)->UseManualTime()->Iterations (300);
} // namespace
