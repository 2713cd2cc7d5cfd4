/*
 * Turns an OSC address and its arguments into calls on the remote control target. The optional
 * prefix is stripped, the rest is split at its slashes, and the number of pieces together with the
 * first word picks the handler. As the address begins with a slash, piece 0 is empty and the first
 * word is piece 1, so "/play" has two pieces. Handlers return true when the command was carried
 * out, and jumps to regions and sets end in one shared step that moves set, playhead and transport
 * in order.
 */
#include "triggers/OscCommandInterpreter.h"

#include <algorithm>
#include <cmath>

namespace
{
// One day in seconds, the upper limit for relative moves and for the last region a counted jump
// may fall back to.
constexpr double maxShowSeconds = 86400.0;

bool is (const juce::String& word, const char* expected)
{
    return word.equalsIgnoreCase (expected);
}

/** Splits at every "/": empty pieces count, an empty text gives none. */
juce::StringArray splitAddress (const juce::String& text)
{
    // "/region/next" gives "", "region" and "next". A slash at the end adds one more empty piece,
    // which changes the count that dispatch() goes by.
    juce::StringArray tokens;

    if (text.isEmpty())
        return tokens;

    int start = 0;

    for (;;)
    {
        const int slash = text.indexOfChar (start, '/');

        if (slash < 0)
        {
            tokens.add (text.substring (start));
            return tokens;
        }

        tokens.add (text.substring (start, slash));
        start = slash + 1;
    }
}

// Reads a piece without a range check at the caller. A missing piece comes back empty and so
// matches no command word.
juce::String token (const juce::StringArray& tokens, int index)
{
    return juce::isPositiveAndBelow (index, tokens.size()) ? tokens[index] : juce::String();
}

bool hasOnlyArgument (const OscInputMessage& message, OscArgument::Type type)
{
    return message.arguments.size() == 1 && message.arguments[0].type == type;
}

/** "block", "toggle_block" or "unblock" as a blocking mode; false for any other word. */
bool parseBlockMode (const juce::String& word, BlockMode& mode)
{
    // On an unknown word the mode is left unset, so callers must not read it after a false result.
    if (is (word, "block"))
        mode = BlockMode::block;
    else if (is (word, "toggle_block"))
        mode = BlockMode::toggle;
    else if (is (word, "unblock"))
        mode = BlockMode::unblock;
    else
        return false;

    return true;
}
} // namespace

juce::String OscCommandInterpreter::sanitisePrefix (const juce::String& text)
{
    // Slashes and spaces are dropped along with other characters, so the prefix is always a single
    // word: "/my stage/" becomes "/mystage". If nothing is left it stays empty, and handle() then
    // accepts addresses without a prefix.
    auto kept = text.retainCharacters ("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-.");
    return kept.isEmpty() ? kept : "/" + kept;
}

OscCommandInterpreter::Outcome OscCommandInterpreter::handle (const OscInputMessage& message)
{
    const auto& address = message.address;

    if (! address.startsWithChar ('/'))
        return Outcome::notLogged;

    // The prefix ends at a word boundary: "/stage" takes "/stage/play", not "/stage2/play".
    if (prefix.isNotEmpty())
    {
        if (! address.startsWithIgnoreCase (prefix))
            return Outcome::notHandled;

        // Reading at the very end of the address gives 0, so an address equal to the prefix passes
        // this check. It then has no words left and ends as not handled.
        const auto next = address[prefix.length()];

        if (next != 0 && next != '/')
            return Outcome::notHandled;
    }

    // With the prefix "/stage", the address "/stage/play" leaves "/play". Spaces are removed from
    // the words, but not from the prefix part, which was compared as received.
    const auto words = address.substring (prefix.length()).removeCharacters (" ");
    return dispatch (message, splitAddress (words)) ? Outcome::handled : Outcome::notHandled;
}

// Chooses the handler by the number of pieces first, so the same word can mean different things:
// "record" with four pieces switches input triggers on or off, with three pieces and a string it
// plays a track.
bool OscCommandInterpreter::dispatch (const OscInputMessage& message, const juce::StringArray& tokens)
{
    const int n = tokens.size();
    const auto t1 = token (tokens, 1), t2 = token (tokens, 2), t3 = token (tokens, 3);

    // Only "enable" switches on; any other last word switches off.
    if (n == 4 && is (t1, "record") && (is (t2, "online") || is (t2, "offline")))
        return target.setInputTriggerEnabled (is (t2, "online"), is (t3, "enable"));

    if (n == 3 && is (t1, "client"))
    {
        if (is (t2, "blind") || is (t2, "unblind"))
        {
            target.setClientsBlind (is (t2, "blind"));
            return true;
        }

        return false;
    }

    if (n == 3 && is (t1, "record") && hasOnlyArgument (message, OscArgument::Type::string))
        return handleRecordMessage (message, tokens);

    if (n == 2)
        return handleSingleWord (message, t1);

    return handleGeneralWords (message, tokens);
}

// Handles addresses of one word. Words that need no argument are tried first, and these ignore any
// arguments that were sent.
bool OscCommandInterpreter::handleSingleWord (const OscInputMessage& message, const juce::String& word)
{
    static const std::pair<const char*, RemoteEditingCommand> editingWords[] = {
        { "auto_zoom_set", RemoteEditingCommand::autoZoomOnSet },
        { "auto_zoom_content", RemoteEditingCommand::autoZoomOnContent },
        { "zoom_in_tracks", RemoteEditingCommand::zoomInTracks },
        { "zoom_out_tracks", RemoteEditingCommand::zoomOutTracks },
        { "quantize", RemoteEditingCommand::quantize },
        { "split", RemoteEditingCommand::splitSelected },
        { "split_all", RemoteEditingCommand::splitAll },
        { "undo", RemoteEditingCommand::undo },
        { "redo", RemoteEditingCommand::redo },
        { "cut", RemoteEditingCommand::cut },
        { "copy", RemoteEditingCommand::copy },
        { "paste", RemoteEditingCommand::paste },
        { "duplicate", RemoteEditingCommand::duplicate },
        { "select_all", RemoteEditingCommand::selectAll },
        { "insert_at_cursor", RemoteEditingCommand::insertAtCursor },
    };

    if (is (word, "pause"))
    {
        target.setTransportState (1);
        return true;
    }

    if (is (word, "play"))
    {
        target.setTransportState (0);
        return true;
    }

    if (is (word, "stop"))
    {
        // Stop is a pause followed by a jump back, whereas "pause" leaves the playhead where it
        // halted.
        target.setTransportState (1);
        target.jumpBack();
        return true;
    }

    if (is (word, "back"))
    {
        target.jumpBack();
        return true;
    }

    // Main and backup: handled when the machine took over or handed over.
    if (is (word, "takeover"))
        return target.takeOver();

    if (is (word, "handover"))
        return target.handOver();

    for (const auto& [text, command] : editingWords)
    {
        if (is (word, text))
        {
            target.runEditingCommand (command);
            return true;
        }
    }

    // Rebuilds the pieces so the shared handlers can be used. They find no second word, so
    // "region" or "set" alone needs an argument to do anything, and it never starts playback.
    const juce::StringArray tokens { "", word };

    if (is (word, "region"))
        return handleRegionMessage (message, tokens, 1);

    if (is (word, "set"))
        return handleSetMessage (message, tokens, 1);

    if (is (word, "deck"))
    {
        if (! hasOnlyArgument (message, OscArgument::Type::int32))
            return false;

        const int deck = message.arguments[0].intValue;

        // Decks are numbered 1 to 4 in the message and 0 to 3 in the target.
        if (deck < 1 || deck > 4)
            return false;

        target.selectTcNetDeck (deck - 1);
        return true;
    }

    if (is (word, "forward") || is (word, "move"))
        return handleMoveMessage (message, true);

    if (is (word, "rewind"))
        return handleMoveMessage (message, false);

    return false;
}

// Handles addresses of any other length that dispatch() has not claimed, including those without
// words, which match nothing and return false.
bool OscCommandInterpreter::handleGeneralWords (const OscInputMessage& message, const juce::StringArray& tokens)
{
    const auto t1 = token (tokens, 1);

    if (is (t1, "region"))
        return handleRegionMessage (message, tokens, 1);

    if (is (t1, "set"))
        return handleSetMessage (message, tokens, 1);

    if (is (t1, "track"))
        return handleTrackMessage (message, tokens);

    if (is (t1, "videoswitcher"))
        return handleVideoSwitcherMessage (message, tokens, 1);

    if (tokens.size() == 3 && is (t1, "sync"))
    {
        const auto word = token (tokens, 2);

        if (is (word, "enable"))
            return target.setExternalSyncEnabled (true);

        if (is (word, "disable"))
        {
            // Stops the transport only if it is following the external source, and does so before
            // the sync is switched off. A transport running on its own keeps playing.
            if (target.getExternalSyncState() == 1)
                target.setTransportState (1);

            return target.setExternalSyncEnabled (false);
        }
    }

    return false;
}

//==============================================================================
void OscCommandInterpreter::jumpToSetPosition (bool play, int setIndex, double seconds)
{
    if (setIndex >= 0)
        target.switchToSet (setIndex);

    // The position is set after the switch, because the seconds belong to the new set, and
    // playback is requested last so that it starts from there.
    target.setPlayheadSeconds (seconds);

    if (play)
        target.setTransportState (0);
}

// The arguments pick the kind of jump: none for the neighbouring region, an integer for several
// regions on, one string for a region name, two strings for a set name and a region name.
bool OscCommandInterpreter::handleRegionMessage (const OscInputMessage& message, const juce::StringArray& tokens, int index)
{
    const auto word = token (tokens, index + 1);
    // A final "play" starts playback after the jump, as in "/region/next/play". Unlike the other
    // words it must be in lower case. Callers pass at least two pieces, so the last one exists.
    const bool play = tokens[tokens.size() - 1] == "play";
    const auto& args = message.arguments;
    const double playhead = target.getPlayheadSeconds();
    const int playedSet = target.getPlayedSetIndex();
    const bool next = is (word, "next"), previous = is (word, "previous");

    if (args.empty())
    {
        if (! next && ! previous)
            return false;

        const auto regions = target.getRegions (playedSet);

        // Both directions leave out a region that starts exactly at the playhead. With starts at
        // 10, 20 and 30 and the playhead at 20, next goes to 30 and previous to 10; at 25,
        // previous goes to 20.
        if (next)
        {
            for (const auto& region : regions)
            {
                if (region.startSeconds > playhead)
                {
                    jumpToSetPosition (play, -1, region.startSeconds);
                    return true;
                }
            }
        }
        else
        {
            for (auto it = regions.rbegin(); it != regions.rend(); ++it)
            {
                if (it->startSeconds < playhead)
                {
                    jumpToSetPosition (play, -1, it->startSeconds);
                    return true;
                }
            }
        }

        // No region is left in this direction, so the jump goes to the first region of the next
        // set or the last region of the previous one. Only that one set is tried; if it has no
        // regions, the command fails.
        const int otherSet = next ? target.nextSetIndex (playedSet) : target.previousSetIndex (playedSet);

        if (otherSet < 0)
            return false;

        const auto otherRegions = target.getRegions (otherSet);

        if (otherRegions.empty())
            return false;

        jumpToSetPosition (play, otherSet, next ? otherRegions.front().startSeconds : otherRegions.back().startSeconds);
        return true;
    }

    if (args.size() == 1 && args[0].type == OscArgument::Type::int32)
    {
        if (! next && ! previous)
            return false;

        // Zero and negative counts are treated as 1; the direction comes from the word alone.
        const int count = std::max (1, (int) args[0].intValue);
        int counted = 0;
        // Counting starts in the viewed set, whereas the jump without an argument starts in the
        // played set.
        int setIndex = target.getViewedSetIndex();
        double reference = playhead;
        int lastSet = -1;
        double lastStart = 0.0;

        // The set list holds at most 256 sets; the bound keeps a malformed order from looping.
        for (int visited = 0; setIndex >= 0 && visited < 256; ++visited)
        {
            const auto regions = target.getRegions (setIndex);
            std::vector<double> starts;

            // Going forward, a region that starts exactly at the playhead counts as the first.
            // With starts at 10, 20 and 30 and the playhead at 20, a count of 2 reaches 20 and
            // then 30, and jumps to 30.
            if (next)
            {
                for (const auto& region : regions)
                    if (region.startSeconds >= reference)
                        starts.push_back (region.startSeconds);
            }
            else
            {
                for (auto it = regions.rbegin(); it != regions.rend(); ++it)
                    if (it->startSeconds < reference)
                        starts.push_back (it->startSeconds);
            }

            for (const double start : starts)
            {
                // Remembers the furthest region reached, in case the sets run out before the count
                // is met.
                lastSet = setIndex;
                lastStart = start;

                if (++counted == count)
                {
                    jumpToSetPosition (play, setIndex, start);
                    return true;
                }
            }

            setIndex = next ? target.nextSetIndex (setIndex) : target.previousSetIndex (setIndex);
            // The playhead matters only in the first set. In later sets the search begins at 0
            // going forward, or from a very high position going back, so that their regions are
            // counted from the near end.
            reference = next ? 0.0 : 2147483647.0;
        }

        // Fewer regions were found than asked for, so the jump goes to the last one reached: a
        // count of 5 with three regions left lands on the third. It fails if none was found or if
        // that start lies outside the day.
        if (counted == 0 || lastStart < 0.0 || lastStart >= maxShowSeconds)
            return false;

        jumpToSetPosition (play, lastSet, lastStart);
        return true;
    }

    if (args.size() == 1 && args[0].type == OscArgument::Type::string)
    {
        // A single name is looked up in the played set only, ignoring letter case, and the first
        // match wins. The set is not switched.
        for (const auto& region : target.getRegions (playedSet))
        {
            if (region.name.equalsIgnoreCase (args[0].stringValue))
            {
                jumpToSetPosition (play, -1, region.startSeconds);
                return true;
            }
        }

        return false;
    }

    if (args.size() == 2 && args[0].type == OscArgument::Type::string && args[1].type == OscArgument::Type::string)
    {
        // The first string names the set and the second the region. The set is switched only once
        // the region has been found, so a wrong name changes nothing.
        const int setIndex = target.findSetIndexByName (args[0].stringValue);

        if (setIndex < 0)
            return false;

        for (const auto& region : target.getRegions (setIndex))
        {
            if (region.name.equalsIgnoreCase (args[1].stringValue))
            {
                jumpToSetPosition (play, setIndex, region.startSeconds);
                return true;
            }
        }
    }

    return false;
}

// Jumps to the start of a set, chosen by "next" or "previous" relative to the played set, or by
// name. With a name the second word matters only if it is "play", as in "/set/play".
bool OscCommandInterpreter::handleSetMessage (const OscInputMessage& message, const juce::StringArray& tokens, int index)
{
    const auto word = token (tokens, index + 1);
    const bool play = tokens[tokens.size() - 1] == "play";
    int setIndex = -1;

    if (message.arguments.empty())
    {
        if (is (word, "next"))
            setIndex = target.nextSetIndex (target.getPlayedSetIndex());
        else if (is (word, "previous"))
            setIndex = target.previousSetIndex (target.getPlayedSetIndex());
        else
            return false;
    }
    else if (hasOnlyArgument (message, OscArgument::Type::string))
    {
        setIndex = target.findSetIndexByName (message.arguments[0].stringValue);
    }
    else
    {
        return false;
    }

    // Catches a name that was not found and a missing neighbour, both of which come back negative,
    // before anything is switched.
    if (setIndex < 0 || setIndex > 255)
        return false;

    jumpToSetPosition (play, setIndex, target.getSetStartSeconds (setIndex));
    return true;
}

bool OscCommandInterpreter::handleMoveMessage (const OscInputMessage& message, bool forward)
{
    // Without an argument the move is one second.
    double offset = 1.0;

    if (message.arguments.size() == 1 && message.arguments[0].type == OscArgument::Type::int32)
        offset = message.arguments[0].intValue;
    else if (message.arguments.size() == 1 && message.arguments[0].type == OscArgument::Type::float32)
        offset = message.arguments[0].floatValue;
    else if (! message.arguments.empty())
        return false;

    // A float argument can be infinite or not a number, and neither would give a usable position
    // after the clamping below.
    if (! std::isfinite (offset))
        return false;

    if (offset == 0.0)
        return true; // a move by nothing is done

    // A negative argument reverses the direction, so rewinding by -5 moves five seconds forward.
    if (! forward)
        offset = -offset;

    // Clamped to the range from 0 to one day: rewinding 5 seconds from position 3 gives -2 and
    // ends at 0.
    const double targetSeconds = std::max (0.0, std::min (maxShowSeconds, target.getPlayheadSeconds() + offset));
    target.setPlayheadSeconds (targetSeconds);
    return true;
}

bool OscCommandInterpreter::handleVideoSwitcherMessage (const OscInputMessage& message, const juce::StringArray& tokens, int index)
{
    if (tokens.size() != 3 || message.arguments.size() != 1)
        return false;

    BlockMode mode;

    if (! parseBlockMode (token (tokens, index + 1), mode))
        return false;

    const auto& argument = message.arguments[0];

    // An integer is a camera number counted from 1, a string is its name. The target returns false
    // when there is no such camera.
    if (argument.type == OscArgument::Type::int32)
        return target.setCameraBlockedByIndex (argument.intValue, mode);

    if (argument.type == OscArgument::Type::string)
        return target.setCameraBlockedByName (argument.stringValue, mode);

    return false;
}

// Plays a track as if its input had been pressed or released. dispatch() has already made sure
// that the only argument is a string, the track name.
bool OscCommandInterpreter::handleRecordMessage (const OscInputMessage& message, const juce::StringArray& tokens)
{
    const auto settings = target.getInputTriggerModes();
    InputTriggerSourceModes modes;
    const int state = target.getTransportState();

    // The transport state selects the OSC modes: online while playing, offline while stopped. If
    // that side is switched off, or the state is neither, the message is not handled.
    if (state == 0 && settings.onlineEnabled)
        modes = settings.oscOnline;
    else if (state == 1 && settings.offlineEnabled)
        modes = settings.oscOffline;
    else
        return false;

    if (modes.phonicMode == 0)
        return false;

    // Any second word other than "press" is sent as a release.
    return target.sendInputEvent (message.arguments[0].stringValue, modes.phonicMode, modes.pressMode,
                                  is (token (tokens, 2), "press"));
}

bool OscCommandInterpreter::handleTrackMessage (const OscInputMessage& message, const juce::StringArray& tokens)
{
    const auto word = token (tokens, 2);

    // Three pieces and a string address one track or group by name, and here toggling is allowed.
    if (tokens.size() == 3 && hasOnlyArgument (message, OscArgument::Type::string))
    {
        BlockMode mode;

        if (! parseBlockMode (word, mode))
            return false;

        return target.setTrackTriggersBlocked (message.arguments[0].stringValue, mode, false);
    }

    // Four pieces without arguments address all lanes; the fourth word itself is not looked at.
    // Toggling is left out because the target treats every mode but block as unblock when it
    // writes all lanes.
    if (tokens.size() == 4 && message.arguments.empty() && (is (word, "block") || is (word, "unblock")))
        return target.setTrackTriggersBlocked ({}, is (word, "block") ? BlockMode::block : BlockMode::unblock, true);

    return false;
}
