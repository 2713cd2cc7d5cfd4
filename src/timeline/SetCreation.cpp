#include "timeline/SetCreation.h"

#include "timeline/MainTimeline.h"
#include "timeline/FreeTimecodeStart.h"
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
#include <cstdint>

namespace
{
const juce::String untitledSetName ("Untitled Set");
} // namespace

int wholeSecondOfSetStart (double timecodeStart)
{
    if (std::isnan (timecodeStart))
        return 0;

    return (int) juce::jlimit ((double) INT_MIN, (double) INT_MAX, std::trunc (timecodeStart));
}

namespace
{
/** Seconds a new set may not start at: a closed range, first <= last. */
struct BarredStarts
{
    std::int64_t first, last;
};

/** The start nearest `wanted` (the later one on a tie) for a new set running `length`
    seconds that starts at least `margin` seconds from every set's start and whose
    whole length is clear of every set; -1 when the day holds none. */
int findStartSpacedFromStarts (const std::vector<TimecodeSpan>& sets, int wanted, int margin, int length)
{
    constexpr std::int64_t secondsPerDay = 86400;
    const std::int64_t m = margin, len = std::max (0, length);
    const std::int64_t lastStart = secondsPerDay - 1 - std::max<std::int64_t> (0, len - 1);

    if (lastStart < 0)
        return -1;

    std::vector<BarredStarts> barred;
    barred.reserve (sets.size() * 2);

    for (const auto& set : sets)
    {
        const std::int64_t start = set.start, end = std::max (set.start, set.end);
        barred.push_back ({ start - m + 1, start + m - 1 });

        // [s, s + len) meets [start, end) when s < end and s + len > start.
        if (end > start || len > 0)
            barred.push_back ({ start - len + 1, end - 1 });
    }

    std::sort (barred.begin(), barred.end(), [] (const BarredStarts& a, const BarredStarts& b) { return a.first < b.first; });

    // The free ranges of [0, lastStart] between the barred ones.
    std::vector<BarredStarts> free;
    std::int64_t next = 0;

    for (const auto& range : barred)
    {
        if (range.first > next)
            free.push_back ({ next, std::min (range.first - 1, lastStart) });

        next = std::max (next, range.last + 1);

        if (next > lastStart)
            break;
    }

    // After the last set only with a margin's room before the end of the day.
    if (next <= lastStart && next < secondsPerDay - m)
        free.push_back ({ next, lastStart });

    const std::int64_t w = std::clamp<std::int64_t> (wanted, 0, lastStart);
    std::int64_t below = -1, above = -1;

    for (const auto& range : free)
    {
        if (range.first > range.last)
            continue;

        if (range.first <= w && w <= range.last)
            return (int) w;

        if (range.last < w)
            below = range.last;
        else if (above < 0)
            above = range.first;
    }

    if (below >= 0 && (above < 0 || w - below < above - w))
        return (int) below;

    return (int) above;
}
} // namespace

int chooseNewSetTimecodeStart (std::vector<TimecodeSpan> sets, int viewedSetStart, int newSetLength)
{
    for (const int margin : newSetStartMargins)
        if (const int start = findStartSpacedFromStarts (sets, viewedSetStart, margin, newSetLength); start >= 0)
            return start;

    return -1;
}

TimecodeSpan timecodeSpanOfSet (double timecodeStart, double lengthSeconds)
{
    const int start = wholeSecondOfSetStart (timecodeStart);
    const double length = std::isfinite (lengthSeconds) ? juce::jlimit (0.0, 1.0e9, std::ceil (lengthSeconds)) : 0.0;
    return { start, (int) juce::jmin ((juce::int64) start + (juce::int64) length, (juce::int64) INT_MAX) };
}

std::optional<juce::String> makeNewSetName (const juce::StringArray& takenNames)
{
    if (! takenNames.contains (untitledSetName))
        return untitledSetName;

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

    if (withoutDigits.endsWithChar (' '))
    {
        base = withoutDigits.dropLastCharacters (1);
        // A number longer than any set count is cut to a value the loop can run from.
        const auto digits = source.substring (withoutDigits.length()).substring (0, 15);
        k = digits.getLargeIntValue();
    }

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

    if (start < 0)
        return;

    juce::ValueTree set (IDs::masterSet);
    set.setProperty (IDs::setIndex, setIndex, nullptr);
    set.setProperty (IDs::timecodeStart, start, nullptr);

    if (name.isNotEmpty())
        set.setProperty (IDs::name, name, nullptr);
    else if (const auto generated = makeNewSetName (namesOfSetsInUse (sets)))
        set.setProperty (IDs::name, *generated, nullptr);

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

    for (const auto& set : masterSets)
        if (set.hasType (IDs::masterSet) && readStoredInt (set[IDs::setIndex], -1) == viewed)
            copy = set.createCopy();

    copy.setProperty (IDs::setIndex, setIndex, nullptr);
    // A set's guid names that one set: the copy is another.
    copy.setProperty (IDs::guid, juce::Uuid().toString(), nullptr);

    const auto& viewedSet = sets[viewed];
    const int start = chooseStartNearViewedSet (sets, viewedSet.inUse.load() ? lengthOfSet (viewedSet) : 0.0);

    if (start < 0)
        return;

    copy.setProperty (IDs::timecodeStart, start, nullptr);

    const auto sourceName = copy.hasProperty (IDs::name) ? std::optional<juce::String> (copy[IDs::name].toString())
                                                         : std::nullopt;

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
