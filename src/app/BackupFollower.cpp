#include "app/BackupFollower.h"

#include "model/Identifiers.h"
#include "model/ProjectFile.h"
#include "model/ProjectTreeStream.h"
#include "model/VTreeSync.h"
#include "sync/TransportSource.h"

BackupFollower::BackupFollower (MachineLinkWiring wiring) : link (wiring) {}

BackupFollower::~BackupFollower()
{
    forgetWorkingCopy();
}

TransportSource& BackupFollower::transportSource()
{
    static TransportSource source { TransportSource::setRelativeMode };
    return source;
}

juce::File BackupFollower::getWorkingCopyFolder()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("Quelvo").getChildFile ("Backup copies");
}

void BackupFollower::forgetWorkingCopy()
{
    followTree ({});
}

void BackupFollower::takeSnapshot (const LinkProjectSnapshot& snapshot)
{
    const auto tree = ProjectTreeStream::readTree (snapshot.project.getData(), snapshot.project.getSize());

    // A snapshot that could not be taken is asked for again at the next connection.
    if (! tree.hasType (IDs::masterNode))
    {
        link.client->setHeld ({});
        link.log ("Link: the main's project could not be read; the working copy stays as it was");
        return;
    }

    auto name = juce::File::createLegalFileName (tree[IDs::projectName].toString().trim());
    if (name.isEmpty() || name.startsWithChar ('.'))
        name = "Main project";

    const auto folder = getWorkingCopyFolder().getChildFile (name);
    const auto file = folder.getChildFile (name + ProjectFile::extension);

    if (! folder.createDirectory() || ProjectFile::write (tree, file).failed())
    {
        link.client->setHeld ({});
        link.log ("Link: the working copy " + file.getFullPathName().quoted() + " could not be written");
        return;
    }

    applied = snapshot.mark;
    waitingChanges.clear();
    link.media->setWorkingCopyFolder (folder);
    followTree ({});

    // The working copy open now goes without a question: it is the link's own.
    const auto openFile = link.show->getOpenProjectFile();
    const bool replaceCopy = openFile.isAChildOf (getWorkingCopyFolder());
    treeBeforeOpen = link.show->getOpenProject();
    waitingFor = file;
    link.show->openProject (file, replaceCopy);
    link.log ("Link: following the main's project " + tree[IDs::projectName].toString().quoted() + " in the working copy "
              + file.getFullPathName().quoted());
}

void BackupFollower::takeChange (const LinkTreeChange& change)
{
    // Only the next change of the copy held: anything else belongs to another copy.
    if (change.mark.epoch != applied.epoch || change.mark.change != applied.change + 1)
        return;

    applied = change.mark;
    waitingChanges.push_back (change.change);
    applyWaitingChanges();
}

void BackupFollower::applyWaitingChanges()
{
    if (followedObject == nullptr)
        return;

    const auto madeHere = [this] (const juce::ValueTree& parent, int, const juce::ValueTree& child)
    {
        return ownChildren.madeHere (parent, child);
    };

    while (! waitingChanges.empty())
    {
        const auto& block = waitingChanges.front();
        ownChildren.applying = true;
        vtree::applyEncodedChange (*followedObject, block.getData(), block.getSize(), madeHere);
        ownChildren.applying = false;
        ownChildren.changeChild = {};
        waitingChanges.pop_front();
    }
}

void BackupFollower::OwnChildren::valueTreeChildAdded (juce::ValueTree&, juce::ValueTree& child)
{
    if (! applying || child == changeChild)
        return;

    if (made.size() >= maxKept)
        made.erase (made.begin());

    made.push_back (child);
}

bool BackupFollower::OwnChildren::madeHere (const juce::ValueTree& parent, const juce::ValueTree& child)
{
    // Children gone from the tree since are forgotten.
    made.erase (std::remove_if (made.begin(), made.end(), [] (const juce::ValueTree& c) { return ! c.getParent().isValid(); }),
                made.end());

    for (auto it = made.begin(); it != made.end(); ++it)
    {
        if (it->getParent() == parent && it->isEquivalentTo (child))
        {
            made.erase (it);
            return true;
        }
    }

    changeChild = child;
    return false;
}

void BackupFollower::followTree (juce::ValueTree tree)
{
    if (followedTree.isValid())
        followedTree.removeListener (&ownChildren);

    ownChildren.made.clear();
    followedTree = tree;
    followedObject = tree.isValid() ? std::make_unique<vtree::Object> (IDs::masterNode.toString(), followedTree) : nullptr;

    if (followedTree.isValid())
        followedTree.addListener (&ownChildren);
}

void BackupFollower::noteHeartbeat (const LinkHeartbeat& beat, std::int64_t arrivalMicros)
{
    mainClock.note (beat.mainClockMicros, arrivalMicros);
    noteSyncError (beat);
}

void BackupFollower::followHeartbeat (const LinkHeartbeat& beat)
{
    lastHeartbeat = beat;
    hasHeartbeat = true;
    followMainTransport();
}

void BackupFollower::noteSyncError (const LinkHeartbeat& beat)
{
    LinkTransportReading own;

    // Only while both stand in one set and both play or both stand: a change under way
    // is no error of the follow.
    if (! transportFollowed || mainSilent || link.sending.active || link.show == nullptr || ! link.show->readTransport (own)
        || own.state != (int) beat.playState || own.playedSet != beat.playedSet || own.state != lastHeartbeat.playState)
        return;

    // Nor a locate on the main, which the follow has yet to take.
    const auto mainSpeed = beat.playState == 0 ? 1.0 : 0.0;
    const auto mainExpected = lastHeartbeat.positionSeconds
                            + static_cast<double> (beat.mainClockMicros - lastHeartbeat.mainClockMicros) * 1.0e-6 * mainSpeed;
    if (std::abs (beat.positionSeconds - mainExpected) > 0.002)
        return;

    // The own position carried to the moment the main stamped its own.
    const auto stampMs = static_cast<double> (mainClock.toLocalMicros (beat.mainClockMicros)) * 0.001;
    const auto ownAtStamp = own.positionSeconds + (own.state == 0 ? (stampMs - own.clockMs) * 0.001 : 0.0);
    const auto errorMs = std::abs (ownAtStamp - beat.positionSeconds) * 1000.0;
    syncErrorMs = std::max (syncErrorMs.value_or (0.0), errorMs);
}

void BackupFollower::sendSyncReport()
{
    const auto nowMs = juce::Time::getMillisecondCounterHiRes();

    if (nowMs - syncReportSentMs < machineLinkTiming::syncReportMs)
        return;

    syncReportSentMs = nowMs;

    if (syncErrorMs.has_value() && link.client != nullptr)
        link.client->sendToMain (LinkSyncReport { *syncErrorMs });

    syncErrorMs.reset();
}

void BackupFollower::followMainTransport()
{
    // A backup follows into its working copy; a main that stood down follows the
    // active backup in its own project.
    const bool hasProject = followedObject != nullptr
                         || (link.server != nullptr && link.show != nullptr && link.show->getOpenProject().isValid());

    if (! hasHeartbeat || ! hasProject || mainSilent || link.sending.active)
        return;

    const auto& beat = lastHeartbeat;
    const bool playing = beat.playState == 0;
    const auto set = juce::jlimit (0, 255, (int) beat.playedSet);
    const auto setStart = link.show->getSetStartSeconds (set);
    auto& source = transportSource();

    // The anchor on a whole millisecond of the own counter, the main's position
    // carried to it.
    const auto stampMs = static_cast<double> (mainClock.toLocalMicros (beat.mainClockMicros)) * 0.001;
    const auto anchorMs = std::ceil (stampMs);
    const auto speed = playing ? 1.0 : 0.0;
    const auto position = beat.positionSeconds + (anchorMs - stampMs) * 0.001 * speed;

    TransportAnchor anchor;
    anchor.speed = static_cast<float> (speed);
    anchor.arrivalMs = static_cast<std::uint32_t> (static_cast<std::int64_t> (anchorMs));
    anchor.timecodeMs = static_cast<std::uint32_t> (std::llround (std::max (0.0, position - setStart) * 1000.0));

    {
        const std::lock_guard<std::mutex> guard (transportSourceMutex);
        source.setIndex.store (set);
        source.anchor.store (anchor);
        source.awaitingHandOver.store (0);
    }

    link.show->followSource (source, playing);

    // A stop, and a locate while stopped, move the play-head at once; while playing the
    // audio callback's chase keeps to the anchor.
    const bool moved = mainStateFollowed != beat.playState || std::abs (beat.positionSeconds - mainPositionFollowed) > 0.0005;

    if (! playing && moved)
        link.show->locate (beat.positionSeconds);

    mainStateFollowed = beat.playState;
    mainPositionFollowed = beat.positionSeconds;
    transportFollowed = true;
}

void BackupFollower::followActiveBackup (const LinkHeartbeat& beat, std::int64_t arrivalMicros)
{
    // Only the backup that sends now, with the generation this main stood down for.
    if (link.sending.active || link.server == nullptr || beat.generation != link.sending.generation.load())
        return;

    mainClock.note (beat.mainClockMicros, arrivalMicros);
    lastHeartbeat = beat;
    hasHeartbeat = true;
    followMainTransport();
}

void BackupFollower::followAfterStandingDown()
{
    if (link.server != nullptr)
    {
        mainClock.reset();
        hasHeartbeat = false;
        mainStateFollowed = -1;
    }

    if (link.client != nullptr)
    {
        mainStateFollowed = -1;
        followMainTransport();
    }
}

BackupFollower::MainHeard BackupFollower::pulse()
{
    // The working copy asked for is open: its changes from now on go straight to it.
    if (waitingFor != juce::File())
    {
        const auto tree = link.show->getOpenProject();

        if (tree.isValid() && tree != treeBeforeOpen && link.show->getOpenProjectFile() == waitingFor)
        {
            waitingFor = juce::File();
            treeBeforeOpen = {};
            followTree (tree);
            mainStateFollowed = -1;
            applyWaitingChanges();
            followMainTransport();
        }
    }
    else if (followedObject != nullptr && link.show->getOpenProject() != followedTree)
    {
        // The operator opened something else: it is not followed.
        followTree ({});
        link.show->releaseSource (transportSource());
    }

    sendSyncReport();

    const auto heardMs = lastHeardMs.load();
    const auto silentMs = juce::Time::getMillisecondCounterHiRes() - heardMs;

    if (heardMs > 0.0 && ! mainSilent && silentMs > link.settings.takeoverMs)
    {
        mainSilent = true;
        return MainHeard::wentSilent;
    }

    if (mainSilent && silentMs <= link.settings.takeoverMs)
    {
        mainSilent = false;
        mainStateFollowed = -1;
        return MainHeard::heardAgain;
    }

    return MainHeard::asBefore;
}
