/*
 * Creates sets on the main timeline, either empty or as a copy of the viewed one. Both operations
 * take the lowest free set index, look for a timecode start near the viewed set that does not
 * collide with the others, pick an untaken name, and then append the node and select it. The free
 * functions at the top do the arithmetic and naming on plain values; the helpers below them
 * collect those values from the live set list.
 */
#include "engine/SetCreation.h"

#include "engine/MainTimeline.h"
#include "import/FreeTimecodeStart.h"
#include "model/Identifiers.h"
#include "model/StoredNumbers.h"
#include "tempo/BpmPoint.h"
#include "tempo/BpmTrack.h"
#include "tempo/SignatureTrack.h"
#include "tempo/TempoMapMath.h"
#include "tracks/ContentBase.h"
#include "tracks/TimelineTrack.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace
{
const juce::String untitledSetName ("Untitled Set");
} // namespace

int wholeSecondOfSetStart (double timecodeStart)
{
    // NaN would pass through the clamp below, and converting it to int is undefined.
    if (std::isnan (timecodeStart))
        return 0;

    // The clamp comes before the cast because an out of range double has no defined int value.
    // Truncation is towards zero: 3599.9 gives 3599 and -0.5 gives 0.
    return (int) juce::jlimit ((double) INT_MIN, (double) INT_MAX, std::trunc (timecodeStart));
}

int chooseNewSetTimecodeStart (std::vector<TimecodeSpan> sets, int viewedSetStart, int newSetLength)
{
    // `sets` is a copy, so sorting it leaves the caller's order alone.
    std::sort (sets.begin(), sets.end(), [] (const TimecodeSpan& a, const TimecodeSpan& b) { return a.start < b.start; });

    // Margins are tried in their listed order and the first start that is not negative wins, so a
    // later margin counts only when the earlier ones found no room.
    for (const int margin : newSetStartMargins)
        if (const int start = findFreeTimecodeStart (sets, viewedSetStart, margin, newSetLength); start >= 0)
            return start;

    return -1;
}

TimecodeSpan timecodeSpanOfSet (double timecodeStart, double lengthSeconds)
{
    const int start = wholeSecondOfSetStart (timecodeStart);
    // Part seconds round up: a start of 3600 with length 59.2 ends at 3660. A NaN or infinite
    // length counts as 0, and the sum is made in 64 bits so that a late start is capped at INT_MAX
    // instead of overflowing.
    const double length = std::isfinite (lengthSeconds) ? juce::jlimit (0.0, 1.0e9, std::ceil (lengthSeconds)) : 0.0;
    return { start, (int) juce::jmin ((juce::int64) start + (juce::int64) length, (juce::int64) INT_MAX) };
}

std::optional<juce::String> makeNewSetName (const juce::StringArray& takenNames)
{
    if (! takenNames.contains (untitledSetName))
        return untitledSetName;

    // The plain name stands for number 1. The lowest gap is used, so a freed "Untitled Set 2" is
    // given out again.
    for (int n = 2; n <= 255; ++n)
        if (const auto candidate = untitledSetName + " " + juce::String (n); ! takenNames.contains (candidate))
            return candidate;

    return std::nullopt;
}

std::optional<juce::String> makeDuplicateSetName (const std::optional<juce::String>& sourceName,
                                                  const juce::StringArray& takenNames)
{
    const auto source = sourceName.value_or (untitledSetName);
    const auto withoutDigits = source.trimCharactersAtEnd ("0123456789");

    juce::String base = source;
    juce::int64 k = 0;

    // Only digits after a space count as a number: "Intro 3" splits into "Intro" and 3, while
    // "Intro3" stays whole and leads to "Intro3 2".
    if (withoutDigits.endsWithChar (' '))
    {
        base = withoutDigits.dropLastCharacters (1);
        // A number longer than any set count is cut to a value the loop can run from.
        const auto digits = source.substring (withoutDigits.length()).substring (0, 15);
        k = digits.getLargeIntValue();
    }

    // Counting starts at the source's own number, which is normally taken: "Intro 3" leads to
    // "Intro 4". With at most 15 digits in k, k + 255 cannot overflow.
    for (juce::int64 n = juce::jmax (k, (juce::int64) 2); n <= k + 255; ++n)
        if (const auto candidate = base + " " + juce::String (n); ! takenNames.contains (candidate))
            return candidate;

    return std::nullopt;
}

//==============================================================================
// MainTimeline's set operations

namespace
{
/** The names of the sets in use. */
juce::StringArray namesOfSetsInUse (MasterSets& sets)
{
    juce::StringArray names;

    // A set without a name property is skipped, so it does not block "Untitled Set".
    for (int i = 0; i < MasterSets::numSets; ++i)
        if (sets[i].inUse.load() && sets[i].setNode.hasProperty (IDs::name))
            names.add (sets[i].setNode[IDs::name].toString());

    return names;
}

/** The lowest set index not in use, -1 when all 256 are. */
int lowestFreeSetIndex (MasterSets& sets)
{
    for (int i = 0; i < MasterSets::numSets; ++i)
        if (! sets[i].inUse.load())
            return i;

    return -1;
}

/** How long a set runs on the timecode, seconds. */
double lengthOfSet (const MasterSet& set)
{
    return set.endSeconds.load() - set.startSeconds.load();
}

/** The start for a new set running `newSetLength` seconds near the viewed set's, or -1. */
int chooseStartNearViewedSet (MasterSets& sets, double newSetLength)
{
    std::vector<TimecodeSpan> spans;

    for (auto* set : sets.orderedSets) // in use, maybe not yet sorted
        spans.push_back (timecodeSpanOfSet (set->timecodeStart.load(), lengthOfSet (*set)));

    const auto& viewed = sets[viewedSetIndex.load()];
    const int wanted = viewed.inUse.load() ? wholeSecondOfSetStart (viewed.timecodeStart.load()) : 0;
    // Measured from 0, the length gets the same rounding up as the spans it must fit between.
    const auto length = timecodeSpanOfSet (0.0, newSetLength);
    return chooseNewSetTimecodeStart (std::move (spans), wanted, length.end - length.start);
}
} // namespace

void MainTimeline::addNewSet (const juce::String& name)
{
    auto& sets = getSetList();
    const int setIndex = lowestFreeSetIndex (sets);

    if (setIndex < 0)
        return;

    // A new set runs its default length at the default tempo.
    const double newSetLength = MasterSet::defaultDurationTick / TempoMapMath::ticksPerQuarter * 60.0 / BpmPoint::defaultTempo;
    const int start = chooseStartNearViewedSet (sets, newSetLength);

    // Index and start are both settled before the tree is touched, so giving up here changes
    // nothing.
    if (start < 0)
        return;

    juce::ValueTree set (IDs::masterSet);
    set.setProperty (IDs::setIndex, setIndex, nullptr);
    set.setProperty (IDs::timecodeStart, start, nullptr);

    // If every generated name is taken, the set goes in without one.
    if (name.isNotEmpty())
        set.setProperty (IDs::name, name, nullptr);
    else if (const auto generated = makeNewSetName (namesOfSetsInUse (sets)))
        set.setProperty (IDs::name, *generated, nullptr);

    // Appending is the one undoable step; the properties were set on a node still outside the
    // tree. The selection follows, once the set it names exists, and is not recorded for undo.
    masterSets.appendChild (set, undoManager);
    masterSets.setProperty (IDs::selectedSetIndex, setIndex, nullptr);
}

void MainTimeline::duplicateViewedSet()
{
    auto& sets = getSetList();
    const int setIndex = lowestFreeSetIndex (sets);

    if (setIndex < 0)
        return;

    const int viewed = viewedSetIndex.load();
    juce::ValueTree copy (IDs::masterSet);

    // createCopy detaches the copy, so the edits below leave the source set alone. Without a
    // match, the bare node made above is used.
    for (const auto& set : masterSets)
        if (set.hasType (IDs::masterSet) && readStoredInt (set[IDs::setIndex], -1) == viewed)
            copy = set.createCopy();

    copy.setProperty (IDs::setIndex, setIndex, nullptr);
    // A set's guid names that one set: the copy is another.
    copy.setProperty (IDs::guid, juce::Uuid().toString(), nullptr);

    const auto& viewedSet = sets[viewed];
    const int start = chooseStartNearViewedSet (sets, viewedSet.inUse.load() ? lengthOfSet (viewedSet) : 0.0);

    // This has to come before the tracks copy their contents, or they would hold items for a set
    // that is never added.
    if (start < 0)
        return;

    copy.setProperty (IDs::timecodeStart, start, nullptr);

    const auto sourceName = copy.hasProperty (IDs::name) ? std::optional<juce::String> (copy[IDs::name].toString())
                                                         : std::nullopt;

    // If no name is free, the copy keeps the source's name.
    if (const auto name = makeDuplicateSetName (sourceName, namesOfSetsInUse (sets)))
        copy.setProperty (IDs::name, *name, nullptr);

    // The region lane keeps its regions to the set they were made in.
    if (bpmTrack != nullptr)
        bpmTrack->copyViewedSetContentsTo (setIndex);

    if (signatureTrack != nullptr)
        signatureTrack->copyViewedSetContentsTo (setIndex);

    for (const auto& track : tracks)
        track->copyViewedSetContentsTo (setIndex);

    masterSets.appendChild (copy, undoManager);
    masterSets.setProperty (IDs::selectedSetIndex, setIndex, nullptr);
}
