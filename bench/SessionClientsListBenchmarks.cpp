// The session page's clients list while 100 browser clients connect at once: each
// connection reaches the message thread as the server's "update" notification (as
// its open handler posts it), and the list rebuilds from the server's records. The
// message thread's time spent rebuilding until the list settles ("settleSeconds",
// with the number of rebuilds run) is reported next to one rebuild of the final
// list of 100 rows on a fresh page ("oneRebuildSeconds", timed in the same run).
// Target: within 3x (posted rebuilds coalesce).

#include "process/ProcessWideState.h"
#include "model/Identifiers.h"
#include "session/SynchronizerClass.h"
#include "session/SynchronizerPreferences.h"

#include <benchmark/benchmark.h>

namespace
{
constexpr int clientCount = 100;

juce::ValueTree sessionProject()
{
    juce::ValueTree root (IDs::masterNode), settingsNode (IDs::settingsNode), settings (IDs::synchronizerSettings),
                    presets (IDs::presets);
    for (int i = 0; i < 8; ++i)
        presets.appendChild (juce::ValueTree (IDs::preset, { { IDs::guid, juce::Uuid().toString() },
                                                             { IDs::name, "Preset " + juce::String (i) } }), nullptr);
    settings.appendChild (presets, nullptr);
    settingsNode.appendChild (settings, nullptr);
    root.appendChild (settingsNode, nullptr);
    root.appendChild (juce::ValueTree (IDs::projectSettings), nullptr);
    return root;
}

void runUntilSettled (SynchronizerPreferences& page)
{
    // Posted work has run once the loop finds nothing more for a while.
    for (int quiet = 0; quiet < 3;)
    {
        const auto before = page.rebuildCount;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        quiet = page.rebuildCount == before ? quiet + 1 : 0;
    }
}

void BM_SessionClientsListHundredClientsConnecting (benchmark::State& state)
{
    double settle = 0.0, single = 0.0, rebuilds = 0.0;

    for (auto _ : state)
    {
        state.PauseTiming();
        auto root = sessionProject();
        juce::UndoManager undo;
        globalUndoManager = &undo;
        globalProjectSettings = root.getChildWithName (IDs::projectSettings);
        auto server = std::make_unique<SynchronizerClass> (root, nullptr, "/nonexistent");
        auto page = std::make_unique<SynchronizerPreferences> (server->synchronizerSettings, nullptr);
        page->setSize (800, 555);
        runUntilSettled (*page);
        const auto startSeconds = page->rebuildSeconds;
        const auto startCount = page->rebuildCount;
        state.ResumeTiming();

        // The server thread's side: a record per client, then the notification posted.
        for (int i = 0; i < clientCount; ++i)
        {
            {
                std::lock_guard<std::mutex> lock (server->clients.clientsMutex);
                server->clients.clientRecords.push_back ({ "10.0.0." + std::to_string (i), "Regular",
                                                           juce::Uuid().toString().toStdString(), {}, {} });
            }
            juce::MessageManager::callAsync ([settings = server->synchronizerSettings]() mutable
                                             { settings.sendPropertyChangeMessage (IDs::update); });
        }
        runUntilSettled (*page);

        state.PauseTiming();
        settle += page->rebuildSeconds - startSeconds;
        rebuilds += page->rebuildCount - startCount;
        if (page->connectionRows.size() != (size_t) clientCount)
            state.SkipWithError ("the list did not show every client");

        // The baseline: the same 100 clients already there when a fresh page builds its
        // list, in one rebuild.
        {
            auto freshRoot = sessionProject();
            juce::UndoManager freshUndo;
            globalUndoManager = &freshUndo;
            globalProjectSettings = freshRoot.getChildWithName (IDs::projectSettings);
            page = nullptr;
            server = nullptr;
            auto freshServer = std::make_unique<SynchronizerClass> (freshRoot, nullptr, "/nonexistent");
            {
                std::lock_guard<std::mutex> lock (freshServer->clients.clientsMutex);
                for (int i = 0; i < clientCount; ++i)
                    freshServer->clients.clientRecords.push_back ({ "10.0.0." + std::to_string (i), "Regular",
                                                                    juce::Uuid().toString().toStdString(), {}, {} });
            }
            SynchronizerPreferences fresh (freshServer->synchronizerSettings, nullptr);
            fresh.setSize (800, 555);
            runUntilSettled (fresh);
            single += fresh.rebuildSeconds / juce::jmax (1, fresh.rebuildCount);
        }

        page = nullptr;
        server = nullptr;
        globalUndoManager = nullptr;
        globalProjectSettings = {};
        state.ResumeTiming();
    }

    const auto n = (double) state.iterations();
    state.counters["settleSeconds"] = settle / n;
    state.counters["oneRebuildSeconds"] = single / n;
    state.counters["rebuilds"] = rebuilds / n;
    state.counters["settleOverOne"] = single > 0.0 ? settle / single : 0.0;
}
BENCHMARK (BM_SessionClientsListHundredClientsConnecting)->Unit (benchmark::kMillisecond)->Iterations (5);
} // namespace
