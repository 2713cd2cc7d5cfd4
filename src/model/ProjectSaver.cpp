#include "model/ProjectSaver.h"

#include "model/AtomicFileWrite.h"
#include "model/Identifiers.h"
#include "model/ProjectFile.h"
#include "model/SnapshotPng.h"
#include "model/StoredNumbers.h"

#include <unistd.h>

namespace
{
constexpr int numSets = 256;
const juce::String errorTitle ("Error");

void visitMediaTracks (const juce::ValueTree& parent, const std::function<void (juce::ValueTree&)>& visit)
{
    for (const auto& track : parent)
    {
        if (track.hasType (IDs::groupTrackNode))
        {
            visitMediaTracks (track, visit);
            continue;
        }

        juce::Identifier itemType;
        if (track.hasType (IDs::audioTrackNode))
            itemType = IDs::audioFileNode;
        else if (track.hasType (IDs::videoTrackNode))
            itemType = IDs::videoFileNodeType;
        else
            continue;

        for (const auto& contentSet : track.getChildWithName (IDs::contentSets))
        {
            const int setIndex = readStoredInt (contentSet[IDs::setIndex], 0);
            if (! contentSet.hasType (IDs::contentSet) || setIndex < 0 || setIndex >= numSets)
                continue;

            for (auto item : contentSet)
                if (item.hasType (itemType))
                    visit (item);
        }
    }
}

/** A picture of the window for the project selector, written again at every save:
    the old one is deleted first and the new one renamed into place without waiting
    for the disk (renaming over an existing file makes the file system write the new
    one out first). The selector shows none for a missing or damaged one. Any thread. */
void writeSnapshotFile (const juce::File& metadataFolder, const juce::MemoryBlock& png)
{
    if (png.isEmpty())
        return;

    const auto target = metadataFolder.getChildFile ("snapshot.png");

    if (isRegularFile (target))
        target.deleteFile();

    replaceFileAtomically (target, [&png] (juce::OutputStream& out)
    {
        return out.write (png.getData(), png.getSize());
    }, Durability::replacedOnly);
}

/** `image`, with pixels no one else holds: a host may draw again into an image it keeps
    while another thread encodes this one. */
juce::Image imageOfItsOwn (juce::Image image)
{
    return image.isValid() && image.getReferenceCount() > 1 ? image.createCopy() : image;
}
} // namespace

ProjectSaver::ProjectSaver (juce::ValueTree projectRoot, ProjectSaveHost& hostToUse, Location locationToUse)
    : root (std::move (projectRoot)), host (hostToUse), location (locationToUse)
{
}

juce::File ProjectSaver::mediaCopyTarget (const juce::File& source, const juce::File& mediaFolder)
{
    const auto stem = source.getFileNameWithoutExtension();
    const auto extension = source.getFileExtension();

    for (int suffix = 1;; ++suffix)
    {
        const auto name = suffix == 1 ? source.getFileName() : stem + " (" + juce::String (suffix) + ")" + extension;
        const auto candidate = mediaFolder.getChildFile (name);

        if (candidate == source || ! candidate.exists() || filesHaveSameContent (candidate, source))
            return candidate;
    }
}

juce::String ProjectSaver::resolveMediaPathIn (const juce::String& path, const juce::String& projectFolder)
{
    if (path.startsWith (mediaFolderMarker))
        return projectFolder + path.substring (juce::String (mediaFolderMarker).length());

    return path;
}

void ProjectSaver::forEachMediaItem (const juce::ValueTree& projectRoot, const std::function<void (juce::ValueTree&)>& visit)
{
    const auto timeline = projectRoot.getChildWithName (IDs::timelineNode);
    visitMediaTracks (timeline.getChildWithName (IDs::specialTracksNode), visit);
    visitMediaTracks (timeline.getChildWithName (IDs::regularTracksNode), visit);
}

juce::String ProjectSaver::windowTitle() const
{
    return ProjectFile::windowTitle (root[IDs::projectName].toString());
}

//==============================================================================
juce::Result ProjectSaver::saveProject()
{
    root.setProperty (IDs::quelvoVersion, ProjectFile::savedVersion, nullptr);
    root.setProperty (IDs::quelvoMinVersion, ProjectFile::savedMinVersion, nullptr);

    const juce::File projectFile (location.projectFile);
    location.projectFolder = projectFile.getParentDirectory().getFullPathName();
    root.setProperty (IDs::projectLocation, location.projectFolder, nullptr);

    if (root[IDs::guid].toString().isEmpty())
    {
        saveProjectAs();
        return juce::Result::ok();
    }

    if (! host.hasFinishedInitialising())
        return writeProjectFileReportingFailure();

    host.setTitle (windowTitle());

    const auto metadataFolder = projectFile.getSiblingFile ("Metadata");
    if (! metadataFolder.isDirectory())
        metadataFolder.createDirectory();

    writeThumbnailCacheIfDirty (metadataFolder);

    const auto layout = host.getLayout();
    root.setProperty (IDs::windowWidth, layout.windowWidth, nullptr);
    root.setProperty (IDs::windowHeight, layout.windowHeight, nullptr);
    root.setProperty (IDs::rightSidebarWidth, layout.rightSidebarWidth, nullptr);
    root.setProperty (IDs::mainWidth, layout.mainWidth, nullptr);

    auto timeline = root.getChildWithName (IDs::timelineNode);
    if (timeline.isValid() && layout.regularTracksViewY.has_value())
        timeline.setProperty (IDs::regularTracksViewY, *layout.regularTracksViewY, nullptr);

    // The snapshot is drawn while the written project file is synced to the disk,
    // which keeps no processor busy: the encoding of the project has the processors to
    // itself. Once the project file is in place the picture is compressed and written
    // on a thread of its own: the save does not wait for the picture, which took longer
    // than the sync's end and held up the save by as much again. A save's picture
    // is the window as that save found it, whatever is drawn later.
    waitForSnapshot();
    juce::Image snapshot;
    const auto written = writeProjectFileReportingFailure ([this, &snapshot]
    {
        snapshot = imageOfItsOwn (host.createSnapshot());
    });

    if (written.failed())
        return written;

    if (snapshot.isValid())
        snapshotWrite = std::async (std::launch::async, [metadataFolder, picture = std::move (snapshot)]() mutable
        {
            writeSnapshotFile (metadataFolder, SnapshotPng::encode (picture));
            picture = {};
        });

    host.addToRecentProjects (projectFile);
    host.markSaved();
    host.setTitle (windowTitle());
    return juce::Result::ok();
}

juce::Result ProjectSaver::writeProjectFileReportingFailure (const std::function<void()>& whileSyncing)
{
    const juce::File projectFile (location.projectFile);

    // The file being replaced keeps a second, hidden name while the new one takes its
    // place, and is removed on a thread of its own: freeing the blocks of a large file
    // costs the file system about as much as writing a good part of it. Where the
    // file system has no hard links, the replace frees it as usual.
    replacedFileRemoval = {};

    // Copies a killed save left behind would otherwise stay beside the project for good.
    if (location.projectFile.isNotEmpty())
        ProjectFile::removeStaleSaveCopies (projectFile);

    const auto replaced = ProjectFile::replacedCopyName (projectFile);
    const bool keptAside = location.projectFile.isNotEmpty() && isRegularFile (projectFile)
                        && ::link (projectFile.getFullPathName().toRawUTF8(), replaced.getFullPathName().toRawUTF8()) == 0;

    const auto result = location.projectFile.isNotEmpty() ? ProjectFile::write (root, projectFile, whileSyncing)
                                                          : juce::Result::fail ("no project file is set");

    // After a failed write the old file is still in place: only the second name goes.
    if (keptAside && result.failed())
        replaced.deleteFile();
    else if (keptAside)
        replacedFileRemoval = std::async (std::launch::async, [replaced] { replaced.deleteFile(); });

    if (result.wasOk())
        return result;

    const auto message = "The project could not be saved to " + projectFile.getFullPathName() + ": "
                       + result.getErrorMessage();
    host.showMessage (errorTitle, message);
    return juce::Result::fail (message);
}

void ProjectSaver::completeEarlySave()
{
    const juce::File projectFile (location.projectFile);
    if (! projectFile.existsAsFile())
        return;

    const auto metadataFolder = projectFile.getSiblingFile ("Metadata");
    if (! metadataFolder.isDirectory())
        metadataFolder.createDirectory();

    waitForSnapshot();
    const auto snapshot = host.createSnapshot();
    if (snapshot.isValid())
        writeSnapshotFile (metadataFolder, SnapshotPng::encode (snapshot));

    host.addToRecentProjects (projectFile);
}

void ProjectSaver::waitForSnapshot()
{
    // A failure to write the picture is not the save's: nothing to report here.
    if (snapshotWrite.valid())
    {
        snapshotWrite.wait();
        snapshotWrite = {};
    }
}

void ProjectSaver::writeThumbnailCacheIfDirty (const juce::File& metadataFolder)
{
    auto* cache = host.getThumbnailCache();
    if (cache == nullptr || ! location.thumbnailCacheDirty.exchange (false))
        return;

    // writeToStream takes the cache's own lock while it walks the entries.
    const auto written = replaceFileAtomically (metadataFolder.getChildFile ("thumbnailCache.dat"),
                                                [cache] (juce::OutputStream& out)
                                                {
                                                    cache->writeToStream (out);
                                                    return true;
                                                });
    if (written.failed())
        location.thumbnailCacheDirty = true; // try again at the next save
}

//==============================================================================
void ProjectSaver::saveProjectAs (std::function<void()> afterSave)
{
    ProjectSaveHost::SaveAsRequest request;
    request.title = "Save as";
    request.initialLocation = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory).getChildFile ("Quelvo/Projects");
    request.patterns = "*.qpf";

    // The answer comes later; the project may have been closed by then.
    host.chooseSaveAsDestination (request, [weakThis = juce::WeakReference<ProjectSaver> (this),
                                            afterSave = std::move (afterSave)] (const juce::File& folder)
    {
        if (weakThis != nullptr && folder != juce::File() && weakThis->saveProjectInNewFolder (folder).wasOk() && afterSave)
            afterSave();
    });
}

juce::Result ProjectSaver::saveProjectInNewFolder (const juce::File& folder)
{
    for (const auto& needed : { folder, folder.getChildFile ("Media"), folder.getChildFile ("Metadata") })
    {
        if (! needed.isDirectory() && needed.createDirectory().failed())
        {
            const auto message = "The folder " + needed.getFullPathName() + " could not be created.";
            host.showMessage (errorTitle, message);
            return juce::Result::fail (message);
        }
    }

    const auto oldFolder = location.projectFolder;
    location.projectFile = ProjectFile::projectFileInFolder (folder).getFullPathName();
    location.projectName = ProjectFile::projectNameForFolder (folder);

    // The new project keeps using the old files until it is consolidated.
    forEachMediaItem (root, [&oldFolder] (juce::ValueTree& item)
    {
        item.setProperty (IDs::filePath, resolveMediaPathIn (item[IDs::filePath].toString(), oldFolder), nullptr);
    });

    const auto newGuid = juce::Uuid().toString();
    root.setProperty (IDs::guid, newGuid, nullptr);
    root.setProperty (IDs::originalGuid, root.hasProperty (IDs::originalGuid) ? root[IDs::originalGuid] : juce::var (newGuid), nullptr);
    root.setProperty (IDs::projectName, location.projectName, nullptr);

    return saveProject();
}

//==============================================================================
void ProjectSaver::consolidateMedia()
{
    const auto projectFolder = location.projectFolder;

    // A project that was never saved has no folder to gather into.
    if (! juce::File::isAbsolutePath (projectFolder) || projectFolder.startsWithChar ('~'))
        return;

    const auto mediaFolder = juce::File (projectFolder).getChildFile ("Media");
    if (! mediaFolder.isDirectory() && mediaFolder.createDirectory().failed())
        return;

    forEachMediaItem (root, [&] (juce::ValueTree& item)
    {
        const auto path = item[IDs::filePath].toString();
        if (path.isEmpty())
            return;

        // Paths that are not absolute would be taken relative to the working folder.
        const auto resolved = resolveMediaPathIn (path, projectFolder);
        if (! juce::File::isAbsolutePath (resolved) || resolved.startsWithChar ('~'))
            return;

        const juce::File source (resolved);
        const auto target = mediaCopyTarget (source, mediaFolder);

        if (target != source && ! target.exists() && copyFileAtomically (source, target).failed())
            return;

        item.setProperty (IDs::filePath, juce::String (mediaFolderMarker) + "/Media/" + target.getFileName(), nullptr);
    });
}
