#pragma once

// Helpers of the benchmarks that run the program's shell (open, save): a private home
// folder, the plain baselines they are measured against, and their project folders.

#include <juce_data_structures/juce_data_structures.h>

#include <chrono>

namespace shell_bench
{
/** True when HOME and the XDG folders point to a private folder of this program, made
    before anything ran: the shell writes preferences, the device file and auto-save
    copies there. */
bool hasPrivateHome();

template <typename Work>
double secondsTaken (Work&& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
}

/** The bytes written safely as plainly as it gets, the way every save must write: one
    write to a fresh temporary file beside `target`, its fsync, the rename over
    `target` and the fsync of the folder. */
bool bareWriteAndSync (const juce::File& target, const juce::MemoryBlock& bytes);

/** Writes `project` as "<name>.qvp" in the folder `name` below HOME, with the identity
    of a project saved before (without one a save asks for a folder); returns the file,
    or none when it could not be written. */
juce::File writeProjectFolder (const juce::String& name, juce::ValueTree project);
} // namespace shell_bench
