#pragma once

#include "link/MachineState.h"

#include <functional>

//==============================================================================
/**
    Where the views of the main/backup rig (the banner, the "Main and backup" window)
    read this machine's state: the application sets the source while its link lives
    and clears it before the link goes. Without a source the machine is stand-alone.

    Message thread only: the source is called there, a few times a second.
*/
namespace MachineStateSource
{
void set (std::function<MachineState()> source);

/** The state now; stand-alone when no source is set. */
MachineState read();
} // namespace MachineStateSource
