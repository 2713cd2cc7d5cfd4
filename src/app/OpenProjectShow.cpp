/*
 * Answers questions about the open project and carries out transport orders on it. Each call looks
 * the project up in the window again, so none is held between calls; one still being built counts
 * as none, except where only its file is asked for. The transport state, the played set and the
 * active transport source live outside this class and are shared with the rest of the program.
 */
#include "app/OpenProjectShow.h"

#include "app/MainComponent.h"
#include "app/MainWindow.h"
#include "engine/PlayedSet.h"
#include "process/ProcessWideState.h"
#include "timeline/MainTimeline.h"
#include "timeline/MasterSets.h"

namespace
{
/** The open project while it is wholly built; null otherwise. */
MainComponent* builtProject (MainWindow& window)
{
    auto* project = dynamic_cast<MainComponent*> (window.getMainComponent());
    return project != nullptr && project->isInitialised() && project->mainTimeline != nullptr ? project : nullptr;
}
} // namespace

juce::ValueTree OpenProjectShow::getOpenProject()
{
    auto* project = builtProject (window);
    return project != nullptr ? project->project : juce::ValueTree();
}

juce::File OpenProjectShow::getOpenProjectFile()
{
    // Does not go through builtProject, so a project still being built already reports its file.
    auto* project = window.getMainComponent();
    return project != nullptr ? project->getProjectFile() : juce::File();
}

void OpenProjectShow::openProject (const juce::File& file, bool replaceOpenOne)
{
    // Replacing goes straight to the load, whereas the other way asks about unsaved changes first
    // and does nothing when the file is already open.
    if (replaceOpenOne)
        window.loadLargeFile (file, file.getFullPathName());
    else
        window.anotherInstanceOpened (file.getFullPathName());
}

bool OpenProjectShow::readTransport (LinkTransportReading& reading)
{
    auto* project = builtProject (window);

    if (project == nullptr)
        return false;

    reading.state = transportState.load();
    reading.playedSet = playedSetForLocate();

    // While playing, the block the callback completed last says where the position
    // stood and when; stopped, the position stands where it is now.
    TimingSlot slot;
    // State 0 means playing. Position and clock time must come from the same block, since together
    // they tell where the position stood and when. Without a completed playing block that has a
    // clock time, the current position below is used.
    if (reading.state == 0 && tryReadNewerTimingSlot (project->engine.timingSlots, slot) && slot.blockNumber > 0
        && slot.playing && slot.timeMsHiRes > 0.0)
    {
        reading.positionSeconds = slot.position;
        reading.clockMs = slot.timeMsHiRes;
        return true;
    }

    reading.positionSeconds = project->engine.playPositionSeconds.load();
    reading.clockMs = juce::Time::getMillisecondCounterHiRes();
    return true;
}

double OpenProjectShow::getSetStartSeconds (int setIndex)
{
    auto* project = builtProject (window);
    return project != nullptr ? project->mainTimeline->getSetList().setStartSeconds (setIndex) : 0.0;
}

void OpenProjectShow::followSource (TransportSource& source, bool playing)
{
    auto* project = builtProject (window);

    if (project == nullptr)
        return;

    const auto setIndex = source.setIndex.load();

    // A negative index asks for no change of set, and a set that is already the played one is not
    // requested again.
    if (setIndex >= 0 && setIndex != playedSetForLocate())
    {
        requestPlayedSet (setIndex);
        project->mainTimeline->setViewedSet (setIndex);
    }

    // The set is requested and the source made active before the transport state changes, so a
    // start comes after both.
    activeTransportSource.exchange (&source);

    // Acts only on a difference: state 0 with `playing` true is left alone, while state 0 with
    // `playing` false is set to 1.
    if ((transportState.load() == 0) != playing)
        project->setTransportState (playing ? 0 : 1, false);
}

void OpenProjectShow::locate (double seconds)
{
    if (auto* project = builtProject (window))
        project->mainTimeline->setPlayHeadPositionS (seconds, false);
}

void OpenProjectShow::releaseSource (TransportSource& source)
{
    // The exchange takes place only while this source is still the active one, so a source that
    // has replaced it since is kept. The engine's own source takes over when a project is built,
    // otherwise none does.
    auto* expected = &source;

    if (auto* project = builtProject (window))
        activeTransportSource.compare_exchange_strong (expected, &project->engine.ownTransportSource);
    else
        activeTransportSource.compare_exchange_strong (expected, nullptr);
}
