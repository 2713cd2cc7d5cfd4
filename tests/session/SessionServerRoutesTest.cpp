/*
 * Runs a real SynchronizerClass server against a temporary client folder and checks it from
 * outside, over HTTP with curl and over UDP with plain sockets. The routes fixture builds the
 * folder and starts the server, and its tests fetch batches of paths and compare status, content
 * type and body. The discovery test changes the project's settings and checks which datagrams
 * arrive at which address. Both work through the process-wide project name and fixed ports, so
 * they cannot run beside another instance that uses the same ports.
 */
#include "SessionTestSupport.h"

#include "process/ProcessWideState.h"

using namespace session_test;

namespace
{
class SessionServerRoutes : public ::testing::Test
{
protected:
    void SetUp() override
    {
        globalProjectName = "Show";
        auto base = testing_support::freshFolder ("routes-" + juce::String (juce::Random::getSystemRandom().nextInt64()));
        folder = base.getChildFile ("Build");
        auto media = folder.getChildFile ("static/media");
        media.createDirectory();

        folder.getChildFile ("index.html").replaceWithText ("<html>index</html>");
        folder.getChildFile ("favicon.ico").replaceWithText ("ICO");
        folder.getChildFile ("picture.PNG").replaceWithText ("upper");
        // The zero bytes show that a file is sent by its length and not as a zero-terminated text,
        // hence the explicit size of 5.
        folder.getChildFile ("a.png").replaceWithData ("P\0N\0G", 5);
        media.getChildFile ("font.woff2").replaceWithText ("W2");
        media.getChildFile ("x.otf").replaceWithText ("OTF");
        // The name on disk really contains "%20". The request for this path finds it only if the
        // server looks the file up without decoding the escape.
        media.getChildFile ("My%20Font.woff").replaceWithText ("MF");
        base.getChildFile ("secret.txt").replaceWithText ("SECRET");
        base.getChildFile ("secret.png").replaceWithText ("SECRET");
        // The secret files lie beside the served folder, and the links inside it point out to
        // them. A check of the path's text alone would not notice these.
        base.getChildFile ("secret.txt").createSymbolicLink (folder.getChildFile ("link.txt"), true);
        base.getChildFile ("secret.txt").createSymbolicLink (media.getChildFile ("escape.ttf"), true);
        base.getChildFile ("secret.png").createSymbolicLink (folder.getChildFile ("escape.png"), true);

        project.settings.setProperty (IDs::image, juce::MemoryBlock ("0123456789", 10), nullptr);
        server = std::make_unique<SynchronizerClass> (project.root, std::make_unique<FakeFeed> (std::make_shared<FakeFeed::Values>()),
                                                      folder.getFullPathName().toStdString());
        // The message loop has to run while waiting for the server to listen. Requests sent before
        // that would be refused.
        ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return server->isListening(); }));
        // The downloaded bodies go beside the served folder, not into it, so that they never
        // become files the server could answer with.
        body = folder.getSiblingFile ("body");
    }

    struct Answer
    {
        int status = 0;
        std::string contentType, body;
    };

    /** GETs every path with one curl run (paths as given, never normalised). */
    std::vector<Answer> getAll (const std::vector<std::string>& paths)
    {
        // --path-as-is stops curl from resolving "/../" itself, which would hide the paths under
        // test from the server. -w prints one line of status and content type after each transfer.
        juce::StringArray command { "curl", "-s", "--path-as-is", "-w", "%{http_code} %{content_type}\n" };
        // curl pairs each -o with the URL at the same position, so body i belongs to path i.
        for (size_t i = 0; i < paths.size(); ++i)
            command.addArray ({ "-o", bodyFile (i).getFullPathName(), "http://127.0.0.1:51561" + juce::String (paths[i]) });

        const auto lines = juce::StringArray::fromLines (runToEnd (command).trimEnd());
        std::vector<Answer> answers (paths.size());
        for (size_t i = 0; i < paths.size(); ++i)
        {
            const auto line = lines[(int) i];
            // Without a content type nothing follows the space, and trimEnd even removes that
            // space from the last line. Both calls cope: the status is then the whole line and the
            // type is empty. A line that is absent reads as status 0.
            answers[i].status = line.upToFirstOccurrenceOf (" ", false, false).getIntValue();
            answers[i].contentType = line.fromFirstOccurrenceOf (" ", false, false).toStdString();
            juce::MemoryBlock bytes;
            bodyFile (i).loadFileAsData (bytes);
            answers[i].body.assign (static_cast<const char*> (bytes.getData()), bytes.getSize());
            // Deleted so that a later call cannot take this body for its own when its answer is
            // empty.
            bodyFile (i).deleteFile();
        }
        return answers;
    }

    Answer get (const std::string& path) { return getAll ({ path })[0]; }

    juce::File bodyFile (size_t i) const { return body.getSiblingFile ("body" + juce::String ((int) i)); }

    // Declared before the server and therefore destroyed after it, because the server is given
    // this project's tree.
    FixtureProject project { true };
    juce::File folder, body;
    std::unique_ptr<SynchronizerClass> server;
};
}

TEST_F (SessionServerRoutes, EachRouteAnswersAsSpecifiedForItsPaths)
{
    struct Case { const char* path; int status; const char* type; std::string body; };
    // Paths without a file extension get the index page, while a missing file with one gets 404.
    // The extension is matched by case for the type: picture.PNG is served but without image/png.
    // The query after favicon.ico is not part of the file name.
    const Case cases[] = {
        { "/", 200, "", "<html>index</html>" },
        { "/some/client/path", 200, "", "<html>index</html>" },
        { "/missing.png", 404, "", "404 Not Found" },
        { "/picture.PNG", 200, "", "upper" },
        { "/a.png", 200, "image/png", std::string ("P\0N\0G", 5) },
        { "/favicon.ico?v=2", 200, "", "ICO" },
        { "/logo192.png", 404, "", "File Not Found" },
        { "/static/media/font.woff2", 200, "font/woff2", "W2" },
        { "/static/media/x.otf", 200, "application/octet-stream", "OTF" },
        { "/static/media/My%20Font.woff", 200, "font/woff", "MF" },
        { "/static/media/none.ttf", 404, "", "Font file not found." },
        { "/projectName", 200, "text/plain", "Show" },
        { "/sessionLogo.png", 200, "", "" },    // a logo of 10 bytes is none
    };
    std::vector<std::string> paths;
    for (auto& c : cases)
        paths.push_back (c.path);
    const auto answers = getAll (paths);
    for (size_t i = 0; i < paths.size(); ++i)
    {
        EXPECT_EQ (cases[i].status, answers[i].status) << cases[i].path;
        EXPECT_EQ (cases[i].type, answers[i].contentType) << cases[i].path;
        EXPECT_EQ (cases[i].body, answers[i].body) << cases[i].path;
    }

    // One byte more than the 10 that count as no logo, so this is the smallest image that is
    // served.
    project.settings.setProperty (IDs::image, juce::MemoryBlock ("0123456789A", 11), nullptr);
    // Asked repeatedly while the message loop runs, since the new image need not be served at once
    // after the property changes.
    EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return get ("/sessionLogo.png").body == "0123456789A"; }));
}

TEST_F (SessionServerRoutes, NoPathReadsOutsideTheClientFolder)
{
    // The paths try plain, percent-encoded and backslash forms of "..", the links made in SetUp,
    // and ".." behind names that have their own route.
    const std::vector<std::string> paths { "/../secret.txt", "/static/media/../../../secret.txt", "/static/media/..%2f..%2f..%2fsecret.txt",
                                           "/%2e%2e/secret.txt", "/..\\secret.txt", "/static/media/..\\..\\..\\secret.txt",
                                           "/link.txt", "/static/media/escape.ttf", "/escape.png", "/../secret.png",
                                           "/favicon.ico/../../secret.txt", "/logo192.png/../../secret.txt" };
    const auto answers = getAll (paths);
    for (size_t i = 0; i < paths.size(); ++i)
    {
        EXPECT_EQ (std::string::npos, answers[i].body.find ("SECRET")) << paths[i];
        // Refusing a path is not the only accepted result: one that looks like a client route may
        // also get the index page.
        EXPECT_TRUE (answers[i].status == 404 || answers[i].body == "<html>index</html>") << paths[i] << " " << answers[i].status;
    }
}

//==============================================================================
namespace
{
class SessionServerDiscovery : public ::testing::Test
{
protected:
    /** The next datagram on a socket bound to `address`:51560. */
    static juce::String receive (juce::DatagramSocket& socket)
    {
        char buffer[2048];
        // Waits up to 5 seconds. A timeout or socket error gives an empty string, so the caller's
        // comparison fails instead of hanging.
        if (socket.waitUntilReady (true, 5000) != 1)
            return {};
        const int size = socket.read (buffer, sizeof buffer, false);
        // The datagram has no terminating zero, so the text is made from the number of bytes
        // received.
        return size > 0 ? juce::String::fromUTF8 (buffer, size) : juce::String();
    }

    FixtureProject project { false };
};
}

TEST_F (SessionServerDiscovery, DatagramsGoToTheChosenBroadcastAddressOnly)
{
    juce::DatagramSocket anywhere, adapterBroadcast;
    ASSERT_TRUE (anywhere.bindToPort (sessionDiscoveryPort));
    ASSERT_TRUE (adapterBroadcast.bindToPort (sessionDiscoveryPort, "10.9.0.255"));

    project.root.setProperty (IDs::guid, "g-root", nullptr);
    project.settings.setProperty (IDs::synchronizerIp, "All adapters", nullptr);
    // "Name_" and 36 characters make 41, one more than the field's 40, so the datagram has 171
    // characters. The name's two-byte characters add 36 bytes to that.
    globalProjectName = juce::String::repeatedString (juce::CharPointer_UTF8 ("\xc3\xa9"), 36);
    SynchronizerClass server (project.root, std::make_unique<FakeFeed> (std::make_shared<FakeFeed::Values>()), "/nonexistent");

    // Hosting on: the 1 Hz timer sends to 255.255.255.255.
    project.settings.setProperty (IDs::synchronizerEnabled, true, nullptr);
    juce::String first;
    // The socket is polled with no waiting time, as a blocking wait here would keep the message
    // loop from running the timer that sends the datagram.
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { first = anywhere.waitUntilReady (true, 0) == 1 ? receive (anywhere) : first; return first.isNotEmpty(); }));
    EXPECT_EQ (SynchronizerClass::discoveryDatagram (globalProjectName, "g-root", {}), first);
    EXPECT_EQ (171 + 36, (int) first.getNumBytesAsUTF8());

    // An adapter of this machine: its broadcast address. A foreign or empty adapter
    // sends nothing, so the next datagram seen is the one sent after them.
    project.settings.setProperty (IDs::synchronizerEnabled, false, nullptr);
    // The valid adapter must come last. Each round has its own project name, so a datagram wrongly
    // sent for "Foreign" or "Empty" would be read first and fail the comparison.
    for (auto [adapter, name] : { std::pair { "10.9.0.77", "Foreign" }, std::pair { "", "Empty" }, std::pair { "10.9.0.1", "Adapter" } })
    {
        project.settings.setProperty (IDs::synchronizerIp, adapter, nullptr);
        globalProjectName = name;
        server.sendDiscoveryDatagram();
    }
    EXPECT_EQ (SynchronizerClass::discoveryDatagram ("Adapter", "g-root", {}), receive (adapterBroadcast));
}
