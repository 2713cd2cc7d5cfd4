/*
 * Turns an export job into grandMA2 timecode XML, either as files on disk or packed into a Lua
 * plug-in that imports it on the console. Both routes go through buildMa2Document, which hands
 * each enabled row to addMa2Track; that adds a Track element with its events and, in creation
 * modes 2 and 3, appends executor and cue commands to a shared script stream. The plug-in route
 * appends each document's import to that same stream, so building a document and importing it have
 * to stay in that order. The timecode route passes mode 0, which leaves its stream empty.
 */
#include "export/ExportItemTiming.h"
#include "export/ExportText.h"
#include "export/ExportWriters.h"
#include "model/Identifiers.h"

#include <algorithm>
#include <set>

//==============================================================================
/*  The grandMA2 plug-in XML's namespace and schema URIs: the console maker's
    published names, compared and never fetched. */
namespace Ma2PlugInUris
{
// The XML standard ties the prefix xml to exactly this URI; declaring the prefix with another
// value makes the document ill-formed.
static constexpr const char* xmlNamespace = "http://www.w3.org/XML/1998/namespace";
static constexpr const char* schemaInstance = "http://www.w3.org/2001/XMLSchema-instance";
static constexpr const char* maNamespace = "http://schemas.malighting.de/grandma2/xml/MA";
static constexpr const char* maSchemaLocation = "http://schemas.malighting.de/grandma2/xml/3.2.2/MA.xsd";
} // namespace Ma2PlugInUris

namespace
{
// Indexed by the command code given to addMa2Event; the empty first entry lets code 1 mean Go and
// code 4 mean Off without an offset.
const char* const ma2CommandNames[] = { "", "Go", "Goto", "On", "Off" };

juce::Colour colourOfText (const juce::String& colourText)
{
    // Reads the text as hexadecimal ARGB: ffff8000 gives alpha ff, red ff, green 80 and blue 00.
    // With only six digits the alpha would come out as 0.
    return juce::Colour ((juce::uint32) colourText.getHexValue32());
}

void addMa2Event (juce::XmlElement& subTrack, int command, int index, double seconds, double fade)
{
    auto* event = subTrack.createNewChildElement ("Event");
    event->setAttribute ("index", index);
    // Times are stored as whole thirtieths of a second, so 2.5 s becomes 75.
    event->setAttribute ("time", (double) roundHalfAway (seconds * 30.0));
    event->setAttribute ("command", ma2CommandNames[command]);
    event->setAttribute ("pressed", "true");
    event->setAttribute ("step", "1");

    // A zero fade leaves the attribute out altogether instead of writing an overwrite of 0.
    if (fade != 0.0)
        event->setAttribute ("fade_overwrite", shortNumber (fade));
}

void appendMa2CueCommands (const juce::String& executorName, const juce::String& cueName, juce::MemoryOutputStream& script,
                           int cueNumber, const juce::String& colourText)
{
    // These commands address the executor by its name, so the label command that addMa2Track
    // writes has to come earlier in the script. Both names sit in double quotes inside a
    // single-quoted Lua string, hence the conversion before they are inserted.
    const auto exec = consoleNameInLua (executorName);
    const auto n = juce::String (cueNumber);
    script << "gma.cmd('store Executor \"" << exec << "\" cue " << n << " \"" << consoleNameInLua (cueName)
           << "\" /o '); \n";
    script << "gma.cmd('Appearance Executor \"" << exec << "\" cue " << n << " "
           << ma2ColourPercentages (ma2CueColour (colourText)) << " '); \n";
}

/** A copy of a track whose content sets follow their sets' timecode starts and whose
    items follow their start ticks: the order of a track's cues. */
juce::ValueTree cueOrderCopy (const ExportJob& job, const juce::ValueTree& track)
{
    auto copy = track.createCopy();
    auto contentSets = copy.getChildWithName (IDs::contentSets);
    std::vector<juce::ValueTree> sets;

    for (const auto& set : contentSets)
        sets.push_back (set);

    // The sort is stable, so sets with equal timecode starts keep their node order. It works on a
    // vector of handles because the tree's own children are moved only afterwards.
    std::stable_sort (sets.begin(), sets.end(), [&job] (const juce::ValueTree& a, const juce::ValueTree& b)
    {
        return compareSetsByTimecodeStart (job.sets, a, b) < 0;
    });

    for (int i = 0; i < (int) sets.size(); ++i)
    {
        // The position is looked up anew in each pass, as earlier moves shift the remaining sets.
        // From A, B, C to C, A, B, the first pass takes C from 2 to 0, after which A is found at 1
        // and B at 2. Only the copy changes, so no undo manager is involved.
        contentSets.moveChild (contentSets.indexOf (sets[static_cast<size_t> (i)]), i, nullptr);
        sortItemsByStartTicks (sets[static_cast<size_t> (i)]);
    }

    return copy;
}

void addMa2Track (const ExportJob& job, const ExportRow& row, juce::XmlElement& timecode, juce::MemoryOutputStream& script,
                  int createCues, int setIndex, int& trackCounter)
{
    const auto& track = row.trackNode;

    // For a single set, a track without items there is left out before trackCounter is raised, so
    // the written indices have no gaps. With −1 this test is skipped and an empty track still gets
    // its element.
    if (setIndex >= 0)
    {
        const auto sets = contentSetsOf (track, setIndex);

        if (sets.isEmpty() || sets.getFirst().getNumChildren() == 0)
            return;
    }

    const auto trackName = withoutDots (track[IDs::name].toString());
    auto* trackElement = timecode.createNewChildElement ("Track");
    trackElement->setAttribute ("index", trackCounter++);
    trackElement->setAttribute ("active", "true");
    trackElement->setAttribute ("expanded", "true");

    auto* object = trackElement->createNewChildElement ("Object");
    object->setAttribute ("name", xmlSafeText (trackName));

    for (auto* number : { "30", "1", "1" })
        object->createNewChildElement ("No")->addTextElement (number);

    object->createNewChildElement ("No")->addTextElement (xmlSafeText (row.getReferenceText (false)));

    auto* subTrack = trackElement->createNewChildElement ("SubTrack");
    subTrack->setAttribute ("index", 0);

    const bool createsCues = createCues == 2 || createCues == 3;
    // Note and region tracks get cues from their items; another track gets a single cue, number 1,
    // carrying the track's own name and colour.
    const bool cuePerItem = createsCues && isNoteOrRegionTrack (track);
    const int code = row.getActionCode();
    const auto colour = track[IDs::color].toString();

    if (createsCues)
    {
        // A reference number enters the console's command line as a number only.
        const auto exec = referenceNumberText (row.getReferenceText (false));

        // Mode 2 opens a Lua if block here, so the executor and cue commands that follow run only
        // when the executor does not exist yet. Mode 3 deletes the executor first and builds it
        // again.
        if (createCues == 2)
            script << "if gma.show.getobj.handle(\"Executor " << exec << "\") == nil then\n";
        else
            script << "gma.cmd('delete Executor " << exec << " /nc '); \n";

        script << "gma.cmd('store Executor " << exec << " /o '); \n";
        script << "gma.cmd('label Executor " << exec << " \"" << consoleNameInLua (trackName) << "\" '); \n";
        script << "gma.cmd('Appearance Executor " << exec << " " << ma2ColourPercentages (colourOfText (colour))
               << " '); \n";

        if (! cuePerItem)
            appendMa2CueCommands (trackName, trackName, script, 1, colour);
    }

    // Cue numbers are handed out in walking order, so the items have to be visited in time order.
    // Without a cue per item the order does not matter here, because the events are sorted at the
    // end, and the track is walked without a copy.
    const auto walked = cuePerItem ? cueOrderCopy (job, track) : track;
    std::set<juce::String> cueNames;
    int cueNumber = 1;
    int eventIndex = 0;

    forEachExportedItem (job, walked, setIndex, [&] (const ExportedItem& copy)
    {
        if (cuePerItem)
        {
            const auto name = copy[IDs::name].toString();

            // With code 2 (Goto) a repeated name gets no second cue: Verse, Chorus, Verse gives
            // cues 1 and 2, while the other codes give 1, 2 and 3. Names are compared before their
            // dots are removed. The skipped item still gets its event below.
            if (code != 2 || cueNames.insert (name).second)
                appendMa2CueCommands (trackName, withoutDots (name), script, cueNumber++, copy[IDs::color].toString());
        }

        const double start = copy.start();
        const double fadeIn = copy.fadeIn();

        // Codes 1 to 3 index the command names directly and give one event per item. A code
        // outside 1 to 4 gives no event, though its cue may already have been written.
        if (code >= 1 && code <= 3)
        {
            addMa2Event (*subTrack, code, eventIndex++, start, fadeIn);
        }
        else if (code == 4)
        {
            addMa2Event (*subTrack, 3, eventIndex++, start, fadeIn);
            // The Off comes at least 0.05 s after the On. That is 1.5 units of the stored time, so
            // rounding cannot put both on the same value: an item at 2 s has its On at 60 and its
            // Off no earlier than 61.5 before rounding.
            const double off = std::max (start + 0.05, copy.fadeOutStart());
            addMa2Event (*subTrack, 4, eventIndex++, off, copy.fadeOut());
        }
    });

    // Closes the if block opened for mode 2; without it the whole plug-in script would fail to
    // parse. The document's import is appended later and therefore runs whether or not the
    // executor existed.
    if (createCues == 2)
        script << "end \n";

    struct ByTime
    {
        static int compareElements (const juce::XmlElement* a, const juce::XmlElement* b)
        {
            const double ta = a->getDoubleAttribute ("time"), tb = b->getDoubleAttribute ("time");
            return ta < tb ? -1 : (ta > tb ? 1 : 0);
        }
    } byTime;
    // Overlapping items put a later On before an earlier Off, so the events need sorting after the
    // walk. Items lasting 0 to 300 and 150 to 400 end up as 0, 150, 300, 400 with the index values
    // 0, 2, 1, 3, which still tell the walking order. The true flag keeps events of equal time in
    // that order.
    subTrack->sortChildElements (byTime, true);
}
} // namespace

//==============================================================================
juce::String ma2ColourPercentages (juce::Colour colour)
{
    // The cast drops the fraction: 128 gives 50.19 and so 50, and 254 gives 99.6 and so 99; only
    // 255 reaches 100.
    const auto percent = [] (juce::uint8 v) { return juce::String ((int) ((float) v / 255.0f * 100.0f)); };
    return "/r=" + percent (colour.getRed()) + " /g=" + percent (colour.getGreen()) + " /b=" + percent (colour.getBlue());
}

juce::Colour ma2CueColour (const juce::String& colourText)
{
    const auto colour = colourOfText (colourText);
    const float r = colour.getFloatRed(), g = colour.getFloatGreen(), b = colour.getFloatBlue();
    // The weights add up to 1, so the brightness stays within 0 to 1. Pure green reaches about
    // 0.83 and is capped at 0.5, which leaves it unchanged; pure blue reaches about 0.26 and comes
    // out at roughly half its strength.
    const float brightness = std::sqrt (0.241f * r * r + 0.691f * g * g + 0.068f * b * b);
    return juce::Colour::fromHSL (colour.getHue(), colour.getSaturationHSL(), std::min (0.5f, brightness),
                                  colour.getFloatAlpha());
}

juce::String buildMa2Document (const ExportJob& job, const juce::String& chosenPath, juce::MemoryOutputStream& script,
                               int createCues, int setIndex)
{
    juce::XmlElement ma ("MA");
    ma.setAttribute ("major_vers", "3");
    ma.setAttribute ("minor_vers", "9");
    ma.setAttribute ("stream_vers", "60");

    auto showFile = chosenFileBaseName (chosenPath);

    if (setIndex >= 0)
        showFile << "_" << job.sets.name (setIndex);

    auto* info = ma.createNewChildElement ("Info");
    info->setAttribute ("datetime", job.dateTimeText().removeCharacters ("-:").replaceCharacter (' ', 'T'));
    info->setAttribute ("showfile", xmlSafeText (showFile));

    auto* timecode = ma.createNewChildElement ("Timecode");
    timecode->setAttribute ("index", "1");
    timecode->setAttribute ("lenght", "2592000");
    timecode->setAttribute ("slot", "TC Slot 1");

    // Shared by all rows of this document, it counts the tracks written; disabled rows and tracks
    // skipped as empty do not use up an index.
    int trackCounter = 0;
    job.forEachRow ([&] (const ExportRow& row)
    {
        if (row.enabled)
            addMa2Track (job, row, *timecode, script, createCues, setIndex, trackCounter);
    });

    return ma.toString();
}

ExportOutcome exportMa2Timecode (const ExportJob& job, const juce::String& chosenPath)
{
    ExportOutcome outcome;
    const auto base = pathWithoutExtension (chosenPath, ".xml");
    juce::MemoryOutputStream scratch;

    if (job.mergeSets())
    {
        outcome.writeText (juce::File (base + ".xml"), buildMa2Document (job, chosenPath, scratch, 0, -1));
        return outcome;
    }

    PerSetFileNames files (base, ".xml");

    // A set needs both to be chosen for export and to be in use; if none qualifies, no file is
    // written.
    for (int set = 0; set < ExportSetTable::numSets; ++set)
        if (isSetExported (job, set) && job.sets.inUse (set))
            outcome.writeText (files.fileForSet (job.sets.name (set), set),
                               buildMa2Document (job, chosenPath, scratch, 0, set));

    return outcome;
}

//==============================================================================
namespace
{
/** Temporary file names on the console, one per set, never two alike. */
class ConsoleFileNames
{
public:
    explicit ConsoleFileNames (juce::String tagToUse) : tag (std::move (tagToUse)) {}

    juce::String forSet (const juce::String& setName, int setIndex)
    {
        auto name = "quelvoTC_" + consoleFileNamePart (setName) + tag + ".xml";

        // Different set names can come out as the same file name. If two sets both give Main with
        // the tag ab12, the first becomes quelvoTC_Mainab12.xml and the second, at index 3,
        // quelvoTC_Main_3ab12.xml.
        if (! used.insert (name).second)
        {
            name = "quelvoTC_" + consoleFileNamePart (setName) + "_" + juce::String (setIndex) + tag + ".xml";
            used.insert (name);
        }

        return name;
    }

private:
    juce::String tag;
    std::set<juce::String> used;
};
} // namespace

juce::String buildMa2PlugInScript (const ExportJob& job, const juce::String& chosenPath, int createCues)
{
    const auto name = consoleNameInLua (plugInFilesFor (chosenPath).name);
    const auto id = job.newTag (4);

    // Appended line by line: a stream grows geometrically where a String would not.
    juce::MemoryOutputStream script;
    script << "local function quelvoCueGenerator()\n    \n    local input = tonumber(gma.textinput("
              "\"Enter the number at which you want to store the timecode pool\",\"\"))"
           << "; \n";
    // In Lua, tonumber gives nil for text that is no number, so an empty or unusable entry skips
    // everything up to the matching end, cue commands included.
    script << "if input ~= nil and input > 0 then \n";
    script << "local path = gma.show.getvar('PATH'); \n";

    // Appends the Lua lines that carry one document to the console: write it to a temporary file,
    // import it, label the pool entry, remove the file. The file has to be closed before the
    // import so that its whole content is on disk. poolNumber is a Lua expression evaluated on the
    // console, so "input+2" with 10 entered addresses 12. The label is inserted as it stands and
    // must already be fit for a quoted Lua string.
    const auto appendImport = [&] (const juce::String& document, const juce::String& fileName, const juce::String& poolNumber,
                                   const juce::String& label, bool merged)
    {
        // One semicolon: Lua 5.1 takes no empty statement.
        script << "local tcFile = io.open(path..\"/importexport/" << fileName << "\", 'w') " << ";\n";
        script << "tcFile:write(" << luaLongString (document) << ") ;\n";
        script << "tcFile:close()\n";
        script << "gma.cmd('import " << (merged ? " " : "") << "\"" << fileName << "\" at timecode '..tostring("
               << poolNumber << ")..'/o') " << ";\n";
        script << "gma.cmd('label timecode '..tostring(" << poolNumber << ")..' \"" << label << "\"') " << ";\n";
        script << "os.remove(path..\"/importexport/" << fileName << "\" ) " << ";\n";
    };

    if (job.mergeSets())
    {
        // Building the document also appends its cue commands to the script, which puts them ahead
        // of the import added next.
        const auto document = buildMa2Document (job, chosenPath, script, createCues, -1);
        appendImport (document, "quelvoTC_" + id + ".xml", "input", name, true);
    }
    else
    {
        ConsoleFileNames files (id);
        // Counts only the sets written, so the pool numbers are consecutive: with sets 0 and 3
        // exported they go to input+0 and input+1.
        int k = 0;

        for (int set = 0; set < ExportSetTable::numSets; ++set)
        {
            if (! isSetExported (job, set) || ! job.sets.inUse (set))
                continue;

            const auto setName = job.sets.name (set);
            const auto document = buildMa2Document (job, chosenPath, script, createCues, set);
            appendImport (document, files.forSet (setName, set), "input+" + juce::String (k++),
                          name + "_" + consoleNameInLua (setName), false);
        }
    }

    // The first end closes the check of the entered number, the second the function. The script
    // returns the function without calling it.
    script << "end \n" << "end \n" << "return quelvoCueGenerator; \n";
    return script.toUTF8();
}

ExportOutcome exportMa2PlugIn (const ExportJob& job, const juce::String& chosenPath, int createCues)
{
    const auto files = plugInFilesFor (chosenPath);
    // The XML is put together as plain text, so the name has to be escaped before it goes into the
    // attributes.
    const auto name = xmlAttributeText (files.name);

    juce::String xml;
    xml << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    // The xsi prefix of the schema location is declared where it is used: XML readers
    // that check namespaces refuse the document otherwise.
    xml << "<MA xmlns:xml=\"" << Ma2PlugInUris::xmlNamespace << "\" xmlns:xsi=\"" << Ma2PlugInUris::schemaInstance
        << "\" xsi:schemaLocation=\"" << Ma2PlugInUris::maNamespace
        << " " << Ma2PlugInUris::maSchemaLocation << "\" major_vers=\"3\" minor_vers=\"2\" stream_vers=\"2\">\n";
    // Info and Plugin each declare the default namespace themselves, because the MA root binds
    // only prefixes and gives its children none.
    xml << "  <Info xmlns=\"" << Ma2PlugInUris::maNamespace << "\" xmlns:xsi=\"" << Ma2PlugInUris::schemaInstance
        << "\"  showfile=\"" << name << "\"/>\n";
    xml << "  <Plugin xmlns=\"" << Ma2PlugInUris::maNamespace << "\" xmlns:xsi=\"" << Ma2PlugInUris::schemaInstance
        << "\" index=\"0\" name=\"" << name << "\" luafile=\"" << name << ".lua\"/>\n";
    xml << "</MA>\n";

    ExportOutcome outcome;
    outcome.writeText (files.lua, buildMa2PlugInScript (job, chosenPath, createCues));
    outcome.writeText (files.xml, xml);
    return outcome;
}
