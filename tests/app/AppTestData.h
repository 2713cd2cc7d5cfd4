#pragma once

#include "app/UserFolders.h"
#include "support/TestSupport.h"

#include <juce_core/juce_core.h>

namespace PreferencesFileBytes
{
/** The preferences file as written with an empty recent-projects list. */
inline const juce::String empty = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<Settings recentProjects=\"\"/>\r\n";
} // namespace PreferencesFileBytes

namespace app_test
{
/** Where a project "Gala" is saved in a fresh folder. As at start-up, the preferences
    folder exists before any project opens, so the recent-list write succeeds and
    raises no box. */
inline juce::String projectPath()
{
    UserFolders::createAll();
    return testing_support::freshFolder ("Gala").getChildFile ("Gala.qvp").getFullPathName();
}
} // namespace app_test
