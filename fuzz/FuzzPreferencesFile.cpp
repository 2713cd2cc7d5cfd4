// Arbitrary bytes as the preferences file (Prefs.zors): the program's own reading
// into the settings tree and the recent-projects list, then a save and a second
// reading.
//
// - Nothing may crash.
// - The settings are always a "Settings" tree, and the recent list holds at most
//   20 entries.
// - Settings that were read survive being written and read again unchanged.

#include "FuzzPrivateHome.h"

#include "app/PreferencesFile.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace
{
void fail (const char* what)
{
    std::fprintf (stderr, "fuzz_preferences_file: %s\n", what);
    std::abort();
}

void checkLoaded()
{
    if (! globalSettings.isValid() || ! globalSettings.hasType ("Settings"))
        fail ("the settings are not a Settings tree");

    if (globalRecentProjects.getNumFiles() > maxRecentProjects)
        fail ("the recent list holds more than 20 entries");
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    fuzz_support::usePrivateHome();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const auto file = getPreferencesFile();

    if (! file.replaceWithData (data, size))
        fail ("the preferences file could not be written");

    loadPreferences();
    checkLoaded();

    const auto first = globalSettings.createCopy();

    if (! savePreferences())
        fail ("the preferences could not be saved");

    loadPreferences();
    checkLoaded();

    if (! globalSettings.isEquivalentTo (first))
        fail ("the settings changed when written and read again");

    return 0;
}
