/*
 * Finds the recovery copies left by instances that have gone, and removes them once they are dealt
 * with. The search opens the auto-save folder, passes over each instance folder whose lock is
 * taken, then reads the metadata file of the others to learn which copy it names. A folder that
 * fails a check is skipped without an error, so one damaged entry does not hide the rest.
 * Discarding takes the folder's lock anew rather than relying on the earlier search.
 */
#include "model/AutosaveRecovery.h"

#include "model/GuardedXml.h"
#include "model/Identifiers.h"
#include "model/PrivateFolder.h"
#include "model/StrictUtf8.h"

#include <algorithm>

namespace AutosaveRecovery
{
namespace
{
// Far above any real metadata file (a few hundred bytes).
constexpr size_t maxMetadataBytes = 64 * 1024;
} // namespace

juce::File getAutosaveFolder()
{
    // The XDG rules: a relative or empty value is ignored.
    auto state = juce::SystemStats::getEnvironmentVariable ("XDG_STATE_HOME", {});
    // JUCE counts a path starting with '~' as absolute, so "~/state" needs its own test to fall
    // back to HOME.
    if (! juce::File::isAbsolutePath (state) || state.startsWithChar ('~'))
        state = juce::SystemStats::getEnvironmentVariable ("HOME", {}) + "/.local/state";

    return juce::File (state).getChildFile ("Quelvo").getChildFile ("autosave");
}

bool isRecoveryFileName (const juce::String& name)
{
    // The length test rejects "recover_.qvp" itself, which passes both the prefix and the suffix
    // test with nothing between them.
    return PrivateFolder::isPlainName (name) && name.startsWith ("recover_") && name.endsWith (".qvp")
        && name.length() > juce::String ("recover_.qvp").length();
}

std::vector<Candidate> findRecoverableAutosaves (const juce::File& autosaveFolder)
{
    std::vector<Candidate> found;

    const auto root = PrivateFolder::open (autosaveFolder, false);
    if (! root.isOpen())
        return found;

    for (const auto& name : root.getChildFolderNames())
    {
        const auto instance = root.openChild (name, false);

        // A running instance holds its folder exclusively.
        if (! instance.tryLock (false))
            continue;

        juce::MemoryBlock bytes;
        if (! instance.readFile (restoreFileName, bytes, maxMetadataBytes))
            continue;

        // Null for text that is malformed, nested too deeply or carries a document type
        // declaration.
        const auto xml = GuardedXml::parse (StrictUtf8::toStringReplacingBadBytes (bytes.getData(), bytes.getSize()));
        if (xml == nullptr || ! xml->hasTagName (IDs::restore_metadata.toString()))
            continue;

        const auto fileName = xml->getStringAttribute (IDs::fileName.toString());
        // The name comes from the file's contents and is joined to the folder path below, where
        // getChildFile would follow ".." or an absolute path out of the folder.
        if (! isRecoveryFileName (fileName) || ! instance.hasRegularFile (fileName))
            continue;

        Candidate candidate;
        candidate.instanceFolder = instance.getFile();
        candidate.recoveryFile = instance.getFile().getChildFile (fileName);
        candidate.projectName = xml->getStringAttribute (IDs::projectName.toString());
        candidate.projectLocation = xml->getStringAttribute (IDs::projectLocation.toString());
        candidate.projectModifyDate = xml->getStringAttribute (IDs::projectModifyDate.toString());
        candidate.writtenAt = instance.getModificationTime (restoreFileName);
        found.push_back (std::move (candidate));
    }

    std::stable_sort (found.begin(), found.end(), [] (const Candidate& a, const Candidate& b)
    {
        // Strictly greater, as a sort comparison must be; copies with equal times keep the order
        // in which their folders were listed.
        return a.writtenAt > b.writtenAt;
    });

    return found;
}

bool discardAutosave (const juce::File& instanceFolder)
{
    const auto root = PrivateFolder::open (instanceFolder.getParentDirectory(), false);
    const auto name = instanceFolder.getFileName();

    // Held while removing, so that no instance can be mistaken for a dead one meanwhile.
    const auto instance = root.openChild (name, false);
    // Without the lock the && stops here, so nothing is removed and the result is false.
    return instance.tryLock (true) && root.removeChildFolder (name);
}
} // namespace AutosaveRecovery
