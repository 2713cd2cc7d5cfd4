#pragma once

#include "support/TestSupport.h"

#include <juce_core/juce_core.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>
#include <sys/wait.h>

extern char** environ;

/**
    A small HTTP server on 127.0.0.1 (Python's http.server), started by a test as a
    child process on a free port. Every request is logged (method, path, headers,
    body); the reply body is the current content of a file the test sets. The reply
    "<silent>" makes the server take the request and never answer. The path
    "/moved" answers 302 with the location "/check". The server ends with the
    test program, also when that crashes.
*/
class LocalUpdateServer
{
public:
    struct Request
    {
        juce::String method, path;
        juce::StringPairArray headers; // names in lower case
        juce::MemoryBlock body;
    };

    explicit LocalUpdateServer (const juce::File& folderToUse)
        : folder (folderToUse)
    {
        folder.createDirectory();
        const auto script = folder.getChildFile ("server.py");
        script.replaceWithText (scriptText);
        portFile().deleteFile();
        logFile().deleteFile();
        setReply ("1.5.1");

        const std::string python = "python3";
        const auto scriptPath = script.getFullPathName().toStdString();
        const auto folderPath = folder.getFullPathName().toStdString();
        char* const arguments[] = { const_cast<char*> (python.c_str()), const_cast<char*> (scriptPath.c_str()),
                                    const_cast<char*> (folderPath.c_str()), nullptr };

        // Output to /dev/null: a server outliving a crashed test must not hold the
        // test runner's pipes open.
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init (&files);
        posix_spawn_file_actions_addopen (&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen (&files, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen (&files, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addclosefrom_np (&files, STDERR_FILENO + 1);

        if (const auto spawned = ::posix_spawnp (&pid, python.c_str(), &files, nullptr, arguments, environ); spawned != 0)
        {
            pid = -1;
            problem = "python3 could not be started: " + juce::String (std::strerror (spawned));
        }

        posix_spawn_file_actions_destroy (&files);

        if (pid <= 0)
            return;

        // Python's start and the import of its HTTP server take a moment, far longer on a
        // loaded machine: wait for the port, or for the server to end without one.
        int status = 0;
        const auto ready = testing_support::runMessageLoopUntil ([&]
        {
            if (portFile().loadFileAsString().trim().isNotEmpty())
                return true;

            if (::waitpid (pid, &status, WNOHANG) == pid)
            {
                pid = -1;
                return true;
            }

            return false;
        }, 60000);

        port = portFile().loadFileAsString().trim().getIntValue();

        if (pid <= 0)
            problem = "the server ended at start with status " + juce::String (status);
        else if (! ready)
            problem = "the server gave no port within 60 s";
    }

    ~LocalUpdateServer()
    {
        if (pid > 0)
        {
            ::kill (pid, SIGKILL);
            ::waitpid (pid, nullptr, 0);
        }
    }

    bool isRunning() const noexcept { return pid > 0 && port > 0; }

    /** Why the server is not running; empty while it runs. */
    juce::String whyNotRunning() const { return isRunning() ? juce::String() : problem; }

    juce::String address (const juce::String& path = "/check") const
    {
        return "http://127.0.0.1:" + juce::String (port) + path;
    }

    void setReply (const juce::MemoryBlock& bytes) { folder.getChildFile ("reply").replaceWithData (bytes.getData(), bytes.getSize()); }
    void setReply (const juce::String& text) { setReply (juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8())); }

    /** The requests received so far, oldest first. */
    std::vector<Request> requests() const
    {
        std::vector<Request> result;
        juce::StringArray lines;
        lines.addLines (logFile().loadFileAsString());

        for (const auto& line : lines)
        {
            const auto parsed = juce::JSON::parse (line);
            if (! parsed.isObject())
                continue;

            Request request;
            request.method = parsed["method"].toString();
            request.path = parsed["path"].toString();
            if (auto* headers = parsed["headers"].getDynamicObject())
                for (const auto& header : headers->getProperties())
                    request.headers.set (header.name.toString().toLowerCase(), header.value.toString());
            request.body.loadFromHexString (parsed["body"].toString());
            result.push_back (std::move (request));
        }

        return result;
    }

    /** Waits until `count` requests have arrived. */
    bool waitForRequests (size_t count, int timeoutMs = 10000) const
    {
        return testing_support::runMessageLoopUntil ([&] { return requests().size() >= count; }, timeoutMs);
    }

private:
    juce::File portFile() const { return folder.getChildFile ("port"); }
    juce::File logFile() const { return folder.getChildFile ("requests.log"); }

    static constexpr const char* scriptText = R"PY(
import http.server, json, os, sys, threading, time

folder = sys.argv[1]

# Ends with the test program, however that ends.
parent = os.getppid()
def watch_parent():
    while os.getppid() == parent:
        time.sleep(0.2)
    os._exit(0)
threading.Thread(target=watch_parent, daemon=True).start()

class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length > 0 else b""
        entry = {"method": self.command, "path": self.path,
                 "headers": {k: v for k, v in self.headers.items()}, "body": body.hex()}
        with open(os.path.join(folder, "requests.log"), "a") as log:
            log.write(json.dumps(entry) + "\n")

        if self.path == "/moved":
            self.send_response(302)
            self.send_header("Location", "/check")
            self.send_header("Content-Length", "0")
            self.end_headers()
            return

        with open(os.path.join(folder, "reply"), "rb") as f:
            reply = f.read()

        if reply == b"<silent>":
            time.sleep(3600)
            return

        self.send_response(200)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)

    do_POST = handle_any
    do_GET = handle_any

server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
with open(os.path.join(folder, "port.tmp"), "w") as f:
    f.write(str(server.server_address[1]))
os.rename(os.path.join(folder, "port.tmp"), os.path.join(folder, "port"))
server.serve_forever()
)PY";

    juce::File folder;
    pid_t pid = -1;
    int port = 0;
    juce::String problem;
};
