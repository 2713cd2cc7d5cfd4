/*
 * Stores a client's preset choice in the record with its connection key. The text is parsed before
 * the lock is taken, so a message that is no choice never touches the shared list.
 */
#include "session/SessionClients.h"

#include "session/SessionProtocol.h"

bool applyClientMessage (SessionClientList& clients, const std::string& connectionKey, std::string_view text)
{
    const auto choice = parseClientMessage (text);
    if (! choice)
        return false;

    std::lock_guard<std::mutex> lock (clients.clientsMutex);
    for (auto& record : clients.clientRecords)
    {
        if (record.connectionKey == connectionKey)
        {
            record.presetName = choice->presetName;
            record.presetGuid = choice->guid;
            return true;
        }
    }
    return false;
}
