// The session server under ThreadSanitizer: the message thread edits the project hard
// (items added, renamed, moved and removed, tracks hidden and shown, sets renamed,
// thumbnails, transport values, the blind toggle, hosting switched off and on) while
// "sessionThread" applies item edits and the real "syncThread" serves clients that
// connect, read, choose presets and leave from a thread of their own. The session
// sources are instrumented; JUCE and the rest of the program are linked uninstrumented.
// Runs in a network namespace of its own (the server's port is fixed).

#include "model/Identifiers.h"
#include "session/SynchronizerClass.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

// JUCE's timer thread is deleted at shutdown after a join ThreadSanitizer cannot see,
// JUCE being uninstrumented: not ours to judge.
extern "C" const char* __tsan_default_suppressions()
{
    return "race:juce::Timer::TimerThread::~TimerThread\n";
}

namespace
{
struct Feed : SessionFeedSource
{
    std::atomic<double> position { 0.0 };
    std::atomic<int> set { 0 }, state { 1 };
    double playheadSeconds() override { return position; }
    int playedSet() override { return set; }
    int transportState() override { return state; }
    int fpsType() override { return 1; }
    std::optional<SetTiming> setTiming (int index) override { return SetTiming { 10.0 * index, 0.0, 100.0 }; }
};

/** One raw client visit: upgrade, read for a little while, maybe choose a preset, leave.
    True when the server switched protocols. */
bool visit (int n)
{
    bool upgraded = false;
    const int fd = ::socket (AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons (51561);
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);

    if (::connect (fd, reinterpret_cast<sockaddr*> (&address), sizeof address) == 0)
    {
        const std::string request = "GET /?id=c" + std::to_string (n) + " HTTP/1.1\r\nHost: 127.0.0.1:51561\r\n"
                                    "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                                    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
        ::send (fd, request.data(), request.size(), MSG_NOSIGNAL);

        if (n % 3 == 0)
        {
            // A masked text frame: {"type":"preset","presetName":"P","guid":"g"}
            const std::string text = R"({"type":"preset","presetName":"P","guid":"g)" + std::to_string (n) + "\"}";
            std::string frame { char (0x81), char (0x80 | text.size()), 1, 2, 3, 4 };
            for (size_t i = 0; i < text.size(); ++i)
                frame += char (text[i] ^ "\x01\x02\x03\x04"[i % 4]);
            ::send (fd, frame.data(), frame.size(), MSG_NOSIGNAL);
        }

        char buffer[65536];
        pollfd p { fd, POLLIN, 0 };
        for (int reads = 0; reads < 4 && ::poll (&p, 1, 50) == 1; ++reads)
        {
            const auto size = ::recv (fd, buffer, sizeof buffer, 0);
            if (size <= 0)
                break;
            upgraded = upgraded || std::string (buffer, (size_t) size).find (" 101 ") != std::string::npos;
        }
    }
    ::close (fd);
    return upgraded;
}

juce::ValueTree note (int n)
{
    return juce::ValueTree (IDs::noteNode, { { IDs::name, "n" + juce::String (n) }, { IDs::startSeconds, n * 0.5 },
                                            { IDs::color, "ff102030" } });
}
}

TEST (SessionServerTsan, EditsServingAndClientsTogetherRaceNowhere)
{
    juce::ScopedJuceInitialiser_GUI juce;

    juce::ValueTree root (IDs::masterNode), timeline (IDs::timelineNode), regular (IDs::regularTracksNode),
                    sets (IDs::masterSets), settingsNode (IDs::settingsNode), settings (IDs::synchronizerSettings);
    sets.appendChild (juce::ValueTree (IDs::masterSet, { { IDs::setIndex, 0 }, { IDs::name, "Main" } }), nullptr);
    timeline.appendChild (sets, nullptr);
    timeline.appendChild (regular, nullptr);
    root.appendChild (timeline, nullptr);
    settings.setProperty (IDs::synchronizerEnabled, true, nullptr);
    settings.appendChild (juce::ValueTree (IDs::presets), nullptr);
    settingsNode.appendChild (settings, nullptr);
    root.appendChild (settingsNode, nullptr);

    juce::ValueTree tracks[3];
    for (auto& track : tracks)
    {
        track = juce::ValueTree (IDs::noteTrackNode, { { IDs::trackInClient, true }, { IDs::name, "T" } });
        juce::ValueTree contentSets (IDs::contentSets);
        contentSets.appendChild (juce::ValueTree (IDs::contentSet, { { IDs::setIndex, 0 } }), nullptr);
        track.appendChild (contentSets, nullptr);
        regular.appendChild (track, nullptr);
    }

    auto feed = std::make_unique<Feed>();
    auto& values = *feed;
    auto server = std::make_unique<SynchronizerClass> (root, std::move (feed), "/nonexistent");

    std::atomic<bool> running { true };
    std::atomic<int> served { 0 };
    std::thread clients ([&]
    {
        for (int n = 0; running; ++n)
            served += visit (n) ? 1 : 0;
    });

    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (3);
    for (int step = 0; std::chrono::steady_clock::now() < end; ++step)
    {
        auto items = tracks[step % 3].getChild (0).getChild (0);
        items.appendChild (note (step), nullptr);
        if (items.getNumChildren() > 0)
            items.getChild (step % items.getNumChildren()).setProperty (IDs::name, "r" + juce::String (step), nullptr);
        if (items.getNumChildren() > 4)
            items.removeChild (0, nullptr);
        if (step % 7 == 0)
            tracks[1].setProperty (IDs::trackInClient, step % 14 != 0, nullptr);
        if (step % 11 == 0)
            sets.getChild (0).setProperty (IDs::name, "Set " + juce::String (step), nullptr);
        if (step % 13 == 0)
            root.setProperty (IDs::projectName, "Show " + juce::String (step), nullptr);
        if (step % 17 == 0)
        {
            auto target = server->getDocumentKeeper()->thumbnailsTarget();
            std::lock_guard<std::mutex> lock (target.documentMutex);
            target.thumbnails[std::to_string (step)] = { { "data", { 1, 2, 3 } }, { "refCount", 1 } };
            target.thumbnailsChanged = true;
        }
        if (step % 200 == 199)
            settings.setProperty (IDs::synchronizerEnabled, (step / 200) % 2 == 1, nullptr);

        values.position = step * 0.01;
        values.state = (step / 50) % 2;
        values.set = step % 3;
        server->setClientsBlind (step % 40 < 20);

        juce::MessageManager::getInstance()->runDispatchLoopUntil (2);
    }

    running = false;
    clients.join();
    server = nullptr;
    EXPECT_GT (served.load(), 20);
}
