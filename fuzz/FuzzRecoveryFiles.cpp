// Arbitrary bytes as the metadata file of an auto-save recovery copy
// ("restore.qvmd") left by an instance that did not close normally: the start-up's
// search for recoverable copies over an autosave folder holding that instance
// folder, with a recovery copy beside the metadata, and a second instance folder
// whose metadata is well formed.
//
// - Nothing may crash.
// - Every candidate's recovery copy is an existing regular file named
//   "recover_*.qvp" directly inside its own instance folder, which lies directly
//   inside the autosave folder: no metadata ever points a restore elsewhere.

#include "FuzzPrivateHome.h"

#include "model/AutosaveRecovery.h"
#include "model/PrivateFolder.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
void fail (const char* what)
{
    std::fprintf (stderr, "fuzz_recovery_files: %s\n", what);
    std::abort();
}

// A recovery copy's bytes: the empty project tree the project writer starts from.
constexpr char copyBytes[] = "masterNode";

const char* const wellFormed =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n"
    "<restore_metadata fileName=\"recover_12345.qvp\" projectName=\"Show\" projectLocation=\"/shows/Show\""
    " projectModifyDate=\"2026-12-14 11:00:00\"/>\n";

struct Folders
{
    Folders()
    {
        autosave = AutosaveRecovery::getAutosaveFolder();
        root = PrivateFolder::open (autosave, true);
        crashed = root.openChild ("crashed", true);
        other = root.openChild ("other", true);

        if (! root.isOpen() || ! crashed.isOpen() || ! other.isOpen()
            || ! crashed.writeNewFile ("recover_0a1b2.qvp", copyBytes, sizeof (copyBytes))
            || ! other.writeNewFile ("recover_12345.qvp", copyBytes, sizeof (copyBytes))
            || ! other.writeNewFile (AutosaveRecovery::restoreFileName, wellFormed, std::strlen (wellFormed)))
            fail ("the autosave folders could not be made");
    }

    juce::File autosave;
    PrivateFolder root, crashed, other;
};
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    fuzz_support::usePrivateHome();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    static auto* folders = new Folders();

    if (! folders->crashed.replaceFile (AutosaveRecovery::restoreFileName, AutosaveRecovery::restoreTempFileName, data, size))
        fail ("the metadata could not be written");

    const auto found = AutosaveRecovery::findRecoverableAutosaves (folders->autosave);

    if (found.size() > 2)
        fail ("more candidates than instance folders");

    for (const auto& candidate : found)
    {
        if (candidate.instanceFolder.getParentDirectory() != folders->autosave
            || candidate.recoveryFile.getParentDirectory() != candidate.instanceFolder
            || ! AutosaveRecovery::isRecoveryFileName (candidate.recoveryFile.getFileName())
            || ! candidate.recoveryFile.existsAsFile() || candidate.recoveryFile.isSymbolicLink())
            fail ("a candidate's copy lies outside its instance folder or is no recovery copy");
    }

    return 0;
}
