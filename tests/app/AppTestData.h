#pragma once

#include "model/UserFolders.h"
#include "support/TestSupport.h"

#include "model/Identifiers.h"

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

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

/** A project root of this version named `name`, with its settings node and, when
    given, the identity of a project saved before. */
inline juce::ValueTree projectRoot (const juce::String& name, const juce::String& guid = {})
{
    juce::ValueTree root (IDs::masterNode);
    root.setProperty (IDs::projectName, name, nullptr);
    root.setProperty (IDs::quelvoVersion, "1.5.1", nullptr);
    root.setProperty (IDs::quelvoMinVersion, "1.5.0", nullptr);

    if (guid.isNotEmpty())
        root.setProperty (IDs::guid, guid, nullptr);

    root.appendChild (juce::ValueTree (IDs::projectSettings), nullptr);
    return root;
}
} // namespace app_test
