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

/** One write of the bytes to a fresh file and fsync, as plain as it gets: the
    baseline the save is measured against. */
bool bareWriteAndSync (const juce::File& target, const juce::MemoryBlock& bytes);

/** The bytes written as every safe save must write them, as plainly as it gets: one
    write to a fresh temporary file beside `target`, its fsync, the rename over
    `target` and the fsync of the folder. A second baseline: what the save costs
    beyond its safety. */
bool bareSafeWrite (const juce::File& target, const juce::MemoryBlock& bytes);

/** Writes `project` as "<name>.qvp" in the folder `name` below HOME, with the identity
    of a project saved before (without one a save asks for a folder); returns the file,
    or none when it could not be written. */
juce::File writeProjectFolder (const juce::String& name, juce::ValueTree project);
} // namespace shell_bench
