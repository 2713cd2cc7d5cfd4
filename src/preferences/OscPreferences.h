#pragma once

#include "preferences/OscOutputPublisher.h"
#include "ui/ZorButtonSlider.h"
#include "ui/ZorColorButton.h"
#include "ui/ZorDrawableButton.h"
#include "ui/ZorTextButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <map>
#include <memory>

class OscPreferences;

//==============================================================================
/**
    One OSC output's row on the OSC page: name, destination address, port and
    prefix (edited in place, undoable), the block switch, the grandMA switch and
    the remove button. Listens to its own `oscOutput` node. Message thread only.
*/
class OscOutputRow : public juce::Component,
                     private juce::ValueTree::Listener
{
public:
    OscOutputRow (juce::ValueTree outputNode, OscPreferences& owner);
    ~OscOutputRow() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** On exactly when the outputs node's `oscUsedForMa` names this output. */
    void refreshMaToggle();

    juce::ValueTree outputNode;
    OscPreferences& owner;

    juce::Label nameLabel, ipLabel, portLabel, prefixLabel;
    ZorDrawableButton removeButton;
    ZorTextButton blockButton, maButton;

private:
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;

    JUCE_DECLARE_NON_COPYABLE (OscOutputRow)
};

//==============================================================================
/**
    The "OSC" page: the OSC input (switch, adapter, port, prefix, allowed
    senders) and the list of OSC outputs. Edits the project's `oscSettings`
    directly and keeps the process-wide OSC output table in step with the
    outputs. Builds on an older project turn the destinations its OSC triggers
    kept into outputs. Message thread only.
*/
class OscPreferences : public juce::Component,
                       private juce::ValueTree::Listener,
                       private juce::AsyncUpdater
{
public:
    /** The page of `oscSettingsNode`; its rows' edits are steps of `undoManager` (the
        project's; null: without undo). */
    OscPreferences (juce::ValueTree oscSettingsNode, juce::UndoManager* undoManager, OscOutputTable& table = oscOutputTable);
    ~OscPreferences() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** Rebuilds the table from the outputs and publishes it now. */
    void publishOutputTable();

    /** `wanted`, or its base with the next free number when another output than
        `leaveOut` already has that name. */
    juce::String makeUniqueOutputName (const juce::String& wanted, const juce::ValueTree& leaveOut) const;

    /** Places the rows in the order of the outputs. */
    void layoutRows();

    /** Turns the per-trigger OSC destinations of a project older than 1.4.3 into
        outputs (without undo); `node` is the project root. */
    void migrateTriggerOutputs (const juce::ValueTree& node);

    /** Adds an output as the add button does; false (after the warning) when all
        256 indices are taken, or when `warnWhenFull` is off and nothing was free. */
    bool addOutput (const juce::String& ip, const juce::var& port, bool warnWhenFull, juce::ValueTree* made = nullptr);

    /** Runs the pending relayout and publication now (tests, and before the page is read). */
    void flushPendingUpdate() { handleUpdateNowIfNeeded(); }

    /** The row of an output id, or null. */
    OscOutputRow* findRow (int outputId) const;
    /** What the rows' edits are steps of (null: without undo). */
    juce::UndoManager* getUndoManager() const noexcept { return undoManager; }

    juce::ValueTree settings, outputs;

    juce::ComboBox adapterBox;
    juce::Label inputPortLabel, inputPrefixLabel, allowedSendersLabel;
    juce::Value prefixValue, portValue, enabledValue, allowedSendersValue;
    std::unique_ptr<ZorButtonSlider> enableSwitch;
    juce::Viewport outputViewport;
    juce::Component rowContainer;
    std::map<int, std::unique_ptr<OscOutputRow>> rows;
    ZorColorButton addButton;

    static constexpr const char* allAdapters = "All adapters";

private:
    void handleAsyncUpdate() override;
    void valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&) override;
    void valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int) override;
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;
    void valueTreeChildOrderChanged (juce::ValueTree&, int, int) override {}

    void fillAdapterBox();
    void makeRow (const juce::ValueTree& output);
    int lowestFreeIndex (const juce::ValueTree& leaveOut) const;
    void moveOffTakenIndex (juce::ValueTree& output);

    OscOutputTable& table;
    juce::UndoManager* const undoManager;
    std::unique_ptr<OscOutputPublisher> publisher;
    bool tableFlag = false, rowsFlag = false;

    JUCE_DECLARE_NON_COPYABLE (OscPreferences)
};
