// The TCNet sidebar's share of a frame.
//
// tcNetSidebarFrame: the main timeline's sidebar at 400 x 600 px with four decks whose
// layers play (in use, state 3, titles naming the project's four sets, artists, layer
// names, tempo and speed): per iteration every layer's time moves on by a frame as the
// node thread reports it, and the whole sidebar (header and four decks, each with its
// title, artist, set bar, time and layer name) is painted into an image. The counter
// "fractionOfFrame" is one iteration's time as a fraction of a 16.7 ms frame and
// should stay below 0.1.

#include "BenchTimeline.h"

#include "process/ProcessWideState.h"
#include "model/Identifiers.h"
#include "sync/TcNetSidebar.h"

#include <benchmark/benchmark.h>

namespace
{
void tcNetSidebarFrame (benchmark::State& state)
{
    juce::ValueTree root (IDs::masterNode);
    juce::ValueTree timelineNode (IDs::timelineNode);
    juce::ValueTree special (IDs::specialTracksNode);
    special.appendChild (juce::ValueTree (IDs::tempoTrackNode), nullptr);
    timelineNode.appendChild (special, nullptr);

    const juce::StringArray titles { "Opening Number With A Long Title", "Second Song", "Interlude", "Finale" };
    juce::ValueTree sets (IDs::masterSets);
    sets.setProperty (IDs::selectedSetIndex, 0, nullptr);

    for (int k = 0; k < 4; ++k)
        sets.appendChild (juce::ValueTree (IDs::masterSet, { { IDs::setIndex, k }, { IDs::name, titles[k] },
                                                              { IDs::timecodeStart, 3600 * (k + 1) } }),
                          nullptr);

    timelineNode.appendChild (sets, nullptr);
    juce::UndoManager undoManager;
    auto timeline = bench_timeline::open (root, timelineNode, undoManager, 1, 800);
    auto& sidebar = *timeline->tcNetSidebar;
    sidebar.setSize (400, 600);
    sidebar.getNode().masterConnected = true;
    sidebar.getNode().masterName = "Mixer";
    sidebar.getNode().masterVendor = "Vendor";
    sidebar.getNode().masterDevice = "Device";
    sidebar.getNode().masterAddress = "192.168.1.20";

    for (int k = 0; k < 4; ++k)
    {
        auto& deck = sidebar.getDeck (k);
        deck.setLayerSource (1);
        deck.setTrackTitle (titles[k]);
        deck.setTrackArtist ("Artist " + juce::String (k + 1));
        deck.setLayerName ("Deck " + juce::String (k + 1));
        deck.layerStatusArrived (3);
        deck.setBpm (120.0f + (float) k);
        deck.layerSpeedArrived (1.0f);
    }

    // The posted texts and the decks' updates land.
    bench_timeline::runMessageLoop (100);

    for (int k = 0; k < 4; ++k)
        if (sidebar.getDeck (k).title != titles[k] || sidebar.getDeck (k).getAlpha() != 1.0f)
            state.SkipWithError ("the decks did not take their tracks");

    juce::Image image (juce::Image::ARGB, sidebar.getWidth(), sidebar.getHeight(), true);
    std::uint32_t now = 1000;
    double seconds = 60.0;

    for (auto _ : state)
    {
        now += 17;
        seconds += 0.017;

        for (int k = 0; k < 4; ++k)
            sidebar.getDeck (k).layerTimeArrived (seconds + k, now);

        image.clear (image.getBounds());
        juce::Graphics g (image);
        sidebar.paintEntireComponent (g, true);
        benchmark::DoNotOptimize (image.getPixelAt (20, 70));
    }

    state.counters["fractionOfFrame"] = benchmark::Counter (static_cast<double> (state.iterations()) * 0.0167,
                                                            benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    timeline = nullptr;
    globalUndoManager = nullptr;
}
} // namespace

BENCHMARK (tcNetSidebarFrame)->Unit (benchmark::kMicrosecond);
