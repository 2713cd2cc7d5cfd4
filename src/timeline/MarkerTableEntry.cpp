/*
 * Builds one row of the item table and keeps its cells in step with the item. The constructor
 * binds values to the item's properties and fills the cells; later, value callbacks and the tree
 * listener refresh what a change touches. Typed starts and durations go the other way, from text
 * to seconds to ticks, and the cell is then written anew. Cell indices 0 to 7 tie columnNames,
 * cellText and cellAt together, so a change of column order must be made in all three.
 */
#include "timeline/MarkerTableEntry.h"

#include "model/Identifiers.h"
#include "model/SharedHelpers.h"
#include "model/StoredNumbers.h"
#include "timeline/Timeline.h"
#include "tracks/ViewAxis.h"
#include "tracks/ItemTimes.h"
#include "tracks/ContentBase.h"

#include <climits>

namespace
{
bool haveTempoMap()
{
    return currentTimeline != nullptr && currentTimeline->axisTempoMap() != nullptr;
}

juce::Colour colourOfText (const juce::var& text)
{
    return juce::Colour ((juce::uint32) text.toString().getHexValue32());
}

juce::String typeText (const juce::ValueTree& item)
{
    const auto& names = itemTypeDisplayNames();
    const auto type = names.find (item.getType().toString());
    return type != names.end() ? type->second : juce::String();
}

// Status 1 shows noteStates[0] and 4 shows noteStates[3]; a value outside 1 to 4 leaves the cell
// empty.
juce::String statusText (const juce::var& status)
{
    const int value = readStoredInt (status, 0);
    return value >= 1 && value <= 4 ? ProjectConstants::noteStates[value - 1] : juce::String();
}

// Converts both ends to seconds and subtracts, because under a tempo map the time a number of
// ticks lasts depends on where they lie.
juce::String durationText (const juce::ValueTree& item, int setIndex)
{
    return formatDuration (itemEndSeconds (item, setIndex, currentTicksToSeconds) - itemStartSeconds (item, setIndex, currentTicksToSeconds), true);
}

// The track sits three levels above its item. For an item taken out of the tree this is an invalid
// tree, whose properties read as empty.
juce::ValueTree trackOf (const juce::ValueTree& item)
{
    return item.getParent().getParent().getParent();
}
} // namespace

//==============================================================================
const std::map<juce::String, juce::String>& itemTypeDisplayNames()
{
    static const std::map<juce::String, juce::String> names {
        { IDs::noteNode.toString(), "Note" },
        { IDs::timecodeContentNode.toString(), "Timecode" },
        { IDs::audioFileNode.toString(), "Audio" },
        { IDs::videoFileNodeType.toString(), "Visual Media" },
        { IDs::regionContentNode.toString(), "Region" },
    };
    return names;
}

//==============================================================================
MarkerTableEntry::MarkerTableEntry (juce::ValueTree itemNode, juce::UndoManager* undo)
    : item (std::move (itemNode)), undoManager (undo)
{
    // Bound before the listeners are added: referTo notifies listeners already registered, which
    // would refresh the cells of a half-built row.
    colourValue.referTo (item.getPropertyAsValue (IDs::color, nullptr));
    startSecondsValue.referTo (item.getPropertyAsValue (IDs::startSeconds, nullptr));
    durationValue.referTo (item.getPropertyAsValue (IDs::durationTick, nullptr));
    statusValue.referTo (item.getPropertyAsValue (IDs::noteStatus, nullptr));

    for (auto* v : { &colourValue, &startSecondsValue, &durationValue, &statusValue })
        v->addListener (this);

    // Needed before showStart below, since the duration text is worked out with this index.
    setIndex = getContentSetIndex (item);

    typeCell.setText (typeText (item), juce::dontSendNotification);
    addAndMakeVisible (typeCell);

    // The label edits the property directly, so a typed name needs no handler, unlike a start or
    // duration, which must be parsed.
    nameCell.getTextValue().referTo (item.getPropertyAsValue (IDs::name, undoManager));
    makeEditable (nameCell);
    addAndMakeVisible (nameCell);

    for (auto* cell : { &statusCell, &trackCell, &startCell, &durationCell })
        addAndMakeVisible (*cell);

    const auto nodeType = item.getType();
    if (nodeType == IDs::noteNode || nodeType == IDs::triggerNodeType || nodeType == IDs::cameraNode
        || nodeType == IDs::timecodeContentNode)
    {
        makeEditable (durationCell);
        durationCell.onTextChange = [this] { durationTyped(); };
    }

    makeEditable (startCell);
    startCell.onTextChange = [this] { startTyped(); };

    for (auto* cell : { &nameCell, &typeCell, &trackCell, &statusCell, &startCell, &durationCell })
        cell->setJustificationType (juce::Justification::centred);

    cells["Name"] = &nameCell;
    cells["Type"] = &typeCell;
    cells["Track"] = &trackCell;
    cells["Status"] = &statusCell;
    cells["Start"] = &startCell;
    cells["Duration"] = &durationCell;

    // The order matters: cellAt returns fadeCells[0] for Fade In and fadeCells[1] for Fade Out.
    for (const auto& [column, property] : { std::pair<const char*, juce::Identifier> { "Fade In", IDs::fadeIn },
                                            std::pair<const char*, juce::Identifier> { "Fade Out", IDs::fadeOut } })
    {
        auto* fade = fadeCells.add (new QuarterNoteLabel (item.getPropertyAsValue (property, nullptr)));
        fade->textLabel.setJustificationType (juce::Justification::centred);
        addAndMakeVisible (fade);
        cells[column] = fade;
    }

    // The bindings report later changes only, so the first texts are set by hand. showStart fills
    // the duration cell as well.
    showStatus();
    showStart ((double) startSecondsValue.getValue());
    trackCell.setText (trackNode()[IDs::name].toString(), juce::dontSendNotification);

    item.addListener (this);
}

MarkerTableEntry::~MarkerTableEntry()
{
    item.removeListener (this);
}

void MarkerTableEntry::makeEditable (juce::Label& cell)
{
    // One click opens the editor; leaving it keeps what was typed.
    cell.setEditable (true, false, false);
    cell.onEditorShow = [&cell]
    {
        if (auto* editor = cell.getCurrentTextEditor())
            editor->setJustification (juce::Justification::centred);
    };
}

juce::ValueTree MarkerTableEntry::trackNode() const
{
    return trackOf (item);
}

bool MarkerTableEntry::isBeingEdited() const
{
    return nameCell.isBeingEdited() || startCell.isBeingEdited() || durationCell.isBeingEdited();
}

// Uses the item alone, so it works without a row; the set index is looked up anew where a row has
// it stored.
juce::String MarkerTableEntry::cellText (const juce::ValueTree& item, int cellIndex)
{
    switch (cellIndex)
    {
        case 0: return item[IDs::name].toString();
        case 1: return typeText (item);
        case 2: return trackOf (item)[IDs::name].toString();
        case 3: return statusText (item[IDs::noteStatus]);
        case 4: return formatTime ((double) item[IDs::startSeconds], true);
        case 5: return durationText (item, getContentSetIndex (item));
        case 6: return QuarterNoteLabel::formatTicks (readStoredTicks (item[IDs::fadeIn]));
        case 7: return QuarterNoteLabel::formatTicks (readStoredTicks (item[IDs::fadeOut]));
        default: return {};
    }
}

//==============================================================================
const juce::StringArray& MarkerTableEntry::columnNames()
{
    static const juce::StringArray names { "Name", "Type", "Track", "Status", "Start", "Duration", "Fade In", "Fade Out" };
    return names;
}

int MarkerTableEntry::columnIndex (const juce::var& columnName)
{
    if (! columnName.isString())
        return -1;

    return columnNames().indexOf (columnName.toString());
}

// Walks the column nodes in their stored order, which becomes the order on screen. With Start
// active, Name inactive and Type active, shown begins 4, 1 and numShown is 2.
MarkerTableEntry::ColumnPlan MarkerTableEntry::ColumnPlan::fromSettings (const juce::ValueTree& tableFilter)
{
    ColumnPlan plan;
    bool seen[8] {};

    for (const auto& column : tableFilter)
    {
        if (! column.hasType (IDs::tableColumn))
            continue;

        const int index = columnIndex (column[IDs::columnName]);

        // A second node for the same column cannot give its cell a second place.
        if (index < 0 || seen[index] || ! (bool) column[IDs::active])
            continue;

        // Set for active nodes only, so an inactive node does not block a later active one for the
        // same column. It also keeps numShown within the 8 places of shown.
        seen[index] = true;
        plan.shown[(size_t) plan.numShown++] = (juce::int8) index;
    }

    return plan;
}

// Stops at numShown because the unused tail of shown holds zeros, and 0 is the index of the Name
// cell.
bool MarkerTableEntry::ColumnPlan::isShown (int cellIndex) const noexcept
{
    for (int k = 0; k < numShown; ++k)
        if (shown[(size_t) k] == cellIndex)
            return true;

    return false;
}

// Callers use the result without a null check, so they must pass 0 to 7.
juce::Component* MarkerTableEntry::cellAt (int index) noexcept
{
    switch (index)
    {
        case 0: return &nameCell;
        case 1: return &typeCell;
        case 2: return &trackCell;
        case 3: return &statusCell;
        case 4: return &startCell;
        case 5: return &durationCell;
        case 6: return fadeCells[0];
        case 7: return fadeCells[1];
        default: return nullptr;
    }
}

void MarkerTableEntry::applyColumns (juce::ValueTree newTableFilter)
{
    // The plan is read before the node is moved away in the next call.
    const auto plan = ColumnPlan::fromSettings (newTableFilter);
    applyColumns (std::move (newTableFilter), plan);
}

void MarkerTableEntry::applyColumns (juce::ValueTree newTableFilter, const ColumnPlan& plan)
{
    tableFilter = std::move (newTableFilter);
    columnPlan = plan;
    activeColumnCount = plan.numShown;

    for (int i = 0; i < 8; ++i)
        cellAt (i)->setVisible (plan.isShown (i));

    // Called directly, as a change of columns leaves the row's size alone and so triggers no
    // layout.
    resized();
}

// Shares the width equally among as many columns as fit at 100 pixels or more. At 450 pixels with
// six columns, n is min(4, 6) = 4: each cell is a quarter of the row wide, and the fifth starts at
// the right edge.
void MarkerTableEntry::resized()
{
    const int n = juce::jmin (getWidth() / 100, activeColumnCount);

    // Too narrow for one column: the cells keep their bounds. Columns past the n-th
    // lie beyond the right edge.
    if (n <= 0)
        return;

    for (int k = 0; k < columnPlan.numShown; ++k)
        cellAt (columnPlan.shown[(size_t) k])->setBoundsRelative ((float) k / (float) n, 0.0f, 1.0f / (float) n, 1.0f);
}

void MarkerTableEntry::paint (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();

    if (shaded)
        g.fillAll (juce::Colour (0xff141414));

    const auto underline = [&g, h] (const juce::Component& cell, juce::Colour colour)
    {
        g.setColour (colour);
        g.drawLine ((float) cell.getX() + 5.0f, (float) h - 1.0f, (float) cell.getRight() - 5.0f, (float) h - 1.0f, 2.0f);
    };

    if (nameCell.isVisible())
        underline (nameCell, colourOfText (colourValue.getValue()));

    if (trackCell.isVisible())
        underline (trackCell, colourOfText (trackNode()[IDs::color]));

    g.setColour (juce::Colour (0xff505050));
    g.drawLine (0.0f, (float) h, (float) w, (float) h, 1.0f);
}

//==============================================================================
void MarkerTableEntry::valueChanged (juce::Value& value)
{
    if (value.refersToSameSourceAs (durationValue))
        showDuration();
    else if (value.refersToSameSourceAs (startSecondsValue))
        showStart ((double) startSecondsValue.getValue());
    else if (value.refersToSameSourceAs (colourValue))
        repaint();
    else if (value.refersToSameSourceAs (statusValue))
        showStatus();
}

// A tree listener also hears of changes in the item's children, hence the first check. The two
// parent properties act as signals: their values are not read, and the colour and name come from
// the track node.
void MarkerTableEntry::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    if (tree != item)
        return;

    if (property == IDs::parent_color)
        repaint();
    else if (property == IDs::parent_trackName)
        trackCell.setText (trackNode()[IDs::name].toString(), juce::dontSendNotification);
}

void MarkerTableEntry::showStatus()
{
    statusCell.setText (statusText (statusValue.getValue()), juce::dontSendNotification);
}

// The duration is redone too, because the same ticks may last longer or shorter at the new
// position. dontSendNotification keeps a refresh from running startTyped as if the user had typed.
void MarkerTableEntry::showStart (double seconds)
{
    startCell.setText (formatTime (seconds, true), juce::dontSendNotification);
    showDuration();
}

void MarkerTableEntry::showDuration()
{
    durationCell.setText (durationText (item, setIndex), juce::dontSendNotification);
}

//==============================================================================
void MarkerTableEntry::startTyped()
{
    // Starts from 0 up to but not including 86400 seconds (24 hours) are accepted, and NaN fails
    // the comparisons. Whatever is refused falls through to the last line, which puts the stored
    // start back in the cell.
    const double seconds = parseTimeText (startCell.getText());

    // Without a tempo map there is no tick position to write: the typed start is dropped.
    if (seconds >= 0.0 && seconds < 86400.0 && haveTempoMap())
    {
        const int ticks = currentSecondsToTicks (setIndex, seconds);

        if (ticks >= 0 && ticks <= maxStoredTick)
        {
            item.setProperty (IDs::startTicks, ticks, undoManager);
            startCell.setText (formatTime (currentTicksToSeconds (ticks, setIndex), true), juce::dontSendNotification);
            showDuration();
            return;
        }
    }

    showStart ((double) startSecondsValue.getValue());
}

void MarkerTableEntry::durationTyped()
{
    const double total = parseDurationText (durationCell.getText());

    if (haveTempoMap())
    {
        const int start = readStoredTicks (item[IDs::startTicks]);
        // The length is found through its end point, so tempo changes inside the item count. If
        // start tick 1000 lies at 2 s and 3 s is typed, the end is the tick at 5 s; were that
        // 2500, 1500 would be stored. The 64-bit subtraction cannot overflow before the limits
        // apply.
        const int end = currentSecondsToTicks (setIndex, currentTicksToSeconds (start, setIndex) + total);

        // A length past the tempo map's range is dropped rather than wrapped.
        if (end != INT_MIN)
            durationValue = (int) juce::jlimit ((juce::int64) 0, (juce::int64) maxStoredTick, (juce::int64) end - start);
    }

    // Typing the length it already has changes no value: show it again here.
    showDuration();
}

// Looks for each unit once, takes the digits and dots just before it and cuts the pair out.
// "1h30m" gives 1 * 3600, leaves "30m", then adds 30 * 60, for 5400. A minus sign is not picked
// up, so the result is never negative.
double MarkerTableEntry::parseDurationText (const juce::String& text)
{
    auto t = text.toLowerCase().removeCharacters (" \t\n\r");
    double total = 0.0;

    // "ms" first, or "250ms" would be read as 250 minutes and a stray "s".
    for (const auto& [unit, factor] : { std::pair<const char*, double> { "ms", 0.001 },
                                        std::pair<const char*, double> { "h", 3600.0 },
                                        std::pair<const char*, double> { "m", 60.0 },
                                        std::pair<const char*, double> { "s", 1.0 } })
    {
        const int unitIndex = t.indexOf (unit);

        if (unitIndex < 0)
            continue;

        int start = unitIndex;

        while (start > 0 && (juce::CharacterFunctions::isDigit (t[start - 1]) || t[start - 1] == '.'))
            --start;

        const auto number = t.substring (start, unitIndex);
        total += number.getDoubleValue() * factor;
        t = t.replace (number + unit, "");
    }

    return total;
}
