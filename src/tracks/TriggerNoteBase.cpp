/*
 * Keeps one lane item's cached values in step with its tree node and prepares what the event
 * thread reads from it. A property change updates the cached fields and, depending on the
 * property, marks the times or the actions dirty; a single asynchronous update then converts ticks
 * to seconds and compiles a note's actions. A note's name skips that delay and is published
 * straight from the property handler. The constructor feeds the stored properties through the same
 * handler, so loading and editing share one path. Drags and growing recordings change the live
 * fields directly and leave the stored start and length alone.
 */
#include "tracks/TriggerNoteBase.h"

#include "process/ProcessWideState.h"
#include "engine/WakeWord.h"
#include "model/Identifiers.h"
#include "model/StoredNumbers.h"
#include "tracks/CameraShotDefaults.h"
#include "tracks/TimelineTrack.h"

#include <algorithm>
#include <utility>

namespace
{
/** What the event thread reads as the name of an item that never handed one over. */
const juce::String noName;

constexpr const char* defaultItemColour = "ffd2d2d2";
constexpr int defaultNoteStatus = 4;

// A null manager counts as not undoing, so an item without a lane treats a name change as an
// ordinary edit.
bool isUndoingOrRedoing (const juce::UndoManager* um)
{
    return um != nullptr && um->isPerformingUndoRedo();
}
} // namespace

//==============================================================================
TriggerNoteBase::TriggerNoteBase (juce::ValueTree itemNode, TimelineTrack* owner)
    : ContentBase (std::move (itemNode), owner),
      liveName (&noName)
{
    constructing = true;

    if (trackType == TrackType::camera)
    {
        // A missing index is stored as -1; a present one is written back in the int form that
        // readStoredInt() gives.
        const int index = readStoredInt (item.getProperty (IDs::videoSwitcherSourceIndex, -1), -1);
        item.setProperty (IDs::videoSwitcherSourceIndex, index, nullptr);

        // Tests for presence, not for text: a stored empty name is kept.
        if (! item.hasProperty (IDs::name))
            item.setProperty (IDs::name, defaultShotName(), nullptr);
    }

    // An existing guid is never replaced, so the item keeps its identity when its node is loaded
    // again.
    if (! item.hasProperty (IDs::guid))
        item.setProperty (IDs::guid, makeContentGuid(), nullptr);

    item.setProperty (IDs::color, item.getProperty (IDs::color, defaultItemColour), nullptr);

    if (trackType == TrackType::note)
        item.setProperty (IDs::noteStatus, item.getProperty (IDs::noteStatus, defaultNoteStatus), nullptr);

    // The node's properties as they are now: the replay itself adds derived ones.
    juce::Array<juce::Identifier> stored;

    for (int i = 0; i < item.getNumProperties(); ++i)
        stored.add (item.getPropertyName (i));

    // Called from the constructor, this runs TriggerNoteBase's own handler even if a subclass
    // overrides it. The guid, present by now, matches no branch there and so marks the actions
    // dirty: a note's first compile needs no extra call.
    for (const auto& property : stored)
        valueTreePropertyChanged (item, property);

    constructing = false;
}

TriggerNoteBase::~TriggerNoteBase()
{
    if (auto* lanes = getLaneView())
        lanes->clearMainItemSelection();

    // The pointer is cleared before the call, so anything itemDeleted() leads back to finds no
    // view on this item.
    if (auto* shown = std::exchange (view, nullptr))
        shown->itemDeleted();
}

//==============================================================================
juce::String TriggerNoteBase::defaultShotName() const
{
    if (track == nullptr)
        return {};

    const int index = readStoredInt (item.getProperty (IDs::videoSwitcherSourceIndex, -1), -1);
    return getCameraSourceDefaultShot (track->getVideoSwitcherSettingsNode(), index);
}

bool TriggerNoteBase::isBelowItem (const juce::ValueTree& node) const
{
    // isAChildOf() searches all levels, so an argument row deep inside an action counts too.
    return node != item && node.isAChildOf (item);
}

//==============================================================================
void TriggerNoteBase::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    // This override sets neither startTicks nor durationTicks; the base class sees the change
    // first, before the view and the lane are told to follow it.
    ContentBase::valueTreePropertyChanged (tree, property);

    if (tree == item)
    {
        // No return here: both fades go on to the times branch below, which schedules the new
        // seconds.
        if (property == IDs::fadeIn)
            fadeInTicks = readStoredTicks (item.getProperty (IDs::fadeIn));
        else if (property == IDs::fadeOut)
            fadeOutTicks = readStoredTicks (item.getProperty (IDs::fadeOut));

        if (trackType == TrackType::camera && property == IDs::videoSwitcherSourceIndex)
        {
            // Keeps the low 8 bits only, so 258 is held as 2.
            sourceIndex = (juce::uint8) (readStoredInt (item.getProperty (property), -1) & 0xff);

            // Until the operator renames it, a shot takes the default name of its new source. That
            // write comes back as a name change, but the name then equals defaultShotName(), so
            // the shot is not marked as renamed.
            if (! constructing && ! (bool) item.getProperty (IDs::ShotNameExplicitlyChanged, false))
                item.setProperty (IDs::name, defaultShotName(), track != nullptr ? track->getProjectUndoManager() : nullptr);

            repaintTrackIfVisible();
            return;
        }

        if (property == IDs::durationTick || property == IDs::startTicks
            || property == IDs::fadeIn || property == IDs::fadeOut)
        {
            // The view follows at once from the tick values, while the seconds wait for the
            // asynchronous update; several changes in a row thus cost one conversion.
            timesDirty = true;
            triggerAsyncUpdate();

            if (view != nullptr)
                view->updateBounds();

            repaintTrackIfVisible();
            return;
        }

        if (property == IDs::color)
        {
            repaintTrackIfVisible();
            return;
        }

        if (property == IDs::name && trackType == TrackType::note)
        {
            publishName (item.getProperty (IDs::name).toString());
            repaintTrackIfVisible();
            return;
        }

        // A name that differs from the source's default sets ShotNameExplicitlyChanged, and later
        // source changes then leave it alone. Typing exactly the default name sets nothing, so the
        // shot goes on following its source. Names put back by undo or redo are not counted as
        // renaming.
        if (property == IDs::name && trackType == TrackType::camera)
        {
            // Replaying a stored name at construction decides nothing: only the
            // operator's own renaming keeps a shot from following its source.
            if (! constructing && ! (bool) item.getProperty (IDs::ShotNameExplicitlyChanged, false)
                && ! isUndoingOrRedoing (track != nullptr ? track->getProjectUndoManager() : nullptr)
                && item.getProperty (IDs::name).toString() != defaultShotName())
                item.setProperty (IDs::ShotNameExplicitlyChanged, true, track != nullptr ? track->getProjectUndoManager() : nullptr);

            repaintTrackIfVisible();
            return;
        }

        if (property == IDs::contentComment && (trackType == TrackType::note || trackType == TrackType::camera))
        {
            repaintTrackIfVisible();
            return;
        }
    }

    // Reached by changes in nodes below the item and by item properties that no branch above
    // returned for. Kinds other than notes just have the flag cleared by the update.
    actionsDirty = true;
    triggerAsyncUpdate();
}

void TriggerNoteBase::valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree&)
{
    // The parent is the node that gained the child: a node put directly under the item is ignored
    // here, one put into its triggers node or deeper is not.
    if (! isBelowItem (parent))
        return;

    actionsDirty = true;
    triggerAsyncUpdate();
}

void TriggerNoteBase::valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree&, int)
{
    if (! isBelowItem (parent))
        return;

    actionsDirty = true;
    triggerAsyncUpdate();
}

//==============================================================================
double TriggerNoteBase::getStartSeconds() const { return (double) startS.load(); }
double TriggerNoteBase::getEndSeconds() const { return (double) endS.load(); }
double TriggerNoteBase::getDurationSeconds() const { return (double) (endS.load() - startS.load()); }

void TriggerNoteBase::moveToTick (int deltaTicks)
{
    // Counts from the stored start, not the live one, so repeated calls during a drag do not add
    // up. With a stored start of 960, +480 gives 1440, a following 0 gives 960 again, and -2000 is
    // held at 0.
    const int moved = std::max (0, storedStartTicks + deltaTicks);

    if (moved == startTicks)
        return;

    startTicks = moved;
    startChanged();

    if (track != nullptr)
        track->triggerAsyncUpdate();

    if (view != nullptr)
        view->updateBounds();
}

void TriggerNoteBase::recomputeSeconds()
{
    timesDirty = true;
    triggerAsyncUpdate();
}

//==============================================================================
void TriggerNoteBase::handleAsyncUpdate()
{
    // Runs before anything new is published, so snapshots the event thread has let go of since the
    // last update are freed first.
    releaseRetired();

    // Times go before actions: the seconds written to the node return as property changes that
    // mark the actions dirty, and the block below uses up that mark in the same pass.
    if (timesDirty)
        computeFiringTimes();

    if (actionsDirty)
    {
        if (trackType == TrackType::note)
            compileActions();

        actionsDirty = false;
    }

    // A record or name the event thread is still reading is freed by a later
    // update; the event thread leaves an item within its pass.
    if (hasRetiredSnapshots())
        triggerAsyncUpdate();
}

void TriggerNoteBase::releaseRetired()
{
    triggerInfo.releaseRetired();
    itemName.releaseRetired();
}

void TriggerNoteBase::computeFiringTimes()
{
    // With start 960, duration 1920, fade-in 240 and fade-out 480, the ticks converted are 960,
    // 2880, 1200 and 2400. Fade lengths are differences of these moments rather than converted
    // tick counts, so they hold wherever in the tempo map the item lies.
    const auto seconds = [this] (int ticks) { return (float) ticksToSecondsInSet (ticks, setIndex); };

    const float start = seconds (startTicks);
    const float end = seconds (startTicks + durationTicks);
    const float fadeInEnd = seconds (startTicks + fadeInTicks);
    const float fadeOutStart = seconds (startTicks + durationTicks - fadeOutTicks);

    // All six are stored before the wake-up, so the woken thread plans with the new times.
    startS.exchange (start);
    endS.exchange (end);
    fadeInEndS.exchange (fadeInEnd);
    fadeOutStartS.exchange (fadeOutStart);
    fadeInLengthS.exchange (fadeInEnd - start);
    fadeOutLengthS.exchange (end - fadeOutStart);
    wakeEventThreads(); // the event thread sleeps towards the old times

    // Trigger items leave the derived values to ContentBase (their start only).
    if (trackType == TrackType::note || trackType == TrackType::camera)
    {
        // Derived from the ticks, so written without undo: they must not become undo steps of
        // their own.
        item.setProperty (IDs::startSeconds, (double) start, nullptr);
        item.setProperty (IDs::durationSeconds, (double) (end - start), nullptr);
        item.setProperty (IDs::fadeInS, (double) (fadeInEnd - start), nullptr);
        item.setProperty (IDs::fadeOutS, (double) (end - fadeOutStart), nullptr);
    }

    timesDirty = false;
}

// Start and fade-in do not depend on the length and stay untouched. With start 960, 480 ticks and
// a fade-out of 120, the end lies at tick 1440 and the fade-out begins at 1320.
void TriggerNoteBase::setLiveDuration (int ticks)
{
    durationTicks = ticks;
    const float end = (float) ticksToSecondsInSet (startTicks + ticks, setIndex);
    const float fadeOutStart = (float) ticksToSecondsInSet (startTicks + ticks - fadeOutTicks, setIndex);
    endS.exchange (end);
    fadeOutStartS.exchange (fadeOutStart);
    fadeOutLengthS.exchange (end - fadeOutStart);
}

void TriggerNoteBase::compileActions()
{
    // Each compile fills a fresh record and publishes it when complete, since the event thread may
    // still be reading the previous one.
    auto record = std::make_shared<TriggerInfo>();
    compileTriggerInfo (*record, item.getChildWithName (IDs::triggersNode),
                        getParentTrackNode (item).getProperty (IDs::name).toString());
    triggerInfo.publish (std::move (record));
}

// Copying a juce::String merely shares its text; building from the character pointer allocates new
// text. When publish() returns true, an update is scheduled to release what was replaced.
void TriggerNoteBase::publishName (const juce::String& name)
{
    // A whole copy of its own: no text storage is shared with the tree.
    if (itemName.publish (std::make_shared<const juce::String> (sanitizeUtf8 (name).getCharPointer())))
        triggerAsyncUpdate();
}

//==============================================================================
const juce::String& TriggerNoteBase::takePendingName() noexcept
{
    const auto* taken = itemName.take (0);
    // Falls back to noName, so liveName is never null.
    liveName = taken != nullptr ? taken : &noName;
    return *liveName;
}

void TriggerNoteBase::dropLiveName() noexcept
{
    // The pointer is reset before the mark is dropped, because an unmarked name may be freed by
    // the message thread.
    liveName = &noName;
    itemName.drop (0);
}

TriggerNoteBase::FiringTimes TriggerNoteBase::getFiringTimes (int triggerOffsetMs) const noexcept
{
    // 250 ms moves a start of 2.0 s to 2.25 s; 5000 ms is held at one second. Dividing by 1000.0
    // keeps the fraction.
    const double offset = juce::jlimit (-1000, 1000, triggerOffsetMs) / 1000.0;
    return { (double) startS.load() + offset, (double) endS.load() + offset,
             (double) fadeInEndS.load() + offset, (double) fadeOutStartS.load() + offset };
}
