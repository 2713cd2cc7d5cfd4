/*
 * Supplies what an export works from and records what it wrote. The set table is copied out of the
 * live master sets or a project tree, while a row keeps hold of its track's node. Time of day,
 * UUIDs and tick conversion go through replaceable functions, each with a fallback when unset.
 * File writes pass through one atomic replacement and are recorded as written or failed, and the
 * records of several steps can be merged. The last functions read reference tracks and CSV columns
 * from stored settings.
 */
#include "export/ExportJob.h"

#include "model/AtomicFileWrite.h"
#include "model/Identifiers.h"
#include "model/SharedHelpers.h"
#include "model/StoredNumbers.h"
#include "timeline/MasterSets.h"

#include <algorithm>

juce::String ExportRow::getReferenceText (bool zeroBased) const
{
    // Values other than referenceByNumber, unknown ones included, take the track's name.
    if (referenceType != referenceByNumber)
        return trackNode[IDs::name].toString();

    if (! zeroBased)
        return idReference;

    const int n = leadingInteger (idReference);
    // Typed 5 gives 4; 1, 0 and negative numbers give 0, so the result does not go below zero.
    return juce::String (n >= 2 ? n - 1 : 0);
}

ExportRow ExportRow::fromSettings (const juce::ValueTree& trackNode, const juce::ValueTree& rowSettings)
{
    ExportRow row;
    row.trackNode = trackNode;
    // A missing property reads as false, so settings without it give a disabled row although the
    // struct's own default is true.
    row.enabled = (bool) rowSettings[IDs::enabled];
    row.actionId = readStoredInt (rowSettings[IDs::actionType], 0);
    row.referenceType = readStoredInt (rowSettings[IDs::referenceType], 0);
    row.idReference = rowSettings[IDs::idReference].toString();
    return row;
}

//==============================================================================
bool ExportSetTable::inUse (int setIndex) const noexcept
{
    // The range is tested before the array is touched. The getters below rely on this and may be
    // given any index, such as the −1 of a node without a set.
    return setIndex >= 0 && setIndex < numSets && slots[static_cast<size_t> (setIndex)].inUse;
}

double ExportSetTable::timecodeStart (int setIndex) const noexcept
{
    return inUse (setIndex) ? slots[static_cast<size_t> (setIndex)].timecodeStart : 0.0;
}

int ExportSetTable::startTicks (int setIndex) const noexcept
{
    return inUse (setIndex) ? slots[static_cast<size_t> (setIndex)].startTicks : 0;
}

juce::String ExportSetTable::name (int setIndex) const
{
    return inUse (setIndex) ? slots[static_cast<size_t> (setIndex)].name : juce::String();
}

// Copies the values one by one, so later changes to the master sets do not reach the table. Slots
// not in use keep their defaults.
ExportSetTable ExportSetTable::fromMasterSets (const MasterSets& masterSets)
{
    ExportSetTable table;

    for (int i = 0; i < numSets; ++i)
    {
        const auto& set = masterSets[i];
        auto& slot = table.slots[static_cast<size_t> (i)];
        slot.inUse = set.inUse.load();

        if (slot.inUse)
        {
            slot.name = set.getNameThreadSafe();
            slot.timecodeStart = set.timecodeStart.load();
            slot.startTicks = set.startTicks.load();
        }
    }

    // Takes over the order of orderedSets as it stands; nothing is sorted here, unlike in
    // fromMasterSetsNode.
    for (auto* set : masterSets.orderedSets)
        if (set != nullptr && set->inUse.load())
            table.orderedByTimecode.push_back (set->setIndex.load());

    return table;
}

ExportSetTable ExportSetTable::fromMasterSetsNode (const juce::ValueTree& masterSetsNode)
{
    ExportSetTable table;

    for (const auto& set : masterSetsNode)
    {
        if (! set.hasType (IDs::masterSet))
            continue;

        // The fallback −1 lies out of range, so the next test drops a node without an index.
        const int index = readStoredInt (set[IDs::setIndex], -1);

        if (index < 0 || index >= numSets)
            continue;

        auto& slot = table.slots[static_cast<size_t> (index)];
        slot.inUse = true;
        slot.name = set[IDs::name].toString();
        slot.timecodeStart = (double) set[IDs::timecodeStart];
        slot.startTicks = readStoredTicks (set[IDs::startTicks]);
        table.orderedByTimecode.push_back (index);
    }

    // Sorted after the loop because the comparison looks up the starts in the filled slots. Sets
    // with equal starts stay in child order.
    std::stable_sort (table.orderedByTimecode.begin(), table.orderedByTimecode.end(),
                      [&table] (int a, int b) { return table.timecodeStart (a) < table.timecodeStart (b); });
    return table;
}

//==============================================================================
double ExportJob::secs (int ticks, int setIndex) const
{
    // Calling an unset std::function would throw, hence the test.
    return ticksToSeconds != nullptr ? ticksToSeconds (ticks, setIndex) : 0.0;
}

juce::String ExportJob::dateTimeText() const
{
    if (localDateTime != nullptr)
        return localDateTime();

    return juce::Time::getCurrentTime().formatted ("%Y-%m-%d %H:%M:%S");
}

namespace
{
// Dropping everything but hexadecimal digits lets a UUID source that writes dashes serve as well.
juce::String uuidHex (const ExportJob& job)
{
    auto text = job.newUuidHex != nullptr ? job.newUuidHex() : juce::Uuid().toString();
    return text.retainCharacters ("0123456789abcdefABCDEF");
}
} // namespace

juce::String ExportJob::newGuid() const
{
    return uuidHex (*this).toUpperCase();
}

juce::String ExportJob::newTag (int length) const
{
    // Each call draws a new UUID, so a tag shared by several files has to be kept by the caller. A
    // length beyond the digits gives all of them.
    return uuidHex (*this).toLowerCase().substring (0, length);
}

bool ExportJob::mergeSets() const
{
    return (bool) settings[IDs::mergeSets];
}

int ExportJob::createCues() const
{
    return readStoredInt (settings[IDs::createCues], 1, 0, 3);
}

//==============================================================================
void ExportOutcome::writeText (const juce::File& file, const juce::String& text)
{
    // The null line ending leaves the line breaks of the text as they are.
    writeStream (file, [&text] (juce::OutputStream& out) { out.writeText (text, false, false, nullptr); });
}

void ExportOutcome::writeStream (const juce::File& file, const std::function<void (juce::OutputStream&)>& produce)
{
    // Set before the attempt, so a file that fails to be written still counts as due.
    anyFileDue = true;
    const auto result = replaceFileAtomically (file, [&produce] (juce::OutputStream& out)
    {
        // A producer has no return value to report failure with; what ends up in the failed list
        // are the errors that replaceFileAtomically returns.
        produce (out);
        return true;
    });

    if (result.wasOk())
        written.add (file);
    else
        failed.push_back ({ file, result.getErrorMessage() });
}

// The other outcome's files follow those already recorded, and anyFileDue stays true once either
// side has it.
void ExportOutcome::append (const ExportOutcome& other)
{
    written.addArray (other.written);
    failed.insert (failed.end(), other.failed.begin(), other.failed.end());
    anyFileDue = anyFileDue || other.anyFileDue;
    markersLeftOut += other.markersLeftOut;
}

//==============================================================================
std::vector<juce::ValueTree> listReferenceTracks (const juce::ValueTree& regularTracksNode)
{
    std::vector<juce::ValueTree> tracks;

    for (const auto& child : regularTracksNode)
        if (child.hasType (IDs::timecodeTrackNode))
            tracks.push_back (child);

    return tracks;
}

int referenceChoiceForSettings (const juce::ValueTree& settings, const std::vector<juce::ValueTree>& referenceTracks)
{
    const auto guid = settings[IDs::timecodeReferenceGuid].toString();

    // Caught first, because an empty GUID would otherwise match a track that has none.
    if (guid.isEmpty())
        return 1;

    // The first track gives 2 and the second 3, the reverse of the choice − 2 with which
    // exportItemOfSet picks the track.
    for (size_t i = 0; i < referenceTracks.size(); ++i)
        if (referenceTracks[i][IDs::guid].toString() == guid)
            return static_cast<int> (i) + 2;

    return 1;
}

const juce::StringArray& plainCsvColumnNames()
{
    // A name's position is its column index, and the name also yields the settings key. Renaming a
    // column therefore loses its stored switch, and the column counts as on again.
    static const juce::StringArray names { "Index", "Type", "Track name", "Content name", "Start", "End", "Duration",
                                           "Fade in", "Fade out", "Track color (hex)", "Track color (rgb)",
                                           "Content color (hex)", "Content color (rgb)", "Status" };
    return names;
}

juce::Identifier plainCsvColumnKey (int columnIndex)
{
    // For example, "Track name" becomes Track_name; brackets stay as they are.
    return plainCsvColumnNames()[columnIndex].replaceCharacter (' ', '_');
}

juce::ValueTree activeColumnsOf (juce::ValueTree settings)
{
    // The tree is passed by value but shares the caller's node, so an appended child appears in
    // the caller's settings too.
    return getOrAppendChild (settings, IDs::activeColumns);
}

bool isPlainCsvColumnActive (const juce::ValueTree& activeColumns, int columnIndex)
{
    return (bool) activeColumns.getProperty (plainCsvColumnKey (columnIndex), 1);
}
