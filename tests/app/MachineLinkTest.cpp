// The shell's owner of the main/backup link: a main and its backups started from
// the machine's settings, over real sockets on 127.0.0.1, and the lines each writes
// for connections, refusals and losses.

#include "app/MachineLink.h"
#include "support/TestSupport.h"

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
