/*
 * Keeps one process-wide set of calls and passes the operator's commands to it, whether given
 * directly or as a bound MIDI note. An empty set makes the commands return false and binds no
 * note.
 */
#include "process/MachineCommands.h"

namespace MachineCommands
{
namespace
{
Calls& currentMachineCommands()
{
    static Calls calls;
    return calls;
}
} // namespace

void set (Calls calls)
{
    currentMachineCommands() = std::move (calls);
}

bool takeOver()
{
    const auto& call = currentMachineCommands().takeOver;
    return call != nullptr && call();
}

bool handOver()
{
    const auto& call = currentMachineCommands().handOver;
    return call != nullptr && call();
}

bool takeMidiNote (int channel, int note, bool noteOn)
{
    const auto& calls = currentMachineCommands();

    // Tested first, so a note bound to both commands takes over. The note counts as used even when
    // the command returns false.
    if (calls.takeOverNote.matches (channel, note))
    {
        if (noteOn)
            takeOver();
        return true;
    }

    if (calls.handOverNote.matches (channel, note))
    {
        if (noteOn)
            handOver();
        return true;
    }

    return false;
}
} // namespace MachineCommands
