#include "SessionTestSupport.h"

#include "session/SessionNetwork.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>

#include <pthread.h>

#include <condition_variable>
#include <ctime>
#include <cstddef>
#include <limits>

using namespace session_test;

namespace
{
/** A session loop of its own, on a thread of its own, listening on the session port;
    its handlers count the clients that open and close, send each the `opening` frames
    as it opens and answer every GET with 200. */
class LoopUnderTest : private SessionNetworkHandlers
{
public:
    explicit LoopUnderTest (SessionNetworkLimits limits = {}, std::vector<SessionFrame> opening = {})
        : openingFrames (std::move (opening))
    {
        thread = std::thread ([this, limits]
        {
            SessionNetwork loop (*this, limits);
            std::string error;
            const bool listening = loop.listen ({}, sessionServerPort, error);
            {
                std::lock_guard<std::mutex> lock (mutex);
                network = listening ? &loop : nullptr;
                listenError = error;
                started = true;
            }
            changed.notify_all();
            if (listening)
                loop.run();
            std::lock_guard<std::mutex> lock (mutex);
            network = nullptr;
        });
        std::unique_lock<std::mutex> lock (mutex);
        changed.wait (lock, [this] { return started; });
    }

    ~LoopUnderTest() override
    {
        {
            std::lock_guard<std::mutex> lock (mutex);
            if (network != nullptr)
                network->postStop();
        }
        thread.join();
    }

    bool isListening()
    {
        std::lock_guard<std::mutex> lock (mutex);
        return network != nullptr;
    }

    std::string error()
    {
        std::lock_guard<std::mutex> lock (mutex);
        return listenError;
    }

    int connections()
    {
        std::lock_guard<std::mutex> lock (mutex);
        return network != nullptr ? network->openConnectionCount() : -1;
    }

    SessionAdmissionLog admissionLog()
    {
        std::lock_guard<std::mutex> lock (mutex);
        return network != nullptr ? network->admissionLog() : SessionAdmissionLog();
    }

    void publish (SessionFrame frame)
    {
        std::lock_guard<std::mutex> lock (mutex);
        if (network != nullptr)
            network->postPublish (std::move (frame));
    }

    /** Runs `action` on the loop's thread at its first tick with a client open, within
        one turn of the loop. */
    void onNextTick (std::function<void (SessionNetwork&)> action)
    {
        std::lock_guard<std::mutex> lock (mutex);
        tickAction = std::move (action);
    }

    /** CPU time the loop's thread has used. */
    std::chrono::nanoseconds cpuTime()
    {
        clockid_t clock {};
        timespec used {};
        if (::pthread_getcpuclockid (thread.native_handle(), &clock) != 0 || ::clock_gettime (clock, &used) != 0)
            ADD_FAILURE() << "no CPU clock of the loop's thread";
        return std::chrono::seconds (used.tv_sec) + std::chrono::nanoseconds (used.tv_nsec);
    }

    int openedClients()
    {
        std::lock_guard<std::mutex> lock (mutex);
        return opened;
    }

    int closedClients()
    {
        std::lock_guard<std::mutex> lock (mutex);
        return closed;
    }

    /** Waits until `done` (called without the lock) holds, looking again at every
        handler event and at least every 10 ms (the connection count tells no one). */
    bool waitFor (const std::function<bool()>& done, int timeoutMs = 20000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
        while (! done())
        {
            if (std::chrono::steady_clock::now() > end)
                return done();
            std::unique_lock<std::mutex> lock (mutex);
            changed.wait_for (lock, std::chrono::milliseconds (10));
        }
        return true;
    }

private:
    void onOpen (SessionSocket& socket) override
    {
        for (const auto& frame : openingFrames)
            socket.send (frame);
        count (opened);
    }
    void onClose (SessionSocket&) override     { count (closed); }
    void onClientText (SessionSocket&, std::string_view) override {}
    void onTick() override
    {
        std::function<void (SessionNetwork&)> action;
        SessionNetwork* loop = nullptr;
        {
            std::lock_guard<std::mutex> lock (mutex);
            loop = network;
            if (loop != nullptr && loop->openClientCount() > 0)
                action = std::exchange (tickAction, nullptr);
        }
        if (action != nullptr && loop != nullptr)
            action (*loop);
    }
    SessionHttpAnswer onHttpGet (std::string_view) override { return { 200, "text/plain", "served" }; }

    void count (int& counter)
    {
        {
            std::lock_guard<std::mutex> lock (mutex);
            ++counter;
        }
        changed.notify_all();
    }

    const std::vector<SessionFrame> openingFrames;
    std::function<void (SessionNetwork&)> tickAction;
    std::mutex mutex;
    std::condition_variable changed;
    int opened = 0, closed = 0;
    SessionNetwork* network = nullptr;
    std::string listenError;
    bool started = false;
    std::thread thread;
};

/** Limits whose header time-out never ends a case's idle connections. */
SessionNetworkLimits patientHeaders()
{
    SessionNetworkLimits limits;
    limits.headerTimeout = std::chrono::hours (1);
    return limits;
}

/** From here on this thread, and the threads it starts, cannot open IPv6 sockets: as
    on a machine whose kernel has no IPv6. */
bool refuseIpv6Sockets()
{
#if defined(__x86_64__)
    constexpr std::uint32_t architecture = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
    constexpr std::uint32_t architecture = AUDIT_ARCH_AARCH64;
#endif
    sock_filter filter[] = {
        BPF_STMT (BPF_LD | BPF_W | BPF_ABS, offsetof (seccomp_data, arch)),
        BPF_JUMP (BPF_JMP | BPF_JEQ | BPF_K, architecture, 1, 0),
        BPF_STMT (BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT (BPF_LD | BPF_W | BPF_ABS, offsetof (seccomp_data, nr)),
        BPF_JUMP (BPF_JMP | BPF_JEQ | BPF_K, __NR_socket, 0, 3),
        BPF_STMT (BPF_LD | BPF_W | BPF_ABS, offsetof (seccomp_data, args[0])),
        BPF_JUMP (BPF_JMP | BPF_JEQ | BPF_K, AF_INET6, 0, 1),
        BPF_STMT (BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EAFNOSUPPORT & SECCOMP_RET_DATA)),
        BPF_STMT (BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program { static_cast<unsigned short> (std::size (filter)), filter };
    return ::prctl (PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0
        && ::prctl (PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

/** The status of one plain GET of / from this process to 127.0.0.1; 0 without one. */
int plainGetStatus()
{
    const int client = ::socket (AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons (static_cast<std::uint16_t> (sessionServerPort));
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    if (client < 0 || ::connect (client, reinterpret_cast<sockaddr*> (&address), sizeof address) != 0)
        return 0;
    const std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    ::send (client, request.data(), request.size(), 0);
    char answer[64] = {};
    const auto got = ::recv (client, answer, sizeof answer - 1, MSG_WAITALL);
    ::close (client);
    return got > 12 ? std::atoi (answer + 9) : 0;
}
} // namespace

//==============================================================================
TEST (SessionNetworkLimitsTest, ConnectionsBeyondTheCapsAreClosedAndOthersStillServed)
{
    LoopUnderTest loop (patientHeaders());
    ASSERT_TRUE (loop.isListening()) << loop.error();
    PythonClient python;

    // One host with many idle connections holds 32 of them; another is served.
    EXPECT_EQ (40, python.command ("flood one 40 127.0.0.1 51561 127.0.0.1")["opened"]);
    EXPECT_EQ (8, python.command ("closed one 8")["closed"]);
    EXPECT_EQ (200, python.command ("get 127.0.0.1 51561 127.0.0.2")["status"]);
    EXPECT_EQ (8, python.command ("closed one")["closed"]) << "the first host's 32 stay";
    ASSERT_TRUE (loop.waitFor ([&] { return loop.connections() == 32; }));
    {
        const auto log = loop.admissionLog();
        EXPECT_EQ (8u, log.refused);
        EXPECT_EQ (0u, log.evicted);
        ASSERT_FALSE (log.latest.empty());
        EXPECT_EQ ("127.0.0.1", log.latest.back().address);
        EXPECT_EQ ("refused: the address holds 32 connections", log.latest.back().reason);
    }

    // Eight hosts fill the 256 places. Newcomers from a ninth are still served: each
    // takes the place of the newest connection of an address that holds the most, so
    // five hosts lose their newest one each.
    for (int host = 3; host <= 9; ++host)
        python.command ("flood h" + juce::String (host) + " 32 127.0.0.1 51561 127.0.0." + juce::String (host));
    ASSERT_TRUE (loop.waitFor ([&] { return loop.connections() == 256; }));
    python.command ("flood late 5 127.0.0.1 51561 127.0.0.10");
    const juce::String hosts = "one h3 h4 h5 h6 h7 h8 h9";
    const auto evicted = python.command ("closedin 13 " + hosts, 30000);   // "one" had 8 refused
    EXPECT_EQ (13, evicted["closed"]) << evicted.dump();
    int lostTheNewest = 0;
    for (const auto& [group, which] : evicted["which"].items())
    {
        auto closed = which.get<std::vector<int>>();
        if (const auto newest = std::find (closed.begin(), closed.end(), 31); newest != closed.end())
        {
            ++lostTheNewest;
            closed.erase (newest);
        }
        const auto refused = group == "one" ? std::vector<int> { 32, 33, 34, 35, 36, 37, 38, 39 } : std::vector<int>();
        EXPECT_EQ (refused, closed) << group << ": no connection but its newest may go";
    }
    EXPECT_EQ (5, lostTheNewest);
    EXPECT_EQ (0, python.command ("closed late")["closed"]);
    {
        const auto log = loop.admissionLog();
        EXPECT_EQ (5u, log.evicted);
        EXPECT_EQ (8u, log.refused);
        ASSERT_FALSE (log.latest.empty());
        EXPECT_EQ (0u, log.latest.back().reason.find ("evicted: its newest connection made room for 127.0.0.10"))
            << log.latest.back().reason;
    }

    // A crew tablet from yet another address is served too.
    EXPECT_EQ (200, python.command ("get 127.0.0.1 51561 127.0.0.11")["status"]);
    ASSERT_TRUE (loop.waitFor ([&] { return loop.connections() == 255; }));

    // An address that takes more and more gets no more than its share of the places:
    // the nine addresses end up with 28 or 29 each (256 = 28 + 8 × 28.5), and the
    // operator is told why the rest were refused.
    python.command ("flood greedy 40 127.0.0.1 51561 127.0.0.10");
    const auto greedy = python.command ("closed greedy 17", 30000);
    EXPECT_EQ (17, greedy["closed"]) << "the tenth address holds 5 + 23";
    ASSERT_TRUE (loop.waitFor ([&] { return loop.admissionLog().refused == 8 + 17; }));
    EXPECT_EQ (256, loop.connections());
    const auto log = loop.admissionLog();
    EXPECT_EQ ("127.0.0.10", log.latest.back().address);
    EXPECT_EQ ("refused: all 256 connections are in use, and it already holds 28, about as many as any other",
               log.latest.back().reason);
}

TEST (SessionNetworkLimitsTest, EachAddressHasItsCapAndAnIpv6PrefixAWiderOne)
{
    LoopUnderTest loop (patientHeaders());
    ASSERT_TRUE (loop.isListening()) << loop.error();
    PythonClient python;

    const struct
    {
        const char* name;
        const char* source;   // "*": an address of its own for each connection
        const char* server;
        int connections, closed;
    } cases[] = {
        { "the hosts of one IPv6 LAN, each an address of its own in the same /64", "fd09::1:*", "::1", 40, 0 },
        { "one IPv6 address", "fd0a::5", "::1", 40, 8 },
        { "IPv4 addresses, each its own (they arrive IPv4-mapped)", "127.0.2.*", "127.0.0.1", 40, 0 },
        { "one IPv4 address", "127.0.3.1", "127.0.0.1", 40, 8 },
        // One host picking addresses from its /64 at will: the prefix holds 128.
        { "more addresses of the LAN's /64", "fd09::2:*", "::1", 100, 12 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const juce::String group (c.source);
        python.command ("flood " + group + " " + juce::String (c.connections) + " " + c.server + " 51561 " + group);
        EXPECT_EQ (c.closed, python.command ("closed " + group + " " + juce::String (c.closed))["closed"]);
    }
    ASSERT_TRUE (loop.waitFor ([&] { return loop.connections() == 40 + 32 + 40 + 32 + 88; }));
    const auto log = loop.admissionLog();
    EXPECT_EQ (28u, log.refused);
    EXPECT_EQ ("refused: its /64 holds 128 connections", log.latest.back().reason);
    EXPECT_EQ ("fd09::2:100", log.latest.back().address);

    // Another /64 is served beside the full one.
    EXPECT_EQ (200, python.command ("get ::1 51561 fd0a::1")["status"]);
    EXPECT_TRUE (python.command ("get ::1 51561 fd09::3:1")["status"].is_null());
}

TEST (SessionNetworkLimitsTest, FileHandlesAreKeptForTheRestOfTheProgram)
{
    LoopUnderTest loop (patientHeaders());
    ASSERT_TRUE (loop.isListening()) << loop.error();
    PythonClient python;

    // Room for the reserve and 40 more handles; 240 connections wait to be accepted.
    LoweredFileLimit limit (static_cast<rlim_t> (openFileHandles() + 256 + 40));
    for (int host = 1; host <= 8; ++host)
        python.command ("flood h" + juce::String (host) + " 30 127.0.0.1 51561 127.0.0." + juce::String (host));
    ASSERT_TRUE (loop.waitFor ([&] { return loop.connections() >= 20; }));

    // Saving works meanwhile, with 200 other files open.
    const auto folder = testing_support::freshFolder ("reserve");
    std::vector<int> held;
    for (int i = 0; i < 200; ++i)
        held.push_back (::open (folder.getChildFile ("held" + juce::String (i)).getFullPathName().toRawUTF8(),
                                O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
    EXPECT_EQ (0, std::count (held.begin(), held.end(), -1)) << "files could not be opened";
    const auto saved = folder.getChildFile ("Show.qvp");
    EXPECT_TRUE (saved.replaceWithText ("<project/>"));
    EXPECT_EQ ("<project/>", saved.loadFileAsString());
    for (const int handle : held)
        if (handle >= 0)
            ::close (handle);

    // Once handles are free again, the waiting connections are taken.
    limit.restore();
    EXPECT_TRUE (loop.waitFor ([&] { return loop.connections() == 240; }));
}

TEST (SessionNetworkLimitsTest, WithoutFileHandlesAcceptingWaitsInsteadOfSpinning)
{
    auto limits = patientHeaders();
    limits.reservedFileHandles = 0;   // so that the process does run out
    LoopUnderTest loop (limits);
    ASSERT_TRUE (loop.isListening()) << loop.error();
    PythonClient python;

    LoweredFileLimit limit (static_cast<rlim_t> (openFileHandles() + 10));
    python.command ("flood a 20 127.0.0.1 51561 127.0.0.1");
    python.command ("flood b 20 127.0.0.1 51561 127.0.0.2");
    ASSERT_TRUE (loop.waitFor ([&] { return loop.connections() >= 5; }));

    // With connections waiting and no handle for them, the loop's thread stays nearly
    // idle (an accept retried at once keeps it at a full core) over a second.
    const auto before = loop.cpuTime();
    loop.waitFor ([] { return false; }, 1000);
    EXPECT_LT (loop.cpuTime() - before, std::chrono::milliseconds (250));

    limit.restore();
    EXPECT_TRUE (loop.waitFor ([&] { return loop.connections() == 40; }));
}

TEST (SessionNetworkLimitsTest, ARequestHeaderMustArriveWithinFiveSeconds)
{
    LoopUnderTest loop;
    ASSERT_TRUE (loop.isListening()) << loop.error();
    PythonClient python;
    const auto trickle = python.command ("slowheader 127.0.0.1 51561", 30000);
    EXPECT_TRUE (trickle.value ("closed", false)) << trickle.dump();
    EXPECT_EQ (0, loop.connections());
}

/** `count` frames of `bytes` each, every byte `type` (a message type no reader decodes). */
std::vector<SessionFrame> framesOf (int count, std::size_t bytes, std::uint8_t type = 7)
{
    return std::vector<SessionFrame> (static_cast<std::size_t> (count),
                                      std::make_shared<const std::vector<std::uint8_t>> (bytes, type));
}

TEST (SessionNetworkLimitsTest, AClientThatFallsBehindIsDropped)
{
    SessionNetworkLimits byQueue, byStall, openingLeftUnread;
    byQueue.maxQueuedBytes = 2 * 1024 * 1024;
    byQueue.maxStall = std::chrono::hours (1);
    byStall.maxQueuedBytes = std::numeric_limits<std::size_t>::max();
    byStall.maxStall = std::chrono::seconds (1);
    openingLeftUnread.maxQueuedBytes = 1024 * 1024;
    openingLeftUnread.maxStall = std::chrono::seconds (1);

    const struct
    {
        const char* name;
        SessionNetworkLimits limits;
        int frames;
        std::size_t frameBytes;
        int openingFrames = 0;   // of 1 MiB each
    } cases[] = {
        { "more than 2 MiB waiting", byQueue, 64, 256 * 1024 },
        { "nothing taken for a while", byStall, 1, 16 * 1024 * 1024 },
        // The opening picture is not held against the ceiling: the stall bounds it.
        { "an opening picture beyond the ceiling left unread", openingLeftUnread, 0, 0, 12 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        LoopUnderTest loop (c.limits, framesOf (c.openingFrames, 1024 * 1024));
        ASSERT_TRUE (loop.isListening()) << loop.error();
        PythonClient python;

        // It keeps talking, so only falling behind can end it.
        python.command ("hold 127.0.0.1 51561 talk");
        ASSERT_TRUE (loop.waitFor ([&] { return loop.openedClients() == 1; }));

        const auto frame = std::make_shared<const std::vector<std::uint8_t>> (c.frameBytes, std::uint8_t (5));
        for (int i = 0; i < c.frames; ++i)
            loop.publish (frame);
        EXPECT_TRUE (loop.waitFor ([&] { return loop.closedClients() == 1; }, 30000));
    }
}

TEST (SessionNetworkLimitsTest, AClientReadingInBurstsIsKept)
{
    // 64 KiB at once, once a second, with 8 MiB waiting: the kernel's buffers fill, and
    // the loop is told the socket is writable again only when half of them drained.
    LoopUnderTest loop;
    ASSERT_TRUE (loop.isListening()) << loop.error();
    PythonClient python;
    python.command ("burst B 127.0.0.1 51561");
    ASSERT_TRUE (loop.waitFor ([&] { return loop.openedClients() == 1; }));
    for (const auto& frame : framesOf (32, 256 * 1024))
        loop.publish (frame);

    // Twelve bursts span more than twice the 5 s a client may take nothing.
    const auto state = python.command ("burststate B 12", 150000);
    EXPECT_FALSE (state.value ("closed", true)) << state.dump();
    EXPECT_EQ (12, state.value ("rounds", 0)) << state.dump();
    EXPECT_EQ (0, loop.closedClients());
}

TEST (SessionNetworkLimitsTest, AnOpeningPictureBeyondTheCeilingIsServedWhole)
{
    // A large show's documents go to each client as it opens, far beyond the ceiling
    // on what may wait for it afterwards: twelve frames of 1 MiB (a type the test
    // client reports by its length), then a status frame.
    SessionNetworkLimits limits;
    limits.maxQueuedBytes = 1024 * 1024;
    auto opening = framesOf (12, 1024 * 1024, 22);
    opening.push_back (framesOf (1, sessionStatusRecordSize, 3)[0]);
    LoopUnderTest loop (limits, opening);
    ASSERT_TRUE (loop.isListening()) << loop.error();
    PythonClient python;

    const auto frames = python.command ("connectstatus R ws://127.0.0.1:51561/", 70000)["frames"];
    ASSERT_EQ (13u, frames.size()) << frames.dump().substr (0, 500);
    for (std::size_t i = 0; i < 12; ++i)
    {
        EXPECT_EQ (22, frames[i]["type"]);
        EXPECT_EQ (1024 * 1024 - 1, frames[i]["payload"]);
    }
    EXPECT_EQ (3, frames[12]["type"]);
    EXPECT_EQ (0, loop.closedClients());
}

TEST (SessionNetworkLimitsTest, ASlowClientGetsTheLatestDocumentsNotABacklog)
{
    // A large show opened while clients are connected: whole documents far beyond the
    // ceiling, one change after another, then a status frame. Each document takes the
    // place of the one of its type still waiting, and none is held against the ceiling.
    SessionNetworkLimits limits;
    limits.maxQueuedBytes = 1024 * 1024;
    LoopUnderTest loop (limits);
    ASSERT_TRUE (loop.isListening()) << loop.error();

    std::vector<SessionFrame> versions;
    for (std::uint8_t version = 0; version < 12; ++version)
    {
        std::vector<std::uint8_t> bytes (1024 * 1024, std::uint8_t ('a' + version));
        bytes[0] = 21;   // one type (reported as text), twelve versions
        versions.push_back (std::make_shared<const std::vector<std::uint8_t>> (std::move (bytes)));
    }
    const auto status = framesOf (1, sessionStatusRecordSize, 3)[0];
    loop.onNextTick ([versions, status] (SessionNetwork& network)
    {
        for (const auto& version : versions)
            network.publishDocument (version);
        network.publish (status);
    });

    PythonClient python;
    const auto frames = python.command ("connectstatus R ws://127.0.0.1:51561/", 70000)["frames"];
    std::vector<std::string> firsts;
    for (const auto& frame : frames)
        if (frame["type"] == 21)
            firsts.push_back (frame["payload"].get<std::string>().substr (0, 1));
    EXPECT_EQ ((std::vector<std::string> { "a", "l" }), firsts) << "the first was being written; the latest replaced the others";
    EXPECT_EQ (3, frames.back()["type"]);
    EXPECT_EQ (0, loop.closedClients());
}

TEST (SessionNetworkLimitsTest, AClientIsNotBlamedForTheTimeTheLoopIsBusy)
{
    // The loop encodes a large document for longer than a client may take nothing:
    // the client took all it was given meanwhile, so what waits is the loop's doing.
    SessionNetworkLimits limits;
    limits.maxStall = std::chrono::seconds (1);
    LoopUnderTest loop (limits);
    ASSERT_TRUE (loop.isListening()) << loop.error();

    const auto frames = framesOf (2, 4 * 1024 * 1024, 22);
    const auto status = framesOf (1, sessionStatusRecordSize, 3)[0];
    loop.onNextTick ([frames, status] (SessionNetwork& network)
    {
        network.publish (frames[0]);
        // The loop's own work, not a wait: nothing else runs on its thread meanwhile.
        std::this_thread::sleep_for (std::chrono::seconds (2));
        network.publish (frames[1]);
        network.publish (status);
    });

    PythonClient python;
    const auto received = python.command ("connectstatus R ws://127.0.0.1:51561/", 70000)["frames"];
    ASSERT_EQ (3u, received.size()) << received.dump().substr (0, 500);
    EXPECT_EQ (4 * 1024 * 1024 - 1, received[1]["payload"]);
    EXPECT_EQ (0, loop.closedClients());
}

//==============================================================================
TEST (SessionNetworkFamiliesTest, EveryAddressIsServedOverIpv4WithoutIpv6)
{
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    EXPECT_EXIT (
        {
            if (! refuseIpv6Sockets() || ::socket (AF_INET6, SOCK_STREAM, 0) >= 0)
                std::_Exit (2);
            LoopUnderTest loop;
            if (! loop.isListening())
            {
                std::fprintf (stderr, "not listening: %s\n", loop.error().c_str());
                std::_Exit (3);
            }
            std::_Exit (plainGetStatus() == 200 ? 0 : 4);
        },
        ::testing::ExitedWithCode (0), "");
}
