/*
 * Translates switcher calls into four-letter ATEM commands and passes the client's reports on to
 * this wrapper's callbacks. Settings travel through the command ring and leave on the client
 * thread, while cuts and auto transitions are sent from the calling thread and so can overtake
 * settings still queued. Connecting and disconnecting both stop the client thread before they
 * touch its callbacks, link or socket.
 */
#include "switchers/ATEMSwitcherWrapper.h"

#include <algorithm>
#include <cstring>

ATEMSwitcherWrapper::~ATEMSwitcherWrapper()
{
    client.stopAndJoin();
    client.clearLink (true);
    client.closeSocket();
    // The client's callbacks call into this wrapper's members: they go first.
    client.reports = {};
    client.connection = nullptr;
}

void ATEMSwitcherWrapper::initiate (const juce::String& host, int)
{
    client.stopAndJoin();

    client.reports.program = [this] (int bus, int source) { if (onProgram) onProgram (bus, source); };
    client.reports.preview = [this] (int bus, int source) { if (onPreview) onPreview (bus, source); };
    client.reports.aux = [this] (int aux, int source) { if (onAux) onAux (aux, source); };
    client.reports.transitionPosition = [this] (int bus, float p) { if (onTransitionPosition) onTransitionPosition (bus, p); };
    client.connection = [this] (bool up) { if (onConnection) onConnection (up); };

    // Reports the link as down even when none was up, so a listener starts from a known state; if
    // openSocket() then fails, the thread is not started and that report stands.
    client.clearLink (true);
    client.closeSocket();

    if (client.openSocket (host))
        client.startThread();
}

void ATEMSwitcherWrapper::disconnect()
{
    client.stopAndJoin();
    client.clearLink (true);
    client.closeSocket();
}

void ATEMSwitcherWrapper::push (const char (&name)[5], int a, int b, int value) noexcept
{
    AtemProtocol::Command command {};
    std::memcpy (command.name, name, 4);
    command.data[0] = (std::uint8_t) a;
    command.data[1] = (std::uint8_t) b;
    command.data[2] = (std::uint8_t) ((value >> 8) & 0xFF);
    command.data[3] = (std::uint8_t) (value & 0xFF);
    client.pushCommand (command);
}

void ATEMSwitcherWrapper::setProgram (int me, int source) noexcept { push ("CPgI", me - 1, 0, source); }
void ATEMSwitcherWrapper::setPreview (int me, int source) noexcept { push ("CPvI", me - 1, 0, source); }
void ATEMSwitcherWrapper::setAux (int aux, int source) noexcept { push ("CAuS", 1, aux - 1, source); }

void ATEMSwitcherWrapper::setTransitionPosition (int me, float position) noexcept
{
    // Scaled by 100: 50.0 becomes 5000, which push() splits high byte first into 0x13 and 0x88.
    // Positions outside the range end at 0 or 10000.
    const auto value = (int) (std::clamp (position, 0.0f, 100.0f) * 100.0f);
    push ("CTPs", me - 1, 0, value);
}

void ATEMSwitcherWrapper::cut (int me) noexcept
{
    const std::uint8_t data[4] = { (std::uint8_t) (me - 1), 0, 0, 0 };
    client.sendCommand ("DCut", data, 4);
}

void ATEMSwitcherWrapper::autoTransition (int) noexcept
{
    client.sendCommand ("DAut", nullptr, 0);
}
