#include "timeline/MarkerTableContainer.h"

#include "app/ProcessWideState.h"
#include "engine/MainTimeline.h"
#include "model/Identifiers.h"
#include "model/StoredNumbers.h"
#include "ui/DialogService.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <functional>

namespace
{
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
    if (value.isInt())
        return readStoredInt (stored, INT_MIN) == (int) value;

    return stored.toString() == value.toString();
}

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

int statusForFilter (const juce::ValueTree& item)
{
    return item.hasProperty (IDs::noteStatus) ? readStoredInt (item[IDs::noteStatus], 0) : 4;
}

juce::String trackNameOf (const juce::ValueTree& item)
{
    return item.getParent().getParent().getParent()[IDs::name].toString();
}
} // namespace

//==============================================================================
juce::Image MarkerTableContainer::makeColumnButtonImage()
{
    juce::Image image (juce::Image::ARGB, 96, 96, true);
    juce::Graphics g (image);
    g.setColour (juce::Colours::white);

    for (int i = 0; i < 3; ++i)
        g.fillRoundedRectangle (16.0f, 22.0f + 22.0f * (float) i, 64.0f, 8.0f, 4.0f);

    return image;
}

//==============================================================================
MarkerTableContainer::MarkerTableContainer (juce::ValueTree timelineNode)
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

    itemTypes = { IDs::noteNode, IDs::timecodeContentNode, IDs::audioFileNode, IDs::videoFileNodeType,
                  IDs::regionContentNode };

    tableFilter = timelineNode.getChildWithName (IDs::tableFilter);

    if (! tableFilter.isValid())
    {
        tableFilter = juce::ValueTree (IDs::tableFilter);
        timelineNode.appendChild (tableFilter, nullptr);
    }

    regularTracks = timelineNode.getChildWithName (IDs::regularTracksNode);
    specialTracks = timelineNode.getChildWithName (IDs::specialTracksNode);

    // The rows are made here without their columns and filters: refresh() below gives
    // every row both, with the settings read once.
    buildingRows = true;

    for (const auto& container : { regularTracks, specialTracks })
        for (const auto& track : container)
            addTrackEntries (track);

    buildingRows = false;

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

    for (const juce::String name : { "Fade Out", "Fade In", "Name", "Status", "Type", "Start", "Track", "Duration" })
        if (! tableFilter.getChildWithProperty (IDs::columnName, name).isValid())
            tableFilter.appendChild (juce::ValueTree (IDs::tableColumn, { { IDs::columnName, name }, { IDs::active, true } }),
                                     nullptr);

    regularTracks.addListener (this);
    specialTracks.addListener (this);
    viewport.setViewedComponent (&entryHolder, false);
    addAndMakeVisible (viewport);

    refresh();
    addMouseListener (&nestedMouse, true);
}

MarkerTableContainer::~MarkerTableContainer()
{
    removeMouseListener (&nestedMouse);
    regularTracks.removeListener (this);
    specialTracks.removeListener (this);
    cancelPendingUpdate();
    viewport.setViewedComponent (nullptr, false);
    // Emptied in one pass first: a row deleted while still a child looks itself up in
    // the holder's list, which costs the square of the row count over a whole table.
    entryHolder.removeAllChildren();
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

        for (const auto& row : entries)
        {
            const auto name = trackNameOf (row->item);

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
                    node.removeAllChildren (nullptr);
                }
                else if (result == 2)
                {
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

                    const int current = entry.hasProperty (IDs::active) ? ((bool) entry[IDs::active] ? 1 : 0) : 1;
                    entry.setProperty (IDs::active, 1 - current, nullptr);
                }
            }

            safe->refresh();
        });
}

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
            if (safe == nullptr || result < 1 || result > safe->tableFilter.getNumChildren())
                return;

            int shownCount = 0;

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
    if (trackNode.hasType (IDs::groupTrackNode))
    {
        for (const auto& child : trackNode)
            addTrackEntries (child);
        return;
    }

    auto node = trackNode;

    for (auto child : trackNode)
        valueTreeChildAdded (node, child);
}

void MarkerTableContainer::addEntries (const juce::ValueTree& node)
{
    if (isTrackNode (node))
    {
        for (const auto& set : node.getChildWithName (IDs::contentSets))
            if (set.hasType (IDs::contentSet))
                for (const auto& item : set)
                    addEntries (item);

        if (node.hasType (IDs::groupTrackNode))
            for (const auto& member : node)
                addEntries (member);

        return;
    }

    if (! itemTypes.contains (node.getType()))
        return;

    auto& row = *entries.emplace_back (std::make_unique<MarkerTableEntry> (node));
    entryHolder.addChildComponent (row);

    if (! buildingRows)
    {
        row.applyColumns (tableFilter);
        applyFilters (row);
    }

    triggerAsyncUpdate();
}

void MarkerTableContainer::removeEntries (const juce::ValueTree& node)
{
    if (node.hasType (IDs::contentSet))
    {
        for (const auto& item : node)
            removeEntries (item);
        return;
    }

    if (isTrackNode (node))
    {
        for (const auto& set : node.getChildWithName (IDs::contentSets))
            removeEntries (set);

        if (node.hasType (IDs::groupTrackNode))
            for (const auto& member : node)
                removeEntries (member);

        return;
    }

    if (! itemTypes.contains (node.getType()))
        return;

    const auto found = std::find_if (entries.begin(), entries.end(), [&node] (const auto& row) { return row->item == node; });

    if (found != entries.end())
    {
        entries.erase (found);
        triggerAsyncUpdate();
    }
}

MarkerTableContainer::FilterSettings MarkerTableContainer::readFilterSettings() const
{
    return { columnNode ("Type"), columnNode ("Status"), columnNode ("Track"),
             MarkerTableEntry::ColumnPlan::fromSettings (tableFilter) };
}

void MarkerTableContainer::applyFilters (MarkerTableEntry& row)
{
    applyFilters (row, readFilterSettings());
}

void MarkerTableContainer::applyFilters (MarkerTableEntry& row, const FilterSettings& settings)
{
    const bool typeShown = isValueShown (settings.typeColumn, row.item.getType().toString());
    const bool statusShown = isValueShown (settings.statusColumn, statusForFilter (row.item));
    bool shown = typeShown && statusShown;

    if (shown)
    {
        shown = isValueShown (settings.trackColumn, trackNameOf (row.item));

        if (shown)
            row.applyColumns (tableFilter, settings.plan);
    }

    row.setVisible (shown);
}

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

void MarkerTableContainer::refresh()
{
    const auto settings = readFilterSettings();

    for (const auto& row : entries)
        applyFilters (*row, settings);

    updateHeaders();
    resized();
}

//==============================================================================
void MarkerTableContainer::valueTreeChildAdded (juce::ValueTree&, juce::ValueTree& child)
{
    if (child.hasType (IDs::contentSets) || child.hasType (IDs::contentSet))
    {
        for (auto c : child)
            valueTreeChildAdded (child, c);
        return;
    }

    setScrollAnchor();
    addEntries (child);
}

void MarkerTableContainer::valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree& child, int)
{
    setScrollAnchor();
    removeEntries (child);
}

void MarkerTableContainer::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier&)
{
    if (tree.getParent().hasType (IDs::contentSet))
        triggerAsyncUpdate();
}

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

        if (row->isVisible() && row->getY() > viewY)
        {
            scrollAnchorTicks = (int) juce::jlimit ((juce::int64) INT_MIN, (juce::int64) INT_MAX, row->endTicksKey);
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

void MarkerTableContainer::mouseDrag (const juce::MouseEvent& e)
{
    const int w = getWidth();
    const auto pressed = e.getMouseDownPosition();

    if (pressed.y > 39 || pressed.x >= w - scrollBarSpace || draggedColumn.isEmpty())
        return;

    const auto header = headers.find (draggedColumn);

    if (header == headers.end())
        return;

    const float mx = e.getEventRelativeTo (this).position.x;
    const float hx = (float) header->second->getX();
    const float hw = (float) header->second->getWidth();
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
    needsLayout = true;
    triggerAsyncUpdate();
}

void MarkerTableContainer::sortEntries()
{
    // Each row's keys are read once here; the comparisons only compare numbers.
    std::array<double, 256> setStarts {};

    if (globalMainTimeline != nullptr)
    {
        const auto& sets = globalMainTimeline->getSetList();

        for (int i = 0; i < 256; ++i)
        {
            const double start = sets[i].inUse.load() ? sets[i].timecodeStart.load() : 0.0;
            setStarts[(size_t) i] = std::isnan (start) ? 0.0 : start;
        }
    }

    sortKeys.clear();
    sortKeys.reserve (entries.size());

    for (auto& row : entries)
        sortKeys.push_back ({ setStarts[row->setIndex], row->startTicksKey, row.release() });

    std::sort (sortKeys.begin(), sortKeys.end(), [] (const SortKey& a, const SortKey& b)
    {
        if (a.setStart != b.setStart)
            return a.setStart < b.setStart;
        if (a.startTicks != b.startTicks)
            return a.startTicks < b.startTicks;
        return std::less<const MarkerTableEntry*>() (a.row, b.row);
    });

    for (size_t i = 0; i < sortKeys.size(); ++i)
        entries[i].reset (sortKeys[i].row);
}

void MarkerTableContainer::handleAsyncUpdate()
{
    if (! needsLayout && ! isShowing())
        return;

    needsLayout = false;
    const int w = getWidth(), h = getHeight();
    const int rowWidth = w - scrollBarSpace;
    columnButton->setBounds (rowWidth, 0, scrollBarSpace, headerHeight);

    const int n = juce::jmin (rowWidth / minColumnWidth, activeColumnCount);

    if (n < 1)
        return;

    const float columnWidth = (float) rowWidth / (float) n;
    float x = 0.0f;

    for (const auto& column : tableFilter)
    {
        const auto header = headers.find (column[IDs::columnName].toString());

        if (! column.hasType (IDs::tableColumn) || header == headers.end() || ! (bool) column[IDs::active])
            continue;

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

    sortEntries();
    anchorTaken = false;

    int y = 0, target = 0;
    bool shade = true;

    for (const auto& row : entries)
    {
        if (! row->isVisible())
            continue;

        if (row->shaded != shade)
        {
            row->shaded = shade;
            row->repaint();
        }

        row->setBounds (0, y, rowWidth, rowHeight);
        y += rowHeight;

        if (scrollAnchorTicks >= 0 && (juce::int64) scrollAnchorTicks > row->endTicksKey)
            target = y;

        shade = ! shade;
    }

    int restoreY = -1;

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

    if (scrollAnchorTicks >= 0)
    {
        viewport.setViewPosition (0, target);
        scrollAnchorTicks = -1;
    }
}
