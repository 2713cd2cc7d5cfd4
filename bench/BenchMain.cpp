// The main of quelvo_bench: JUCE's message manager is started on the main thread,
// as in the application, before the benchmarks of every file in this folder run.

#include "support/TestSupport.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <benchmark/benchmark.h>

int main (int argc, char** argv)
{
    // On a bare X server the window-manager atoms JUCE looks up must exist first.
    testing_support::prepareXForTests();
    juce::ScopedJuceInitialiser_GUI juce;

    // The application has its desktop long before any project is open. Made here, while
    // the heap is small: creating it asks the desktop settings through a child process,
    // and a fork with a large project in memory would charge copy-on-write faults to
    // whatever benchmark runs next.
    juce::Desktop::getInstance().getDisplays();

    benchmark::Initialize (&argc, argv);

    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
