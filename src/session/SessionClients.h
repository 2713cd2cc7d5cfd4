#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>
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

/** A client's text message: a preset choice (see parseClientMessage) sets the preset
    name and guid of the record whose connection key is `connectionKey`; anything
    else, or no such record, changes nothing. Takes `clientsMutex`; true when a record
    changed. Never throws. */
bool applyClientMessage (SessionClientList&, const std::string& connectionKey, std::string_view text);
