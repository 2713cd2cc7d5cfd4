// A browser opening a large show: the real session server (its "syncThread", its
// sockets) serving the large benchmark project with hosting on (its 512,000 audio
// files on 40 tracks, all shown to the clients), and one in-process
// WebSocket client on loopback reading its opening picture (every document, then the
// first status frame). Reports the picture's size, the time to have it whole, whether
// the client was dropped on the way, and the process's memory.
//
// The server listens on its fixed port 51561: run the program where that port is free,
// e.g. in a network namespace of its own:
//   unshare --map-root-user --net sh -c 'ip link set lo up && exec ./quelvo_bench --benchmark_filter=BM_SessionLargeShow'

#include "LargeProject.h"
#include "model/Identifiers.h"
#include "session/SynchronizerClass.h"

#include <benchmark/benchmark.h>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <fstream>
#include <string>
#include <thread>

namespace
{
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using LargeShowClock = std::chrono::steady_clock;

/** The feed of a show standing at the start of set 0. */
struct StillFeed : SessionFeedSource
{
    double playheadSeconds() override { return 0.0; }
    int playedSet() override { return 0; }
    int transportState() override { return 1; }
    int fpsType() override { return 1; }
    std::optional<SetTiming> setTiming (int) override { return SetTiming { 3600.0, 0.0, 240.0 }; }
};

/** A line of /proc/self/status ("VmRSS", "VmHWM") in MiB. */
double processMemoryMiB (const std::string& field)
{
    std::ifstream status ("/proc/self/status");
    std::string line;
    while (std::getline (status, line))
        if (line.rfind (field + ":", 0) == 0)
            return std::stod (line.substr (field.size() + 1)) / 1024.0;
    return 0.0;
}

/** Shows every track of the project to the clients, or none. */
void showTracks (juce::ValueTree& root, bool shown)
{
    for (auto track : root.getChildWithName (IDs::timelineNode).getChildWithName (IDs::regularTracksNode))
        track.setProperty (IDs::trackInClient, shown, nullptr);
}

/** The large project with hosting on, every track shown to the clients or none. */
juce::ValueTree hostedLargeProject (bool tracksShown)
{
    auto root = large_project::build();
    showTracks (root, tracksShown);
    auto settingsNode = root.getChildWithName (IDs::settingsNode);
    if (! settingsNode.isValid())
    {
        settingsNode = juce::ValueTree (IDs::settingsNode);
        root.appendChild (settingsNode, nullptr);
    }
    auto settings = settingsNode.getChildWithName (IDs::synchronizerSettings);
    if (! settings.isValid())
    {
        settings = juce::ValueTree (IDs::synchronizerSettings);
        settingsNode.appendChild (settings, nullptr);
    }
    settings.setProperty (IDs::synchronizerEnabled, true, nullptr);
    return root;
}

/** What one client read as it opened. */
struct Opening
{
    std::size_t bytes = 0, frames = 0, audioTracksBytes = 0;
    bool whole = false;   ///< the status frame came after the documents
    std::string error;
};

/** A client of the server on 127.0.0.1. */
struct LargeShowClient
{
    LargeShowClient()
    {
        ws.read_message_max (std::size_t (1) << 31);
        beast::get_lowest_layer (ws).connect (tcp::endpoint (asio::ip::make_address ("127.0.0.1"), 51561), ec);
        if (! ec)
            ws.handshake ("127.0.0.1:51561", "/?id=large", ec);
    }
    ~LargeShowClient()
    {
        beast::error_code ignored;
        beast::get_lowest_layer (ws).socket().close (ignored);
    }

    asio::io_context ioc { 1 };
    websocket::stream<beast::tcp_stream> ws { ioc };
    beast::error_code ec;
};

bool startServing (std::unique_ptr<SynchronizerClass>& server, juce::ValueTree root, benchmark::State& state)
{
    server = std::make_unique<SynchronizerClass> (root, std::make_unique<StillFeed>(), "/nonexistent-client-folder");
    const auto start = LargeShowClock::now();
    while (! server->isListening() && LargeShowClock::now() - start < std::chrono::seconds (60))
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    if (! server->isListening())
        state.SkipWithError ("the server does not listen (is port 51561 free?)");
    return server->isListening();
}

Opening openOneClient()
{
    Opening opening;
    LargeShowClient client;
    auto& ws = client.ws;
    auto& ec = client.ec;
    beast::flat_buffer buffer;
    while (! ec)
    {
        ws.read (buffer, ec);
        if (ec)
            break;
        const auto data = buffer.cdata();
        const auto* bytes = static_cast<const std::uint8_t*> (data.data());
        ++opening.frames;
        opening.bytes += data.size();
        if (data.size() > 0 && bytes[0] == static_cast<std::uint8_t> (SessionMessageType::audioTracks))
            opening.audioTracksBytes = data.size();
        const bool status = data.size() == sessionStatusRecordSize && bytes[0] == static_cast<std::uint8_t> (SessionMessageType::status);
        buffer.consume (buffer.size());
        if (status)
        {
            opening.whole = true;
            break;
        }
    }
    if (ec)
        opening.error = ec.message();
    return opening;
}

// Each iteration opens one client and reads its whole opening picture.
void BM_SessionLargeShowOpening (benchmark::State& state)
{
    const auto rssAtStart = processMemoryMiB ("VmRSS");
    auto root = hostedLargeProject (true);
    std::unique_ptr<SynchronizerClass> server;
    if (! startServing (server, root, state))
        return;
    const auto rssServing = processMemoryMiB ("VmRSS");

    Opening last;
    double seconds = 0.0;
    int dropped = 0;
    for (auto _ : state)
    {
        const auto begin = LargeShowClock::now();
        last = openOneClient();
        seconds += std::chrono::duration<double> (LargeShowClock::now() - begin).count();
        dropped += last.whole ? 0 : 1;
        state.SetIterationTime (std::chrono::duration<double> (LargeShowClock::now() - begin).count());
    }
    if (! last.error.empty() && ! last.whole)
        state.SetLabel ("dropped: " + last.error);

    const auto n = static_cast<double> (state.iterations());
    state.counters["opening_MiB"] = static_cast<double> (last.bytes) / (1024.0 * 1024.0);
    state.counters["audio_tracks_MiB"] = static_cast<double> (last.audioTracksBytes) / (1024.0 * 1024.0);
    state.counters["frames"] = static_cast<double> (last.frames);
    state.counters["seconds_to_whole"] = seconds / n;
    state.counters["dropped"] = dropped;
    state.counters["rss_MiB_start"] = rssAtStart;
    state.counters["rss_MiB_serving"] = rssServing;
    state.counters["rss_MiB_end"] = processMemoryMiB ("VmRSS");
    state.counters["peak_rss_MiB"] = processMemoryMiB ("VmHWM");
    server = nullptr;
}
BENCHMARK (BM_SessionLargeShowOpening)->UseManualTime()->Iterations (3)->Unit (benchmark::kSecond);

// A client connected while the operator brings the large show to the clients (every
// track shown, one after another, as opening the show does): each change sends the
// whole audio tracks document again, up to its full size. Each iteration ends when
// the client has the document with every file of every track.
void BM_SessionLargeShowArrivesWhileConnected (benchmark::State& state)
{
    auto root = hostedLargeProject (false);
    std::unique_ptr<SynchronizerClass> server;
    if (! startServing (server, root, state))
        return;

    int dropped = 0;
    double receivedMiB = 0.0, documents = 0.0;
    for (auto _ : state)
    {
        // Nothing shown, and the server has taken the change, before the client opens.
        showTracks (root, false);
        auto* keeper = server->getDocumentKeeper();
        for (bool hidden = false; ! hidden;)
        {
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
            std::lock_guard<std::mutex> lock (keeper->documentMutex);
            hidden = ! keeper->audioTracksChanged.load() && keeper->audioTracksDocument.empty();
        }
        LargeShowClient client;

        // The client reads on as a browser does (its network side buffers what the
        // page has not yet decoded): the reader never waits for the decoder, which
        // looks at the latest audio tracks document only.
        std::mutex latestMutex;
        std::condition_variable arrived;
        std::shared_ptr<std::string> latest;
        std::atomic<bool> readerEnded { false }, whole { false };
        std::size_t bytes = 0, audioDocuments = 0;
        std::thread reader ([&]
        {
            beast::flat_buffer buffer;
            while (! client.ec)
            {
                client.ws.read (buffer, client.ec);
                if (client.ec)
                    break;
                const auto data = buffer.cdata();
                const auto* first = static_cast<const std::uint8_t*> (data.data());
                bytes += data.size();
                if (data.size() > 1 && first[0] == static_cast<std::uint8_t> (SessionMessageType::audioTracks))
                {
                    ++audioDocuments;
                    auto frame = std::make_shared<std::string> (reinterpret_cast<const char*> (first), data.size());
                    std::lock_guard<std::mutex> lock (latestMutex);
                    latest = std::move (frame);
                    arrived.notify_one();
                }
                buffer.consume (buffer.size());
            }
            readerEnded = true;
            arrived.notify_one();
        });
        std::thread decoder ([&]
        {
            while (! whole)
            {
                std::shared_ptr<std::string> frame;
                {
                    std::unique_lock<std::mutex> lock (latestMutex);
                    arrived.wait (lock, [&] { return latest != nullptr || readerEnded.load(); });
                    if (latest == nullptr)
                        return;
                    frame = std::exchange (latest, nullptr);
                }
                const auto document = nlohmann::json::from_msgpack (frame->begin() + 1, frame->end(), true, false);
                std::size_t files = 0;
                if (document.is_object())
                    for (const auto& track : document)
                        if (track.is_object() && track.contains ("files"))
                            files += track["files"].size();
                whole = files == 40u * 256u * 50u;
            }
        });

        const auto begin = LargeShowClock::now();
        showTracks (root, true);
        while (! whole && ! readerEnded && LargeShowClock::now() - begin < std::chrono::minutes (10))
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
        state.SetIterationTime (std::chrono::duration<double> (LargeShowClock::now() - begin).count());
        beast::error_code ignored;
        beast::get_lowest_layer (client.ws).socket().shutdown (tcp::socket::shutdown_both, ignored);
        reader.join();
        decoder.join();
        dropped += whole ? 0 : 1;
        receivedMiB += static_cast<double> (bytes) / (1024.0 * 1024.0);
        documents += static_cast<double> (audioDocuments);
    }
    const auto n = static_cast<double> (state.iterations());
    state.counters["dropped"] = dropped;
    state.counters["received_MiB"] = receivedMiB / n;
    state.counters["audio_track_documents"] = documents / n;
    state.counters["peak_rss_MiB"] = processMemoryMiB ("VmHWM");
    server = nullptr;
}
BENCHMARK (BM_SessionLargeShowArrivesWhileConnected)->UseManualTime()->Iterations (2)->Unit (benchmark::kSecond);
}
