// What the shell's link owner tells the banner and the "Main and backup" window: a
// main and a backup over real sockets on 127.0.0.1, their counts, the main's name,
// who sends the held outputs, and the losses with their times.

#include "app/MachineLink.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using testing_support::runMessageLoopUntil;

namespace
{
juce::File privateStateKeyFile()
{
    const auto file = testing_support::freshFolder ("machine-state").getChildFile ("show.key");
    EXPECT_TRUE (file.replaceWithText ("the-show-key-of-this-tour\n", false, false, nullptr));
    ::chmod (file.getFullPathName().toRawUTF8(), 0600);
    return file;
}

LinkSettings stateSettings (MachineRole role, const juce::File& key, int mainPort = 0)
{
    LinkSettings s;
    s.role = role;
    s.keyFile = key.getFullPathName();
    s.port = 0;   // a port the system picks
    s.mainHost = "127.0.0.1";
    s.mainPort = mainPort;
    return s;
}

bool happenedBetween (std::optional<juce::Time> t, juce::Time from, juce::Time to)
{
    return t.has_value() && *t >= from && *t <= to;
}
} // namespace

TEST (MachineLinkState, TellsRoleLinksMainsNameActiveMachineAndLosses)
{
    const auto key = privateStateKeyFile();
    const auto quiet = [] (const juce::String&) {};

    MachineLink standAlone (LinkSettings(), quiet);
    ASSERT_TRUE (standAlone.start());
    EXPECT_EQ (standAlone.getState(), MachineState());

    const auto beforeStart = juce::Time::getCurrentTime();
    auto main = std::make_unique<MachineLink> (stateSettings (MachineRole::main, key), quiet);
    ASSERT_TRUE (main->start());
    const auto port = main->getListeningPort();

    auto mainState = main->getState();
    EXPECT_EQ (mainState.role, MachineRole::main);
    EXPECT_TRUE (mainState.active);
    EXPECT_TRUE (happenedBetween (mainState.activeSince, beforeStart, juce::Time::getCurrentTime()));
    EXPECT_FALSE (mainState.outputsHeld);
    EXPECT_EQ (mainState.numBackups, 0);
    EXPECT_FALSE (mainState.lostSince.has_value());
    EXPECT_FALSE (mainState.syncErrorMs.has_value());

    // Before it links, a backup names the main by the address it is set to reach.
    auto backup = std::make_unique<MachineLink> (stateSettings (MachineRole::backup, key, port), quiet);
    ASSERT_TRUE (backup->start());
    EXPECT_EQ (backup->getState().mainName, "127.0.0.1");

    // The name comes with the link's first message, posted to the message thread.
    ASSERT_TRUE (runMessageLoopUntil ([&]
    {
        return backup->getState().linkedToMain && backup->getState().mainName != "127.0.0.1" && main->getState().numBackups == 1;
    }, 10000));
    auto backupState = backup->getState();
    EXPECT_EQ (backupState.role, MachineRole::backup);
    EXPECT_EQ (backupState.mainName, juce::SystemStats::getComputerName());
    EXPECT_FALSE (backupState.active);
    EXPECT_TRUE (backupState.outputsHeld);
    EXPECT_FALSE (backupState.lostSince.has_value());

    // The backup goes: the main tells when it lost it, until a backup links again.
    const auto beforeBackupLoss = juce::Time::getCurrentTime();
    backup = nullptr;
    ASSERT_TRUE (runMessageLoopUntil ([&] { return main->getState().lostSince.has_value(); }, 10000));
    EXPECT_TRUE (happenedBetween (main->getState().lostSince, beforeBackupLoss, juce::Time::getCurrentTime()));
    EXPECT_EQ (main->getState().numBackups, 0);

    // Without automatic takeover: a backup that lost its main holds its outputs.
    auto holdingBackup = stateSettings (MachineRole::backup, key, port);
    holdingBackup.autoTakeover = false;
    backup = std::make_unique<MachineLink> (holdingBackup, quiet);
    ASSERT_TRUE (backup->start());
    ASSERT_TRUE (runMessageLoopUntil ([&] { return main->getState().numBackups == 1 && ! main->getState().lostSince.has_value()
                                                   && backup->getState().linkedToMain; }, 10000));

    // The main goes: the backup tells when, keeps the main's name and holds its outputs.
    const auto beforeMainLoss = juce::Time::getCurrentTime();
    main = nullptr;
    ASSERT_TRUE (runMessageLoopUntil ([&] { return backup->getState().lostSince.has_value(); }, 10000));
    backupState = backup->getState();
    EXPECT_FALSE (backupState.linkedToMain);
    EXPECT_TRUE (happenedBetween (backupState.lostSince, beforeMainLoss, juce::Time::getCurrentTime()));
    EXPECT_EQ (backupState.mainName, juce::SystemStats::getComputerName());
    EXPECT_TRUE (backupState.outputsHeld);
    EXPECT_FALSE (backupState.active);
}
