/*
 * Builds the outgoing ATEM packets and interprets the incoming ones, without touching a socket.
 * The link's state lives in the caller's LinkState, which receive() reads and updates; report
 * callbacks run inside receive(), before it returns. Packet numbers and source values are stored
 * high byte first.
 */
#include "switchers/AtemProtocol.h"

#include <algorithm>
#include <cstring>

namespace AtemProtocol
{
std::array<std::uint8_t, 20> hello() noexcept
{
    return { 0x10, 0x14, 0x53, 0xAB, 0, 0, 0, 0, 0, 0x3A, 0, 0, 0x01, 0, 0, 0, 0, 0, 0, 0 };
}

Packet12 helloAnswer() noexcept
{
    return { 0x80, 0x0C, 0x53, 0xAB, 0, 0, 0, 0, 0, 0x03, 0, 0 };
}

Packet12 acknowledgement (std::uint8_t session, int remote) noexcept
{
    return { 0x80, 0x0C, 0x80, session, (std::uint8_t) ((remote >> 8) & 0xFF), (std::uint8_t) (remote & 0xFF), 0, 0, 0, 0x41, 0, 0 };
}

Packet12 keepAlive (std::uint8_t session) noexcept
{
    return { 0x08, 0x00, 0x80, session, 0, 0, 0, 0, 0, 0, 0, 0 };
}

int writeCommand (std::uint8_t* out, std::uint8_t session, int packetNumber, const char name[4], const void* data, int n) noexcept
{
    // The payload is held to 4 bytes, so out needs room for 24 at most. With n = 4 the length byte
    // is 24 and byte 13 holds 12, the command's own 8 bytes plus its payload.
    n = std::clamp (n, 0, 4);
    const int length = 20 + n;
    std::memset (out, 0, (size_t) length);
    out[0] = 0x08;
    out[1] = (std::uint8_t) length;
    out[2] = 0x80;
    out[3] = session;
    out[10] = (std::uint8_t) ((packetNumber >> 8) & 0xFF);
    out[11] = (std::uint8_t) (packetNumber & 0xFF);
    out[13] = (std::uint8_t) (8 + n);
    std::memcpy (out + 16, name, 4);

    if (n > 0 && data != nullptr)
        std::memcpy (out + 20, data, (size_t) n);

    return length;
}

int sessionFromHelloAnswer (const std::uint8_t* data, int n) noexcept
{
    // -1 lies outside a byte's range, so session 0 still counts as an answer.
    return (data != nullptr && n == 20) ? (int) data[15] : -1;
}

void scanReports (const std::uint8_t* data, int n, const Reports& reports)
{
    const auto u16 = [data] (int at) { return (int) ((data[at] << 8) | data[at + 1]); };

    // Tries each offset instead of following block lengths, so a report is found wherever its name
    // stands; the bound keeps the 4-byte compare inside the data.
    for (int i = 0; i + 4 <= n; ++i)
    {
        const auto* p = data + i;

        if (std::memcmp (p, "PrgI", 4) == 0 || std::memcmp (p, "PrvI", 4) == 0 || std::memcmp (p, "AuxS", 4) == 0)
        {
            if (i + 7 >= n)
                continue;

            const auto& callback = p[1] == 'r' ? (p[2] == 'g' ? reports.program : reports.preview) : reports.aux;

            if (callback)
                callback ((int) data[i + 4], u16 (i + 6));
        }
        else if (std::memcmp (p, "TrPs", 4) == 0)
        {
            // The value's low byte is at i + 9, so a shorter report is skipped. A raw 5000 is
            // passed on as 0.5.
            if (i + 9 < n && reports.transitionPosition)
                reports.transitionPosition ((int) data[i + 4], (float) (u16 (i + 8) * 0.0001));
        }
    }
}

ReceiveResult receive (LinkState& link, const std::uint8_t* data, int n, const Reports& reports)
{
    ReceiveResult result;

    if (data == nullptr || n < 10)
    {
        result.dropped = true;
        return result;
    }

    if (link.connected)
    {
        if (data[3] != link.session)
        {
            result.dropped = true;
            return result;
        }

        result.heard = true;
    }

    scanReports (data, n, reports);

    if (n >= 12)
    {
        result.remotePacketNumber = (data[10] << 8) | data[11];

        // A bare 12-byte packet numbered 2 or higher brings the link up; announced keeps
        // becameConnected to once until the LinkState is cleared.
        if (n == 12 && ! link.announced && result.remotePacketNumber >= 2)
        {
            link.connected = link.announced = true;
            result.becameConnected = true;
        }

        // Longer packets are acknowledged even before the link is up, bare 12-byte ones once it
        // is.
        result.acknowledge = n > 12 || link.connected;
    }

    return result;
}
} // namespace AtemProtocol
