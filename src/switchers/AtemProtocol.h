#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <functional>

//==============================================================================
/**
    The wire side of the ATEM control protocol (UDP, big-endian), free of sockets
    and threads so that the client thread and the fuzz target call the same code.
*/
namespace AtemProtocol
{
constexpr int switcherPort = 9910;
constexpr int localPort = 7695;
constexpr int maxDatagram = 1500;

/** One queued switching command: a 4-character name and 4 data bytes. */
struct Command
{
    char name[4];
    std::uint8_t data[4];
};

using Packet12 = std::array<std::uint8_t, 12>;

std::array<std::uint8_t, 20> hello() noexcept;
Packet12 helloAnswer() noexcept;
Packet12 acknowledgement (std::uint8_t session, int remotePacketNumber) noexcept;
Packet12 keepAlive (std::uint8_t session) noexcept;

/** Writes the command packet (20 + n bytes) into `out`, which holds at least that
    many; returns its length. n is held within 0..4 (the only lengths sent). */
int writeCommand (std::uint8_t* out, std::uint8_t session, int packetNumber, const char name[4], const void* data, int n) noexcept;

/** The session a 20-byte answer to the hello assigns; -1 for anything else. */
int sessionFromHelloAnswer (const std::uint8_t* data, int n) noexcept;

/** Report callbacks; an empty one skips its reports. */
struct Reports
{
    std::function<void (int, int)> aux, program, preview;
    std::function<void (int, float)> transitionPosition;
};

/** Calls the callbacks for every report name found at any offset of the packet;
    reads nothing beyond its n bytes. */
void scanReports (const std::uint8_t* data, int n, const Reports&);

/** The link state the receive step keeps. */
struct LinkState
{
    std::uint8_t session = 0;
    bool connected = false;
    bool announced = false;
};

/** What the client does with one received datagram. */
struct ReceiveResult
{
    bool dropped = false;
    bool heard = false;           // refreshes the silence clock
    bool becameConnected = false; // announce the link
    bool acknowledge = false;
    int remotePacketNumber = 0;
};

/** One received datagram from the switcher (the caller has checked the sender):
    session check, report scan, link and acknowledgement decisions. */
ReceiveResult receive (LinkState&, const std::uint8_t* data, int n, const Reports&);
} // namespace AtemProtocol
