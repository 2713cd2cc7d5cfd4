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

void MachineLink::post (const juce::String& line)
{
    juce::MessageManager::callAsync ([weak = std::weak_ptr<MachineLink*> (alive), line]
    {
        if (const auto target = weak.lock(); target != nullptr && *target != nullptr)
            (*target)->log (line);
    });
}

void MachineLink::backupConnected (int backupId, const juce::String& machineName, const juce::String& address)
{
    post ("Link: backup " + juce::String (backupId) + " (" + machineName + ", " + address + ") connected");
}

void MachineLink::backupRefused (const juce::String& address, const juce::String& text)
{
    post (text + " (" + address + ")");
}

void MachineLink::backupLost (int backupId, const juce::String& text)
{
    post (text + " (backup " + juce::String (backupId) + ")");
}

void MachineLink::messageFromBackup (int, const LinkMessage&) {}

void MachineLink::linkConnected (const juce::String& mainName, std::uint64_t generation)
{
    post ("Link: connected to the main (" + mainName + ", generation " + juce::String ((juce::int64) generation) + ")");
}

void MachineLink::linkRefused (const juce::String& text)
{
    post (text);
}

void MachineLink::linkLost (const juce::String& text)
{
    post (text);
}

void MachineLink::messageFromMain (const LinkMessage&) {}
