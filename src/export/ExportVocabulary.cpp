/*
 * Holds the fixed tables behind the exporters' action and reference choices, translates action
 * numbers into the codes that are written, and moves a track's export settings between a row and
 * the project tree. Two numberings of actions exist side by side, one for the choices and one for
 * the MA3 action types, and each has its own function to reach a code. makeRowSettings() reads the
 * defaults from the same node under the track that storeRowSettings() writes, so the two have to
 * agree on its place and properties.
 */
#include "export/ExportVocabulary.h"

#include "model/Identifiers.h"
#include "model/SharedHelpers.h"

// The enumerator's value is the index, so the identifiers must stand in the order of ExporterType.
const juce::Identifier& exporterIdentifier (ExporterType type)
{
    return ProjectConstants::exporterIdentifiers[static_cast<size_t> (type)];
}

// The lists are static, so the returned reference stays valid after the call. The entries with id
// 0 and no text stand between groups of MA3 actions and are no actions themselves. CSV has no
// actions and gets the empty list.
const std::vector<ExportChoice>& exportActionChoices (ExporterType type)
{
    static const std::vector<ExportChoice> ma3 {
        { 1, "Start Marker" }, { 9, "Region Marker" }, { 0, "" },
        { 2, "Go" }, { 3, "Goto" }, { 4, "On" }, { 23, "Top" }, { 0, "" },
        { 21, "Go/Off" }, { 22, "Goto/Off" }, { 5, "On/Off" }, { 24, "Top/Off" }, { 0, "" },
        { 25, "Swap" }, { 26, "Flash" }, { 27, "Temp" }, { 0, "" },
        { 41, "Learn" }, { 42, "LearnSpeed" }
    };
    static const std::vector<ExportChoice> ma2 { { 2, "Go" }, { 3, "Goto" }, { 4, "On" }, { 5, "On/Off" } };
    static const std::vector<ExportChoice> reaper { { 1, "Marker" }, { 6, "Region" } };
    static const std::vector<ExportChoice> printer { { 7, "Start" }, { 8, "Start/End" } };
    static const std::vector<ExportChoice> none;

    switch (type)
    {
        case ExporterType::grandMa3: return ma3;
        case ExporterType::grandMa2: return ma2;
        case ExporterType::reaper:   return reaper;
        case ExporterType::printer:  return printer;
        case ExporterType::csv:      break;
    }

    return none;
}

// grandMA2 offers the number alone, which is why makeRowSettings() does not take a stored
// reference type for it.
const std::vector<ExportChoice>& exportReferenceChoices (ExporterType type)
{
    static const std::vector<ExportChoice> ma3 { { referenceByNumber, "Seq #" }, { referenceByName, "Name" } };
    static const std::vector<ExportChoice> ma2 { { referenceByNumber, "Exec #" } };
    static const std::vector<ExportChoice> none;

    if (type == ExporterType::grandMa3)
        return ma3;

    return type == ExporterType::grandMa2 ? ma2 : none;
}

// Takes the ids of exportActionChoices(), not the types of ma3ActionTypes(): "On/Off" is id 5
// there and gives 4. Ids from 21 to 27, 41 and 42 are their own codes. The rest, such as the
// markers' id 1, give 0.
int exportActionCode (int actionId) noexcept
{
    switch (actionId)
    {
        case 2: return 1;
        case 3: return 2;
        case 4: return 3;
        case 5: return 4;
        case 6:
        case 8: return 5;
        case 9: return 6;
        default: break;
    }

    if ((actionId >= 21 && actionId <= 27) || actionId == 41 || actionId == 42)
        return actionId;

    return 0;
}

//==============================================================================
const std::vector<Ma3ActionType>& ma3ActionTypes()
{
    // type, text, code, notes, triggers, regions, starts a group
    static const std::vector<Ma3ActionType> types {
        { 1,  "Start Marker",  0,  true, false, true,  false },
        { 2,  "Region Marker", 6,  true, false, true,  false },
        { 11, "Go",            1,  true, true,  false, true },
        { 12, "Goto",          2,  true, true,  false, false },
        { 13, "On",            3,  true, true,  false, false },
        { 14, "Top",           23, true, true,  false, false },
        { 21, "Go/Off",        21, true, true,  false, true },
        { 22, "Goto/Off",      22, true, true,  false, false },
        { 23, "On/Off",        4,  true, true,  false, false },
        { 24, "Top/Off",       24, true, true,  false, false },
        { 31, "Swap",          25, true, true,  false, true },
        { 32, "Flash",         26, true, true,  false, false },
        { 33, "Temp",          27, true, true,  false, false },
        { 41, "Learn",         41, true, true,  false, true },
        { 42, "LearnSpeed",    42, true, true,  false, false },
    };
    return types;
}

int ma3ActionCodeOfType (int actionType) noexcept
{
    for (auto& type : ma3ActionTypes())
        if (type.actionType == actionType)
            return type.actionCode;

    // An unknown type falls back to the code of "Go". It cannot be told by a 0, because that is
    // the real code of "Start Marker".
    return 1;
}

//==============================================================================
namespace
{
// One property of a row with its built-in value. The pointer refers to an identifier that must
// outlive the list.
struct RowDefault
{
    const juce::Identifier* property;
    juce::var value;
    // False makes the built-in value win even when the track has a stored one.
    bool fromTrack = true;
};
} // namespace

// Builds a new tree and leaves the track as it is. A track without stored defaults yields invalid
// child nodes, which have no properties, so the built-in values apply.
juce::ValueTree makeRowSettings (const juce::ValueTree& trackNode, ExporterType type)
{
    const auto& id = exporterIdentifier (type);
    juce::ValueTree settings (id);
    const auto stored = trackNode.getChildWithName (IDs::exporterDefaults).getChildWithName (id);

    std::vector<RowDefault> defaults { { &IDs::enabled, true } };

    switch (type)
    {
        case ExporterType::printer:
            // This is a second entry for the same property. The loop below sets them in order, so
            // false replaces the true from the start of the list, unless the track has a stored
            // value, which both entries then take.
            if (trackNode.hasType (IDs::triggerTrackNode))
                defaults.push_back ({ &IDs::enabled, false });
            defaults.push_back ({ &IDs::actionType, 7 });
            break;
        case ExporterType::grandMa3:
            defaults.push_back ({ &IDs::referenceType, (int) referenceByName });
            defaults.push_back ({ &IDs::idReference, 1 });
            defaults.push_back ({ &IDs::actionType, 5 });
            break;
        case ExporterType::grandMa2:
            // The stored reference type is passed over here, so the row keeps to the number even
            // if the track holds another type.
            defaults.push_back ({ &IDs::referenceType, (int) referenceByNumber, false });
            defaults.push_back ({ &IDs::idReference, 1 });
            defaults.push_back ({ &IDs::actionType, 5 });
            break;
        case ExporterType::reaper:
            defaults.push_back ({ &IDs::actionType, 1 });
            break;
        case ExporterType::csv:
            break;
    }

    for (auto& d : defaults)
    {
        const bool useStored = d.fromTrack && stored.hasProperty (*d.property);
        settings.setProperty (*d.property, useStored ? stored[*d.property] : d.value, nullptr);
    }

    return settings;
}

// The tree is passed by value, but a ValueTree refers to shared data, so the project's own track
// node is changed. The changes made here bypass the undo history.
void storeRowSettings (juce::ValueTree trackNode, ExporterType type, const juce::ValueTree& rowSettings)
{
    auto stored = getOrAppendChild (getOrAppendChild (trackNode, IDs::exporterDefaults), exporterIdentifier (type));

    // Row settings of an exporter without a reference or an action lack those
    // properties; nothing empty is stored for them.
    const auto copy = [&] (const juce::Identifier& property)
    {
        if (rowSettings.hasProperty (property))
            stored.setProperty (property, rowSettings[property], nullptr);
    };

    copy (IDs::enabled);
    copy (IDs::referenceType);

    // A row that refers by name leaves the number stored earlier untouched, so it is there again
    // when a later row goes back to numbers.
    if ((int) rowSettings[IDs::referenceType] == referenceByNumber)
        copy (IDs::idReference);

    copy (IDs::actionType);
}
