/*
 * Turns the generic switcher calls into byte messages for the Sony client's command ring and hands
 * the client's reports on to the owner's callbacks. Commands are queued, not sent, so the setters
 * return without waiting for the network. Callbacks and address change between stopAndJoin() and
 * startThread(), while no client thread can read them.
 */
#include "switchers/SonySwitcherWrapper.h"

SonySwitcherWrapper::~SonySwitcherWrapper()
{
    // The join comes first because the client thread runs these callbacks; clearLink() precedes
    // their removal so that a lost link is still reported.
    client.stopAndJoin();
    client.clearLink();
    client.program = client.preview = client.aux = nullptr;
    client.transitionPosition = nullptr;
    client.connection = nullptr;
}

void SonySwitcherWrapper::initiate (const juce::String& host, int port)
{
    client.stopAndJoin();

    client.program = [this] (int bus, int source) { if (onProgram) onProgram (bus, source); };
    client.preview = [this] (int bus, int source) { if (onPreview) onPreview (bus, source); };
    client.aux = [this] (int aux, int source) { if (onAux) onAux (aux, source); };
    client.transitionPosition = [this] (int bus, float p) { if (onTransitionPosition) onTransitionPosition (bus, p); };
    client.connection = [this] (bool up) { if (onConnection) onConnection (up); };
    frameRateInUse.store (configuredFrameRate.load());

    // With the callbacks already in place, a link that was still up is reported down before the
    // address changes.
    client.clearLink();
    client.setAddress (host, port);
    client.startThread();
}

void SonySwitcherWrapper::disconnect()
{
    client.stopAndJoin();
    client.clearLink();
}

void SonySwitcherWrapper::setFrameRate (double framesPerSecond) noexcept
{
    frameRateInUse.store (framesPerSecond);
    configuredFrameRate.store (framesPerSecond);
}

namespace
{
std::uint8_t high (int v) { return (std::uint8_t) ((v >> 8) & 0xFF); }
std::uint8_t low (int v) { return (std::uint8_t) (v & 0xFF); }
} // namespace

void SonySwitcherWrapper::setProgram (int me, int source) noexcept
{
    client.queueCommand (SonyProtocol::makeMessage ({ 0x04, (std::uint8_t) me, 0xC0, high (source), low (source) }));
}

void SonySwitcherWrapper::setPreview (int me, int source) noexcept
{
    client.queueCommand (SonyProtocol::makeMessage ({ 0x04, (std::uint8_t) me, 0xC1, high (source), low (source) }));
}

void SonySwitcherWrapper::setAux (int aux, int source) noexcept
{
    // Aux 1 becomes bus 48 and aux 15 bus 62 (0x3E); aux 16 jumps to 64 (0x40).
    const int bus = aux <= 15 ? aux + 47 : aux + 48; // the bus byte 0x3F is never used
    client.queueCommand (SonyProtocol::makeMessage ({ 0x04, (std::uint8_t) bus, 0xC0, high (source), low (source) }));
}

void SonySwitcherWrapper::transition (int me, int frames) noexcept
{
    // The frame count travels as two bytes, high first: 300 gives 0x01, 0x2C. Bits above the
    // sixteenth are lost.
    client.queueCommand (SonyProtocol::makeMessage ({ 0x06, (std::uint8_t) me, 0xF0, 0x16, 0x00, high (frames), low (frames) }));
}

void SonySwitcherWrapper::cut (int me) noexcept { transition (me, 0); }

void SonySwitcherWrapper::autoTransition (int me) noexcept
{
    transition (me, SonyProtocol::frameCount (frameRateInUse.load() * defaultTransitionSeconds));
}

void SonySwitcherWrapper::autoTransitionFor (int me, double seconds) noexcept
{
    transition (me, SonyProtocol::frameCount (frameRateInUse.load() * seconds));
}
