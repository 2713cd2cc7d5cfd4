// The transport bar's share of a frame.
//
// transportBarTick: one 30 Hz tick with every display shown on a 1500 px wide parent:
// the five shared values change (position, musical position, tempo, signature, play
// rate), every display rebuilds its texts as its value listener would, and the whole
// bar is painted into an image. The counter "fractionOfFrame" is one tick's time as a
// fraction of a 16.7 ms frame and should stay below 0.1.

#include "process/ProcessWideState.h"
#include "model/Identifiers.h"
#include "sync/TransportComponent.h"
#include "timeline/Timeline.h"

#include <benchmark/benchmark.h>

namespace
{
void transportBarTick (benchmark::State& state)
{
    juce::ValueTree root (IDs::masterNode);
    juce::ValueTree settings (IDs::projectSettings);
    root.appendChild (settings, nullptr);
    juce::ValueTree views (IDs::transportView);
    for (auto id : { IDs::BarsBeatView, IDs::SignatureBpmtView, IDs::externalSyncView, IDs::timecodeView, IDs::timeView })
        views.setProperty (id, 1, nullptr);
    settings.appendChild (views, nullptr);
    settings.setProperty (IDs::fpsType, 2, nullptr);
    const auto previousSettings = globalProjectSettings;
    globalProjectSettings = settings;

    juce::Component parent;
    parent.setSize (1500, 80);
    const std::atomic<int> stopped { 1 };
    TransportComponent bar (nullptr, settings, nullptr, stopped);
    parent.addAndMakeVisible (bar);
    bar.updateLayout();
    juce::Image image (juce::Image::ARGB, bar.getWidth(), bar.getHeight(), true);

    double seconds = 3600.0;
    int tick = 0;

    for (auto _ : state)
    {
        seconds += 1.0 / 30.0;
        ++tick;
        positionDisplayValue = seconds;
        musicalPositionDisplayValue = juce::String (tick / 120 + 1) + "." + juce::String (tick / 30 % 4 + 1) + ".1." + juce::String (tick % 4 + 1);
        tempoDisplayValue = 120.0 + (tick % 10) * 0.37;
        signatureDisplayValue = tick % 2 == 0 ? "4/4" : "7/8";
        playRateDisplayValue = 0.9 + (tick % 5) * 0.05;

        bar.timecodeDisplay.valueChanged (bar.timecodeDisplay.positionValue);
        bar.timeDisplay.valueChanged (bar.timeDisplay.positionValue);
        bar.barBeatDisplay.valueChanged (bar.barBeatDisplay.positionText);
        bar.bpmSignatureDisplay.valueChanged (bar.bpmSignatureDisplay.bpmValue);
        bar.speedDisplay.valueChanged (bar.speedDisplay.speedValue);

        juce::Graphics g (image);
        bar.paintEntireComponent (g, true);
        benchmark::DoNotOptimize (image.getPixelAt (10, 10));
    }

    state.counters["fractionOfFrame"] = benchmark::Counter (static_cast<double> (state.iterations()) * 0.0167,
                                                            benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    globalProjectSettings = previousSettings;
}
} // namespace

BENCHMARK (transportBarTick)->Unit (benchmark::kMicrosecond);
