// The event thread's firing of item lanes (DigitalCollectorThread): which triggers and
// notes a pass crosses, their moments, continuous MIDI and the special triggers. The
// passes are in DigitalCollectorThread.cpp, the sends in DigitalCollectorSends.cpp.

#include "engine/DigitalCollectorThread.h"

#include "process/OutputHold.h"
#include "engine/ConsoleCommand.h"
#include "engine/WakeWord.h"
#include "engine/MidiActionMessage.h"
#include "engine/MidiOutputSet.h"
#include "engine/RealtimePriority.h"
#include "model/SharedHelpers.h"
#include "model/TrackKinds.h"
#include "timeline/MasterSets.h"
#include "timeline/TriggerLog.h"
#include "tracks/InputCapableTrack.h"
#include "tracks/ItemLaneTrack.h"
#include "tracks/TimelineTrack.h"
#include "tracks/TriggerInfo.h"
#include "tracks/TriggerNoteBase.h"

#include <algorithm>
#include <limits>

//==============================================================================
// Item firing

struct DigitalCollectorThread::ItemWalk
{
    ItemLaneTrack& track;
    const TrackList& list;
    // Refers into the list taken from the lane, so it may be read only until the walk drops that
    // list.
    const ItemLaneTrack::ItemList& items;
    const TriggerInfo* trackRecord;   // the lane's actions, marked for the whole walk
    const Ma3Trigger* console;        // the lane's console target, marked for the whole walk
    const TimelineTrack* parentGroup; // null at the top level
    juce::uint8 set;
    bool noteLane;
    bool stopping;
    bool transition;                  // a start or stop walk: tracked moments only

    // The item being fired, its name and (a note's) own actions marked.
    TriggerNoteBase* item = nullptr;
    // Stays null on a trigger lane, where only the lane's own record is fired.
    const TriggerInfo* itemRecord = nullptr;
    TriggerNoteBase::FiringTimes times;
};

namespace
{
/** Bits of an action's `conditions`: 2 only with the fade, 4 only without it. */
bool conditionsPass (int conditions, bool fadePresent) noexcept
{
    // With both bits set an action never passes; with neither it passes whether or not there is a
    // fade.
    if ((conditions & TriggerInfo::onlyWithFade) != 0 && ! fadePresent)
        return false;

    if ((conditions & TriggerInfo::onlyWithoutFade) != 0 && fadePresent)
        return false;

    return true;
}

float positiveSeconds (double seconds) noexcept
{
    return std::max (0.0f, (float) seconds);
}

/** The item of `items` (in start order) starting last before `time`, or first after it. */
TriggerNoteBase* findAdjacentItem (const ItemLaneTrack::ItemList& items, double time, bool previous) noexcept
{
    // A null entry counts as starting at 0. The searches below are binary, so they depend on the
    // list being sorted by start.
    const auto startOf = [] (const std::shared_ptr<TriggerNoteBase>& item)
    {
        return item != nullptr ? item->getStartSeconds() : 0.0;
    };

    if (previous)
    {
        // Both directions leave out an item starting exactly at the given time: with starts 1, 3
        // and 5 and time 3, previous finds 1 and next finds 5. An item firing at its own start
        // therefore never finds itself.
        const auto firstNotBefore = std::partition_point (items.begin(), items.end(),
                                                          [&] (const auto& item) { return startOf (item) < time; });
        return firstNotBefore == items.begin() ? nullptr : std::prev (firstNotBefore)->get();
    }

    const auto firstAfter = std::partition_point (items.begin(), items.end(),
                                                  [&] (const auto& item) { return startOf (item) <= time; });
    return firstAfter == items.end() ? nullptr : firstAfter->get();
}
} // namespace

void DigitalCollectorThread::processTriggerTrack (ItemLaneTrack& track, const TrackList& list, bool jumpedFlag,
                                                  bool stopping, bool starting, juce::uint8 set) noexcept
{
    processItemLane (track, list, jumpedFlag, stopping, starting, set, false);
}

void DigitalCollectorThread::processNoteTrack (ItemLaneTrack& track, const TrackList& list, bool jumpedFlag,
                                               bool stopping, bool starting, juce::uint8 set) noexcept
{
    processItemLane (track, list, jumpedFlag, stopping, starting, set, true);
}

// Takes the lane's list and records once, then works out for each item which moments are due and
// hands them to fireMoment. What is taken here stays marked until the drops at the end, so an exit
// added in between has to drop it too.
void DigitalCollectorThread::processItemLane (ItemLaneTrack& track, const TrackList& list, bool jumpedFlag,
                                              bool stopping, bool starting, juce::uint8 set, bool noteLane) noexcept
{
    // A disabled lane leaves before the stop handling as well, so it sends no end for an item that
    // is under way.
    if (! track.areTriggersEnabled())
        return;

    const auto* items = track.takeItems (set);

    if (items == nullptr || items->empty())
    {
        track.dropItems (set);
        return;
    }

    const int offsetMs = track.getTriggerOffsetMs();
    const bool tracking = triggerTracking.load (std::memory_order_relaxed);

    ItemWalk walk { track, list, *items, track.takeTrackTriggers(), track.takeMa3Trigger(),
                    track.parentTrack.load(), set, noteLane, stopping, stopping || starting };

    for (const auto& entry : *items)
    {
        if (entry == nullptr)
            continue;

        auto& item = *entry;
        const auto t = item.getFiringTimes (offsetMs);
        // The previous window matters for items the position has just left: after a jump or a stop
        // they may still owe their fade-out and end.
        const bool inWindow = t.end > windowStart && t.start <= windowEnd;
        const bool inPrevious = t.end > previousWindowStart && t.start <= previousWindowEnd;

        if (! inWindow && ! inPrevious)
            continue;

        // Tracked moments: the states of an item already under way, sent at once.
        bool trackedStart = false, trackedEnd = false, trackedFadeIn = false, trackedFadeOut = false;

        if (tracking)
        {
            if (jumpedFlag && inWindow)
            {
                const bool endedBeforePrevious = t.end < previousWindowStart;
                // A moment is sent on a jump only if it had not been passed before. For an item
                // from 10 to 20, a jump from 5 to 15 sends the start, while a jump from 12 to 15
                // does not, as it was passed at 10. Jumping back into an item that ended before
                // the previous window counts its moments as new.
                const auto fresh = [&] (double time) { return time > previousWindowEnd || endedBeforePrevious; };
                trackedStart = windowStart >= t.start && fresh (t.start);
                trackedFadeIn = windowStart >= t.fadeInEnd && fresh (t.fadeInEnd);
                trackedFadeOut = windowStart >= t.fadeOutStart && fresh (t.fadeOutStart);
            }
            else if (jumpedFlag && inPrevious)
            {
                // The jump has left the item, so what it had not reached is sent now: with a
                // fade-in until 12, a fade-out from 18 and the end at 20, leaving at 11 sends all
                // three. The start needs no check, since overlapping the previous window means it
                // was already reached.
                trackedEnd = t.end > previousWindowEnd;
                trackedFadeIn = t.fadeInEnd > previousWindowEnd;
                trackedFadeOut = t.fadeOutStart > previousWindowEnd;
            }
            else if (starting && inWindow)
            {
                // Includes a moment lying exactly on windowStart, which the ordinary window test
                // in fireMoment leaves out.
                trackedStart = windowStart >= t.start;
                trackedFadeIn = windowStart >= t.fadeInEnd;
                trackedFadeOut = windowStart >= t.fadeOutStart;
            }
            else if (stopping && inPrevious)
            {
                // A stop settles the item in the same way, but measures from the start of the
                // previous window.
                trackedEnd = t.end > previousWindowStart;
                trackedFadeIn = t.fadeInEnd > previousWindowStart;
                trackedFadeOut = t.fadeOutStart > previousWindowStart;
            }
        }

        // With tracking switched off no flag is set, so a start or stop walk sends nothing at all.
        if (walk.transition && ! (trackedStart || trackedEnd || trackedFadeIn || trackedFadeOut))
            continue;

        // Has to come before the moments are fired, because they read the name through
        // getLiveName.
        item.takePendingName();
        walk.item = &item;
        walk.times = t;
        walk.itemRecord = noteLane ? item.takeTriggerInfo() : nullptr;

        // Value changes and fade steps belong to the window: main passes only.
        if (collectorHoldsMidiLock && ! walk.transition)
        {
            if (walk.trackRecord != nullptr)
                processContinuousMidi (*walk.trackRecord, jumpedFlag, t.start, t.end, t.fadeInEnd, t.fadeOutStart);

            if (walk.itemRecord != nullptr)
                processContinuousMidi (*walk.itemRecord, jumpedFlag, t.start, t.end, t.fadeInEnd, t.fadeOutStart);
        }

        // The fixed order lets a short item whose moments all fall into one window still send its
        // start first and its end last.
        fireMoment (walk, onStart, trackedStart);
        fireMoment (walk, onFadeInComplete, trackedFadeIn);
        fireMoment (walk, onFadeOut, trackedFadeOut);
        fireMoment (walk, onEnd, trackedEnd);

        if (noteLane)
            item.dropTriggerInfo();

        item.dropLiveName();
        walk.item = nullptr;
        walk.itemRecord = nullptr;
    }

    // Only now may the marks go: the walk's pointers and the item references lead into this data
    // up to the last moment fired.
    track.dropMa3Trigger();
    track.dropTrackTriggers();
    track.dropItems (set);
}

// Decides whether one moment of the walk's item is due and sends its actions: MIDI and specials
// first, then the lane's OSC, the console command and the note's own OSC. Without the MIDI lock
// the MIDI and special part is left out, while OSC and console still go.
void DigitalCollectorThread::fireMoment (ItemWalk& walk, Moment moment, bool tracked) noexcept
{
    const auto& t = walk.times;
    const double firingTime = moment == onStart ? t.start
                            : moment == onEnd ? t.end
                            : moment == onFadeInComplete ? t.fadeInEnd
                                                         : t.fadeOutStart;
    // A tracked moment lies outside the window, so it counts as happening at the window's end; the
    // special triggers search from there.
    const double time = tracked ? windowEnd : firingTime;

    // The window excludes its start and includes its end, so a moment on the border of two
    // adjoining windows fires once, in the earlier one.
    if (! tracked && (walk.transition || ! (windowStart < time && time <= windowEnd)))
        return;

    // Start and end ask about the fade-in, the fade moments about the fade-out.
    const bool fadePresent = (moment == onStart || moment == onEnd) ? t.fadeInEnd > t.start : t.end > t.fadeOutStart;
    // Moments are numbered from 1, the action arrays from 0.
    const auto index = (size_t) (moment - 1);
    auto& item = *walk.item;

    if (collectorHoldsMidiLock)
    {
        if (walk.trackRecord != nullptr)
            fireMidiAndSpecials (walk, *walk.trackRecord, moment, time, fadePresent, true);

        if (walk.itemRecord != nullptr)
            fireMidiAndSpecials (walk, *walk.itemRecord, moment, time, fadePresent, false);
    }

    // Joining an item late leaves only the rest of its fade-in: with the fade ending at 12 and the
    // window at 11.5 the value is 0.5 s, and once the fade is over it is 0.
    const float fadeInValue = tracked && moment == onStart ? positiveSeconds (t.fadeInEnd - windowEnd)
                                                           : item.fadeInLengthS.load();
    float fadeOutValue = item.fadeOutLengthS.load();

    // Entering a fade-out from 18 to 20 with the window ending at 19 leaves 1 s. A stop, a jump to
    // before the fade-out or one past the end gives 0, so the item goes off without a fade.
    if (tracked && moment == onFadeOut)
        fadeOutValue = walk.stopping || t.fadeOutStart > windowEnd ? 0.0f : positiveSeconds (t.end - windowEnd);

    OscPlaceholderValues values;
    values.fadeIn = fadeInValue;
    values.fadeOut = fadeOutValue;
    values.duration = item.getDurationSeconds();
    // Points at the item's live name, which processItemLane drops only after all four moments.
    values.noteName = &item.getLiveName();

    if (walk.trackRecord != nullptr)
        for (const auto& action : walk.trackRecord->oscActions[index])
            if (conditionsPass (action.conditions, fadePresent))
                sendOscAction (action, values, OscFillStyle::momentAction, walk.set);

    if (walk.console != nullptr && moment == onStart)
        sendConsoleCommand (*walk.console, item.getLiveName(), walk.noteLane, true, fadeInValue);

    // Off goes out when the fade-out begins, not at the end, so that the command can carry the
    // fade time.
    if (walk.console != nullptr && moment == onFadeOut)
        sendConsoleCommand (*walk.console, item.getLiveName(), walk.noteLane, false, fadeOutValue);

    if (walk.itemRecord != nullptr)
        for (const auto& action : walk.itemRecord->oscActions[index])
            if (conditionsPass (action.conditions, fadePresent))
                sendOscAction (action, values, OscFillStyle::momentAction, walk.set);
}

void DigitalCollectorThread::fireMidiAndSpecials (ItemWalk& walk, const TriggerInfo& record, Moment moment, double time,
                                                  bool fadePresent, bool trackLevel) noexcept
{
    const auto index = (size_t) (moment - 1);

    for (const auto& action : record.midiActions[index])
        if (conditionsPass (action.conditions, fadePresent))
            sendMidiAction (action, false, 0.0f);

    for (const auto& special : record.specialActions[index])
    {
        if (! conditionsPass (special.conditions, fadePresent))
            continue;

        // Type 2 fires the nearest earlier item and type 1 the nearest later one. From a lane's
        // own record type 1 works only inside a group; a note's record has no such limit.
        if (special.type == 2)
            fireSpecialTrigger (walk, time, true);
        else if (special.type == 1 && (! trackLevel || walk.parentGroup != nullptr))
            fireSpecialTrigger (walk, time, false);
    }
}

// Sends the fade position as a value: it falls from 1 at the start (t0) to 0 at the fade-in's end
// (t2), then rises from 0 at the fade-out's start (t3) to 1 at the end (t1).
void DigitalCollectorThread::processContinuousMidi (const TriggerInfo& record, bool jumpedFlag, double t0, double t1,
                                                    double t2, double t3) noexcept
{
    const double ws = windowStart, we = windowEnd;
    const bool fadeInPresent = t2 > t0, fadeOutPresent = t1 > t3;

    // Value-change actions go out in both fades, each time judged by the presence of the fade in
    // question. Repeats are skipped only for the steps in between, so the end values 0 and 1 are
    // not held back.
    const auto send = [&] (Moment during, float fade, bool skipRepeats, bool fadePresent)
    {
        for (auto m : { onValueChange, during })
            for (const auto& action : record.midiActions[(size_t) (m - 1)])
                if (conditionsPass (action.conditions, fadePresent))
                    sendMidiAction (action, skipRepeats, fade);
    };

    // The fade's end is tested before its start, so a window covering both sends just the final 0;
    // a jump landing between the fades sends 0 too. In between, the window's middle counts: a fade
    // from 10 to 12 and a window from 10.9 to 11.1 give 0.5. That branch needs t0 < ws and we <
    // t2, so the divisor cannot be zero.
    if ((jumpedFlag && t3 > we && ws >= t2) || (ws < t2 && t2 <= we))
        send (duringFadeIn, 0.0f, false, fadeInPresent);
    else if (ws < t0 && t0 <= we)
        send (duringFadeIn, 1.0f, false, fadeInPresent);
    else if (ws > t0 && t2 > we)
        send (duringFadeIn, (float) (1.0 - ((ws + we) / 2.0 - t0) / (t2 - t0)), true, fadeInPresent);

    // Mirrors the fade-in: a window covering both border points sends only the final 1. For a fade
    // from 18 to 20 a window around 18.5 gives 0.25.
    if (ws < t1 && t1 <= we)
        send (duringFadeOut, 1.0f, false, fadeOutPresent);
    else if (ws < t3 && t3 <= we)
        send (duringFadeOut, 0.0f, false, fadeOutPresent);
    else if (ws > t3 && t1 > we)
        send (duringFadeOut, (float) (((ws + we) / 2.0 - t3) / (t1 - t3)), true, fadeOutPresent);
}

// Reached only through fireMidiAndSpecials, hence with the MIDI lock held. It sends just the
// special-trigger actions of the chosen item's lane and does not look at that lane's own specials,
// so one special trigger cannot set off another.
void DigitalCollectorThread::fireSpecialTrigger (ItemWalk& walk, double momentTime, bool previous) noexcept
{
    // The nearest item of a sibling lane (same group, or both at the top level) in
    // the walk's set. The chosen lane's list stays marked until its item has fired;
    // the walked lane's list is the walk's own.
    ItemLaneTrack* chosenLane = nullptr;
    TriggerNoteBase* chosen = nullptr;
    double chosenStart = 0.0;

    // Leaves the walked lane alone, because processItemLane is still iterating over that list.
    const auto release = [&walk] (ItemLaneTrack* lane)
    {
        if (lane != nullptr && lane != &walk.track)
            lane->dropItems (walk.set);
    };

    for (const auto& entry : walk.list.tracks)
    {
        if (entry == nullptr || entry->parentTrack.load() != walk.parentGroup)
            continue;

        const int kind = entry->getTrackType();

        if (kind != TrackType::note && kind != TrackType::trigger)
            continue;

        auto* lane = dynamic_cast<ItemLaneTrack*> (entry.get());

        if (lane == nullptr)
            continue;

        const bool walked = lane == &walk.track;
        const auto* items = walked ? &walk.items : lane->takeItems (walk.set);
        auto* candidate = items != nullptr ? findAdjacentItem (*items, momentTime, previous) : nullptr;

        if (candidate == nullptr)
        {
            release (lane);
            continue;
        }

        const double start = candidate->getStartSeconds();

        // The comparison is strict, so of two items with equal starts the one in the earlier lane
        // of the list stays chosen.
        if (chosen == nullptr || (previous ? start > chosenStart : start < chosenStart))
        {
            // The lane that loses its place gives up its list here, which leaves at most one
            // sibling list marked after each turn.
            if (chosenLane != lane)
                release (chosenLane);

            chosenLane = lane;
            chosen = candidate;
            chosenStart = start;
        }
        else
        {
            release (lane);
        }
    }

    if (chosen == nullptr)
        return;

    const bool ownLane = chosenLane == &walk.track;
    // The walk already holds its own lane's record and goes on using it, so only another lane's is
    // taken here and dropped below.
    const auto* record = ownLane ? walk.trackRecord : chosenLane->takeTrackTriggers();

    if (record != nullptr)
    {
        const auto index = (size_t) (onSpecialTrigger - 1);

        // The actions' fade conditions are not asked here, unlike at the ordinary moments.
        for (const auto& action : record->midiActions[index])
            sendMidiAction (action, false, 0.0f);

        if (! record->oscActions[index].empty())
        {
            // The item being fired already holds its name; any other takes its newest.
            const bool firing = chosen == walk.item;
            const auto& name = firing ? chosen->getLiveName() : chosen->takePendingName();

            OscPlaceholderValues values;
            values.fadeIn = chosen->fadeInLengthS.load();
            values.fadeOut = chosen->fadeOutLengthS.load();
            values.duration = chosen->getDurationSeconds();
            values.noteName = &name;

            for (const auto& action : record->oscActions[index])
                sendOscAction (action, values, OscFillStyle::specialTrigger, walk.set);

            if (! firing)
                chosen->dropLiveName();
        }
    }

    if (! ownLane)
        chosenLane->dropTrackTriggers();

    // Comes last, since the chosen item belongs to this list and is read until its actions are
    // sent.
    release (chosenLane);
}
