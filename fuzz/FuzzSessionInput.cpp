// What browser clients and their requests hand the session server, and the item
// texts it sends them, in four areas:
//   0: the rest as a client's text message, through the server's message handler on
//      a list of three client records (the message's length picks the sender, one of
//      them or a connection no record has): only the sender's record may change, and
//      only to the preset choice the message carries, in valid UTF-8;
//   1: the rest as an upgrade target, through the id decoder, and as a peer address
//      text, through the address rules; its first 16 bytes as an IPv6 address, written
//      out and read back by the same rules;
//   2: the rest as an HTTP request target against a client folder with a secret file
//      beside it: no answer may carry a byte of the secret;
//   3: the rest as an item text, cut into an edit record, trimmed and sent through
//      MessagePack: it reads back unchanged and valid.
// Built with QUELVO_SESSION_FUZZ_AREA (0 to 3) the whole input goes to that area (one
// libFuzzer program per area); without it the first byte picks the area.

#include "session/ItemEdit.h"
#include "session/SessionClients.h"
#include "session/SessionHttpRoutes.h"
#include "session/SessionProtocol.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace
{
const std::string secret = "SECRET-BESIDE-THE-CLIENT-FOLDER";

std::string makeClientFolder()
{
    namespace fs = std::filesystem;
    const auto base = fs::temp_directory_path() / ("fuzz-session-" + std::to_string (::getpid()));
    fs::create_directories (base / "Build" / "static" / "media");
    std::ofstream (base / "secret.txt") << secret;
    std::ofstream (base / "Build" / "index.html") << "index";
    std::ofstream (base / "Build" / "favicon.ico") << "icon";
    std::ofstream (base / "Build" / "static" / "media" / "font.woff2") << "font";
    std::error_code ignored;
    fs::create_symlink (base / "secret.txt", base / "Build" / "link.txt", ignored);
    return (base / "Build").string();
}

bool isValidUtf8 (const std::string& text)
{
    return validUtf8 (text) == text;
}

void fuzzMessageHandler (const std::string& message)
{
    SessionClientList clients;
    for (const char* key : { "key0", "key1", "key2" })
        clients.clientRecords.push_back ({ "127.0.0.1", "Regular", key, "before", "g-before" });
    const auto before = clients.clientRecords;
    const auto sender = "key" + std::to_string (message.size() % 4);

    const bool changed = applyClientMessage (clients, sender, message);
    const auto choice = parseClientMessage (message);
    if (clients.clientRecords.size() != before.size() || clients.presetAssignmentCount.load() != 0)
        std::abort();
    bool anyChanged = false;
    for (std::size_t i = 0; i < before.size(); ++i)
    {
        const auto& record = clients.clientRecords[i];
        const bool isSender = record.connectionKey == sender;
        if (record.displayName != before[i].displayName || record.role != before[i].role
            || record.connectionKey != before[i].connectionKey)
            std::abort();
        const bool same = record.presetName == before[i].presetName && record.presetGuid == before[i].presetGuid;
        if (! isSender || ! choice)
        {
            if (! same)
                std::abort();
            continue;
        }
        if (record.presetName != choice->presetName || record.presetGuid != choice->guid
            || ! isValidUtf8 (record.presetName) || ! isValidUtf8 (record.presetGuid))
            std::abort();
        anyChanged = true;
    }
    if (changed != anyChanged)
        std::abort();
}

void fuzzPeerTexts (const std::string& text)
{
    const auto id = decodeClientId (text);
    if (! isValidUtf8 (id) || id.find ('\0') != std::string::npos)
        std::abort();
    const auto shown = peerDisplayText (text);
    if (shown.size() > 15 && shown != "Localhost")
        std::abort();

    if (text.size() < 16)
        return;
    std::array<std::uint8_t, 16> bytes {};
    std::copy (text.begin(), text.begin() + 16, bytes.begin());
    const auto written = expandedIpv6Text (bytes);
    if (written.size() != 39)
        std::abort();

    // The loopback address, an IPv4-mapped one (its dotted IPv4 address) or nothing.
    const auto zeroUpTo = [&] (std::size_t end) { return std::all_of (bytes.begin(), bytes.begin() + (long) end, [] (auto b) { return b == 0; }); };
    std::string expected;
    if (zeroUpTo (15) && bytes[15] == 1)
        expected = "Localhost";
    else if (zeroUpTo (10) && bytes[10] == 0xff && bytes[11] == 0xff)
        expected = std::to_string (bytes[12]) + "." + std::to_string (bytes[13]) + "." + std::to_string (bytes[14]) + "."
                 + std::to_string (bytes[15]);
    if (peerDisplayText (written) != expected)
        std::abort();
}
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
#ifdef QUELVO_SESSION_FUZZ_AREA
    const int area = QUELVO_SESSION_FUZZ_AREA;
    const std::string rest (reinterpret_cast<const char*> (data), size);
#else
    if (size == 0)
        return 0;
    const int area = data[0] % 4;
    const std::string rest (reinterpret_cast<const char*> (data) + 1, size - 1);
#endif

    switch (area)
    {
        case 0:
            fuzzMessageHandler (rest);
            break;

        case 1:
            fuzzPeerTexts (rest);
            break;

        case 2:
        {
            static const auto folder = makeClientFolder();
            const SessionHttpContext context { folder, "name", [] { return std::string ("logo-bytes-0123"); } };
            if (answerSessionRequest (rest, context).body.find (secret) != std::string::npos)
                std::abort();
            if (const auto bytes = readClientFolderFile (folder, rest))
                if (bytes->find (secret) != std::string::npos)
                    std::abort();
            break;
        }

        default:
        {
            const auto text = validUtf8 (rest);
            ItemEdit edit {};
            fillEditText (edit, text);
            const auto sent = editText (edit);
            if (! isValidUtf8 (sent) || text.compare (0, sent.size(), sent) != 0)
                std::abort();

            const nlohmann::json document { { std::string (32, '\0'), { { "name", sent } } } };
            if (nlohmann::json::from_msgpack (nlohmann::json::to_msgpack (document)) != document)
                std::abort();
            break;
        }
    }
    return 0;
}
