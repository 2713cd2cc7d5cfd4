/*
 * Exercises saving, Save As and media consolidation on a project that exists on disk, with a host
 * that records what the saver asks of the window. The project tree and the path strings are shared
 * with the saver, so tests change them directly and look at them again after a call. Small helpers
 * make writes fail for real, through a tiny disk or a file size limit, and one case traces the
 * system calls of a child process. The later cases check window titles, version warnings and the
 * naming of project files.
 */
#include "model/ProjectSaver.h"
#include "model/Identifiers.h"
#include "model/AtomicFileWrite.h"
#include "model/ProjectFile.h"
#include "model/ProjectTreeStream.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <thread>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Stands in for the main window and main component, recording what saving asks of them.
struct RecordingHost : ProjectSaveHost
{
    bool initialised = true;
    juce::Image snapshot;
    juce::AudioThumbnailCache* cache = nullptr;
    // Five values that differ from each other, so a layout field stored under the wrong property
    // is noticed.
    Layout layout { 1280, 720, 300, 0.625, 42 };

    juce::StringArray titles, messages, recent;
    int savedMarks = 0;
    juce::Array<SaveAsRequest> saveAsRequests;
    juce::File saveAsAnswer; // empty: the operator cancels
    std::function<void (const juce::File&)> pendingAnswer; // kept when saveAsAnswer is empty

    bool hasFinishedInitialising() const override { return initialised; }
    void setTitle (const juce::String& title) override { titles.add (title); }
    Layout getLayout() const override { return layout; }
    juce::AudioThumbnailCache* getThumbnailCache() override { return cache; }
    juce::Image createSnapshot() override { return snapshot; }
    void addToRecentProjects (const juce::File& file) override { recent.add (file.getFullPathName()); }
    void markSaved() override { ++savedMarks; }
    void showMessage (const juce::String& title, const juce::String& message) override { messages.add (title + ": " + message); }

    // With saveAsAnswer set, the callback runs before this returns and Save As completes within
    // one call. Otherwise it is kept, so a test can answer later or not at all.
    void chooseSaveAsDestination (const SaveAsRequest& request, std::function<void (const juce::File&)> onChosen) override
    {
        saveAsRequests.add (request);
        if (saveAsAnswer != juce::File())
            onChosen (saveAsAnswer);
        else
            pendingAnswer = std::move (onChosen);
    }
};

// A file that cannot be read gives an empty block, which then fails the comparison with the
// expected bytes.
juce::MemoryBlock bytesOf (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return block;
}

// Reads with the program's own tree reader. A file that does not open is recorded as a failure but
// does not end the test, so callers that go on to use the tree check it themselves.
juce::ValueTree readBack (const juce::File& file)
{
    juce::FileInputStream in (file);
    EXPECT_TRUE (in.openedOk()) << file.getFullPathName();
    return ProjectTreeStream::readTree (in);
}

juce::ValueTree mediaItem (const juce::Identifier& type, const juce::String& name, const juce::String& path)
{
    juce::ValueTree item (type);
    item.setProperty (IDs::name, name, nullptr);
    item.setProperty (IDs::filePath, path, nullptr);
    return item;
}

// The set index is a stored property and need not match the position among the children. ValueTree
// is a handle, so the copy made by the loop still appends the caller's node.
juce::ValueTree contentSetWith (int setIndex, std::initializer_list<juce::ValueTree> items)
{
    juce::ValueTree set (IDs::contentSet);
    set.setProperty (IDs::setIndex, setIndex, nullptr);
    for (auto item : items)
        set.appendChild (item, nullptr);
    return set;
}

// Builds the nesting that the saver walks: the track, its contentSets node, the single sets in it,
// then the items.
juce::ValueTree trackWith (const juce::Identifier& type, std::initializer_list<juce::ValueTree> sets)
{
    juce::ValueTree track (type);
    juce::ValueTree contentSets (IDs::contentSets);
    for (auto set : sets)
        contentSets.appendChild (set, nullptr);
    track.appendChild (contentSets, nullptr);
    return track;
}

/** An open project on disk, "Show1", whose audio and video items refer to files inside its
    own Media folder (relative), to files elsewhere (absolute) and to a missing file. */
struct ProjectOnDisk
{
    explicit ProjectOnDisk (juce::File baseToUse = testing_support::freshFolder ("project"));

    // Members are initialised in the order of declaration, so base has to come before the two
    // folders derived from it.
    juce::File base;
    juce::File folder = base.getChildFile ("Show1");
    juce::File outside = base.getChildFile ("elsewhere");
    juce::ValueTree root { IDs::masterNode };

    // The saver works on these very strings: Save As changes them, and a test that assigns one
    // changes what the saver sees.
    juce::String projectFile, projectFolder, projectName;
    std::atomic<bool> thumbnailCacheDirty { false };
    RecordingHost host;
    // Declared last, because it refers to the tree, the host, the strings and the flag. It is
    // therefore also destroyed first, while they still exist.
    ProjectSaver saver { root, host, { projectFile, projectFolder, projectName, thumbnailCacheDirty } };

    void fillIn()
    {
        folder.getChildFile ("Media").createDirectory();
        // Two folders hold a file of the same name with different contents, which forces
        // consolidation to find a second name. "missing.wav" is deliberately never created.
        outside.getChildFile ("a").createDirectory();
        outside.getChildFile ("b").createDirectory();
        folder.getChildFile ("Media/intro.wav").replaceWithText ("intro bytes");
        outside.getChildFile ("a/take.wav").replaceWithText ("first take");
        outside.getChildFile ("b/take.wav").replaceWithText ("second take, longer");
        outside.getChildFile ("clip.mov").replaceWithText ("movie");

        projectFile = folder.getChildFile ("Show1.qvp").getFullPathName();
        projectFolder = folder.getFullPathName();
        projectName = "Show1";

        root.setProperty (IDs::projectName, "Show1", nullptr);
        // A non-empty guid marks the project as already saved; with an empty one, saveProject asks
        // for a folder instead of writing.
        root.setProperty (IDs::guid, "old-guid", nullptr);
        root.setProperty (IDs::autoCalulateTempo, true, nullptr);
        root.setProperty (IDs::midijuceIdentifier, "dev-1", nullptr);

        juce::ValueTree timeline (IDs::timelineNode);
        juce::ValueTree regular (IDs::regularTracksNode);
        // takeA's file is used by two items in different sets, to check that it is copied once and
        // shared. The items have names of their own so that pathOf can tell them apart.
        regular.appendChild (trackWith (IDs::audioTrackNode,
                                        { contentSetWith (0, { mediaItem (IDs::audioFileNode, "intro", "[(media)]/Media/intro.wav"),
                                                               mediaItem (IDs::audioFileNode, "takeA", outside.getChildFile ("a/take.wav").getFullPathName()) }),
                                          contentSetWith (7, { mediaItem (IDs::audioFileNode, "takeB", outside.getChildFile ("b/take.wav").getFullPathName()),
                                                               mediaItem (IDs::audioFileNode, "takeA again", outside.getChildFile ("a/take.wav").getFullPathName()),
                                                               mediaItem (IDs::audioFileNode, "gone", outside.getChildFile ("missing.wav").getFullPathName()) }) }),
                             nullptr);

        // The video track lies inside a group, so its clip is reached only if the search goes down
        // into group tracks.
        juce::ValueTree group (IDs::groupTrackNode);
        group.appendChild (trackWith (IDs::videoTrackNode, { contentSetWith (3, { mediaItem (IDs::videoFileNodeType, "clip", outside.getChildFile ("clip.mov").getFullPathName()) }) }), nullptr);
        regular.appendChild (group, nullptr);

        // Not a media track: its items keep whatever path-like text they carry.
        regular.appendChild (trackWith (IDs::noteTrackNode, { contentSetWith (0, { mediaItem (IDs::noteNode, "note", "[(media)]/Media/intro.wav") }) }), nullptr);

        timeline.appendChild (regular, nullptr);
        root.appendChild (timeline, nullptr);
    }

    // Searches with the saver's own walk over media items. An unknown name gives an empty string,
    // and with duplicate names the last one visited would win, so item names have to stay unique.
    juce::String pathOf (const juce::String& itemName) const
    {
        juce::String found;
        ProjectSaver::forEachMediaItem (root, [&] (juce::ValueTree& item)
        {
            if (item[IDs::name] == juce::var (itemName))
                found = item[IDs::filePath].toString();
        });
        return found;
    }

    // Goes down the tree by node type instead of using forEachMediaItem, so the answer does not
    // depend on which tracks that walk visits.
    juce::String noteItemPath() const
    {
        return root.getChildWithName (IDs::timelineNode).getChildWithName (IDs::regularTracksNode)
                   .getChildWithName (IDs::noteTrackNode).getChildWithName (IDs::contentSets)
                   .getChild (0).getChild (0)[IDs::filePath].toString();
    }
};

// The folders and the saver already exist when the body runs, so fillIn can use the paths and fill
// the tree that the saver refers to.
ProjectOnDisk::ProjectOnDisk (juce::File baseToUse) : base (std::move (baseToUse))
{
    fillIn();
}

/** A small tmpfs mounted over `folder` for the lifetime of the object, in a mount
    namespace of the calling thread's own (nothing outside this test sees it). */
struct SmallDisk
{
    // The mount hides whatever the folder held, so the object has to be made before the project's
    // files are written there.
    SmallDisk (const juce::File& folderToUse, int kilobytes) : folder (folderToUse)
    {
        const auto path = folder.getFullPathName();
        // The order matters: the thread gets its own mount namespace first, then the whole tree is
        // made private so that mounts do not propagate back, and only then is the tmpfs mounted. A
        // step that fails stops the chain and leaves mounted false. These calls need the privilege
        // to mount.
        mounted = ::unshare (CLONE_NEWNS) == 0
               && ::mount (nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0
               && ::mount ("tmpfs", path.toRawUTF8(), "tmpfs", 0, ("size=" + juce::String (kilobytes) + "k").toRawUTF8()) == 0;
    }

    ~SmallDisk()
    {
        // MNT_DETACH takes the mount out of the tree at once, even if a file on it is still open.
        if (mounted)
            ::umount2 (folder.getFullPathName().toRawUTF8(), MNT_DETACH);
    }

    juce::File folder;
    bool mounted = false;
};

/** Makes every file write of this process fail beyond `bytes` (EFBIG), whoever runs the test. */
struct FileSizeLimit
{
    // Going over the limit raises SIGXFSZ, which by default ends the process. With the signal
    // ignored, write returns EFBIG instead, so the handler is changed before the limit.
    explicit FileSizeLimit (rlim_t bytes)
    {
        previousHandler = std::signal (SIGXFSZ, SIG_IGN);
        ::getrlimit (RLIMIT_FSIZE, &previous);
        // Only the soft limit is lowered. The hard limit stays, because an unprivileged process
        // could not raise it again afterwards.
        rlimit limited { bytes, previous.rlim_max };
        ::setrlimit (RLIMIT_FSIZE, &limited);
    }

    // Undone in reverse: the limit goes back first, so no write can meet it once the old signal
    // handler is in force.
    ~FileSizeLimit()
    {
        ::setrlimit (RLIMIT_FSIZE, &previous);
        std::signal (SIGXFSZ, previousHandler);
    }

    // What was in force before, kept so that the limits of the process survive the test.
    rlimit previous {};
    void (*previousHandler) (int) = nullptr;
};
} // namespace

//==============================================================================
TEST (ProjectSaver, SaveWritesTheRawTreeStreamWithVersionKeysLayoutAndSnapshot)
{
    ProjectOnDisk project;
    project.host.snapshot = juce::Image (juce::Image::RGB, 8, 6, true);

    ASSERT_TRUE (project.saver.saveProject().wasOk());

    const auto file = project.folder.getChildFile ("Show1.qvp");
    // The expected bytes are taken after the save, because saving itself puts version, location
    // and layout into the tree.
    juce::MemoryOutputStream expected;
    project.root.writeToStream (expected);
    EXPECT_EQ (bytesOf (file), expected.getMemoryBlock()) << "the file is the tree stream and nothing else";

    const auto read = readBack (file);
    ASSERT_TRUE (read.isValid());
    EXPECT_TRUE (read.isEquivalentTo (project.root));
    // The literals pin both version keys: the version that wrote the file and the lowest one that
    // may open it without a warning.
    EXPECT_EQ (read[IDs::quelvoVersion], juce::var ("1.5.1"));
    EXPECT_EQ (read[IDs::quelvoMinVersion], juce::var ("1.5.0"));
    EXPECT_EQ (read[IDs::projectLocation], juce::var (project.folder.getFullPathName()));
    EXPECT_EQ (read[IDs::autoCalulateTempo], juce::var (true));
    // The oddly spelled property has to survive the save along with the ordinary ones.
    EXPECT_EQ (read[IDs::midijuceIdentifier], juce::var ("dev-1"));
    EXPECT_EQ (read[IDs::windowWidth], juce::var (1280));
    EXPECT_EQ (read[IDs::windowHeight], juce::var (720));
    EXPECT_EQ (read[IDs::rightSidebarWidth], juce::var (300));
    EXPECT_EQ (read[IDs::mainWidth], juce::var (0.625));
    // The scroll position belongs to the timeline node, unlike the window sizes, which are stored
    // on the root.
    EXPECT_EQ (read.getChildWithName (IDs::timelineNode)[IDs::regularTracksViewY], juce::var (42));

    // The picture is written on another thread, so it may not be there yet when saveProject
    // returns.
    project.saver.waitForSnapshot();
    const auto snapshot = juce::ImageFileFormat::loadFrom (project.folder.getChildFile ("Metadata/snapshot.png"));
    EXPECT_EQ (snapshot.getWidth(), 8);
    EXPECT_EQ (snapshot.getHeight(), 6);

    // The recent list, the saved mark and the title follow from a successful save; the cases with
    // failed writes check that the first two do not happen there.
    EXPECT_EQ (project.host.recent, juce::StringArray (file.getFullPathName()));
    EXPECT_EQ (project.host.savedMarks, 1);
    EXPECT_EQ (project.host.titles.strings.getLast(), "Quelvo Director - Show1");
    EXPECT_TRUE (project.host.messages.isEmpty());
    EXPECT_EQ (project.folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles), 3)
        << "project file, Media and Metadata only";

    // A save over the file: the replaced one is removed after the save returns.
    project.root.setProperty (IDs::contentComment, "second save", nullptr);
    ASSERT_TRUE (project.saver.saveProject().wasOk());
    EXPECT_TRUE (readBack (file).isEquivalentTo (project.root));
    // Removal of the replaced file is finished through the message loop, so the loop is run for up
    // to five seconds. This count includes hidden files, unlike the one above, because the
    // leftovers have names that begin with a dot.
    EXPECT_TRUE (testing_support::runMessageLoopUntil ([&]
    {
        return project.folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories) == 3;
    }, 5000)) << "the replaced file is left behind";

    // A host without a track list to ask saves the stored scroll position back as it was.
    project.host.layout.regularTracksViewY.reset();
    // The layout's scroll position is optional. When it is empty, the 42 already in the tree must
    // stay and not be replaced with a default.
    ASSERT_TRUE (project.saver.saveProject().wasOk());
    EXPECT_EQ (readBack (file).getChildWithName (IDs::timelineNode)[IDs::regularTracksViewY], juce::var (42));
}

TEST (ProjectSaver, FailedWriteIsReportedAndKeepsTheOldFileAndTheEditedState)
{
    ProjectOnDisk project;
    project.host.snapshot = juce::Image (juce::Image::RGB, 4, 4, true);
    const auto file = project.folder.getChildFile ("Show1.qvp");
    // Gives the failing save an existing file to protect; without one, only the error report could
    // be checked.
    ASSERT_TRUE (file.replaceWithText ("the only copy"));

    // Large enough that the new stream cannot fit under the limit below.
    project.root.setProperty (IDs::contentComment, juce::String::repeatedString ("x", 100000), nullptr);

    // Declared outside the block so that the limit is lifted before the checks run, since the
    // limit covers other files the process writes too.
    juce::Result result = juce::Result::ok();
    {
        // The comment property alone is 100000 bytes, so a limit of 4096 is passed whatever else
        // the tree holds.
        FileSizeLimit limit (4096);
        result = project.saver.saveProject();
    }

    EXPECT_TRUE (result.failed());
    EXPECT_TRUE (result.getErrorMessage().contains (file.getFullPathName()));
    // Exactly one message: the failure is shown to the user by the saver and also returned to the
    // caller.
    ASSERT_EQ (project.host.messages.size(), 1);
    EXPECT_TRUE (project.host.messages[0].startsWith ("Error: "));
    EXPECT_EQ (file.loadFileAsString(), "the only copy");
    EXPECT_EQ (project.host.savedMarks, 0);
    EXPECT_TRUE (project.host.recent.isEmpty());
    // One file means the project file itself. The partly written temporary file has to be removed
    // on the error path too.
    EXPECT_EQ (project.folder.getNumberOfChildFiles (juce::File::findFiles, "*"), 1) << "no temporary file is left behind";
    EXPECT_FALSE (project.folder.getChildFile ("Metadata/snapshot.png").exists()) << "a snapshot of a project that was not saved";

    // Once the disk takes the data again, the next save succeeds.
    EXPECT_TRUE (project.saver.saveProject().wasOk());
    // The edited state was kept in the tree through the failure, so the later save writes the edit
    // that the first one could not.
    EXPECT_TRUE (readBack (file).isEquivalentTo (project.root));
}

TEST (ProjectSaver, AFullDiskIsReportedWithTheSystemsReasonAndKeepsTheOldFile)
{
    const auto base = testing_support::freshFolder ("fulldisk");
    // 64 KB is enough for the small files of the project but not for the 200000-byte property set
    // below. The disk is declared before the project, so it is unmounted last.
    SmallDisk disk (base, 64);
    // An assertion rather than a skip: without the mount the save would go to the ordinary disk
    // and succeed.
    ASSERT_TRUE (disk.mounted) << "a tmpfs could not be mounted: " << std::strerror (errno);

    ProjectOnDisk project (base);
    const auto file = project.folder.getChildFile ("Show1.qvp");
    ASSERT_TRUE (file.replaceWithText ("the only copy"));

    // Several times what the disk holds: the write that fills it is taken only in part.
    project.root.setProperty (IDs::contentComment, juce::String::repeatedString ("x", 200000), nullptr);
    const auto result = project.saver.saveProject();

    EXPECT_TRUE (result.failed());
    // The message must end with the path and the system's text for ENOSPC, so the error code has
    // to survive the clean-up that follows the failed write.
    EXPECT_TRUE (result.getErrorMessage().endsWith (file.getFullPathName() + ": No space left on device")) << result.getErrorMessage();
    ASSERT_EQ (project.host.messages.size(), 1);
    EXPECT_EQ (project.host.messages[0], "Error: " + result.getErrorMessage());
    EXPECT_EQ (file.loadFileAsString(), "the only copy");
    EXPECT_EQ (project.folder.getNumberOfChildFiles (juce::File::findFiles, "*"), 1) << "no temporary file is left behind";
    EXPECT_EQ (project.host.savedMarks, 0);
}

TEST (ProjectSaver, AProjectFileKeepsItsPermissionBitsAcrossSaves)
{
    for (const mode_t mode : { mode_t (0600), mode_t (0640), mode_t (0664) })
    {
        // The trace shows the mode in decimal: 0600 appears as 384, 0640 as 416 and 0664 as 436.
        SCOPED_TRACE (std::to_string (mode));
        ProjectOnDisk project;
        const auto file = project.folder.getChildFile ("Show1.qvp");
        ASSERT_TRUE (file.replaceWithText ("old"));
        // The mode is set with chmod because the umask does not apply to it; a umask of 022 would
        // turn a newly created 0664 file into 0644.
        ASSERT_EQ (::chmod (file.getFullPathName().toRawUTF8(), mode), 0);

        ASSERT_TRUE (project.saver.saveProject().wasOk());

        struct stat info {};
        ASSERT_EQ (::stat (file.getFullPathName().toRawUTF8(), &info), 0);
        // The mask drops the file type and keeps the permission and special bits. A save replaces
        // the file by a rename, so the new file has to be given the old one's mode.
        EXPECT_EQ (info.st_mode & 07777, mode);
        EXPECT_TRUE (readBack (file).isEquivalentTo (project.root));
    }
}

TEST (ProjectSaver, StaleCopiesOfThisProjectAreRemovedAndNothingElse)
{
    ProjectOnDisk project;
    const auto elsewhere = project.outside.getChildFile ("precious.qvp");
    ASSERT_TRUE (elsewhere.replaceWithText ("not ours"));

    // Names that count as leftovers: a dot, the project name, "_temp" or "_replaced", at least one
    // hex digit, then ".qvp".
    const juce::StringArray stale { ".Show1_temp1a2b3c4d.qvp", ".Show1_tempffffff85.qvp", ".Show1_replaced7f.qvp", ".Show1_replaced0.qvp" };
    // Each name breaks one part of the pattern: another project, something after the extension,
    // letters that are not hex, no digits, a minus sign, no leading dot, other case. The last has
    // seventeen digits, one more than a 64-bit number needs in hex.
    const juce::StringArray kept { ".Show2_temp1a2b.qvp", ".Show1_temp1a2b.qvp.bak", ".Show1_tempXYZ.qvp", ".Show1_temp.qvp",
                                   ".Show1_replaced-1.qvp", "Show1_temp1a2b.qvp", ".show1_temp1a2b.qvp", ".Show1_temp1a2b.qvpx",
                                   ".Show1_temp11112222333344445.qvp" };

    for (const auto& name : stale)
        ASSERT_TRUE (project.folder.getChildFile (name).replaceWithText ("a whole copy"));
    for (const auto& name : kept)
        ASSERT_TRUE (project.folder.getChildFile (name).replaceWithText ("someone else's"));

    // Named like a copy but not a regular file: a link (to a file elsewhere) and a folder.
    const auto link = project.folder.getChildFile (".Show1_tempabc.qvp");
    // The link must be neither removed nor followed, so both the link and the file it points to
    // are checked after the save.
    ASSERT_EQ (::symlink (elsewhere.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);
    // A folder with a matching name has to stay as well, so the name alone does not decide what is
    // removed.
    ASSERT_TRUE (project.folder.getChildFile (".Show1_replacedabc.qvp").createDirectory().wasOk());

    ASSERT_TRUE (project.saver.saveProject().wasOk());

    for (const auto& name : stale)
        EXPECT_FALSE (project.folder.getChildFile (name).exists()) << name;
    for (const auto& name : kept)
        EXPECT_EQ (project.folder.getChildFile (name).loadFileAsString(), "someone else's") << name;

    EXPECT_TRUE (link.isSymbolicLink());
    EXPECT_EQ (elsewhere.loadFileAsString(), "not ours");
    EXPECT_TRUE (project.folder.getChildFile (".Show1_replacedabc.qvp").isDirectory());
    EXPECT_TRUE (readBack (project.folder.getChildFile ("Show1.qvp")).isEquivalentTo (project.root));
}

// Run by the case below under strace: one save of the project file named in
// QUELVO_SAVE_UNDER_TRACE.
TEST (ProjectSaverUnderTrace, DISABLED_SaveOnce)
{
    // Without the variable the assertion stops the case before it writes anything, should it be
    // started by hand along with the disabled tests.
    const auto path = juce::SystemStats::getEnvironmentVariable ("QUELVO_SAVE_UNDER_TRACE", {});
    ASSERT_TRUE (juce::File::isAbsolutePath (path));

    juce::ValueTree root (IDs::masterNode);
    root.setProperty (IDs::projectName, "Traced", nullptr);
    // Goes straight to ProjectFile::write, which keeps the host, the snapshot and the thumbnail
    // cache out of the traced calls.
    ASSERT_TRUE (ProjectFile::write (root, juce::File (path)).wasOk());

    // Then a file replaced without waiting for the disk, as the window snapshot is.
    ASSERT_TRUE (replaceFileAtomically (juce::File (path).withFileExtension ("png"),
                                        [] (juce::OutputStream& out) { return out.writeText ("picture", false, false, nullptr); },
                                        Durability::replacedOnly).wasOk());
}

// Work given to a replacement runs once, on the calling thread, when the whole content
// is in the temporary file and before the rename; after content that failed it does
// not run at all.
TEST (ProjectSaver, WorkWhileSyncingRunsOnTheCallingThreadBetweenTheContentAndTheRename)
{
    const auto folder = testing_support::freshFolder ("while-syncing");
    const auto target = folder.getChildFile ("Show.qvp");
    // One million characters, so that content still held in a stream buffer would show as a
    // temporary file that is too short.
    const auto content = juce::String::repeatedString ("0123456789", 100000); // beyond any buffer
    // No UTF-16, no byte order mark and no line-ending change, so the file has as many bytes as
    // the text has characters.
    const auto writeContent = [&content] (juce::OutputStream& out) { return out.writeText (content, false, false, nullptr); };

    for (const auto durability : { Durability::synced, Durability::replacedOnly })
    {
        ASSERT_TRUE (target.replaceWithText ("old"));
        int runs = 0;
        std::thread::id ranOn;
        juce::String targetMeanwhile;
        // -1 stays in place if the work does not run, and it is also used when the number of
        // temporary files is not exactly one.
        juce::int64 temporarySize = -1;

        const auto result = replaceFileAtomically (target, writeContent, durability, [&]
        {
            ++runs;
            ranOn = std::this_thread::get_id();
            // The target must still read "old" during the work: the new content becomes visible
            // only with the rename.
            targetMeanwhile = target.loadFileAsString();
            const auto temporaries = folder.findChildFiles (juce::File::findFiles, false, ".Show_temp*");
            temporarySize = temporaries.size() == 1 ? temporaries[0].getSize() : -1;
        });

        ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
        EXPECT_EQ (runs, 1);
        EXPECT_EQ (ranOn, std::this_thread::get_id());
        EXPECT_EQ (targetMeanwhile, "old") << "before the rename";
        EXPECT_EQ (temporarySize, (juce::int64) content.length()) << "after the whole content";
        EXPECT_EQ (target.loadFileAsString(), content);
    }

    int runs = 0;
    // A writer that returns false makes the whole replacement fail. The work must not run then, as
    // it may rely on the content being complete.
    EXPECT_TRUE (replaceFileAtomically (target, [] (juce::OutputStream&) { return false; }, Durability::synced, [&] { ++runs; }).failed());
    EXPECT_EQ (runs, 0);
    // The target still has the content from the last pass of the loop, so the failed attempt did
    // not touch it.
    EXPECT_EQ (target.loadFileAsString(), content);
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles), 1) << "no temporary file is left behind";
}

TEST (ProjectSaver, TheFolderIsSyncedAfterTheRename)
{
    const auto folder = testing_support::freshFolder ("traced");
    const auto file = folder.getChildFile ("Traced.qvp");
    ASSERT_TRUE (file.replaceWithText ("old"));
    // The log lies beside the folder and not in it, so tracing adds no file to the folder under
    // observation.
    const auto log = folder.getSiblingFile (folder.getFileName() + ".strace");

    ::setenv ("QUELVO_SAVE_UNDER_TRACE", file.getFullPathName().toRawUTF8(), 1);

    // LeakSanitizer (in the sanitizer build) cannot run under a tracer; the traced run
    // is only looked at for its system calls.
    const auto asanOptions = juce::SystemStats::getEnvironmentVariable ("ASAN_OPTIONS", {});
    ::setenv ("ASAN_OPTIONS", (asanOptions + (asanOptions.isEmpty() ? "" : ":") + "detect_leaks=0").toRawUTF8(), 1);
    // The traced program runs the one case whatever shard of the suite runs this one.
    juce::ChildProcess tracer;
    // The shard variables are removed because gtest could otherwise assign the case to another
    // shard and run nothing. The -f option follows threads as well, and the trace is cut down to
    // opens, renames and syncs. The final 0 asks for no output pipes, which nobody here would
    // read.
    const bool started = tracer.start (juce::StringArray { "env", "-u", "GTEST_TOTAL_SHARDS", "-u", "GTEST_SHARD_INDEX",
                                                           "strace", "-f", "-qq", "-e", "trace=openat,rename,renameat,renameat2,fsync",
                                                           "-o", log.getFullPathName(),
                                                           juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName(),
                                                           "--gtest_also_run_disabled_tests", "--gtest_filter=ProjectSaverUnderTrace.DISABLED_SaveOnce" },
                                       0);
    ::unsetenv ("QUELVO_SAVE_UNDER_TRACE");
    // The environment belongs to the whole test process, so the old value is put back for later
    // cases. An unset and an empty variable look alike here and both end up unset.
    if (asanOptions.isEmpty())
        ::unsetenv ("ASAN_OPTIONS");
    else
        ::setenv ("ASAN_OPTIONS", asanOptions.toRawUTF8(), 1);

    ASSERT_TRUE (started) << "strace is needed (scripts/install-deps.sh)";
    ASSERT_TRUE (tracer.waitForProcessToFinish (60000));
    // strace passes on the exit code of the program it runs, so 0 means that the traced save
    // succeeded too.
    ASSERT_EQ (tracer.getExitCode(), 0u);

    juce::StringArray lines;
    lines.addLines (log.loadFileAsString());

    // The rename onto the project file, then the folder opened and synced.
    const auto target = "\"" + file.getFullPathName() + "\"";
    // Finds the first successful rename that names the project file. The word "rename" also
    // matches renameat and renameat2, so the check does not depend on which call is used.
    int renamed = -1;
    for (int i = 0; i < lines.size() && renamed < 0; ++i)
        if (lines[i].contains ("rename") && lines[i].contains (target) && lines[i].trimEnd().endsWith ("= 0"))
            renamed = i;
    ASSERT_GE (renamed, 0) << log.loadFileAsString();

    const auto folderName = "\"" + folder.getFullPathName() + "\"";
    // Starts after the rename, because a sync of the folder before it would not make the new name
    // durable.
    bool synced = false;
    juce::String folderDescriptor;
    for (int i = renamed + 1; i < lines.size() && ! synced; ++i)
    {
        // The descriptor is the number after the last "= ": a line ending in "= 5" gives "5", and
        // the sync searched for is then "fsync(5)". A later open of the folder replaces the
        // number.
        if (lines[i].contains ("openat(") && lines[i].contains (folderName) && lines[i].contains ("O_DIRECTORY"))
            folderDescriptor = lines[i].fromLastOccurrenceOf ("= ", false, false).trim();
        else if (folderDescriptor.isNotEmpty() && lines[i].contains ("fsync(" + folderDescriptor + ")") && lines[i].trimEnd().endsWith ("= 0"))
            synced = true;
    }
    EXPECT_TRUE (synced) << log.loadFileAsString();

    // The file replaced without waiting: written and renamed, never synced, nor its
    // folder after it.
    const auto picture = file.withFileExtension ("png");
    EXPECT_EQ (picture.loadFileAsString(), "picture");
    // The picture is replaced after the project file, so the search goes on from the rename found
    // above and looks for its temporary file.
    int pictureOpened = -1;
    juce::String pictureDescriptor;
    for (int i = renamed + 1; i < lines.size() && pictureOpened < 0; ++i)
        if (lines[i].contains ("openat(") && lines[i].contains ("_temp") && lines[i].contains (".png\""))
        {
            pictureOpened = i;
            pictureDescriptor = lines[i].fromLastOccurrenceOf ("= ", false, false).trim();
        }
    ASSERT_GE (pictureOpened, 0) << log.loadFileAsString();

    // No sync of any kind may follow, which covers the picture and its folder alike, since this
    // replacement is the last thing the traced case does.
    for (int i = pictureOpened + 1; i < lines.size(); ++i)
        EXPECT_FALSE (lines[i].contains ("fsync(")) << lines[i];
}

// The picture is encoded and written on another thread after the save returns: what
// the window shows later, even drawn into the very image the host handed over, is
// not what that save writes; the next save writes the window as it found it.
TEST (ProjectSaver, EachSaveWritesTheSnapshotTakenAtThatSave)
{
    ProjectOnDisk project;
    const auto picture = project.folder.getChildFile ("Metadata/snapshot.png");
    // A missing or unreadable picture gives the default transparent colour, which equals none of
    // the colours used below.
    const auto colourSaved = [&picture]
    {
        const auto image = juce::ImageFileFormat::loadFrom (picture);
        return image.isValid() ? image.getPixelAt (3, 2) : juce::Colour();
    };

    // juce::Image is a handle to shared pixels, so clearing the host's image later also changes
    // any plain copy of the handle. The saver passes only if it holds pixels of its own.
    project.host.snapshot = juce::Image (juce::Image::RGB, 640, 400, true);
    project.host.snapshot.clear (project.host.snapshot.getBounds(), juce::Colours::red);
    ASSERT_TRUE (project.saver.saveProject().wasOk());

    // An edit redraws the host's image in place at once.
    project.host.snapshot.clear (project.host.snapshot.getBounds(), juce::Colours::blue);
    // The wait comes after the redraw on purpose: the writing thread may still be at work while
    // the pixels change.
    project.saver.waitForSnapshot();
    EXPECT_EQ (colourSaved(), juce::Colours::red);

    project.root.setProperty (IDs::contentComment, "edited", nullptr);
    ASSERT_TRUE (project.saver.saveProject().wasOk());
    project.saver.waitForSnapshot();
    EXPECT_EQ (colourSaved(), juce::Colours::blue);
    EXPECT_TRUE (readBack (project.folder.getChildFile ("Show1.qvp")).isEquivalentTo (project.root));
    // The pattern matches names that start with a dot, the form the temporary files take.
    EXPECT_TRUE (project.folder.getChildFile ("Metadata").findChildFiles (juce::File::findFiles, false, ".*").isEmpty())
        << "no temporary picture is left behind";

    // A save that could not write the project file writes no picture either.
    project.host.snapshot.clear (project.host.snapshot.getBounds(), juce::Colours::green);
    project.root.setProperty (IDs::contentComment, juce::String::repeatedString ("x", 100000), nullptr);
    {
        FileSizeLimit limit (4096);
        EXPECT_TRUE (project.saver.saveProject().failed());
    }
    project.saver.waitForSnapshot();
    // The picture is still blue, not green: the failed save must leave picture and project file at
    // the same state.
    EXPECT_EQ (colourSaved(), juce::Colours::blue);
}

TEST (ProjectSaver, BeforeInitialisationOnlyTheProjectFileIsWritten)
{
    ProjectOnDisk project;
    // Until the host has finished initialising there is no layout, picture or title to rely on, so
    // the save must be limited to the project file.
    project.host.initialised = false;
    project.host.snapshot = juce::Image (juce::Image::RGB, 4, 4, true);

    EXPECT_TRUE (project.saver.saveProject().wasOk());
    EXPECT_TRUE (readBack (project.folder.getChildFile ("Show1.qvp")).isEquivalentTo (project.root));
    EXPECT_FALSE (project.folder.getChildFile ("Metadata").exists());
    // The layout must not enter the tree either, or sizes from an unfinished window would be
    // restored the next time.
    EXPECT_FALSE (project.root.hasProperty (IDs::windowWidth));
    EXPECT_EQ (project.host.savedMarks, 0);
    EXPECT_TRUE (project.host.titles.isEmpty());
}

TEST (ProjectSaver, ThumbnailCacheIsRewrittenOnlyAfterANewThumbnail)
{
    ProjectOnDisk project;

    // One entry in the cache's own stream layout: magic, count, hash, size, data.
    juce::MemoryOutputStream entry;
    entry.writeInt ((int) juce::ByteOrder::littleEndianInt ("ThmC"));
    entry.writeInt (1);
    entry.writeInt64 (1234567);
    entry.writeInt64 (5);
    entry.write ("abcde", 5);
    juce::AudioThumbnailCache cache (10);
    // The stream keeps a copy of the block, as getMemoryBlock returns a temporary.
    juce::MemoryInputStream in (entry.getMemoryBlock(), true);
    ASSERT_TRUE (cache.readFromStream (in));
    project.host.cache = &cache;

    const auto cacheFile = project.folder.getChildFile ("Metadata/thumbnailCache.dat");

    // The flag stands for a thumbnail that was made since the last save; the save writes the cache
    // and clears it.
    project.thumbnailCacheDirty = true;
    ASSERT_TRUE (project.saver.saveProject().wasOk());
    EXPECT_FALSE (project.thumbnailCacheDirty.load());
    juce::MemoryOutputStream expected;
    cache.writeToStream (expected);
    EXPECT_EQ (bytesOf (cacheFile), expected.getMemoryBlock());

    // Deleting the file makes a rewrite visible: if the second save wrote the cache although the
    // flag is clear, the file would be back.
    ASSERT_TRUE (cacheFile.deleteFile());
    ASSERT_TRUE (project.saver.saveProject().wasOk());
    EXPECT_FALSE (cacheFile.exists()) << "nothing new since the last save";
}

//==============================================================================
TEST (ProjectSaver, UnsavedProjectAsksForAFolderInsteadOfWriting)
{
    ProjectOnDisk project;
    // An empty guid is what marks a project as never saved, even though its path strings are
    // filled in.
    project.root.setProperty (IDs::guid, "", nullptr);

    // The result is ok although nothing was written: asking for a folder is not a failure, so a
    // caller cannot take ok as proof of a written file.
    EXPECT_TRUE (project.saver.saveProject().wasOk());

    ASSERT_EQ (project.host.saveAsRequests.size(), 1);
    const auto& request = project.host.saveAsRequests.getReference (0);
    EXPECT_EQ (request.title, "Save as");
    EXPECT_EQ (request.patterns, "*.qpf");
    EXPECT_EQ (request.initialLocation,
               juce::File::getSpecialLocation (juce::File::userDocumentsDirectory).getChildFile ("Quelvo/Projects"));
    EXPECT_FALSE (project.folder.getChildFile ("Show1.qvp").exists());
    EXPECT_EQ (project.host.savedMarks, 0);

    // An answer that arrives after the project was closed changes nothing.
    auto closing = std::make_unique<ProjectSaver> (project.root, project.host,
                                                   ProjectSaver::Location { project.projectFile, project.projectFolder,
                                                                            project.projectName, project.thumbnailCacheDirty });
    // The tree still has an empty guid, so this saver asks for a folder too, and its callback
    // takes the place of the one left by the first call.
    closing->saveProject();
    auto answer = std::move (project.host.pendingAnswer);
    ASSERT_TRUE (answer);
    // The saver is gone before the answer arrives, so the callback has to notice that by itself
    // and must not touch the tree or the path strings.
    closing.reset();
    answer (project.base.getChildFile ("Late"));
    EXPECT_FALSE (project.base.getChildFile ("Late").exists());
    EXPECT_EQ (project.projectName, "Show1");
}

TEST (ProjectSaver, SaveAsMakesANewProjectThatStillUsesTheOldMedia)
{
    ProjectOnDisk project;
    const auto show2 = project.base.getChildFile ("Show2");
    project.host.saveAsAnswer = show2;
    int afterSaveCalls = 0;

    // The host answers at once, so the whole Save As, with the follow-up call, is over when this
    // returns.
    project.saver.saveProjectAs ([&] { ++afterSaveCalls; });

    EXPECT_EQ (afterSaveCalls, 1);
    const auto file = show2.getChildFile ("Show2.qvp");
    EXPECT_EQ (project.projectFile, file.getFullPathName());
    EXPECT_EQ (project.projectFolder, show2.getFullPathName());
    EXPECT_EQ (project.projectName, "Show2");
    // The new project starts with empty Media and Metadata folders; Save As copies no media.
    EXPECT_EQ (show2.getChildFile ("Media").getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
    EXPECT_EQ (show2.getChildFile ("Metadata").getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
    EXPECT_TRUE (show2.getChildFile ("Media").isDirectory());

    const auto read = readBack (file);
    ASSERT_TRUE (read.isValid());
    // The tree in memory has become the new project, so the next plain save goes to the new
    // folder.
    EXPECT_TRUE (read.isEquivalentTo (project.root));
    EXPECT_EQ (read[IDs::projectName], juce::var ("Show2"));
    EXPECT_EQ (read[IDs::projectLocation], juce::var (show2.getFullPathName()));
    EXPECT_NE (read[IDs::guid], juce::var ("old-guid"));
    EXPECT_EQ (read[IDs::originalGuid], read[IDs::guid]) << "a project without originalGuid takes its new guid";
    EXPECT_EQ (read[IDs::guid].toString().length(), 32);

    // The path marked "[(media)]" would now resolve to the new, empty Media folder, so it is
    // rewritten to the absolute path in the old project.
    EXPECT_EQ (project.pathOf ("intro"), project.folder.getChildFile ("Media/intro.wav").getFullPathName());
    EXPECT_EQ (project.pathOf ("takeB"), project.outside.getChildFile ("b/take.wav").getFullPathName());
    // The same text in a note item stays as it is, because only media tracks have their paths
    // rewritten.
    EXPECT_EQ (project.noteItemPath(), "[(media)]/Media/intro.wav");
}

TEST (ProjectSaver, OriginalGuidIsKeptOnceSetAndSaveAsIntoAnImpossibleFolderChangesNothing)
{
    {
        ProjectOnDisk project;
        // originalGuid names the first project in a chain of copies, so a later Save As may change
        // guid but not this one.
        project.root.setProperty (IDs::originalGuid, "first-guid", nullptr);
        ASSERT_TRUE (project.saver.saveProjectInNewFolder (project.base.getChildFile ("Copy")).wasOk());
        EXPECT_EQ (project.root[IDs::originalGuid], juce::var ("first-guid"));
    }
    {
        ProjectOnDisk project;
        // With neither guid present, the new guid is used for both.
        project.root.removeProperty (IDs::guid, nullptr);
        ASSERT_TRUE (project.saver.saveProjectInNewFolder (project.base.getChildFile ("Fresh")).wasOk());
        EXPECT_EQ (project.root[IDs::originalGuid], project.root[IDs::guid]);
    }
    {
        ProjectOnDisk project;
        // For a ".qpf" folder, the project name and the file inside it drop the extension, while
        // the folder keeps it.
        const auto package = project.base.getChildFile ("Tour.qpf");
        ASSERT_TRUE (project.saver.saveProjectInNewFolder (package).wasOk());
        EXPECT_EQ (project.projectName, "Tour");
        EXPECT_EQ (project.root[IDs::projectName], juce::var ("Tour"));
        EXPECT_TRUE (package.getChildFile ("Tour.qvp").existsAsFile());
    }
    {
        ProjectOnDisk project;
        // A plain file in the place of a parent folder makes creating "Show3" fail, whoever runs
        // the test.
        const auto blocker = project.base.getChildFile ("plain file");
        ASSERT_TRUE (blocker.replaceWithText ("x"));
        // A deep copy, since a second ValueTree handle would follow any change and compare equal
        // regardless.
        const auto before = project.root.createCopy();

        const auto result = project.saver.saveProjectInNewFolder (blocker.getChildFile ("Show3"));
        EXPECT_TRUE (result.failed());
        ASSERT_EQ (project.host.messages.size(), 1);
        EXPECT_TRUE (project.host.messages[0].startsWith ("Error: "));
        // Tree and path strings must be unchanged, so the folder has to be created before the
        // first of them is modified.
        EXPECT_TRUE (project.root.isEquivalentTo (before));
        EXPECT_EQ (project.projectName, "Show1");
        EXPECT_EQ (project.projectFile, project.folder.getChildFile ("Show1.qvp").getFullPathName());
    }
}

//==============================================================================
TEST (ProjectSaver, ConsolidationCopiesEveryMediaFileOnceUnderAUniqueName)
{
    ProjectOnDisk project;
    const auto show2 = project.base.getChildFile ("Show2");
    // Saving into a new folder first leaves the media in the old places under absolute paths, so
    // all five existing items need copying.
    ASSERT_TRUE (project.saver.saveProjectInNewFolder (show2).wasOk());

    project.saver.consolidateMedia();
    ASSERT_TRUE (project.saver.saveProject().wasOk());

    const auto media = show2.getChildFile ("Media");
    struct Expected
    {
        const char* item;
        const char* path;
        const char* content;
    };
    // takeA comes first and gets "take.wav"; takeB has the same name from another folder and
    // becomes "take (2).wav". The second use of takeA finds its source already copied and shares
    // that path.
    const Expected expected[] {
        { "intro", "[(media)]/Media/intro.wav", "intro bytes" },
        { "takeA", "[(media)]/Media/take.wav", "first take" },
        { "takeB", "[(media)]/Media/take (2).wav", "second take, longer" },
        { "takeA again", "[(media)]/Media/take.wav", "first take" },
        { "clip", "[(media)]/Media/clip.mov", "movie" },
    };
    for (const auto& e : expected)
    {
        EXPECT_EQ (project.pathOf (e.item), e.path) << e.item;
        // Resolves the stored path against the project folder and compares the content, as two
        // files called "take" could be swapped without the names showing it.
        EXPECT_EQ (juce::File (ProjectSaver::resolveMediaPathIn (e.path, project.projectFolder)).loadFileAsString(), e.content) << e.item;
    }

    EXPECT_EQ (project.pathOf ("gone"), project.outside.getChildFile ("missing.wav").getFullPathName()) << "a file that cannot be copied keeps its path";
    EXPECT_EQ (project.noteItemPath(), "[(media)]/Media/intro.wav");
    // Five items but four files: intro, take, take (2) and clip.
    EXPECT_EQ (media.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 4);

    // The saved project carries the rewritten paths; consolidating again changes nothing.
    EXPECT_TRUE (readBack (show2.getChildFile ("Show2.qvp")).isEquivalentTo (project.root));
    const auto before = project.root.createCopy();
    // Files that already lie in the project's Media folder must be recognised, or each run would
    // add numbered copies.
    project.saver.consolidateMedia();
    EXPECT_TRUE (project.root.isEquivalentTo (before));
    EXPECT_EQ (media.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 4);
    EXPECT_EQ (project.outside.getChildFile ("a/take.wav").loadFileAsString(), "first take") << "sources are never touched";
}

TEST (ProjectSaver, ConsolidationSkipsSourcesThatAreNotAbsolutePathsToRegularFiles)
{
    ProjectOnDisk project;
    // A ValueTree handle, so items appended here become part of the project's own tree.
    auto firstSet = project.root.getChildWithName (IDs::timelineNode).getChildWithName (IDs::regularTracksNode)
                        .getChild (0).getChildWithName (IDs::contentSets).getChild (0);
    firstSet.appendChild (mediaItem (IDs::audioFileNode, "folder", project.outside.getChildFile ("a").getFullPathName()), nullptr);
    // A bare file name has no folder to start from, so it is left alone and not looked up in the
    // working folder.
    firstSet.appendChild (mediaItem (IDs::audioFileNode, "relative", "take.wav"), nullptr);

    project.saver.consolidateMedia();

    EXPECT_EQ (project.pathOf ("folder"), project.outside.getChildFile ("a").getFullPathName());
    EXPECT_EQ (project.pathOf ("relative"), "take.wav");
    EXPECT_FALSE (project.folder.getChildFile ("Media/a").exists());
    // The bad entries do not stop the pass; the valid item in the same set is still copied.
    EXPECT_EQ (project.pathOf ("takeA"), "[(media)]/Media/take.wav");
}

TEST (ProjectSaver, ConsolidationWithoutAProjectFolderChangesNothing)
{
    // A project that was never saved has no folder yet; "Media" must not be taken
    // relative to the file-system root or the working folder.
    for (const juce::String folder : { "", "Show1" })
    {
        SCOPED_TRACE (folder.quoted());
        ProjectOnDisk project;
        // The saver reads this string at the time of the call, so assigning it is enough to give
        // it an empty or a relative folder.
        project.projectFolder = folder;
        const auto before = project.root.createCopy();
        // The machine may have a /Media folder of its own, so the check is that its presence does
        // not change.
        const auto rootMediaExisted = juce::File ("/Media").exists();

        project.saver.consolidateMedia();

        EXPECT_TRUE (project.root.isEquivalentTo (before));
        EXPECT_EQ (juce::File ("/Media").exists(), rootMediaExisted);
        EXPECT_FALSE (juce::File::getCurrentWorkingDirectory().getChildFile ("Show1").exists());
    }
}

//==============================================================================
TEST (ProjectFile, WindowTitleNamesTheProjectAndItsUnsavedState)
{
    // The mark between program and project name is "-" when saved and "~" with unsaved changes.
    // The second argument may be left out, which means saved.
    EXPECT_EQ (ProjectFile::windowTitle ("Show1"), "Quelvo Director - Show1");
    EXPECT_EQ (ProjectFile::windowTitle ("Show1", false), "Quelvo Director - Show1");
    EXPECT_EQ (ProjectFile::windowTitle ("Gala 2024", true), "Quelvo Director ~ Gala 2024");
    EXPECT_EQ (ProjectFile::windowTitle ({}), "Quelvo Director - ");
}

TEST (ProjectFile, VersionWarningTexts)
{
    struct Case
    {
        const char* version;
        const char* minVersion;
        bool hasChildren;
        const char* expected;
    };
    // A required version newer than 1.5.1 is reported first, even for an empty tree. Next, a tree
    // without children is called invalid, whatever its version. A tree with children but neither
    // key counts as older than 1.0.1. An equal required version gives no warning.
    const Case cases[] {
        { "2.0.0", "2.0.0", true,
          "This project was saved using version 2.0.0, and requires a mimimum version of 2.0.0. Opening this project might lead to undefined behavior." },
        { nullptr, "1.6.0", false,
          "This project was saved using version , and requires a mimimum version of 1.6.0. Opening this project might lead to undefined behavior." },
        { nullptr, nullptr, true,
          "This project was last saved using a version smaller than 1.0.1, and is not fully compatible with this version of the application. "
          "Some content might have to be recreated to avoid artifacts." },
        { nullptr, nullptr, false, "The opened file is not a valid Quelvo Director project file." },
        { "1.5.1", nullptr, false, "The opened file is not a valid Quelvo Director project file." },
        { "1.5.1", "1.5.0", true, "" },
        { "1.4.0", nullptr, true, "" },
        { "1.5.1", "1.5.1", true, "" },
        { "1.5.1", "1.6", true, "" }, // a different number of parts is not "newer"
    };

    for (const auto& c : cases)
    {
        juce::ValueTree root (IDs::masterNode);
        // A null pointer leaves the property out altogether, which is different from storing an
        // empty version.
        if (c.version != nullptr)
            root.setProperty (IDs::quelvoVersion, c.version, nullptr);
        if (c.minVersion != nullptr)
            root.setProperty (IDs::quelvoMinVersion, c.minVersion, nullptr);
        if (c.hasChildren)
            root.appendChild (juce::ValueTree (IDs::timelineNode), nullptr);

        EXPECT_EQ (ProjectFile::versionWarning (root, "1.5.1"), c.expected)
            << (c.version ? c.version : "-") << " / " << (c.minVersion ? c.minVersion : "-");
    }
}

TEST (ProjectFile, TheProjectFileInAFolderIsNamedAfterTheFolder)
{
    struct Case { const char* folder; const char* name; };
    // Only ".qpf" is taken off. "Gala.2024" must give "Gala.2024.qvp"; treating ".2024" as an
    // extension would give "Gala.qvp" and miss the project.
    const Case cases[] = {
        { "Gala", "Gala" },
        { "Gala.2024", "Gala.2024" }, // a dot in a plain folder's name is part of the name
        { "Show.qpf", "Show" },       // a workspace package holds the project without its extension
    };

    for (const auto& c : cases)
    {
        const auto folder = juce::File ("/shows").getChildFile (c.folder);
        EXPECT_EQ (ProjectFile::projectNameForFolder (folder), c.name);
        // The expected name is built by appending ".qvp" as text, because withFileExtension would
        // replace what follows the dot in "Gala.2024".
        EXPECT_EQ (ProjectFile::projectFileInFolder (folder), folder.getChildFile (juce::String (c.name) + ".qvp"));
    }
}
