#pragma once

#include "ui/QuarterNoteLabel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <map>
#include <memory>

//==============================================================================
/** Node type name of a listed item ("noteNode", ...) to the text the item table
    shows for it ("Note", ...). The Type cells and the Type menu read it. */
const std::map<juce::String, juce::String>& itemTypeDisplayNames();

//==============================================================================
/**
    One row of the item table: one item of the project tree in eight cells (Name,
    Type, Track, Status, Start, Duration, Fade In, Fade Out). The cells follow the
    item through value bindings and a tree listener, whoever edits it; the name,
    the start and (for notes, triggers, shots and timecode items) the duration are
    typed in place.

    The table makes a row only while it is in view, places it, shades it and tells
    it which columns are shown (applyColumns); the row lays its shown cells out side
    by side in the order of the table's `tableColumn` nodes. Message thread only.
*/
class MarkerTableEntry : public juce::Component,
                         private juce::Value::Listener,
                         private juce::ValueTree::Listener
{
public:
    /** The row of `item`; what is typed into it is a step of `undoManager` (the
        project's; null: without undo). */
    MarkerTableEntry (juce::ValueTree item, juce::UndoManager* undoManager);
    ~MarkerTableEntry() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** Which columns a `tableFilter` node shows, in order, read from the node once so
        that many rows can take it without reading the tree again. */
    struct ColumnPlan
    {
        /** Cell indices (in the order of columnNames()) of the shown columns, left to right. */
        std::array<juce::int8, 8> shown {};
        int numShown = 0;

        static ColumnPlan fromSettings (const juce::ValueTree& tableFilter);
        bool isShown (int cellIndex) const noexcept;
    };

    /** The eight column names, in the order of the cell indices. */
    static const juce::StringArray& columnNames();
    /** The index of a stored `columnName` in columnNames(); -1 for any other value. */
    static int columnIndex (const juce::var& columnName);

    /** Keeps the settings node, shows the cells of its active columns, hides the
        others and lays the row out again. */
    void applyColumns (juce::ValueTree tableFilter);
    /** The same with the columns already read from `tableFilter`. */
    void applyColumns (juce::ValueTree tableFilter, const ColumnPlan& plan);

    /** The text a row shows in cell `cellIndex` (in the order of columnNames()) for an
        item: what a row made now for it would show. */
    static juce::String cellText (const juce::ValueTree& item, int cellIndex);

    /** True while the name, start or duration cell has its editor open. */
    bool isBeingEdited() const;

    /** Seconds of a typed duration: "1h30m", "90s", "2m 500ms", "1.5s"; blanks and
        letter case do not matter. Units are read "ms", "h", "m", "s" in that order,
        so "250ms" is a quarter second; text without a unit gives 0. */
    static double parseDurationText (const juce::String& text);

    //==============================================================================
    juce::ValueTree item;
    juce::Value colourValue, startSecondsValue, durationValue;
    juce::Label statusCell;
    juce::Value statusValue;
    juce::Label nameCell, typeCell, trackCell, startCell, durationCell;
    juce::OwnedArray<QuarterNoteLabel> fadeCells;
    /** Column name ("Name", "Type", ...) to its cell. */
    std::map<juce::String, juce::Component*> cells;
    /** The item's set, taken once when the row is made. */
    juce::uint8 setIndex = 0;
    int activeColumnCount = 0;
    /** Drawn with the darker background; set by the table's layout. */
    bool shaded = false;
    juce::ValueTree tableFilter;
    /** The columns of the last applyColumns. */
    ColumnPlan columnPlan;

private:
    void valueChanged (juce::Value&) override;
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;

    juce::UndoManager* const undoManager;

    juce::ValueTree trackNode() const;
    void showStatus();
    void showStart (double seconds);
    void showDuration();
    void startTyped();
    void durationTyped();
    void makeEditable (juce::Label& cell);
    juce::Component* cellAt (int index) noexcept;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MarkerTableEntry)
};
