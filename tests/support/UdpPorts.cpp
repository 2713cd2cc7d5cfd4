// Free UDP ports for receivers that bind a port they are given.
//
// Binding port 0 and closing the socket only finds a port that is free at that
// moment: test programs run in parallel, and any of them (or any socket that sends
// before it binds) can be given the same port by the system before the receiver
// binds it. The ports here lie below the system's range for port 0, which only
// programs asking for a fixed port take, and each is reserved through an abstract
// local socket named after it: its name is unique on the machine, and the system
// releases it when the program ends, however it ends.

#include "support/UdpPorts.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace testing_support
{
namespace
{
int lowestEphemeralPort()
{
    std::ifstream range ("/proc/sys/net/ipv4/ip_local_port_range");
    int low = 32768;
    range >> low;
    return low;
}

/** Holds the machine-wide name for `port` for the rest of this program; false when
    another program (or an earlier call here) holds it. */
bool holdName (int port)
{
    const int handle = ::socket (AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);

    if (handle < 0)
        return false;

    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // Abstract name: a leading zero byte, no file.
    const int length = std::snprintf (address.sun_path + 1, sizeof (address.sun_path) - 1, "quelvo-tests-udp-%d", port);

    if (::bind (handle, reinterpret_cast<const sockaddr*> (&address),
                (socklen_t) (offsetof (sockaddr_un, sun_path) + 1 + (size_t) length)) == 0)
        return true; // kept open on purpose: the name is the reservation

    ::close (handle);
    return false;
}

bool isFree (int port)
{
    const int handle = ::socket (AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);

    if (handle < 0)
        return false;

    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl (INADDR_ANY);
    address.sin_port = htons ((std::uint16_t) port);
    const bool bound = ::bind (handle, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) == 0;
    ::close (handle);
    return bound;
}
} // namespace

int reserveUdpPort()
{
    static std::mutex mutex;
    const std::lock_guard<std::mutex> lock (mutex);

    const int last = lowestEphemeralPort() - 1;
    const int first = std::min (20000, last - 1000);
    const int span = last - first + 1;

    // Programs start their search at different places, so they rarely meet.
    const int start = (int) (((unsigned) ::getpid() * 7919u) % (unsigned) span);

    for (int step = 0; step < span; ++step)
    {
        const int port = first + (start + step) % span;

        if (holdName (port) && isFree (port))
            return port;
    }

    return -1;
}
} // namespace testing_support
