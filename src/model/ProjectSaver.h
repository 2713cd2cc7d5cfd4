#pragma once

#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_data_structures/juce_data_structures.h>

#include <atomic>
#include <functional>
#include <future>
#include <optional>

//==============================================================================
/**
    What saving needs of the application shell. The shell implements it over its
    main window and main component; tests implement it with plain records.
    Message thread only.
*/
class ProjectSaveHost
{
public:
    virtual ~ProjectSaveHost() = default;

    /** Layout values stored in the project at a full save. */
    struct Layout
    {
        int windowWidth = 0;          // main component, pixels
        int windowHeight = 0;
        int rightSidebarWidth = 0;
        double mainWidth = 0.0;
        /** Vertical scroll position of the track list; empty while no view owns it, and
            the stored value is then written back unchanged. */
        std::optional<int> regularTracksViewY;
    };

    /** What the "Save as" chooser is opened with. */
    struct SaveAsRequest
    {
        juce::String title;
        juce::File initialLocation;
        juce::String patterns;        // save mode, with a warning before overwriting
    };

    /** False until the main component has finished initialising. */
    virtual bool hasFinishedInitialising() const = 0;

    /** Names the top-level window and the main component. */
    virtual void setTitle (const juce::String& title) = 0;

    virtual Layout getLayout() const = 0;

    /** The project's waveform thumbnail cache, or null when there is none. */
    virtual juce::AudioThumbnailCache* getThumbnailCache() = 0;

    /** An image of the main component at scale 1; invalid when there is none. The
        saver encodes and writes it on another thread: an image whose pixels the host
        keeps (and may draw into later) is copied first. */
    virtual juce::Image createSnapshot() = 0;

    /** Puts the project file first in the recent-files list and saves the list. */
    virtual void addToRecentProjects (const juce::File& projectFile) = 0;

    /** Marks the main component as saved and clears the window's edited marker. */
    virtual void markSaved() = 0;

    /** Asks for a destination; `onChosen` gets it, or is not called on cancel. */
    virtual void chooseSaveAsDestination (const SaveAsRequest& request, std::function<void (const juce::File&)> onChosen) = 0;

    /** Tells the operator something went wrong (through the dialog service). */
    virtual void showMessage (const juce::String& title, const juce::String& message) = 0;
};

//==============================================================================
/**
    Save, save-as into a new folder, and gathering the media files into the
    project's "Media" folder.

    A project folder holds folder name + ".qvp" (the project file), "Media" and
    "Metadata" ("snapshot.png", "thumbnailCache.dat"). Media paths in items are
    absolute, or start with "[(media)]", which stands for the project folder.

    The location strings and the dirty flag are the process-wide ones of the
    shell, passed by reference so that a save moves the whole process to the new
    location. Property writes go to the live tree without undo; the auto-save
    mirror sees them like any other edit.

    Message thread only.
*/
class ProjectSaver
{
public:
    /** The process-wide values a save reads and changes. */
    struct Location
    {
        juce::String& projectFile;    // full path of the project file
        juce::String& projectFolder;  // full path of its folder
        juce::String& projectName;    // the folder's name
        std::atomic<bool>& thumbnailCacheDirty;
    };

    ProjectSaver (juce::ValueTree projectRoot, ProjectSaveHost& host, Location location);

    /** Full save. Runs save-as instead for a project that was never saved (empty
        `guid`). A project file that cannot be written is reported under "Error",
        leaves the file on disk as it was and the project marked edited; the result
        then carries the message. */
    juce::Result saveProject();

    /** Waits until the window snapshot of the last save is on disk. A save writes it
        on a thread of its own once the project file is in place and returns without
        waiting for it; the next save, this call and the destructor wait. */
    void waitForSnapshot();

    /** Finishes a save that ran before the shell had finished initialising (a new
        project's first save, which writes the file alone): writes the snapshot and
        puts the project file first on the recent list. */
    void completeEarlySave();

    /** Asks for a new folder and saves the project there; `afterSave` runs once
        that save has succeeded (the shell chains consolidation on it). */
    void saveProjectAs (std::function<void()> afterSave = {});

    /** Save-as into `folder`: creates it with "Media" and "Metadata", makes every
        media path absolute (the files stay where they are), gives the project a
        new identity and saves it. A folder that cannot be created is reported and
        changes nothing. */
    juce::Result saveProjectInNewFolder (const juce::File& folder);

    /** Copies every media file of the audio and visual media tracks into "Media"
        and points its items there. Two different files with one name get two
        copies ("take.wav", "take (2).wav"); a copy whose bytes already equal the
        source is reused. A file that cannot be copied keeps its old path. */
    void consolidateMedia();

    /** Prefix standing for the project folder in media paths. */
    static constexpr const char* mediaFolderMarker = "[(media)]";

    /** `path` with a leading mediaFolderMarker replaced by `projectFolder`. */
    static juce::String resolveMediaPathIn (const juce::String& path, const juce::String& projectFolder);

    /** Calls `visit` for every item node of every audio and visual media track of
        the project (inside groups too), in every set 0..255. */
    static void forEachMediaItem (const juce::ValueTree& projectRoot, const std::function<void (juce::ValueTree&)>& visit);

    /** The media-folder copy to use for `source`: the plain name when that is free,
        the source itself or a file with equal bytes; otherwise "name (2).ext",
        "name (3).ext"... under the same rule. */
    static juce::File mediaCopyTarget (const juce::File& source, const juce::File& mediaFolder);

private:
    juce::Result writeProjectFileReportingFailure (const std::function<void()>& whileSyncing = {});
    void writeThumbnailCacheIfDirty (const juce::File& metadataFolder);
    juce::String windowTitle() const;

    juce::ValueTree root;
    ProjectSaveHost& host;
    Location location;

    // Removes the project file a save replaced, off the saving thread; waited for by
    // the next save and by the destructor.
    std::future<void> replacedFileRemoval;

    // Encodes the last save's window snapshot and writes it, off the message thread.
    std::future<void> snapshotWrite;

    JUCE_DECLARE_WEAK_REFERENCEABLE (ProjectSaver)
    JUCE_DECLARE_NON_COPYABLE (ProjectSaver)
};
