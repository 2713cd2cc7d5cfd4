/*
 * Turns an export job into a GMA3 timecode document, and optionally into a Lua plug-in that
 * carries such documents inside it. Both exports meet in buildMa3Document, which sends every
 * enabled row through addMa3Track. That adds markers or a sequence track with events to the
 * document and, when cues are wanted, console commands to the script stream. Ma3DocumentState is
 * shared by the rows of one document, so row order decides which marker or track comes first.
 * Markers and events wait there until the last row is done, then are placed by time before the XML
 * is written. The job's default datapool must be set before a document is built.
 */
#include "export/ExportItemTiming.h"
#include "export/ExportText.h"
#include "export/ExportWriters.h"
#include "model/Identifiers.h"
#include "model/SharedHelpers.h"
#include "model/StoredNumbers.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <map>
#include <string_view>
#include <set>

namespace
{
/** Elements waiting for their parent, in the order made, with the time they are
    ordered by. They are put in place once, ordered, when the document is complete:
    the same order as sorting after every row, since the sort keeps equal times in
    the order made. */
struct PendingChildren
{
    std::vector<std::pair<double, std::unique_ptr<juce::XmlElement>>> elements;

    // Takes ownership of the element. The caller may go on filling it through its raw pointer,
    // since growth of the vector moves the owning pointers and not the elements.
    void add (juce::XmlElement* element, const juce::String& time)
    {
        // The key is read back from the written text, so times that look equal in the file also
        // tie in the sort: 1.0001 and 1.0004 both give "1.000" and keep the order made. Text that
        // is no number leaves the key at 0.
        double key = 0.0;
        const char* text = time.toRawUTF8();
        std::from_chars (text, text + std::strlen (text), key);
        elements.emplace_back (key, element);
    }

    /** Stable by time; inserted at the front from the last one, so that no insertion
        walks the list of children. */
    void placeInto (juce::XmlElement& parent)
    {
        std::stable_sort (elements.begin(), elements.end(),
                          [] (const auto& a, const auto& b) { return a.first < b.first; });

        // With a, b, c sorted, c goes in first, then b, then a, each at index 0, which leaves a,
        // b, c. Ownership passes to the parent here.
        for (auto e = elements.rbegin(); e != elements.rend(); ++e)
            parent.insertChildElement (e->second.release(), 0);

        // The released entries now hold null pointers, so they must go before the list could be
        // used again.
        elements.clear();
    }
};

/** The state of one document: appearances made, sequences made, marker starts taken. */
struct Ma3DocumentState
{
    PendingChildren markers;
    // Keyed by the CmdSubTrack that will receive the events. The map's order follows addresses,
    // but it affects only which sub track is filled first, not the document.
    std::map<juce::XmlElement*, PendingChildren> events;

    // Colour texts already met in this document, compared exactly, so a difference in letter case
    // counts as another colour.
    juce::StringArray appearances;
    // Sequence name to its CmdSubTrack. Rows with the same sequence name share one track through
    // this map.
    std::map<juce::String, juce::XmlElement*> sequences;
    // Marker starts in whole milliseconds, across all rows of the document: the first marker at a
    // time wins.
    std::set<juce::int64> startKeys;
    int markersLeftOut = 0;

    /** True when the colour was new. */
    bool addAppearance (const juce::String& colour)
    {
        if (appearances.contains (colour))
            return false;

        appearances.add (colour);
        return true;
    }
};

enum Ma3EventKind
{
    // The values index ma3EventNames, so both lists must keep the same order. Counting starts at 1
    // because 0 means "no event" in Ma3ActionEvents::second.
    go = 1, gotoCue, on, off, top, swap, swapRelease, flash, flashRelease, temp, tempRelease, learn, learnSpeed
};

const char* const ma3EventNames[] = { "", "Go", "Goto", "On", "Off", "Top", "Swap", "Swap(Release)", "Flash",
                                      "Flash(Release)", "Temp", "Temp(Release)", "Learn", "LearnSpeed" };

/** The events of a command action: the first at the start (with or without the cue
    reference), the second, if any, at the release time. */
struct Ma3ActionEvents
{
    // The code is looked up by value, so the order of the table's rows is free.
    int code, first;
    bool firstTakesCue;
    int second;
};

// For example, code 21 gives Go with the cue reference at the item's start and Off at its release,
// while code 23 gives a single Top without a cue. Codes 0 and 6 are absent because they make
// markers instead.
const Ma3ActionEvents ma3ActionEvents[] = {
    { 1, go, true, 0 },          { 2, gotoCue, true, 0 },     { 3, on, true, 0 },
    { 23, top, false, 0 },       { 21, go, true, off },       { 22, gotoCue, true, off },
    { 4, on, true, off },        { 24, top, false, off },     { 25, swap, false, swapRelease },
    { 26, flash, false, flashRelease }, { 27, temp, false, tempRelease },
    { 41, learn, false, 0 },     { 42, learnSpeed, false, 0 },
};

// Names, colours and references are passed through xmlSafeText here, while numbers and fixed words
// are set on the element directly.
void setText (juce::XmlElement& element, const char* attribute, const juce::String& value)
{
    element.setAttribute (attribute, xmlSafeText (value));
}

// The colour's Address carries apostrophe entities; JUCE's writer escapes their
// ampersands, which are restored once the text is written (only there).
const juce::String addressPrefix = "&apos;ShowData&apos;.&apos;Appearances&apos;.&apos;";
const juce::String addressSuffix = "&apos;";

// Returns a new element that the caller must hand to a parent. The colour text serves as the
// appearance's name, so it has to match the "Appearance" attribute the caller writes beside it.
juce::XmlElement* makeMa3AppearanceDependency (const ExportJob& job, const juce::String& colour)
{
    auto* dependencyExport = new juce::XmlElement ("DependencyExport");
    dependencyExport->setAttribute ("Size", "1");
    auto* dependency = dependencyExport->createNewChildElement ("Dependency");
    setText (*dependency, "Address", addressPrefix + colour + addressSuffix);

    const auto values = ma3ColourValues (colour);
    auto* appearance = dependency->createNewChildElement ("Appearance");
    setText (*appearance, "Name", colour);
    appearance->setAttribute ("Guid", job.newGuid());
    // Four values with a comma after each, the last one included, unlike the list in
    // ma3SetAppearanceCommand.
    appearance->setAttribute ("Color", shortNumber (values.r) + "," + shortNumber (values.g) + ","
                                           + shortNumber (values.b) + "," + shortNumber (values.a) + ",");
    appearance->setAttribute ("CreatedBy", "Unknown");
    return dependencyExport;
}

// Searched as bytes: String's character indices would walk the text from its start
// at every search.
juce::String restoreAddressEntities (const juce::MemoryOutputStream& written)
{
    // A view into the stream's own buffer, valid as long as nothing more is written to the stream.
    const std::string_view text (static_cast<const char*> (written.getData()), written.getDataSize());
    const std::string prefix (addressPrefix.toRawUTF8()), suffix (addressSuffix.toRawUTF8());
    // The XML writer turns each "&" into "&amp;", so "&apos;" stands in the text as "&amp;apos;".
    // These are the forms to look for.
    const std::string escapedPrefix (addressPrefix.replace ("&", "&amp;").toRawUTF8());
    const std::string escapedSuffix (addressSuffix.replace ("&", "&amp;").toRawUTF8());
    const std::string key = "Address=\"";
    std::string result;
    result.reserve (text.size());
    size_t from = 0;

    for (size_t at = text.find (key); at != std::string::npos; at = text.find (key, from))
    {
        const size_t valueStart = at + key.size();
        // Quotes inside an attribute value are written as entities, so the next plain quote is the
        // end of the value.
        const size_t valueEnd = text.find ('"', valueStart);

        if (valueEnd == std::string::npos)
            break;

        std::string value (text.substr (valueStart, valueEnd - valueStart));

        // The length is tested first, so that prefix and suffix cannot overlap and the unsigned
        // subtraction below cannot wrap. The colour between them keeps its escaped form, and an
        // Address of another shape is copied unchanged.
        if (value.size() >= escapedPrefix.size() + escapedSuffix.size() && value.rfind (escapedPrefix, 0) == 0
            && value.compare (value.size() - escapedSuffix.size(), escapedSuffix.size(), escapedSuffix) == 0)
            value = prefix + value.substr (escapedPrefix.size(), value.size() - escapedPrefix.size() - escapedSuffix.size())
                    + suffix;

        // Copies up to and including the opening quote, then the value. The closing quote at
        // valueEnd goes out with the next stretch, or with the final append.
        result.append (text, from, valueStart - from).append (value);
        from = valueEnd;
    }

    result.append (text, from, std::string::npos);
    return juce::String (juce::CharPointer_UTF8 (result.data()), juce::CharPointer_UTF8 (result.data() + result.size()));
}

juce::String ma3SetAppearanceCommand (const juce::String& colour)
{
    const auto v = ma3ColourValues (colour);
    return "Cmd('Set Appearance \"" + consoleNameInLua (colour) + "\" Property \"Color\" \"" + shortNumber (v.r) + ","
           + shortNumber (v.g) + "," + shortNumber (v.b) + "," + shortNumber (v.a) + "\" ')\n";
}

/** The sequence as a console command names it: its number, or its name in quotes. */
juce::String sequenceRef (int sequenceNumber, const juce::String& sequenceName)
{
    // Any negative number means "use the name". The result has to work both in a console command
    // and as a Lua index: Sequences[5] or Sequences["Name"].
    return sequenceNumber >= 0 ? juce::String (sequenceNumber) : "\"" + consoleNameInLua (sequenceName) + "\"";
}

// Stores the cue before assigning its appearance, since the assignment addresses the cue by name.
// The colour's values are set the first time this document meets the colour.
void appendMa3CueCommands (Ma3DocumentState& state, const juce::String& sequenceName, const juce::String& cueName,
                           juce::MemoryOutputStream& script, int cueNumber, const juce::String& colour, int sequenceNumber)
{
    const auto ref = sequenceRef (sequenceNumber, sequenceName);
    const auto cue = consoleNameInLua (cueName);
    script << "Cmd('store sequence " << ref << " cue " << cueNumber << " \"" << cue << "\" /o ')\n";
    script << "Cmd('Assign Appearance \"" << consoleNameInLua (colour) << "\" at sequence " << ref << " cue \"" << cue
           << "\"" << " ')\n";

    if (state.addAppearance (colour))
        script << ma3SetAppearanceCommand (colour);
}

// The kind must be a Ma3EventKind value, as it indexes the name table. An empty cueReference
// leaves the event without a cue destination.
void addMa3CmdEvent (PendingChildren& subTrack, int kind, const juce::String& datapool, const juce::String& cueReference,
                     double time, double fade)
{
    auto* event = new juce::XmlElement ("CmdEvent");
    const auto timeText = threeDecimals (time);
    subTrack.add (event, timeText);
    event->setAttribute ("Name", ma3EventNames[kind]);
    event->setAttribute ("Time", timeText);

    auto* command = event->createNewChildElement ("RealtimeCmd");
    command->setAttribute ("Type", "Key");
    command->setAttribute ("ExecToken", ma3EventNames[kind]);

    if (cueReference.isNotEmpty())
        setText (*command, "ValCueDestination", "ShowData.DataPools." + datapool + ".Sequences." + cueReference);

    // A fade of zero is left out, and the two learn keys carry no fade whatever the item has.
    if (fade != 0.0 && kind != learn && kind != learnSpeed)
        command->setAttribute ("ValFadeTime", threeDecimals (fade));

    // A release uses its own event name and is also marked "Off". A plain Off event gets no
    // status.
    if (kind == swapRelease || kind == flashRelease || kind == tempRelease)
        command->setAttribute ("Status", "Off");
}

// Adds one row to the document. createCues 2 writes cue commands that run if the sequence does not
// exist yet, 3 deletes and rebuilds the sequence, and other values write no commands. A negative
// setIndex means all sets together.
void addMa3Track (const ExportJob& job, const ExportRow& row, juce::XmlElement& trackGroup,
                  juce::MemoryOutputStream& script, Ma3DocumentState& state, int createCues, int setIndex)
{
    const auto& track = row.trackNode;

    // A row without content in the chosen set leaves no trace: no track, no sequence and no
    // commands. In a merged export this test is skipped, so an empty row with a sequence action
    // still gets its track.
    if (setIndex >= 0)
    {
        const auto sets = contentSetsOf (track, setIndex);

        if (sets.isEmpty() || sets.getFirst().getNumChildren() == 0)
            return;
    }

    const int code = ma3ActionOfRow (row);

    if (code == 0 || code == 6)
    {
        forEachExportedItem (job, track, setIndex, [&] (const ExportedItem& copy)
        {
            const double start = copy.start();

            // The key is the start in rounded milliseconds. Starts of 1.2346 and 1.2351 both give
            // 1235, so the second marker is counted as left out, even when it comes from another
            // row. The return ends this item alone; the walk goes on.
            if (! state.startKeys.insert (roundHalfAway (start * 1000.0)).second)
            {
                ++state.markersLeftOut;
                return;
            }

            const auto colour = copy[IDs::color].toString();
            auto* marker = new juce::XmlElement ("Marker");
            const auto startText = threeDecimals (start);
            state.markers.add (marker, startText);
            marker->setAttribute ("Guid", job.newGuid());
            setText (*marker, "Name", withoutDots (copy[IDs::name].toString()));
            marker->setAttribute ("Start", startText);
            // Code 6 makes a marker as long as its item, code 0 one of fixed length.
            marker->setAttribute ("Duration", code == 6 ? threeDecimals (copy.end() - start)
                                                        : juce::String ("0.1"));
            setText (*marker, "Appearance", colour);
            // The result is ignored because each marker carries its own dependency, repeated
            // colour or not. The colour is still noted, so that later rows write no Set command
            // for it.
            state.addAppearance (colour);
            marker->addChildElement (makeMa3AppearanceDependency (job, colour));
        });

        return;
    }

    const auto colour = track[IDs::color].toString();
    const auto ma3 = track.getChildWithName (IDs::ma3Node);
    // Stored value 1 means the track's name. With an MA3 node, any other value, a missing one
    // included, takes the node's own sequence text.
    const bool customSequence = ma3.isValid() && (int) ma3[IDs::trackNameAsSequence] != 1;
    const auto sequenceName = withoutDots ((customSequence ? ma3[IDs::sequence] : track[IDs::name]).toString());
    const auto datapool = ma3DatapoolOfRow (job, track);

    // A row that joins an existing sequence adds its events to that track. The track's target,
    // datapool and appearance stay those of the row that made it.
    auto found = state.sequences.find (sequenceName);
    juce::XmlElement* subTrack = nullptr;

    if (found != state.sequences.end())
    {
        subTrack = found->second;
    }
    else
    {
        auto* trackElement = trackGroup.createNewChildElement ("Track");
        setText (*trackElement, "Name", sequenceName);
        trackElement->setAttribute ("Guid", job.newGuid());
        setText (*trackElement, "Target", "ShowData.DataPools." + datapool + ".Sequences." + row.getReferenceText (false));
        setText (*trackElement, "Appearance", colour);
        trackElement->setAttribute ("Play", "");
        trackElement->setAttribute ("Rec", "");
        state.addAppearance (colour);
        trackElement->addChildElement (makeMa3AppearanceDependency (job, colour));

        auto* timeRange = trackElement->createNewChildElement ("TimeRange");
        timeRange->setAttribute ("Guid", job.newGuid());
        timeRange->setAttribute ("Duration", "To End");
        timeRange->setAttribute ("Play", "");
        timeRange->setAttribute ("Rec", "");
        subTrack = timeRange->createNewChildElement ("CmdSubTrack");
        state.sequences[sequenceName] = subTrack;
    }

    const bool createsCues = createCues == 2 || createCues == 3;
    // Note and region rows get one cue per item, written during the walk below. Other rows get a
    // single cue 1 named after the sequence.
    const bool cuePerItem = createsCues && isNoteOrRegionTrack (track);

    if (createsCues)
    {
        // A typed number enters the command line as its leading integer.
        const int number = row.referenceType == referenceByNumber ? leadingInteger (row.getReferenceText (false)) : -1;
        const auto ref = sequenceRef (number, sequenceName);

        // Mode 2 opens a Lua "if" that stays open over all commands of this row, those of the item
        // cues included. It is closed at the end of this function, and no return of the function
        // lies between.
        if (createCues == 3)
            script << "Cmd('delete sequence " << ref << " /nc ')\n";
        else
            script << "if DataPool().Sequences[" << ref << "] == nil then\n";

        script << "Cmd('store sequence " << ref << " \"" << consoleNameInLua (sequenceName) << "\" /o ')\n";
        script << "Cmd('Assign Appearance \"" << consoleNameInLua (colour) << "\" at sequence " << ref << " ')\n";

        // A colour the track above has just noted is already in the document as a dependency, so
        // no command follows. One is written when a row joins an existing sequence with a colour
        // not met before.
        if (state.addAppearance (colour))
            script << ma3SetAppearanceCommand (colour);

        if (! cuePerItem)
            appendMa3CueCommands (state, sequenceName, sequenceName, script, 1, colour, number);
    }

    const int sequenceNumber = row.referenceType == referenceByNumber ? leadingInteger (row.getReferenceText (false)) : -1;
    auto walked = track;

    if (cuePerItem)
    {
        // Sorting is done on a copy, which leaves the project's own tree in its order. It makes
        // the cue numbers rise with time.
        walked = track.createCopy();

        for (auto contentSet : walked.getChildWithName (IDs::contentSets))
            sortItemsByStartTicks (contentSet);
    }

    // An action missing from the table gives the end pointer. Its cues are still written, but no
    // events.
    const auto* events = std::find_if (std::begin (ma3ActionEvents), std::end (ma3ActionEvents),
                                       [code] (const Ma3ActionEvents& e) { return e.code == code; });
    std::set<juce::String> cueNames;
    int cueNumber = 1;

    forEachExportedItem (job, walked, setIndex, [&] (const ExportedItem& copy)
    {
        const auto name = copy[IDs::name].toString();
        const auto cueName = withoutDots (name);

        // With code 2, items of the same name share a cue: A, B, A gives cue 1 "A" and cue 2 "B".
        // With code 1 the same items give cues 1, 2 and 3. The number rises only when a cue is
        // written.
        if (cuePerItem && (code != 2 || cueNames.insert (name).second))
            appendMa3CueCommands (state, sequenceName, cueName, script, cueNumber++, copy[IDs::color].toString(),
                                  sequenceNumber < 0 ? -1 : sequenceNumber);

        if (events == std::end (ma3ActionEvents))
            return;

        // An item without a name gives no reference, so its event fires without a cue destination.
        const auto cueReference = cueName.isNotEmpty() ? "'" + row.getReferenceText (true) + "'.'" + cueName + "'"
                                                       : juce::String();
        const double start = copy.start();
        addMa3CmdEvent (state.events[subTrack], events->first, datapool, events->firstTakesCue ? cueReference : juce::String(),
                        start, copy.fadeIn());

        // The release comes at least a millisecond after the start, so the time sort keeps the
        // pair in order. For a start of 2.0 and a fade-out at 2.0 it is written at 2.001; a
        // fade-out at 3.5 stays at 3.5.
        if (events->second != 0)
            addMa3CmdEvent (state.events[subTrack], events->second, datapool, {},
                            std::max (start + 0.001, copy.fadeOutStart()),
                            copy.fadeOut());
    });

    // Closes the "if" opened for mode 2. The test must match the one that opened it, or the script
    // no longer parses.
    if (createCues == 2)
        script << "end \n";

    // The sequence's events are ordered by time when the document is complete.
    state.events[subTrack];
}
} // namespace

//==============================================================================
Ma3ColourValues ma3ColourValues (const juce::String& colourText)
{
    // Keeps the hex digits and takes the last eight, so the value fits 32 bits. "ff804000" gives r
    // 0x80/255 = 0.502, g 0x40/255 = 0.251 and b 0; the top byte is not used. Text without digits
    // gives black.
    const auto digits = colourText.retainCharacters ("0123456789abcdefABCDEF");
    const auto v = (juce::uint32) digits.substring (juce::jmax (0, digits.length() - 8)).getHexValue32();
    Ma3ColourValues values;
    values.r = (float) ((v >> 16) & 0xff) / 255.0f;
    values.g = (float) ((v >> 8) & 0xff) / 255.0f;
    values.b = (float) (v & 0xff) / 255.0f;
    // A weighted brightness whose weights add up to 1, so it stays within 0 to 1. The fourth value
    // falls as the colour gets brighter: black gives 1.0, white 1 - 0.6 = 0.4.
    const float brightness = std::sqrt (0.241f * values.r * values.r + 0.691f * values.g * values.g
                                        + 0.068f * values.b * values.b);
    // The product is made in double precision and rounded back to single.
    values.a = 1.0f - (float) (0.6 * (double) brightness);
    return values;
}

int ma3ActionOfRow (const ExportRow& row)
{
    const auto ma3 = row.trackNode.getChildWithName (IDs::ma3Node);

    // A track's MA3 node overrides the row's own action code, even when its action type is missing
    // and reads as 0.
    if (ma3.isValid())
        return ma3ActionCodeOfType (readStoredInt (ma3[IDs::actionType], 0));

    return row.getActionCode();
}

juce::String ma3DatapoolOfRow (const ExportJob& job, const juce::ValueTree& trackNode)
{
    const auto ma3 = trackNode.getChildWithName (IDs::ma3Node);
    return ma3.isValid() ? ma3[IDs::datapool].toString() : job.ma3DefaultDatapool;
}

// Builds one document as text, for one set or, with a negative setIndex, for all together. Cue
// commands go to the script as a side effect. The count of left-out markers is added to the
// caller's, so it sums up over several sets.
juce::String buildMa3Document (const ExportJob& job, const juce::String& chosenPath, juce::MemoryOutputStream& script,
                               int createCues, int setIndex, int& markersLeftOut)
{
    Ma3DocumentState state;
    juce::XmlElement gma3 ("GMA3");
    gma3.setAttribute ("DataVersion", "1.9.3.1");

    auto timecode = std::make_unique<juce::XmlElement> ("Timecode");
    auto name = chosenFileBaseName (chosenPath);

    if (setIndex >= 0)
        name << "_" << job.sets.name (setIndex);

    double cursor = 0.0;
    // Choice 2 is the first reference track, so choice 3 reads index 1. Below 2 the cast wraps to
    // a huge index, which the condition keeps from being used.
    const auto referenceIndex = static_cast<size_t> (job.timecodeReferenceChoice - 2);

    if (job.timecodeReferenceChoice >= 2 && referenceIndex < job.referenceTracks.size())
        cursor = earliestTimecodeStart (job.referenceTracks[referenceIndex], setIndex);

    // Limited to 0 to 999 ms, so the offset stays under a second. A latency of 250 is written as
    // "-0.250".
    const int latency = juce::jlimit (0, 999, leadingInteger (job.settings[IDs::msLatencyCompensation].toString()));

    setText (*timecode, "Name", name);
    timecode->setAttribute ("Guid", job.newGuid());
    timecode->setAttribute ("Cursor", threeDecimals (cursor));
    timecode->setAttribute ("Duration", "3600.0");
    timecode->setAttribute ("LoopCount", "0");
    timecode->setAttribute ("TCSlot", "-1");
    timecode->setAttribute ("AutoStop", "No");
    timecode->setAttribute ("SwitchOff", "Keep Playbacks");
    timecode->setAttribute ("Goto", "as Go");
    timecode->setAttribute ("TimeDisplayFormat", "Default");
    timecode->setAttribute ("FrameReadout", "Default");
    // Negated as a double, so that no latency is written "-0.000".
    timecode->setAttribute ("OffsetTCSlot", threeDecimals (-(latency / 1000.0)));

    auto* trackGroup = timecode->createNewChildElement ("TrackGroup");
    trackGroup->setAttribute ("Name", "ZOR38 tracks");
    trackGroup->setAttribute ("Play", "");
    trackGroup->setAttribute ("Rec", "");

    // Made before any row is handled, so it stands ahead of the sequence tracks and exists even
    // without markers.
    auto* markerTrack = trackGroup->createNewChildElement ("MarkerTrack");
    markerTrack->setAttribute ("Name", "Marker");
    markerTrack->setAttribute ("Guid", job.newGuid());

    job.forEachRow ([&] (const ExportRow& row)
    {
        if (row.enabled)
            addMa3Track (job, row, *trackGroup, script, state, createCues, setIndex);
    });

    // From here on the elements belong to the tree. This has to come after the last row and before
    // the text is written, or markers and events would be missing from it.
    state.markers.placeInto (*markerTrack);

    for (auto& [subTrack, events] : state.events)
        events.placeInto (*subTrack);

    gma3.addChildElement (timecode.release());
    markersLeftOut += state.markersLeftOut;
    juce::MemoryOutputStream text (1 << 20);
    gma3.writeTo (text);
    return restoreAddressEntities (text);
}

ExportOutcome exportMa3Timecode (ExportJob& job, const juce::String& chosenPath)
{
    // The settings tab writes "Default" when the setting is missing; so does a job without it.
    job.ma3DefaultDatapool = job.settings.getProperty (IDs::datapool, "Default").toString();

    ExportOutcome outcome;
    const auto base = pathWithoutExtension (chosenPath, ".xml");
    // Receives nothing: with createCues 0 no row writes commands. buildMa3Document just needs a
    // stream.
    juce::MemoryOutputStream scratch;

    if (job.mergeSets())
    {
        outcome.writeText (juce::File (base + ".xml"),
                           buildMa3Document (job, chosenPath, scratch, 0, -1, outcome.markersLeftOut));
        return outcome;
    }

    PerSetFileNames files (base, ".xml");

    for (int set = 0; set < ExportSetTable::numSets; ++set)
        if (isSetExported (job, set) && job.sets.inUse (set))
            outcome.writeText (files.fileForSet (job.sets.name (set), set),
                               buildMa3Document (job, chosenPath, scratch, 0, set, outcome.markersLeftOut));

    return outcome;
}

//==============================================================================
juce::String buildMa3PlugInScript (ExportJob& job, const juce::String& chosenPath, int createCues, int& markersLeftOut)
{
    // A placeholder for tracks without their own MA3 node. When the plug-in runs, string.gsub
    // replaces it with the name of the console's current datapool.
    job.ma3DefaultDatapool = "__datapool__";
    const auto tag = job.newTag (5);

    juce::MemoryOutputStream script;
    script << "local function quelvoCueGenerator()\n    \n    local input = TextInput("
              "\"Enter the number at which you want to store the timecode pool\",\"\")"
           << "\n";
    // Input that is no number, or not above zero, skips everything up to the matching "end" near
    // the script's close.
    script << "local n = tonumber(input); if n and n > 0 then \n";
    script << "local path = GetPath(Enums.PathType.UserTimecodes)\n";
    script << "Cmd('cd timecode')" << "\n";

    // string.gsub gives two results; the parentheses keep only the text, so the count
    // is not written after the document.
    const auto appendWrite = [&] (const juce::String& document, const juce::String& fileName)
    {
        script << "local tcFile = io.open(path..'/" << fileName << "', 'w') " << "\n";
        script << "local datapool = DataPool().Name\n";
        script << "tcFile:write((string.gsub(" << luaLongString (document) << ", \"__datapool__\",datapool)))\n";
        script << "tcFile:close()\n";
    };
    const auto appendImport = [&] (const juce::String& fileName, const juce::String& poolNumber)
    {
        // The pool number is a Lua expression worked out at run time. If the user enters 5,
        // "input+2" stores the third document at 7.
        script << "Cmd(\"import Library '" << fileName << "' at timecode \"..tostring(" << poolNumber << ")..\"/o\") "
               << "\n";
        script << "os.remove(path.. '/" << fileName << "' ) " << "\n";
    };

    if (job.mergeSets())
    {
        const auto fileName = "quelvoTC_" + tag + ".xml";
        // The document is built before appendWrite's body runs, so the row commands it adds to the
        // script come before the lines that write its file.
        appendWrite (buildMa3Document (job, chosenPath, script, createCues, -1, markersLeftOut), fileName);
        appendImport (fileName, "input");
    }
    else
    {
        std::vector<juce::String> fileNames;
        std::set<juce::String> used;

        for (int set = 0; set < ExportSetTable::numSets; ++set)
        {
            if (! isSetExported (job, set) || ! job.sets.inUse (set))
                continue;

            const auto part = consoleFileNamePart (job.sets.name (set));
            auto fileName = "quelvoTC_" + part + tag + ".xml";

            // Two set names can give the same file name part. The set's index is then added, so
            // that the second document does not overwrite the first.
            if (! used.insert (fileName).second)
                fileName = "quelvoTC_" + part + "_" + juce::String (set) + tag + ".xml";

            used.insert (fileName);
            fileNames.push_back (fileName);
            appendWrite (buildMa3Document (job, chosenPath, script, createCues, set, markersLeftOut), fileName);
        }

        // Imports follow once all files are written. Counting the exported files instead of the
        // sets keeps the pool numbers without gaps when sets are skipped.
        for (size_t c = 0; c < fileNames.size(); ++c)
            appendImport (fileNames[c], "input+" + juce::String ((int) c));
    }

    script << "Cmd('cd root')" << "\n";
    // The first "end" closes the test of the input, the second the function.
    script << "end \n" << "end \n";
    script << "return quelvoCueGenerator \n";
    return script.toUTF8();
}

ExportOutcome exportMa3PlugIn (ExportJob& job, const juce::String& chosenPath)
{
    const auto files = plugInFilesFor (chosenPath);
    // The descriptor below is put together as plain text without XmlElement, so the name must be
    // escaped here.
    const auto name = xmlAttributeText (files.name);

    ExportOutcome outcome;
    // Building the script also fills the outcome's count of left-out markers.
    const auto script = buildMa3PlugInScript (job, chosenPath, job.createCues(), outcome.markersLeftOut);
    outcome.writeText (files.lua, script);
    outcome.writeText (files.xml, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<GMA3><Plugin Path=\"/" + name
                                      + "\" Name=\"" + name + "\"><ComponentLua Name=\"" + name
                                      + "\" Installed=\"Yes\" FileName=\"" + name + ".lua\"/></Plugin></GMA3>\n");
    return outcome;
}
