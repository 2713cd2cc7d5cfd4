#pragma once

#include "timeline/MarkerTableEntry.h"
#include "ui/ZorDrawableButton.h"
#include "ui/ZorTextButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <map>
#include <memory>
#include <vector>

class Timeline;

//==============================================================================
/**
    The item table: every note, timecode, audio, visual media and region item of
    every set, one row per item, in show order: sets by their timecode start, items
    by their start within the set.

    The operator chooses the shown columns (the button at the top right), reorders
    them by dragging their headers, and filters the rows by type, status and track
    through the TYPE, STATUS and TRACK header menus. These settings live in the
    `tableFilter` child of `timelineNode`, written without undo, so they are saved
    with the project.

    Every item has a plain record (Row): its keys for the show order, whether the
    filters show it, and where the last layout put it. Only the rows in view, and
    one row beyond each edge, have a component (MarkerTableEntry); scrolling makes
    the components of the rows coming into view and drops those leaving it, while
    the holder inside the viewport keeps the height of all shown rows.

    The records follow the two track containers through a tree listener; every
    change only triggers the asynchronous update, which sorts and lays out once per
    turn of the message loop. Message thread only.
*/
class MarkerTableContainer : public juce::Component,
                             public juce::ValueTree::Listener,
                             public juce::AsyncUpdater
{
public:
    /** The table of the items under `timelineNode`; rows sort by the set times of
        `mainTimeline` (the project's main timeline, or null: every set at 0). What is
        typed into a row is a step of `undoManager` (the project's; null: without undo). */
    MarkerTableContainer (juce::ValueTree timelineNode, Timeline* mainTimeline, juce::UndoManager* undoManager = nullptr);
    ~MarkerTableContainer() override;

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override {}
    void resized() override;
    void visibilityChanged() override;
    void handleAsyncUpdate() override;

    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;
    void valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child) override;
    void valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree& child, int index) override;
    void valueTreeChildOrderChanged (juce::ValueTree&, int, int) override {}

    /** Filters every row again, shows the active columns' headers and lays out. */
    void refresh();

    /** Puts `entries` in show order: sets by their timecode start, items by their
        start. Every layout does it; a reader of the rows may ask for it directly. */
    void sortEntries();

    /** The column-selection icon: three white bars on transparency, 96 x 96. */
    static juce::Image makeColumnButtonImage();

    //==============================================================================
    /** One item of the table, without a component. */
    struct Row
    {
        juce::ValueTree item;
        /** The item's `startTicks` and `startTicks` + `durationTick`, read when the row
            is made and again at the first sort after an item changed either. */
        int startTicksKey = 0;
        juce::int64 endTicksKey = 0;
        /** Order of arrival: rows with equal keys keep one order from sort to sort. */
        juce::uint32 serial = 0;
        /** Top of the row in `entryHolder` at the last layout; -1 when that layout did
            not place it (filtered out, or arrived since). */
        int y = -1;
        /** The item's set, taken once when the row is made. */
        juce::uint8 setIndex = 0;
        /** Passes the TYPE, STATUS and TRACK filters (as of the last refresh or its arrival). */
        bool shown = true;
        /** Drawn with the darker background; set by the layout. */
        bool shaded = false;
    };

    /** The record of an item; nullptr when the table does not list it. */
    const Row* findRow (const juce::ValueTree& item) const;
    /** The component of an item's row if the row is in view (or just beside it). */
    MarkerTableEntry* rowComponentFor (const juce::ValueTree& item) const;
    /** Lays out first if a layout is due, scrolls the item's row into view and
        returns its component; nullptr when the item has no shown row. */
    MarkerTableEntry* showRow (const juce::ValueTree& item);

    /** The viewport of the rows, telling the table whenever its view moves. */
    class RowViewport : public juce::Viewport
    {
    public:
        std::function<void()> onVisibleAreaChanged;
        void visibleAreaChanged (const juce::Rectangle<int>&) override
        {
            if (onVisibleAreaChanged != nullptr)
                onVisibleAreaChanged();
        }
    };

    juce::ValueTree regularTracks, specialTracks;
    /** All rows, shown or not, in the order of the last sort. */
    std::vector<Row> entries;
    /** Indices in `entries` of the shown rows, top to bottom, as placed by the last layout. */
    std::vector<int> shownRows;
    /** The components of the rows in view, in no particular order; a row whose cell is
        being typed into keeps its component out of view too. */
    std::vector<std::unique_ptr<MarkerTableEntry>> rowComponents;
    /** Column name of the header being dragged; empty when none. */
    juce::String draggedColumn;
    juce::Label nameHeader, startHeader, durationHeader;
    ZorTextButton typeButton, trackButton, statusButton;
    RowViewport viewport;
    juce::Component entryHolder;
    juce::ValueTree tableFilter;
    juce::Array<juce::Identifier> itemTypes;
    /** Column name to its header component. */
    std::map<juce::String, juce::Component*> headers;
    juce::OwnedArray<juce::Label> fadeHeaders;
    /** The shown columns as of the last refresh, given to every row component made. */
    MarkerTableEntry::ColumnPlan shownColumns;
    /** The row ending before this tick position is scrolled to after the next layout; -1 none. */
    int scrollAnchorTicks = -1;
    /** True once the anchor was looked for since the last layout, at view position anchorViewY. */
    bool anchorTaken = false;
    int anchorViewY = 0;
    /** Rows the anchor walks have looked at so far: the cost of following edits, which
        must stay linear in the rows however many items arrive before a layout. */
    std::size_t rowsWalked = 0;
    int contentHeight = 0;
    int lastWidth = 0;
    int activeColumnCount = 0;
    bool needsLayout = false;
    /** True when an item's start or length changed since the keys were last read. */
    bool keysStale = false;
    /** True when `shownRows` and the rows' places no longer match `entries` (rows removed,
        sorted or filtered since the last layout): no component is made until that layout. */
    bool placementStale = true;
    /** True when an update was skipped while the table was not showing. */
    bool layoutWhenShown = false;
    juce::Image columnButtonImage;
    std::unique_ptr<ZorDrawableButton> columnButton;

    static constexpr int headerHeight = 40;
    static constexpr int rowHeight = 40;
    static constexpr int scrollBarSpace = 25;
    static constexpr int minColumnWidth = 100;
    /** Rows beyond each edge of the view that have components too. */
    static constexpr int rowsBeyondView = 1;

private:
    juce::WeakReference<Timeline> mainTimelineView;
    juce::UndoManager* const undoManager;

    void addTypeButton();
    void addTrackButton();
    void addStatusButton();
    void addColumnSelectionButton();

    /** Rows for the items of a track (and of its members) as the constructor finds them. */
    void addTrackEntries (const juce::ValueTree& trackNode);
    /** Rows, unfiltered, for an item, or the items of a set, of the sets or of a track. */
    void addEntries (const juce::ValueTree& node);
    void addRow (const juce::ValueTree& item, juce::uint8 setIndex);
    /** Drops the rows of an item, or of the items of a set, of the sets or of a track,
        and their components. */
    void removeEntries (const juce::ValueTree& node);
    /** The three filtered columns, read from `tableFilter` once for a pass over many rows. */
    struct FilterSettings
    {
        juce::ValueTree typeColumn, statusColumn, trackColumn;
    };

    FilterSettings readFilterSettings() const;
    static bool passesFilters (const juce::ValueTree& item, const FilterSettings& settings);
    void updateHeaders();
    void setScrollAnchor();

    /** Sorts the rows; true when their order changed. */
    bool sortRows();
    /** Places the shown rows top to bottom and returns the height they take; `anchorY`
        receives the bottom of the last row ending before the scroll anchor. */
    int placeRows (int& anchorY);
    /** Makes, keeps and drops row components so that exactly the rows in view (and
        beside it) have one, each at its row's place. */
    void updateRowsInView();
    void placeComponent (MarkerTableEntry& component, const Row& row);
    bool isLayingOut = false;

    juce::ValueTree columnNode (const juce::String& name) const;
    /** What one filter menu offers: the column it filters and its values with their texts. */
    void showFilterMenu (const juce::String& column, juce::Button& button,
                         const juce::Array<juce::var>& values, const juce::StringArray& texts);
    void showColumnMenu();

    /** Presses, drags and releases on the headers and the other children reach the
        table's own handlers through this; the table's own events arrive directly. */
    struct NestedMouseForwarder : public juce::MouseListener
    {
        explicit NestedMouseForwarder (MarkerTableContainer& t) : table (t) {}
        void mouseDown (const juce::MouseEvent& e) override { if (e.eventComponent != &table) table.mouseDown (e); }
        void mouseDrag (const juce::MouseEvent& e) override { if (e.eventComponent != &table) table.mouseDrag (e); }
        void mouseUp (const juce::MouseEvent& e) override { if (e.eventComponent != &table) table.mouseUp (e); }
        MarkerTableContainer& table;
    };

    NestedMouseForwarder nestedMouse { *this };

    /** Per-sort keys: each row's keys are copied once, not read per comparison. */
    struct SortKey
    {
        double setStart;
        int startTicks;
        juce::uint32 serial;
        int index;
    };

    std::vector<SortKey> sortKeys;
    /** The rows in their new order while a sort moves them. */
    std::vector<Row> sortedRows;
    juce::uint32 nextSerial = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MarkerTableContainer)
};
