/*
 * A scriptable show for tests: actions append one line each to a shared log and, where the show
 * models the value, change plain public fields that the getters read back. A test fills the
 * fields, sends commands through the base interface and compares the joined log with the expected
 * text. A refused action returns false before it touches the log, so a refusal leaves no line. The
 * set lookups report a miss as -1 and log nothing.
 */
#pragma once

#include "triggers/RemoteControlTarget.h"

#include <algorithm>
#include <map>

//==============================================================================
/**
    A small show for the remote control grammar: sets in list order with names and
    starts, regions per set, tracks and cameras by name. Every action is recorded as
    one line of text ("transport 0", "playhead 4", "set 2", ...) and applied to the
    show's own state, so a later command sees its effect.
*/
class RecordingRemoteTarget : public RemoteControlTarget
{
public:
    juce::StringArray calls;

    int transport = 1, externalSyncState = 0, playedSet = 0, viewedSet = 0;
    double playhead = 0.0;
    // Play order, kept apart from the set indexes themselves: { 0, 2, 1 } plays set 2 straight
    // after set 0.
    std::vector<int> setOrder { 0 };
    std::map<int, juce::String> setNames;
    std::map<int, double> setStarts;
    std::map<int, std::vector<Region>> regions;
    juce::StringArray trackNames, cameraNames;
    bool hasProjectSettings = true, hasExternalSyncNode = true;
    InputTriggerModes inputSettings;

    juce::String joinedCalls() const { return calls.joinIntoString ("; "); }

    /** Seconds with up to three decimals and no trailing zeros: "14.5", "13". */
    static juce::String formatSeconds (double seconds)
    {
        // Exactly three decimals first, so that a dot is present to stop the trimming of zeros:
        // 14.5 goes "14.500", "14.5", while 10 goes "10.000", "10.", "10". Trimming zeros without
        // that dot would turn 10 into 1.
        auto text = juce::String (seconds, 3);
        return text.trimCharactersAtEnd ("0").trimCharactersAtEnd (".");
    }

    int getTransportState() override { return transport; }
    void setTransportState (int state) override { transport = state; calls.add ("transport " + juce::String (state)); }
    int getExternalSyncState() override { return externalSyncState; }
    double getPlayheadSeconds() override { return playhead; }
    void setPlayheadSeconds (double seconds) override { playhead = seconds; calls.add ("playhead " + formatSeconds (seconds)); }
    void jumpBack() override { calls.add ("jumpBack"); }
    bool takeOver() override { calls.add ("takeOver"); return machineAnswers; }
    bool handOver() override { calls.add ("handOver"); return machineAnswers; }
    // Answer given by both takeOver() and handOver(). The attempt is logged either way, so a test
    // can set this to false and still see that the link was asked.
    bool machineAnswers = true;   // the link took over / handed over

    int getPlayedSetIndex() override { return playedSet; }
    int getViewedSetIndex() override { return viewedSet; }
    // The played and the viewed set move together here; a test that needs them to differ assigns
    // the two fields directly.
    void switchToSet (int setIndex) override { playedSet = viewedSet = setIndex; calls.add ("set " + juce::String (setIndex)); }

    int nextSetIndex (int setIndex) override
    {
        const auto it = std::find (setOrder.begin(), setOrder.end(), setIndex);
        // An index that is not in the list and the last set both give -1. The end test has to come
        // first, because stepping past end() is undefined.
        return it == setOrder.end() || it + 1 == setOrder.end() ? -1 : *(it + 1);
    }

    int previousSetIndex (int setIndex) override
    {
        const auto it = std::find (setOrder.begin(), setOrder.end(), setIndex);
        // The first set has no predecessor, so begin() is ruled out before the step back.
        return it == setOrder.end() || it == setOrder.begin() ? -1 : *(it - 1);
    }

    int findSetIndexByName (const juce::String& name) override
    {
        // The map runs in ascending index order, so when two names are equal apart from case the
        // lowest index wins, whatever setOrder says.
        for (const auto& [index, setName] : setNames)
            if (setName.equalsIgnoreCase (name))
                return index;
        return -1;
    }

    // count() is asked first because operator[] on a map would insert an entry for an unknown set.
    double getSetStartSeconds (int setIndex) override { return setStarts.count (setIndex) ? setStarts[setIndex] : 0.0; }
    std::vector<Region> getRegions (int setIndex) override { return regions.count (setIndex) ? regions[setIndex] : std::vector<Region>(); }

    // The command is logged as its enum number, so expected texts depend on the order of the
    // enumerators.
    void runEditingCommand (RemoteEditingCommand command) override { calls.add ("edit " + juce::String ((int) command)); }
    void selectTcNetDeck (int deckIndex) override { calls.add ("deck " + juce::String (deckIndex)); }
    void setClientsBlind (bool blind) override { calls.add ("blind " + juce::String ((int) blind)); }

    bool setInputTriggerEnabled (bool online, bool enabled) override
    {
        if (! hasProjectSettings)
            return false;
        (online ? inputSettings.onlineEnabled : inputSettings.offlineEnabled) = enabled;
        calls.add (juce::String (online ? "online " : "offline ") + juce::String ((int) enabled));
        return true;
    }

    bool setExternalSyncEnabled (bool enabled) override
    {
        if (! hasExternalSyncNode)
            return false;
        calls.add ("sync " + juce::String ((int) enabled));
        return true;
    }

    InputTriggerModes getInputTriggerModes() override { return inputSettings; }

    bool sendInputEvent (const juce::String& trackName, int phonicMode, int pressMode, bool isPress) override
    {
        // The search ignores case, but the log uses the stored spelling: asking for "lights" when
        // the list holds "Lights" logs "input Lights ...".
        const int index = trackNames.indexOf (trackName, true);
        if (index < 0)
            return false;
        calls.add ("input " + trackNames[index] + " " + juce::String (phonicMode) + " " + juce::String (pressMode)
                   + (isPress ? " press" : " release"));
        return true;
    }

    bool setTrackTriggersBlocked (const juce::String& name, BlockMode mode, bool allTracks) override
    {
        // Blocking all tracks is decided before the name is looked up, so the name may be empty or
        // unknown, and the call succeeds even with no tracks.
        if (allTracks)
        {
            calls.add ("block all " + juce::String ((int) mode));
            return true;
        }
        const int index = trackNames.indexOf (name, true);
        if (index < 0)
            return false;
        calls.add ("block " + trackNames[index] + " " + juce::String ((int) mode));
        return true;
    }

    bool setCameraBlockedByIndex (int number, BlockMode mode) override
    {
        // Camera numbers count from 1: with two cameras, 1 and 2 are accepted, 0 and 3 refused.
        if (number < 1 || number > cameraNames.size())
            return false;
        calls.add ("camera #" + juce::String (number) + " " + juce::String ((int) mode));
        return true;
    }

    bool setCameraBlockedByName (const juce::String& name, BlockMode mode) override
    {
        // Unlike the track lookups this match is case-sensitive, so the name logged below equals
        // the stored one.
        if (! cameraNames.contains (name))
            return false;
        calls.add ("camera " + name + " " + juce::String ((int) mode));
        return true;
    }
};
