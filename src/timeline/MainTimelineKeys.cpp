/*
 * Turns digit keys into key-trigger numbers and drives the recording of the lane registered under
 * each number, and lets Escape clear the clipboard and selection. A press first passes two repeat
 * filters, which share heldKeyCodes and releasedKeyCodes with the key-release handler, so a key
 * held down triggers once. What is left is judged by the transport state and the keyboard modes
 * chosen for it, then reaches the lane as a press or release at the played set's current tick.
 */
#include "timeline/MainTimeline.h"

#include "tracks/MissingMedia.h"
#include "engine/Quantize.h"
#include "engine/ViewZoom.h"
#include "engine/WakeWord.h"
#include "sync/TcNetSidebar.h"

#include "process/ProcessWideState.h"
#include "model/Identifiers.h"
#include "model/StoredNumbers.h"
#include "media/VideoTrack.h"
#include "model/TrackKinds.h"
#include "switchers/CameraTrack.h"
#include "tempo/BpmPoint.h"
#include "tempo/BpmTrack.h"
#include "tempo/SignatureMap.h"
#include "tempo/SignatureTrack.h"
#include "tracks/AudioFile.h"
#include "tracks/AudioTrack.h"
#include "tracks/ClickTrack.h"
#include "tracks/ContentBase.h"
#include "tracks/ContentComponent.h"
#include "tracks/ContentGui.h"
#include "tracks/GroupTrack.h"
#include "tracks/InputCapableTrack.h"
#include "tracks/NoteTrack.h"
#include "tracks/RegionTrack.h"
#include "tracks/TimecodeTrack.h"
#include "tracks/TimelineTrack.h"
#include "tracks/ViewAxis.h"
#include "tracks/TrackStrip.h"
#include "tracks/TriggerTrack.h"
#include "ui/DialogService.h"
#include "ui/DisplayWake.h"
#include "ui/TextEntryFocus.h"

#include <algorithm>
#include <cmath>

//==============================================================================
// Keys

int MainTimeline::keyTriggerNumberOf (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    const bool command = mods.isCommandDown();
    const bool control = mods.isAltDown(); // the control role is Alt on this platform

    // Checked before the key code, so a digit with both modifiers never falls back to its plain
    // number.
    if (command && control)
        return -1;

    const int code = key.getKeyCode();
    int number = -1;

    if (code >= 48 && code <= 58)
        number = code - 48;
    else if (code >= juce::KeyPress::numberPad0 && code <= juce::KeyPress::numberPad9)
        number = code - juce::KeyPress::numberPad0;

    if (number < 0)
        return -1;

    // Key '5' has code 53: alone it gives 5, with Ctrl 37, with Alt 69. The largest sum is 10 + 64
    // = 74, so the remainder changes nothing.
    return (number + (command ? 32 : 0) + (control ? 64 : 0)) % 256;
}

bool MainTimeline::keyPressed (const juce::KeyPress& key, juce::Component* originatingComponent)
{
    // Typing into a text field fires no key trigger.
    if (textEntryHasKeyboardFocus())
        return false;

    if (const int number = keyTriggerNumberOf (key); number >= 0)
    {
        // The filters go by key code without modifiers: '5' followed within a second by Ctrl+'5'
        // counts as the same held key.
        const int code = key.getKeyCode();
        const juce::uint32 now = millisecondClock();

        // Auto-repeat, or a key still held: counted from its last press or repeat,
        // wrap-safe on the 32-bit counter.
        if (auto held = heldKeyCodes.find (code); held != heldKeyCodes.end() && now - held->second <= 1000u)
        {
            // Moving the stamp forward lets the 1000 ms window slide, so a key can repeat for
            // minutes without triggering again.
            held->second = now;
            return Timeline::keyPressed (key, originatingComponent);
        }

        // The press half of an auto-repeat whose release was read on its own.
        if (auto released = releasedKeyCodes.find (code); released != releasedKeyCodes.end())
        {
            // A release seen at 5000 ms makes a press at 5030 a repeat, but one at 5041 a new
            // press.
            const bool repeat = now - released->second <= repeatReleaseWindowMs;
            releasedKeyCodes.erase (released);

            if (repeat)
            {
                heldKeyCodes[code] = now;
                return Timeline::keyPressed (key, originatingComponent);
            }
        }

        // Noted before the checks below, so repeats are filtered even when this press triggers
        // nothing.
        heldKeyCodes[code] = now;

        const int state = transport.load();
        const auto& settings = inputTriggerModes;

        if (state != 0 && state != 1)
            return false;

        const bool enabled = state == 0 ? settings.onlineEnabled : settings.offlineEnabled;
        const auto& modes = state == 0 ? settings.keyboardOnline : settings.keyboardOffline;

        if (! enabled || modes.phonicMode == 0)
            return false;

        auto* track = keyTriggerTracks[(size_t) number];

        if (track == nullptr)
            return false;

        const int played = playedSetIndex.load();
        const int ticks = bpmTrack != nullptr ? bpmTrack->secondsToTicks (played, positionSeconds.load()) : 0;
        // Alt is also the Option role: with it a press on a recording lane starts the
        // next item at once.
        const bool option = key.getModifiers().isAltDown();
        // Read before the loop below releases the lanes, this one possibly among them; afterwards
        // the answer could differ.
        const bool wasRecording = track->isRecording();
        const auto press = [&] { track->inputPressed (ticks, played, modes.pressMode == 0); };

        if (modes.phonicMode == 2)
        {
            // One recording at a time, across every lane that records.
            for (auto* list : { &noteTracks, &triggerTracks, &cameraTracks })
                for (auto* lane : *list)
                    lane->inputReleased (ticks);

            // The key of a lane that was recording only stops it, unless Alt is down.
            if (! wasRecording || option)
                press();
        }
        else if (wasRecording)
        {
            // In this mode the key toggles its own lane and leaves the others recording.
            track->inputReleased (ticks);

            if (option)
                press();
        }
        else
        {
            press();
        }

        return true;
    }

    if (key.getKeyCode() == juce::KeyPress::escapeKey)
    {
        // Lanes too: the inspector shows the set again.
        clipboardItems.clear();
        clearSelection();
        // Comes after the selection is emptied, because the inspector is rebuilt from what is
        // selected now.
        refreshTrackInfo();
        return true;
    }

    return Timeline::keyPressed (key, originatingComponent);
}

bool MainTimeline::keyStateChanged (bool isKeyDownChange)
{
    if (isKeyDownChange || heldKeyCodes.empty())
        return false;

    // One released key per call.
    for (auto it = heldKeyCodes.begin(); it != heldKeyCodes.end(); ++it)
    {
        if (! isKeyDown (it->first))
        {
            // Stamped before the erase, which invalidates the iterator the key code is read from.
            releasedKeyCodes[it->first] = millisecondClock();
            heldKeyCodes.erase (it);
            return true;
        }
    }

    return false;
}
