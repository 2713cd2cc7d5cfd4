#pragma once

#include <functional>

//==============================================================================
/**
    Where the operator's "Take over" and "Hand over" of a main/backup rig go, from
    wherever they are given: the commands and their keys, the buttons of the "Main and
    backup" window, the remote control's OSC addresses. The application sets the calls
    while its link lives and clears them before it goes.

    Message thread only.
*/
namespace MachineCommands
{
struct Calls
{
    std::function<bool()> takeOver, handOver;
};

void set (Calls calls);

/** False when no link runs or it refused (the link writes why). */
bool takeOver();
bool handOver();
} // namespace MachineCommands
