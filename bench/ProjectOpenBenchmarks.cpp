// Opening and saving the large project through the application shell, each timed in
// the same iteration as the bare work on the same bytes, so that the shell's own share
// shows as a ratio:
// - open: file to initialised main component, as the shell does it, against reading the
//   file and juce::ValueTree::readFromStream of its bytes; "later_sets_ms" is the time
//   after the open until the sets that large lanes leave for later are built and every
//   clip's read has started, with the message loop running (not part of the open's time);
//   meanwhile "longest_turn_ms" is the longest one turn of the message loop took (the
//   messages queued, the display's events and the slices beside them): the longest the
//   window's input waited, the loop's longest stall; "longest_stall_ms" the longest gap between two
//   calls of a 1 ms timer and "longest_wait_ms" the longest a message posted from
//   another thread waited (both of these also count the time the toolkit's timer
//   thread, or the posting thread, waited for a core);
// - save: the shell's full save against the same safe write of the saved file's bytes
//   done plainly: a temporary file beside it, fsync, rename and the folder's fsync (the
//   replaced files of both are freed off the clock).

#include "LargeProject.h"
#include "ShellBench.h"

#include "app/ApplicationCommands.h"
#include "app/MainComponent.h"
#include "app/MainWindow.h"
#include "process/ProcessWideState.h"
#include "timeline/MainTimeline.h"
#include "model/Identifiers.h"
#include "tracks/AudioFile.h"
#include "ui/ScriptedDialogService.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <thread>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

namespace
{
/** Items of a project of `numSets` sets of the large shape (40 lanes, 50 items per
    lane and set): 6 sets hold 12,000 items, 32 sets 64,000 (about 24 MB), 256 sets
    512,000 (about 195 MB). */
constexpr int itemsForSets (int numSets) { return numSets * large_project::Shape{}.numTracks * large_project::Shape{}.itemsPerSet; }

/** A project folder holding the large project of `numSets` sets, made once per process,
    size and kind. With `mediaKnownMissing` its audio items' files are known to be
    missing: the save benchmark's saves then all write the same tree, with no question
    about the missing files answered (and every item marked) between two of them. */
const juce::File& largeProjectFile (int numSets = large_project::Shape{}.numSets, bool mediaKnownMissing = false)
{
    static std::map<std::pair<int, bool>, juce::File> files;

    if (auto found = files.find ({ numSets, mediaKnownMissing }); found != files.end())
        return found->second;

    const auto name = (mediaKnownMissing ? "LargeSaved" : "Large") + juce::String (itemsForSets (numSets));
    large_project::Shape shape;
    shape.numSets = numSets;
    auto project = numSets == large_project::Shape{}.numSets ? large_project::shared().createCopy() : large_project::build (shape);
    if (mediaKnownMissing)
        large_project::markMediaKnownMissing (project);

    const auto projectFile = shell_bench::writeProjectFolder (name, project);
    return files.emplace (std::pair { numSets, mediaKnownMissing }, projectFile).first->second;
}

/** The file read into memory and handed to JUCE's own reader. */
juce::ValueTree bareJuceRead (const juce::File& file)
{
    juce::MemoryBlock bytes;
    if (! file.loadFileAsData (bytes))
        return {};

    juce::MemoryInputStream input (bytes, false);
    return juce::ValueTree::readFromStream (input);
}

/** The file's inode: a save puts a new file in place by a rename, so each one gives a
    new inode (the modification time, in whole seconds here, does not tell two saves
    of one second apart). 0 when the file cannot be read. */
ino_t inodeOf (const juce::File& file)
{
    struct stat info {};
    return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 ? info.st_ino : 0;
}

void setCounters (benchmark::State& state, const char* shellName, double shellSeconds,
                  const char* bareName, double bareSeconds, juce::int64 fileSize)
{
    const auto n = (double) juce::jmax ((juce::int64) 1, (juce::int64) state.iterations());
    state.counters[shellName] = 1000.0 * shellSeconds / n;
    state.counters[bareName] = 1000.0 * bareSeconds / n;
    state.counters["ratio"] = bareSeconds > 0.0 ? shellSeconds / bareSeconds : 0.0;
    state.counters["file_MB"] = (double) fileSize / 1.0e6;
    state.SetBytesProcessed ((int64_t) state.iterations() * fileSize);
}

/** Measures how long the message loop goes between two calls of a 1 ms timer
    (message thread): a gap well above 1 ms is the time something else held the loop.
    (A message that posts itself again would keep JUCE's queue from ever running dry,
    and runDispatchLoopUntil from returning.) */
class LoopStallProbe : private juce::Timer
{
public:
    ~LoopStallProbe() override { stopTimer(); }

    void start()
    {
        last = juce::Time::getMillisecondCounterHiRes();
        startTimer (1);
    }

    void stop() { stopTimer(); }

    double longestGapMs() const { return longestGap; }

private:
    void timerCallback() override
    {
        const auto now = juce::Time::getMillisecondCounterHiRes();
        longestGap = std::max (longestGap, now - last);
        last = now;
    }

    double last = 0.0, longestGap = 0.0;
};

/** Measures how long a message posted from another thread waits before the message
    thread runs it: a thread posts one every millisecond, stamped with its time, and the
    longest wait is kept. Unlike the timer's gaps, this leaves out the time the
    toolkit's timer thread itself waits for a core on a busy machine (the message loop
    may be idle meanwhile); the poster's own wait for a core, between its stamp and
    its post, still counts. */
class LoopWaitProbe
{
public:
    ~LoopWaitProbe() { stop(); }

    void start()
    {
        state = std::make_shared<State>();
        poster = std::thread ([s = state]
        {
            while (! s->stopped.load())
            {
                const auto posted = juce::Time::getMillisecondCounterHiRes();
                juce::MessageManager::callAsync ([s, posted]
                {
                    s->longestWait = std::max (s->longestWait, juce::Time::getMillisecondCounterHiRes() - posted);
                });
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            }
        });
    }

    /** Stops posting (message thread); what was posted and has not run yet no longer
        counts once longestWaitMs() has been read. */
    void stop()
    {
        if (state != nullptr)
            state->stopped = true;

        if (poster.joinable())
            poster.join();
    }

    double longestWaitMs() const { return state != nullptr ? state->longestWait : 0.0; }

private:
    struct State
    {
        std::atomic<bool> stopped { false };
        double longestWait = 0.0; // message thread
    };

    std::shared_ptr<State> state;
    std::thread poster;
};

} // namespace

namespace juce
{
// JUCE's own loop step on Linux (juce_linux_Messaging.cpp): dispatches what is ready,
// or returns false at once when nothing is.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
/** Turns the message loop as runDispatchLoopUntil() does (a 1 ms nap when nothing is
    ready) while `keepGoing` holds, and keeps the longest any one turn took. A turn
    runs every message queued, also those posted meanwhile, before the display's
    events are looked at again. */
template <typename Predicate>
double longestLoopTurnMs (Predicate keepGoing)
{
    double longestMs = 0.0;

    while (keepGoing())
    {
        const auto before = juce::Time::getMillisecondCounterHiRes();

        if (juce::dispatchNextMessageOnSystemQueue (true))
            longestMs = std::max (longestMs, juce::Time::getMillisecondCounterHiRes() - before);
        else
            juce::Thread::sleep (1);
    }

    return longestMs;
}

//==============================================================================
// Each iteration: JUCE's bare read, then the shell's open (the read, the hand-over to
// the live tree and the auto-save mirror, the version check and initialize). The time
// reported is the open's; trees and components are destroyed off the clock.
void BM_OpenLargeProject (benchmark::State& state)
{
    if (! shell_bench::hasPrivateHome())
        state.SkipWithError ("no private home folder");

    const auto& file = largeProjectFile ((int) state.range (0)); // built before the clock runs
    double openSeconds = 0.0, bareSeconds = 0.0, laterSetsSeconds = 0.0, longestStallMs = 0.0,
           longestWaitMs = 0.0, longestTurnMs = 0.0;

    for (auto _ : state)
    {
        juce::ValueTree bare;
        bareSeconds += shell_bench::secondsTaken ([&] { bare = bareJuceRead (file); });

        if (! bare.isValid())
        {
            state.SkipWithError ("JUCE did not read the project");
            break;
        }

        bare = {};

        std::unique_ptr<MainComponent> component;
        const auto open = shell_bench::secondsTaken ([&]
        {
            auto tree = MainWindow::readProjectFile (file);
            if (tree.isValid())
                component = std::make_unique<MainComponent> (tree, file.getFullPathName());
        });

        if (component == nullptr || ! component->isInitialised())
        {
            state.SkipWithError ("the project did not open");
            break;
        }

        openSeconds += open;
        state.SetIterationTime (open);

        // Off the clock: the message loop turns until the sets large lanes left for
        // later are built (with whatever else the open posted meanwhile). A probe
        // message posts itself again each time it runs: the longest gap between two of
        // its runs is the longest the loop was kept from the next message meanwhile.
        LoopStallProbe probe;
        LoopWaitProbe waits;
        waits.start();
        laterSetsSeconds += shell_bench::secondsTaken ([&]
        {
            probe.start();
            longestTurnMs = std::max (longestTurnMs, longestLoopTurnMs ([&]
            {
                return component->mainTimeline->hasDeferredSets() || AudioFile::hasFileReadsWaiting();
            }));
            probe.stop();
        });
        waits.stop();
        longestStallMs = std::max (longestStallMs, probe.longestGapMs());
        longestWaitMs = std::max (longestWaitMs, waits.longestWaitMs());

        component = nullptr;
    }

    setCounters (state, "open_ms", openSeconds, "juce_read_ms", bareSeconds, file.getSize());
    state.counters["later_sets_ms"] = 1000.0 * laterSetsSeconds / (double) juce::jmax ((juce::int64) 1, (juce::int64) state.iterations());
    state.counters["longest_turn_ms"] = longestTurnMs;
    state.counters["longest_stall_ms"] = longestStallMs;
    state.counters["longest_wait_ms"] = longestWaitMs;
    state.counters["items"] = (double) itemsForSets ((int) state.range (0));
}

//==============================================================================
// The floor of the probes above on this machine: the message loop turns with
// nothing but the probes for as long as the 256 sets' build lasts (about 6 s), so
// that what the build adds to the probes' figures shows.
void BM_MessageLoopFloor (benchmark::State& state)
{
    double longestStallMs = 0.0, longestWaitMs = 0.0, longestTurnMs = 0.0;

    for (auto _ : state)
    {
        LoopStallProbe probe;
        LoopWaitProbe waits;
        waits.start();
        probe.start();
        const auto seconds = shell_bench::secondsTaken ([&]
        {
            const auto end = juce::Time::getMillisecondCounterHiRes() + 6000.0;
            longestTurnMs = std::max (longestTurnMs, longestLoopTurnMs ([end]
            {
                return juce::Time::getMillisecondCounterHiRes() < end;
            }));
        });
        probe.stop();
        waits.stop();
        state.SetIterationTime (seconds);
        longestStallMs = std::max (longestStallMs, probe.longestGapMs());
        longestWaitMs = std::max (longestWaitMs, waits.longestWaitMs());
    }

    state.counters["longest_turn_ms"] = longestTurnMs;
    state.counters["longest_stall_ms"] = longestStallMs;
    state.counters["longest_wait_ms"] = longestWaitMs;
}

//==============================================================================
// The shell's save as the operator triggers it: the Save command through the main
// component's command manager (as its key and its menu item invoke it), on the
// component shown in a window of its own, with the auto-save thread running as in
// the program (the edits a save makes reach its mirror as usual). Each iteration:
// the plain safe write of the bytes the shell saved last (the baseline, beside it
// in the counters), the message loop left to run what the last save posted (off
// the clock, as an operator's program idles between saves), then the save.
void BM_SaveLargeProject (benchmark::State& state)
{
    // Any question or message would wait for an operator: recorded instead, and reported.
    auto previous = DialogService::setInstance (std::make_unique<ScriptedDialogService>());
    const auto& file = largeProjectFile ((int) state.range (0), true);
    const auto bareTarget = file.getSiblingFile ("bare.qvp");
    double saveSeconds = 0.0, bareSeconds = 0.0, safeSeconds = 0.0;

    {
        auto tree = MainWindow::readProjectFile (file);
        MainComponent component (tree, file.getFullPathName());
        component.setSize (1400, 900);
        component.addToDesktop (juce::ComponentPeer::windowHasTitleBar);
        component.setVisible (true);

        const auto saveCommand = [&component]
        {
            return component.commandManager.invokeDirectly (CommandIDs::save, false);
        };

        // The first save writes the layout values; every later one writes the same bytes.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (500);
        if (! saveCommand())
            state.SkipWithError ("the Save command was not performed");

        juce::MemoryBlock saved;
        file.loadFileAsData (saved);

        for (auto _ : state)
        {
            bool bareOk = false, safeOk = false, shellOk = false;
            // The shell's save keeps the replaced file aside and frees it on another
            // thread after the save returns: the bare write's old file is freed off
            // the clock too, instead of being truncated inside it.
            // Each timed write starts with nothing waiting for the disk (::sync off the
            // clock): a file freed just before would otherwise be committed inside the
            // next one's fsync, and the first of them pay for what the others left.
            bareTarget.deleteFile();
            ::sync();
            bareSeconds += shell_bench::secondsTaken ([&] { bareOk = shell_bench::bareWriteAndSync (bareTarget, saved); });
            bareTarget.deleteFile();
            ::sync();
            safeSeconds += shell_bench::secondsTaken ([&] { safeOk = shell_bench::bareSafeWrite (bareTarget, saved); });
            juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
            ::sync();

            const auto before = inodeOf (file);
            const auto save = shell_bench::secondsTaken ([&] { shellOk = saveCommand(); });

            const auto failure = ! (bareOk && safeOk) ? juce::String ("the bare write failed")
                               : ! shellOk ? juce::String ("the Save command was not performed")
                               : inodeOf (file) == before ? juce::String ("the save wrote nothing")
                               : file.getSize() != (juce::int64) saved.getSize()
                                   ? "the save wrote " + juce::String (file.getSize()) + " bytes, not " + juce::String ((juce::int64) saved.getSize())
                                   : juce::String();

            if (failure.isNotEmpty())
            {
                state.SkipWithError (failure.toRawUTF8());
                break;
            }

            saveSeconds += save;
            state.SetIterationTime (save);
        }

        component.removeFromDesktop();
    }

    auto used = DialogService::setInstance (std::move (previous));
    if (auto* dialogs = dynamic_cast<ScriptedDialogService*> (used.get()); dialogs != nullptr && ! dialogs->getRequests().empty())
        state.SkipWithError (("the save asked: " + dialogs->getRequests().back().title).toRawUTF8());

    bareTarget.deleteFile();
    setCounters (state, "save_ms", saveSeconds, "bare_write_fsync_ms", bareSeconds, file.getSize());
    const auto n = (double) juce::jmax ((juce::int64) 1, (juce::int64) state.iterations());
    state.counters["bare_safe_write_ms"] = 1000.0 * safeSeconds / n;
    state.counters["ratio_to_safe_write"] = safeSeconds > 0.0 ? saveSeconds / safeSeconds : 0.0;
    state.counters["items"] = (double) itemsForSets ((int) state.range (0));
}

// The argument is the number of sets: 12,000, 64,000 and 512,000 items, so that the
// rows show how the open grows with the items.
BENCHMARK (BM_OpenLargeProject)->ArgName ("sets")->Arg (6)->Arg (32)->Arg (256)
    ->Unit (benchmark::kMillisecond)->UseManualTime()->Iterations (3);
BENCHMARK (BM_MessageLoopFloor)->Unit (benchmark::kMillisecond)->UseManualTime()->Iterations (1);
BENCHMARK (BM_SaveLargeProject)->ArgName ("sets")->Arg (32)->Arg (256)
    ->Unit (benchmark::kMillisecond)->UseManualTime()->Iterations (5);
} // namespace
