// What browser clients and their requests hand the session server, and the item
// texts it sends them. The first byte chooses the path:
//   0: the rest as a client message (text and binary), through the message parser;
//   1: the rest as an upgrade target, through the id decoder, and as a peer address
//      text, through the address rules;
//   2: the rest as an HTTP request target against a client folder with a secret file
//      beside it: no answer may carry a byte of the secret;
//   3: the rest as an item text, cut into an edit record, trimmed and sent through
//      MessagePack: it reads back unchanged and valid.

#include "session/ItemEdit.h"
#include "session/SessionHttpRoutes.h"
#include "session/SessionProtocol.h"

#include <nlohmann/json.hpp>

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
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;

    const std::string rest (reinterpret_cast<const char*> (data) + 1, size - 1);

    switch (data[0] % 4)
    {
        case 0:
        {
            if (const auto choice = parseClientMessage (rest))
                if (! isValidUtf8 (choice->presetName) || ! isValidUtf8 (choice->guid))
                    std::abort();
            break;
        }

        case 1:
        {
            if (! isValidUtf8 (decodeClientId (rest)))
                std::abort();
            const auto text = peerDisplayText (rest);
            if (text.size() > 15 && text != "Localhost")
                std::abort();
            break;
        }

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
