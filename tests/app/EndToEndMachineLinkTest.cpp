// A main and a backup: two real programs on one machine, each on a JACK dummy server
// of its own and with a control folder of its own, linked over TCP on 127.0.0.1 (the
// main's port one the system picks). The backup follows the main's edits and
// transport and keeps its OSC and MIDI quiet while the main lives.

#include "MachineLinkRig.h"
#include "app/BackupEditGuard.h"
#include "app/MachineLink.h"
#include "app/MainWindow.h"
#include "model/Identifiers.h"
#include "model/ProjectFile.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <optional>

namespace
{
/** The index of the first child of `type` under `node`, or -1. */
int childIndexOf (const juce::ValueTree& node, const juce::Identifier& type)
{
    for (int i = 0; i < node.getNumChildren(); ++i)
        if (node.getChild (i).hasType (type))
            return i;
    return -1;
}

/** The node at a path of child indices ("2.0.1") under `root`. */
juce::ValueTree nodeAt (juce::ValueTree root, const juce::String& path)
{
    for (const auto& step : juce::StringArray::fromTokens (path, ".", {}))
        root = root.getChild (step.getIntValue());
    return root;
}

/** A copy of `node` without the places each machine's own timeline writes as it lays its
    lanes out (a lane's top, middle and end on the screen): a backup's copy follows the
    main's edits, while its window lays them out by itself, in its own time. */
juce::ValueTree withoutLayout (const juce::ValueTree& node)
{
    auto copy = node.createCopy();
    std::function<void (juce::ValueTree)> strip = [&] (juce::ValueTree n)
    {
        for (const auto& id : { IDs::trackY, IDs::trackMidY, IDs::trackEndY })
            n.removeProperty (id, nullptr);
        for (auto child : n)
            strip (child);
    };
    strip (copy);
    return copy;
}

/** Writes the fixture into the saved project `file`: one OSC output to `oscPort`, a
    trigger lane with three items (0.25, 0.5 and 2 s long, from 0.5, 1 and 2 s) sending
    OSC and MIDI at their starts and ends, and a second set. */
bool writeShowFixture (const juce::File& file, int oscPort)
{
    auto project = MainWindow::readProjectFile (file);
    if (! project.isValid())
        return false;

    setOnlyOscOutput (project, oscPort);

    project.getChildWithName (IDs::settingsNode).getOrCreateChildWithName (IDs::midiSettings, nullptr)
        .getOrCreateChildWithName (IDs::midiOutputs, nullptr)
        .appendChild (juce::ValueTree (IDs::midiOutput, { { IDs::name, "Show" }, { IDs::midijuceIdentifier, "show-out" } }), nullptr);

    juce::ValueTree lane (IDs::triggerTrackNode, { { IDs::name, "FX" } });
    auto triggers = fxOscAndMidiTriggers();

    lane.appendChild (triggers, nullptr);
    juce::ValueTree sets (IDs::contentSets);
    juce::ValueTree set (IDs::contentSet, { { IDs::setIndex, 0 } });

    // At 120 bpm: 960 ticks a second.
    for (auto [start, length] : { std::pair { 480, 240 }, std::pair { 960, 480 }, std::pair { 1920, 1920 } })
        set.appendChild (juce::ValueTree (IDs::triggerNodeType, { { IDs::startTicks, start }, { IDs::durationTick, length } }), nullptr);

    sets.appendChild (set, nullptr);
    lane.appendChild (sets, nullptr);
    auto timeline = project.getChildWithName (IDs::timelineNode);
    timeline.getOrCreateChildWithName (IDs::regularTracksNode, nullptr).appendChild (lane, nullptr);

    auto masterSets = timeline.getOrCreateChildWithName (IDs::masterSets, nullptr);
    if (masterSets.getNumChildren() < 2)
        masterSets.appendChild (juce::ValueTree (IDs::masterSet, { { IDs::setIndex, 1 }, { IDs::name, "Act 2" }, { IDs::startTicks, 0 },
                                                                   { IDs::durationTick, 19200 }, { IDs::timecodeStart, 43200 } }),
                                nullptr);

    return ProjectFile::write (project, file).wasOk();
}

class MachineLinkOnJack : public EndToEnd
{
public:   // the changeover cases share a helper that reaches these
    void SetUp() override
    {
        EndToEnd::SetUp();
        if (HasFatalFailure())
            return;

        ASSERT_TRUE (rig.setUp (home));
    }

    MachineLinkRig rig;
};
} // namespace

TEST_F (MachineLinkOnJack, TheBackupFollowsEditsAndTransportAndSendsNoOscWhileTheMainLives)
{
    if (! OscDump::isInstalled())
        FAIL() << "oscdump is not installed (liblo-tools, scripts/install-deps.sh)";

    OscDump dump (home.getChildFile ("oscdump.txt"));
    ASSERT_TRUE (dump.waitUntilListening());

    const juce::StringArray mainEnvironment { "JACK_DEFAULT_SERVER=" + rig.mainServer->name, "QUELVO_TEST_LINK_PORT=0" };
    const juce::StringArray backupEnvironment { "JACK_DEFAULT_SERVER=" + rig.backupServer->name };
    const auto folder = rig.mainHome.getChildFile ("Documents/Quelvo/Projects/Cues");
    const auto file = folder.getChildFile ("Cues.qvp");

    {
        AppProcess maker (rig.mainHome, { folder.getFullPathName() }, {}, mainEnvironment);
        ASSERT_EQ (maker.send ("new"), "ok");
        ASSERT_TRUE (maker.waitForProject());
        ASSERT_EQ (maker.send ("save"), "ok");
        ASSERT_TRUE (maker.quit());
    }
    ASSERT_TRUE (writeShowFixture (file, dump.port));

    // "No": the edits made here are not saved at the quit.
    AppProcess main (rig.mainHome, { "No" }, {}, mainEnvironment, { "--main", "--link-key-file", rig.keyFile.getFullPathName(), file.getFullPathName() });
    ASSERT_TRUE (main.waitForProject());
    const auto mainLink = juce::StringArray::fromTokens (main.send ("link").fromFirstOccurrenceOf ("ok ", false, false), "|", {});
    ASSERT_EQ (mainLink.size(), 7) << mainLink.joinIntoString ("|");
    EXPECT_EQ (mainLink[0], "main");
    const auto port = mainLink[3].getIntValue();
    ASSERT_GT (port, 0);

    // This case is about following: the backup never takes over by itself. (On a
    // crowded machine the main's process can stand still past the takeover time.)
    ASSERT_TRUE (MachineLinkRig::writePreferences (rig.backupHome, "linkAutoTakeover=\"0\""));
    AppProcess backup (rig.backupHome, {}, {}, backupEnvironment,
                       { "--backup-of", "127.0.0.1:" + juce::String (port), "--link-key-file", rig.keyFile.getFullPathName() });

    // The main's project opens on the backup as a working copy in a folder of its own.
    const auto copy = rig.backupHome.getChildFile (".config/Quelvo/Backup copies/Cues/Cues.qvp");
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&]
    {
        return backup.send ("state", 5000).startsWith ("ok " + copy.getFullPathName() + "|");
    }, 60000)) << backup.send ("state") << "\n" << backup.send ("link");

    const auto backupLink = linkOf (backup);
    ASSERT_EQ (backupLink.size(), 7);
    EXPECT_EQ (backupLink[0], "backup");
    EXPECT_EQ (backupLink[1], "1") << "linked to the main";
    EXPECT_EQ (backupLink[6], "1") << "OSC held";

    // Edits on the main: each reaches the backup's copy, the same subtree on both (each
    // machine lays the lanes out on its own screen).
    const auto mainTree = main.dump();
    const auto timelineIndex = childIndexOf (mainTree, IDs::timelineNode);
    ASSERT_GE (timelineIndex, 0);
    const auto timeline = mainTree.getChild (timelineIndex);
    const auto setsPath = juce::String (timelineIndex) + "." + juce::String (childIndexOf (timeline, IDs::masterSets));
    const auto lanesPath = juce::String (timelineIndex) + "." + juce::String (childIndexOf (timeline, IDs::regularTracksNode));
    const auto laneSets = nodeAt (mainTree, lanesPath + ".0");
    ASSERT_TRUE (laneSets.hasType (IDs::triggerTrackNode)) << laneSets.toXmlString();
    const auto itemsPath = lanesPath + ".0." + juce::String (childIndexOf (laneSets, IDs::contentSets)) + ".0";

    struct Edit
    {
        const char* what;
        juce::String command, comparedPath;
    } edits[] {
        { "rename a set", "tree set " + setsPath + ".0 name Opening night", setsPath },
        { "move an item", "tree move " + itemsPath + " 0 2", itemsPath },
        { "add a lane", "tree add " + lanesPath + " triggerTrackNode Lane B", lanesPath },
    };

    for (const auto& edit : edits)
    {
        const auto before = withoutLayout (nodeAt (main.dump(), edit.comparedPath));
        ASSERT_EQ (main.send (edit.command), "ok") << edit.what;
        const auto startMs = juce::Time::getMillisecondCounterHiRes();
        juce::ValueTree onMain, onBackup;
        EXPECT_TRUE (testing_support::runMessageLoopUntil ([&]
        {
            onMain = withoutLayout (nodeAt (main.dump(), edit.comparedPath));
            onBackup = withoutLayout (nodeAt (backup.dump(), edit.comparedPath));
            return ! onMain.isEquivalentTo (before) && onMain.isEquivalentTo (onBackup);
        }, 20000)) << edit.what << "\nmain:\n" << onMain.toXmlString() << "\nbackup:\n" << onBackup.toXmlString();
        RecordProperty (juce::String (edit.what).replaceCharacter (' ', '_').toStdString() + "_ms",
                        (int) (juce::Time::getMillisecondCounterHiRes() - startMs));
    }

    // An edit on the backup is taken back: its copy stays the main's, and its trigger
    // log says why.
    ASSERT_EQ (backup.send ("tree set " + setsPath + ".0 name Renamed on the backup"), "ok");
    EXPECT_TRUE (testing_support::runMessageLoopUntil ([&]
    {
        return backup.send ("osc-log").contains (BackupEditGuard::refusedText)
            && nodeAt (backup.dump(), setsPath).isEquivalentTo (nodeAt (main.dump(), setsPath));
    }, 20000)) << backup.send ("osc-log") << "\nbackup:\n" << nodeAt (backup.dump(), setsPath).toXmlString();

    // Locates while stopped: the backup's play-head stands where the main's does.
    for (double seconds : { 7.0, 0.0 })
    {
        ASSERT_EQ (main.send ("locate " + juce::String (seconds)), "ok");
        EXPECT_TRUE (testing_support::runMessageLoopUntil ([&]
        {
            return std::abs (readPosition (backup).seconds - seconds) < 0.0005 && readPosition (main).seconds == seconds;
        }, 20000)) << "locate " << seconds << ": backup at " << readPosition (backup).seconds;
    }

    // Play through the items and stop: the backup plays along and stops where the main stopped.
    ASSERT_EQ (main.send ("play"), "ok");
    EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return transportOf (backup)[1] == "0"; }, 20000)) << "the backup plays";
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return readPosition (main).seconds > 4.5; }, 20000));
    EXPECT_GT (readPosition (backup).seconds, 4.0) << "the backup played through the items too";
    ASSERT_EQ (main.send ("stop"), "ok");
    EXPECT_TRUE (testing_support::runMessageLoopUntil ([&]
    {
        return transportOf (backup)[1] == "1" && std::abs (readPosition (backup).seconds - readPosition (main).seconds) < 0.0005;
    }, 20000)) << "backup at " << readPosition (backup).seconds << ", main at " << readPosition (main).seconds;

    // A set switch.
    ASSERT_EQ (main.send ("switch-set 1"), "ok");
    EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return transportOf (backup)[3] == "1"; }, 20000))
        << transportOf (backup).joinIntoString ("|");

    // Everything the main sent arrived once: the backup sent nothing.
    ASSERT_TRUE (main.quit());
    ASSERT_TRUE (backup.quit());
    ASSERT_TRUE (dump.flush());

    juce::StringArray expected;
    for (const char* duration : { "0.250000", "0.500000", "2.000000" })
    {
        expected.add (juce::String ("/fx/start f ") + duration);
        expected.add (juce::String ("/fx/end f ") + duration);
    }
    EXPECT_EQ (dump.messages(), expected) << dump.messages().joinIntoString ("\n");

    juce::StringArray midi;
    midi.addLines (main.control.getChildFile ("midi-show-out.txt").loadFileAsString().trim());
    EXPECT_EQ (midi, juce::StringArray ({ "91 3c 64", "81 3c 00", "91 3c 64", "81 3c 00", "91 3c 64", "81 3c 00" }));
    EXPECT_EQ (backup.control.getChildFile ("midi-show-out.txt").loadFileAsString(), "") << "the backup's MIDI is held";
}

//==============================================================================
// Takeover with two real programs: the main killed while cues play.

namespace
{
const CueList cueList;

/** A main playing nothing yet with `cues` sent to `receiver`, and a backup that follows it. */
struct LinkedPrograms
{
    std::unique_ptr<AppProcess> main, backup;
};

::testing::AssertionResult startLinkedPrograms (MachineLinkRig& rig, const StampedOscReceiver& receiver, const CueList& cues,
                                                LinkedPrograms& programs)
{
    const auto file = rig.savedProjectOnMain ("Cue list");
    if (! file.existsAsFile() || ! writeCueFixture (file, receiver.getPort(), cues))
        return ::testing::AssertionFailure() << "the cue list could not be made";

    programs.main = rig.startMain (file);
    const auto port = MachineLinkRig::listeningPortOf (*programs.main);
    if (port <= 0)
        return ::testing::AssertionFailure() << "the main does not listen: " << programs.main->send ("link");

    programs.backup = rig.startBackup (port);
    return rig.waitUntilFollowing (*programs.backup, "Cue list");
}

/** As startLinkedPrograms, both programs with a takeover time of `takeoverMs`; then the
    main plays and the backup follows its play. */
::testing::AssertionResult startLinkedPlaying (MachineLinkRig& rig, int takeoverMs, const StampedOscReceiver& receiver,
                                               const CueList& cues, LinkedPrograms& programs)
{
    for (const auto& programHome : { rig.mainHome, rig.backupHome })
        if (! MachineLinkRig::writePreferences (programHome, "linkTakeoverMs=\"" + juce::String (takeoverMs) + "\""))
            return ::testing::AssertionFailure() << "the preferences could not be written";

    if (auto started = startLinkedPrograms (rig, receiver, cues, programs); ! started)
        return started;

    if (const auto answer = programs.main->send ("play"); answer != "ok")
        return ::testing::AssertionFailure() << "the main does not play: " << answer;

    if (! testing_support::runMessageLoopUntil ([&] { return transportOf (*programs.backup)[1] == "0"; }, 20000))
        return ::testing::AssertionFailure() << "the backup does not play";

    return ::testing::AssertionSuccess();
}

/** The takeover time of both programs in the changeover cases. On a crowded machine a
    main starved of the processor for 300 ms (the default) looks dead before it is
    interrupted, and the changeover a case looks at would not be the one it makes. What
    the default takes is measured by BM_MachineLinkTakeover. */
constexpr int changeoverTakeoverMs = 1000;

/** What the interruption does to the main once its 15th cue arrived, halfway to the next. */
using MainInterruption = std::function<void (AppProcess& main, AppProcess& backup)>;

/** The main plays the cue list, its backup following; halfway after the 15th cue
    `interrupt` stops the main (or its link). Every cue arrives once, in order, and the
    figures of the changeover are recorded; at the end the backup sends, or with
    `backupTakesOver` false the main still does. */
void playCuesThroughAChangeover (MachineLinkOnJack& test, const MainInterruption& interrupt, bool backupTakesOver = true)
{
    constexpr int takeoverMs = changeoverTakeoverMs;

    StampedOscReceiver receiver;
    LinkedPrograms programs;
    ASSERT_TRUE (startLinkedPlaying (test.rig, takeoverMs, receiver, cueList, programs));
    auto& main = *programs.main;
    auto& backup = *programs.backup;

    // Halfway between two cues after the 15th: the main's report of the 15th has gone out.
    constexpr int lastOfMain = 15;
    const auto lastAddress = "/cue/" + juce::String (lastOfMain);
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&]
    {
        const auto arrivals = receiver.snapshot();
        return std::any_of (arrivals.begin(), arrivals.end(), [&] (const auto& a) { return a.address == lastAddress; });
    }, 60000));
    const auto arrivedAt = receiver.snapshot().back().ms;
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&]
    {
        return juce::Time::getMillisecondCounterHiRes() >= arrivedAt + cueList.intervalSeconds * 1000.0 * 0.5;
    }, 10000));
    interrupt (main, backup);

    const auto lastCue = "/cue/" + juce::String (cueList.count);
    EXPECT_TRUE (testing_support::runMessageLoopUntil ([&]
    {
        const auto arrivals = receiver.snapshot();
        return ! arrivals.empty() && arrivals.back().address == lastCue;
    }, 60000)) << backup.send ("link");

    // Nothing after the last cue: a double would come within a cue interval.
    const auto lastArrival = receiver.snapshot().back().ms;
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&]
    {
        return juce::Time::getMillisecondCounterHiRes() >= lastArrival + 1000.0;
    }, 10000));

    const auto arrivals = receiver.snapshot();
    juce::StringArray received;
    for (const auto& a : arrivals)
        received.add (a.address);
    ASSERT_EQ (received, cueList.addresses()) << "every cue once, in order:\n" << received.joinIntoString (" ");

    // The figures: the gap at the changeover, then the spacing of the backup's cues.
    const auto changeoverGapMs = arrivals[lastOfMain].ms - arrivals[lastOfMain - 1].ms;
    double worstSpacingErrorMs = 0.0;
    for (size_t i = lastOfMain + 2; i < arrivals.size(); ++i)
        worstSpacingErrorMs = std::max (worstSpacingErrorMs, std::abs (arrivals[i].ms - arrivals[i - 1].ms - cueList.intervalSeconds * 1000.0));

    test.RecordProperty ("changeover_gap_ms", (int) std::lround (changeoverGapMs));
    test.RecordProperty ("worst_spacing_error_after_changeover_us", (int) std::lround (worstSpacingErrorMs * 1000.0));

    // Generous bounds, as a loaded machine holds a program back now and then (the
    // figures are the properties): the takeover time and a cue interval for the gap.
    EXPECT_LE (changeoverGapMs, takeoverMs + cueList.intervalSeconds * 1000.0 + 2000.0);
    EXPECT_LE (worstSpacingErrorMs, 2000.0);

    const auto backupLink = linkOf (backup);
    EXPECT_EQ (backupLink[6], backupTakesOver ? "0" : "1") << "OSC released on the backup when it took over";
    ASSERT_TRUE (backup.quit());
}
} // namespace

TEST_F (MachineLinkOnJack, KilledMainTheBackupSendsEveryCueOnceInOrder)
{
    playCuesThroughAChangeover (*this, [] (AppProcess& main, AppProcess&) { main.kill (SIGKILL); });
}

// A main frozen past the takeover time: the backup takes over; the main, thawed,
// finds it stood still, holds its outputs before it sends again and stands down when
// it hears of the backup's generation. The freeze lasts twice the takeover time: the
// backup counts its silence from the last heartbeat it heard, up to a heartbeat's
// interval before the freeze, so it can take over before the main has stood still for
// the takeover time itself.
TEST_F (MachineLinkOnJack, FrozenMainTheBackupTakesOverAndTheThawedMainStandsDown)
{
    playCuesThroughAChangeover (*this, [] (AppProcess& main, AppProcess& backup)
    {
        main.kill (SIGSTOP);
        const auto frozenAt = juce::Time::getMillisecondCounterHiRes();
        EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return backup.send ("link").endsWith ("|0"); }, 20000))
            << "the backup took over: " << backup.send ("link");
        EXPECT_TRUE (testing_support::runMessageLoopUntil ([&]
        {
            return juce::Time::getMillisecondCounterHiRes() >= frozenAt + 2 * changeoverTakeoverMs;
        }, 20000));
        main.kill (SIGCONT);
        EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return main.send ("link").endsWith ("|1"); }, 20000))
            << "the main holds its OSC: " << main.send ("link");
    });
}

// A main frozen a few times for just under the takeover time while the cues play: the
// backup counts its silence from the last heartbeat it heard, up to a heartbeat's pause
// before the freeze, so a freeze that starts late in that pause is taken over while the
// main, thawed, has not stood still for the takeover time and would send the same cue.
// The main's fence rises at each thaw and asks the backup: every cue arrives once, in
// order. A main the backup did not take over is held for a round trip and the
// scheduling around it (the longest such hold is recorded), not for the fence's whole
// grace. The main sends a heartbeat with each cue and then every 100 ms: the first two
// freezes start soon after one (not taken over), the last two most of a pause after
// one (taken over).
TEST_F (MachineLinkOnJack, AMainFrozenJustUnderTheTakeoverTimeSendsNoCueTwice)
{
    constexpr int takeoverMs = changeoverTakeoverMs;
    constexpr double freezeMs = takeoverMs - 50.0;

    StampedOscReceiver receiver;
    LinkedPrograms programs;
    ASSERT_TRUE (startLinkedPlaying (rig, takeoverMs, receiver, cueList, programs));
    auto& main = *programs.main;
    auto& backup = *programs.backup;

    const auto nowMs = [] { return juce::Time::getMillisecondCounterHiRes(); };
    const auto firstArrivalAfter = [&] (double ms) -> std::optional<double>
    {
        for (const auto& a : receiver.snapshot())
            if (a.ms > ms)
                return a.ms;
        return std::nullopt;
    };

    double longestHoldMs = 0.0;
    int freezesHeld = 0, takenOver = 0;

    // Each freeze this long after a cue arrived.
    const struct
    {
        int afterCue;
        double delayMs;
    } freezes[] { { 6, 10.0 }, { 14, 130.0 }, { 22, 95.0 }, { 30, 70.0 } };

    for (const auto& freeze : freezes)
    {
        const auto address = "/cue/" + juce::String (freeze.afterCue);
        ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return receiver.hasReceived (address); }, 60000));
        double arrivedAt = 0.0;
        for (const auto& a : receiver.snapshot())
            if (a.address == address)
                arrivedAt = a.ms;
        ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return nowMs() >= arrivedAt + freeze.delayMs; }, 10000));

        const bool mainSent = linkOf (backup)[6] == "1";   // the backup still holds its OSC
        main.kill (SIGSTOP);
        const auto frozenAt = nowMs();
        ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return nowMs() >= frozenAt + freezeMs; }, 10000));
        main.kill (SIGCONT);
        const auto thawedAt = nowMs();

        // The first cue after the thaw: a cue fell due while the main was frozen.
        ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return firstArrivalAfter (thawedAt).has_value(); }, 20000))
            << linkOf (main).joinIntoString ("|") << " / " << linkOf (backup).joinIntoString ("|");

        if (mainSent && linkOf (backup)[6] == "1")
        {
            ++freezesHeld;
            longestHoldMs = std::max (longestHoldMs, *firstArrivalAfter (thawedAt) - thawedAt);
        }
        else if (mainSent)
        {
            ++takenOver;
        }
    }

    const auto lastCue = "/cue/" + juce::String (cueList.count);
    EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return receiver.hasReceived (lastCue); }, 60000));

    // Nothing after the last cue: a double would come within a cue interval.
    const auto lastArrival = receiver.snapshot().back().ms;
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return nowMs() >= lastArrival + 1000.0; }, 10000));
    EXPECT_EQ (receiver.addresses(), cueList.addresses()) << "every cue once, in order:\n" << receiver.addresses().joinIntoString (" ");

    RecordProperty ("freezes_the_main_went_on_from", freezesHeld);
    RecordProperty ("freezes_taken_over", takenOver);
    RecordProperty ("longest_hold_after_a_thaw_ms", (int) std::lround (longestHoldMs));

    // A generous bound, as a loaded machine holds a program back now and then (the
    // figure is the property): a bound well short of the fence's grace would need a
    // quiet machine.
    EXPECT_LE (longestHoldMs, takeoverMs + 2000.0);

    // The main, thawed, answers its controls.
    EXPECT_EQ (linkOf (main)[0], "main");
    ASSERT_TRUE (backup.quit());
}

// The main's link standing still for less than the takeover time (its network thread
// neither reads nor writes, as a short hold-up leaves it): nothing is taken over, the
// main's cues go on once each and the backup follows again.
TEST_F (MachineLinkOnJack, AShortStillnessOfTheMainsLinkChangesNothing)
{
    playCuesThroughAChangeover (*this, [] (AppProcess& main, AppProcess& backup)
    {
        ASSERT_EQ (main.send ("link-cut 150"), "ok");
        EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return backup.send ("link").startsWith ("ok backup|1|"); }, 20000));
    }, false);
}

// The main's link standing still for longer than the takeover time while the main
// plays: its program neither reads nor writes the link, while its machine acknowledges
// what the backup sends, as for a program that froze. The backup takes over; when the
// main's link goes on, the main hears of the higher generation and stands down with its
// outputs held. The stillness falls in a pause of the cue list: the main's event thread
// goes on sending while its link stands still, and a cue due then would go out from
// both machines. Every cue arrives once, in order, those after the pause from the
// backup, and both trigger logs say what happened. (A link really cut, where the main's
// machine acknowledges nothing, is ASplitLinkLeaves...)
TEST_F (MachineLinkOnJack, AMainsLinkStandingStillLongIsTakenOverAndTheMainStandsDownWhenItGoesOn)
{
    // A takeover time of 1 s on both: a main starved of the processor for 300 ms on a
    // loaded machine would look dead before the cut.
    constexpr int takeoverMs = 1000;
    constexpr int lastBeforeCut = 15;
    constexpr int cutMs = takeoverMs * 3;
    CueList cues;
    cues.pauseBefore = lastBeforeCut + 1;
    cues.pauseSeconds = 10.0;   // the cut and the stand-down after it, with seconds to spare on a loaded machine

    StampedOscReceiver receiver;
    LinkedPrograms programs;
    ASSERT_TRUE (startLinkedPlaying (rig, takeoverMs, receiver, cues, programs));
    auto& main = *programs.main;
    auto& backup = *programs.backup;

    // Half a second after the last cue before the pause: the main's report of it has
    // reached the backup (a heartbeat goes out every 100 ms).
    const auto lastBefore = "/cue/" + juce::String (lastBeforeCut);
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return receiver.hasReceived (lastBefore); }, 60000));
    const auto arrivedAt = receiver.snapshot().back().ms;
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return juce::Time::getMillisecondCounterHiRes() >= arrivedAt + 500.0; }, 10000));

    const auto cutAtMs = juce::Time::getMillisecondCounterHiRes();
    ASSERT_EQ (main.send ("link-cut " + juce::String (cutMs)), "ok");

    EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return linkOf (backup)[6] == "0"; }, 20000))
        << "the backup took over: " << backup.send ("link");
    RecordProperty ("backup_sends_after_cut_ms", (int) std::lround (juce::Time::getMillisecondCounterHiRes() - cutAtMs));
    EXPECT_EQ (linkOf (main)[6], "0") << "the main cannot know while its link stands still";

    EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return linkOf (main)[6] == "1"; }, 20000))
        << "the main stood down with its outputs held: " << main.send ("link");
    RecordProperty ("main_held_after_cut_end_ms", (int) std::lround (juce::Time::getMillisecondCounterHiRes() - cutAtMs - cutMs));
    EXPECT_EQ (linkOf (main)[0], "main");
    EXPECT_EQ (linkOf (backup)[6], "0") << "the backup goes on sending";

    const auto lastCue = "/cue/" + juce::String (cues.count);
    EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return receiver.hasReceived (lastCue); }, 60000))
        << backup.send ("link");

    // Nothing after the last cue: a double would come within a cue interval.
    const auto lastArrival = receiver.snapshot().back().ms;
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return juce::Time::getMillisecondCounterHiRes() >= lastArrival + 1000.0; }, 10000));
    EXPECT_EQ (receiver.addresses(), cues.addresses()) << "every cue once, in order:\n" << receiver.addresses().joinIntoString (" ");

    // The backup's cues keep their spacing (a generous bound; the figure is the property).
    const auto arrivals = receiver.snapshot();
    double worstSpacingErrorMs = 0.0;
    for (size_t i = lastBeforeCut + 1; i < arrivals.size(); ++i)
        worstSpacingErrorMs = std::max (worstSpacingErrorMs, std::abs (arrivals[i].ms - arrivals[i - 1].ms - cues.intervalSeconds * 1000.0));
    RecordProperty ("worst_spacing_error_after_takeover_us", (int) std::lround (worstSpacingErrorMs * 1000.0));
    EXPECT_LE (worstSpacingErrorMs, 2000.0);

    const auto anyNote = [] (const juce::StringArray& notes, const juce::String& start, const juce::String& part)
    {
        return std::any_of (notes.begin(), notes.end(), [&] (const juce::String& n)
        {
            return n.startsWith (start) && n.contains (part);
        });
    };
    const auto backupNotes = linkLogOf (backup);
    const auto mainNotes = linkLogOf (main);
    EXPECT_TRUE (anyNote (backupNotes, "Took over at ", "nothing heard from the main for " + juce::String (takeoverMs)
                                                          + " ms while its machine still answers (generation 1)"))
        << backupNotes.joinIntoString ("\n");
    EXPECT_TRUE (anyNote (mainNotes, "Stood down at ", "sends with generation 1; outputs held")) << mainNotes.joinIntoString ("\n");

    ASSERT_TRUE (backup.quit());
}

//==============================================================================
// A split link: the main on a network path of its own (TwoNetworkPaths), the link's
// pair taken down while the cues play, the cues' pair up.

namespace
{
struct SplitLinkRun
{
    static constexpr int takeoverMs = changeoverTakeoverMs;
    static constexpr int lastBeforeCut = 10;
    static constexpr int cutMs = takeoverMs * 3;

    PathDisplay display;   // the programs live in network namespaces of their own
    TwoNetworkPaths paths;
    std::unique_ptr<StampedOscReceiver> receiver;
    std::unique_ptr<AppProcess> main, backup;
    double cutAtMs = 0.0;

    /** Whether one of the link's lines in `program`'s trigger log starts with `start` and holds `part`. */
    static bool noted (AppProcess& program, const juce::String& start, const juce::String& part = {})
    {
        const auto notes = linkLogOf (program);
        return std::any_of (notes.begin(), notes.end(), [&] (const juce::String& n) { return n.startsWith (start) && n.contains (part); });
    }
};

/** Starts the main on its own path and the backup (its preferences with
    `backupAttributes` too) on the receiver's, plays the cue list and cuts the link's
    pair halfway after the `lastBeforeCut`th cue. */
void startAndCutTheLink (MachineLinkOnJack& test, SplitLinkRun& run, const juce::String& backupAttributes)
{
    const auto takeover = "linkTakeoverMs=\"" + juce::String (SplitLinkRun::takeoverMs) + "\"";
    ASSERT_TRUE (MachineLinkRig::writePreferences (test.rig.mainHome, takeover));
    ASSERT_TRUE (MachineLinkRig::writePreferences (test.rig.backupHome, takeover + " " + backupAttributes));

    ASSERT_TRUE (run.display.isRunning()) << "Xvfb did not start on a display of the case's own";
    test.rig.programEnvironment = { run.display.variable() };
    ASSERT_TRUE (run.paths.setUp());
    {
        const TwoNetworkPaths::Inside onBackupsSide (run.paths, false);
        run.receiver = std::make_unique<StampedOscReceiver> (TwoNetworkPaths::cueAddress);
    }
    ASSERT_GT (run.receiver->getPort(), 0);

    const auto file = test.rig.savedProjectOnMain ("Cue list");
    ASSERT_TRUE (file.existsAsFile() && writeCueFixture (file, run.receiver->getPort(), cueList, TwoNetworkPaths::cueAddress));

    {
        const TwoNetworkPaths::Inside onMainsSide (run.paths, true);
        run.main = test.rig.startMain (file);
    }
    const auto port = MachineLinkRig::listeningPortOf (*run.main);
    ASSERT_GT (port, 0) << run.main->send ("link");
    {
        const TwoNetworkPaths::Inside onBackupsSide (run.paths, false);
        run.backup = test.rig.startBackup (port, TwoNetworkPaths::mainLinkAddress);
    }
    ASSERT_TRUE (test.rig.waitUntilFollowing (*run.backup, "Cue list"));

    ASSERT_EQ (run.main->send ("play"), "ok");
    EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return transportOf (*run.backup)[1] == "0"; }, 20000)) << "the backup plays";

    // Halfway between two cues.
    const auto lastBefore = "/cue/" + juce::String (SplitLinkRun::lastBeforeCut);
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return run.receiver->hasReceived (lastBefore); }, 60000));
    const auto arrivedAt = run.receiver->snapshot().back().ms;
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&]
    {
        return juce::Time::getMillisecondCounterHiRes() >= arrivedAt + cueList.intervalSeconds * 1000.0 * 0.5;
    }, 10000));

    ASSERT_TRUE (run.paths.cutLink (true));
    run.cutAtMs = juce::Time::getMillisecondCounterHiRes();
}

/** Takes the link's pair up again once it was down for `cutMs`. */
void mendTheLink (SplitLinkRun& run)
{
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&]
    {
        return juce::Time::getMillisecondCounterHiRes() >= run.cutAtMs + SplitLinkRun::cutMs;
    }, 20000));
    ASSERT_TRUE (run.paths.cutLink (false));
}
} // namespace

// The backup hears nothing from the main, and the main's machine acknowledges nothing
// either: the main may well be sending, so the backup holds its outputs, runs on its
// own clock and says so; every cue arrives once, in order, all from the main. When the
// link is back, the backup follows the main again.
TEST_F (MachineLinkOnJack, ASplitLinkLeavesTheMainSendingAndTheBackupHeldUntilTheLinkReturns)
{
    SplitLinkRun run;
    ASSERT_NO_FATAL_FAILURE (startAndCutTheLink (*this, run, {}));
    auto& main = *run.main;
    auto& backup = *run.backup;

    EXPECT_TRUE (testing_support::runMessageLoopUntil ([&]
    {
        return SplitLinkRun::noted (backup, "Link lost at ", "nothing heard from the main nor its machine for "
                                                                 + juce::String (SplitLinkRun::takeoverMs)
                                                                 + " ms (a split link, or the main's machine without power); outputs held");
    }, 20000)) << linkLogOf (backup).joinIntoString ("\n");
    RecordProperty ("split_noted_after_cut_ms", (int) std::lround (juce::Time::getMillisecondCounterHiRes() - run.cutAtMs));

    const auto backupLink = linkOf (backup);
    EXPECT_EQ (backupLink[5], "1") << "the main is silent";
    EXPECT_EQ (backupLink[6], "1") << "the backup's OSC is held";
    EXPECT_EQ (linkOf (main)[6], "0") << "the main sends";

    ASSERT_NO_FATAL_FAILURE (mendTheLink (run));
    EXPECT_FALSE (SplitLinkRun::noted (backup, "Took over at ")) << linkLogOf (backup).joinIntoString ("\n");

    // The link back: the backup follows the main again, its outputs still held.
    EXPECT_TRUE (testing_support::runMessageLoopUntil ([&]
    {
        const auto link = linkOf (backup);
        return link[1] == "1" && link[5] == "0" && SplitLinkRun::noted (backup, "Link: the main is heard again; following it");
    }, 30000)) << backup.send ("link") << "\n" << linkLogOf (backup).joinIntoString ("\n");

    const auto lastCue = "/cue/" + juce::String (cueList.count);
    EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return run.receiver->hasReceived (lastCue); }, 60000)) << backup.send ("link");

    // Nothing after the last cue: a double would come within a cue interval.
    const auto lastArrival = run.receiver->snapshot().back().ms;
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return juce::Time::getMillisecondCounterHiRes() >= lastArrival + 1000.0; }, 10000));
    EXPECT_EQ (run.receiver->addresses(), cueList.addresses()) << "every cue once, in order:\n" << run.receiver->addresses().joinIntoString (" ");

    EXPECT_EQ (linkOf (backup)[6], "1") << "the backup never sent";
    EXPECT_EQ (linkOf (main)[6], "0") << "the main never stood down";
    EXPECT_FALSE (SplitLinkRun::noted (main, "Stood down at ")) << linkLogOf (main).joinIntoString ("\n");

    ASSERT_TRUE (backup.quit());
    ASSERT_TRUE (main.quit());
}

// A backup set to take over a main whose machine cannot be reached ("Take over", for a
// rig whose link is a dedicated cable) takes over on a split link as for a dead main;
// when the link is back the main hears of the higher generation and stands down. The
// cues due during the cut go out from both: the cost that setting accepts.
TEST_F (MachineLinkOnJack, ASplitLinkWithTakeOverChosenTheBackupTakesOverAndTheMainStandsDownWhenTheLinkReturns)
{
    SplitLinkRun run;
    ASSERT_NO_FATAL_FAILURE (startAndCutTheLink (*this, run, "linkUnreachable=\"takeOver\""));
    auto& main = *run.main;
    auto& backup = *run.backup;

    EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return linkOf (backup)[6] == "0"; }, 20000))
        << "the backup took over: " << backup.send ("link");
    EXPECT_TRUE (SplitLinkRun::noted (backup, "Took over at ", "nothing heard from the main nor its machine for "
                                                                   + juce::String (SplitLinkRun::takeoverMs) + " ms (generation 1)"))
        << linkLogOf (backup).joinIntoString ("\n");
    EXPECT_FALSE (SplitLinkRun::noted (backup, "Link lost at "));
    EXPECT_EQ (linkOf (main)[6], "0") << "the main cannot know during the cut";

    ASSERT_NO_FATAL_FAILURE (mendTheLink (run));
    EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return linkOf (main)[6] == "1"; }, 30000))
        << "the main stood down with its outputs held: " << main.send ("link");
    EXPECT_TRUE (SplitLinkRun::noted (main, "Stood down at ", "sends with generation 1; outputs held")) << linkLogOf (main).joinIntoString ("\n");
    EXPECT_EQ (linkOf (backup)[6], "0") << "the backup goes on sending";

    const auto lastCue = "/cue/" + juce::String (cueList.count);
    EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return run.receiver->hasReceived (lastCue); }, 60000)) << backup.send ("link");

    ASSERT_TRUE (backup.quit());
    ASSERT_TRUE (main.quit());
}
