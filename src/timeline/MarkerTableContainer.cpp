/*
 * Lists the items of the timeline's tracks in a scrolling table, sorted by time, with filters and
 * movable columns. An item has a light Row in entries; MarkerTableEntry components exist just for
 * rows in or near the view and for one being edited. Tree callbacks add or remove rows and request
 * an asynchronous update, in which handleAsyncUpdate sorts and places the rows, settles the scroll
 * position and lets updateRowsInView make the components. shownRows holds indexes into entries, so
 * placementStale blocks that last step while they may not fit. Filters and columns are stored in
 * the tableFilter tree, which refresh applies.
 */
#include "timeline/MarkerTableContainer.h"

#include "timeline/MainTimeline.h"
#include "model/Identifiers.h"
#include "model/StoredNumbers.h"
#include "tracks/ContentBase.h"
#include "ui/DialogService.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <functional>
#include <utility>

namespace
{
// The track types whose items can become rows. addEntries and removeEntries both rely on this
// list, so a type added here is handled when a track arrives and when it goes.
bool isTrackNode (const juce::ValueTree& node)
{
    return node.hasType (IDs::groupTrackNode) || node.hasType (IDs::audioTrackNode) || node.hasType (IDs::noteTrackNode)
           || node.hasType (IDs::timecodeTrackNode) || node.hasType (IDs::regionTrackNode)
           || node.hasType (IDs::videoTrackNode);
}

/** A filter value matches a stored `filterName`: numbers by value (3 and "3" are one
    status), names as text. */
bool filterMatches (const juce::var& stored, const juce::var& value)
{
    // The fallback INT_MIN keeps an unreadable stored value from matching one of the statuses,
    // which are 1 to 4.
    if (value.isInt())
        return readStoredInt (stored, INT_MIN) == (int) value;

    return stored.toString() == value.toString();
}

// Returns the first matching entry, or an invalid tree when the column has none or is itself
// invalid.
juce::ValueTree filterEntry (const juce::ValueTree& column, const juce::var& value)
{
    for (const auto& entry : column)
        if (filterMatches (entry[IDs::filterName], value))
            return entry;

    return {};
}

/** Shown unless the column holds an entry for the value whose `active` is false. */
bool isValueShown (const juce::ValueTree& column, const juce::var& value)
{
    const auto entry = filterEntry (column, value);

    if (! entry.isValid() || ! entry.hasProperty (IDs::active))
        return true;

    return (bool) entry[IDs::active];
}

// An item without a status, whatever its type, counts as status 4, so the status filter can hide
// it too.
int statusForFilter (const juce::ValueTree& item)
{
    return item.hasProperty (IDs::noteStatus) ? readStoredInt (item[IDs::noteStatus], 0) : 4;
}

juce::String trackNameOf (const juce::ValueTree& item)
{
    // Climbs from the item through its content set and the contentSets node to the track. Parents
    // that do not exist give invalid trees, which leads to an empty name.
    return item.getParent().getParent().getParent()[IDs::name].toString();
}

juce::int64 endTicksOf (const juce::ValueTree& item, int startTicks)
{
    // Added in 64 bits, because start and duration may each fit an int while their sum does not:
    // 2,000,000,000 + 500,000,000 is above INT_MAX.
    return (juce::int64) startTicks + readStoredTicks (item[IDs::durationTick]);
}

// Copies the item's times into the row, so that sorting and placing need not read the tree. The
// copies hold until keysStale makes sortRows read them again.
void readKeys (MarkerTableContainer::Row& row)
{
    row.startTicksKey = readStoredTicks (row.item[IDs::startTicks]);
    row.endTicksKey = endTicksOf (row.item, row.startTicksKey);
}
} // namespace

//==============================================================================
juce::Image MarkerTableContainer::makeColumnButtonImage()
{
    // The three bars start at y 22, 44 and 66 and are 8 high, which leaves 22 pixels free above
    // and below them.
    juce::Image image (juce::Image::ARGB, 96, 96, true);
    juce::Graphics g (image);
    g.setColour (juce::Colours::white);

    for (int i = 0; i < 3; ++i)
        g.fillRoundedRectangle (16.0f, 22.0f + 22.0f * (float) i, 64.0f, 8.0f, 4.0f);

    return image;
}

//==============================================================================
MarkerTableContainer::MarkerTableContainer (juce::ValueTree timelineNode, Timeline* mainTimeline, juce::UndoManager* undo)
    : mainTimelineView (mainTimeline), undoManager (undo)
{
    for (auto* header : { &nameHeader, &startHeader, &durationHeader })
    {
        header->setFont (juce::Font (16.0f));
        header->setJustificationType (juce::Justification::centred);
        addAndMakeVisible (*header);
    }

    nameHeader.setText ("NAME", juce::dontSendNotification);
    startHeader.setText ("START", juce::dontSendNotification);
    durationHeader.setText ("DURATION", juce::dontSendNotification);

    // Has to be filled before the tracks are walked below, because addEntries takes only these
    // types. The type menu looks each one up in itemTypeDisplayNames with at(), so each needs a
    // name there.
    itemTypes = { IDs::noteNode, IDs::timecodeContentNode, IDs::audioFileNode, IDs::videoFileNodeType,
                  IDs::regionContentNode };

    tableFilter = timelineNode.getChildWithName (IDs::tableFilter);

    // Older settings are kept if the timeline has them; otherwise an empty node is stored in the
    // timeline, outside the undo history.
    if (! tableFilter.isValid())
    {
        tableFilter = juce::ValueTree (IDs::tableFilter);
        timelineNode.appendChild (tableFilter, nullptr);
    }

    regularTracks = timelineNode.getChildWithName (IDs::regularTracksNode);
    specialTracks = timelineNode.getChildWithName (IDs::specialTracksNode);

    // The rows are made here without their filters: refresh() below filters every row
    // with the settings read once.
    for (const auto& container : { regularTracks, specialTracks })
        for (const auto& track : container)
            addTrackEntries (track);

    // The image must exist before addColumnSelectionButton, which copies it into the button's
    // icon.
    columnButtonImage = makeColumnButtonImage();
    addColumnSelectionButton();

    addTypeButton();
    addTrackButton();
    addStatusButton();

    for (auto* button : { &typeButton, &trackButton, &statusButton })
    {
        button->textLineHeight = 16.0f;
        button->multiLine = true;
        button->noBackground = true;
        addAndMakeVisible (*button);
    }

    // The keys are the column names stored in tableFilter. A stored column whose name is not in
    // this map is passed over when headers are shown and laid out.
    headers["Name"] = &nameHeader;
    headers["Type"] = &typeButton;
    headers["Track"] = &trackButton;
    headers["Status"] = &statusButton;
    headers["Start"] = &startHeader;
    headers["Duration"] = &durationHeader;

    for (const juce::String name : { "Fade In", "Fade Out" })
    {
        auto* header = fadeHeaders.add (new juce::Label ({}, name.toUpperCase()));
        header->setJustificationType (juce::Justification::centred);
        headers[name] = header;
        addAndMakeVisible (header);
    }

    // Adds just the columns that are missing, at the end and shown. Stored ones keep their order
    // and state, since the order of the children is the order of the columns.
    for (const juce::String name : { "Fade Out", "Fade In", "Name", "Status", "Type", "Start", "Track", "Duration" })
        if (! tableFilter.getChildWithProperty (IDs::columnName, name).isValid())
            tableFilter.appendChild (juce::ValueTree (IDs::tableColumn, { { IDs::columnName, name }, { IDs::active, true } }),
                                     nullptr);

    // Listening starts after the first rows are made. A juce::ValueTree keeps its listeners with
    // the object they were added to, so these have to be members and not local copies.
    regularTracks.addListener (this);
    specialTracks.addListener (this);
    viewport.onVisibleAreaChanged = [this] { updateRowsInView(); };
    // The viewport does not take ownership: entryHolder is a member, and the destructor detaches
    // it again.
    viewport.setViewedComponent (&entryHolder, false);
    addAndMakeVisible (viewport);

    refresh();
    // The second argument asks for events of nested children as well, which is how a press on a
    // header can be noticed.
    addMouseListener (&nestedMouse, true);
}

// Takes away whatever could call back before the data goes. The viewport's callback is cleared
// before its content is detached, because that changes the visible area and would run
// updateRowsInView on a table being torn down.
MarkerTableContainer::~MarkerTableContainer()
{
    removeMouseListener (&nestedMouse);
    regularTracks.removeListener (this);
    specialTracks.removeListener (this);
    cancelPendingUpdate();
    viewport.onVisibleAreaChanged = nullptr;
    viewport.setViewedComponent (nullptr, false);
    rowComponents.clear();
    entries.clear();
}

//==============================================================================
void MarkerTableContainer::addColumnSelectionButton()
{
    columnButton = std::make_unique<ZorDrawableButton>();
    juce::DrawableImage icon;
    icon.setImage (columnButtonImage);
    columnButton->setImages (&icon);
    columnButton->setColour (juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
    columnButton->setColour (juce::DrawableButton::backgroundColourId, juce::Colours::transparentBlack);
    columnButton->onClick = [this] { showColumnMenu(); };
    addAndMakeVisible (*columnButton);
}

void MarkerTableContainer::addTypeButton()
{
    typeButton.setButtonText ("TYPE");
    typeButton.onClick = [this]
    {
        juce::Array<juce::var> values;
        juce::StringArray texts;

        for (const auto& type : itemTypes)
        {
            // Type names are offered as text and compared as text; passesFilters passes the same
            // string for an item.
            values.add (type.toString());
            texts.add (itemTypeDisplayNames().at (type.toString()));
        }

        showFilterMenu ("Type", typeButton, values, texts);
    };
}

void MarkerTableContainer::addStatusButton()
{
    statusButton.setButtonText ("STATUS");
    statusButton.onClick = [this]
    {
        juce::Array<juce::var> values;

        // The values are ints, so filterMatches compares them by number. The texts are taken by
        // index: status 1 shows the first of noteStates, status 4 the fourth.
        for (int status = 1; status <= 4; ++status)
            values.add (status);

        showFilterMenu ("Status", statusButton, values, ProjectConstants::noteStates);
    };
}

void MarkerTableContainer::addTrackButton()
{
    trackButton.setButtonText ("TRACK");
    trackButton.onClick = [this]
    {
        juce::Array<juce::var> values;
        juce::StringArray texts;

        // Built anew at each click, from the hidden rows too; otherwise a track that was filtered
        // out could not be switched on again. Tracks with the same name share one item and so one
        // filter entry.
        for (const auto& row : entries)
        {
            const auto name = trackNameOf (row.item);

            if (! texts.contains (name))
            {
                texts.add (name);
                values.add (name);
            }
        }

        showFilterMenu ("Track", trackButton, values, texts);
    };
}

juce::ValueTree MarkerTableContainer::columnNode (const juce::String& name) const
{
    return tableFilter.getChildWithProperty (IDs::columnName, name);
}

// Offers the values as ticked items and stores the choice as entries of the column. Ids 1 and 2
// are the two commands and value i has id 3 + i, so status 2, at index 1, is item 4. The callback
// keeps its own copy of the values, which keeps the ids valid if rows change while the menu is
// open.
void MarkerTableContainer::showFilterMenu (const juce::String& column, juce::Button& button,
                                           const juce::Array<juce::var>& values, const juce::StringArray& texts)
{
    const auto node = columnNode (column);
    juce::PopupMenu menu;
    menu.addItem (1, "Select all");
    menu.addItem (2, "Select none");
    menu.addSeparator();

    for (int i = 0; i < values.size(); ++i)
        menu.addItem (3 + i, texts[i], true, isValueShown (node, values[i]));

    DialogService::getInstance().showPopupMenu (
        menu, juce::PopupMenu::Options().withTargetComponent (&button),
        [safe = SafePointer<MarkerTableContainer> (this), column, values] (int result)
        {
            if (safe == nullptr)
                return;

            // Looked up again: the settings may have changed while the menu was open.
            auto node = safe->columnNode (column);

            if (node.isValid())
            {
                if (result == 1)
                {
                    // No entries means everything is shown, values that turn up later included,
                    // and passesFilters can skip the column.
                    node.removeAllChildren (nullptr);
                }
                else if (result == 2)
                {
                    // A value without an entry counts as shown, so each offered value needs one
                    // before the loop below switches the entries off. A value that first appears
                    // later has no entry and will be shown.
                    for (const auto& value : values)
                        if (! filterEntry (node, value).isValid())
                            node.appendChild (juce::ValueTree (IDs::tableFilter, { { IDs::filterName, value } }), nullptr);

                    for (auto entry : node)
                        entry.setProperty (IDs::active, false, nullptr);
                }
                else if (result >= 3 && result - 3 < values.size())
                {
                    const auto& value = values.getReference (result - 3);
                    auto entry = filterEntry (node, value);

                    if (! entry.isValid())
                    {
                        entry = juce::ValueTree (IDs::tableFilter, { { IDs::filterName, value } });
                        node.appendChild (entry, nullptr);
                    }

                    // A missing flag counts as shown, as in isValueShown. A value chosen for the
                    // first time gets a fresh entry without the flag, reads as 1 and is stored as
                    // 0: the first choice hides it.
                    const int current = entry.hasProperty (IDs::active) ? ((bool) entry[IDs::active] ? 1 : 0) : 1;
                    entry.setProperty (IDs::active, 1 - current, nullptr);
                }
            }

            safe->refresh();
        });
}

// Lists the columns in their present order, with the position plus 1 as id, and flips the chosen
// one.
void MarkerTableContainer::showColumnMenu()
{
    juce::PopupMenu menu;

    for (int i = 0; i < tableFilter.getNumChildren(); ++i)
    {
        const auto column = tableFilter.getChild (i);
        menu.addItem (i + 1, column[IDs::columnName].toString(), true, (bool) column[IDs::active]);
    }

    DialogService::getInstance().showPopupMenu (
        menu, juce::PopupMenu::Options().withTargetComponent (columnButton.get()),
        [safe = SafePointer<MarkerTableContainer> (this)] (int result)
        {
            // A result of 0 means the menu was dismissed. The upper limit is checked against the
            // columns as they are now, not as they were when the menu opened.
            if (safe == nullptr || result < 1 || result > safe->tableFilter.getNumChildren())
                return;

            int shownCount = 0;

            // Counted at the time of the choice, for the check below that keeps one column
            // visible.
            for (const auto& column : safe->tableFilter)
                if ((bool) column[IDs::active])
                    ++shownCount;

            auto column = safe->tableFilter.getChild (result - 1);
            const bool active = (bool) column[IDs::active];

            // The last shown column stays.
            if (active && shownCount < 2)
                return;

            column.setProperty (IDs::active, active ? 0 : 1, nullptr);
            safe->refresh();
        });
}

//==============================================================================
void MarkerTableContainer::addTrackEntries (const juce::ValueTree& trackNode)
{
    // Groups are descended into, so tracks nested at greater depth are reached too.
    if (trackNode.hasType (IDs::groupTrackNode))
    {
        for (const auto& child : trackNode)
            addTrackEntries (child);
        return;
    }

    for (const auto& child : trackNode)
        addEntries (child);
}

// Accepts a node at whatever level it was added: a single item, a content set, the contentSets
// node, a track or a whole group. Each level hands its children down until items are reached;
// other nodes, invalid ones included, add nothing.
void MarkerTableContainer::addEntries (const juce::ValueTree& node)
{
    if (node.hasType (IDs::contentSet))
    {
        // The set's index is read once for all its items.
        const auto setIndex = (juce::uint8) (readStoredInt (node[IDs::setIndex], 0) & 0xff);

        for (const auto& item : node)
            if (itemTypes.contains (item.getType()))
                addRow (item, setIndex);

        return;
    }

    if (node.hasType (IDs::contentSets))
    {
        for (const auto& set : node)
            addEntries (set);

        return;
    }

    if (isTrackNode (node))
    {
        addEntries (node.getChildWithName (IDs::contentSets));

        // A group's own contentSets were taken just above. They are skipped here, or their items
        // would get two rows.
        if (node.hasType (IDs::groupTrackNode))
            for (const auto& member : node)
                if (! member.hasType (IDs::contentSets))
                    addEntries (member);

        return;
    }

    if (itemTypes.contains (node.getType()))
        addRow (node, getContentSetIndex (node));
}

// Appends the row at the end, unsorted and unfiltered: callers set shown, and the next layout
// sorts. The rising serial breaks ties, so items with equal times stay in the order they were
// added.
void MarkerTableContainer::addRow (const juce::ValueTree& item, juce::uint8 setIndex)
{
    Row row;
    row.item = item;
    row.setIndex = setIndex;
    row.serial = nextSerial++;
    readKeys (row);
    entries.push_back (std::move (row));
}

void MarkerTableContainer::removeEntries (const juce::ValueTree& node)
{
    // One pass over the rows per removed node, whatever it held.
    const bool oneItem = itemTypes.contains (node.getType());

    if (! oneItem && ! node.hasType (IDs::contentSet) && ! node.hasType (IDs::contentSets) && ! isTrackNode (node))
        return;

    // The removed node is already detached from its parent but still holds its own descendants, so
    // asking whether an item lies below it works for sets, tracks and groups alike.
    const auto isRemoved = [&node, oneItem] (const juce::ValueTree& item) { return oneItem ? item == node : item.isAChildOf (node); };

    const auto holdsRemovedItem = [&isRemoved] (const Row& row) { return isRemoved (row.item); };
    const auto firstRemoved = std::find_if (entries.begin(), entries.end(), holdsRemovedItem);

    // Nothing listed was removed, so neither a scroll anchor nor a layout is needed.
    if (firstRemoved == entries.end())
        return;

    // Looked for among the rows as they were, the removed ones too.
    const auto firstIndex = firstRemoved - entries.begin();
    setScrollAnchor();
    // Starts at the first match, since the rows before it are known to stay.
    entries.erase (std::remove_if (entries.begin() + firstIndex, entries.end(), holdsRemovedItem), entries.end());
    rowComponents.erase (std::remove_if (rowComponents.begin(), rowComponents.end(),
                                         [&] (const auto& component) { return isRemoved (component->item); }),
                         rowComponents.end());
    // Erasing shifts the rows, so the indexes in shownRows point at wrong ones or past the end
    // until placeRows has run.
    placementStale = true;
    triggerAsyncUpdate();
}

// Looks the three columns up once, so that a pass over many rows does not search the settings for
// each of them.
MarkerTableContainer::FilterSettings MarkerTableContainer::readFilterSettings() const
{
    return { columnNode ("Type"), columnNode ("Status"), columnNode ("Track") };
}

// A row has to pass the type, status and track filters together. The track comes last; its name
// takes three steps up the tree.
bool MarkerTableContainer::passesFilters (const juce::ValueTree& item, const FilterSettings& settings)
{
    // A column without entries shows everything: the item's value is not even read.
    if (settings.typeColumn.getNumChildren() > 0 && ! isValueShown (settings.typeColumn, item.getType().toString()))
        return false;

    if (settings.statusColumn.getNumChildren() > 0 && ! isValueShown (settings.statusColumn, statusForFilter (item)))
        return false;

    return settings.trackColumn.getNumChildren() == 0 || isValueShown (settings.trackColumn, trackNameOf (item));
}

// Shows or hides the headers by their stored flag and counts the active ones. handleAsyncUpdate
// divides the width by that count and may still hide headers that do not fit.
void MarkerTableContainer::updateHeaders()
{
    activeColumnCount = 0;

    for (const auto& column : tableFilter)
    {
        const auto header = headers.find (column[IDs::columnName].toString());

        if (! column.hasType (IDs::tableColumn) || header == headers.end())
            continue;

        const bool active = (bool) column[IDs::active];
        header->second->setVisible (active);

        if (active)
            ++activeColumnCount;
    }
}

// Applies the stored settings to the rows, the existing components and the headers, and has to
// follow each change to tableFilter. The layout itself comes later, since resized just requests
// it.
void MarkerTableContainer::refresh()
{
    const auto settings = readFilterSettings();
    shownColumns = MarkerTableEntry::ColumnPlan::fromSettings (tableFilter);

    for (auto& row : entries)
        row.shown = passesFilters (row.item, settings);

    for (const auto& component : rowComponents)
        component->applyColumns (tableFilter, shownColumns);

    // Rows may have been hidden or shown: none comes into view before the layout.
    placementStale = true;
    updateHeaders();
    resized();
}

//==============================================================================
void MarkerTableContainer::valueTreeChildAdded (juce::ValueTree&, juce::ValueTree& child)
{
    // New rows go to the end, so the indexes in shownRows stay right and the placed rows can still
    // be shown until the layout; placementStale need not be set as it is for a removal.
    const auto firstNew = entries.size();
    addEntries (child);

    if (entries.size() == firstNew)
        return;

    const auto settings = readFilterSettings();

    for (auto i = firstNew; i < entries.size(); ++i)
        entries[i].shown = passesFilters (entries[i].item, settings);

    // The new rows have no place yet: the walk finds the row it would have found
    // before they came.
    setScrollAnchor();
    triggerAsyncUpdate();
}

void MarkerTableContainer::valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree& child, int)
{
    removeEntries (child);
}

void MarkerTableContainer::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    // Items lie directly in a content set; changes to tracks, sets or other nodes do not concern
    // the rows here.
    if (! tree.getParent().hasType (IDs::contentSet))
        return;

    // The keys of all rows are read again at the next sort: one pass per layout,
    // however many items a drag moves meanwhile.
    if ((property == IDs::startTicks || property == IDs::durationTick) && itemTypes.contains (tree.getType()))
        keysStale = true;

    triggerAsyncUpdate();
}

// Notes the end time of the first shown row that starts below the top of the view. After sorting,
// placeRows turns this time back into a y, so the view returns to the same stretch of time
// although rows came or went above it.
void MarkerTableContainer::setScrollAnchor()
{
    // One walk per layout and view position: the rows keep the places of the last
    // layout until the next, and a row added since has none below the top, so a later
    // walk before that layout would find the same row. Without this every item added while a table is built or
    // a large paste arrives would walk every row before it.
    const int viewY = viewport.getViewPositionY();

    if (anchorTaken && anchorViewY == viewY)
        return;

    anchorTaken = true;
    anchorViewY = viewY;

    for (const auto& row : entries)
    {
        ++rowsWalked;

        if (row.shown && row.y > viewY)
        {
            // Read from the item: its keys may be older than an edit not yet laid out.
            const auto endTicks = endTicksOf (row.item, readStoredTicks (row.item[IDs::startTicks]));
            // The anchor is kept as an int and a negative one means none, so a 64-bit end is
            // limited to the int range instead of wrapping round.
            scrollAnchorTicks = (int) juce::jlimit ((juce::int64) INT_MIN, (juce::int64) INT_MAX, endTicks);
            return;
        }
    }
}

//==============================================================================
void MarkerTableContainer::mouseDown (const juce::MouseEvent& e)
{
    // A press anywhere but on a header ends what an earlier click on one recorded,
    // so a later drag elsewhere cannot move that column.
    draggedColumn = {};

    for (const auto& [name, header] : headers)
        if (e.eventComponent == header)
            draggedColumn = name;
}

// Moves the pressed column one place when the pointer is more than half its width beyond an edge.
// A header at x = 200 that is 100 wide moves left below 150 and right above 350.
void MarkerTableContainer::mouseDrag (const juce::MouseEvent& e)
{
    const int w = getWidth();
    const auto pressed = e.getMouseDownPosition();

    if (pressed.y > 39 || pressed.x >= w - scrollBarSpace || draggedColumn.isEmpty())
        return;

    const auto header = headers.find (draggedColumn);

    if (header == headers.end())
        return;

    // The event may be relative to the header that was pressed, while header positions are
    // relative to this table, so the pointer is converted first.
    const float mx = e.getEventRelativeTo (this).position.x;
    const float hx = (float) header->second->getX();
    const float hw = (float) header->second->getWidth();
    // The index counts hidden columns too, so a step past a hidden neighbour changes the stored
    // order but not what is seen.
    const int index = tableFilter.indexOf (columnNode (draggedColumn));

    if (index < 0)
        return;

    if (mx < hx - 0.5f * hw)
    {
        if (index > 0)
        {
            tableFilter.moveChild (index, index - 1, nullptr);
            refresh();
        }
    }
    else if (mx > hx + 1.5f * hw)
    {
        if (index < tableFilter.getNumChildren() - 1)
        {
            tableFilter.moveChild (index, index + 1, nullptr);
            refresh();
        }
    }
}

void MarkerTableContainer::mouseUp (const juce::MouseEvent& e)
{
    if (e.mouseWasDraggedSinceMouseDown())
        draggedColumn = {};
}

//==============================================================================
void MarkerTableContainer::resized()
{
    // Marks the layout as due even while the table is hidden; without the mark handleAsyncUpdate
    // would put it off until the table is shown.
    needsLayout = true;
    triggerAsyncUpdate();
}

void MarkerTableContainer::visibilityChanged()
{
    // Updates skipped while hidden are made up for when shown again.
    if (layoutWhenShown && isVisible())
    {
        needsLayout = true;
        triggerAsyncUpdate();
    }
}

// Sorts by the start time of the item's set, then by its start ticks, then by serial, and tells
// whether the order changed. An item of a set starting at 0 precedes one of a set starting at
// 3600, whatever their ticks. Without a main timeline the set starts are all 0 and the ticks
// decide.
bool MarkerTableContainer::sortRows()
{
    // Each row's keys are copied once here; the comparisons only compare numbers.
    std::array<double, 256> setStarts {};

    auto* view = mainTimelineView.get();

    if (auto* mainTimeline = view != nullptr ? view->getMainTimeline() : nullptr)
    {
        const auto& sets = mainTimeline->getSetList();

        for (int i = 0; i < 256; ++i)
        {
            const double start = sets[i].inUse.load() ? sets[i].timecodeStart.load() : 0.0;
            // NaN is replaced because it compares unequal even to itself, which would give
            // std::sort an inconsistent order.
            setStarts[(size_t) i] = std::isnan (start) ? 0.0 : start;
        }
    }

    const bool rereadKeys = std::exchange (keysStale, false);
    const auto before = [] (const SortKey& a, const SortKey& b)
    {
        if (a.setStart != b.setStart)
            return a.setStart < b.setStart;
        if (a.startTicks != b.startTicks)
            return a.startTicks < b.startTicks;
        // Serials are unique, so no two keys are equal and the result does not depend on std::sort
        // being unstable.
        return a.serial < b.serial;
    };

    sortKeys.clear();
    sortKeys.reserve (entries.size());
    bool inOrder = true;

    for (size_t i = 0; i < entries.size(); ++i)
    {
        auto& row = entries[i];

        if (rereadKeys)
            readKeys (row);

        // setIndex is a juce::uint8, so it stays within the 256 set starts.
        sortKeys.push_back ({ setStarts[row.setIndex], row.startTicksKey, row.serial, (int) i });

        if (i > 0 && before (sortKeys[i], sortKeys[i - 1]))
            inOrder = false;
    }

    // Most layouts follow an edit that moved nothing: the rows are already in order.
    if (inOrder)
        return false;

    std::sort (sortKeys.begin(), sortKeys.end(), before);

    sortedRows.clear();
    sortedRows.reserve (entries.size());

    // Each index occurs once among the keys, so no row is read after it has been moved out.
    for (const auto& key : sortKeys)
        sortedRows.push_back (std::move (entries[(size_t) key.index]));

    // Swapping lets both vectors keep their memory for the next sort; the moved-out rows are then
    // cleared.
    entries.swap (sortedRows);
    sortedRows.clear();
    return true;
}

void MarkerTableContainer::sortEntries()
{
    // The rows moved away from the places of the last layout: the next one places them.
    if (sortRows())
    {
        placementStale = true;
        needsLayout = true;
        triggerAsyncUpdate();
    }
}

// Gives the shown rows consecutive places and alternating shades and returns the height of the
// content. The shown row number k lies at k * rowHeight, which updateRowsInView relies on when it
// divides by rowHeight.
int MarkerTableContainer::placeRows (int& anchorY)
{
    shownRows.clear();
    int y = 0;
    bool shade = true;

    for (size_t i = 0; i < entries.size(); ++i)
    {
        auto& row = entries[i];

        if (! row.shown)
        {
            // -1 marks a row without a place; showRow and updateRowsInView test for it.
            row.y = -1;
            continue;
        }

        row.y = y;
        row.shaded = shade;
        shownRows.push_back ((int) i);
        y += rowHeight;

        // Ends up at the bottom of the last shown row that ends before the anchor. With rows
        // ending at 100, 200 and 300 and an anchor of 300, that is two row heights, the top of the
        // third row.
        if (scrollAnchorTicks >= 0 && (juce::int64) scrollAnchorTicks > row.endTicksKey)
            anchorY = y;

        shade = ! shade;
    }

    placementStale = false;
    return y;
}

//==============================================================================
const MarkerTableContainer::Row* MarkerTableContainer::findRow (const juce::ValueTree& item) const
{
    // The returned pointer goes into entries and is valid only until rows are added, removed or
    // sorted.
    const auto found = std::find_if (entries.begin(), entries.end(), [&item] (const Row& row) { return row.item == item; });
    return found != entries.end() ? &*found : nullptr;
}

// Returns null for a row that has no component at present, as is usual outside the view.
MarkerTableEntry* MarkerTableContainer::rowComponentFor (const juce::ValueTree& item) const
{
    for (const auto& component : rowComponents)
        if (component->item == item)
            return component.get();

    return nullptr;
}

// Scrolls the item's row into view and returns its component, or null if the row is missing,
// filtered out or cannot be placed.
MarkerTableEntry* MarkerTableContainer::showRow (const juce::ValueTree& item)
{
    // Runs an outstanding layout now, because the row's y may be out of date. needsLayout is set
    // so that handleAsyncUpdate does not put the work off while the table is hidden.
    if (placementStale || isUpdatePending())
    {
        needsLayout = true;
        cancelPendingUpdate();
        handleAsyncUpdate();
    }

    const auto* row = findRow (item);

    // placementStale can still be set here: handleAsyncUpdate returns before placing rows when the
    // table is too narrow for one column.
    if (row == nullptr || ! row->shown || row->y < 0 || placementStale)
        return nullptr;

    const auto view = viewport.getViewArea();

    // Scrolls no further than needed. If rows were 40 high and the view ran from 200 to 500, a row
    // at 480 would move the top to 480 + 40 - 300 = 220.
    if (row->y < view.getY())
        viewport.setViewPosition (0, row->y);
    else if (row->y + rowHeight > view.getBottom())
        viewport.setViewPosition (0, row->y + rowHeight - view.getHeight());

    updateRowsInView();
    return rowComponentFor (item);
}

void MarkerTableContainer::placeComponent (MarkerTableEntry& component, const Row& row)
{
    component.setBounds (0, row.y, entryHolder.getWidth(), rowHeight);

    if (component.shaded != row.shaded)
    {
        component.shaded = row.shaded;
        component.repaint();
    }
}

// Matches the components to the rows in view: those still needed are reused, missing ones are made
// and the rest are deleted. It does nothing while places are out of date or a layout is moving the
// view.
void MarkerTableContainer::updateRowsInView()
{
    if (placementStale || isLayingOut)
        return;

    const auto view = viewport.getViewArea();
    const int numShown = (int) shownRows.size();
    int first = 0, last = 0;

    if (! view.isEmpty())
    {
        // Rounds the top down and the bottom up, then adds a margin. If rows were 40 high and the
        // margin 2, a view from 400 to 700 would take rows 8 to 19: 400 / 40 - 2 is 8, and 739 /
        // 40 + 2 is 20, the end.
        first = juce::jlimit (0, numShown, view.getY() / rowHeight - rowsBeyondView);
        last = juce::jlimit (first, numShown, (view.getBottom() + rowHeight - 1) / rowHeight + rowsBeyondView);
    }

    std::vector<std::unique_ptr<MarkerTableEntry>> inView;
    inView.reserve ((size_t) (last - first) + 1);

    for (int k = first; k < last; ++k)
    {
        const auto& row = entries[(size_t) shownRows[(size_t) k]];
        // Components moved to inView leave null pointers behind, hence the test in the search.
        const auto kept = std::find_if (rowComponents.begin(), rowComponents.end(),
                                        [&row] (const auto& c) { return c != nullptr && c->item == row.item; });
        std::unique_ptr<MarkerTableEntry> component;

        if (kept != rowComponents.end())
        {
            component = std::move (*kept);
        }
        else
        {
            component = std::make_unique<MarkerTableEntry> (row.item, undoManager);
            component->applyColumns (tableFilter, shownColumns);
            entryHolder.addAndMakeVisible (*component);
        }

        placeComponent (*component, row);
        inView.push_back (std::move (component));
    }

    // A row being typed into stays, at its own place, until the typing ends; the
    // others out of view go.
    for (auto& component : rowComponents)
    {
        // A null pointer here means the component was already kept above.
        if (component == nullptr || ! component->isBeingEdited())
            continue;

        // An edited row that has been removed or filtered out has no place, so its component goes
        // despite the typing.
        if (const auto* row = findRow (component->item); row != nullptr && row->shown && row->y >= 0)
        {
            placeComponent (*component, *row);
            inView.push_back (std::move (component));
        }
    }

    // The components left in the old list are deleted when inView goes out of scope.
    rowComponents.swap (inView);
}

void MarkerTableContainer::handleAsyncUpdate()
{
    // A mere data change can wait while the table is not showing; visibilityChanged makes up for
    // it. A requested layout goes ahead regardless.
    if (! needsLayout && ! isShowing())
    {
        layoutWhenShown = true;
        return;
    }

    needsLayout = false;
    layoutWhenShown = false;
    const int w = getWidth(), h = getHeight();
    const int rowWidth = w - scrollBarSpace;
    columnButton->setBounds (rowWidth, 0, scrollBarSpace, headerHeight);

    // As many active columns as fit at the minimum width. If that were 100, a rowWidth of 500
    // would show five of eight active columns, each 100 wide.
    const int n = juce::jmin (rowWidth / minColumnWidth, activeColumnCount);

    // No column fits: the rows keep their old places, and a set placementStale stays set.
    if (n < 1)
        return;

    const float columnWidth = (float) rowWidth / (float) n;
    float x = 0.0f;

    for (const auto& column : tableFilter)
    {
        const auto header = headers.find (column[IDs::columnName].toString());

        if (! column.hasType (IDs::tableColumn) || header == headers.end() || ! (bool) column[IDs::active])
            continue;

        // Columns take their places from the left until the width is used up; active ones beyond
        // that are hidden.
        if (x < (float) rowWidth)
        {
            header->second->setVisible (true);
            header->second->setBounds ((int) x, 0, (int) columnWidth, headerHeight);
            x += columnWidth;
        }
        else
        {
            header->second->setVisible (false);
        }
    }

    {
        // The view moves several times below; the rows in view are looked at once, after.
        const juce::ScopedValueSetter<bool> laying (isLayingOut, true);

        // sortRows and not sortEntries, which would request another update from within this one.
        // The anchor may be taken again afterwards, since the rows are about to get new places.
        sortRows();
        anchorTaken = false;

        int target = 0;
        const int y = placeRows (target);
        int restoreY = -1;

        // With an unchanged height the holder is resized only for a new width, and the view
        // position is noted first so it can be put back once the viewport has its bounds.
        if (y == contentHeight)
        {
            if (w != lastWidth)
            {
                lastWidth = w;
                restoreY = viewport.getViewPositionY();
                entryHolder.setBounds (0, 0, rowWidth, y);
            }
        }
        else
        {
            contentHeight = y;
            entryHolder.setBounds (0, 0, rowWidth, y);
        }

        viewport.setBounds (0, headerHeight, w, h - headerHeight);

        if (restoreY >= 0)
            viewport.setViewPosition (0, restoreY);

        // An anchor overrides the restored position. It is applied after holder and viewport have
        // their new sizes, because juce::Viewport limits the position by them, and is then used
        // up.
        if (scrollAnchorTicks >= 0)
        {
            viewport.setViewPosition (0, target);
            scrollAnchorTicks = -1;
        }
    }

    // Stands outside the block above, because updateRowsInView returns at once while isLayingOut
    // is set.
    updateRowsInView();
}
