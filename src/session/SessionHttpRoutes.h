#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

//==============================================================================
/*
    The HTTP GET routes of the session server, apart from any socket: a request target
    in, one answer out. Runs on the server thread.
*/

struct SessionHttpAnswer
{
    int status = 200;             // 200 or 404
    std::string contentType;      // empty: no Content-Type header
    std::string body;
};

struct SessionHttpContext
{
    /** The folder of the browser client's files (UTF-8 path, no trailing slash). */
    std::string clientFolder;
    /** The project name when the server started. */
    std::string projectName;
    /** The session logo's bytes (empty when there is none); called for its route only. */
    std::function<std::string()> readLogo;
};

/** The answer to a GET of `target` (path and query as received). */
SessionHttpAnswer answerSessionRequest (std::string_view target, const SessionHttpContext&);

/** The bytes of the client file named by a request path, or nothing when the path is
    refused (not starting with "/", a ".." segment, a backslash or a NUL), names no
    regular file, or leads (through links) outside the client folder. Escapes stay
    undecoded. */
std::optional<std::string> readClientFolderFile (const std::string& clientFolder, std::string_view requestPath);

/** The client folder that comes with the running program (ProgramFiles::clientFolder). */
std::string defaultClientFolder();
