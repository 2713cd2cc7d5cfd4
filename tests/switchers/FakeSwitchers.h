#pragma once

#include <juce_core/juce_core.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace fake_switchers
{
using Bytes = std::vector<std::uint8_t>;

/** Bytes and arrival time (steady clock, milliseconds) of what a fake received. */
struct Arrival
{
    Bytes bytes;
    double ms = 0.0;
};

inline double steadyMs()
{
    return std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now().time_since_epoch()).count();
}

/** Records arrivals; waits for them by condition, never by sleeping. */
class Recorder
{
public:
    void add (Bytes bytes)
    {
        {
            std::lock_guard lock (mutex);
            arrivals.push_back ({ std::move (bytes), steadyMs() });
        }
        changed.notify_all();
    }

    /** Waits until at least `count` arrivals; false after the time-out. */
    bool waitForCount (size_t count, int timeoutMs = 5000)
    {
        std::unique_lock lock (mutex);
        return changed.wait_for (lock, std::chrono::milliseconds (timeoutMs), [&] { return arrivals.size() >= count; });
    }

    /** Waits until some arrival from index `from` on satisfies `match`; its index or -1. */
    int waitFor (const std::function<bool (const Bytes&)>& match, size_t from = 0, int timeoutMs = 5000)
    {
        std::unique_lock lock (mutex);
        int found = -1;
        changed.wait_for (lock, std::chrono::milliseconds (timeoutMs), [&] {
            for (size_t i = from; i < arrivals.size(); ++i)
                if (match (arrivals[i].bytes))
                    return (found = (int) i) >= 0;
            return false;
        });
        return found;
    }

    /** Waits until the arrivals so far satisfy `done`. */
    bool waitUntil (const std::function<bool (const std::vector<Arrival>&)>& done, int timeoutMs = 5000)
    {
        std::unique_lock lock (mutex);
        return changed.wait_for (lock, std::chrono::milliseconds (timeoutMs), [&] { return done (arrivals); });
    }

    std::vector<Arrival> snapshot() const
    {
        std::lock_guard lock (mutex);
        return arrivals;
    }

    size_t size() const
    {
        std::lock_guard lock (mutex);
        return arrivals.size();
    }

private:
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::vector<Arrival> arrivals;
};

//==============================================================================
/** A UDP socket on 127.0.0.1 at a given port (0: any). */
class UdpEndpoint
{
public:
    explicit UdpEndpoint (int port)
    {
        fd = ::socket (AF_INET, SOCK_DGRAM, 0);
        const int on = 1;
        ::setsockopt (fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof (on));
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_port = htons ((uint16_t) port);
        a.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        bound = ::bind (fd, reinterpret_cast<sockaddr*> (&a), sizeof (a)) == 0;
        // Room for a burst of a thousand commands (root may force beyond the limit).
        const int bytes = 8 << 20;
        if (::setsockopt (fd, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof (bytes)) != 0)
            ::setsockopt (fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof (bytes));
        timeval tv { 0, 20000 };
        ::setsockopt (fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof (tv));
    }

    ~UdpEndpoint() { ::close (fd); }

    void sendTo (int port, const Bytes& bytes) const
    {
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_port = htons ((uint16_t) port);
        a.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        ::sendto (fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*> (&a), sizeof (a));
    }

    /** One datagram within 20 ms, with its sender port; empty when none came. */
    Bytes receive (int* senderPort = nullptr) const
    {
        std::uint8_t buffer[2048];
        sockaddr_in from {};
        socklen_t length = sizeof (from);
        const auto n = ::recvfrom (fd, buffer, sizeof (buffer), 0, reinterpret_cast<sockaddr*> (&from), &length);
        if (n <= 0)
            return {};
        if (senderPort != nullptr)
            *senderPort = ntohs (from.sin_port);
        return Bytes (buffer, buffer + n);
    }

    int fd = -1;
    bool bound = false;
};

//==============================================================================
/**
    A fake ATEM on 127.0.0.1:9910: records every datagram with its arrival time,
    answers the hello with its session, then announces the link with a 12-byte
    packet numbered 2 (unless told to stay quiet). While silent it neither
    answers nor records.
*/
class FakeAtem
{
public:
    explicit FakeAtem (std::uint8_t sessionToGive = 0x5C)
        : session (sessionToGive)
    {
        thread = std::thread ([this] { run(); });
    }

    ~FakeAtem()
    {
        stop = true;
        thread.join();
    }

    bool isBound() const { return endpoint.bound; }

    /** Sends a datagram to the client's port 7695. */
    void send (const Bytes& bytes) const { endpoint.sendTo (7695, bytes); }

    /** A 12-byte packet carrying the session and a remote packet number. */
    Bytes packet12 (int number) const
    {
        return { 0x08, 0x0C, 0x00, session, 0, 0, 0, 0, 0, 0, (std::uint8_t) (number >> 8), (std::uint8_t) number };
    }

    /** A report packet: header with session and number, then the report at offset 12. */
    Bytes report (int number, const char name[4], std::uint8_t index, int value, bool transition = false) const
    {
        Bytes p = packet12 (number);
        p[1] = 0;
        const Bytes body = transition
            ? Bytes { (std::uint8_t) name[0], (std::uint8_t) name[1], (std::uint8_t) name[2], (std::uint8_t) name[3], index, 0, 0, 0,
                      (std::uint8_t) (value >> 8), (std::uint8_t) value }
            : Bytes { (std::uint8_t) name[0], (std::uint8_t) name[1], (std::uint8_t) name[2], (std::uint8_t) name[3], index, 0,
                      (std::uint8_t) (value >> 8), (std::uint8_t) value };
        p.insert (p.end(), body.begin(), body.end());
        p.push_back (0);
        p.push_back (0);
        p[1] = (std::uint8_t) p.size();
        return p;
    }

    std::atomic<bool> silent { false };
    std::atomic<bool> connectAutomatically { true };
    /** Acknowledges every packet that asks for it (commands, keep-alives), as a
        switcher does: a client hearing nothing for a while starts a new session. */
    std::atomic<bool> acknowledgePackets { false };
    std::atomic<int> hellosAnswered { 0 };
    Recorder received;
    const std::uint8_t session;

private:
    void run()
    {
        while (! stop)
        {
            auto bytes = endpoint.receive();
            if (bytes.empty() || silent)
                continue;

            const bool isHello = bytes.size() == 20 && bytes[0] == 0x10 && bytes[1] == 0x14;
            received.add (bytes);

            if (isHello)
            {
                Bytes answer (20, 0);
                answer[0] = 0x10;
                answer[1] = 0x14;
                answer[15] = session;
                send (answer);
                ++hellosAnswered;
                if (connectAutomatically)
                    send (packet12 (2));
            }
            else if (acknowledgePackets && bytes.size() >= 12 && (bytes[0] & 0x08) != 0)
            {
                auto ack = packet12 (0);
                ack[0] = 0x80;
                ack[4] = bytes[10];
                ack[5] = bytes[11];
                send (ack);
            }
        }
    }

    UdpEndpoint endpoint { 9910 };
    std::atomic<bool> stop { false };
    std::thread thread;
};

inline bool isCommand (const Bytes& b, const char* name)
{
    return b.size() >= 20 && b[0] == 0x08 && std::memcmp (b.data() + 16, name, 4) == 0;
}

inline int packetNumber (const Bytes& b) { return b.size() >= 12 ? (b[10] << 8) | b[11] : -1; }
} // namespace fake_switchers

namespace fake_switchers
{
//==============================================================================
/**
    A fake Sony switcher: a TCP listener on 127.0.0.1 that records every chunk it
    reads with its arrival time, and sends or closes on the test's word. It
    answers nothing by itself. With a receive buffer size, its connections take
    in little while it does not read.
*/
class FakeSony
{
public:
    explicit FakeSony (int port = 0, int receiveBufferBytes = 0)
    {
        listener = ::socket (AF_INET, SOCK_STREAM, 0);
        const int on = 1;
        ::setsockopt (listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof (on));
        // Set on the listener, before any connection: accepted ones inherit it.
        if (receiveBufferBytes > 0)
            ::setsockopt (listener, SOL_SOCKET, SO_RCVBUF, &receiveBufferBytes, sizeof (receiveBufferBytes));
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_port = htons ((uint16_t) port);
        a.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        bound = ::bind (listener, reinterpret_cast<sockaddr*> (&a), sizeof (a)) == 0 && ::listen (listener, 4) == 0;
        socklen_t length = sizeof (a);
        ::getsockname (listener, reinterpret_cast<sockaddr*> (&a), &length);
        boundPort = ntohs (a.sin_port);
        timeval tv { 0, 20000 };
        ::setsockopt (listener, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof (tv));
        thread = std::thread ([this] { run(); });
    }

    ~FakeSony()
    {
        {
            std::lock_guard l (clientMutex); // seen by a wait for the word to read
            stop = true;
        }
        readingChanged.notify_all();
        thread.join();
        closeClient();
        ::close (listener);
    }

    void send (const Bytes& bytes)
    {
        std::lock_guard l (clientMutex);
        if (client >= 0)
            ::send (client, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }

    void closeClient()
    {
        std::lock_guard l (clientMutex);
        if (client >= 0)
            ::close (client);
        client = -1;
    }

    /** Every byte received so far, in order. */
    Bytes allBytes() const
    {
        Bytes all;
        for (auto& a : received.snapshot())
            all.insert (all.end(), a.bytes.begin(), a.bytes.end());
        return all;
    }

    bool waitForBytes (size_t count, int timeoutMs = 5000)
    {
        return received.waitUntil ([&] (const std::vector<Arrival>& all) {
            size_t n = 0;
            for (auto& a : all)
                n += a.bytes.size();
            return n >= count;
        }, timeoutMs);
    }

    bool waitForConnections (int count, int timeoutMs = 5000)
    {
        std::unique_lock l (clientMutex);
        return accepted.wait_for (l, std::chrono::milliseconds (timeoutMs), [&] { return connections >= count; });
    }

    /** Stops or resumes reading the connection, as a switcher that hangs would. */
    void setReading (bool shouldRead)
    {
        {
            std::lock_guard l (clientMutex);
            reading = shouldRead;
        }
        readingChanged.notify_all();
    }

    int port() const { return boundPort; }
    bool bound = false;
    Recorder received;

private:
    void run()
    {
        std::uint8_t buffer[4096];
        while (! stop)
        {
            int current;
            {
                std::lock_guard l (clientMutex);
                current = client;
            }
            {
                // While not reading, it waits for the word to read again (or to stop).
                std::unique_lock l (clientMutex);
                readingChanged.wait (l, [&] { return reading || stop; });
            }
            if (current < 0)
            {
                const int fd = ::accept (listener, nullptr, nullptr);
                if (fd >= 0)
                {
                    timeval tv { 0, 20000 };
                    ::setsockopt (fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof (tv));
                    {
                        std::lock_guard l (clientMutex);
                        client = fd;
                        ++connections;
                    }
                    accepted.notify_all();
                }
                continue;
            }
            const auto n = ::recv (current, buffer, sizeof (buffer), 0);
            if (n > 0)
                received.add (Bytes (buffer, buffer + n));
            else if (n == 0)
                closeClient();
        }
    }

    int listener = -1, boundPort = 0;
    std::mutex clientMutex;
    std::condition_variable accepted, readingChanged;
    int client = -1, connections = 0;
    bool reading = true;
    std::atomic<bool> stop { false };
    std::thread thread;
};
} // namespace fake_switchers
