#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

/** One connected browser client as the rest of the program sees it. */
struct SessionClientRecord
{
    std::string displayName;
    std::string role;
    std::string connectionKey;
    std::string presetName;
    std::string presetGuid;
};

/** The session server's client records, shared by the server thread, the document
    keeper and the clients list. `clientRecords` is guarded by `clientsMutex`, which
    is never held together with a document lock. */
struct SessionClientList
{
    std::mutex clientsMutex;
    std::vector<SessionClientRecord> clientRecords;
    /** Raised (under `clientsMutex`) whenever a record's preset is assigned. */
    std::atomic<int> presetAssignmentCount { 0 };
};
