// Opening and saving the large project through the application shell, each next to
// the bare file read or write of the same bytes, so the shell's own share shows.

#include "LargeProject.h"

#include "app/MainComponent.h"
#include "app/MainWindow.h"
#include "app/ProcessWideState.h"
#include "app/UserFolders.h"
#include "model/Identifiers.h"
#include "ui/ScriptedDialogService.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace
{
// The shell writes preferences, the device file and auto-save copies below HOME and
// the XDG folders: this program gives them a private folder before anything runs.
const bool privateHome = []
{
    char pattern[] = "/tmp/quelvo-bench-home-XXXXXX";
    if (const char* made = ::mkdtemp (pattern))
    {
        const std::string home = made;
        ::setenv ("HOME", home.c_str(), 1);
        ::setenv ("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
        ::setenv ("XDG_STATE_HOME", (home + "/.local/state").c_str(), 1);
        ::setenv ("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
        ::setenv ("XDG_CACHE_HOME", (home + "/.cache").c_str(), 1);
        return true;
    }
    return false;
}();

/** A project folder holding the large project, made once per process. */
const juce::File& largeProjectFile()
{
    static const juce::File file = []
    {
        UserFolders::createAll();

        auto folder = juce::File (juce::SystemStats::getEnvironmentVariable ("HOME", "/tmp")).getChildFile ("Large");
        folder.createDirectory();
        auto projectFile = folder.getChildFile ("Large.qvp");
        // A project that was saved before has an identity; without one a save asks for a folder.
        auto project = large_project::shared().createCopy();
        project.setProperty (IDs::guid, "bench-guid", nullptr);
        project.setProperty (IDs::projectName, "Large", nullptr);
        juce::FileOutputStream out (projectFile);
        out.setPosition (0);
        out.truncate();
        project.writeToStream (out);
        return projectFile;
    }();
    return file;
}

void setFileCounters (benchmark::State& state)
{
    const auto size = largeProjectFile().getSize();
    state.SetBytesProcessed ((int64_t) state.iterations() * size);
    state.counters["file_MB"] = (double) size / 1.0e6;
}

//==============================================================================
void BM_OpenLargeProject_BareRead (benchmark::State& state)
{
    if (! privateHome)
        state.SkipWithError ("no private home folder");

    largeProjectFile(); // built before the clock runs

    for (auto _ : state)
    {
        juce::MemoryBlock bytes;
        if (! largeProjectFile().loadFileAsData (bytes))
            state.SkipWithError ("read failed");
        benchmark::DoNotOptimize (bytes.getData());
    }
    setFileCounters (state);
}

// File to initialised main component: the read, the copy into the live tree (which
// also queues it for the auto-save mirror), the version check and initialize.
void BM_OpenLargeProject_EndToEnd (benchmark::State& state)
{
    largeProjectFile();

    for (auto _ : state)
    {
        auto tree = MainWindow::readProjectFile (largeProjectFile());
        if (! tree.isValid())
        {
            state.SkipWithError ("the project did not read");
            break;
        }

        auto component = std::make_unique<MainComponent> (tree, largeProjectFile().getFullPathName());
        benchmark::DoNotOptimize (component->isInitialised());

        state.PauseTiming();
        component = nullptr;
        state.ResumeTiming();
    }
    setFileCounters (state);
}

//==============================================================================
void BM_SaveLargeProject_BareWrite (benchmark::State& state)
{
    const auto target = largeProjectFile().getSiblingFile ("bare.qvp");
    juce::MemoryBlock bytes;
    largeProjectFile().loadFileAsData (bytes);

    for (auto _ : state)
        if (! target.replaceWithData (bytes.getData(), bytes.getSize()))
            state.SkipWithError ("write failed");

    setFileCounters (state);
}

// The shell's full save: version keys, layout values, the atomic project write,
// thumbnail cache and snapshot, recent list.
void BM_SaveLargeProject_Shell (benchmark::State& state)
{
    // Any question or message would wait for an operator: recorded instead, and reported.
    auto previous = DialogService::setInstance (std::make_unique<ScriptedDialogService>());

    {
        auto tree = MainWindow::readProjectFile (largeProjectFile());
        MainComponent component (tree, largeProjectFile().getFullPathName());
        component.setSize (1400, 900);

        for (auto _ : state)
            if (! component.saveProject())
                state.SkipWithError ("save failed");
    }

    auto used = DialogService::setInstance (std::move (previous));
    if (auto* dialogs = dynamic_cast<ScriptedDialogService*> (used.get()); dialogs != nullptr && ! dialogs->getRequests().empty())
        state.SkipWithError (("the save asked: " + dialogs->getRequests().back().title).toRawUTF8());

    setFileCounters (state);
}

BENCHMARK (BM_OpenLargeProject_BareRead)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (BM_OpenLargeProject_EndToEnd)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (BM_SaveLargeProject_BareWrite)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (BM_SaveLargeProject_Shell)->Unit (benchmark::kMillisecond)->UseRealTime();
} // namespace
