#pragma once

#include "link/LinkClient.h"
#include "link/LinkServer.h"
#include "link/LinkSettings.h"
#include "link/MachineState.h"

#include <juce_events/juce_events.h>

#include <functional>
#include <memory>

//==============================================================================
/**
    The shell's owner of the main/backup link for this run: with the role main it
    runs a LinkServer, with the role backup a LinkClient, stand-alone nothing.

    Every connection, refusal and loss is written to the trigger log with its time
    (and to the program's log); a key file that cannot be used, or a port that cannot
    be had, is written there too, and the link stays down. Following the main's
    project and transport comes later: for now a backup only holds the link.

    Message thread; the link's listener calls come on its network thread and are
    posted here.
*/
class MachineLink : private LinkServer::Listener,
                    private LinkClient::Listener,
                    private juce::Timer
{
public:
    /** Where the link's lines go instead of the trigger log (tests). Message thread. */
    using LogLine = std::function<void (const juce::String&)>;

    explicit MachineLink (const LinkSettings& settingsForThisRun, LogLine log = {});
    ~MachineLink() override;

    /** Starts the role's end of the link; false (and a line in the log) when it cannot. */
    bool start();

    const LinkSettings& getSettings() const { return settings; }
    int getNumBackups() const { return server != nullptr ? server->getNumBackups() : 0; }
    bool isLinkedToMain() const { return client != nullptr && client->isLinked(); }

    /** The port a main listens on (0 when it does not). */
    int getListeningPort() const { return server != nullptr ? server->getPort() : 0; }

    /** What the banner and the "Main and backup" window show. Message thread. */
    MachineState getState() const;

private:
    void backupConnected (int backupId, const juce::String& machineName, const juce::String& address) override;
    void backupRefused (const juce::String& address, const juce::String& text) override;
    void backupLost (int backupId, const juce::String& text) override;
    void messageFromBackup (int backupId, const LinkMessage&) override;

    void linkConnected (const juce::String& mainName, std::uint64_t generation) override;
    void linkRefused (const juce::String& text) override;
    void linkLost (const juce::String& text) override;
    void messageFromMain (const LinkMessage&) override;

    /** Posts a line to the message thread, with what it changes in the state shown;
        the object may be gone when it arrives. */
    void post (const juce::String& line, std::function<void (MachineLink&)> noteState = {});

    /** Writes a line, stamped now, to the program's log and the trigger log; kept until
        there is a trigger log (none before a project is open). */
    void write (const juce::String& line);
    void timerCallback() override;

    const LinkSettings settings;
    const LogLine log;
    std::unique_ptr<LinkServer> server;
    std::unique_ptr<LinkClient> client;
    std::shared_ptr<MachineLink*> alive;   // cleared on destruction, read by posted lines
    std::vector<std::pair<std::int64_t, juce::String>> waitingLines;   // for the trigger log

    // What getState() tells beyond the link's own counts (message thread).
    juce::Time startedAt;
    juce::String linkedMainName;           // the main's own name once linked
    std::optional<juce::Time> lostSince;

    JUCE_DECLARE_NON_COPYABLE (MachineLink)
};
