#include "engine/EventPassFixture.h"

#include "engine/MidiOutputSet.h"
#include "engine/WakeWord.h"
#include "process/OutputHold.h"
#include "support/RealtimeScheduling.h"
#include "tracks/GroupTrack.h"

#include <chrono>
#include <new>
#include <sys/mman.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>
#include <thread>

//==============================================================================
// The window

TEST_F (EventPassTest, WindowAdvancesAtMostTwiceRealTimeAndNeverPastTheAudio)
{
    playTo (1.0);
    ASSERT_TRUE (ev().isPlaying());

    struct Step { std::uint32_t elapsedMs; double target, start, end; };
    const Step steps[] = {
        { 100, 2.0, 1.0, 1.2 },     // 100 ms late: 200 ms of position, the rest later
        { 100, 2.0, 1.2, 1.4 },
        { 1000, 1.45, 1.4, 1.45 },  // never past the audio position
        { 1, 1.45, 1.45, 1.45 },    // caught up
    };

    for (const auto& s : steps)
    {
        passAt (s.target, s.elapsedMs);
        EXPECT_DOUBLE_EQ (ev().getWindowStart(), s.start) << s.elapsedMs << " ms to " << s.target;
        EXPECT_DOUBLE_EQ (ev().getWindowEnd(), s.end) << s.elapsedMs << " ms to " << s.target;
    }

    // The audio position moved back without a locate: no window, the next one starts there.
    passAt (1.3);
    passAt (1.301);
    EXPECT_DOUBLE_EQ (ev().getWindowStart(), 1.3);
    EXPECT_DOUBLE_EQ (ev().getWindowEnd(), 1.301);

    // The millisecond counter wraps: the elapsed time is still the unsigned difference.
    clockMs = 0xfffffffeu;
    passAt (1.302);
    passAt (1.5, 3); // 0xfffffffe + 3 wraps to 1
    EXPECT_DOUBLE_EQ (ev().getWindowEnd(), 1.302 + 0.006);
}

// The audio computes a block ahead of what is heard: the window stops at the position
// the newer timing slot puts at the pass time, short of the audio position, and every
// moment still fires once, in the pass that reaches it.
TEST_F (EventPassTest, WindowStopsWhereTheNewerBlockPlaysNow)
{
    addLaneAction (triggerTrack, oscAction (1, "/s"));
    addItemAt (triggerTrack, 1.0035, 0.5); // tick 963: 1.003125 s
    settleAll();
    playTo (1.0);
    recorder.take();

    ev().target.timing.store ({ true, 1.0f, 1.0, clockMs, 1 }); // a 10 ms block from 1.0, stamped now

    const std::pair<double, Sends> passes[] = {
        { 1.001, {} }, { 1.002, {} }, { 1.003, {} }, { 1.004, { "/s" } }, { 1.005, {} },
    };

    for (const auto& [end, expected] : passes)
    {
        passAt (1.010);
        EXPECT_DOUBLE_EQ (ev().getWindowEnd(), end);
        EXPECT_EQ (recorder.take(), expected) << "window ending at " << end;
    }

    // The next block, at half speed; never past the audio position.
    ev().target.timing.store ({ true, 0.5f, 1.005, clockMs, 2 });
    passAt (1.006, 4);
    EXPECT_DOUBLE_EQ (ev().getWindowEnd(), 1.006);
    ev().target.timing.store ({ true, 0.5f, 1.006, clockMs, 3 });
    passAt (1.2, 4);
    EXPECT_DOUBLE_EQ (ev().getWindowEnd(), 1.008);

    // A block behind the window (written before a locate took effect, say): the
    // window stays empty and nothing is swept; the next one starts where it stood.
    ev().target.timing.store ({ true, 1.0f, 0.5, clockMs, 4 });
    passAt (1.2);
    EXPECT_DOUBLE_EQ (ev().getWindowStart(), 1.008);
    EXPECT_DOUBLE_EQ (ev().getWindowEnd(), 1.008);

    // Stopped blocks hold nothing back.
    ev().target.timing.store ({ false, 1.0f, 0.5, clockMs, 5 });
    passAt (1.2);
    EXPECT_DOUBLE_EQ (ev().getWindowEnd(), 1.010);
    EXPECT_EQ (recorder.take(), Sends {});
}

// With both stamps on the high-resolution counter the position playing now is taken
// to the fraction of a millisecond; whole milliseconds alone would put it up to a
// millisecond off (here: the same millisecond, so no time at all).
TEST_F (EventPassTest, ThePositionPlayingNowFollowsTheHighResolutionStamps)
{
    playTo (1.0);
    std::uint64_t blockNumber = 0;

    // The slot stamped in the millisecond before the last pass (at C), the pass 3 ms
    // after it: whole milliseconds say 4 ms, the fractions say otherwise.
    struct Case { double slotFraction, passFraction, expectedEnd; };
    const Case cases[] = {
        { 0.2, 0.8, 1.0 + 0.0046 },  // C - 0.8 to C + 3.8
        { 0.9, 0.1, 1.0 + 0.0032 },  // C - 0.1 to C + 3.1
        { -1.0, 0.8, 1.0 + 0.004 },  // a slot of a scripted clock: whole milliseconds
    };

    for (const auto& c : cases)
    {
        // Each case starts again from the block's first position.
        locate (1.0);
        passAt (1.0);

        const auto last = clockMs;
        TimingSlot slot { true, 1.0f, 1.0, last - 1, ++blockNumber };
        slot.timeMsHiRes = c.slotFraction < 0.0 ? 0.0 : last - 1 + c.slotFraction;
        ev().target.timing.store (slot);
        ev().target.targetPosition.store (1.010);
        clockMs = last + 3;
        ev().runPass (clockMs, clockMs + c.passFraction);
        EXPECT_NEAR (ev().getWindowEnd(), c.expectedEnd, 1.0e-9) << "slot +" << c.slotFraction << ", pass +" << c.passFraction;
    }
}

// The window's limit of twice the real time counts the time between passes on the
// high-resolution counter when both passes have a stamp there: a pass that woke late
// and the next one on time can share a whole millisecond, and the window must still
// move (and fire what it reaches) in the second.
TEST_F (EventPassTest, TheWindowLimitCountsHighResolutionTimeBetweenPasses)
{
    addLaneAction (triggerTrack, oscAction (1, "/s"));
    addItemAt (triggerTrack, 1.0035, 0.5); // tick 963: 1.003125 s
    settleAll();
    playTo (1.0);
    recorder.take();
    ev().target.targetPosition.store (1.010);

    // Passes at whole milliseconds after the last one, plus a fraction on the
    // high-resolution counter.
    struct Pass { std::uint32_t ms; double fraction, expectedEnd; Sends sent; };
    const Pass passes[] = {
        { 1, 0.05, 1.0 + 0.002, {} },      // after a scripted pass: whole milliseconds
        { 1, 0.95, 1.0 + 0.0038, { "/s" } }, // 0.9 ms later, in the same millisecond
        { 2, 0.1, 1.0 + 0.0041, {} },      // 0.15 ms later, across a millisecond
        { 2, 0.1, 1.0 + 0.0041, {} },      // no time at all
    };

    const auto base = clockMs;

    for (const auto& p : passes)
    {
        clockMs = base + p.ms;
        ev().runPass (clockMs, clockMs + p.fraction);
        EXPECT_NEAR (ev().getWindowEnd(), p.expectedEnd, 1.0e-9) << "pass at +" << p.ms + p.fraction;
        EXPECT_EQ (recorder.take(), p.sent) << "pass at +" << p.ms + p.fraction;
    }

    // A scripted pass after stamped ones counts whole milliseconds again.
    passAt (1.010, 1);
    EXPECT_NEAR (ev().getWindowEnd(), 1.0 + 0.0061, 1.0e-9);
}

// A callback that runs late hands its block over after the moments at its start are
// due, and a lost cycle hands none. The blocks are stamped with their device cycle's
// first frame, so the window follows that clock on past the block handed over, three
// blocks' length at most (a late callback and two lost cycles); a block that then
// stops short of the window does not pull it back.
TEST_F (EventPassTest, ALateCallbackHoldsBackNoMomentWhoseTimeHasCome)
{
    addLaneAction (triggerTrack, oscAction (1, "/s"));
    addItemAt (triggerTrack, 1.0157, 0.5); // tick 975: 1.015625 s, in the block after the one handed over
    addItemAt (triggerTrack, 1.0365, 0.5); // tick 995: 1.036458 s, in the third block after it
    addItemAt (triggerTrack, 1.0480, 0.5); // tick 1006: 1.047917 s, past the third block
    settleAll();
    playTo (1.0);
    recorder.take();

    // A 512-frame block from 1.0, its cycle stamped at the last pass.
    const auto blockEnd = 1.0 + 512 / 48000.0;
    const auto stamp = clockMs;
    TimingSlot slot { true, 1.0f, 1.0, stamp, 1 };
    slot.timeMsHiRes = stamp;
    ev().target.timing.store (slot);
    ev().target.targetPosition.store (blockEnd);

    // The next callback does not come: the passes follow the clock.
    struct Pass { std::uint32_t afterMs; double expectedEnd; Sends sent; };
    const Pass passes[] = {
        { 8, 1.008, {} },
        { 14, 1.014, {} },                  // past the block handed over
        { 17, 1.017, { "/s" } },            // the moment's time has come
        { 37, 1.037, { "/s" } },            // two cycles lost: still on time
        { 60, blockEnd + 3 * 512 / 48000.0, {} }, // three blocks past it at most
    };

    for (const auto& p : passes)
    {
        clockMs = stamp + p.afterMs;
        ev().runPass (clockMs, (double) clockMs);
        EXPECT_NEAR (ev().getWindowEnd(), p.expectedEnd, 1.0e-9) << "pass at +" << p.afterMs;
        EXPECT_EQ (recorder.take(), p.sent) << "pass at +" << p.afterMs;
    }

    // The late callback stops short of the window: the window does not step back, so
    // the play going on from the stopped position sweeps nothing it swept already.
    ev().target.timing.store ({ false, 1.0f, blockEnd, clockMs, 2 });
    ev().target.moving.store (false);
    passAt (blockEnd);
    passAt (blockEnd);
    EXPECT_NEAR (ev().getWindowStart(), blockEnd + 3 * 512 / 48000.0, 1.0e-9);
}

// The real thread asks for real-time scheduling at the lowest priority, below every
// real-time audio thread; where the system refuses, it runs on at normal priority.
// Tools that list threads (top, perf) know it by its name's first 15 bytes: Linux
// refuses the whole "digital_collector", which left it under the program's name.
TEST (EventThreadScheduling, RealTimeWhereTheSystemAllows)
{
    const bool allowed = systemAllowsRealtimeThreads();

    TrackListPublication<TimelineTrack> lanes;
    MidiOutputSet outputs;
    DigitalCollectorThread thread (lanes, outputs);

    // A pass when the thread starts, and one whenever something wakes it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);

    while (thread.getPassCount() < 3 && std::chrono::steady_clock::now() < deadline)
    {
        wakeEventThreads();
        std::this_thread::yield();
    }

    ASSERT_GE (thread.getPassCount(), 3u) << "the thread runs its passes either way";

    const auto [policy, priority] = thread.getScheduling();

    if (allowed)
    {
        EXPECT_EQ (policy, SCHED_FIFO);
        EXPECT_EQ (priority, DigitalCollectorThread::realtimePriority);
    }
    else
    {
        EXPECT_EQ (policy, SCHED_OTHER);
    }

    juce::StringArray systemNames;

    for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
        systemNames.add (task.getChildFile ("comm").loadFileAsString().trim());

    EXPECT_TRUE (systemNames.contains ("digital_collect")) << systemNames.joinIntoString (", ").toStdString();
}

//==============================================================================
TEST_F (EventPassTest, StoppedTransportFiresNothingAndALocateWaitsForTheStart)
{
    addLaneAction (triggerTrack, oscAction (1, "/fx/start"));
    addLaneAction (triggerTrack, oscAction (2, "/fx/end"));
    addItemAt (triggerTrack, 1.0, 1.0);
    settleAll();

    locate (1.5);

    for (int i = 0; i < 5; ++i)
        passAt (1.5, 100);

    EXPECT_FALSE (ev().isPlaying());
    EXPECT_FALSE (ev().target.moving.load()) << "the window has nowhere to go";
    EXPECT_EQ (recorder.take(), Sends {});

    // Playback starts at the locate: the item under way starts once, in the start transition.
    passAt (1.501);
    EXPECT_TRUE (ev().isPlaying());
    EXPECT_EQ (recorder.take(), (Sends { "/fx/start" }));

    playTo (1.9);
    EXPECT_EQ (recorder.take(), Sends {});
    playTo (2.1);
    EXPECT_EQ (recorder.take(), (Sends { "/fx/end" }));
}

//==============================================================================
TEST_F (EventPassTest, MomentsAtTheWindowEdgesFireInTheWindowThatEndsOnThem)
{
    addLaneAction (triggerTrack, oscAction (1, "/s"));
    addLaneAction (triggerTrack, oscAction (2, "/e"));
    addItemAt (triggerTrack, 0.5, 0.5);
    settleAll();

    // Windows of exactly a quarter second: (0, 0.25], (0.25, 0.5], ...
    const std::pair<double, Sends> passes[] = {
        { 0.25, {} },
        { 0.5, { "/s" } },  // start at the window's end: this pass
        { 0.75, {} },       // start at the window's start: already fired
        { 1.0, { "/e" } },
        { 1.25, {} },
    };

    for (const auto& [target, expected] : passes)
    {
        passAt (target, 1000);
        EXPECT_EQ (recorder.take(), expected) << "window ending at " << target;
    }
}

TEST_F (EventPassTest, AMomentInsideTheFirstWindowOfAStartFiresOnce)
{
    addLaneAction (triggerTrack, oscAction (1, "/s"));
    addItemAt (triggerTrack, 0.25, 0.5);
    settleAll();

    // The start transition and the main pass test the same window (0, 0.5].
    passAt (0.5, 1000);
    EXPECT_EQ (recorder.take(), (Sends { "/s" }));
}

//==============================================================================
TEST_F (EventPassTest, StartingInsideAnItemSendsItsStateOnlyWithTracking)
{
    addLaneAction (triggerTrack, oscAction (1, "/s, f, $fadein"));
    addLaneAction (triggerTrack, oscAction (3, "/fic"));
    addLaneAction (triggerTrack, oscAction (4, "/fo, f, $fadeout"));
    addLaneAction (triggerTrack, oscAction (2, "/e"));
    // 1.0 .. 3.0, fade-in complete at 1.5, fade-out from 2.5.
    addItemAt (triggerTrack, 1.0, 2.0, { { IDs::fadeIn, fadeTicks (0.5) }, { IDs::fadeOut, fadeTicks (0.5) } });
    settleAll();

    struct Case { bool tracking; double startAt; Sends atStart; };
    const Case cases[] = {
        { true, 2.0, { "/s 0.00", "/fic" } },        // after the fade-in: both, at the window's end
        { true, 1.25, { "/s 0.25" } },               // inside the fade-in: what is left of it
        { false, 2.0, {} },                          // nothing until the next moment
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.tracking ? "tracking" : "not tracking");
        ev().triggerTracking.store (c.tracking);
        locate (c.startAt);
        passAt (c.startAt, 100);
        recorder.take();

        passAt (c.startAt + 0.001);
        EXPECT_EQ (recorder.take(), c.atStart) << "started at " << c.startAt;

        playTo (c.startAt + 0.1);
        EXPECT_EQ (recorder.take(), Sends {}) << "later passes fire only their own moments";

        playTo (3.1);
        const Sends rest = c.startAt < 1.5 ? Sends { "/fic", "/fo 0.50", "/e" } : Sends { "/fo 0.50", "/e" };
        EXPECT_EQ (recorder.take(), rest);

        stopPass();
        recorder.take();
    }
}

//==============================================================================
TEST_F (EventPassTest, StoppingInsideAnItemSendsItsEndOnce)
{
    triggerTrack.setProperty (IDs::trackIsMa3, true, nullptr); // console target: sequence "FX", type 23
    addLaneAction (triggerTrack, oscAction (3, "/fic"));
    addLaneAction (triggerTrack, oscAction (4, "/fo, f, $fadeout"));
    addLaneAction (triggerTrack, oscAction (2, "/e"));
    addItemAt (triggerTrack, 1.0, 2.0, { { IDs::fadeIn, fadeTicks (0.5) }, { IDs::fadeOut, fadeTicks (0.5) } });
    settleAll();

    playTo (1.2);
    EXPECT_EQ (recorder.take(), (Sends { "/cmd On sequence \"FX\" fade 0.50" }));

    stopPass();
    EXPECT_FALSE (ev().isPlaying());
    EXPECT_EQ (recorder.take(), (Sends { "/fic", "/fo 0.00", "/cmd Off sequence \"FX\"", "/e" }))
        << "fade moments still to come are sent, the console off without a fade";

    for (int i = 0; i < 5; ++i)
        stopPass();

    EXPECT_EQ (recorder.take(), Sends {}) << "the stop transition fires once";

    // Stopped after the fade-in: only what is still to come.
    passAt (1.6, 1000);
    passAt (1.601);
    recorder.take();
    stopPass();
    EXPECT_EQ (recorder.take(), (Sends { "/fo 0.00", "/cmd Off sequence \"FX\"", "/e" }));
}

//==============================================================================
TEST_F (EventPassTest, JumpsWithinTheSetSendTheStatesOfWhatTheyLandInAndLeave)
{
    addLaneAction (triggerTrack, oscAction (1, "/s"));
    addLaneAction (triggerTrack, oscAction (2, "/e"));
    addLaneAction (triggerTrack, midiAction (5, 4, 7, 100, 0));  // value change: CC 7
    addLaneAction (triggerTrack, midiAction (6, 4, 8, 100, 0));  // during fade-in: CC 8
    addLaneAction (triggerTrack, midiAction (7, 4, 9, 100, 0));  // during fade-out: CC 9
    addItemAt (triggerTrack, 1.0, 2.0, { { IDs::fadeIn, fadeTicks (0.5) }, { IDs::fadeOut, fadeTicks (0.5) } });
    settleAll();

    playTo (0.5);
    recorder.take();

    // Into the steady part: the start value of value-change and fade-in actions, the tracked start.
    locate (2.0);
    passAt (2.0);
    passAt (2.001);
    EXPECT_EQ (recorder.take(), (Sends { "midi Out b0 07 64", "midi Out b0 08 64", "/s" }));

    playTo (2.1);
    EXPECT_EQ (recorder.take(), Sends {});

    // Out of it again: its end.
    locate (5.0);
    passAt (5.0);
    passAt (5.001);
    EXPECT_EQ (recorder.take(), (Sends { "/e" }));

    // A locate whose position the audio reports only a block later: the block begun
    // before it reports the old position once, and nothing between the two fires.
    playTo (5.1);
    addItemAt (triggerTrack, 6.0, 0.5);
    settleAll();
    locate (7.0);
    passAt (7.0);
    passAt (5.103); // late block from before the locate
    passAt (7.001);
    passAt (7.002);
    EXPECT_EQ (recorder.take(), Sends {});
    EXPECT_GE (ev().getWindowStart(), 7.0);

    // Two locates stamped in the same millisecond are both taken.
    LocateTargets targets;
    targets.eventThread = &ev().seek;
    handOverLocate (targets, 8.0, 0, 5);
    passAt (8.0);
    handOverLocate (targets, 9.0, 0, 5);
    passAt (9.0);
    EXPECT_EQ (ev().getWindowStart(), 9.0);
}

//==============================================================================
TEST_F (EventPassTest, ALocateIntoAnotherSetStopsTheOldSetsItemsBeforeStartingTheNewOnes)
{
    addLaneAction (triggerTrack, oscAction (1, "/start, s,$setname, f, $duration"));
    addLaneAction (triggerTrack, oscAction (2, "/end, s,$setname, f, $duration"));
    addItemAt (triggerTrack, 0.5, 1.0);
    addItemNode (triggerTrack, IDs::triggerNodeType, 1, 0, 960); // set 1 at 60 bpm: 0 .. 2 s
    settleAll();

    playTo (1.0);
    EXPECT_EQ (recorder.take(), (Sends { "/start Main set 1.00" }));

    locate (0.5, 1);
    passAt (0.5);
    EXPECT_EQ (recorder.take(), (Sends { "/end Main set 1.00", "/start  2.00" }))
        << "within one pass; set 1 is not in use, so its name is empty";

    playTo (0.6);
    EXPECT_EQ (recorder.take(), Sends {});
}

//==============================================================================
namespace
{
/** A lane of `kind` that notes how the event thread steps and cues it. */
class RecordingLane : public TimelineTrack
{
public:
    RecordingLane (Timeline* owner, int kind) : TimelineTrack (owner, juce::ValueTree ("recordingLane"), nullptr)
    {
        trackType = kind;
    }

    void stepTimecode (const TimecodeStepWindow& w) noexcept override { steps.push_back (w); }

    void processSwitcherCues (bool jumped, bool starting, juce::uint8 set, double windowStart, double windowEnd,
                              double previousStart, double previousEnd) noexcept override
    {
        cues.push_back ({ jumped, starting, set, windowStart, windowEnd, previousStart, previousEnd });
    }

    struct Cue
    {
        bool jumped, starting;
        juce::uint8 set;
        double windowStart, windowEnd, previousStart, previousEnd;
    };

    std::vector<TimecodeStepWindow> steps;
    std::vector<Cue> cues;
};
} // namespace

TEST_F (EventPassTest, MainPassesStepEveryLanesTimecodeAndCueSwitcherLanesWithTheWindow)
{
    auto timecode = std::make_shared<RecordingLane> (timeline.get(), TrackType::timecode);
    auto switcher = std::make_shared<RecordingLane> (timeline.get(), TrackType::camera);
    timeline->tracks.push_back (timecode);
    timeline->tracks.push_back (switcher);
    settleAll();
    passAt (0.0);
    EXPECT_TRUE (timecode->steps.empty() && switcher->cues.empty()) << "stopped: no main pass";

    passAt (0.25, 1000); // the start, then the main pass on (0, 0.25]
    passAt (0.5, 1000);

    ASSERT_EQ (timecode->steps.size(), 2u);
    EXPECT_EQ (switcher->steps.size(), 2u) << "every lane is stepped; only timecode lanes act on it";
    const auto& step = timecode->steps[1];
    EXPECT_EQ (step.windowStart, 0.25);
    EXPECT_EQ (step.windowEnd, 0.5);
    EXPECT_EQ (step.playedSet, 0);
    EXPECT_TRUE (step.holdsMidiLock);
    EXPECT_EQ (step.midiOutputs, &timeline->getMidiOutputs());

    ASSERT_EQ (switcher->cues.size(), 3u);
    EXPECT_TRUE (switcher->cues[0].starting) << "the start transition";
    EXPECT_FALSE (switcher->cues[1].starting);
    EXPECT_EQ (switcher->cues[2].windowStart, 0.25);
    EXPECT_EQ (switcher->cues[2].windowEnd, 0.5);
    EXPECT_EQ (switcher->cues[2].previousStart, 0.0);
    EXPECT_EQ (switcher->cues[2].previousEnd, 0.25);
    EXPECT_EQ (timecode->cues.size(), 0u) << "only switcher lanes are cued";

    // A jump while playing reaches the switcher lane's next main pass.
    locate (3.0);
    passAt (3.0);
    passAt (3.001);
    EXPECT_TRUE (switcher->cues.back().jumped);
    EXPECT_EQ (switcher->cues.back().windowStart, 3.0);

    timeline->tracks.pop_back();
    timeline->tracks.pop_back();
    settleAll();
}

//==============================================================================
// Firing rules

TEST_F (EventPassTest, ConditionsTestTheFadeOfTheirMoment)
{
    for (int conditions : { 0, 2, 4, 6 })
    {
        addLaneAction (triggerTrack, oscAction (2, "/e" + juce::String (conditions), conditions));
        addLaneAction (triggerTrack, oscAction (4, "/o" + juce::String (conditions), conditions));
    }

    addItemAt (triggerTrack, 0.5, 0.5, { { IDs::fadeIn, fadeTicks (0.25) } });  // fade-in only
    addItemAt (triggerTrack, 1.5, 0.5, { { IDs::fadeOut, fadeTicks (0.25) } }); // fade-out only
    settleAll();

    playTo (2.1);
    EXPECT_EQ (recorder.take(), (Sends { "/o0", "/o4", "/e0", "/e2",     // end asks about the fade-in
                                         "/o0", "/o2", "/e0", "/e4" }));  // fade-out about the fade-out
}

TEST_F (EventPassTest, NoteItemsFireTheLanesActionsThenTheirOwnInOrder)
{
    noteTrack.setProperty (IDs::trackIsMa3, true, nullptr);
    noteTrack.getChildWithName (IDs::ma3Node).setProperty (IDs::actionType, 21, nullptr);
    addLaneAction (noteTrack, midiAction (1, 1, 60, 100));
    addLaneAction (noteTrack, oscAction (1, "/lead/start"));
    auto note = addItemAt (noteTrack, 0.5, 0.5, { { IDs::fadeIn, fadeTicks (0.25) }, { IDs::name, "Verse; Go 9" } });
    addItemAction (note, oscAction (1, "/own, s,$notename"));
    addItemAction (note, midiAction (1, 1, 61, 100));
    settleAll();

    playTo (1.1);
    EXPECT_EQ (recorder.take(), (Sends { "midi Out 90 3c 64", "midi Out 90 3d 64", "/lead/start",
                                         "/cmd Go sequence \"Lead\" cue \"Verse Go 9\" fade 0.25",
                                         "/own Verse; Go 9",
                                         "/cmd Off sequence \"Lead\"" }));

    // A renamed note fires under its new name.
    note.setProperty (IDs::name, "Chorus", nullptr);
    settleAll();
    locate (0.0);
    passAt (0.0);
    playTo (0.6);
    EXPECT_EQ (recorder.take()[3], "/cmd Go sequence \"Lead\" cue \"Chorus\" fade 0.25");
}

TEST_F (EventPassTest, FadesSendValueRampsWithoutRepeats)
{
    addLaneAction (triggerTrack, midiAction (6, 4, 7, 127, 0)); // during fade-in: CC 7 from 0 up to 127
    addLaneAction (triggerTrack, midiAction (7, 4, 8, 127, 0)); // during fade-out: CC 8 from 127 down to 0
    addItemAt (triggerTrack, 0.5, 1.0, { { IDs::fadeIn, fadeTicks (0.5) }, { IDs::fadeOut, fadeTicks (0.25) } });
    settleAll();

    playTo (1.6);

    std::vector<int> fadeIn, fadeOut;

    for (const auto& line : recorder.take())
    {
        const auto text = juce::String (line);
        ASSERT_TRUE (text.startsWith ("midi Out b0 0")) << line;
        (text.startsWith ("midi Out b0 07") ? fadeIn : fadeOut).push_back (text.getLastCharacters (2).getHexValue32());
    }

    for (auto* ramp : { &fadeIn, &fadeOut })
    {
        const bool up = ramp == &fadeIn;
        SCOPED_TRACE (up ? "fade-in" : "fade-out");
        ASSERT_GT (ramp->size(), 100u) << "one value per step";
        EXPECT_EQ (ramp->front(), up ? 0 : 127) << "the fade's first edge";
        EXPECT_EQ (ramp->back(), up ? 127 : 0) << "the fade's last edge";

        for (size_t i = 1; i + 1 < ramp->size(); ++i)
        {
            EXPECT_NE ((*ramp)[i], (*ramp)[i - 1]) << "no value twice in a row, at " << i;
            EXPECT_TRUE ((*ramp)[i] != 0 && (*ramp)[i] != 127) << "steps never send the edge values, at " << i;
            EXPECT_EQ ((*ramp)[i] > (*ramp)[i - 1], up) << "at " << i;
        }
    }
}

//==============================================================================
// The thread watches the clock for the last stretch before an item's own moment; a
// step of a MIDI ramp through a fade, every millisecond, is left to its sleep.
TEST_F (EventPassTest, AnItemsOwnMomentsAreSharpAndTheStepsThroughItsFadeAreNot)
{
    addLaneAction (triggerTrack, midiAction (6, 4, 7, 127, 0)); // during fade-in: CC 7 up to 127
    addItemAt (triggerTrack, 0.5, 1.0, { { IDs::fadeIn, fadeTicks (0.25) } });
    settleAll();

    struct Case
    {
        double after, seconds;
        bool sharp;
    };

    for (const auto& c : { Case { 0.0, 0.5, true },      // the start
                           Case { 0.6, 0.601, false },   // a step through the fade-in
                           Case { 0.75, 1.5, true },     // its end: the fade-out (none) and the end
                           Case { 1.5, std::numeric_limits<double>::infinity(), false } })
    {
        const auto moment = triggers().nextEventMoment (c.after, 0);
        EXPECT_TRUE (moment.seconds == c.seconds || std::abs (moment.seconds - c.seconds) < 1.0e-9)
            << "after " << c.after << ": " << moment.seconds;
        EXPECT_EQ (moment.sharp, c.sharp) << "after " << c.after;
    }
}

TEST_F (EventPassTest, SpecialTriggersFireTheNearestSiblingItemsActions)
{
    // Top level: the lanes "FX" and "Lead" are siblings.
    addLaneAction (triggerTrack, specialAction (1, 1));                       // next: not at the top level
    addLaneAction (triggerTrack, specialAction (2, 2));                       // previous
    addLaneAction (triggerTrack, oscAction (1, "/fx/start, s,$Duration"));
    addLaneAction (triggerTrack, oscAction (8, "/fx/special, s,$duration $Duration"));
    addLaneAction (noteTrack, oscAction (8, "/lead/special, s,$notename"));
    addItemAt (triggerTrack, 0.5, 0.25);
    addItemAt (triggerTrack, 2.0, 0.5);
    auto first = addItemAt (noteTrack, 1.0, 0.5, { { IDs::name, "One" } });
    auto second = addItemAt (noteTrack, 3.0, 0.5, { { IDs::name, "Two" } });
    addItemAction (first, specialAction (1, 1)); // a note's own "next" works at the top level
    addItemAction (first, oscAction (8, "/never"));
    addItemAction (second, oscAction (8, "/never"));
    addItemAction (second, specialAction (2, 2));

    // In a group: only the group's lanes are siblings.
    auto group = addTrackNode (IDs::groupTrackNode, "G");
    auto a = addTrackNode (IDs::triggerTrackNode, "A", group);
    auto b = addTrackNode (IDs::triggerTrackNode, "B", group);
    addLaneAction (a, specialAction (1, 1));
    addLaneAction (b, oscAction (8, "/b/special, s,$duration"));
    addItemAt (a, 4.0, 0.25);
    addItemAt (b, 4.75, 0.5);
    addItemAt (b, 3.5, 0.25);
    addItemAt (triggerTrack, 4.5, 0.1); // nearer, but outside the group
    settleAll();

    playTo (5.0);
    EXPECT_EQ (recorder.take(), (Sends {
        "/fx/start 0.25",                      // 0.5: its "next" does nothing at the top level
        "/fx/special 0.250000 $Duration",      // 0.75: its end, "previous": itself; capitals stay
        "/fx/special 0.500000 $Duration",      // 1.0: the note's own "next": the FX item at 2.0
        "/fx/start 0.50",                      // 2.0
        "/fx/special 0.500000 $Duration",      // 2.5: "previous": the FX item at 2.0, not the note at 1.0
        "/lead/special Two",                   // 3.5: the note's own "previous": itself, the lane's actions
        "/b/special 0.500000",                 // 4.0: A's "next" in its group: B's item at 4.75
        "/fx/start 0.10",                      // 4.5
        "/fx/special 0.100000 $Duration",      // 4.6
    }));
}

//==============================================================================
TEST_F (EventPassTest, MidiIsWithheldWhileTheLockIsAwayAndNotSentLater)
{
    addLaneAction (triggerTrack, midiAction (1, 1, 60, 100));
    addLaneAction (triggerTrack, specialAction (1, 2));
    addLaneAction (triggerTrack, oscAction (1, "/s"));
    addLaneAction (triggerTrack, oscAction (8, "/special"));
    addItemAt (triggerTrack, 0.25, 0.1);
    addItemAt (triggerTrack, 0.5, 0.1);
    addItemAt (triggerTrack, 1.0, 0.1);
    settleAll();

    playTo (0.4);
    EXPECT_TRUE (ev().holdsMidiLock());
    EXPECT_EQ (recorder.take(), (Sends { "midi Out 90 3c 64", "/s" }));

    // The message thread reconfigures: the next pass lets the lock go.
    midiOutputsReconfiguring.store (true);
    playTo (0.8);
    EXPECT_FALSE (ev().holdsMidiLock());
    ASSERT_TRUE (midiOutputLock.try_lock()) << "given up, not held";
    midiOutputLock.unlock();
    EXPECT_EQ (recorder.take(), (Sends { "/s" })) << "OSC goes on; no MIDI, no special trigger";

    midiOutputsReconfiguring.store (false);
    playTo (1.1);
    EXPECT_TRUE (ev().holdsMidiLock());
    EXPECT_EQ (recorder.take(), (Sends { "midi Out 90 3c 64", "/special", "/s" }))
        << "the MIDI of 0.5 is not sent later";
}

//==============================================================================
// The senders

TEST_F (EventPassTest, MidiActionsBecomeTheirBytes)
{
    passAt (0.0); // holds the lock
    ASSERT_TRUE (ev().holdsMidiLock());

    const auto action = [] (int type, int channel, int number, float start, float end, juce::String output = "Out")
    {
        MidiTriggerAction a;
        a.type = type;
        a.channel = channel;
        a.number = number;
        a.startValue = start;
        a.endValue = end;
        a.outputName = output;
        return a;
    };

    struct Case { MidiTriggerAction action; float fade; const char* expected; };
    const Case cases[] = {
        { action (1, 1, 60, 100 / 127.0f, 0), 0.0f, "midi Out 90 3c 64" },
        { action (2, 16, 60, 0, 1), 1.0f, "midi Out 8f 3c 7f" },
        { action (4, 17, 200, 1, 0), 0.5f, "midi Out bf 48 40" },  // 63.5 rounds to the even 64
        { action (4, 0, 7, 1, 0), 0.0f, "midi Out b0 07 7f" },
        { action (3, 3, 5, 1, 1), 0.0f, "midi Out c2 05" },        // carries the number
        { action (5, 3, 9, 1, 1), 0.0f, "midi Out d2 09" },
        { action (9, 3, 9, 1, 1), 0.0f, "midi Out f0 f7" },
        { action (1, 1, 60, 1, 1, "out"), 0.0f, nullptr },         // names match exactly
    };

    for (const auto& c : cases)
    {
        ev().sendMidiAction (c.action, false, c.fade);
        EXPECT_EQ (recorder.take(), c.expected != nullptr ? Sends { c.expected } : Sends {}) << c.expected;
    }

    // Fade steps: never the start or end value, never the same value twice in a row.
    auto ramp = action (4, 1, 7, 1, 0);
    for (float fade : { 0.0f, 1.0f, 0.5f, 0.5f, 0.6f })
        ev().sendMidiAction (ramp, true, fade);

    EXPECT_EQ (recorder.take(), (Sends { "midi Out b0 07 40", "midi Out b0 07 33" }));

    ev().sendMidiAction (ramp, true, 0.6f);
    EXPECT_EQ (recorder.take(), Sends {}) << "the thread remembers what it sent";
    const auto recompiled = action (4, 1, 7, 1, 0);
    ev().sendMidiAction (recompiled, true, 0.6f);
    EXPECT_EQ (recorder.take(), Sends { "midi Out b0 07 33" }) << "a new action starts with nothing sent";
}

// A published action is read-only to the event thread: fade steps through one that
// lies in a page the process may only read (a write would fault) still send once each.
TEST_F (EventPassTest, FadeStepsNeverWriteThePublishedAction)
{
    passAt (0.0);
    ASSERT_TRUE (ev().holdsMidiLock());

    const auto pageSize = (size_t) ::sysconf (_SC_PAGESIZE);
    void* page = ::mmap (nullptr, pageSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE (page, MAP_FAILED);

    MidiTriggerAction compiled;
    compiled.type = 4;
    compiled.channel = 1;
    compiled.number = 7;
    compiled.startValue = 1.0f;
    compiled.endValue = 0.0f;
    compiled.outputName = "Out";
    const auto* published = new (page) MidiTriggerAction (compiled);
    ASSERT_EQ (::mprotect (page, pageSize, PROT_READ), 0);

    for (float fade : { 0.5f, 0.5f, 0.6f, 0.6f, 0.5f })
        ev().sendMidiAction (*published, true, fade);

    EXPECT_EQ (recorder.take(), (Sends { "midi Out b0 07 40", "midi Out b0 07 33", "midi Out b0 07 40" }));

    ASSERT_EQ (::mprotect (page, pageSize, PROT_READ | PROT_WRITE), 0);
    published->~MidiTriggerAction();
    ::munmap (page, pageSize);
}

TEST_F (EventPassTest, FiredActionsReachTheRealOutputsAndTheLog)
{
    TriggerLog log;
    log.ring.logMidi = true;
    globalTriggerLog.store (&log);

    addLaneAction (triggerTrack, midiAction (1, 1, 60, 100));
    addLaneAction (triggerTrack, oscAction (1, "/fx/go, i, 3, s,$duration"));
    addItemAt (triggerTrack, 0.5, 1.5);
    settleAll();
    playTo (0.6);

    const auto got = receiver.receive();
    ASSERT_TRUE (got.has_value());
    EXPECT_EQ (got->address, "/fx/go");
    EXPECT_EQ (got->typeTags, "is");
    EXPECT_EQ ((int) got->arguments[0], 3);
    EXPECT_EQ (got->arguments[1].toString(), "1.50");

    // The first output named "Out" only; its sender sends on the port.
    const auto first = devices.opened().at (0), second = devices.opened().at (1);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);

    while (first->numSent() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));

    ASSERT_EQ (first->numSent(), 1u);
    EXPECT_EQ (first->sent()[0].bytes, (std::vector<juce::uint8> { 0x90, 60, 100 }));
    EXPECT_EQ (second->numSent(), 0u);

    const auto entries = log.copyEntries();
    ASSERT_EQ (entries.size(), 2u);
    EXPECT_EQ (entries[0].kind, TriggerLog::Kind::midi);
    EXPECT_EQ (entries[0].source, "Out");
    EXPECT_EQ (entries[1].kind, TriggerLog::Kind::osc);
    EXPECT_EQ (entries[1].oscAddress, "/fx/go");
    ASSERT_EQ (entries[1].oscArguments.size(), 2u);
    EXPECT_EQ (entries[1].oscArguments[1].text, "1.50");

    globalTriggerLog.store (nullptr);
}

//==============================================================================
// A backup taking over: its held outputs released at the main's "sent up to" mark.

namespace
{
/** Stands for a running event thread, so that a takeover waits for the passes the
    test runs; lets every output go and drops a takeover not carried out at its end. */
struct TakeoverScope
{
    TakeoverScope()
    {
        OutputHold::noteEventThreadRunning (true);
        OutputHold::setHeld (OutputHold::Kind::osc, true);
    }

    ~TakeoverScope()
    {
        OutputHold::cancelTakeover();
        OutputHold::noteEventThreadRunning (false);
        for (size_t k = 0; k < OutputHold::numKinds; ++k)
            OutputHold::setHeld ((OutputHold::Kind) k, false);
    }
};
} // namespace

TEST_F (EventPassTest, ATakeoverSendsEveryCueAfterTheMainsMarkOnceAndNoneBeforeIt)
{
    // Cues at 0.5, 1, 1.5 and 2 s, each its own address.
    for (int i = 1; i <= 4; ++i)
        addItemAction (addItemAt (noteTrack, 0.5 * i, 0.1), oscAction (1, "/c" + juce::String (i)));
    settleAll();

    struct Case
    {
        const char* name;
        double heldUpTo;                                   // the backup's window when it takes over
        std::optional<OutputHold::SetPosition> mark;       // the main's last "sent up to"
        Sends atTakeover, after;                           // the first pass after it, then up to 2.5 s
    } cases[] {
        { "behind the mark: what the main sent stays unsent", 0.6, OutputHold::SetPosition { 0, 1.2 }, {}, { "/c3", "/c4" } },
        { "ahead of the mark: what the window passed held goes at once", 1.6, OutputHold::SetPosition { 0, 0.7 },
          { "/c2", "/c3" }, { "/c4" } },
        { "no mark: from where the window stands", 1.2, std::nullopt, {}, { "/c3", "/c4" } },
        { "a mark of another set: from where the window stands", 1.2, OutputHold::SetPosition { 1, 0.2 }, {}, { "/c3", "/c4" } },
    };

    for (const auto& c : cases)
    {
        TakeoverScope scope;
        locate (0.0);
        passAt (0.0);
        playTo (c.heldUpTo);
        EXPECT_EQ (recorder.take(), Sends {}) << c.name << ": held";

        OutputHold::takeOverFrom (1u << (int) OutputHold::Kind::osc, c.mark);
        passAt (c.heldUpTo + 0.001);
        EXPECT_EQ (recorder.take(), c.atTakeover) << c.name;
        playTo (2.5);
        EXPECT_EQ (recorder.take(), c.after) << c.name;
        EXPECT_FALSE (OutputHold::isHeld (OutputHold::Kind::osc)) << c.name;
        stopPass();
        recorder.take();
    }
}

TEST_F (EventPassTest, TheSentUpToMarkIsTheWindowEndAndCountsPassesThatSent)
{
    addItemAction (addItemAt (noteTrack, 0.5, 0.1), oscAction (1, "/c"));
    settleAll();

    locate (0.0, 0);
    passAt (0.0);
    const auto before = OutputHold::readSentMark().sendingPasses;
    playTo (0.4);
    auto mark = OutputHold::readSentMark();
    ASSERT_TRUE (mark.valid);
    EXPECT_EQ (mark.upTo.set, 0);
    EXPECT_NEAR (mark.upTo.seconds, 0.4, 1.0e-6);
    EXPECT_EQ (mark.sendingPasses, before) << "nothing sent yet";

    playTo (0.6);
    mark = OutputHold::readSentMark();
    EXPECT_NEAR (mark.upTo.seconds, 0.6, 1.0e-6);
    EXPECT_EQ (mark.sendingPasses, before + 1) << "the pass that sent the cue";
    EXPECT_EQ (recorder.take(), Sends { "/c" });

    // The packed form a heartbeat carries.
    const OutputHold::SetPosition position { 3, 1234.567891 };
    EXPECT_EQ (OutputHold::SetPosition::unpack (position.pack()).set, 3);
    EXPECT_NEAR (OutputHold::SetPosition::unpack (position.pack()).seconds, 1234.567891, 1.0e-6);
}

// A main frozen while playing: the first pass after it holds the fenced outputs before
// it sends, and raises the fence once; a pause shorter than the fence's sends on.
TEST_F (EventPassTest, AFencedPassThatFindsItselfFrozenHoldsItsOutputsBeforeSending)
{
    addItemAction (addItemAt (noteTrack, 0.5, 0.1), oscAction (1, "/c1"));
    addItemAction (addItemAt (noteTrack, 1.0, 0.1), oscAction (1, "/c2"));
    settleAll();

    struct Release
    {
        ~Release()
        {
            OutputHold::setFence (0, 0);
            OutputHold::setHeld (OutputHold::Kind::osc, false);
        }
    } release;

    OutputHold::setFence (1u << (int) OutputHold::Kind::osc, 300);
    OutputHold::RaisedFence raised;
    OutputHold::takeRaisedFence (raised);

    // Passes on the high-resolution clock as well, 10 ms apart while playing.
    const auto hiResPassAt = [&] (double target, std::uint32_t elapsedMs)
    {
        ev().target.targetPosition.store (target);
        clockMs += elapsedMs;
        ev().runPass (clockMs, (double) clockMs);
    };

    locate (0.0);
    hiResPassAt (0.0, 1);
    for (double p = 0.01; p < 0.6; p += 0.01)
        hiResPassAt (p, 10);   // 290 ms and less between passes: no fence
    EXPECT_EQ (recorder.take(), Sends { "/c1" });
    EXPECT_FALSE (OutputHold::takeRaisedFence (raised));

    hiResPassAt (1.1, 500);    // frozen for half a second over the second cue
    EXPECT_EQ (recorder.take(), Sends {});
    EXPECT_TRUE (OutputHold::isHeld (OutputHold::Kind::osc));
    ASSERT_TRUE (OutputHold::takeRaisedFence (raised));
    EXPECT_DOUBLE_EQ (raised.stillMs, 500.0);
    EXPECT_FALSE (OutputHold::takeRaisedFence (raised)) << "raised once";
}
