/*
 * Plays a lane's shots out as switcher commands and, in the other direction, turns switcher
 * reports into new shots while recording is armed. On the message thread the lane binds to the
 * first configuration, enters that configuration's list of camera lanes and publishes the binding;
 * processSwitcherCues reads the published binding on the event thread, maps shots to inputs and
 * sends takes, previews and transitions. Both directions share lastCutSource, so a report that
 * merely echoes the lane's own cut records no shot. Replaced bindings are released later, from
 * handleAsyncUpdate.
 */
#include "switchers/CameraTrack.h"

#include "process/OutputHold.h"
#include "process/ProcessWideState.h"
#include "timeline/MainTimeline.h"
#include "model/Identifiers.h"
#include "switchers/VideoSwitcherConfiguration.h"
#include "switchers/VideoSwitcherSettings.h"
#include "switchers/VideoSwitcherSourceEditor.h"
#include "tempo/BpmTrack.h"

#include <algorithm>

CameraTrack::CameraTrack (MainTimeline* owner, juce::ValueTree node, juce::UndoManager* um)
    : ItemLaneTrack (owner, std::move (node), um, TrackType::camera, owner != nullptr ? &owner->cameraTracks : nullptr)
{
    // Written without undo, before the shared lane defaults: shots span to the next one.
    for (auto [property, value] : { std::pair { IDs::contentDurationType, 3 }, std::pair { IDs::VideoSwitcherConfigurationId, 0 } })
        if (! trackNode.hasProperty (property))
            trackNode.setProperty (property, value, nullptr);

    writeLaneDefaults (true);
    replayChildren();
    replayProperties();
    replayKeyTrigger();
    bindSwitcherConfiguration();
    // Listening starts after the defaults are written and the children replayed, so those writes
    // do not come back as changes.
    trackNode.addListener (this);

    const auto byStart = [] (const auto& a, const auto& b) { return a->startTicks < b->startTicks; };

    for (int set = 0; set < numSets; ++set)
    {
        auto& list = contentSlots[(size_t) set].itemsByStart;

        // The stable sort keeps shots with equal starts in their existing order. It has to precede
        // retimeSet, because a shot's length can depend on the shot that follows it.
        if (! std::is_sorted (list.begin(), list.end(), byStart))
            std::stable_sort (list.begin(), list.end(), byStart);

        retimeSet (set, 0);
    }

    ready = true;
    triggerAsyncUpdate();
    listenToSets();
}

CameraTrack::~CameraTrack()
{
    // The configuration's list holds a plain pointer to this lane, so the lane must leave it
    // before it is gone.
    watchedSwitcherNode.removeListener (this);
    if (boundConfiguration != nullptr)
        boundConfiguration->cameraTracks.remove (this);
}

void CameraTrack::retimeSet (int setIndex, int previousType)
{
    ::applyContentDurationType (*this, contentSlots[(size_t) (setIndex & 255)].itemsByStart, previousType);
}

juce::ValueTree CameraTrack::getVideoSwitcherSettingsNode() const
{
    return boundConfiguration != nullptr ? boundConfiguration->node : juce::ValueTree();
}

void CameraTrack::showShotSourceEditor (juce::ValueTree shot, juce::Rectangle<int> shotScreenBounds, int clickScreenX)
{
    // While unbound the settings node is invalid, and an invalid tree has no children, so the
    // editor is then given a source count of 0.
    VideoSwitcherSourceEditor::show (std::make_unique<VideoSwitcherSourceEditor> (std::move (shot), undoManager), shotScreenBounds,
                                     clickScreenX,
                                     getVideoSwitcherSettingsNode().getChildWithName (IDs::videoSwitcherCameraSources).getNumChildren());
}

void CameraTrack::handleAsyncUpdate()
{
    ItemLaneTrack::handleAsyncUpdate();

    // A retired binding may still be in use by the event thread; the update re-arms itself until
    // the release has gone through.
    if (binding.releaseRetired())
        triggerAsyncUpdate();
}

//==============================================================================
void CameraTrack::bindSwitcherConfiguration()
{
    std::shared_ptr<VideoSwitcherConfiguration> first;
    if (globalVideoSwitcherSettings != nullptr && ! globalVideoSwitcherSettings->configurations.empty())
        first = globalVideoSwitcherSettings->configurations.front();

    // With the same configuration the registrations stay as they are, and only the two codes below
    // are read again.
    if (first != boundConfiguration)
    {
        // Must run before the assignment, since it signs the lane off from the configuration that
        // boundConfiguration still names.
        unbind();
        boundConfiguration = first;

        if (boundConfiguration != nullptr)
        {
            boundConfiguration->cameraTracks.add (this);
            const auto parent = boundConfiguration->node.getParent();
            // A node's removal is announced through its parent, so listening to the configuration
            // node alone would miss its own removal.
            watchedSwitcherNode = parent.isValid() ? parent : boundConfiguration->node;
            watchedSwitcherNode.addListener (this);
        }

        // The snapshot holds its own shared pointer, which keeps the configuration alive for the
        // event thread even after this thread has unbound from it.
        if (binding.publish (std::make_shared<const Binding> (Binding { boundConfiguration })))
            triggerAsyncUpdate();
    }

    // The destination is atomic because the event thread reads it; the input code is used by the
    // report handlers on the message thread.
    destinationCode.store ((int) trackNode.getProperty (IDs::VideoSwitcherMe, 0));
    inputCode = (int) trackNode.getProperty (IDs::VideoSwitcherInputMe, 0);
}

void CameraTrack::unbind()
{
    watchedSwitcherNode.removeListener (this);
    watchedSwitcherNode = {};

    if (boundConfiguration != nullptr)
        boundConfiguration->cameraTracks.remove (this);

    boundConfiguration.reset();
}

void CameraTrack::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    if (tree == trackNode && (property == IDs::VideoSwitcherConfigurationId || property == IDs::VideoSwitcherMe
                              || property == IDs::VideoSwitcherInputMe))
    {
        bindSwitcherConfiguration();
        return;
    }

    // The switcher settings are watched only for what shots show.
    if (watchedSwitcherNode.isValid() && (tree == watchedSwitcherNode || tree.isAChildOf (watchedSwitcherNode)))
    {
        if (property == IDs::color || property == IDs::name || property == IDs::cameraBlocked)
            repaint();
        return;
    }

    ItemLaneTrack::valueTreePropertyChanged (tree, property);
}

void CameraTrack::valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child)
{
    if (watchedSwitcherNode.isValid() && (parent == watchedSwitcherNode || parent.isAChildOf (watchedSwitcherNode)))
        return; // a new source has no shots yet; a new configuration is not the first

    ItemLaneTrack::valueTreeChildAdded (parent, child);
}

void CameraTrack::valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree& child, int index)
{
    // Tested before the general check below, which would also match this parent and return without
    // unbinding. The empty binding makes processSwitcherCues stop at its first checks.
    if (boundConfiguration != nullptr && child == boundConfiguration->node)
    {
        unbind();
        if (binding.publish (std::make_shared<const Binding>()))
            triggerAsyncUpdate();
        connected = false;
        repaint();
        return;
    }

    if (watchedSwitcherNode.isValid() && (parent == watchedSwitcherNode || parent.isAChildOf (watchedSwitcherNode)))
    {
        if (child.hasType (IDs::videoSwitcherSource))
            repaint();
        return;
    }

    ItemLaneTrack::valueTreeChildRemoved (parent, child, index);
}

//==============================================================================
// Recording from the switcher's reports

bool CameraTrack::isRecordingArmed() const
{
    // The transport of the timeline the lane belongs to; a lane of none records nothing.
    auto* owner = getOwnerTimeline();
    // Without an owner the state is -1, which matches neither mode.
    const int state = owner != nullptr ? owner->transport.load() : -1;
    return (state == 0 && inputTriggerModes.onlineEnabled) || (state == 1 && inputTriggerModes.offlineEnabled);
}

int CameraTrack::playPositionTick() const
{
    auto* owner = getOwnerTimeline();
    if (owner == nullptr || owner->bpmTrack == nullptr)
        return 0;
    // The position is kept in seconds, so the tempo map of the set being played turns it into
    // ticks.
    return owner->bpmTrack->secondsToTicks (playedSetIndex.load(), owner->positionSeconds.load());
}

void CameraTrack::switcherProgramChanged (int bus, int source)
{
    // Reported buses count from 0 and the input code from 1: code 2 listens to bus 1, and code 0
    // matches no bus.
    if (bus == inputCode - 1)
        recordShot (source, false);
}

void CameraTrack::switcherAuxChanged (int aux, int source)
{
    // Aux codes start at 100 for the first aux, reported as 0; code 103 therefore listens to
    // reported aux 3.
    if (inputCode == aux + 100)
        recordShot (source, true);
}

void CameraTrack::recordShot (int source, bool fromAux)
{
    if (! isRecordingArmed() || source == lastCutSource.load())
        return;

    // Noted even when no shot follows, so a repeated report of an unmapped input ends at the check
    // above. Reports that arrive while recording is not armed leave the value alone.
    lastCutSource.store (source);

    if (boundConfiguration == nullptr)
        return;

    // Shots store a source index, not a switcher input, so the input is looked up backwards; an
    // input without a source gives no shot.
    const auto& reverse = boundConfiguration->sources.destinationToSource;
    const auto found = reverse.find (source);
    if (found == reverse.end())
        return;

    // The properties are set without undo while the shot is still detached; appending the finished
    // node is the step that undo takes back.
    juce::ValueTree shot (IDs::cameraNode);
    shot.setProperty (IDs::videoSwitcherSourceIndex, (int) found->second, nullptr);
    if (fromAux)
        shot.setProperty (IDs::name, "Untitled", nullptr);

    const int t = playPositionTick();

    // A transition counts only if it began in the set now playing and before the current tick.
    // Started at 960 and reported at 1200, it gives a shot at 960 with a fade-in of 240 and a
    // length of 720, which leaves 480 ticks after the fade.
    if (transitionFlag && transitionStartSet == (int) playedSetIndex.load() && transitionStartTick < t)
    {
        shot.setProperty (IDs::fadeIn, t - transitionStartTick, nullptr);
        shot.setProperty (IDs::startTicks, transitionStartTick, nullptr);
        shot.setProperty (IDs::durationTick, t - transitionStartTick + 480, nullptr);
    }
    else
    {
        shot.setProperty (IDs::startTicks, t, nullptr);
        shot.setProperty (IDs::durationTick, 480, nullptr);
    }

    getContentSet (true, true).appendChild (shot, getProjectUndoManager());
}

void CameraTrack::switcherTransitionStarted (int bus)
{
    if (bus == inputCode - 1 && isRecordingArmed())
    {
        // The start is kept until the program or aux report arrives, as only that report tells
        // which source was faded to.
        transitionStartTick = playPositionTick();
        transitionStartSet = (int) playedSetIndex.load();
    }
}

void CameraTrack::switcherTransitionFlag (int bus, bool on)
{
    if (bus == inputCode - 1)
        transitionFlag = on;
}

void CameraTrack::switcherConnectionChanged (bool isConnected)
{
    if (isConnected == connected)
        return;

    connected = isConnected;
    repaint();
}

//==============================================================================
// Event thread

namespace
{
/** The three actions on the lane's destination, per the destination code. */
struct Destination
{
    GenericVideoSwitcher* client;
    int code; // the low byte of the lane's code
    std::atomic<int>& lastCut;

    bool isMe() const noexcept { return code >= 1 && code <= 9; }

    // The input is noted first, so lastCutSource follows the lane even when nothing can be sent.
    // Codes 1 to 9 address an M/E directly; aux codes become 1-based numbers, so 103 sets aux 4.
    void take (int input) const noexcept
    {
        lastCut.store (input);
        if (input < 0 || client == nullptr)
            return;
        if (isMe())
            client->setProgram (code, input);
        else if (code >= 100 && code <= 199)
            client->setAux (code - 99, input);
    }

    void preview (int input) const noexcept
    {
        if (input >= 0 && client != nullptr && code >= 1 && code <= 4)
            client->setPreview (code, input);
    }

    void position (float p) const noexcept
    {
        if (client != nullptr && isMe())
            client->setTransitionPosition (code, p);
    }

    void timedTransition (double seconds) const noexcept
    {
        if (client != nullptr)
            client->autoTransitionFor (code, seconds);
    }
};
} // namespace

// Each call covers the times after windowStart up to and including windowEnd, so a start on the
// border of two adjoining windows fires in the earlier one only. For each shot it decides whether
// to fire, send again, or carry on a running fade.
void CameraTrack::processSwitcherCues (bool jump, bool refresh, juce::uint8 set, double windowStart, double windowEnd,
                                       double lastWindowStart, double lastWindowEnd) noexcept
{
    if (! areTriggersEnabled())
        return;

    // Held for the whole call, so the configuration and its source map cannot be freed while they
    // are in use.
    SnapshotHandOver<Binding, 1>::ScopedRead bound (binding, 0);
    if (! bound || bound->configuration == nullptr)
        return;

    auto& configuration = *bound->configuration;
    auto& sources = configuration.sources;
    sources.refreshRealtimeMap();
    const auto& map = sources.realtimeMap;

    const int storedCode = destinationCode.load();
    const auto* shots = takeItems (set);

    if (shots == nullptr || (storedCode & 0xFFFF) == 0 || shots->empty())
    {
        // Items taken with takeItems have to be handed back on this exit as well as at the end.
        dropItems (set);
        return;
    }

    // A backup machine makes no cuts while its main lives; the lane still notes the shot
    // it would have taken.
    auto* client = configuration.takeClient();
    const Destination destination { OutputHold::isHeld (OutputHold::Kind::switcherCuts) ? nullptr : client,
                                    storedCode & 0xFF, lastCutSource };
    const int offsetMs = getTriggerOffsetMs();
    const auto inputOf = [&map] (const TriggerNoteBase& shot) { return map[shot.sourceIndex]; };
    const size_t count = shots->size();

    for (size_t i = 0; i < count; ++i)
    {
        const auto& shot = *(*shots)[i];
        const auto times = shot.getFiringTimes (offsetMs);
        const double s0 = times.start, s1 = times.fadeInEnd, sF = times.fadeOutStart, sE = times.end;

        if (! (sF > windowStart && s0 <= windowEnd))
            continue;

        // A start or set change re-establishes what began before the window; what
        // lies inside it is the regular call's, so that it fires once.
        const bool reestablishing = refresh && ! jump;
        if (reestablishing && s0 > windowStart)
            continue;

        // After a jump, a shot already begun is sent again only if it lay wholly outside the last
        // window. With a last window near 10 s, a jump to 30 s resends a shot of 25 to 40 s, while
        // a jump to 12 s within a shot of 8 to 20 s does not. A plain refresh resends whatever has
        // begun.
        bool resend;
        if (jump)
            resend = windowStart < s0 ? false : (s0 > lastWindowEnd || lastWindowStart > sE);
        else
            resend = refresh && windowStart >= s0;

        // A resent shot whose fade is already over is treated as a straight cut.
        const bool hasFade = s1 > s0 && (! resend || s1 > windowStart);
        const bool fires = resend || (windowStart < s0 && s0 <= windowEnd);
        const int input = inputOf (shot);
        const int nextInput = i + 1 < count ? inputOf (*(*shots)[i + 1]) : -1;
        const bool hasNext = i + 1 < count;

        if (fires)
        {
            // A fade needs the outgoing camera on program first, so the preceding shot's input is
            // taken before the new one is previewed.
            if (hasFade && i > 0 && s1 > windowStart)
                destination.take (inputOf (*(*shots)[i - 1]));

            destination.preview (input);

            if (! hasFade)
            {
                destination.position (0.0f);
                destination.take (input);
                if (hasNext)
                    destination.preview (nextInput);
                continue;
            }
        }
        else if (! hasFade)
        {
            continue;
        }

        const bool fadeEndsInWindow = windowStart < s1 && s1 <= windowEnd;

        // A shot without an input sends no cut; it still sets up the next shot's preview once its
        // fade ends.
        if (input < 0)
        {
            if (fadeEndsInWindow && hasNext && ! reestablishing)
                destination.preview (nextInput);
        }
        else if (windowStart >= s1 && (jump || refresh))
        {
            // Reached when a jump lands past the fade of a shot that is not resent. With a fade
            // from 8 to 10 s, a jump from 8.5 to 12 s would otherwise leave the transition
            // unfinished.
            destination.take (input);
            if (hasNext)
                destination.preview (nextInput);
            destination.position (0.0f);
        }
        else if (fadeEndsInWindow)
        {
            if (! reestablishing)
            {
                // The transition is driven to its end before the take, and the next shot goes to
                // preview only after the input has moved to program.
                destination.position (100.0f);
                destination.take (input);
                if (hasNext)
                    destination.preview (nextInput);
            }
        }
        else if (s0 > windowStart)
        {
            // The fade begins in this window and outlasts it, so the timed transition gets its
            // full length in seconds.
            destination.position (0.0f);
            destination.timedTransition (s1 - s0);
        }
        else if (s1 > windowEnd && windowStart > s0)
        {
            // Entering mid-fade, the timed transition gets only the time left. The position
            // follows the window's end: for a fade from 8 to 10 s and an end at 9 s it is 50.
            if (resend)
                destination.timedTransition (s1 - windowStart);
            destination.position ((float) ((windowEnd - s0) / (s1 - s0) * 100.0));
        }
    }

    // Pairs with takeClient and comes before the scoped binding ends, while the configuration is
    // still held.
    configuration.dropClient();
    dropItems (set);
}
