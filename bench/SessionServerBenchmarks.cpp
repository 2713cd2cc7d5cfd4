// The session server's status feed as its clients see it: the real server (its
// "syncThread", its 10 ms tick, its sockets) with in-process WebSocket clients on
// loopback, measured against the bare fan-out of the same 28-byte frames to the same
// sockets in the same run (SynchronizerClass::publishToClients).
//
// The server listens on its fixed port 51561: run the program where that port is free,
// e.g. in a network namespace of its own:
//   unshare --map-root-user --net sh -c 'ip link set lo up && exec ./quelvo_bench --benchmark_filter=BM_Session'

#include "model/Identifiers.h"
#include "SessionBenchProject.h"
#include "session/SynchronizerClass.h"

#include <benchmark/benchmark.h>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include <dirent.h>

namespace
{
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

/** A feed whose position the benchmark sets; playing or still. */
struct BenchFeed : SessionFeedSource
{
    struct Values
    {
        std::atomic<double> position { 0.0 };
        std::atomic<bool> playing { false };
        std::atomic<Clock::rep> playStart { 0 };   // set before `playing`
    };
    explicit BenchFeed (std::shared_ptr<Values> v) : values (std::move (v)) {}

    double playheadSeconds() override
    {
        if (! values->playing)
            return values->position;
        return std::chrono::duration<double> (Clock::now() - Clock::time_point (Clock::duration (values->playStart.load()))).count();
    }
    int playedSet() override { return 0; }
    int transportState() override { return values->playing ? 0 : 1; }
    int fpsType() override { return 1; }
    std::optional<SetTiming> setTiming (int) override { return SetTiming { 3600.0, 0.0, 240.0 }; }

    std::shared_ptr<Values> values;
};

/** The server with its feed, serving once made. */
struct Server
{
    Server()
    {
        server = std::make_unique<SynchronizerClass> (root, std::make_unique<BenchFeed> (feed), "/nonexistent-client-folder");
        const auto start = Clock::now();
        while (! server->isListening() && Clock::now() - start < std::chrono::seconds (10))
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    }
    ~Server() { server = nullptr; }

    juce::ValueTree root = sessionBenchProject();
    std::shared_ptr<BenchFeed::Values> feed = std::make_shared<BenchFeed::Values>();
    std::unique_ptr<SynchronizerClass> server;
};

//==============================================================================
/** In-process WebSocket clients on one io_context thread: each reads every frame and
    notes when the status frame with the awaited position arrives. */
class Followers
{
public:
    explicit Followers (int count) : arrivals (static_cast<size_t> (count))
    {
        for (int i = 0; i < count; ++i)
        {
            // The server takes 32 connections from one address: the followers come
            // from addresses of their own in 127/8, 20 from each.
            auto ws = std::make_unique<websocket::stream<beast::tcp_stream>> (ioc);
            auto& socket = beast::get_lowest_layer (*ws).socket();
            socket.open (tcp::v4());
            socket.bind (tcp::endpoint (asio::ip::make_address_v4 ("127.0.1." + std::to_string (1 + i / 20)), 0));
            beast::get_lowest_layer (*ws).connect (tcp::endpoint (asio::ip::make_address ("127.0.0.1"), 51561));
            websocket::permessage_deflate deflate;
            deflate.client_enable = true;
            ws->set_option (deflate);
            ws->handshake ("127.0.0.1:51561", "/?id=bench");
            streams.push_back (std::move (ws));
            buffers.emplace_back();
        }
        for (size_t i = 0; i < streams.size(); ++i)
            read (i);
        thread = std::thread ([this] { ioc.run(); });
    }

    ~Followers()
    {
        asio::post (ioc, [this]
        {
            for (auto& ws : streams)
            {
                beast::error_code ec;
                beast::get_lowest_layer (*ws).socket().close (ec);
            }
        });
        thread.join();
    }

    /** Waits for `position` at every client; the latencies from `sent`, in ms. */
    void await (double position)
    {
        received = 0;
        awaited = position;
    }

    /** Waits for every client's arrival; adds each one's latency from `sent`, the first
        one's and the spread from the first to the last (the fan-out), in ms. */
    bool waitAll (Clock::time_point sent, std::vector<double>& latenciesMs, std::vector<double>& firstMs,
                  std::vector<double>& spreadMs)
    {
        const auto deadline = Clock::now() + std::chrono::seconds (5);
        while (received.load() < (int) streams.size())
        {
            if (Clock::now() > deadline)
                return false;
            std::this_thread::yield();
        }
        const auto [first, last] = std::minmax_element (arrivals.begin(), arrivals.end());
        firstMs.push_back (std::chrono::duration<double, std::milli> (*first - sent).count());
        spreadMs.push_back (std::chrono::duration<double, std::milli> (*last - *first).count());
        for (auto& arrival : arrivals)
            latenciesMs.push_back (std::chrono::duration<double, std::milli> (arrival - sent).count());
        return true;
    }

    std::atomic<long> statusFrames { 0 };

private:
    void read (size_t index)
    {
        streams[index]->async_read (buffers[index], [this, index] (beast::error_code ec, std::size_t)
        {
            if (ec)
                return;
            auto& buffer = buffers[index];
            const auto bytes = buffer.cdata();
            const auto* data = static_cast<const unsigned char*> (bytes.data());
            if (bytes.size() == sessionStatusRecordSize && data[0] == 3)
            {
                ++statusFrames;
                double position;
                std::memcpy (&position, data + 1, sizeof position);
                if (position == awaited.load())
                {
                    arrivals[index] = Clock::now();
                    ++received;
                }
            }
            buffer.consume (buffer.size());
            read (index);
        });
    }

    asio::io_context ioc { 1 };
    std::vector<std::unique_ptr<websocket::stream<beast::tcp_stream>>> streams;
    std::vector<beast::flat_buffer> buffers;
    std::vector<Clock::time_point> arrivals;
    std::atomic<double> awaited { -1.0 };
    std::atomic<int> received { 0 };
    std::thread thread;
};

//==============================================================================
/** Clients that misbehave, on a thread of their own: sockets that upgrade and never
    read again, one sending broken JSON, text that is not UTF-8, binary frames and
    messages past the limit, and one connecting and leaving in a loop. */
class Hostiles
{
public:
    Hostiles()
    {
        for (int i = 0; i < 3; ++i)
        {
            auto socket = std::make_unique<tcp::socket> (ioc);
            socket->connect (tcp::endpoint (asio::ip::make_address ("127.0.0.1"), 51561));
            asio::socket_base::receive_buffer_size small (4096);
            socket->set_option (small);
            const std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1:51561\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
            asio::write (*socket, asio::buffer (request));
            silent.push_back (std::move (socket));
        }
        thread = std::thread ([this] { run(); });
    }

    ~Hostiles()
    {
        stop = true;
        thread.join();
    }

private:
    void run()
    {
        const std::string badUtf8 ("{\"type\":\"preset\",\"presetName\":\"\xff\xfe\",\"guid\":\"x\"}");
        const std::string tooLong (70000, 'x');
        int round = 0;
        while (! stop)
        {
            try
            {
                websocket::stream<beast::tcp_stream> ws (ioc);
                beast::get_lowest_layer (ws).connect (tcp::endpoint (asio::ip::make_address ("127.0.0.1"), 51561));
                ws.handshake ("127.0.0.1:51561", "/?id=%ff%fe");
                beast::flat_buffer buffer;
                ws.read (buffer);   // the first document
                ws.text (true);
                ws.write (asio::buffer (std::string ("{\"type\":\"preset\",")));
                ws.binary (true);
                ws.write (asio::buffer (std::string ("\x00\xff\x7b", 3)));
                ws.text (true);
                if (++round % 2 == 0)
                    ws.write (asio::buffer (tooLong));    // closes this connection (1009)
                else
                    ws.write (asio::buffer (badUtf8));    // not UTF-8: closed as well
                beast::error_code ec;
                for (int i = 0; i < 20 && ! ec; ++i)
                    ws.read (buffer, ec);
            }
            catch (const std::exception&) {}
        }
    }

    asio::io_context ioc;
    std::vector<std::unique_ptr<tcp::socket>> silent;
    std::atomic<bool> stop { false };
    std::thread thread;
};

double percentile (std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0.0;
    std::sort (values.begin(), values.end());
    return values[std::min (values.size() - 1, static_cast<size_t> (fraction * static_cast<double> (values.size())))];
}

SessionFrame statusFrame (double position)
{
    SessionStatusValues values;
    values.position = position;
    const auto record = encodeStatusRecord (values);
    return std::make_shared<const std::vector<std::uint8_t>> (record.begin(), record.end());
}

//==============================================================================
// (1) From a position change to its status frame at each of the clients, beside the
// bare fan-out of a 28-byte frame to the same sockets: each iteration changes the
// position once (at a random moment of the tick) and fans out one frame bare.
void BM_SessionStatusLatency (benchmark::State& state)
{
    const int clients = static_cast<int> (state.range (0));
    Server server;
    Followers followers (clients);
    std::unique_ptr<Hostiles> hostiles;
    if (state.range (1) != 0)
        hostiles = std::make_unique<Hostiles>();

    std::mt19937 random (7);
    std::uniform_int_distribution<int> phase (0, 9999);
    std::vector<double> feedMs, bareMs, feedFirstMs, bareFirstMs, feedSpreadMs, bareSpreadMs;
    double position = 1000.0;
    for (auto _ : state)
    {
        std::this_thread::sleep_for (std::chrono::microseconds (phase (random)));
        followers.await (position += 1.0);
        const auto changed = Clock::now();
        server.feed->position = position;
        if (! followers.waitAll (changed, feedMs, feedFirstMs, feedSpreadMs))
        {
            state.SkipWithError ("a status frame did not arrive");
            break;
        }

        followers.await (position += 1.0);
        const auto published = Clock::now();
        server.server->publishToClients (statusFrame (position));
        if (! followers.waitAll (published, bareMs, bareFirstMs, bareSpreadMs))
        {
            state.SkipWithError ("a bare frame did not arrive");
            break;
        }
    }
    state.counters["feed_p50_ms"] = percentile (feedMs, 0.50);
    state.counters["feed_p99_ms"] = percentile (feedMs, 0.99);
    state.counters["bare_p50_ms"] = percentile (bareMs, 0.50);
    state.counters["bare_p99_ms"] = percentile (bareMs, 0.99);
    state.counters["target_ms"] = 10.0 + percentile (bareMs, 0.99);
    // Where the time goes: to the first client's frame (the tick's wait, or the post's
    // wake-up), and from the first client's frame to the last one's.
    state.counters["feed_first_p99_ms"] = percentile (feedFirstMs, 0.99);
    state.counters["bare_first_p99_ms"] = percentile (bareFirstMs, 0.99);
    state.counters["feed_spread_p99_ms"] = percentile (feedSpreadMs, 0.99);
    state.counters["bare_spread_p99_ms"] = percentile (bareSpreadMs, 0.99);
}
BENCHMARK (BM_SessionStatusLatency)->ArgNames ({ "clients", "hostile" })->Args ({ 100, 0 })->Args ({ 100, 1 })
    ->Iterations (400)->Unit (benchmark::kMillisecond);

//==============================================================================
/** CPU time of the thread named `name` of this process, in seconds (scheduler's ns). */
double threadCpuSeconds (const char* name)
{
    double total = 0.0;
    if (auto* dir = ::opendir ("/proc/self/task"))
    {
        while (auto* entry = ::readdir (dir))
        {
            const std::string task = std::string ("/proc/self/task/") + entry->d_name;
            std::ifstream comm (task + "/comm");
            std::string threadName;
            if (! std::getline (comm, threadName) || threadName != name)
                continue;
            std::ifstream stat (task + "/schedstat");
            unsigned long long ns = 0;
            stat >> ns;
            total += static_cast<double> (ns) * 1e-9;
        }
        ::closedir (dir);
    }
    return total;
}

// (2) "syncThread" CPU per client per second while playing (a status frame to every
// client on every tick), and the same thread's CPU while the position stands still
// and the same frames are fanned out bare at the same rate.
void BM_SessionSyncThreadCpu (benchmark::State& state)
{
    const int clients = static_cast<int> (state.range (0));
    Server server;
    Followers followers (clients);
    constexpr double window = 2.0;

    double feedUs = 0.0, bareUs = 0.0;
    long feedFrames = 0, bareFrames = 0;
    for (auto _ : state)
    {
        server.feed->playStart = Clock::now().time_since_epoch().count();
        server.feed->playing = true;
        auto frames = followers.statusFrames.load();
        auto cpu = threadCpuSeconds ("syncThread");
        std::this_thread::sleep_for (std::chrono::duration<double> (window));
        feedUs += (threadCpuSeconds ("syncThread") - cpu) * 1e6 / (clients * window);
        feedFrames += followers.statusFrames.load() - frames;

        server.feed->position = 0.5;
        server.feed->playing = false;
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
        frames = followers.statusFrames.load();
        cpu = threadCpuSeconds ("syncThread");
        const auto start = Clock::now();
        for (int tick = 1; Clock::now() - start < std::chrono::duration<double> (window); ++tick)
        {
            server.server->publishToClients (statusFrame (tick));
            std::this_thread::sleep_until (start + std::chrono::milliseconds (10 * tick));
        }
        bareUs += (threadCpuSeconds ("syncThread") - cpu) * 1e6 / (clients * window);
        bareFrames += followers.statusFrames.load() - frames;
    }
    const auto n = static_cast<double> (state.iterations());
    state.counters["feed_us_per_client_s"] = feedUs / n;
    state.counters["bare_us_per_client_s"] = bareUs / n;
    state.counters["ratio"] = bareUs > 0.0 ? feedUs / bareUs : 0.0;
    state.counters["feed_frames_per_client_s"] = static_cast<double> (feedFrames) / (clients * window * n);
    state.counters["bare_frames_per_client_s"] = static_cast<double> (bareFrames) / (clients * window * n);
}
BENCHMARK (BM_SessionSyncThreadCpu)->ArgName ("clients")->Arg (10)->Arg (100)->Iterations (3)->Unit (benchmark::kMillisecond);
}
