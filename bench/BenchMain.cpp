// The main of quelvo_bench: JUCE's message manager is started on the main thread,
// as in the application, before the benchmarks of every file in this folder run.

#include <juce_gui_basics/juce_gui_basics.h>
#include <benchmark/benchmark.h>

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;

    benchmark::Initialize (&argc, argv);

    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
