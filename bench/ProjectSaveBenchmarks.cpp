// Saving a project right after it was opened, in the same process: the shell opens the
// large project from its file, the message loop runs until the sets that large lanes
// leave for later are built, and the Save command's path then writes it. Timed in the
// same iteration as one write plus fsync of the same bytes to a new file on the same
// file system, so that what the save costs beyond the bytes shows as a ratio.

#include "LargeProject.h"
#include "ShellBench.h"

#include "app/MainComponent.h"
#include "app/MainWindow.h"
#include "timeline/MainTimeline.h"
#include "model/Identifiers.h"
#include "ui/ScriptedDialogService.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <memory>

namespace
{
/** A project folder of its own holding the large project of `numSets` sets (32 sets:
    64,000 items, about 24 MB), made once per process and size. */
juce::File projectFileForSets (int numSets)
{
    static std::map<int, juce::File> files;

    if (auto found = files.find (numSets); found != files.end())
        return found->second;

    const auto name = "SaveAfterOpen" + juce::String (numSets);
    large_project::Shape shape;
    shape.numSets = numSets;
    auto project = large_project::build (shape);
    // The items' media files do not exist.
    large_project::markMediaKnownMissing (project);

    const auto projectFile = shell_bench::writeProjectFolder (name, project);
    if (projectFile == juce::File())
        return {};

    return files.emplace (numSets, projectFile).first->second;
}

/** The shell's open of `file`, as the application does it, then the message loop until
    the sets left for later are built. Null when the project did not open. */
std::unique_ptr<MainComponent> openAndBuildLaterSets (const juce::File& file)
{
    auto tree = MainWindow::readProjectFile (file);
    if (! tree.isValid())
        return {};

    auto component = std::make_unique<MainComponent> (tree, file.getFullPathName());
    if (! component->isInitialised())
        return {};

    component->setSize (1400, 900);

    while (component->mainTimeline->hasDeferredSets())
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);

    return component;
}

//==============================================================================
// Set up once: the project is opened and saved, so that the file holds what a save
// writes (the layout values). Each iteration then, with a fresh open of that file:
// one write plus fsync of the file's bytes to a new file, the open and the build of
// the sets left for later (off the clock), and the first save after it through the
// Save command's path (the auto-save thread running as usual). The saved file must
// keep its size.
void BM_SaveAfterOpen (benchmark::State& state)
{
    if (! shell_bench::hasPrivateHome())
        state.SkipWithError ("no private home folder");

    // Any question or message would wait for an operator: recorded instead, and reported.
    auto previous = DialogService::setInstance (std::make_unique<ScriptedDialogService>());
    const auto file = projectFileForSets ((int) state.range (0));
    const auto bareTarget = file.getSiblingFile ("bare.qvp");
    double saveSeconds = 0.0, bareSeconds = 0.0;
    juce::MemoryBlock saved;

    if (auto first = openAndBuildLaterSets (file); first == nullptr || ! first->saveProject())
        state.SkipWithError ("the first open and save failed");

    file.loadFileAsData (saved);

    for (auto _ : state)
    {
        // The save keeps the file it replaces aside and frees it on another thread
        // once it returns: the bare write's old file is freed off the clock too.
        bareTarget.deleteFile();
        bool bareOk = false;
        bareSeconds += shell_bench::secondsTaken ([&] { bareOk = shell_bench::bareWriteAndSync (bareTarget, saved); });

        auto component = openAndBuildLaterSets (file);
        if (component == nullptr || ! bareOk)
        {
            state.SkipWithError ("the project did not open, or the bare write failed");
            break;
        }

        bool shellOk = false;
        const auto save = shell_bench::secondsTaken ([&] { shellOk = component->saveProject(); });
        component = nullptr;

        // Only the lanes' positions, which the layout keeps in the project, may differ.
        if (! shellOk || file.getSize() != (juce::int64) saved.getSize())
        {

            state.SkipWithError ("the save failed or wrote another size");
            break;
        }

        saveSeconds += save;
        state.SetIterationTime (save);
    }

    auto used = DialogService::setInstance (std::move (previous));
    if (auto* dialogs = dynamic_cast<ScriptedDialogService*> (used.get()); dialogs != nullptr && ! dialogs->getRequests().empty())
        state.SkipWithError (("the save asked: " + dialogs->getRequests().back().title).toRawUTF8());

    bareTarget.deleteFile();

    const auto n = (double) juce::jmax ((juce::int64) 1, (juce::int64) state.iterations());
    state.counters["save_ms"] = 1000.0 * saveSeconds / n;
    state.counters["bare_write_fsync_ms"] = 1000.0 * bareSeconds / n;
    state.counters["ratio"] = bareSeconds > 0.0 ? saveSeconds / bareSeconds : 0.0;
    state.counters["file_MB"] = (double) saved.getSize() / 1.0e6;
    state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) saved.getSize());
}

// 32 sets: 64,000 items, about 24 MB.
BENCHMARK (BM_SaveAfterOpen)->ArgName ("sets")->Arg (32)
    ->Unit (benchmark::kMillisecond)->UseManualTime()->Iterations (5);
} // namespace
