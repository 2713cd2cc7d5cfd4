#pragma once

#include <juce_core/juce_core.h>

#include <vector>

//==============================================================================
/*
    Where auto-save recovery copies live and how a later start finds them.

    $XDG_STATE_HOME/Quelvo/autosave/ (default ~/.local/state/Quelvo/autosave/)
    holds one folder per running instance (mode 0700). While an instance runs it
    holds an exclusive lock on its folder; a folder whose lock can be taken belongs
    to an instance that has gone. Each holds:
    - "recover_" + 5 hexadecimal characters + ".qvp": the newest recovery copy, in
      the project file format;
    - "restore.qvmd": XML, root `restore_metadata` with the attributes `fileName`,
      `projectName`, `projectLocation`, `projectModifyDate`, in that order;
    - "restore_temp.qvmd" only while the metadata is being replaced.

    Message thread.
*/
namespace AutosaveRecovery
{
inline constexpr const char* restoreFileName = "restore.qvmd";
inline constexpr const char* restoreTempFileName = "restore_temp.qvmd";

/** The folder that holds the instance folders. */
juce::File getAutosaveFolder();

/** True for a `fileName` that may name a recovery copy: a bare "recover_*.qvp". */
bool isRecoveryFileName (const juce::String& name);

/** A recovery copy left behind by an instance that did not close normally. */
struct Candidate
{
    juce::File instanceFolder;
    juce::File recoveryFile;
    juce::String projectName;
    juce::String projectLocation;
    juce::String projectModifyDate;
    juce::Time writtenAt; // of "restore.qvmd"
};

/** Every instance folder of `autosaveFolder` that no running instance holds, with a
    valid "restore.qvmd" whose recovery copy exists; newest first. Links and
    anything malformed are passed over. */
std::vector<Candidate> findRecoverableAutosaves (const juce::File& autosaveFolder = getAutosaveFolder());

/** Removes an instance folder once its copy was restored or declined; refuses
    one that a running instance holds. */
bool discardAutosave (const juce::File& instanceFolder);
} // namespace AutosaveRecovery
