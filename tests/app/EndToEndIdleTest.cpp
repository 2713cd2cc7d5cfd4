// The real program with a small show open: while the transport is stopped no thread
// but the audio device's own wakes more than 100 times a second; while it plays, no
// thread but the audio device's, the event thread and those the blocks drive. Wake-ups are
// counted, not timed: each is a voluntary context switch of the thread in the kernel's
// books (/proc/<pid>/task/<tid>/status), so a loaded machine cannot make them more.

#include "EndToEndSupport.h"
#include "media/MediaFixtures.h"
#include "app/MainWindow.h"

#include <algorithm>
#include <map>
#include <sstream>

using namespace e2e;

namespace
{
/** One thread of a process as the kernel counts it. */
struct IdleThreadCount
{
    juce::String name;
    std::int64_t wakeUps = 0;    // voluntary context switches
    std::int64_t cpuNanos = 0;   // time on a CPU
};

std::map<int, IdleThreadCount> countIdleThreads (pid_t pid)
{
    std::map<int, IdleThreadCount> threads;
    const juce::File tasks ("/proc/" + juce::String (pid) + "/task");

    for (const auto& task : tasks.findChildFiles (juce::File::findDirectories, false))
    {
        IdleThreadCount count;
        count.name = task.getChildFile ("comm").loadFileAsString().trim();

        for (const auto& line : juce::StringArray::fromLines (task.getChildFile ("status").loadFileAsString()))
            if (line.startsWith ("voluntary_ctxt_switches:"))
                count.wakeUps = line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue();

        count.cpuNanos = task.getChildFile ("schedstat").loadFileAsString().upToFirstOccurrenceOf (" ", false, false)
                             .getLargeIntValue();
        threads[task.getFileName().getIntValue()] = count;
    }

    return threads;
}

/** Wake-ups per second and share of a core of every thread alive at both ends of a
    span of `spanMs` (counted by the process's own books at both ends). */
struct IdleSpan
{
    struct Thread
    {
        int tid = 0;
        juce::String name;
        double wakeUpsPerSecond = 0.0;
        double corePercent = 0.0;
    };

    std::vector<Thread> threads;
    double totalCorePercent = 0.0;

    std::string table() const
    {
        std::ostringstream out;

        for (const auto& t : threads)
            out << "  " << t.tid << " " << t.name << ": " << juce::String (t.wakeUpsPerSecond, 1) << "/s, "
                << juce::String (t.corePercent, 2) << " %\n";

        out << "  total: " << juce::String (totalCorePercent, 2) << " % of a core\n";
        return out.str();
    }
};

IdleSpan measureIdleSpan (pid_t pid, int spanMs)
{
    const auto before = countIdleThreads (pid);
    const auto start = juce::Time::getMillisecondCounterHiRes();
    juce::Thread::sleep (spanMs); // the span over which the counts are taken, not a wait for an event
    const auto after = countIdleThreads (pid);
    const auto seconds = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;

    IdleSpan span;

    for (const auto& [tid, end] : after)
    {
        const auto begin = before.find (tid);

        if (begin == before.end())
            continue;

        const auto cpu = (double) (end.cpuNanos - begin->second.cpuNanos) / 1.0e9 / seconds * 100.0;
        span.threads.push_back ({ tid, end.name, (double) (end.wakeUps - begin->second.wakeUps) / seconds, cpu });
        span.totalCorePercent += cpu;
    }

    return span;
}

class EndToEndIdle : public EndToEndWithXInputOnJack
{
protected:
    /** The small show: a note lane of 40 cues half a second apart, each sending OSC
        on its start and end, and a visual media lane playing a clip from 1 s. */
    juce::File smallShow()
    {
        const auto clip = media_fixtures::file ("clip25.mp4");
        const auto file = savedNewProject ("Show");

        if (! clip.existsAsFile() || ! file.existsAsFile())
            return {};

        auto tree = MainWindow::readProjectFile (file);
        auto timeline = tree.getOrCreateChildWithName (IDs::timelineNode, nullptr);
        auto lanes = emptiedRegularLanes (timeline);

        std::vector<juce::ValueTree> cues;

        for (int i = 0; i < 40; ++i)
            cues.push_back (noteItem (i * 480, 240));

        auto cueLane = laneWithItems (IDs::noteTrackNode, "Cues", cues);
        juce::ValueTree triggers (IDs::triggersNode);

        for (int moment : { 1, 2 })
            triggers.appendChild (juce::ValueTree (IDs::singleTrigger, { { IDs::triggerType, 2 }, { IDs::triggerMoment, moment },
                                                                         { IDs::oscMessage, "/cue, s, $notename" },
                                                                         { IDs::oscOutputIndex, 0 }, { IDs::oscOutputId, 0 } }),
                                  nullptr);

        cueLane.appendChild (triggers, nullptr);
        lanes.appendChild (cueLane, nullptr);
        lanes.appendChild (laneWithItems (IDs::videoTrackNode, "Screen",
                                          { mediaItem (IDs::videoFileNodeType, juce::Uuid().toString(), 960, 2.0, clip) }),
                           nullptr);

        return rewriteProjectFile (file, tree) ? file : juce::File();
    }
};
} // namespace

TEST_F (EndToEndIdle, NoThreadButTheAudioAndEventThreadsWakesMoreThanAHundredTimesASecond)
{
    const auto show = smallShow();
    ASSERT_TRUE (show.existsAsFile()) << "the program made the show, and the clip fixture exists";

    AppProcess app (home, {}, show.getFullPathName(), onDisplayAndJack);
    ASSERT_TRUE (app.waitForProject());
    ASSERT_TRUE (waitForMappedWindow());

    // The audio device plays: its callback thread is the one woken by every period.
    ASSERT_TRUE (app.send ("position").contains ("|48000|")) << "the program plays on the test's JACK server";

    // The first seconds after the project opened still carry its load (the sets
    // built in slices, the clip's first picture, the displays' last busy polls):
    // counted and shown, but the stopped show is the span after them.
    const auto opened = measureIdleSpan (app.processId(), 2000);
    std::cout << "just opened:\n" << opened.table();

    const auto stopped = measureIdleSpan (app.processId(), 2000);
    const auto audioPeriodsPerSecond = 48000.0 / 512.0;

    std::cout << "stopped:\n" << stopped.table();

    // Left out: the audio device's callback thread, which wakes once a period (93.75
    // times a second here; the JACK library's thread, unnamed, so it carries the
    // program's name, as no thread of the program's own does). Every other thread
    // counts: the message thread, the toolkit's timer thread (woken twice per round of
    // due timers) and the session thread with hosting off among them.
    const auto messageThread = app.processId();
    const auto programName = juce::File ("/proc/" + juce::String (messageThread) + "/comm").loadFileAsString().trim();

    const auto expectAsleep = [&] (const IdleSpan& span, const char* when)
    {
        juce::StringArray counted;
        bool messageThreadCounted = false;
        double audioCallbackCorePercent = 0.0;

        for (const auto& thread : span.threads)
        {
            const bool audioCallback = thread.tid != messageThread && thread.name == programName
                                    && std::abs (thread.wakeUpsPerSecond - audioPeriodsPerSecond) < 0.15 * audioPeriodsPerSecond;

            if (audioCallback)
            {
                audioCallbackCorePercent += thread.corePercent;
                continue;
            }

            counted.add (thread.name);
            messageThreadCounted = messageThreadCounted || thread.tid == messageThread;
            EXPECT_LE (thread.wakeUpsPerSecond, 100.0) << thread.name << " (" << thread.tid << ") wakes " << when;
        }

        for (const auto* name : { "JUCE Timer", "sessionThread" })
            EXPECT_TRUE (counted.contains (name)) << name << " was counted " << when;

        EXPECT_TRUE (messageThreadCounted) << when;

        // The share of a core, shown and not checked: time on a CPU grows on a loaded
        // machine (caches, frequency), and on this Debug build the audio callback alone
        // takes about a whole percent.
        std::cout << when << ", the program: " << juce::String (span.totalCorePercent, 2) << " % of a core, "
                  << juce::String (span.totalCorePercent - audioCallbackCorePercent, 2) << " % without the audio callback\n";
    };

    expectAsleep (stopped, "stopped");

    ASSERT_EQ (app.send ("play"), "ok");
    const auto playing = measureIdleSpan (app.processId(), 2000);
    std::cout << "playing:\n" << playing.table();

    // Playing, the displays draw what changed once a frame of the display clock (30
    // a second), each frame one wake of the message thread and one when the X server
    // has taken the picture; the toolkit's timer thread is left to the few timers of
    // their own. Each used to wake them several hundred times a second. Left out: the
    // audio callback, the event thread ("digital_collector", woken at the cues'
    // moments and once a block), the threads each block wakes ("playback", which hands
    // the block's timing on, once a block), and the video thread (checked below).
    for (const auto& thread : playing.threads)
    {
        const bool drivenByTheBlocks = thread.name == programName || thread.name == "playback";

        if (thread.tid != messageThread
            && (thread.name == "digital_collect" || thread.name == "video_track"
                || (drivenByTheBlocks && thread.wakeUpsPerSecond < 1.15 * audioPeriodsPerSecond)))
            continue;

        EXPECT_LE (thread.wakeUpsPerSecond, 100.0) << thread.name << " (" << thread.tid << ") wakes while playing";
    }

    // Playing, the video thread wakes for its pictures (25 a second), the items' edges
    // and the timings that do not play on as announced; at most once a block for the
    // last (93.75 a second, on a machine so loaded that the blocks come late). A pass
    // every 2 ms made 500.
    const auto videoThread = std::find_if (playing.threads.begin(), playing.threads.end(),
                                           [] (const auto& thread) { return thread.name == "video_track"; });
    ASSERT_NE (videoThread, playing.threads.end()) << "the video lane's thread ran through the span";
    EXPECT_LE (videoThread->wakeUpsPerSecond, 200.0) << "the video thread (" << videoThread->tid << ") wakes while playing";

    ASSERT_EQ (app.send ("stop"), "ok");

    // After a stop the displays show where it stopped and the levels fall to rest
    // (seconds, while the meters move): shown.
    std::cout << "just stopped:\n" << measureIdleSpan (app.processId(), 2000).table();

    EXPECT_TRUE (app.quit());
}
