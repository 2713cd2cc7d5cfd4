#pragma once

#include "model/PrivateFolder.h"
#include "model/VTreeSync.h"

#include <juce_core/juce_core.h>

//==============================================================================
/**
    The auto-save thread "sync": keeps a mirror of the open project and, while the
    project changes, writes recovery copies of the mirror into this instance's
    folder below AutosaveRecovery::getAutosaveFolder().

    The play position (`positionS` of the timeline node) is held back: its newest
    value reaches the mirror with the next other change, so a playing transport
    alone neither feeds the mirror nor causes copies to be written.

    Changes of the live tree reach the mirror only through the queue of vtree::Sync;
    this thread applies them, so the mirror, the metadata tree and the files are
    touched by this thread alone. Pending changes are written on the first pass
    after `writeIntervalMs` have gone by since the previous write, whether or not
    another change arrives.

    A write puts the complete copy under a new name first, then points
    "restore.qvmd" at it (temporary file and rename), then removes the previous
    copy, so the metadata always names a complete copy. Links or folders found
    where a file is to be written make that write be skipped; the next one tries
    again. There are no messages.

    The destructor stops the thread and removes this instance's folder: a project
    closed normally leaves nothing to restore.
*/
class TreeSync : public juce::Thread
{
public:
    /** Starts the thread. `live` is edited on the message thread; `mirror` belongs to
        this thread from now on. */
    TreeSync (vtree::Object& live, vtree::Object& mirror, int writeIntervalMs = 10000, int waitMs = 1000);
    ~TreeSync() override;

    void run() override;

    /** This instance's folder (it may be missing when it could not be made safely). */
    juce::File getInstanceFolder() const { return instanceFolder.getFile(); }

private:
    bool write();

    vtree::Sync sync;
    vtree::Object& mirror;
    const int writeIntervalMs, waitMs;

    juce::uint32 lastWriteMs = 0;   // juce::Time::getMillisecondCounter(), compared wrap-safely
    bool changed = false;           // changes applied to the mirror and not yet written
    juce::String lastRecoveryFile;  // name of the copy written last, inside instanceFolder

    PrivateFolder autosaveFolder, instanceFolder;
    juce::ValueTree restoreMetadata;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TreeSync)
};
