#pragma once

#include <juce_core/juce_core.h>

namespace PreferencesFileBytes
{
/** The preferences file as written with an empty recent-projects list. */
inline const juce::String empty = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<Settings recentProjects=\"\"/>\r\n";
} // namespace PreferencesFileBytes
