#pragma once

// A UDP socket on 127.0.0.1 that notes when the kernel received each numbered OSC
// message (SO_TIMESTAMPNS): the time of a cue seen from outside the program, free of
// the receiving thread's own delays; on the wall clock, or mapped to another clock
// (a JACK server's frames) as it comes. A message counts when its one argument is a
// string holding a number below the count given (as a note lane's "$notename" of
// notes named 0, 1, 2, ... sends it); the first arrival of each number is kept.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace testing_support
{
class TimestampedOscReceiver
{
public:
    /** Maps a kernel receive time (CLOCK_REALTIME, ms) to the clock the arrivals are
        kept on; called on the reading thread as each message comes, so a clock whose
        mapping moves (a device's frame clock) maps it while it is current. */
    using ArrivalClock = std::function<double (double realtimeMs)>;

    explicit TimestampedOscReceiver (int messageCount, ArrivalClock clockToUse = {})
        : arrivals ((size_t) messageCount), arrivalClock (std::move (clockToUse))
    {
        for (auto& a : arrivals)
            a.store (-1.0);

        handle = ::socket (AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        socklen_t size = sizeof (address);
        const int on = 1;
        timeval wait { 0, 50000 }; // the reader looks at its exit flag this often

        if (handle < 0 || ::setsockopt (handle, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof (on)) != 0
            || ::setsockopt (handle, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof (wait)) != 0
            || ::bind (handle, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0
            || ::getsockname (handle, reinterpret_cast<sockaddr*> (&address), &size) != 0)
            return;

        port = ntohs (address.sin_port);
        reader = std::thread ([this] { read(); });
    }

    ~TimestampedOscReceiver()
    {
        stop();

        if (handle >= 0)
            ::close (handle);
    }

    /** Ends the reading thread; what came stays readable. */
    void stop()
    {
        running.store (false);

        if (reader.joinable())
            reader.join();
    }

    /** The port it listens on, 0 when it could not be opened. */
    int getPort() const noexcept { return port; }

    /** Kernel receive time (CLOCK_REALTIME, ms, or on the arrival clock given) of message
        `index`, negative when none came. */
    double arrivalMs (int index) const noexcept { return arrivals[(size_t) index].load(); }

    int getNumReceived() const noexcept { return received.load(); }

    /** arrival - plan of every message that came, ms, by index (NaN for those that did
        not): the plan being each one's position (`positions`, seconds), so the values
        share an unknown constant, the receiver's clock at position 0. */
    std::vector<double> offsetsFromPlan (const std::vector<double>& positions) const
    {
        std::vector<double> offsets;

        for (size_t i = 0; i < positions.size() && i < arrivals.size(); ++i)
        {
            const auto a = arrivals[i].load();
            offsets.push_back (a >= 0.0 ? a - positions[i] * 1000.0 : std::nan (""));
        }

        return offsets;
    }

private:
    void read()
    {
        char data[1500];
        char control[256];

        while (running.load())
        {
            iovec part { data, sizeof (data) - 1 };
            msghdr header {};
            header.msg_iov = &part;
            header.msg_iovlen = 1;
            header.msg_control = control;
            header.msg_controllen = sizeof (control);
            const auto size = ::recvmsg (handle, &header, 0);

            if (size <= 0)
                continue;

            double kernelMs = -1.0;

            for (auto* c = CMSG_FIRSTHDR (&header); c != nullptr; c = CMSG_NXTHDR (&header, c))
            {
                if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS)
                {
                    timespec t {};
                    std::memcpy (&t, CMSG_DATA (c), sizeof (t));
                    kernelMs = (double) t.tv_sec * 1000.0 + (double) t.tv_nsec * 1.0e-6;
                }
            }

            // OSC: the address, then the type tags ",s", then the string, each padded to 4 bytes.
            const std::string packet (data, (size_t) size);
            const auto tags = packet.find (std::string (",s\0\0", 4));

            if (kernelMs < 0.0 || tags == std::string::npos || tags + 4 >= packet.size())
                continue;

            char* end = nullptr;
            const auto index = std::strtol (packet.c_str() + tags + 4, &end, 10);

            if (end == packet.c_str() + tags + 4 || index < 0 || index >= (long) arrivals.size())
                continue;

            double none = -1.0;
            const auto arrival = arrivalClock ? arrivalClock (kernelMs) : kernelMs;

            if (arrivals[(size_t) index].load() < 0.0 && arrivals[(size_t) index].compare_exchange_strong (none, arrival))
                received.fetch_add (1);
        }
    }

    int handle = -1;
    int port = 0;
    std::vector<std::atomic<double>> arrivals;
    const ArrivalClock arrivalClock;
    std::atomic<int> received { 0 };
    std::atomic<bool> running { true };
    std::thread reader;
};
} // namespace testing_support
