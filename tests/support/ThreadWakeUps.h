#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

namespace testing_support
{
/** Voluntary context switches (the times it went to sleep) of this process's thread
    named `name`, as the kernel counts them; -1 when no such thread runs. */
inline std::int64_t wakeUpsOfThreadNamed (const juce::String& name)
{
    for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
        if (task.getChildFile ("comm").loadFileAsString().trim() == name)
            for (const auto& line : juce::StringArray::fromLines (task.getChildFile ("status").loadFileAsString()))
                if (line.startsWith ("voluntary_ctxt_switches:"))
                    return line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue();

    return -1;
}
} // namespace testing_support
