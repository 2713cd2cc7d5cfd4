// The shell's owner of the main/backup link: a main and its backups started from
// the machine's settings, over real sockets on 127.0.0.1, and the lines each writes
// for connections, refusals and losses.

#include "app/MachineLink.h"
#include "app/MainWindow.h"
#include "link/LinkKeyFile.h"
#include "model/Identifiers.h"
#include "model/ProjectTreeStream.h"
#include "process/OutputHold.h"
#include "support/TestSupport.h"
#include "sync/TransportSource.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace
{
juce::File privateKeyFile (const juce::String& name, const juce::String& key)
{
    const auto file = testing_support::freshFolder ("machine-link-" + name).getChildFile ("show.key");
    EXPECT_TRUE (file.replaceWithText (key + "\n", false, false, nullptr));
    ::chmod (file.getFullPathName().toRawUTF8(), 0600);
    return file;
}

bool anyLineStartsWith (const std::vector<juce::String>& lines, const juce::String& start)
{
    return std::any_of (lines.begin(), lines.end(), [&] (const juce::String& l) { return l.startsWith (start); });
}

LinkSettings machineSettings (MachineRole role, const juce::File& key, int mainPort = 0)
{
    LinkSettings s;
    s.role = role;
    s.keyFile = key.getFullPathName();
    s.port = 0;   // a main listens on a port the system picks
    s.mainHost = "127.0.0.1";
    s.mainPort = mainPort;
    return s;
}
} // namespace

TEST (MachineLink, MainAndBackupWriteConnectionsRefusalsAndLosses)
{
    const auto showKey = privateKeyFile ("show", "the-show-key-of-this-tour");
    const auto otherKey = privateKeyFile ("other", "another-show-key-entirely");

    std::vector<juce::String> mainLines, backupLines, strangerLines;
    auto main = std::make_unique<MachineLink> (machineSettings (MachineRole::main, showKey),
                                               [&] (const juce::String& l) { mainLines.push_back (l); });
    ASSERT_TRUE (main->start());
    const auto port = main->getListeningPort();
    ASSERT_GT (port, 0);
    EXPECT_EQ (mainLines.at (0), "Link: main, listening for backups on port " + juce::String (port));

    MachineLink backup (machineSettings (MachineRole::backup, showKey, port), [&] (const juce::String& l) { backupLines.push_back (l); });
    ASSERT_TRUE (backup.start());
    EXPECT_EQ (backupLines.at (0), "Link: backup of 127.0.0.1:" + juce::String (port) + ", connecting");
    EXPECT_TRUE (testing_support::runMessageLoopUntil ([&]
    {
        return anyLineStartsWith (backupLines, "Link: connected to the main (") && anyLineStartsWith (mainLines, "Link: backup 1 (");
    }, 10000));
    EXPECT_EQ (main->getNumBackups(), 1);

    MachineLink stranger (machineSettings (MachineRole::backup, otherKey, port), [&] (const juce::String& l) { strangerLines.push_back (l); });
    ASSERT_TRUE (stranger.start());
    const juce::String refused = "Link refused: the peer holds another link key";
    EXPECT_TRUE (testing_support::runMessageLoopUntil ([&]
    {
        return anyLineStartsWith (strangerLines, refused) && anyLineStartsWith (mainLines, refused + " (127.0.0.1)");
    }, 10000));

    // The main gone: the loss, then the failed attempts to link again.
    main = nullptr;
    EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return anyLineStartsWith (backupLines, "Link lost: the peer closed the connection"); }, 10000));
    EXPECT_TRUE (testing_support::runMessageLoopUntil ([&]
    {
        return anyLineStartsWith (backupLines, "Link down: the main 127.0.0.1:" + juce::String (port) + " cannot be reached: Connection refused");
    }, 10000));
}

// A role that cannot start says why, and never shows the key.
TEST (MachineLink, RoleThatCannotStartSaysWhy)
{
    const auto key = privateKeyFile ("why", "the-show-key-of-this-tour");
    const auto missing = key.getSiblingFile ("missing.key");

    struct Case
    {
        const char* name;
        LinkSettings settings;
        juce::String line;
    } cases[] {
        { "missing key file", machineSettings (MachineRole::main, missing), "Link not started: Link key file " + missing.getFullPathName().quoted() + " cannot be found" },
        { "no key file", machineSettings (MachineRole::backup, juce::File()), "Link not started: no link key file is set" },
        { "backup without a main", [&] { auto s = machineSettings (MachineRole::backup, key); s.mainHost = {}; return s; }(),
          "Link not started: the main's address is not set" },
    };

    for (const auto& c : cases)
    {
        std::vector<juce::String> lines;
        MachineLink link (c.settings, [&] (const juce::String& l) { lines.push_back (l); });
        EXPECT_FALSE (link.start()) << c.name;
        EXPECT_EQ (lines, std::vector<juce::String> { c.line }) << c.name;
    }

    std::vector<juce::String> lines;
    MachineLink standAlone (LinkSettings(), [&] (const juce::String& l) { lines.push_back (l); });
    EXPECT_TRUE (standAlone.start());
    EXPECT_TRUE (lines.empty());
}

//==============================================================================
namespace
{
/** A project and a transport of the test's own, as the link sees the open project. */
class ShowStandIn final : public LinkedShow
{
public:
    juce::ValueTree getOpenProject() override { return tree; }
    juce::File getOpenProjectFile() override { return file; }

    void openProject (const juce::File& f, bool replaceOpenOne) override
    {
        opened.push_back ({ f, replaceOpenOne });
        file = f;
        tree = MainWindow::readProjectFile (f);
    }

    bool readTransport (LinkTransportReading& r) override
    {
        if (! tree.isValid())
            return false;
        r = transport;
        r.clockMs = juce::Time::getMillisecondCounterHiRes();
        if (r.state == 0)
            r.positionSeconds += (r.clockMs - transportSetAtMs) * 0.001;
        return true;
    }

    double getSetStartSeconds (int setIndex) override { return setIndex * 3600.0; }

    void followSource (TransportSource& source, bool playing) override
    {
        followed = &source;
        followedPlaying = playing;
        followedSet = source.setIndex.load();
    }

    void locate (double seconds) override { locates.push_back (seconds); }

    void releaseSource (TransportSource& source) override
    {
        if (followed == &source)
            followed = nullptr;
    }

    void setTransport (int state, int set, double seconds)
    {
        transport.state = state;
        transport.playedSet = set;
        transport.positionSeconds = seconds;
        transportSetAtMs = juce::Time::getMillisecondCounterHiRes();
    }

    juce::ValueTree tree;
    juce::File file;
    std::vector<std::pair<juce::File, bool>> opened;
    TransportSource* followed = nullptr;
    bool followedPlaying = false;
    int followedSet = -1;
    std::vector<double> locates;
    double transportSetAtMs = 0.0;

private:
    LinkTransportReading transport;
};

juce::ValueTree showProject()
{
    juce::ValueTree root (IDs::masterNode, { { IDs::projectName, "Tour 2027" } });
    juce::ValueTree timeline (IDs::timelineNode, { { IDs::positionS, 0.0 } });
    juce::ValueTree sets (IDs::masterSets);
    for (int i = 0; i < 3; ++i)
        sets.appendChild (juce::ValueTree (IDs::masterSet, { { IDs::setIndex, i }, { IDs::name, "Act " + juce::String (i + 1) } }), nullptr);
    timeline.appendChild (sets, nullptr);
    timeline.appendChild (juce::ValueTree (IDs::regularTracksNode), nullptr);
    root.appendChild (timeline, nullptr);
    return root;
}

struct LinkedPair
{
    LinkedPair()
        : key (privateKeyFile ("pair", "the-show-key-of-this-tour"))
    {
        mainShow.tree = showProject();
        main = std::make_unique<MachineLink> (machineSettings (MachineRole::main, key), [this] (const juce::String& l) { mainLines.push_back (l); });
        main->attachShow (&mainShow);
    }

    bool startBoth()
    {
        if (! main->start())
            return false;
        backup = std::make_unique<MachineLink> (machineSettings (MachineRole::backup, key, main->getListeningPort()),
                                                [this] (const juce::String& l) { backupLines.push_back (l); });
        backup->attachShow (&backupShow);
        return backup->start();
    }

    bool backupHoldsMainProject (int timeoutMs = 10000)
    {
        return testing_support::runMessageLoopUntil ([&] { return backupShow.tree.isEquivalentTo (mainShow.tree); }, timeoutMs);
    }

    juce::File key;
    ShowStandIn mainShow, backupShow;
    std::vector<juce::String> mainLines, backupLines;
    std::unique_ptr<MachineLink> main, backup;
};
} // namespace

// The backup opens the main's project, unsaved edits included, as a working copy of
// its own, then takes every edit (and an undo) as the main makes it.
TEST (MachineLink, BackupFollowsTheMainsProjectAndEveryEditInOrder)
{
    LinkedPair pair;
    juce::UndoManager undo;
    auto sets = pair.mainShow.tree.getChildWithName (IDs::timelineNode).getChildWithName (IDs::masterSets);
    sets.getChild (0).setProperty (IDs::name, "Unsaved opening", nullptr);

    ASSERT_TRUE (pair.startBoth());
    ASSERT_TRUE (pair.backupHoldsMainProject()) << pair.backupShow.tree.toXmlString();

    ASSERT_EQ (pair.backupShow.opened.size(), 1u);
    const auto copy = pair.backupShow.opened[0].first;
    EXPECT_TRUE (copy.isAChildOf (MachineLink::getWorkingCopyFolder())) << copy.getFullPathName();
    EXPECT_EQ (copy.getFileName(), "Tour 2027.qvp");
    EXPECT_FALSE (pair.backupShow.opened[0].second) << "the operator's own project is asked about";

    // Each kind of edit, one after another, with the backup checked after each.
    const std::function<void()> edits[] {
        [&] { sets.getChild (1).setProperty (IDs::name, "Encore", &undo); },
        [&] { sets.moveChild (2, 0, &undo); },
        [&] { pair.mainShow.tree.getChildWithName (IDs::timelineNode).getChildWithName (IDs::regularTracksNode)
                  .appendChild (juce::ValueTree (IDs::triggerTrackNode, { { IDs::name, "FX" } }), &undo); },
        [&] { sets.getChild (1).removeProperty (IDs::name, &undo); },
        [&] { sets.removeChild (2, &undo); },
        [&] { undo.undo(); },
        [&] { undo.undo(); },
    };

    for (size_t i = 0; i < std::size (edits); ++i)
    {
        edits[i]();
        undo.beginNewTransaction();
        EXPECT_TRUE (pair.backupHoldsMainProject()) << "edit " << i << "\n" << pair.mainShow.tree.toXmlString() << "\n"
                                                   << pair.backupShow.tree.toXmlString();
    }

    // Play-position and project-folder writes stay off the link: the backup's own
    // transport moves its position, and its copy lives in a folder of its own.
    const auto changesBefore = pair.backup->getAppliedMark().change;
    pair.backupShow.tree.setProperty (IDs::projectLocation, copy.getParentDirectory().getFullPathName(), nullptr);
    pair.mainShow.tree.getChildWithName (IDs::timelineNode).setProperty (IDs::positionS, 12.5, nullptr);
    pair.mainShow.tree.setProperty (IDs::projectLocation, "/home/main/Documents/Quelvo/Projects/Tour 2027", nullptr);
    sets.getChild (0).setProperty (IDs::name, "After the position", nullptr);
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return pair.backup->getAppliedMark().change > changesBefore; }, 10000));
    EXPECT_EQ (pair.backup->getAppliedMark().change, changesBefore + 1);
    EXPECT_EQ (pair.backupShow.tree.getChildWithName (IDs::timelineNode)[IDs::positionS], juce::var (0.0));
    EXPECT_EQ (pair.backupShow.tree[IDs::projectLocation].toString(), copy.getParentDirectory().getFullPathName());

    // Another project on the main: a new snapshot, opened in place of the copy without a question.
    pair.mainShow.tree = showProject();
    pair.mainShow.tree.setProperty (IDs::projectName, "Second show", nullptr);
    ASSERT_TRUE (pair.backupHoldsMainProject());
    ASSERT_EQ (pair.backupShow.opened.size(), 2u);
    EXPECT_EQ (pair.backupShow.opened[1].first.getFileName(), "Second show.qvp");
    EXPECT_TRUE (pair.backupShow.opened[1].second);
}

// A backup tells its main how far its position is from the main's, once a second;
// the main shows the worst recent figure.
TEST (MachineLink, TheMainLearnsHowFarItsBackupIsFromIt)
{
    LinkedPair pair;
    ASSERT_TRUE (pair.startBoth());
    ASSERT_TRUE (pair.backupHoldsMainProject());

    // Both play set 1 from one moment: in step (the stand-in's position is its own).
    pair.mainShow.setTransport (0, 1, 3610.0);
    pair.backupShow.setTransport (0, 1, 3610.0);
    pair.backupShow.transportSetAtMs = pair.mainShow.transportSetAtMs;
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return pair.main->getState().syncErrorMs.has_value(); }, 10000));
    EXPECT_LT (*pair.main->getState().syncErrorMs, 20.0);

    // The backup half a second behind: the next report says so.
    pair.backupShow.setTransport (0, 1, 3609.5);
    pair.backupShow.transportSetAtMs = pair.mainShow.transportSetAtMs;
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return pair.main->getState().syncErrorMs.value_or (0.0) > 400.0; }, 10000));
    EXPECT_NEAR (*pair.main->getState().syncErrorMs, 500.0, 20.0);

    // A backup that goes takes its figure with it.
    pair.backup = nullptr;
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return ! pair.main->getState().syncErrorMs.has_value(); }, 10000));
}

// The backup checks its media against the main's list at the link and again after an
// edit adds a file: what it lacks or holds in another form reaches its window's state
// and the main's log.
TEST (MachineLink, TheBackupReportsTheMediaItLacksOrHoldsInAnotherForm)
{
    LinkedPair pair;
    const auto mainFolder = testing_support::freshFolder ("machine-link-main-show");
    pair.mainShow.file = mainFolder.getChildFile ("Tour 2027.qvp");
    const auto backupFolder = MachineLink::getWorkingCopyFolder().getChildFile ("Tour 2027");

    const auto write = [] (const juce::File& file, const juce::String& text)
    {
        file.getParentDirectory().createDirectory();
        ASSERT_TRUE (file.replaceWithText (text));
    };
    for (const auto* name : { "a.wav", "b.wav", "c.wav", "d.wav" })
        write (mainFolder.getChildFile ("Media").getChildFile (name), juce::String ("main ") + name);
    write (backupFolder.getChildFile ("Media/a.wav"), "main a.wav");
    write (backupFolder.getChildFile ("Media/b.wav"), "other b.wav");

    juce::ValueTree set (IDs::contentSet, { { IDs::setIndex, 0 } });
    for (const auto* name : { "a.wav", "b.wav", "c.wav" })
        set.appendChild (juce::ValueTree (IDs::audioFileNode, { { IDs::filePath, juce::String ("[(media)]/Media/") + name } }), nullptr);
    juce::ValueTree sets (IDs::contentSets);
    sets.appendChild (set, nullptr);
    juce::ValueTree lane (IDs::audioTrackNode, { { IDs::name, "Playback" } });
    lane.appendChild (sets, nullptr);
    pair.mainShow.tree.getChildWithName (IDs::timelineNode).getChildWithName (IDs::regularTracksNode).appendChild (lane, nullptr);

    ASSERT_TRUE (pair.startBoth());
    ASSERT_TRUE (pair.backupHoldsMainProject());

    const auto reportOf = [&] (size_t size)
    {
        return testing_support::runMessageLoopUntil ([&]
        {
            const auto report = pair.backup->getState().mediaReport;
            return report != nullptr && report->size() == size;
        }, 10000);
    };

    ASSERT_TRUE (reportOf (2));
    auto report = *pair.backup->getState().mediaReport;
    EXPECT_EQ (report[0].relativePath, "Media/b.wav");
    EXPECT_EQ (report[0].state, LinkMediaState::different);
    EXPECT_EQ (report[1].relativePath, "Media/c.wav");
    EXPECT_EQ (report[1].state, LinkMediaState::missing);
    EXPECT_EQ (report[1].size, (std::uint64_t) juce::String ("main c.wav").length());
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&]
    {
        return anyLineStartsWith (pair.mainLines, "Link: backup 1 lacks 1 and holds another form of 1 media files (first: Media/b.wav, different)");
    }, 10000)) << juce::StringArray (pair.mainLines.data(), (int) pair.mainLines.size()).joinIntoString ("\n");

    // An edit that adds a file the backup lacks is checked again after a pause.
    set.appendChild (juce::ValueTree (IDs::audioFileNode, { { IDs::filePath, "[(media)]/Media/d.wav" } }), nullptr);
    ASSERT_TRUE (reportOf (3));
    EXPECT_EQ (pair.backup->getState().mediaReport->back().relativePath, "Media/d.wav");
}

// The main's transport reaches the backup's followed record: play, stop with a
// locate, a locate while stopped and a set switch.
TEST (MachineLink, BackupFollowsTheMainsTransport)
{
    LinkedPair pair;
    ASSERT_TRUE (pair.startBoth());
    ASSERT_TRUE (pair.backupHoldsMainProject());

    auto& backup = pair.backupShow;
    const auto followedAt = [&] (int set, bool playing)
    {
        return testing_support::runMessageLoopUntil ([&]
        {
            return backup.followed != nullptr && backup.followedSet == set && backup.followedPlaying == playing;
        }, 10000);
    };

    pair.mainShow.setTransport (0, 1, 3600.0 + 10.0);
    ASSERT_TRUE (followedAt (1, true));

    // The anchor carries the main's position within the set, on the own clock.
    TransportAnchor anchor;
    ASSERT_TRUE (backup.followed->anchor.tryLoad (anchor));
    EXPECT_EQ (anchor.speed, 1.0f);
    const auto nowMs = juce::Time::getMillisecondCounterHiRes();
    const auto mainNowMs = 10000.0 + (nowMs - pair.mainShow.transportSetAtMs);
    const auto anchoredNowMs = anchor.timecodeMs + (nowMs - (double) anchor.arrivalMs);
    EXPECT_NEAR (anchoredNowMs, mainNowMs, 250.0) << "off by the quickest heartbeat's delay at most";

    pair.mainShow.setTransport (1, 1, 3600.0 + 20.0);
    ASSERT_TRUE (followedAt (1, false));
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return ! backup.locates.empty() && backup.locates.back() == 3620.0; }, 10000));

    pair.mainShow.setTransport (1, 2, 7200.0 + 5.0);
    ASSERT_TRUE (followedAt (2, false));
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return backup.locates.back() == 7205.0; }, 10000));
    EXPECT_FALSE (pair.backup->isMainSilent());
}

// A main whose message thread is busy (a long save) goes on sending heartbeats: its
// backup does not take it for silent.
TEST (MachineLink, ABusyMainIsNotTakenForSilent)
{
    LinkedPair pair;
    ASSERT_TRUE (pair.startBoth());
    ASSERT_TRUE (pair.backupHoldsMainProject());
    pair.mainShow.setTransport (0, 0, 1.0);
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return pair.backupShow.followedPlaying; }, 10000));

    // Both machines' message threads are this one: held for longer than the takeover
    // time, then the backup's next look at the link.
    const auto locatesBefore = pair.backupShow.locates.size();
    juce::Thread::sleep (LinkSettings::defaultTakeoverMs * 3);
    pair.mainShow.setTransport (1, 0, 2.0);
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return pair.backupShow.locates.size() > locatesBefore; }, 10000));

    EXPECT_FALSE (pair.backup->isMainSilent());
    EXPECT_FALSE (anyLineStartsWith (pair.backupLines, "Link down"));
}

// A main that says nothing while its connection stays open is taken as silent after
// the takeover time: the backup runs on its own clock, and follows again once the
// main is heard.
TEST (MachineLink, BackupNoticesASilentMainWhoseConnectionStaysOpen)
{
    const auto key = privateKeyFile ("silent", "the-show-key-of-this-tour");

    struct Quiet final : LinkServer::Listener
    {
        void backupConnected (int, const juce::String&, const juce::String&) override { ++connected; }
        void backupRefused (const juce::String&, const juce::String&) override {}
        void backupLost (int, const juce::String&) override {}
        void messageFromBackup (int, const LinkMessage&) override {}
        std::atomic<int> connected { 0 };
    } quiet;

    LinkServer::Settings serverSettings;
    serverSettings.port = 0;
    LinkServer main (LinkKeyFile::read (key), serverSettings, quiet);
    juce::String error;
    ASSERT_TRUE (main.start (error)) << error;

    juce::MemoryOutputStream project;
    ASSERT_TRUE (ProjectTreeStream::writeTree (showProject(), project));
    main.publishSnapshot (7, project.getMemoryBlock());

    std::vector<juce::String> lines;
    ShowStandIn show;
    auto settings = machineSettings (MachineRole::backup, key, main.getPort());
    settings.autoTakeover = false;   // taking over is another case's
    MachineLink backup (settings, [&] (const juce::String& l) { lines.push_back (l); });
    backup.attachShow (&show);
    ASSERT_TRUE (backup.start());

    const auto beat = [&] (int state)
    {
        LinkHeartbeat heartbeat;
        heartbeat.playState = (std::uint8_t) state;
        heartbeat.positionSeconds = 5.0;
        heartbeat.mainClockMicros = (std::int64_t) (juce::Time::getMillisecondCounterHiRes() * 1000.0);
        main.sendToBackups (heartbeat);
    };

    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return show.tree.isValid() && quiet.connected == 1; }, 10000));
    beat (0);
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return show.followed != nullptr && show.followedPlaying; }, 10000));

    // Nothing more: silent after the takeover time, the connection still up.
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return backup.isMainSilent(); }, 10000));
    EXPECT_TRUE (anyLineStartsWith (lines, "Link down: nothing heard from the main for 300 ms")) << lines.back();
    EXPECT_EQ (show.followed, nullptr) << "the own clock runs on";
    EXPECT_TRUE (backup.isLinkedToMain());

    beat (0);
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return ! backup.isMainSilent() && show.followed != nullptr; }, 10000));
    EXPECT_TRUE (anyLineStartsWith (lines, "Link: the main is heard again"));
}

// A backup holds its outputs but those set to "always"; a main and a stand-alone
// machine hold none, and a backup that goes leaves none held.
TEST (MachineLink, BackupHoldsItsOutputsButTheAlwaysKinds)
{
    const auto key = privateKeyFile ("hold", "the-show-key-of-this-tour");
    auto settings = machineSettings (MachineRole::backup, key, 1);
    settings.alwaysOnBackup = { LinkOutputKind::midiTimecode };

    {
        MachineLink backup (settings, [] (const juce::String&) {});
        ASSERT_TRUE (backup.start());

        for (auto kind : { OutputHold::Kind::osc, OutputHold::Kind::midi, OutputHold::Kind::artNetTimecode,
                           OutputHold::Kind::tcNet, OutputHold::Kind::switcherCuts })
            EXPECT_TRUE (OutputHold::isHeld (kind)) << (int) kind;

        EXPECT_FALSE (OutputHold::isHeld (OutputHold::Kind::midiTimecode));
    }

    for (size_t k = 0; k < OutputHold::numKinds; ++k)
        EXPECT_FALSE (OutputHold::isHeld ((OutputHold::Kind) k)) << k;

    MachineLink main (machineSettings (MachineRole::main, key), [] (const juce::String&) {});
    ASSERT_TRUE (main.start());
    for (size_t k = 0; k < OutputHold::numKinds; ++k)
        EXPECT_FALSE (OutputHold::isHeld ((OutputHold::Kind) k)) << k;
}

//==============================================================================
// Who sends: the main's "sent up to" marks, takeover, hand-over and generations.

namespace
{
/** The event thread's mark as a main reports it (no event thread runs in these cases). */
void markSentUpTo (int set, double seconds)
{
    OutputHold::noteSentUpTo (set, seconds, true);
}

bool backupHasMark (MachineLink& backup, int set, double seconds)
{
    const auto mark = backup.getMainSentMark (LinkOutputKind::osc);
    return mark.has_value() && mark->sentUpTo == OutputHold::SetPosition { set, seconds }.pack();
}
} // namespace

// The backup keeps the main's latest marks; when the main goes, it takes over by itself
// after the takeover time, with the next generation, from the last mark.
TEST (MachineLink, ABackupTakesOverASilentMainFromItsLastMark)
{
    LinkedPair pair;
    ASSERT_TRUE (pair.startBoth());
    ASSERT_TRUE (pair.backupHoldsMainProject());
    pair.mainShow.setTransport (0, 0, 10.0);

    for (double seconds : { 10.25, 12.5 })
    {
        markSentUpTo (0, seconds);
        EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return backupHasMark (*pair.backup, 0, seconds); }, 10000)) << seconds;
    }

    for (auto kind : { LinkOutputKind::midi, LinkOutputKind::midiTimecode, LinkOutputKind::artNetTimecode, LinkOutputKind::switcherCuts })
        EXPECT_TRUE (pair.backup->getMainSentMark (kind).has_value()) << (int) kind;

    EXPECT_FALSE (pair.backup->isActive());
    EXPECT_TRUE (OutputHold::isHeld (OutputHold::Kind::osc));

    const auto before = juce::Time::getCurrentTime();
    pair.main = nullptr;
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return pair.backup->isActive(); }, 10000));

    EXPECT_EQ (pair.backup->getGeneration(), 1u);
    EXPECT_FALSE (OutputHold::isHeld (OutputHold::Kind::osc)) << "released: no event thread runs here";
    EXPECT_TRUE (anyLineStartsWith (pair.backupLines, "Took over at ")) << pair.backupLines.back();
    const auto line = *std::find_if (pair.backupLines.begin(), pair.backupLines.end(), [] (const auto& l) { return l.startsWith ("Took over"); });
    EXPECT_TRUE (line.contains ("nothing heard from the main for 300 ms and its connection closed (generation 1)")) << line;
    EXPECT_TRUE (line.contains ("what falls after 12.500 s into set 1")) << line;

    const auto state = pair.backup->getState();
    EXPECT_TRUE (state.active);
    EXPECT_FALSE (state.outputsHeld);
    ASSERT_TRUE (state.activeSince.has_value());
    EXPECT_GE (state.activeSince->toMilliseconds(), before.toMilliseconds() - 1000);
    EXPECT_EQ (pair.backupShow.followed, nullptr) << "the own clock runs on";
}

// Generations: a takeover raises it, both sides keep it, and the one with the higher
// generation sends: a main stands down for a backup that took over, a backup that
// links later learns it, and a main taking back makes the backup stand down.
TEST (MachineLink, TheHigherGenerationSendsAndEverySideKeepsIt)
{
    LinkedPair pair;
    ASSERT_TRUE (pair.startBoth());
    ASSERT_TRUE (pair.backupHoldsMainProject());
    const auto name = juce::SystemStats::getComputerName();

    ASSERT_TRUE (pair.backup->takeOver ("the operator took over"));
    EXPECT_FALSE (pair.backup->takeOver ("again")) << "active already";
    EXPECT_TRUE (anyLineStartsWith (pair.backupLines, "Take over refused: this machine sends already"));
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return ! pair.main->isActive(); }, 10000));
    EXPECT_EQ (pair.main->getGeneration(), 1u);
    EXPECT_TRUE (anyLineStartsWith (pair.mainLines, "Stood down at ")) << pair.mainLines.back();
    auto mainState = pair.main->getState();
    EXPECT_TRUE (mainState.outputsHeld);
    EXPECT_TRUE (mainState.activePeer.startsWith (name)) << mainState.activePeer;

    // The main that stood down follows the transport of the backup that sends.
    pair.backupShow.setTransport (0, 1, 3600.0 + 20.0);
    EXPECT_TRUE (testing_support::runMessageLoopUntil ([&]
    {
        return pair.mainShow.followed != nullptr && pair.mainShow.followedSet == 1 && pair.mainShow.followedPlaying;
    }, 10000)) << "the main follows the active backup";

    // A backup linking now learns the generation with the link's accept.
    std::vector<juce::String> lateLines;
    MachineLink late (machineSettings (MachineRole::backup, pair.key, pair.main->getListeningPort()),
                      [&] (const juce::String& l) { lateLines.push_back (l); });
    ASSERT_TRUE (late.start());
    EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return late.getGeneration() == 1u; }, 10000));
    EXPECT_FALSE (late.isActive());

    // The main takes back: the next generation, and the backup that sent stands down.
    ASSERT_TRUE (pair.main->takeOver ("the operator took over"));
    EXPECT_EQ (pair.main->getGeneration(), 2u);
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return ! pair.backup->isActive(); }, 10000));
    EXPECT_EQ (pair.backup->getGeneration(), 2u);
    EXPECT_EQ (pair.mainShow.followed, nullptr) << "the main runs on its own clock again";
    EXPECT_TRUE (anyLineStartsWith (pair.backupLines, "Stood down at ")) << pair.backupLines.back();
    EXPECT_TRUE (pair.backup->getState().outputsHeld);
    EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return late.getGeneration() == 2u; }, 10000));
    EXPECT_TRUE (pair.main->isActive());
}

// Hand over: the main holds its outputs and tells its longest linked backup, which
// takes over with the main's new generation; with no backup it is refused.
TEST (MachineLink, AMainHandsOverToItsBackup)
{
    LinkedPair pair;
    ASSERT_TRUE (pair.main->start());
    EXPECT_FALSE (pair.main->handOver());
    EXPECT_TRUE (anyLineStartsWith (pair.mainLines, "Hand over refused: no backup is linked"));
    EXPECT_TRUE (pair.main->isActive());

    pair.backup = std::make_unique<MachineLink> (machineSettings (MachineRole::backup, pair.key, pair.main->getListeningPort()),
                                                 [&] (const juce::String& l) { pair.backupLines.push_back (l); });
    pair.backup->attachShow (&pair.backupShow);
    ASSERT_TRUE (pair.backup->start());
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return pair.main->getState().numBackups == 1 && pair.backup->isLinkedToMain(); }, 10000));
    // The main hears of the link on its message thread.
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return anyLineStartsWith (pair.mainLines, "Link: backup 1 ("); }, 10000));

    markSentUpTo (0, 3.0);
    ASSERT_TRUE (pair.main->handOver());
    EXPECT_FALSE (pair.main->isActive());
    EXPECT_EQ (pair.main->getGeneration(), 1u);
    EXPECT_TRUE (anyLineStartsWith (pair.mainLines, "Handed over at "));

    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return pair.backup->isActive(); }, 10000));
    EXPECT_EQ (pair.backup->getGeneration(), 1u);
    EXPECT_TRUE (backupHasMark (*pair.backup, 0, 3.0));
    EXPECT_TRUE (anyLineStartsWith (pair.backupLines, "Took over at ")) << pair.backupLines.back();
    EXPECT_FALSE (pair.main->isActive()) << "the backup's takeover carries the main's own generation";
}

// A main whose program neither reads nor writes for three times the takeover time
// while its machine acknowledges what the backup sends (a frozen or stuck program)
// is taken over after the takeover time. When its program goes on, the main hears of
// the higher generation and stands down: never two actives once the two can talk.
TEST (MachineLink, AfterItsProgramStoodStillTheMainStandsDownForTheBackupThatTookOver)
{
    LinkedPair pair;
    ASSERT_TRUE (pair.startBoth());
    ASSERT_TRUE (pair.backupHoldsMainProject());
    pair.mainShow.setTransport (0, 0, 10.0);
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return pair.backupShow.followedPlaying; }, 10000));

    pair.main->cutLinkFor (LinkSettings::defaultTakeoverMs * 3);
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return pair.backup->isActive(); }, 10000));
    EXPECT_TRUE (pair.main->isActive()) << "the main cannot know while its program stands still";
    EXPECT_TRUE (anyLineStartsWith (pair.backupLines, "Took over at ")) << pair.backupLines.back();
    const auto line = *std::find_if (pair.backupLines.begin(), pair.backupLines.end(), [] (const auto& l) { return l.startsWith ("Took over"); });
    EXPECT_TRUE (line.contains ("nothing heard from the main for 300 ms while its machine still answers")) << line;

    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return ! pair.main->isActive(); }, 10000));
    EXPECT_EQ (pair.main->getGeneration(), 1u);
    EXPECT_TRUE (pair.backup->isActive());
    EXPECT_TRUE (anyLineStartsWith (pair.mainLines, "Stood down at ")) << pair.mainLines.back();
}
