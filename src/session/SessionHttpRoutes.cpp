/*
 * Answers the session server's GET requests from a short list of fixed routes and, for the
 * remaining paths, from the browser client's folder. answerSessionRequest() cuts the query off the
 * target and tries the routes in order, so an exact path wins over the prefix and extension rules
 * below it, and the client's start page comes last. File bytes come through
 * readClientFolderFile(), which checks the path's text first and then where it really leads on
 * disk. Nothing is cached here: a file is read afresh for each request.
 */
#include "session/SessionHttpRoutes.h"

#include "model/ProgramFiles.h"

#include <juce_core/juce_core.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

namespace
{
    bool isRefusedPath (std::string_view path) noexcept
    {
        if (path.empty() || path.front() != '/')
            return true;
        if (path.find ('\\') != std::string_view::npos || path.find ('\0') != std::string_view::npos)
            return true;

        // Whole segments are compared, so "/a/../b" is refused at its third segment while "/a..b"
        // passes. After a trailing slash `start` equals the size, where substr() still gives an
        // empty segment.
        std::size_t start = 0;
        while (start <= path.size())
        {
            const auto slash = path.find ('/', start);
            const auto segment = path.substr (start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
            if (segment == "..")
                return true;
            if (slash == std::string_view::npos)
                break;
            start = slash + 1;
        }
        return false;
    }

    bool endsWith (std::string_view text, std::string_view ending) noexcept
    {
        return text.size() >= ending.size() && text.substr (text.size() - ending.size()) == ending;
    }

    SessionHttpAnswer notFound (std::string body)
    {
        return { 404, {}, std::move (body) };
    }

    const std::string clientNotFoundPage =
        "<div id=\"quelvo-not-found\" style=\"display;\">\n"
        "            Quelvo Client was not found. Please reinstall Quelvo Director.";
}

std::optional<std::string> readClientFolderFile (const std::string& clientFolder, std::string_view requestPath)
{
    if (isRefusedPath (requestPath))
        return std::nullopt;

    namespace fs = std::filesystem;
    std::error_code error;
    // canonical() resolves links and fails on a path that does not exist. Folder and file both go
    // through it, so the text comparison below is between real locations.
    const auto folder = fs::canonical (fs::path (clientFolder), error);
    if (error)
        return std::nullopt;

    const auto file = fs::canonical (fs::path (clientFolder + std::string (requestPath)), error);
    if (error || ! fs::is_regular_file (file, error))
        return std::nullopt;

    // Inside the folder: the folder's text followed by a separator starts the file's.
    const auto folderText = folder.native() + "/";
    // The separator matters: with the folder /srv/client, the file /srv/client2/a would pass a
    // bare prefix test but does not start with "/srv/client/".
    if (file.native().compare (0, folderText.size(), folderText) != 0)
        return std::nullopt;

    std::ifstream in (file, std::ios::binary);
    if (! in)
        return std::nullopt;

    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

SessionHttpAnswer answerSessionRequest (std::string_view target, const SessionHttpContext& context)
{
    const auto path = target.substr (0, target.find ('?'));
    const auto& folder = context.clientFolder;

    if (path == "/sessionLogo.png")
    {
        auto logo = context.readLogo ? context.readLogo() : std::string();
        // A missing logo is still answered with 200 and an empty body; 10 bytes or fewer count as
        // missing.
        if (logo.size() < 11)
            logo.clear();
        return { 200, {}, std::move (logo) };
    }

    if (path == "/projectName")
        return { 200, "text/plain", context.projectName };

    if (path == "/favicon.ico" || path == "/logo192.png" || path == "/logo512.png")
    {
        if (auto bytes = readClientFolderFile (folder, path))
            return { 200, {}, std::move (*bytes) };
        std::cerr << "Error opening file: " << folder << path << std::endl;
        return notFound ("File Not Found");
    }

    static constexpr std::string_view mediaPrefix = "/static/media/";
    if (path.substr (0, std::min (path.size(), mediaPrefix.size())) == mediaPrefix && path.size() > mediaPrefix.size())
    {
        auto bytes = readClientFolderFile (folder, path);
        if (! bytes)
            return notFound ("Font file not found.");

        std::string type = "application/octet-stream";
        if (path.size() >= 4)
        {
            if (endsWith (path, ".ttf"))        type = "font/ttf";
            else if (endsWith (path, ".woff"))  type = "font/woff";
            else if (endsWith (path, ".woff2")) type = "font/woff2";
        }
        return { 200, type, std::move (*bytes) };
    }

    if (path == "/")
    {
        if (auto bytes = readClientFolderFile (folder, "/index.html"))
            return { 200, {}, std::move (*bytes) };
        return notFound (clientNotFoundPage);
    }

    const auto dot = path.rfind ('.');
    const auto extension = dot == std::string_view::npos ? path : path.substr (dot + 1);

    // A missing image ends in a 404 here; further down it would get the start page with status
    // 200.
    if (extension == "ico" || extension == "png")
    {
        if (auto bytes = readClientFolderFile (folder, path))
            return { 200, "image/png", std::move (*bytes) };
        return notFound ("404 Not Found");
    }

    // readClientFolderFile() returns nothing for refused and for missing paths alike, so without
    // this test "/../x" would be answered with the start page.
    if (isRefusedPath (path))
        return notFound ("404 Not Found");

    if (auto bytes = readClientFolderFile (folder, path))
        return { 200, {}, std::move (*bytes) };
    // A path that names no file, such as "/lanes/3", gets the start page with status 200.
    if (auto page = readClientFolderFile (folder, "/index.html"))
        return { 200, {}, std::move (*page) };
    return notFound ("404 Not Found");
}

std::string defaultClientFolder()
{
    return ProgramFiles::clientFolder().getFullPathName().toStdString();
}
