#pragma once

#include "timeline/MarkerTableEntry.h"
#include "ui/ZorDrawableButton.h"
#include "ui/ZorTextButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <map>
#include <memory>
#include <vector>

//==============================================================================
/**
    The item table: every note, timecode, audio, visual media and region item of
    every set, one row (MarkerTableEntry) per item, in show order: sets by their
    timecode start, items by their start within the set.

    The operator chooses the shown columns (the button at the top right), reorders
    them by dragging their headers, and filters the rows by type, status and track
    through the TYPE, STATUS and TRACK header menus. These settings live in the
    `tableFilter` child of `timelineNode`, written without undo, so they are saved
    with the project.

    Rows follow the two track containers through a tree listener; every change
    only triggers the asynchronous update, which sorts and lays out once per turn
    of the message loop. Message thread only.
*/
class MarkerTableContainer : public juce::Component,
                             public juce::ValueTree::Listener,
                             public juce::AsyncUpdater
{
public:
    explicit MarkerTableContainer (juce::ValueTree timelineNode);
    ~MarkerTableContainer() override;

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override {}
    void resized() override;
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
    juce::ValueTree regularTracks, specialTracks;
    /** All rows, shown or not, in the order of the last layout. */
    std::vector<std::unique_ptr<MarkerTableEntry>> entries;
    /** Column name of the header being dragged; empty when none. */
    juce::String draggedColumn;
    juce::Label nameHeader, startHeader, durationHeader;
    ZorTextButton typeButton, trackButton, statusButton;
    juce::Viewport viewport;
    juce::Component entryHolder;
    juce::ValueTree tableFilter;
    juce::Array<juce::Identifier> itemTypes;
    /** Column name to its header component. */
    std::map<juce::String, juce::Component*> headers;
    juce::OwnedArray<juce::Label> fadeHeaders;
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
    /** True while the constructor makes the first rows. */
    bool buildingRows = false;
    juce::Image columnButtonImage;
    std::unique_ptr<ZorDrawableButton> columnButton;

    static constexpr int headerHeight = 40;
    static constexpr int rowHeight = 40;
    static constexpr int scrollBarSpace = 25;
    static constexpr int minColumnWidth = 100;

private:
    void addTypeButton();
    void addTrackButton();
    void addStatusButton();
    void addColumnSelectionButton();

    void addTrackEntries (const juce::ValueTree& trackNode);
    void addEntries (const juce::ValueTree& node);
    void removeEntries (const juce::ValueTree& node);
    /** The three filtered columns and the shown columns, read from `tableFilter` once
        for a pass over many rows. */
    struct FilterSettings
    {
        juce::ValueTree typeColumn, statusColumn, trackColumn;
        MarkerTableEntry::ColumnPlan plan;
    };

    FilterSettings readFilterSettings() const;
    void applyFilters (MarkerTableEntry& row);
    void applyFilters (MarkerTableEntry& row, const FilterSettings& settings);
    void updateHeaders();
    void setScrollAnchor();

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

    /** Per-layout sort keys: each row's keys are read once, not per comparison. */
    struct SortKey
    {
        double setStart;
        int startTicks;
        MarkerTableEntry* row;
    };

    std::vector<SortKey> sortKeys;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MarkerTableContainer)
};
