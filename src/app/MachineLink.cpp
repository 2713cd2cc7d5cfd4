#include "app/MachineLink.h"

#include "timeline/TriggerLog.h"

MachineLink::MachineLink (const LinkSettings& s, LogLine l)
    : settings (s),
      log (l ? std::move (l) : LogLine ([this] (const juce::String& line) { write (line); })),
      alive (std::make_shared<MachineLink*> (this))
{
}

MachineLink::~MachineLink()
{
    // Stopped before the object goes: no listener call comes after this.
    server = nullptr;
    client = nullptr;
    *alive = nullptr;
}

void MachineLink::write (const juce::String& line)
{
    juce::Logger::writeToLog (line);
    waitingLines.emplace_back (juce::Time::currentTimeMillis(), line);
    timerCallback();
}

void MachineLink::timerCallback()
{
    auto* triggerLog = globalTriggerLog.load();
    if (triggerLog == nullptr)
    {
        if (! waitingLines.empty() && ! isTimerRunning())
            startTimer (500);
        return;
    }

    for (const auto& [timeMs, line] : waitingLines)
        triggerLog->logOscMessage (true, true, timeMs, line, 0, 0);
    waitingLines.clear();
    stopTimer();
}

bool MachineLink::start()
{
    if (settings.role == MachineRole::standAlone)
        return true;

    startedAt = juce::Time::getCurrentTime();

    if (settings.keyFile.isEmpty())
    {
        log ("Link not started: no link key file is set");
        return false;
    }

    const auto key = LinkKeyFile::read (juce::File (settings.keyFile));
    if (! key.hasKey())
    {
        log ("Link not started: " + key.getError());
        return false;
    }

    const auto machineName = juce::SystemStats::getComputerName();

    if (settings.role == MachineRole::main)
    {
        LinkServer::Settings serverSettings;
        serverSettings.port = settings.port;
        serverSettings.machineName = machineName;
        server = std::make_unique<LinkServer> (key, serverSettings, static_cast<LinkServer::Listener&> (*this));
        juce::String error;
        if (! server->start (error))
        {
            server = nullptr;
            log ("Link not started: " + error);
            return false;
        }
        log ("Link: main, listening for backups on port " + juce::String (server->getPort()));
        return true;
    }

    if (settings.mainHost.isEmpty())
    {
        log ("Link not started: the main's address is not set");
        return false;
    }

    LinkClient::Settings clientSettings;
    clientSettings.host = settings.mainHost;
    clientSettings.port = settings.mainPort;
    clientSettings.machineName = machineName;
    client = std::make_unique<LinkClient> (key, clientSettings, static_cast<LinkClient::Listener&> (*this));
    client->start();
    log ("Link: backup of " + settings.mainHost + ":" + juce::String (settings.mainPort) + ", connecting");
    return true;
}

void MachineLink::post (const juce::String& line, std::function<void (MachineLink&)> noteState)
{
    juce::MessageManager::callAsync ([weak = std::weak_ptr<MachineLink*> (alive), line, noteState = std::move (noteState)]
    {
        if (const auto target = weak.lock(); target != nullptr && *target != nullptr)
        {
            if (noteState != nullptr)
                noteState (**target);
            (*target)->log (line);
        }
    });
}

MachineState MachineLink::getState() const
{
    MachineState state;
    state.role = settings.role;
    state.lostSince = lostSince;

    if (settings.role == MachineRole::main)
    {
        state.numBackups = getNumBackups();
        // A main sends everything from its start; handing over comes with the takeover.
        state.active = true;
        state.activeSince = startedAt;
    }
    else if (settings.role == MachineRole::backup)
    {
        state.linkedToMain = isLinkedToMain();
        state.mainName = linkedMainName.isNotEmpty() ? linkedMainName : settings.mainHost;
        state.outputsHeld = true;
    }

    return state;
}

void MachineLink::backupConnected (int backupId, const juce::String& machineName, const juce::String& address)
{
    post ("Link: backup " + juce::String (backupId) + " (" + machineName + ", " + address + ") connected",
          [] (MachineLink& link) { link.lostSince.reset(); });
}

void MachineLink::backupRefused (const juce::String& address, const juce::String& text)
{
    post (text + " (" + address + ")");
}

void MachineLink::backupLost (int backupId, const juce::String& text)
{
    post (text + " (backup " + juce::String (backupId) + ")",
          [lostAt = juce::Time::getCurrentTime()] (MachineLink& link) { link.lostSince = lostAt; });
}

void MachineLink::messageFromBackup (int, const LinkMessage&) {}

void MachineLink::linkConnected (const juce::String& mainName, std::uint64_t generation)
{
    post ("Link: connected to the main (" + mainName + ", generation " + juce::String ((juce::int64) generation) + ")",
          [mainName] (MachineLink& link)
          {
              link.linkedMainName = mainName;
              link.lostSince.reset();
          });
}

void MachineLink::linkRefused (const juce::String& text)
{
    post (text);
}

void MachineLink::linkLost (const juce::String& text)
{
    // A main that was never reached is not lost: the banner says the link is down.
    post (text, [lostAt = juce::Time::getCurrentTime()] (MachineLink& link)
    {
        if (link.linkedMainName.isNotEmpty() && ! link.lostSince.has_value())
            link.lostSince = lostAt;
    });
}

void MachineLink::messageFromMain (const LinkMessage&) {}
