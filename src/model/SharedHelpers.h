#pragma once

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>
#include <juce_graphics/juce_graphics.h>
#include <juce_osc/juce_osc.h>

#include "model/FpsType.h"

#include <string>
#include <vector>

//==============================================================================
/*
    Stateless conversions between values and the texts the operator sees and types,
    plus a few project-tree utilities.

    "Round" in these functions means to the nearest integer with halves away from
    zero. Integers read from text follow atoi: leading blanks, an optional sign, the
    leading run of digits, 0 when there is none.

    Everything except the tree utilities may be called from any thread; the tree
    utilities belong to the message thread.
*/

//==============================================================================
// Times and timecodes

/** Seconds as "SS.mmm", "MM:SS.mmm" from one minute, or "HH:MM:SS.mmm" from one hour
    (or always, with forceHours). Hours do not wrap at 24.
*/
juce::String formatTime (double seconds, bool forceHours);

/** formatTime appended to `out` (UTF-8), for writers that format many times. */
void appendFormattedTime (std::string& out, double seconds, bool forceHours);

/** No text of formatTime is longer. */
constexpr size_t maxFormattedTimeLength = 64;

/** formatTime written at `out`, which has room for maxFormattedTimeLength characters;
    returns the end of what was written. */
char* writeFormattedTime (char* out, double seconds, bool forceHours) noexcept;

/** Reads "S", "M:S" or "H:M:S", the last part with an optional fraction.
    Returns -1 for text that is not of that form.
*/
double parseTimeText (const juce::String& text);

/** "HH:MM:SS:FF" (or "HH:MM:SS") of a time at a frame rate; hours wrap at 24.
    For 29.97 drop-frame the labels 00 and 01 are skipped at the start of every minute
    except every tenth.
*/
juce::String formatTimecode (double seconds, FpsType fpsType, bool withFrames);

/** Reads "H:M:S:F" (any of ':' and '.' as separators); a last part of exactly three
    characters is milliseconds instead of frames. Never fails.
*/
double parseTimecodeText (const juce::String& text, FpsType fpsType);

/** "1h 2m 5.5s", "2m 0s", "0.25s" (compact: no blanks); "0s" for zero or less. */
juce::String formatDuration (double seconds, bool compact);

/** One step of reading a typed duration: takes the number written directly before the
    first `unit` in `text`, adds number x factor to `total` and removes that number and
    unit from `text`. Leaves both alone when `unit` does not occur.
*/
void addDurationToken (juce::String& text, double& total, const juce::String& unit, double factor);

/** Two-digit text: 100 and more give "00", values below 10 get a leading "0". */
juce::String twoDigitText (int value);

//==============================================================================
// Numbers

/** Cleans typed text into a number (at most one '.', a '-' only in front, at most
    maxDecimals decimals but at least one) and clamps it to min..max.
*/
double parseClampedNumber (const juce::String& text, int maxDecimals, double min, double max);

/** The element of an ascending list nearest to x; ties go to the larger element.
    Throws std::runtime_error ("Vector is empty.") for an empty list.
*/
double nearestValue (const std::vector<double>& sortedValues, double x);

//==============================================================================
// Colours (texts of eight hexadecimal digits, alpha first)

/** "#rrggbb" of an alpha-first colour text; "#ffffff" for a text of 7 characters or fewer. */
juce::String colourToHtml (const juce::String& colourText);

/** "r,g,b" in decimal of a colour text. */
juce::String colourToRgbText (const juce::String& colourText);

/** White or black, whichever reads better on the given ARGB background. */
juce::Colour contrastingTextColour (juce::uint32 argb);

/** A random opaque colour as eight lower-case hexadecimal digits. */
juce::String randomColourHex();

//==============================================================================
// Versions, addresses, time stamps, OSC

/** Compares dotted version texts: 1 when a is older than b, -1 when newer, 0 when equal,
    2 when they have different numbers of parts.
*/
int compareVersions (const juce::String& a, const juce::String& b);

/** Four dot-separated decimal parts 0..255 without leading zeros; blanks around the
    whole text are allowed.
*/
bool isValidIPv4Address (const juce::String& text);

/** a.b.c.d from text, each part's integer reduced to its low 8 bits. Does not validate. */
juce::IPAddress parseIPv4Address (const juce::String& text);

/** A valid IPv4 address (as isValidIPv4Address) of this machine: any 127/8 address, or
    one of its interfaces' addresses. */
bool isLocalIPv4Address (const juce::String& text);

/** The current local time as "YYYYMMDD_HHMMSS". */
juce::String timestampText();

/** The integer a text starts with, as atoi reads it: leading blanks, an optional sign,
    then digits up to the first other character; values beyond the int range saturate.
    This is how an OSC "i" argument's text becomes its value.
*/
int leadingInteger (const juce::String& text) noexcept;

/** The text itself when it is well-formed UTF-8; otherwise a copy in which every byte
    that starts no complete shortest-form sequence is U+FFFD (which no OSC address
    may hold). A damaged project may hold such
    texts, and JUCE reads past the end of a cut sequence: texts are made whole before
    they are split or handed to the event thread. */
juce::String sanitizeUtf8 (const juce::String& text);

/** Builds a message from "/address, type, value, type, value ..." with the types
    "i", "f" and "s". Blanks in the address become '_'; a "s" value keeps its blanks.
    Text without a leading "/" address, or with an address that OSC cannot carry,
    gives a message to "/" without arguments. Damaged UTF-8 is made whole first.
*/
juce::OSCMessage parseOscMessageTemplate (const juce::String& text);

//==============================================================================
// Project tree

/** Gives every node below and including `node` that has a `guid` a fresh one, without undo. */
void renewGuids (juce::ValueTree node);

/** The node's `guid` as text, empty when it has none. */
juce::String guidOf (const juce::ValueTree& node);

/** node.setProperty (name, value, undoManager), for values that may hold binary blocks
    (read from a project, or a change from another machine). JUCE compares the new
    value with the old one first, and compares two empty blocks with memcmp on null
    pointers, which is undefined: where both values hold an empty block, they are
    compared here instead, and a value that differs replaces the old one by a removal
    and an addition (which moves the property to the end of the node). */
void setTreeProperty (juce::ValueTree node, const juce::Identifier& name, const juce::var& value,
                      juce::UndoManager* undoManager);

/** target.copyPropertiesFrom (source, undoManager), each property set by setTreeProperty. */
void copyTreeProperties (juce::ValueTree target, const juce::ValueTree& source, juce::UndoManager* undoManager);

/** target.copyPropertiesAndChildrenFrom (source, undoManager), the properties copied by
    copyTreeProperties. */
void copyTreePropertiesAndChildren (juce::ValueTree target, const juce::ValueTree& source, juce::UndoManager* undoManager);

/** The first child of `parent` of the type, appended without undo when there is none;
    an invalid tree when `parent` is invalid. */
juce::ValueTree getOrAppendChild (juce::ValueTree parent, const juce::Identifier& type);

/** Removes every item of every set of a content track, then the track itself, all through
    `undoManager`; a group track has this done to each of its tracks and stays. Other
    nodes are left alone.
*/
void clearTrackContentSets (juce::ValueTree track, juce::UndoManager* undoManager);
