// The camera lane's cue pass on the event thread.
//
// BM_SwitcherCuePassOverShots: one cue pass (CameraTrack::processSwitcherCues) over
// a set of 10,000 shots one second apart, the window moving one millisecond per
// pass between two shots, so that no shot is due and every one is passed over. The
// lane cuts M/E 1 of an "ATEM Mini" configuration whose client is not connected
// (commands would wait in its ring). The counter "fractionOfPeriod" is a pass's time
// as a fraction of the 1 ms between the event thread's passes.

#include "LaneProject.h"
#include "process/ProcessWideState.h"
#include "timeline/MainTimeline.h"
#include "model/Identifiers.h"
#include "switchers/CameraTrack.h"
#include "switchers/VideoSwitcherSettings.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace
{
juce::ValueTree projectWithShots (int count)
{
    std::vector<std::array<int, 3>> shots;

    for (int i = 0; i < count; ++i)
        shots.push_back ({ i * 960, 960, i % 4 });

    return projectWithCameraShots (shots);
}

void BM_SwitcherCuePassOverShots (benchmark::State& state)
{
    juce::ValueTree projectSettings (IDs::projectSettings);
    auto settings = std::make_unique<VideoSwitcherSettings> (projectSettings);
    globalVideoSwitcherSettings = settings.get();
    auto& configuration = *settings->configurations.front();
    configuration.node.setProperty (IDs::videoSwitcherType, "ATEM Mini", nullptr);
    for (int i = 0; i < 4; ++i)
        configuration.sources.node.appendChild (juce::ValueTree (IDs::videoSwitcherSource, { { IDs::videoSwitcherSourceIndex, i },
                                                                                           { IDs::videoSwitcherDestinationIndex, i + 2 } }),
                                                nullptr);

    {
        MainTimeline timeline (nullptr, projectWithShots (10000), nullptr, transportState, false);

        for (int round = 0; round < 2; ++round)
            for (auto& lane : timeline.tracks)
            {
                lane->handleUpdateNowIfNeeded();
                if (auto* shots = dynamic_cast<ItemLaneTrack*> (lane.get()))
                    for (auto& shot : shots->getItemsByStart (0))
                        shot->handleUpdateNowIfNeeded();
            }

        CameraTrack* camera = nullptr;
        for (auto& lane : timeline.tracks)
            if (auto* c = dynamic_cast<CameraTrack*> (lane.get()))
                camera = c;

        if (camera == nullptr)
        {
            state.SkipWithError ("no camera lane");
            globalVideoSwitcherSettings = nullptr;
            return;
        }

        double from = 5000.1;

        for (auto _ : state)
        {
            camera->processSwitcherCues (false, false, 0, from, from + 0.001, from - 0.001, from);
            from = from + 0.001 > 5000.9 ? 5000.1 : from + 0.001;
        }

        state.counters["fractionOfPeriod"] = benchmark::Counter (0.001, benchmark::Counter::kIsIterationInvariantRate
                                                                            | benchmark::Counter::kInvert);
    }

    globalVideoSwitcherSettings = nullptr;
}
} // namespace

BENCHMARK (BM_SwitcherCuePassOverShots)->Unit (benchmark::kMicrosecond);
