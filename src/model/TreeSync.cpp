#include "model/TreeSync.h"

#include "model/AutosaveRecovery.h"
#include "model/Identifiers.h"
#include "model/ProjectTreeStream.h"

TreeSync::TreeSync (vtree::Object& live, vtree::Object& mirrorObject, int intervalMs, int waitIntervalMs)
    : juce::Thread ("sync"),
      sync (live, mirrorObject, this),
      mirror (mirrorObject),
      writeIntervalMs (juce::jmax (0, intervalMs)),
      waitMs (juce::jmax (1, waitIntervalMs)),
      lastWriteMs (juce::Time::getMillisecondCounter()),
      restoreMetadata (IDs::restore_metadata)
{
    autosaveFolder = PrivateFolder::open (AutosaveRecovery::getAutosaveFolder(), true);

    // A fresh name: anything already there was not made by us and is left alone.
    instanceFolder = autosaveFolder.openChild (juce::Uuid().toString(), true, true);

    // Tells a later start that this instance is alive and its copy not to be offered.
    if (! instanceFolder.tryLock (true))
        instanceFolder = {};

    // The play position is written thirty times a second while playing: the mirror
    // takes it with the next real edit, and playing alone writes no recovery copies.
    sync.holdWritesOf (IDs::timelineNode, IDs::positionS);

    startThread();
}

TreeSync::~TreeSync()
{
    // Waits for a write in progress to finish. A time-out would kill the thread,
    // and on Linux a thread cancelled inside a file write ends the whole program;
    // the loop itself leaves at once when asked to.
    stopThread (-1);

    // Removed while still locked, so that no other start offers it in between.
    if (instanceFolder.isOpen())
        autosaveFolder.removeChildFolder (instanceFolder.getFile().getFileName());
}

void TreeSync::run()
{
    while (! threadShouldExit())
    {
        wait (waitMs);

        if (threadShouldExit())
            break;

        if (sync.getCount() > 0)
            changed = true;

        while (sync.getCount() > 0 && ! threadShouldExit())
            sync.doUpdate();

        const auto sinceLastWrite = juce::Time::getMillisecondCounter() - lastWriteMs;
        if (changed && sinceLastWrite > (juce::uint32) writeIntervalMs && write())
            changed = false;
    }
}

bool TreeSync::write()
{
    lastWriteMs = juce::Time::getMillisecondCounter();

    if (! instanceFolder.isOpen()
        || ! instanceFolder.isMissingOrRegularFile (AutosaveRecovery::restoreFileName)
        || ! instanceFolder.isMissingOrRegularFile (AutosaveRecovery::restoreTempFileName))
        return false;

    const auto recoveryName = "recover_" + juce::Uuid().toString().substring (0, 5) + ".qvp";
    const auto& root = mirror.tree;

    restoreMetadata.setProperty (IDs::fileName, recoveryName, nullptr);
    restoreMetadata.setProperty (IDs::projectName, root[IDs::projectName], nullptr);
    restoreMetadata.setProperty (IDs::projectLocation, root[IDs::projectLocation], nullptr);
    restoreMetadata.setProperty (IDs::projectModifyDate, juce::Time::getCurrentTime().toString (true, true, true, false), nullptr);

    juce::MemoryOutputStream copy;
    ProjectTreeStream::writeTree (root, copy);
    if (! instanceFolder.writeNewFile (recoveryName, copy.getData(), copy.getDataSize()))
        return false;

    const auto xml = restoreMetadata.createXml();
    const auto text = xml != nullptr ? xml->toString() : juce::String();
    if (text.isEmpty()
        || ! instanceFolder.replaceFile (AutosaveRecovery::restoreFileName, AutosaveRecovery::restoreTempFileName,
                                         text.toRawUTF8(), text.getNumBytesAsUTF8()))
    {
        instanceFolder.removeFile (recoveryName);
        return false;
    }

    if (lastRecoveryFile.isNotEmpty())
        instanceFolder.removeFile (lastRecoveryFile);

    lastRecoveryFile = recoveryName;
    return true;
}
