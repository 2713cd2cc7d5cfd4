#pragma once

#include "link/MediaCheck.h"
#include "process/NamedThread.h"

#include <juce_events/juce_events.h>

#include <functional>
#include <memory>
#include <mutex>

//==============================================================================
/**
    The media check of a main/backup rig, for `MachineLink`.

    A main lists the media its open project plays (MediaCheck::manifest) when the
    project is published and again a moment after edits change that list, and sends
    the list to its backups, also to each backup that links later. A backup compares
    the list with its own disk under the working copy's folder and sends the main the
    files it lacks or holds in another form; the "Main and backup" window shows them.

    Files are read on a thread of its own ("media check"), started at the first file
    to read: a newer job stops the one running. Everything else runs on the message thread.
*/
class MachineMedia final : private juce::Timer
{
public:
    struct Sends
    {
        std::function<void (const LinkMediaManifest&)> manifest;   // main: to every backup
        std::function<void (const LinkMediaReport&)> report;       // backup: to the main
    };

    explicit MachineMedia (Sends);
    ~MachineMedia() override;

    // Main
    /** The project published (invalid: none) and the folder its own media live in. */
    void watchProject (const juce::ValueTree& project, const juce::File& projectFolder);
    /** The project changed: its media list is looked at again after a pause. */
    void projectChanged();
    /** A backup linked: it gets the last list. */
    void backupLinked();

    // Backup
    /** The main's list, compared once the working copy's folder is known. */
    void compareWith (const LinkMediaManifest&);
    void setWorkingCopyFolder (const juce::File&);
    /** The last comparison's findings (null before the first). */
    std::shared_ptr<const std::vector<LinkMediaEntry>> getReport() const { return report; }

    /** The pause after an edit before the main looks at its media list again. */
    static constexpr int editPauseMs = 1000;

private:
    class Worker;

    void timerCallback() override;
    void listMedia();
    /** Backup: compares the main's list with the working copy once both are known. */
    void compareWhenBothKnown();
    void giveWorker (std::function<void (MediaCheck::HashCache&, const std::atomic<bool>& stop)>);

    Sends sends;
    std::unique_ptr<Worker> worker;
    std::shared_ptr<MachineMedia*> alive;

    // Main
    juce::ValueTree project;
    juce::File projectFolder;
    std::vector<juce::String> listedPaths;
    std::optional<LinkMediaManifest> lastManifest;

    // Backup
    std::optional<LinkMediaManifest> mainsManifest;
    juce::File workingCopyFolder;
    std::shared_ptr<const std::vector<LinkMediaEntry>> report;

    JUCE_DECLARE_NON_COPYABLE (MachineMedia)
};
