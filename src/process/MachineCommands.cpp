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
} // namespace MachineCommands
