/*
 * Holds one process-wide callback that set() replaces and read() calls afresh each time, caching
 * no state.
 */
#include "app/MachineStateSource.h"

namespace MachineStateSource
{
namespace
{
std::function<MachineState()>& currentMachineStateSource()
{
    static std::function<MachineState()> source;
    return source;
}
} // namespace

void set (std::function<MachineState()> source)
{
    currentMachineStateSource() = std::move (source);
}

MachineState read()
{
    const auto& source = currentMachineStateSource();
    // Calling an empty std::function would throw std::bad_function_call, hence the test.
    return source != nullptr ? source() : MachineState();
}
} // namespace MachineStateSource
